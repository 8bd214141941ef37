// Internal: sorts fixed-size records on int4 keys within a memory budget.
// Records are added in stored order; the sort is stable (ties keep the order
// of addition). When the budget is full, the buffered run is sorted and
// written to a temporary file next to the database; the runs are merged on
// reading. Temporary files are removed by the destructor.
#ifndef OSTREL_GIGABASE_EXTERNAL_SORT_H
#define OSTREL_GIGABASE_EXTERNAL_SORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gigabase_internal {

struct SortKey {
  uint32_t offset;  // of the int4 in the record
  bool ascending;
};

class RunMerger;
class RunWriter;

class RecordSorter {
 public:
  // `tempPrefix`: temporary files are named tempPrefix + ".<pid>.<n>.sort".
  RecordSorter(size_t recordSize, const std::vector<SortKey>& keys, size_t budgetBytes,
               const std::string& tempPrefix);
  ~RecordSorter();
  RecordSorter(const RecordSorter&) = delete;
  RecordSorter& operator=(const RecordSorter&) = delete;

  // Space for the next record; call add() once it is filled.
  uint8_t* slot() {
    if (count_ == allocated_) makeRoom();
    return &records_[count_ * recordSize_];
  }
  void add() {
    entries_[count_] = {prefix(&records_[count_ * recordSize_]), static_cast<uint32_t>(count_)};
    ++count_;
    ++total_;
  }
  // Ends the input; the records can then be read in sorted order.
  void finish();
  // Copies the next record in sorted order to `out`; false after the last.
  bool next(uint8_t* out);

  uint64_t size() const { return total_; }
  size_t spilledRuns() const { return spilledRuns_; }

  struct Entry {
    uint64_t key;
    uint32_t index;
  };

 private:
  uint64_t prefix(const uint8_t* rec) const;
  void sortRun();
  void makeRoom();
  void spill();
  std::string newTempName();
  std::unique_ptr<RunWriter> createRun();  // registered in tempFiles_
  friend class RunMerger;

  size_t recordSize_;
  std::vector<SortKey> keys_;
  size_t budget_;
  std::string tempPrefix_;
  size_t capacity_;       // records the budget holds
  size_t allocated_ = 0;  // records the buffers hold now
  size_t count_ = 0;
  uint64_t total_ = 0;
  std::vector<uint8_t> records_;
  std::vector<Entry> entries_;
  size_t readPos_ = 0;
  size_t spilledRuns_ = 0;
  std::vector<std::string> tempFiles_;  // every temporary file made; removed by the destructor
  std::vector<std::string> runFiles_;   // the current runs, in input order
  std::vector<uint64_t> runCounts_;
  std::unique_ptr<RunMerger> merger_;
};

}  // namespace gigabase_internal

#endif

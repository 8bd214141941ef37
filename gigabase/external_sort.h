// Internal: sorted runs of records spilled to temporary files, and their
// stable merge. An ordered select whose records do not fit in its memory
// budget sorts them in budget-sized chunks, writes each chunk as a run, and
// reads the merge of the runs. Ties go to the earlier run, so a merge of
// runs spilled in stored order is stable. Many runs are merged in a few
// groups of consecutive runs, each on a thread of its own, whose outputs
// are merged in turn.
//
// A run file holds only the 4-byte fields that vary within the run, packed;
// the fields that have one value in every record of the run (zero fields,
// a time label shared by a whole period...) are kept in memory once. That
// often halves the bytes written and read again.
//
// Temporary files are named tempPrefix + ".<pid>.<n>.sort" and removed by
// the destructor at the latest.
#ifndef OSTREL_GIGABASE_EXTERNAL_SORT_H
#define OSTREL_GIGABASE_EXTERNAL_SORT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sort_keys.h"

namespace gigabase_internal {

class RecordSource;
class RunMerger;
class RunWriter;

// Which bytes of a run's records are stored, and the values of the others.
struct RunLayout {
  struct Span {
    uint32_t offset, length;
  };
  std::vector<uint8_t> constants;  // a whole record holding the constant fields
  std::vector<Span> stored;        // the stored byte ranges, in record order
  size_t packedSize = 0;           // bytes stored per record
  bool stores(uint32_t offset) const;  // whether the byte at `offset` is stored
};

class SpilledRuns {
 public:
  // `budget`: memory for the read buffers of a merge (the blocks that carry
  // the groups of a final merge between threads come on top: a few MiB).
  // `unread`: the 4-byte fields (by offset / 4) the reader of the merge does
  // not need; they are not spilled and read as 0. Empty: every field is read.
  SpilledRuns(size_t recordSize, const KeyOrder& order, size_t budget, const std::string& tempPrefix,
              const std::vector<bool>& unread = std::vector<bool>());
  ~SpilledRuns();
  SpilledRuns(const SpilledRuns&) = delete;
  SpilledRuns& operator=(const SpilledRuns&) = delete;

  // Writes records + entries[i].index * recordSize, i < count, in this
  // order, as run number `sequence` (the entries are sorted). Runs are
  // merged in sequence order, and every number below the highest must have
  // been spilled before finish(). Several threads may spill at once.
  void spill(size_t sequence, const uint8_t* records, const SortEntry* entries, size_t count);
  // Ends the input: merges runs in passes until few enough remain, then
  // opens the final merge.
  void finish();
  // Copies the next record of the merge to `out`; false after the last.
  bool next(uint8_t* out);
  size_t runCount() const { return runs_.size(); }

  struct Run {
    std::string file;
    uint64_t count = 0;
    RunLayout layout;
  };

 private:
  std::string newTempName();
  // A new run file, registered in tempFiles_; its name goes to `name`.
  RunWriter* createRun(const RunLayout& layout, std::string* name);

  size_t recordSize_;
  const KeyOrder& order_;
  size_t budget_;
  std::vector<bool> unread_;  // per 4-byte field; empty when every one is read
  std::string tempPrefix_;
  std::mutex mutex_;                    // guards tempFiles_ and runs_ while spilling
  std::vector<std::string> tempFiles_;  // every temporary file made; removed by the destructor
  std::vector<Run> runs_;               // the current runs, in input order
  // The final merge: one merger of every run, or, with many runs, groups of
  // consecutive runs merged on threads of their own and merged here.
  std::unique_ptr<RunMerger> merger_;
  std::vector<std::unique_ptr<RecordSource>> groups_;
  std::vector<uint8_t> groupRecords_;  // each group's current record
  std::vector<uint64_t> groupKeys_;    // and its key prefix
  std::vector<uint32_t> liveGroups_;   // groups not yet exhausted, in order
  KeyOrder groupOrder_;                // the keys that vary among the runs
};

}  // namespace gigabase_internal

#endif

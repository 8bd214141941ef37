// Internal: the rows of a table in the order of an "order by" list, as an
// ordered select hands them out. Stable: rows equal on every key keep their
// stored order.
//
// Tables usually hold long stretches already ordered on the first key (the
// program appends records file by file, each file in time order), so a
// first reading pass in stored order notes those stretches ("runs") and,
// within them, the groups of rows that share the first key; it keeps no
// rows. When the runs are few and their groups fit in the memory budget
// (and in half the table's size: touching fresh memory is dear), the runs
// are read again from the database file: when they cover separate ranges of
// the first key (the program's files each cover their own hours), in
// segments of whole groups that several threads read and put in order at
// once and that are handed out one after another; otherwise each run
// through a window of its own, its groups sorted on the remaining keys one
// at a time, and the runs merged while the cursor moves. Either way nothing
// is written. Otherwise a table whose rows and sort entries fit in half the
// budget is read again and sorted in memory at once (on several threads),
// and a larger one is read again in chunks of a
// few megabytes, each sorted in memory on a thread of its own while the
// next ones are read (for rows with consecutive ids, as the program appends
// them, read by those threads as well), spilled chunk by chunk to temporary
// files beside the database and merged (external_sort.h). The first pass
// gives up as soon as the runs are seen to be unfit, so that the second
// reading mostly starts early.
#ifndef OSTREL_GIGABASE_ORDERED_SELECT_H
#define OSTREL_GIGABASE_ORDERED_SELECT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "buffer_pool.h"
#include "external_sort.h"
#include "sort_keys.h"
#include "store.h"

namespace gigabase_internal {

class OrderedRows {
 public:
  // Reads and orders every row of `table` (validating the chain), using at
  // most about `budget` bytes of memory. Throws dbException on damage or I/O
  // errors; temporary files are removed by the destructor. `unread` marks
  // the 4-byte fields (by offset / 4) the caller does not read: rows sorted
  // through temporary files leave them out and give them as 0.
  OrderedRows(Store& store, const TableState& table, const std::vector<SortKey>& keys, size_t budget,
              const std::vector<bool>& unread = std::vector<bool>());
  ~OrderedRows();
  OrderedRows(const OrderedRows&) = delete;
  OrderedRows& operator=(const OrderedRows&) = delete;

  uint64_t size() const { return total_; }
  // True when the rows are produced on other threads ahead of next(): a
  // thread reading ahead of this one would only copy them once more.
  bool producesAhead() const { return plan_ == Plan::Segments; }
  // Copies the next row (application record) to `out`; false after the last.
  bool next(uint8_t* out);

  // One sorted sequence of rows being merged.
  class Run {
   public:
    virtual ~Run() = default;
    // Moves to the run's next row; false after its last.
    virtual bool advance() = 0;
    const uint8_t* current = nullptr;
    uint64_t key = 0;  // prefix of the first two keys of `current`
  };

  // A stretch of stored order that is ordered on the first key.
  struct RunInfo {
    ChainWalker::Position start;
    uint32_t count;
    uint32_t maxGroup;  // most rows sharing one first-key value
    uint32_t firstKey, lastKey;  // normalized first keys of its first and last rows
    // Its segments: segments_[firstSegment, endSegment).
    size_t firstSegment, endSegment;
  };

  // Whole groups of a run, in stored order, starting where `start` says: a
  // piece of the table that can be read and put in order on its own.
  struct Segment {
    ChainWalker::Position start;
    uint32_t count;
  };

  class SegmentReader;

 private:
  enum class Plan { FileMerge, Segments, MemorySorted, Spilled };

  // Rows read in stored order, and their entries once sorted.
  struct Chunk {
    PooledBuffer records;
    PooledBuffer entries;
    PooledBuffer scratch;
    size_t count = 0;
  };

  // Finds the runs (runs_); false when the table is better read in chunks.
  bool firstPass();
  // Starts reading the segments on several threads when the runs cover
  // ranges of the first key that do not overlap, so that the order is the
  // runs' one after another; false when the merge from the file is needed.
  bool prepareSegments();
  void readInChunks();
  // Reads the chunks of a table whose rows have consecutive object ids on
  // `nWorkers` threads, each chunk sorted and spilled by the thread that
  // read it; false (nothing kept) when the chain turns out otherwise.
  bool readChunksAtOnce(size_t nWorkers, size_t capacity);
  // Sorts the chunk's entries, on `threads` threads when it is large.
  void sortChunk(Chunk& chunk, size_t threads = 1);
  void spillChunk(Chunk& chunk, size_t sequence);
  void prepareFileMerge();
  bool nextMerged(uint8_t* out);
  // Moves the top run down to its place; notes otherRunsKey_.
  void restoreHeapTop();

  Store& store_;
  const TableState& table_;
  KeyOrder order_;
  size_t recordSize_;
  size_t budget_;
  uint32_t total_;
  bool sortGroups_;  // more than one key: groups need sorting

  std::vector<RunInfo> runs_;  // found by the first pass
  std::vector<Segment> segments_;

  Plan plan_ = Plan::FileMerge;
  // FileMerge.
  std::vector<std::unique_ptr<Run>> merging_;
  std::vector<uint32_t> heap_;
  uint64_t otherRunsKey_ = 0;  // no run below the top has a smaller key
  // MemorySorted: the one chunk; Spilled: the runs.
  Chunk sorted_;
  size_t position_ = 0;  // next entry
  std::unique_ptr<SpilledRuns> spilled_;
  std::vector<bool> unread_;
  // Segments.
  std::unique_ptr<SegmentReader> segmentReader_;
};

}  // namespace gigabase_internal

#endif

#include "ordered_select.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "exception.h"
#include "platform/platform.h"

namespace gigabase_internal {

namespace {

constexpr size_t kScanWindow = 1u << 20;     // row window of a reading pass
constexpr size_t kRunWindow = 128u << 10;    // row window of each merged run
constexpr size_t kHandleWindowBytes = 32u << 10;
constexpr size_t kMaxFileRuns = 256;         // more runs than this: sort in chunks
constexpr size_t kEntryCost = 2 * sizeof(SortEntry);  // an entry and its sort scratch
// A chunk sorted in memory: small, since fresh memory costs more than the
// merge of more runs.
constexpr size_t kMaxChunkBytes = 8u << 20;
// Rows of a segment: it ends at the first group that begins after this
// many. Large enough that starting one costs little, small enough that a
// few of them in flight take a few MiB.
constexpr uint32_t kSegmentRows = 16384;
// Tables below this many rows are merged from the file by one thread.
constexpr uint32_t kSegmentPlanRows = 1u << 16;
// A group of a segment up to this size is put in order where it lies, in a
// copy that stays in the cache; a larger one is handed out through the
// order of its rows' numbers instead of a second copy in fresh memory.
constexpr size_t kInPlaceGroupBytes = 1u << 20;

using Run = OrderedRows::Run;

// A run read again from the database file, one group of rows sharing the
// first key at a time.
class FileRun : public Run {
 public:
  FileRun(Store& store, const TableState& table, const OrderedRows::RunInfo& info, const KeyOrder& order,
          size_t recordSize, bool sortGroups)
      : store_(store),
        walker_(store, table, info.start, info.count, kRunWindow),
        order_(order),
        recordSize_(recordSize),
        sortGroups_(sortGroups),
        capacity_(sortGroups ? info.maxGroup : 1),
        records_((capacity_ + 1) * recordSize) {
    if (sortGroups_) {
      sorted_.reset(capacity_ * recordSize);
      entries_.reset(capacity_ * sizeof(SortEntry));
      scratch_.reset(capacity_ * sizeof(SortEntry));
    }
  }

  bool advance() override {
    if (!sortGroups_) {
      if (!walker_.next(records_.data())) return false;
      current = records_.data();
      return true;
    }
    if (position_ == length_ && !loadGroup()) return false;
    current = sorted_.data() + position_++ * recordSize_;
    return true;
  }

 private:
  // Reads the next group; the row after it, which begins the group after,
  // is kept in the last slot of the buffer.
  bool loadGroup() {
    uint8_t* records = records_.data();
    uint8_t* lookahead = records + capacity_ * recordSize_;
    if (haveLookahead_) {
      std::memcpy(records, lookahead, recordSize_);
      haveLookahead_ = false;
    } else if (!walker_.next(records)) {
      return false;
    }
    const uint32_t first = order_.normalized(records, 0);
    size_t n = 1;
    for (;;) {
      uint8_t* slot = n < capacity_ ? records + n * recordSize_ : lookahead;
      if (!walker_.next(slot)) break;
      if (order_.normalized(slot, 0) != first) {
        if (slot != lookahead) std::memcpy(lookahead, slot, recordSize_);
        haveLookahead_ = true;
        break;
      }
      if (n == capacity_) store_.corrupt("the table changed while it was read");
      ++n;
    }
    SortEntry* entries = entries_.as<SortEntry>();
    const size_t from = firstDifferingKey(order_, records, n, recordSize_, 1);
    for (size_t i = 0; i < n; ++i) {
      entries[i] = {order_.prefix(records + i * recordSize_, from), static_cast<uint32_t>(i)};
    }
    sortEntriesParallel(entries, n, scratch_.as<SortEntry>(), order_, from, records, recordSize_,
                        platform::availableProcessors());
    // Put the rows in order in one tight loop, where the processor overlaps
    // the cache misses of a large group, rather than one by one between the
    // consumer's work.
    uint8_t* sorted = sorted_.data();
    for (size_t i = 0; i < n; ++i) {
      if (i + kPrefetchDistance < n) {
        prefetch(records + size_t(entries[i + kPrefetchDistance].index) * recordSize_, recordSize_);
      }
      std::memcpy(sorted + i * recordSize_, records + size_t(entries[i].index) * recordSize_, recordSize_);
    }
    length_ = n;
    position_ = 0;
    return true;
  }

  Store& store_;
  ChainWalker walker_;
  const KeyOrder& order_;
  size_t recordSize_;
  bool sortGroups_;
  size_t capacity_;
  PooledBuffer records_;  // capacity_ rows and the look-ahead row
  PooledBuffer sorted_;   // the group in order
  PooledBuffer entries_;
  PooledBuffer scratch_;
  bool haveLookahead_ = false;
  size_t length_ = 0;
  size_t position_ = 0;
};

struct RunAfter {
  const std::vector<std::unique_ptr<Run>>* runs;
  const KeyOrder* order;
  bool operator()(uint32_t a, uint32_t b) const {  // true when run a's row comes after run b's
    const Run& x = *(*runs)[a];
    const Run& y = *(*runs)[b];
    if (x.key != y.key) return x.key > y.key;
    int c = order->compareFrom(x.current, y.current, 2);
    if (c != 0) return c > 0;
    return a > b;  // ties: the earlier run first
  }
};

}  // namespace

// Reads the segments of a table and puts each in order (its groups sorted
// on the keys after the first), several at a time on threads of their own,
// and hands out their rows in the order of the segments. A segment is
// taken up only while fewer than a few are in flight and the memory they
// hold fits in the budget (one is always allowed); the reading thread does
// a segment itself when no other thread has taken it up.
class OrderedRows::SegmentReader {
 public:
  SegmentReader(Store& store, const TableState& table, const KeyOrder& keys, size_t recordSize, bool sortGroups,
                std::vector<Segment> segments, size_t budget, size_t workers)
      : store_(store),
        table_(table),
        keys_(keys),
        recordSize_(recordSize),
        sortGroups_(sortGroups),
        segments_(std::move(segments)),
        tasks_(segments_.size()),
        budget_(budget),
        maxInFlight_(workers + 2),
        groupSortThreads_(std::max<size_t>(platform::availableProcessors() / 2, 1)) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back(&SegmentReader::work, this);
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, the reader does every segment
      }
    }
  }

  ~SegmentReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Memory a segment takes while it is read and put in order: its rows,
  // the read window, and for sorting the order of the rows, the entries and
  // the copy of a small group.
  static size_t cost(const Segment& segment, size_t recordSize, size_t rowSpace, bool sortGroups) {
    const size_t rows = size_t(segment.count) * recordSize;
    const size_t window = std::min(kScanWindow, size_t(segment.count) * rowSpace);
    return rows + window +
           (sortGroups ? size_t(segment.count) * (sizeof(uint32_t) + 2 * sizeof(SortEntry)) +
                             std::min(kInPlaceGroupBytes, rows)
                       : 0);
  }

  bool next(uint8_t* out) {
    for (;;) {
      if (reading_ != nullptr) {
        const size_t count = segments_[current_].count;
        if (position_ < count) {
          // Filled on another processor: ask for the rows a little ahead.
          const size_t ahead = position_ + kPrefetchDistance;
          if (rowOrder_ == nullptr) {
            if (ahead < count) prefetch(reading_ + ahead * recordSize_, recordSize_);
            std::memcpy(out, reading_ + position_++ * recordSize_, recordSize_);
          } else {
            if (ahead < count) prefetch(reading_ + size_t(rowOrder_[ahead]) * recordSize_, recordSize_);
            std::memcpy(out, reading_ + size_t(rowOrder_[position_++]) * recordSize_, recordSize_);
          }
          return true;
        }
        finishCurrent();
      }
      if (current_ == segments_.size()) return false;
      bool here = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
          if (tasks_[current_].ready) break;
          if (next_ == current_) {  // nobody has taken it up
            claim();
            here = true;
            break;
          }
          readerWaiting_ = true;
          changed_.wait(lock);
          readerWaiting_ = false;
        }
      }
      if (here) {
        process(current_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          settle(current_);
        }
        // What it gave back may let another thread take up the next one
        // while this one is read.
        changed_.notify_all();
      }
      Task& task = tasks_[current_];
      if (task.error) {
        std::exception_ptr error = task.error;
        finishCurrent();
        std::rethrow_exception(error);
      }
      reading_ = task.records.data();
      rowOrder_ = task.rowOrder;
      position_ = 0;
    }
  }

 private:
  struct Task {
    PooledBuffer records;  // as stored
    PooledBuffer order;    // row numbers in order, when the groups needed sorting
    const uint32_t* rowOrder = nullptr;  // null: the rows are in order as stored
    size_t cost = 0;   // memory counted for it in inFlightBytes_
    bool ready = false;  // guarded by mutex_
    std::exception_ptr error;
  };

  // Under the lock: whether a thread may take up segment next_ now.
  bool claimable() const {
    if (next_ == segments_.size() || next_ >= current_ + maxInFlight_) return false;
    return inFlight_ == 0 ||
           inFlightBytes_ + cost(segments_[next_], recordSize_, table_.rowSpace, sortGroups_) <= budget_;
  }
  // Under the lock: takes up segment next_.
  size_t claim() {
    const size_t t = next_++;
    tasks_[t].cost = cost(segments_[t], recordSize_, table_.rowSpace, sortGroups_);
    inFlightBytes_ += tasks_[t].cost;
    ++inFlight_;
    return t;
  }
  // Under the lock: segment t is done; from now on it holds only its rows.
  void settle(size_t t) {
    Task& task = tasks_[t];
    const size_t held =
        task.error ? 0 : size_t(segments_[t].count) * (recordSize_ + (task.rowOrder ? sizeof(uint32_t) : 0));
    inFlightBytes_ -= task.cost;
    task.cost = std::min(task.cost, held);
    inFlightBytes_ += task.cost;
    task.ready = true;
  }

  // Releases the segment just read and moves to the next.
  void finishCurrent() {
    Task& task = tasks_[current_];
    task.records.release();
    task.order.release();
    task.rowOrder = nullptr;
    reading_ = nullptr;
    rowOrder_ = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inFlightBytes_ -= task.cost;
      --inFlight_;
      ++current_;
    }
    changed_.notify_all();
  }

  void work() {
    for (;;) {
      size_t t;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || next_ == segments_.size() || claimable(); });
        if (stop_ || next_ == segments_.size()) return;
        t = claim();
      }
      process(t);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        settle(t);
      }
      // The reader may wait for it, and the memory it gave back may let
      // another thread take up a segment.
      changed_.notify_all();
    }
  }

  // Reads segment t and puts its rows in order. Errors are kept for the
  // reader, which raises them when it comes to this segment.
  void process(size_t t) {
    Task& task = tasks_[t];
    const Segment& segment = segments_[t];
    const size_t n = segment.count;
    try {
      task.records.reset(n * recordSize_);
      uint8_t* records = task.records.data();
      {
        ChainWalker walker(store_, table_, segment.start, segment.count,
                           std::min(kScanWindow, n * table_.rowSpace));
        for (size_t i = 0; i < n; ++i) {
          if (!walker.next(records + i * recordSize_)) store_.corrupt("the table changed while it was read");
        }
      }
      if (sortGroups_) sortGroups(task, n);
    } catch (...) {
      task.records.release();
      task.order.release();
      task.rowOrder = nullptr;
      task.error = std::current_exception();
    }
  }

  // Sorts each group of rows sharing the first key on the remaining keys.
  // A small group is put in order where it lies (here, on this thread, so
  // that the reader copies rows one after the other); a large one into the
  // order of the rows' numbers, which the reader follows: no second copy of
  // the segment is made (fresh memory costs more than the reader's
  // prefetched gather).
  void sortGroups(Task& task, size_t n) {
    uint8_t* records = task.records.data();
    uint32_t* order = nullptr;
    PooledBuffer entryBuffer;
    PooledBuffer scratchBuffer;
    PooledBuffer groupCopy;
    for (size_t i = 0; i < n;) {
      uint8_t* group = records + i * recordSize_;
      const uint32_t key = keys_.normalized(group, 0);
      size_t j = i + 1;
      while (j < n && keys_.normalized(records + j * recordSize_, 0) == key) ++j;
      const size_t count = j - i;
      const size_t from = count > 1 ? firstDifferingKey(keys_, group, count, recordSize_, 1) : keys_.size();
      if (from < keys_.size()) {
        if (entryBuffer.data() == nullptr) {
          entryBuffer.reset(n * sizeof(SortEntry));
          scratchBuffer.reset(n * sizeof(SortEntry));
        }
        SortEntry* entries = entryBuffer.as<SortEntry>();
        for (size_t k = 0; k < count; ++k) {
          entries[k] = {keys_.prefix(group + k * recordSize_, from), static_cast<uint32_t>(k)};
        }
        sortEntriesParallel(entries, count, scratchBuffer.as<SortEntry>(), keys_, from, group, recordSize_,
                            groupSortThreads_);
        if (count * recordSize_ <= kInPlaceGroupBytes) {
          if (groupCopy.data() == nullptr) groupCopy.reset(std::min(kInPlaceGroupBytes, n * recordSize_));
          uint8_t* to = groupCopy.data();
          for (size_t k = 0; k < count; ++k) {
            if (k + kPrefetchDistance < count) {
              prefetch(group + size_t(entries[k + kPrefetchDistance].index) * recordSize_, recordSize_);
            }
            std::memcpy(to + k * recordSize_, group + size_t(entries[k].index) * recordSize_, recordSize_);
          }
          std::memcpy(group, to, count * recordSize_);
          if (order != nullptr) {
            for (size_t k = i; k < j; ++k) order[k] = static_cast<uint32_t>(k);
          }
        } else {
          if (order == nullptr) {
            task.order.reset(n * sizeof(uint32_t));
            order = task.order.as<uint32_t>();
            for (size_t k = 0; k < i; ++k) order[k] = static_cast<uint32_t>(k);
          }
          for (size_t k = 0; k < count; ++k) order[i + k] = static_cast<uint32_t>(i + entries[k].index);
        }
      } else if (order != nullptr) {
        for (size_t k = i; k < j; ++k) order[k] = static_cast<uint32_t>(k);
      }
      i = j;
    }
    task.rowOrder = order;
  }

  Store& store_;
  const TableState& table_;
  const KeyOrder& keys_;
  size_t recordSize_;
  bool sortGroups_;
  std::vector<Segment> segments_;  // in the order their rows are handed out
  std::vector<Task> tasks_;
  size_t budget_;
  size_t maxInFlight_;
  // Threads that sort one large group: other segments are read meanwhile.
  size_t groupSortThreads_;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;      // first segment nobody has taken up
  size_t current_ = 0;   // the segment being read
  size_t inFlight_ = 0;  // taken up and not yet read to the end
  size_t inFlightBytes_ = 0;
  bool readerWaiting_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;

  // The reader's own state.
  const uint8_t* reading_ = nullptr;  // rows of segment current_, as stored
  const uint32_t* rowOrder_ = nullptr;  // their order; null when as stored
  size_t position_ = 0;
};

OrderedRows::OrderedRows(Store& store, const TableState& table, const std::vector<SortKey>& keys,
                         size_t budget, const std::vector<bool>& unread)
    : store_(store),
      table_(table),
      order_(keys),
      recordSize_(table.appSize),
      budget_(budget),
      total_(table.nRows),
      sortGroups_(keys.size() > 1),
      unread_(unread) {
  if (total_ == 0) return;
  if (firstPass()) {
    if (!prepareSegments()) prepareFileMerge();
  } else {
    readInChunks();
  }
}

OrderedRows::~OrderedRows() = default;

namespace {

// The stretches ordered on the first key ("runs") that a first pass finds
// in a range of rows, and the memory a merge of them from the file needs.
class RunNotes {
 public:
  struct Run {
    OrderedRows::RunInfo info;
    uint32_t firstKey = 0, lastKey = 0;
    uint32_t leading = 0;   // rows of the run's first group
    uint32_t trailing = 0;  // rows of its last group so far
  };

  RunNotes(size_t recordSize, bool sortGroups, uint64_t limit)
      : perRow_(2 * recordSize + kEntryCost), sortGroups_(sortGroups), limit_(limit) {}

  // Notes the next row; false once these runs alone could no longer be
  // merged from the file within the limit.
  bool note(ChainWalker::Position at, uint32_t key) {
    if (runs_.empty() || key < runs_.back().lastKey) {
      runs_.push_back(Run());
      runs_.back().info = {at, 0, 0, 0, 0, segments_.size(), 0};
      runs_.back().firstKey = key;
      memory_ += fixedCost();
      segments_.push_back({at, 0});
    } else if (key != runs_.back().lastKey && (segments_.back().count >= kSegmentRows || segments_.size() == 1)) {
      // A new group begins a new segment. The first ends with its first
      // group: the rows of a part before the first group that begins in
      // it may go on a group of the part before, and join its segment.
      segments_.push_back({at, 0});
    }
    ++segments_.back().count;
    Run& run = runs_.back();
    run.trailing = run.info.count > 0 && key == run.lastKey ? run.trailing + 1 : 1;
    if (run.trailing == run.info.count + 1) run.leading = run.trailing;
    ++run.info.count;
    run.lastKey = key;
    if (run.trailing > run.info.maxGroup) {
      if (run.info.maxGroup > 0) memory_ += groupCost(1);
      run.info.maxGroup = run.trailing;
    }
    return fits();
  }

  // Appends the runs of the rows that follow these (noted by `later`).
  bool append(const RunNotes& later) {
    for (size_t i = 0; i < later.runs_.size(); ++i) {
      const Run& next = later.runs_[i];
      size_t segment = next.info.firstSegment;
      const size_t endSegment = i + 1 < later.runs_.size() ? later.runs_[i + 1].info.firstSegment
                                                            : later.segments_.size();
      if (i > 0 || runs_.empty() || next.firstKey < runs_.back().lastKey) {
        runs_.push_back(next);
        runs_.back().info.firstSegment = segments_.size();
        segments_.insert(segments_.end(), later.segments_.begin() + static_cast<std::ptrdiff_t>(segment),
                         later.segments_.begin() + static_cast<std::ptrdiff_t>(endSegment));
        memory_ += fixedCost() + groupCost(next.info.maxGroup - 1);
        continue;
      }
      // The later rows go on with this run. A group that goes on across
      // the boundary keeps its rows in one segment.
      Run& run = runs_.back();
      if (next.firstKey == run.lastKey) segments_.back().count += later.segments_[segment++].count;
      segments_.insert(segments_.end(), later.segments_.begin() + static_cast<std::ptrdiff_t>(segment),
                       later.segments_.begin() + static_cast<std::ptrdiff_t>(endSegment));
      const uint32_t joint = next.firstKey == run.lastKey ? run.trailing + next.leading : 0;
      const uint32_t maxGroup = std::max({run.info.maxGroup, next.info.maxGroup, joint});
      memory_ += groupCost(maxGroup - run.info.maxGroup);
      if (joint > 0 && run.leading == run.info.count) run.leading = joint;
      run.trailing = joint > 0 && next.trailing == next.info.count ? joint : next.trailing;
      run.info.count += next.info.count;
      run.info.maxGroup = maxGroup;
      run.lastKey = next.lastKey;
    }
    return fits();
  }

  std::vector<OrderedRows::RunInfo> infos() const {
    std::vector<OrderedRows::RunInfo> out;
    for (size_t i = 0; i < runs_.size(); ++i) {
      OrderedRows::RunInfo info = runs_[i].info;
      info.firstKey = runs_[i].firstKey;
      info.lastKey = runs_[i].lastKey;
      info.endSegment = i + 1 < runs_.size() ? runs_[i + 1].info.firstSegment : segments_.size();
      out.push_back(info);
    }
    return out;
  }
  const std::vector<OrderedRows::Segment>& segments() const { return segments_; }

 private:
  // A run's window and handles, and one row and the look-ahead.
  uint64_t fixedCost() const { return kRunWindow + kHandleWindowBytes + 2 * perRow_; }
  // Each further row of a run's largest group: read, in order, an entry
  // and its sort scratch.
  uint64_t groupCost(uint64_t rows) const { return sortGroups_ ? rows * perRow_ : 0; }
  bool fits() const { return runs_.size() <= kMaxFileRuns && memory_ <= limit_; }

  uint64_t perRow_;
  bool sortGroups_;
  uint64_t limit_;
  std::vector<Run> runs_;
  std::vector<OrderedRows::Segment> segments_;  // of every run, in stored order
  uint64_t memory_ = 0;
};

// Runs work(0), ..., work(n - 1) at once, work(0) on the calling thread and
// the others on threads of their own (or here, when no thread can be had);
// returns when all are done. `work` must not throw.
template <class Work>
void runAtOnce(size_t n, const Work& work) {
  std::vector<std::thread> threads;
  threads.reserve(n);
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& t : threads) t.join();
    }
  } joiner{threads};
  for (size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back(std::cref(work), i);
    } catch (const std::system_error&) {
      work(i);
    }
  }
  work(0);
}

// Tables at least this large are passed over by several threads at once.
constexpr uint32_t kParallelPassRows = 1u << 16;

size_t passThreads() {
  const unsigned cores = platform::availableProcessors();
  return cores >= 4 ? 4 : cores >= 2 ? 2 : 1;
}

}  // namespace

bool OrderedRows::firstPass() {
  // Where the first key lies in a stored row.
  uint32_t keyInRow = 0;
  for (const ColumnMap& c : table_.columns) {
    if (c.appOffset == order_.offset(0)) keyInRow = c.rowOffset;
  }
  // The groups' memory is fresh memory; beyond half the table's size,
  // spilling the table costs less.
  const uint64_t limit = std::min<uint64_t>(budget_, uint64_t(total_) * recordSize_ / 2);

  // Rows the program appended have consecutive object ids, so the table
  // can be cut into parts that are walked at once, each checking its rows'
  // links; where that turns out not to hold, one walk does it all.
  const size_t nParts = total_ >= kParallelPassRows && table_.lastRow - table_.firstRow == total_ - 1
                            ? passThreads() : 1;
  if (nParts > 1) {
    struct Part {
      explicit Part(const RunNotes& empty) : notes(empty) {}
      RunNotes notes;
      bool walked = false;  // every row walked, ending where the next part begins
      bool unfit = false;
    };
    std::vector<Part> parts(nParts, Part(RunNotes(recordSize_, sortGroups_, limit)));
    std::atomic<bool> giveUp{false};
    std::mutex errorMutex;
    std::exception_ptr error;  // anything but a chain not as expected: raised at once
    auto walk = [&](size_t i) {
      const uint32_t from = static_cast<uint32_t>(uint64_t(total_) * i / nParts);
      const uint32_t to = static_cast<uint32_t>(uint64_t(total_) * (i + 1) / nParts);
      Part& part = parts[i];
      try {
        const ChainWalker::Position start{table_.firstRow + from, from == 0 ? 0 : table_.firstRow + from - 1, from};
        ChainWalker walker(store_, table_, start, to - from, kScanWindow);
        for (uint32_t n = 0; n < to - from; ++n) {
          const ChainWalker::Position at = walker.position();
          const uint8_t* row = walker.nextRow();
          if (row == nullptr) return;
          if (!part.notes.note(at, order_.normalize(static_cast<int32_t>(load32(row + keyInRow)), 0))) {
            part.unfit = true;
            giveUp = true;
            return;
          }
          if ((n & 0xffff) == 0 && giveUp) return;
        }
        // The part ends where the next begins, as one walk would find it.
        const ChainWalker::Position end = walker.position();
        part.walked = i + 1 == nParts || (end.nextOid == table_.firstRow + to && end.prevOid == table_.firstRow + to - 1);
      } catch (const dbException&) {
        // Not the expected chain (or damage): the single walk below decides.
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        giveUp = true;
      }
    };
    runAtOnce(nParts, walk);
    if (error) std::rethrow_exception(error);
    bool unfit = false, walked = true;
    for (const Part& part : parts) {
      unfit = unfit || part.unfit;
      walked = walked && part.walked;
    }
    if (unfit) return false;
    if (walked) {
      RunNotes& all = parts[0].notes;
      for (size_t i = 1; i < nParts; ++i) {
        if (!all.append(parts[i].notes)) return false;
      }
      runs_ = all.infos();
      segments_ = all.segments();
      return true;
    }
  }
  RunNotes notes(recordSize_, sortGroups_, limit);
  ChainWalker walker(store_, table_, kScanWindow);
  for (;;) {
    const ChainWalker::Position at = walker.position();
    const uint8_t* row = walker.nextRow();
    if (row == nullptr) break;
    if (!notes.note(at, order_.normalize(static_cast<int32_t>(load32(row + keyInRow)), 0))) return false;
  }
  runs_ = notes.infos();
  segments_ = notes.segments();
  return true;
}

bool OrderedRows::prepareSegments() {
  // Other threads read the file while the caller works on the rows: only
  // when nothing writes it meanwhile.
  const unsigned processors = platform::availableProcessors();
  if (store_.writable() || total_ < kSegmentPlanRows || processors < 2) return false;
  std::vector<size_t> byKey(runs_.size());
  for (size_t i = 0; i < byKey.size(); ++i) byKey[i] = i;
  std::sort(byKey.begin(), byKey.end(), [this](size_t a, size_t b) { return runs_[a].firstKey < runs_[b].firstKey; });
  for (size_t i = 1; i < byKey.size(); ++i) {
    if (runs_[byKey[i - 1]].lastKey >= runs_[byKey[i]].firstKey) return false;  // the runs overlap: merge them
  }
  std::vector<Segment> ordered;
  ordered.reserve(segments_.size());
  size_t largest = 0;
  for (size_t r : byKey) {
    for (size_t k = runs_[r].firstSegment; k < runs_[r].endSegment; ++k) {
      ordered.push_back(segments_[k]);
      largest = std::max(largest, SegmentReader::cost(segments_[k], recordSize_, table_.rowSpace, sortGroups_));
    }
  }
  // Segments too large to be in flight two at a time are read one at a
  // time, as the merge would read them.
  if (largest > budget_) return false;
  segments_.clear();
  segments_.shrink_to_fit();
  segmentReader_.reset(new SegmentReader(store_, table_, order_, recordSize_, sortGroups_, std::move(ordered),
                                         budget_, std::min<size_t>(processors - 1, 4)));
  plan_ = Plan::Segments;
  return true;
}

void OrderedRows::prepareFileMerge() {
  for (const RunInfo& run : runs_) {
    merging_.emplace_back(new FileRun(store_, table_, run, order_, recordSize_, sortGroups_));
  }
  for (size_t i = 0; i < merging_.size(); ++i) {
    Run& run = *merging_[i];
    if (run.advance()) {
      run.key = order_.prefix(run.current, 0);
      heap_.push_back(static_cast<uint32_t>(i));
    }
  }
  std::make_heap(heap_.begin(), heap_.end(), RunAfter{&merging_, &order_});
  restoreHeapTop();
  plan_ = Plan::FileMerge;
}

void OrderedRows::sortChunk(Chunk& chunk, size_t threads) {
  const uint8_t* records = chunk.records.data();
  SortEntry* entries = chunk.entries.as<SortEntry>();
  // Keys on which the whole chunk agrees need no sorting, wherever they are
  // in the list (a time label shared by the chunk, a high word that is 0 in
  // every record): the keys after them move up into the prefix.
  const KeyOrder order = varyingKeys(order_, records, chunk.count, recordSize_);
  for (size_t i = 0; i < chunk.count; ++i) {
    entries[i] = {order.prefix(records + i * recordSize_, 0), static_cast<uint32_t>(i)};
  }
  sortEntriesParallel(entries, chunk.count, chunk.scratch.as<SortEntry>(), order, 0, records, recordSize_, threads);
}

void OrderedRows::spillChunk(Chunk& chunk, size_t sequence) {
  sortChunk(chunk);
  spilled_->spill(sequence, chunk.records.data(), chunk.entries.as<SortEntry>(), chunk.count);
  chunk.count = 0;
}

namespace {

// Sorts and spills chunks, one at a time, on a thread of its own (started
// with the first chunk and kept: a sort may spill hundreds of chunks, and
// starting threads is dear on some systems). wait() returns once the work
// given is done, before its chunk is touched again and before the runs are
// used, and raises an exception of that work.
class ChunkWorker {
 public:
  ~ChunkWorker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void start(std::function<void()> work) {
    wait();
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&ChunkWorker::run, this);
      } catch (const std::system_error&) {
        work();  // no thread to be had: do it here
        return;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = std::move(work);
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !work_; });
    if (error_) {
      std::exception_ptr error = error_;
      error_ = nullptr;
      std::rethrow_exception(error);
    }
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || work_; });
      if (!work_) return;  // stopping
      lock.unlock();
      std::exception_ptr error;
      try {
        work_();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      error_ = error;
      work_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;  // given and not yet done
  std::exception_ptr error_;
  bool stop_ = false;
  std::thread thread_;
};

// Threads that sort and spill chunks: a few, one on a small machine.
size_t sortThreads() {
  const unsigned cores = platform::availableProcessors();
  return cores <= 2 ? 1 : std::min<size_t>(cores - 1, 3);
}

}  // namespace

bool OrderedRows::readChunksAtOnce(size_t nWorkers, size_t capacity) {
  const size_t nChunks = (total_ + capacity - 1) / capacity;
  spilled_.reset(new SpilledRuns(recordSize_, order_, budget_, store_.path(), unread_));
  std::atomic<bool> failed{false};
  // A failure to sort or spill (memory, a full disk) ends the select at
  // once; doing the work again on one thread would meet it again, later.
  std::mutex errorMutex;
  std::exception_ptr error;
  // Worker w reads, sorts and spills chunks w, w + nWorkers, ...
  auto work = [&](size_t w) {
    try {
      Chunk chunk;
      for (size_t c = w; c < nChunks && !failed; c += nWorkers) {
        if (chunk.records.data() == nullptr) {
          chunk.records.reset(capacity * recordSize_);
          chunk.entries.reset(capacity * sizeof(SortEntry));
          chunk.scratch.reset(capacity * sizeof(SortEntry));
        }
        const uint32_t from = static_cast<uint32_t>(c * capacity);
        const uint32_t to = static_cast<uint32_t>(std::min<size_t>(from + capacity, total_));
        bool expectedChain = false;
        try {
          const ChainWalker::Position start{table_.firstRow + from, from == 0 ? 0 : table_.firstRow + from - 1, from};
          ChainWalker walker(store_, table_, start, to - from,
                             std::min(kScanWindow, size_t(to - from) * table_.rowSpace));
          uint8_t* records = chunk.records.data();
          for (chunk.count = 0; chunk.count < to - from; ++chunk.count) {
            if (!walker.next(records + chunk.count * recordSize_)) break;
          }
          // The chunk ends where the next begins, as one walk would find it.
          const ChainWalker::Position end = walker.position();
          expectedChain = chunk.count == to - from &&
                          (to == total_ || (end.nextOid == table_.firstRow + to && end.prevOid == table_.firstRow + to - 1));
        } catch (const dbException&) {
          // Not the expected chain, or damage: the walk in one piece below
          // decides what it was.
        }
        if (!expectedChain) {
          failed = true;
          return;
        }
        spillChunk(chunk, c);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  runAtOnce(nWorkers, work);
  if (error) {
    spilled_.reset();  // removes what was spilled
    std::rethrow_exception(error);
  }
  if (failed) {
    spilled_.reset();
    return false;
  }
  spilled_->finish();
  plan_ = Plan::Spilled;
  return true;
}

void OrderedRows::readInChunks() {
  const size_t nChunks = sortThreads() + 1;
  const size_t chunkBytes = std::min(budget_ / nChunks, kMaxChunkBytes);
  size_t capacity = std::min<size_t>(total_, std::max<size_t>(chunkBytes / (recordSize_ + kEntryCost), 2));
  // A table that fits in half the budget is sorted in memory at once (on
  // every processor): cheaper than spilling and merging it. A larger one is
  // not: touching that much fresh memory costs as much as the spill.
  if (uint64_t(total_) * (recordSize_ + kEntryCost) <= budget_ / 2) capacity = total_;
  // Rows the program appended have consecutive object ids: each chunk's
  // rows can be found without walking the ones before, and the chunks are
  // read, sorted and spilled on several threads at once.
  if (total_ > capacity && table_.lastRow - table_.firstRow == total_ - 1 &&
      readChunksAtOnce(nChunks, capacity)) {
    return;
  }
  // Otherwise a ring of chunks: the calling thread reads one while the
  // others are sorted and spilled, each on a thread of its own.
  std::vector<Chunk> chunks(nChunks);
  // A small table fills only the first chunk.
  const size_t used = std::min<size_t>(nChunks, (total_ + capacity - 1) / capacity);
  for (size_t i = 0; i < used; ++i) {
    chunks[i].records.reset(capacity * recordSize_);
    chunks[i].entries.reset(capacity * sizeof(SortEntry));
    chunks[i].scratch.reset(capacity * sizeof(SortEntry));
  }
  size_t filling = 0;
  size_t sequence = 0;  // runs spilled so far
  {
    std::vector<ChunkWorker> workers(nChunks);  // workers[i] spills chunks[i]
    ChainWalker walker(store_, table_, kScanWindow);
    for (;;) {
      Chunk& chunk = chunks[filling];
      if (chunk.count == capacity && walker.position().emitted < total_) {
        if (!spilled_) spilled_.reset(new SpilledRuns(recordSize_, order_, budget_, store_.path(), unread_));
        const size_t run = sequence++;
        workers[filling].start([this, &chunk, run] { spillChunk(chunk, run); });
        filling = (filling + 1) % nChunks;
        workers[filling].wait();  // its last spill is done: the chunk is free
        continue;
      }
      if (!walker.next(chunk.records.data() + chunk.count * recordSize_)) break;
      ++chunk.count;
    }
    for (ChunkWorker& w : workers) w.wait();
  }
  Chunk& last = chunks[filling];
  if (!spilled_) {
    // The whole table in memory: sorted at once, on every processor.
    sortChunk(last, platform::availableProcessors());
    last.scratch.release();
    sorted_ = std::move(last);
    plan_ = Plan::MemorySorted;
    return;
  }
  if (last.count > 0) spillChunk(last, sequence);
  chunks.clear();
  spilled_->finish();
  plan_ = Plan::Spilled;
}

bool OrderedRows::nextMerged(uint8_t* out) {
  if (heap_.empty()) return false;
  Run& run = *merging_[heap_[0]];
  std::memcpy(out, run.current, recordSize_);
  if (run.advance()) {
    run.key = order_.prefix(run.current, 0);
    // Runs mostly cover distinct key ranges: the top run usually goes on
    // below every other run's key, and stays on top without heap work.
    if (run.key < otherRunsKey_) return true;
  } else {
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  restoreHeapTop();
  return true;
}

void OrderedRows::restoreHeapTop() {
  const size_t n = heap_.size();
  otherRunsKey_ = ~uint64_t(0);
  if (n < 2) return;
  siftDown(heap_, 0, RunAfter{&merging_, &order_});
  // The smallest key below the top: every other run's key is at least this.
  otherRunsKey_ = merging_[heap_[1]]->key;
  if (n > 2) otherRunsKey_ = std::min(otherRunsKey_, merging_[heap_[2]]->key);
}

bool OrderedRows::next(uint8_t* out) {
  switch (plan_) {
    case Plan::FileMerge:
      return nextMerged(out);
    case Plan::Segments:
      return segmentReader_->next(out);
    case Plan::MemorySorted: {
      if (position_ == sorted_.count) return false;
      const uint8_t* records = sorted_.records.data();
      const SortEntry* entries = sorted_.entries.as<SortEntry>();
      if (position_ + kPrefetchDistance < sorted_.count) {
        prefetch(records + size_t(entries[position_ + kPrefetchDistance].index) * recordSize_, recordSize_);
      }
      std::memcpy(out, records + size_t(entries[position_++].index) * recordSize_, recordSize_);
      return true;
    }
    case Plan::Spilled:
      return spilled_->next(out);
  }
  return false;
}

}  // namespace gigabase_internal

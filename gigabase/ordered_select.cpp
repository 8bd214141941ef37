#include "ordered_select.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "exception.h"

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
    sortEntries(entries, n, scratch_.as<SortEntry>(), order_, from, records, recordSize_);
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

OrderedRows::OrderedRows(Store& store, const TableState& table, const std::vector<SortKey>& keys,
                         size_t budget)
    : store_(store),
      table_(table),
      order_(keys),
      recordSize_(table.appSize),
      budget_(budget),
      total_(table.nRows),
      sortGroups_(keys.size() > 1) {
  if (total_ == 0) return;
  // Where the first key lies in a stored row.
  uint32_t keyInRow = 0;
  for (const ColumnMap& c : table_.columns) {
    if (c.appOffset == order_.offset(0)) keyInRow = c.rowOffset;
  }
  bool mergeable = true;
  {
    ChainWalker walker(store_, table_, kScanWindow);
    for (;;) {
      const ChainWalker::Position at = walker.position();
      const uint8_t* row = walker.nextRow();
      if (row == nullptr) break;
      if (!noteRow(at, order_.normalize(static_cast<int32_t>(load32(row + keyInRow)), 0))) {
        mergeable = false;
        break;
      }
    }
  }
  if (mergeable) {
    prepareFileMerge();
  } else {
    readInChunks();
  }
}

OrderedRows::~OrderedRows() = default;

// Notes one row of the first pass; false once the runs seen so far could
// no longer be merged from the file within the budget.
bool OrderedRows::noteRow(ChainWalker::Position at, uint32_t key) {
  // A row of a group: read, in order, an entry and its sort scratch.
  const uint64_t perRow = 2 * recordSize_ + kEntryCost;
  if (runs_.empty() || key < lastKey_) {
    runs_.push_back({at, 0, 0});
    groupLength_ = 0;
    groupMemory_ += kRunWindow + kHandleWindowBytes + 2 * perRow;  // one row and the look-ahead
  }
  RunInfo& run = runs_.back();
  groupLength_ = run.count > 0 && key == lastKey_ ? groupLength_ + 1 : 1;
  ++run.count;
  if (groupLength_ > run.maxGroup) {
    if (run.maxGroup > 0 && sortGroups_) groupMemory_ += perRow;
    run.maxGroup = groupLength_;
  }
  lastKey_ = key;
  // The groups' memory is fresh memory; beyond half the table's size,
  // spilling the table costs less.
  const uint64_t limit = std::min<uint64_t>(budget_, uint64_t(total_) * recordSize_ / 2);
  return runs_.size() <= kMaxFileRuns && groupMemory_ <= limit;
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
  plan_ = Plan::FileMerge;
}

void OrderedRows::sortChunk(Chunk& chunk) {
  const uint8_t* records = chunk.records.data();
  SortEntry* entries = chunk.entries.as<SortEntry>();
  const size_t from = firstDifferingKey(order_, records, chunk.count, recordSize_, 0);
  for (size_t i = 0; i < chunk.count; ++i) {
    entries[i] = {order_.prefix(records + i * recordSize_, from), static_cast<uint32_t>(i)};
  }
  sortEntries(entries, chunk.count, chunk.scratch.as<SortEntry>(), order_, from, records, recordSize_);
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
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 2 ? 1 : std::min<size_t>(cores - 1, 3);
}

}  // namespace

void OrderedRows::readInChunks() {
  // A ring of chunks: the calling thread reads one while the others are
  // sorted and spilled, each on a thread of its own, which is where most of
  // the time goes.
  const size_t nChunks = sortThreads() + 1;
  const size_t chunkBytes = std::min(budget_ / nChunks, kMaxChunkBytes);
  const size_t capacity = std::min<size_t>(total_, std::max<size_t>(chunkBytes / (recordSize_ + kEntryCost), 2));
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
        if (!spilled_) spilled_.reset(new SpilledRuns(recordSize_, order_, budget_, store_.path()));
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
    sortChunk(last);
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
  } else {
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  // Restore the heap from the top. Runs mostly cover distinct key ranges,
  // so the top run usually stays on top after two comparisons.
  const RunAfter after{&merging_, &order_};
  const size_t n = heap_.size();
  if (n < 2) return true;
  const uint32_t item = heap_[0];
  size_t i = 0;
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && after(heap_[child], heap_[child + 1])) ++child;
    if (!after(item, heap_[child])) break;
    heap_[i] = heap_[child];
    i = child;
  }
  heap_[i] = item;
  return true;
}

bool OrderedRows::next(uint8_t* out) {
  switch (plan_) {
    case Plan::FileMerge:
      return nextMerged(out);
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

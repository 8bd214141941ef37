#include "sort_keys.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace gigabase_internal {

namespace {

// Below this many entries a comparison sort beats the radix passes, and
// below the second an insertion sort beats that.
constexpr size_t kRadixThreshold = 256;
constexpr size_t kInsertionThreshold = 24;

struct EntryLess {
  bool operator()(const SortEntry& a, const SortEntry& b) const {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  }
};

void insertionSort(SortEntry* entries, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    const SortEntry e = entries[i];
    size_t j = i;
    // Entries come in ascending index, so only the key decides.
    while (j > 0 && entries[j - 1].key > e.key) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = e;
  }
}

// Stable least-significant-byte radix sort on `key`, skipping the bytes in
// which all keys agree. The result ends in `entries`.
void radixSort(SortEntry* entries, size_t count, SortEntry* scratch) {
  uint64_t differing = 0;
  const uint64_t first = entries[0].key;
  for (size_t i = 1; i < count; ++i) differing |= entries[i].key ^ first;
  if (differing == 0) return;

  // On the stack, so that sorting allocates nothing and cannot throw.
  size_t counts[8 * 256] = {};
  for (size_t i = 0; i < count; ++i) {
    uint64_t k = entries[i].key;
    for (unsigned b = 0; b < 8; ++b) ++counts[b * 256 + ((k >> (8 * b)) & 0xff)];
  }
  SortEntry* from = entries;
  SortEntry* to = scratch;
  for (unsigned b = 0; b < 8; ++b) {
    if (((differing >> (8 * b)) & 0xff) == 0) continue;
    size_t* c = &counts[b * 256];
    size_t sum = 0;
    for (unsigned v = 0; v < 256; ++v) {
      size_t n = c[v];
      c[v] = sum;
      sum += n;
    }
    const unsigned shift = 8 * b;
    for (size_t i = 0; i < count; ++i) to[c[(from[i].key >> shift) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries) std::copy(from, from + count, entries);
}

void sortRuns(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order, size_t from,
              const uint8_t* records, size_t recordSize);

}  // namespace

size_t firstDifferingKey(const KeyOrder& order, const uint8_t* records, size_t count, size_t recordSize,
                         size_t from) {
  size_t differing = order.size();
  for (size_t i = 1; i < count && differing > from; ++i) {
    const uint8_t* r = records + i * recordSize;
    for (size_t k = from; k < differing; ++k) {
      if (order.normalized(r, k) != order.normalized(records, k)) {
        differing = k;
        break;
      }
    }
  }
  return differing;
}

void sortEntries(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order,
                 size_t from, const uint8_t* records, size_t recordSize) {
  if (count < 2) return;
  if (count <= kInsertionThreshold) {
    insertionSort(entries, count);
  } else if (count <= kRadixThreshold) {
    std::sort(entries, entries + count, EntryLess());
  } else {
    radixSort(entries, count, scratch);
  }
  if (order.size() <= from + 2) return;
  sortRuns(entries, count, scratch, order, from, records, recordSize);
}

namespace {

// Entries sorted on the prefix of keys `from` and `from + 1`: the runs of
// entries equal on it, still in ascending index, are sorted by the prefix
// of the next two keys, and so on. Needs order.size() > from + 2.
void sortRuns(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order, size_t from,
              const uint8_t* records, size_t recordSize) {
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && entries[j].key == entries[i].key) ++j;
    if (j - i > 1) {
      for (size_t k = i; k < j; ++k) {
        entries[k].key = order.prefix(records + size_t(entries[k].index) * recordSize, from + 2);
      }
      sortEntries(entries + i, j - i, scratch, order, from + 2, records, recordSize);
    }
    i = j;
  }
}

}  // namespace

namespace {

// Lets threads wait for a condition that other threads make true. The
// threads of a sort meet a few times within milliseconds, and a thread put
// to sleep may take long to wake, so a waiter spins a little first.
class Waiting {
 public:
  template <class Done>
  void until(const Done& done) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (done()) return;
      pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, done);
  }
  // Makes a condition true with `make` and wakes the waiters.
  template <class Make>
  void wake(const Make& make) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      make();
    }
    wake_.notify_all();
  }

 private:
  static constexpr int kSpins = 4000;

  static void pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  std::mutex mutex_;
  std::condition_variable wake_;
};

// Waits until all threads have arrived.
class Barrier {
 public:
  void setCount(size_t n) { count_ = n; }

  void wait() {
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
      arrived_.store(0, std::memory_order_relaxed);
      waiting_.wake([&] { generation_.fetch_add(1, std::memory_order_release); });
    } else {
      waiting_.until([&] { return generation_.load(std::memory_order_acquire) != generation; });
    }
  }

 private:
  size_t count_ = 1;
  std::atomic<size_t> arrived_{0};
  std::atomic<unsigned> generation_{0};
  Waiting waiting_;
};

// Holds the threads back until the caller knows how many it could start.
class Gate {
 public:
  void open() {
    waiting_.wake([&] { open_.store(true, std::memory_order_release); });
  }
  void pass() {
    waiting_.until([&] { return open_.load(std::memory_order_acquire); });
  }

 private:
  std::atomic<bool> open_{false};
  Waiting waiting_;
};

constexpr size_t kDigits = 256;
constexpr size_t kBytes = 8;

unsigned digit(uint64_t key, unsigned byte) { return unsigned(key >> (8 * byte)) & 0xff; }

// A sort of `count` entries by `threads` threads, each starting on its own
// contiguous slice. All threads count the digits of their slice, byte by
// byte, and the bytes in which their keys differ; from those counts each
// thread finds the same plan on its own:
//  - when all keys agree and more keys follow, the keys are replaced by the
//    prefix of the next two keys and the count starts again;
//  - when the highest differing byte splits the entries into buckets of
//    which none is large, the entries are distributed into buckets by that
//    byte (stable: slices are in order, and each thread writes its slice's
//    entries of a bucket after those of the slices before it) and the
//    buckets are then sorted whole, each by one thread, largest first;
//  - otherwise a least-significant-byte radix sort: per differing byte, each
//    thread counts its slice's digits, meets the others, and scatters its
//    slice to the places the counts of all threads give it; then the runs
//    of equal prefix are sorted on the next keys, split between threads at
//    run boundaries.
// The sort allocates nothing while its threads run and none of them
// throws; the bucket and run sorts are guarded all the same, the first
// exception kept for the caller.
class ParallelSort {
 public:
  ParallelSort(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order, size_t from,
               const uint8_t* records, size_t recordSize, size_t maxThreads)
      : entries_(entries),
        count_(count),
        scratch_(scratch),
        order_(order),
        from_(from),
        records_(records),
        recordSize_(recordSize),
        counts_(maxThreads * kBytes * kDigits),
        differing_(maxThreads),
        chunkStart_(maxThreads + 1) {}

  // Fixes the number of threads, each of which then calls run() once with
  // its number 0, 1, ...
  void setThreads(size_t threads) {
    threads_ = threads;
    barrier_.setCount(threads);
  }

  void run(size_t t) {
    const size_t lo = sliceBegin(t), hi = sliceBegin(t + 1);
    size_t* counts = &counts_[t * kBytes * kDigits];
    size_t from = from_;
    uint64_t differing;
    for (;;) {
      std::fill(counts, counts + kBytes * kDigits, size_t(0));
      const uint64_t first = entries_[0].key;
      uint64_t mine = 0;
      for (size_t i = lo; i < hi; ++i) {
        const uint64_t k = entries_[i].key;
        mine |= k ^ first;
        for (unsigned b = 0; b < kBytes; ++b) ++counts[b * kDigits + digit(k, b)];
      }
      differing_[t] = mine;
      barrier_.wait();
      differing = 0;
      for (size_t u = 0; u < threads_; ++u) differing |= differing_[u];
      if (differing != 0) break;
      if (order_.size() <= from + 2) return;
      for (size_t i = lo; i < hi; ++i) entries_[i].key = order_.prefix(record(entries_[i]), from + 2);
      from += 2;
      barrier_.wait();
    }

    unsigned top = kBytes - 1;
    while (digit(differing, top) == 0) --top;
    size_t largest = 0;
    for (unsigned v = 0; v < kDigits; ++v) largest = std::max(largest, total(top, v));
    if (largest <= count_ / (kBucketsPerThread * threads_)) {
      sortByBuckets(t, lo, hi, top, from);
    } else {
      sortByBytes(t, lo, hi, differing, from);
    }
  }

  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // The buckets are sorted whole when the largest holds at most this
  // fraction of a thread's share.
  static constexpr size_t kBucketsPerThread = 4;

  size_t sliceBegin(size_t t) const { return count_ / threads_ * t + std::min(t, count_ % threads_); }
  const uint8_t* record(const SortEntry& e) const { return records_ + size_t(e.index) * recordSize_; }
  size_t count(size_t t, unsigned byte, unsigned v) const {
    return counts_[(t * kBytes + byte) * kDigits + v];
  }
  size_t total(unsigned byte, unsigned v) const {
    size_t n = 0;
    for (size_t u = 0; u < threads_; ++u) n += count(u, byte, v);
    return n;
  }

  // Where thread t's entries with each digit of `byte` go.
  void placesOf(size_t t, unsigned byte, size_t* places) const {
    size_t at = 0;
    for (unsigned v = 0; v < kDigits; ++v) {
      for (size_t u = 0; u < threads_; ++u) {
        if (u == t) places[v] = at;
        at += count(u, byte, v);
      }
    }
  }

  static void scatter(const SortEntry* from, size_t lo, size_t hi, SortEntry* to, unsigned byte, size_t* places) {
    for (size_t i = lo; i < hi; ++i) to[places[digit(from[i].key, byte)]++] = from[i];
  }

  void sortByBuckets(size_t t, size_t lo, size_t hi, unsigned top, size_t from) {
    size_t places[kDigits];
    placesOf(t, top, places);
    if (t == 0) {
      size_t at = 0;
      for (unsigned v = 0; v < kDigits; ++v) {
        bucketStart_[v] = at;
        at += total(top, v);
        bucketOrder_[v] = v;
      }
      bucketStart_[kDigits] = at;
      std::sort(bucketOrder_, bucketOrder_ + kDigits, [&](unsigned a, unsigned b) {
        return bucketStart_[a + 1] - bucketStart_[a] > bucketStart_[b + 1] - bucketStart_[b];
      });
    }
    scatter(entries_, lo, hi, scratch_, top, places);
    barrier_.wait();
    guarded([&] {
      for (size_t n; (n = nextBucket_.fetch_add(1, std::memory_order_relaxed)) < kDigits;) {
        const unsigned v = bucketOrder_[n];
        const size_t begin = bucketStart_[v], size = bucketStart_[v + 1] - begin;
        if (size == 0) break;
        std::copy(scratch_ + begin, scratch_ + begin + size, entries_ + begin);
        sortEntries(entries_ + begin, size, scratch_ + begin, order_, from, records_, recordSize_);
      }
    });
  }

  void sortByBytes(size_t t, size_t lo, size_t hi, uint64_t differing, size_t from) {
    SortEntry* source = entries_;
    SortEntry* target = scratch_;
    size_t* counts = &counts_[t * kBytes * kDigits];
    bool counted = true;  // the counts of the first pass are at hand
    for (unsigned b = 0; b < kBytes; ++b) {
      if (digit(differing, b) == 0) continue;
      if (!counted) {
        size_t* c = counts + b * kDigits;
        std::fill(c, c + kDigits, size_t(0));
        for (size_t i = lo; i < hi; ++i) ++c[digit(source[i].key, b)];
        barrier_.wait();
      }
      counted = false;
      size_t places[kDigits];
      placesOf(t, b, places);
      scatter(source, lo, hi, target, b, places);
      barrier_.wait();
      std::swap(source, target);
    }
    if (source != entries_) {
      std::copy(source + lo, source + hi, entries_ + lo);
      barrier_.wait();
    }
    if (order_.size() <= from + 2) return;
    // Each thread sorts the runs that start in its slice.
    size_t begin = lo;
    while (begin > 0 && begin < count_ && entries_[begin].key == entries_[begin - 1].key) ++begin;
    chunkStart_[t] = begin;
    if (t == 0) chunkStart_[threads_] = count_;
    barrier_.wait();
    const size_t end = chunkStart_[t + 1];
    if (begin < end) {
      guarded([&] { sortRuns(entries_ + begin, end - begin, scratch_ + begin, order_, from, records_, recordSize_); });
    }
  }

  template <class F>
  void guarded(const F& f) {
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  SortEntry* const entries_;
  const size_t count_;
  SortEntry* const scratch_;
  const KeyOrder& order_;
  const size_t from_;
  const uint8_t* const records_;
  const size_t recordSize_;
  size_t threads_ = 1;
  std::vector<size_t> counts_;      // per thread, byte and digit
  std::vector<uint64_t> differing_; // per thread
  std::vector<size_t> chunkStart_;  // per thread, and the end
  size_t bucketStart_[kDigits + 1] = {};
  unsigned bucketOrder_[kDigits] = {};
  std::atomic<size_t> nextBucket_{0};
  Barrier barrier_;
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

}  // namespace

void sortEntriesParallel(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order,
                         size_t from, const uint8_t* records, size_t recordSize, size_t threads) {
  threads = std::min(threads, count / kMinEntriesPerSortThread);
  if (threads <= 1) {
    sortEntries(entries, count, scratch, order, from, records, recordSize);
    return;
  }
  ParallelSort sort(entries, count, scratch, order, from, records, recordSize, threads);
  Gate gate;
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  // Threads that cannot be started leave their share to the others.
  try {
    while (workers.size() + 1 < threads) {
      const size_t t = workers.size() + 1;
      workers.emplace_back([&sort, &gate, t] {
        gate.pass();
        sort.run(t);
      });
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  sort.setThreads(workers.size() + 1);
  gate.open();
  if (workers.empty()) {
    sortEntries(entries, count, scratch, order, from, records, recordSize);
    return;
  }
  sort.run(0);
  for (std::thread& w : workers) w.join();
  sort.rethrow();
}

}  // namespace gigabase_internal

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

// A sort of `count` entries by several threads. The caller picks keys that
// split the entries into buckets of about equal size (more buckets than
// threads, so that threads that finish early take more), from a sample of
// the entries. Each thread counts the entries of each bucket in its own
// contiguous slice; from all counts each thread knows where its slice's
// entries of each bucket go, and moves them there (stable: slices are in
// order, and each thread writes its entries of a bucket after those of the
// slices before it). Then the buckets are sorted whole, each by one thread,
// largest first. A bucket is a range of keys, so entries of equal key, and
// all their sorting on further keys, stay within one bucket.
//
// Nothing is allocated while the threads run, and none of their work
// throws; the bucket sorts are guarded all the same, the first exception
// kept for the caller.
class ParallelSort {
 public:
  // Splitters: at most this many buckets per thread.
  static constexpr size_t kBucketsPerThread = 4;
  // Sample entries per bucket.
  static constexpr size_t kSamplesPerBucket = 16;

  ParallelSort(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order, size_t from,
               const uint8_t* records, size_t recordSize, size_t maxThreads)
      : entries_(entries),
        count_(count),
        scratch_(scratch),
        order_(order),
        from_(from),
        records_(records),
        recordSize_(recordSize),
        splitters_(maxThreads * kBucketsPerThread * kSamplesPerBucket),
        counts_(maxThreads * maxThreads * kBucketsPerThread),
        places_(counts_.size()),
        bucketStart_(maxThreads * kBucketsPerThread + 1),
        bucketOrder_(maxThreads * kBucketsPerThread) {}

  // Fixes the number of threads, each of which then calls run() once with
  // its number 0, 1, ..., and picks the buckets for them.
  void setThreads(size_t threads) {
    threads_ = threads;
    barrier_.setCount(threads);
    // Samples spread evenly over the entries, each at a pseudo-random place
    // within its stretch, so that no regular pattern in the entries decides
    // them; the same entries each time.
    const size_t samples = threads * kBucketsPerThread * kSamplesPerBucket;
    uint32_t state = 0x9e3779b9u;
    for (size_t i = 0; i < samples; ++i) {
      state = state * 1664525u + 1013904223u;
      const size_t begin = count_ * i / samples, end = count_ * (i + 1) / samples;
      splitters_[i] = entries_[begin + (state >> 8) % (end - begin)].key;
    }
    std::sort(splitters_.begin(), splitters_.begin() + samples);
    // Every kSamplesPerBucket-th sample ends a bucket; bucket b holds the
    // keys k with splitters_[b - 1] <= k < splitters_[b]. Equal splitters
    // would make empty buckets.
    size_t n = 0;
    for (size_t i = kSamplesPerBucket; i < samples; i += kSamplesPerBucket) {
      if (n == 0 || splitters_[i] != splitters_[n - 1]) splitters_[n++] = splitters_[i];
    }
    splitterCount_ = n;
    // Padded to one less than a power of two with the largest key, for a
    // binary search without branches; a key may equal the padding, so the
    // search's result is capped.
    for (searchSize_ = 1; searchSize_ <= n;) searchSize_ *= 2;
    std::fill(splitters_.begin() + n, splitters_.begin() + searchSize_ - 1, ~uint64_t(0));
  }

  void run(size_t t) {
    const size_t buckets = splitterCount_ + 1;
    const size_t lo = count_ * t / threads_, hi = count_ * (t + 1) / threads_;
    size_t* counts = &counts_[t * buckets];
    std::fill(counts, counts + buckets, size_t(0));
    for (size_t i = lo; i < hi; ++i) ++counts[bucketOf(entries_[i].key)];
    barrier_.wait();

    // Where this slice's entries of each bucket go: after all entries of
    // the buckets before and after those of the slices before.
    size_t* places = &places_[t * buckets];
    size_t at = 0;
    for (size_t b = 0; b < buckets; ++b) {
      if (t == 0) bucketStart_[b] = at;
      for (size_t u = 0; u < threads_; ++u) {
        const size_t n = counts_[u * buckets + b];
        if (u == t) places[b] = at;
        at += n;
      }
    }
    if (t == 0) {
      bucketStart_[buckets] = at;
      for (size_t b = 0; b < buckets; ++b) bucketOrder_[b] = b;
      std::sort(bucketOrder_.begin(), bucketOrder_.begin() + buckets,
                [&](size_t a, size_t b) { return bucketSize(a) > bucketSize(b); });
    }
    for (size_t i = lo; i < hi; ++i) scratch_[places[bucketOf(entries_[i].key)]++] = entries_[i];
    barrier_.wait();

    try {
      for (size_t n; (n = nextBucket_.fetch_add(1, std::memory_order_relaxed)) < buckets;) {
        const size_t b = bucketOrder_[n], begin = bucketStart_[b], size = bucketSize(b);
        if (size == 0) break;
        std::copy(scratch_ + begin, scratch_ + begin + size, entries_ + begin);
        sortEntries(entries_ + begin, size, scratch_ + begin, order_, from_, records_, recordSize_);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  size_t bucketOf(uint64_t key) const {
    // The number of splitters <= key.
    const uint64_t* splitters = splitters_.data();
    size_t b = 0;
    for (size_t step = searchSize_ / 2; step > 0; step /= 2) b += key >= splitters[b + step - 1] ? step : 0;
    return std::min(b, splitterCount_);
  }
  size_t bucketSize(size_t b) const { return bucketStart_[b + 1] - bucketStart_[b]; }

  SortEntry* const entries_;
  const size_t count_;
  SortEntry* const scratch_;
  const KeyOrder& order_;
  const size_t from_;
  const uint8_t* const records_;
  const size_t recordSize_;
  size_t threads_ = 1;
  std::vector<uint64_t> splitters_;  // the samples, then the splitters
  size_t splitterCount_ = 0;
  size_t searchSize_ = 1;
  std::vector<size_t> counts_;       // per thread and bucket
  std::vector<size_t> places_;       // per thread and bucket
  std::vector<size_t> bucketStart_;  // per bucket, and the end
  std::vector<size_t> bucketOrder_;  // buckets, largest first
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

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

KeyOrder varyingKeys(const KeyOrder& order, const uint8_t* records, size_t count, size_t recordSize) {
  std::vector<bool> differs(order.size(), false);
  std::vector<size_t> pending;  // keys not yet seen to differ
  for (size_t k = 0; k < order.size(); ++k) pending.push_back(k);
  for (size_t i = 1; i < count && !pending.empty(); ++i) {
    const uint8_t* r = records + i * recordSize;
    for (size_t j = 0; j < pending.size();) {
      const uint32_t offset = order.offset(pending[j]);
      if (std::memcmp(r + offset, records + offset, 4) != 0) {
        differs[pending[j]] = true;
        pending[j] = pending.back();
        pending.pop_back();
      } else {
        ++j;
      }
    }
  }
  return order.subset(differs);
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
  // Entries equal on the prefix, still in ascending index: sort them by the
  // prefix of the next two keys, and so on.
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

namespace {

// A condition that becomes true once, and the threads waiting for it. The
// threads of a sort wait twice within a few milliseconds, and a thread put
// to sleep may take long to wake, so a waiter spins a little first.
class Flag {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
  }
  void wait() {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (set_.load(std::memory_order_acquire)) return;
      pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return set_.load(std::memory_order_acquire); });
  }

 private:
  static constexpr int kSpins = 4000;  // some tens of microseconds

  static void pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// A sort of `count` entries by several threads. Keys picked from a sample
// of the entries split them into buckets of about equal size, more buckets
// than threads. The entries are cut into chunks, more chunks than threads;
// the threads take chunks as they come, so that a thread that starts late
// or is held up leaves its work to the others:
//  1. each chunk's entries of each bucket are counted;
//  2. from all counts, each chunk's entries of a bucket get their places:
//     after all entries of the buckets before, and after the chunks before
//     (stable: the entries keep their order within a bucket);
//  3. each chunk's entries are moved to their places in `scratch`;
//  4. the buckets are moved back and sorted whole, each by one thread,
//     largest first. A bucket is a range of keys, so entries of equal key,
//     and all their sorting on further keys, stay within one bucket.
// Nothing is allocated while the threads run, and none of their work
// throws; the bucket sorts are guarded all the same, the first exception
// kept for the caller.
class ParallelSort {
 public:
  ParallelSort(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order, size_t from,
               const uint8_t* records, size_t recordSize, size_t threads)
      : entries_(entries),
        count_(count),
        scratch_(scratch),
        order_(order),
        from_(from),
        records_(records),
        recordSize_(recordSize),
        chunks_(threads * kChunksPerThread) {
    pickSplitters(threads * kBucketsPerThread);
    counts_.resize(chunks_ * buckets_);
    bucketStart_.resize(buckets_ + 1);
    bucketOrder_.resize(buckets_);
  }

  // The work of one thread; any number of threads may share it.
  void run() {
    for (size_t c; (c = nextCount_.fetch_add(1, std::memory_order_relaxed)) < chunks_;) {
      size_t* counts = &counts_[c * buckets_];
      for (size_t i = chunkBegin(c), end = chunkBegin(c + 1); i < end; ++i) ++counts[bucketOf(entries_[i].key)];
      if (counted_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks_) {
        layOut();
        laidOut_.set();
      }
    }
    laidOut_.wait();
    for (size_t c; (c = nextMove_.fetch_add(1, std::memory_order_relaxed)) < chunks_;) {
      size_t* places = &counts_[c * buckets_];
      for (size_t i = chunkBegin(c), end = chunkBegin(c + 1); i < end; ++i) {
        scratch_[places[bucketOf(entries_[i].key)]++] = entries_[i];
      }
      if (moved_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks_) movedAll_.set();
    }
    movedAll_.wait();
    try {
      for (size_t n; (n = nextBucket_.fetch_add(1, std::memory_order_relaxed)) < buckets_;) {
        const size_t b = bucketOrder_[n], begin = bucketStart_[b], size = bucketStart_[b + 1] - begin;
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
  static constexpr size_t kBucketsPerThread = 4;
  static constexpr size_t kChunksPerThread = 4;
  // Sample entries per bucket: the more, the closer the buckets to equal.
  static constexpr size_t kSamplesPerBucket = 32;

  size_t chunkBegin(size_t c) const { return count_ * c / chunks_; }

  void pickSplitters(size_t buckets) {
    // Samples spread evenly over the entries, each at a pseudo-random place
    // within its stretch, so that no regular pattern in the entries decides
    // them; the same entries each time.
    const size_t samples = buckets * kSamplesPerBucket;
    splitters_.resize(samples);
    uint32_t state = 0x9e3779b9u;
    for (size_t i = 0; i < samples; ++i) {
      state = state * 1664525u + 1013904223u;
      const size_t begin = count_ * i / samples, end = count_ * (i + 1) / samples;
      splitters_[i] = entries_[begin + (state >> 8) % (end - begin)].key;
    }
    std::sort(splitters_.begin(), splitters_.end());
    // Every kSamplesPerBucket-th sample ends a bucket: bucket b holds the
    // keys k with splitters_[b - 1] <= k < splitters_[b]. A key picked
    // twice is frequent: it gets a bucket of its own, which needs no
    // sorting on it, instead of swelling a bucket of other keys.
    size_t n = 0;
    for (size_t i = kSamplesPerBucket; i < samples; i += kSamplesPerBucket) {
      const uint64_t key = splitters_[i];
      if (n == 0 || key > splitters_[n - 1]) {
        splitters_[n++] = key;
      } else if (key != ~uint64_t(0) && (n < 2 || splitters_[n - 2] != key)) {
        splitters_[n++] = key + 1;  // bucket [key, key + 1) holds that key alone
      }
    }
    buckets_ = n + 1;
    // Padded to one less than a power of two with the largest key, for a
    // binary search without branches; a key may equal the padding, so the
    // search's result is capped.
    for (searchSize_ = 1; searchSize_ <= n;) searchSize_ *= 2;
    splitters_.resize(searchSize_ - 1, ~uint64_t(0));
  }

  // The bucket of `key`: the number of splitters <= key.
  size_t bucketOf(uint64_t key) const {
    const uint64_t* splitters = splitters_.data();
    size_t b = 0;
    for (size_t step = searchSize_ / 2; step > 0; step /= 2) b += key >= splitters[b + step - 1] ? step : 0;
    return std::min(b, buckets_ - 1);
  }

  // Turns the counts of each chunk into the places of its entries and
  // orders the buckets by size.
  void layOut() {
    size_t at = 0;
    for (size_t b = 0; b < buckets_; ++b) {
      bucketStart_[b] = at;
      for (size_t c = 0; c < chunks_; ++c) {
        const size_t n = counts_[c * buckets_ + b];
        counts_[c * buckets_ + b] = at;
        at += n;
      }
    }
    bucketStart_[buckets_] = at;
    for (size_t b = 0; b < buckets_; ++b) bucketOrder_[b] = b;
    std::sort(bucketOrder_.begin(), bucketOrder_.end(), [&](size_t a, size_t b) {
      return bucketStart_[a + 1] - bucketStart_[a] > bucketStart_[b + 1] - bucketStart_[b];
    });
  }

  SortEntry* const entries_;
  const size_t count_;
  SortEntry* const scratch_;
  const KeyOrder& order_;
  const size_t from_;
  const uint8_t* const records_;
  const size_t recordSize_;
  const size_t chunks_;
  size_t buckets_ = 1;
  size_t searchSize_ = 1;
  std::vector<uint64_t> splitters_;  // the samples, then the splitters
  std::vector<size_t> counts_;       // per chunk and bucket; then places
  std::vector<size_t> bucketStart_;  // per bucket, and the end
  std::vector<size_t> bucketOrder_;  // buckets, largest first
  std::atomic<size_t> nextCount_{0}, counted_{0}, nextMove_{0}, moved_{0}, nextBucket_{0};
  Flag laidOut_, movedAll_;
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
  // The calling thread starts the others, which get to work at once, and
  // then sorts with them. Threads that cannot be started leave their share
  // to the others.
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  try {
    while (workers.size() + 1 < threads) workers.emplace_back([&sort] { sort.run(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (workers.empty()) {
    sortEntries(entries, count, scratch, order, from, records, recordSize);
    return;
  }
  sort.run();
  for (std::thread& w : workers) w.join();
  sort.rethrow();
}

}  // namespace gigabase_internal

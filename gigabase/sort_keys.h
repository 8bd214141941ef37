// Internal: the sort order of an ordered select over fixed-size records with
// int4 keys, and the in-memory sort of record references by that order.
//
// Keys are compared as signed or as unsigned 32-bit values, each ascending
// or descending. Two keys at a time are packed into a 64-bit "prefix" whose
// unsigned order is the order of those two keys, so most comparisons are one
// integer comparison; keys beyond the prefix are compared field by field.
#ifndef OSTREL_GIGABASE_SORT_KEYS_H
#define OSTREL_GIGABASE_SORT_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gigabase_internal {

struct SortKey {
  uint32_t offset;  // of the int4 in the record
  bool ascending;
  bool isUnsigned = false;  // compared as an unsigned 32-bit value
};

class KeyOrder {
 public:
  KeyOrder() = default;  // no keys: every record equal
  explicit KeyOrder(const std::vector<SortKey>& keys) {
    keys_.reserve(keys.size());
    for (const SortKey& k : keys) {
      // Flipping the sign bit turns the signed order into the unsigned one;
      // flipping every bit reverses it.
      const uint32_t flip = (k.isUnsigned ? 0u : 0x80000000u) ^ (k.ascending ? 0u : 0xffffffffu);
      keys_.push_back({k.offset, flip});
    }
  }

  size_t size() const { return keys_.size(); }

  // The value `v` of key `k` as an unsigned value in the key's order.
  uint32_t normalize(int32_t v, size_t k) const { return static_cast<uint32_t>(v) ^ keys_[k].flip; }
  // Key `k` of `rec`, normalized.
  uint32_t normalized(const uint8_t* rec, size_t k) const {
    int32_t v;
    std::memcpy(&v, rec + keys_[k].offset, 4);
    return normalize(v, k);
  }
  uint32_t offset(size_t k) const { return keys_[k].offset; }
  // Keys `from` and `from + 1` (0 where there is none) packed in order.
  uint64_t prefix(const uint8_t* rec, size_t from) const {
    uint64_t p = from < keys_.size() ? uint64_t(normalized(rec, from)) << 32 : 0;
    if (from + 1 < keys_.size()) p |= normalized(rec, from + 1);
    return p;
  }
  // Compares keys `from`, `from + 1`, ...: negative, 0 or positive.
  int compareFrom(const uint8_t* a, const uint8_t* b, size_t from) const {
    for (size_t k = from; k < keys_.size(); ++k) {
      uint32_t x = normalized(a, k), y = normalized(b, k);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  // The order of the keys for which keep[k] is true, in the same sequence.
  // Records that agree on the others are ordered alike by both; leaving out
  // a key on which they all agree lets the next one into the prefix.
  KeyOrder subset(const std::vector<bool>& keep) const {
    KeyOrder out;
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (keep[k]) out.keys_.push_back(keys_[k]);
    }
    return out;
  }

 private:
  struct Key {
    uint32_t offset;
    uint32_t flip;  // turns the stored bits into the key's unsigned order
  };

  std::vector<Key> keys_;
};

// A record reference to sort: `key` is the prefix of the keys being sorted
// on, `index` the record's place in its buffer (the order of addition).
struct SortEntry {
  uint64_t key;
  uint32_t index;
};

// The first key, from key `from` on, in which `count` records (at
// `records`) differ; order.size() when they agree on every such key. Keys
// on which all records agree need no sorting.
size_t firstDifferingKey(const KeyOrder& order, const uint8_t* records, size_t count, size_t recordSize,
                         size_t from);

// The order of the keys in which `count` records (at `records`) differ, the
// keys on which they all agree left out: it orders them as `order` does.
KeyOrder varyingKeys(const KeyOrder& order, const uint8_t* records, size_t count, size_t recordSize);

// Sorted entries refer to their records in random order; reading records
// through them, fetch the record this many entries ahead.
constexpr size_t kPrefetchDistance = 16;

// Asks the processor to start loading the `size` bytes at `p`.
inline void prefetch(const uint8_t* p, size_t size) {
#if defined(__GNUC__)
  for (size_t at = 0; at < size; at += 64) __builtin_prefetch(p + at);
  __builtin_prefetch(p + size - 1);
#else
  (void)p;
  (void)size;
#endif
}

// Moves heap[i] down to its place in a binary heap whose first item comes
// first; after(a, b) is true when item a comes after item b.
template <class T, class After>
void siftDown(std::vector<T>& heap, size_t i, const After& after) {
  const size_t n = heap.size();
  const T item = heap[i];
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && after(heap[child], heap[child + 1])) ++child;
    if (!after(item, heap[child])) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = item;
}

// Sorts `entries` stably by the keys `from`, `from + 1`, ... of the records
// they refer to (`records` + index * recordSize). The entries must come in
// ascending `index`, which ties keep, and their `key` must hold
// order.prefix(record, from). `scratch` holds at least `count` entries.
void sortEntries(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order,
                 size_t from, const uint8_t* records, size_t recordSize);

// Fewer entries than this per thread are sorted faster by fewer threads:
// starting a thread and splitting the entries between threads would cost
// more than they save.
constexpr size_t kMinEntriesPerSortThread = 65536;

// sortEntries with the same result (order and keys left in the entries),
// on up to `threads` threads (the calling thread among them) when there
// are enough entries to gain from them; one thread below
// 2 * kMinEntriesPerSortThread entries. Uses no memory beyond `entries`
// and `scratch` but a few small tables. Where fewer threads can be
// started, fewer sort.
void sortEntriesParallel(SortEntry* entries, size_t count, SortEntry* scratch, const KeyOrder& order,
                         size_t from, const uint8_t* records, size_t recordSize, size_t threads);

}  // namespace gigabase_internal

#endif

#include "sort_keys.h"

#include <algorithm>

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

  static_assert(sizeof(size_t) >= 4, "counts");
  std::vector<size_t> counts(8 * 256, 0);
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

}  // namespace gigabase_internal

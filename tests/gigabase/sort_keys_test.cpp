// Sorting record references on several threads: the result is exactly that
// of the one-thread sort (same order, ties in order of addition, and the
// same keys left in the entries), whatever the number of threads and
// whichever way the keys split the entries.
#include "gigabase/sort_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

using gigabase_internal::KeyOrder;
using gigabase_internal::kMinEntriesPerSortThread;
using gigabase_internal::SortEntry;
using gigabase_internal::SortKey;

namespace {

// Records of `keys` int4 fields after a 4-byte field that is not sorted on.
struct Table {
  size_t keys;
  size_t recordSize;
  std::vector<uint8_t> records;
};

// value(i, k): field k of record i.
Table makeTable(size_t count, size_t keys, const std::function<int32_t(size_t, size_t)>& value) {
  Table t{keys, 4 + 4 * keys, {}};
  t.records.resize(count * t.recordSize);
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < keys; ++k) {
      const int32_t v = value(i, k);
      std::memcpy(&t.records[i * t.recordSize + 4 + 4 * k], &v, 4);
    }
  }
  return t;
}

KeyOrder makeOrder(size_t keys, bool descending) {
  std::vector<SortKey> sortKeys;
  for (size_t k = 0; k < keys; ++k) sortKeys.push_back({uint32_t(4 + 4 * k), !(descending && k % 2 == 1)});
  return KeyOrder(sortKeys);
}

std::vector<SortEntry> entriesOf(const Table& t, const KeyOrder& order, size_t from) {
  const size_t count = t.records.size() / t.recordSize;
  std::vector<SortEntry> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i] = {order.prefix(&t.records[i * t.recordSize], from), uint32_t(i)};
  return entries;
}

struct Case {
  std::string name;
  size_t count;
  size_t keys;
  bool descending;  // every second key descending
  std::function<int32_t(std::mt19937&, size_t, size_t)> value;
};

int32_t randomValue(std::mt19937& rng, size_t, size_t) { return int32_t(rng()); }
int32_t fewValues(std::mt19937& rng, size_t, size_t k) { return int32_t(rng() % (k == 0 ? 3 : 40)) - 20; }

}  // namespace

TEST(SortEntriesParallel, SameResultAsOneThread) {
  const size_t atTwo = 2 * kMinEntriesPerSortThread;
  const size_t atEight = 8 * kMinEntriesPerSortThread;
  const std::vector<Case> cases = {
      {"random, just below two threads' worth", atTwo - 1, 2, false, randomValue},
      {"random, just at two threads' worth", atTwo, 2, false, randomValue},
      {"random, just below eight threads' worth", atEight - 1, 2, true, randomValue},
      {"random, large", 1000000, 2, false, randomValue},
      // Few distinct values: large buckets and long runs of ties.
      {"many duplicates", atTwo + 1, 2, false, fewValues},
      {"many duplicates, large", 1000000, 2, true, fewValues},
      {"descending values", atEight + 3, 2, false, [](std::mt19937&, size_t i, size_t k) {
         return int32_t(1000000 - i / (k + 1));
       }},
      // One source network, random destinations: the highest differing
      // byte has few values.
      {"one network", 300000, 2, false, [](std::mt19937& rng, size_t, size_t k) {
         return int32_t(k == 0 ? 0x0a000000 + rng() % 600 : rng());
       }},
      // More keys than one prefix holds: runs of equal prefix are sorted on.
      {"three keys", atTwo + 5, 3, false, fewValues},
      {"four keys", 400000, 4, true, fewValues},
      {"four keys, first two equal", atTwo + 7, 4, false, [](std::mt19937& rng, size_t, size_t k) {
         return k < 2 ? int32_t(7) : int32_t(rng() % 1000);
       }},
      {"all keys equal", atEight, 4, false, [](std::mt19937&, size_t, size_t) { return int32_t(-5); }},
      // Frequent keys get buckets of their own, and the one 6 between them
      // is a bucket of a single entry, which must be sorted into place too.
      {"a bucket of one entry", atTwo + 11, 2, false, [](std::mt19937& rng, size_t i, size_t k) {
         return k == 1 ? int32_t(0) : i == atTwo / 3 ? int32_t(6) : int32_t(rng() % 2 == 0 ? 5 : 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(unsigned(c.count));
    const Table table = makeTable(c.count, c.keys, [&](size_t i, size_t k) { return c.value(rng, i, k); });
    const KeyOrder order = makeOrder(c.keys, c.descending);
    // Some callers sort from the second key on, having found every record
    // equal on the first.
    for (size_t from : {size_t(0), size_t(1)}) {
      if (from + 1 >= c.keys) continue;
      SCOPED_TRACE("from key " + std::to_string(from));
      const std::vector<SortEntry> unsorted = entriesOf(table, order, from);
      std::vector<SortEntry> expected = unsorted, scratch(c.count);
      gigabase_internal::sortEntries(expected.data(), c.count, scratch.data(), order, from, table.records.data(),
                                     table.recordSize);
      for (size_t i = 1; i < c.count; ++i) {
        const int cmp = order.compareFrom(&table.records[expected[i - 1].index * table.recordSize],
                                          &table.records[expected[i].index * table.recordSize], from);
        ASSERT_TRUE(cmp < 0 || (cmp == 0 && expected[i - 1].index < expected[i].index)) << "at " << i;
      }
      for (size_t threads = 1; threads <= 8; ++threads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<SortEntry> actual = unsorted;
        // Threads that wait for each other forever fail the test in seconds.
        testing_support::Watchdog watchdog(30, "SortEntriesParallel: " + c.name);
        gigabase_internal::sortEntriesParallel(actual.data(), c.count, scratch.data(), order, from,
                                               table.records.data(), table.recordSize, threads);
        size_t mismatch = 0;
        while (mismatch < c.count && actual[mismatch].index == expected[mismatch].index &&
               actual[mismatch].key == expected[mismatch].key) {
          ++mismatch;
        }
        ASSERT_EQ(mismatch, c.count) << "first difference at this entry";
      }
    }
  }
}

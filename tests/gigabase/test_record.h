// The flow record as the tests register it: 23 int32 fields, table
// "iptraffic_raw", registered by hand the way the program registers its flow record.
#ifndef OSTREL_TESTS_GIGABASE_TEST_RECORD_H
#define OSTREL_TESTS_GIGABASE_TEST_RECORD_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gigabase.h"

namespace gbtest {

struct iptraffic_raw {
  int32_t slink_id, srcaddr, dstaddr, nexthop, input, output, dPkts, dOctets, First, Last, srcport,
      dstport, pad, tcp_flags, prot, tos, src_as, dst_as, src_mask, dst_mask, t_class, account_id,
      timestamp;

  static dbFieldDescriptor* dbDescribeComponents(dbFieldDescriptor*);
  static dbTableDescriptor dbDescriptor;
};
static_assert(sizeof(iptraffic_raw) == 92, "23 int32 without gaps");

using Row = std::array<int32_t, 23>;
Row toRow(const iptraffic_raw& r);
iptraffic_raw fromRow(const Row& row);

// Rows of a reference .tsv file.
std::vector<Row> readTsv(const std::string& path);
// Every row of the database at `path` (read-only) in the order of `query`.
std::vector<Row> readDatabase(const std::string& path, const char* query = "",
                              size_t sortBudget = dbDatabase::dbDefaultSortBudget);
// Writes `rows` into a new database, committing every `commitEvery` inserts.
void writeDatabase(const std::string& path, const std::vector<Row>& rows, size_t commitEvery = 10000,
                   size_t initIndexSize = dbDatabase::dbDefaultInitIndexSize);
// Deterministic pseudo-random rows.
std::vector<Row> makeRows(size_t n, uint32_t seed, int32_t keyRange = 0);
std::string fixture(const std::string& name);
// Unpacks the bzip2 file `packed` into `target`; false on any error.
bool unpackBzip2File(const std::string& packed, const std::string& target);

}  // namespace gbtest

#endif

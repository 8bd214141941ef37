/*
 * Helpers shared by the storage tests. The flow record is registered with the database by hand and
 * copied byte for byte to and from a plain array of 23 int32 values. That array form is what the
 * other helpers trade in: tab-separated reference files, database files read through a cursor, and
 * databases written with periodic commits. makeRows gives reproducible rows from a seed, and
 * unpackBzip2File expands a compressed fixture into a file.
 */
#include "gigabase/test_record.h"

#include <bzlib.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_support.h"

namespace gbtest {

// Registration by hand: field description, describe function, detached
// table descriptor.
dbFieldDescriptor* iptraffic_raw::dbDescribeComponents(dbFieldDescriptor*) {
  typedef iptraffic_raw dbSelf;
  // The FIELD list follows the struct's declaration order, so column i sits at byte 4*i of the
  // record; the registration test checks exactly that.
  return &(FIELD(slink_id), FIELD(srcaddr), FIELD(dstaddr), FIELD(nexthop), FIELD(input),
           FIELD(output), FIELD(dPkts), FIELD(dOctets), FIELD(First), FIELD(Last), FIELD(srcport),
           FIELD(dstport), FIELD(pad), FIELD(tcp_flags), FIELD(prot), FIELD(tos), FIELD(src_as),
           FIELD(dst_as), FIELD(src_mask), FIELD(dst_mask), FIELD(t_class), FIELD(account_id),
           FIELD(timestamp));
}

static dbFieldDescriptor* describeIptrafficRaw() { return iptraffic_raw::dbDescribeComponents(nullptr); }

// A DETACHED_TABLE descriptor belongs to no database; each open database gets its own copy through
// lookupTable.
dbTableDescriptor iptraffic_raw::dbDescriptor("iptraffic_raw", DETACHED_TABLE, sizeof(iptraffic_raw),
                                              &describeIptrafficRaw, nullptr);

Row toRow(const iptraffic_raw& r) {
  Row row;
  // A plain copy is enough because the struct is asserted to be 92 gap-free bytes, the same size
  // as a Row.
  std::memcpy(row.data(), &r, sizeof r);
  return row;
}

iptraffic_raw fromRow(const Row& row) {
  iptraffic_raw r;
  std::memcpy(&r, row.data(), sizeof r);
  return r;
}

std::vector<Row> readTsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    Row row;
    // Exactly 23 numbers are read per line: a short line throws, and extra fields on a line are
    // ignored.
    for (int32_t& v : row) {
      long long x;
      if (!(fields >> x)) throw std::runtime_error("bad line in " + path);
      // The value is read wide and then narrowed, so with modular conversion 4294967295 in a file
      // becomes -1.
      v = static_cast<int32_t>(x);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<Row> readDatabase(const std::string& path, const char* query, size_t sortBudget) {
  std::vector<Row> rows;
  dbDatabase db(dbDatabase::dbReadOnly, 4096, 4194304, 524288, 0);
  // The cursor may be made before the database is opened.
  dbCursor<iptraffic_raw> cursor(&db, dbCursorViewOnly);
  if (!db.open(path.c_str(), 0, 0)) throw std::runtime_error("open failed: " + path);
  // The budget must be set before the select that sorts.
  db.setSortBudget(sortBudget);
  dbQuery q(query);
  // After a successful select the cursor already sits on the first row, hence the do-while; the
  // guard skips it for an empty result.
  int n = cursor.select(q);
  if (n > 0) {
    do {
      rows.push_back(toRow(*cursor.get()));
    } while (cursor.next());
  }
  // Cross-checks the count reported by select against the rows actually walked.
  if (static_cast<size_t>(n) != rows.size()) throw std::runtime_error("select count differs from rows read");
  db.close();
  return rows;
}

void writeDatabase(const std::string& path, const std::vector<Row>& rows, size_t commitEvery,
                   size_t initIndexSize) {
  dbDatabase db(dbDatabase::dbAllAccess, 2048, 4194304, initIndexSize, 0);
  if (!db.open(path.c_str(), 0, 0)) throw std::runtime_error("open for writing failed: " + path);
  size_t count = 0;
  for (const Row& row : rows) {
    iptraffic_raw r = fromRow(row);
    dbAnyReference ref;
    db.insertRecord(db.lookupTable(&iptraffic_raw::dbDescriptor), &ref, &r, false);
    // If commitEvery is 0, count never matches, so only the final commit runs.
    if (++count == commitEvery) {
      db.commit();
      count = 0;
    }
  }
  // Commits the remainder: for 25 rows with commitEvery 10, commits follow rows 10 and 20, and
  // this one covers the last 5.
  db.commit();
  db.close();
}

std::vector<Row> makeRows(size_t n, uint32_t seed, int32_t keyRange) {
  std::vector<Row> rows(n);
  // The product wraps in 32 bits before it is widened; the same seed always gives the same rows.
  uint64_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 23; ++k) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      int32_t v = static_cast<int32_t>(x >> 32);
      // With keyRange 10 the values fall in -5..4, which gives many duplicate keys.
      if (keyRange > 0) v = static_cast<int32_t>((x >> 33) % static_cast<uint64_t>(keyRange)) - keyRange / 2;
      rows[i][k] = v;
    }
  }
  return rows;
}

std::string fixture(const std::string& name) {
  return testing_support::sharedDir() + "/fixtures/gigabase/" + name;
}

}  // namespace gbtest

bool gbtest::unpackBzip2File(const std::string& packed, const std::string& target) {
  FILE* in = std::fopen(packed.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(target.c_str(), "wb");
  int error = BZ_OK;
  // If the target cannot be created, bz stays null, the loop is skipped and false is returned.
  BZFILE* bz = out ? BZ2_bzReadOpen(&error, in, 0, 0, nullptr, 0) : nullptr;
  bool ok = bz != nullptr && error == BZ_OK;
  char buffer[1 << 16];
  while (ok) {
    int n = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
    if (n > 0 && std::fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) ok = false;
    // The last chunk is already written when end-of-stream is reported.
    if (error == BZ_STREAM_END) break;
    if (error != BZ_OK) ok = false;
  }
  if (bz != nullptr) BZ2_bzReadClose(&error, bz);
  // A failing fclose counts as an error, since buffered output may not have reached the file.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  std::fclose(in);
  return ok;
}

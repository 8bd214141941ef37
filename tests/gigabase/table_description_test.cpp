// The table description read at open: a layout the format allows reads,
// whatever the order of its fields or the size of other tables; a damaged
// layout or descriptor is damage, raised by every select.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "gigabase/hand_made_database.h"
#include "gigabase/test_record.h"
#include "support/test_support.h"

using namespace gbtest;
using testing_support::ScratchDir;

namespace {

enum class Outcome { Refused, Thrown, Read };

struct ReadResult {
  Outcome outcome = Outcome::Refused;
  std::vector<Row> rows;
  int code = NoError;  // of the exception, when one was thrown
  std::string what;
};

// Opens `path` read-only and selects with `query`.
ReadResult readWith(const std::string& path, const char* query) {
  ReadResult result;
  dbDatabase db(dbDatabase::dbReadOnly, 64);
  dbCursor<iptraffic_raw> cursor(&db);
  testing::internal::CaptureStderr();
  const bool opened = db.open(path);
  const std::string err = testing::internal::GetCapturedStderr();
  if (!opened) return result;
  EXPECT_EQ(err, "");
  try {
    dbQuery q(query);
    const int n = cursor.select(q);
    if (n > 0) {
      do result.rows.push_back(toRow(*cursor.get()));
      while (cursor.next());
    }
    EXPECT_EQ(static_cast<size_t>(n), result.rows.size());
    result.outcome = Outcome::Read;
  } catch (const dbException& e) {
    result.outcome = Outcome::Thrown;
    result.code = e.getErrCode();
    result.what = e.what();
  }
  return result;
}

std::vector<Row> sortedByTimestamp(std::vector<Row> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[22] < b[22]; });
  return rows;
}

// Reads `db` in stored order and ordered by timestamp: both give `expected`.
void expectReads(const HandMadeDatabase& db, const std::vector<Row>& expected) {
  ScratchDir dir;
  const std::string path = dir.file("t.dbs");
  testing_support::writeFile(path, db.bytes);
  ReadResult stored = readWith(path, "");
  ASSERT_EQ(stored.outcome, Outcome::Read) << stored.what;
  EXPECT_TRUE(stored.rows == expected);
  ReadResult sorted = readWith(path, "order by timestamp");
  ASSERT_EQ(sorted.outcome, Outcome::Read) << sorted.what;
  EXPECT_TRUE(sorted.rows == sortedByTimestamp(expected));
}

// Every select of `db` raises DatabaseCorrupted; the open itself succeeds.
void expectDamage(const HandMadeDatabase& db) {
  ScratchDir dir;
  const std::string path = dir.file("t.dbs");
  testing_support::writeFile(path, db.bytes);
  for (const char* query : {"", "order by timestamp"}) {
    SCOPED_TRACE(query);
    ReadResult r = readWith(path, query);
    EXPECT_EQ(r.outcome, Outcome::Thrown);
    EXPECT_EQ(r.code, DatabaseCorrupted) << r.what;
    EXPECT_TRUE(r.rows.empty());
  }
}

// iptraffic_raw with its fields in the reverse of the declared order after
// four fields of other types, and a 16-byte gap in the row (at 80); the
// stored list names the fields of other types last.
StoredTableLayout reorderedIptrafficRaw() {
  StoredTableLayout t = declaredIptrafficRaw();
  for (size_t i = 0; i < 23; ++i) {
    const uint32_t k = static_cast<uint32_t>(22 - i);  // timestamp first
    t.fields[i].offset = 32 + 4 * k + (k >= 12 ? 16 : 0);
  }
  t.fields.push_back({"flag", 0, 12, 1});    // bool
  t.fields.push_back({"kind", 2, 14, 2});    // int2
  t.fields.push_back({"bytes", 4, 16, 8});   // int8
  t.fields.push_back({"ratio", 6, 24, 8});   // real8
  t.fixedSize = 32 + 4 * 23 + 16;
  return t;
}

}  // namespace

TEST(TableDescription, LayoutsTheFormatAllowsRead) {
  const std::vector<Row> rows = makeRows(40, 17);
  for (StoredTableLayout layout : {declaredIptrafficRaw(), reorderedIptrafficRaw()}) {
    SCOPED_TRACE(layout.fixedSize);
    placeRows(layout, rows);
    expectReads(handMadeDatabase({layout}), rows);
  }
}

TEST(TableDescription, ADamagedFieldLayoutIsDamageAndAMissingFieldIsRefused) {
  const std::vector<Row> rows = makeRows(40, 23);
  StoredTableLayout valid = reorderedIptrafficRaw();
  placeRows(valid, rows);  // the rows hold the values where the valid layout has them
  const struct {
    const char* what;
    std::function<void(StoredTableLayout&)> change;
  } damaged[] = {
      {"a field read at the offset of another",
       [](StoredTableLayout& t) { fieldNamed(t, "dOctets").offset = fieldNamed(t, "dPkts").offset; }},
      {"a field read moved into the gap, not aligned", [](StoredTableLayout& t) { fieldNamed(t, "prot").offset = 82; }},
      {"an int8 aligned to 4 only", [](StoredTableLayout& t) { fieldNamed(t, "bytes").offset = 84; }},
      {"an int2 at an odd offset", [](StoredTableLayout& t) { fieldNamed(t, "kind").offset = 81; }},
      {"a field read just past the row", [](StoredTableLayout& t) { fieldNamed(t, "prot").offset = t.fixedSize; }},
      {"a field read beyond the row", [](StoredTableLayout& t) { fieldNamed(t, "prot").offset = 4096; }},
      {"a field read at the end of the offsets", [](StoredTableLayout& t) { fieldNamed(t, "prot").offset = 0xFFFFFFFCu; }},
      {"a field read inside the row header", [](StoredTableLayout& t) { fieldNamed(t, "prot").offset = 8; }},
      {"two other fields overlapping", [](StoredTableLayout& t) { fieldNamed(t, "flag").offset = 15; }},
      {"a field read wider than the next", [](StoredTableLayout& t) { fieldNamed(t, "tos").size = 8; }},
      {"a field read of another type", [](StoredTableLayout& t) { fieldNamed(t, "prot").type = 5; }},
      {"a field read of another size", [](StoredTableLayout& t) { fieldNamed(t, "prot").size = 2; }},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    StoredTableLayout layout = valid;
    c.change(layout);
    expectDamage(handMadeDatabase({layout}));
  }

  // A field that is not there at all: not damage, a table this program
  // cannot read, refused at open as before.
  StoredTableLayout missing = valid;
  fieldNamed(missing, "prot").name = "proto";
  ScratchDir dir;
  const std::string path = dir.file("missing.dbs");
  testing_support::writeFile(path, handMadeDatabase({missing}).bytes);
  testing::internal::CaptureStderr();
  dbDatabase db(dbDatabase::dbReadOnly, 64);
  EXPECT_FALSE(db.open(path));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("prot"), std::string::npos);
}

TEST(TableDescription, AVeryLargeTableBeforeTheOneReadIsNoDamage) {
  const std::vector<Row> rows = makeRows(30, 5);
  StoredTableLayout raw = declaredIptrafficRaw();
  placeRows(raw, rows);
  auto wide = [](uint32_t nFields, size_t nameLength) {
    StoredTableLayout t;
    t.name = "wide";
    for (uint32_t i = 0; i < nFields; ++i) {
      std::string name = "f" + std::to_string(i);
      name.resize(std::max(nameLength, name.size()), 'x');
      t.fields.push_back({name, 3, 12 + 4 * i, 4});
    }
    t.fixedSize = 12 + 4 * nFields;
    return t;
  };
  {
    SCOPED_TRACE("4097 fields");
    expectReads(handMadeDatabase({wide(4097, 0), raw}), rows);
  }
  {
    SCOPED_TRACE("a descriptor of more than 1 MiB");
    const HandMadeDatabase db = handMadeDatabase({wide(3900, 261), raw});
    uint32_t size;
    std::memcpy(&size, &db.bytes[db.descriptors[0]], 4);
    ASSERT_GT(size, 1u << 20);
    expectReads(db, rows);
  }

  // What the descriptor claims must still fit in it, and it in the file.
  const HandMadeDatabase db = handMadeDatabase({wide(4097, 0), raw});
  const size_t at = db.descriptors[0];
  uint32_t size;
  std::memcpy(&size, &db.bytes[at], 4);
  const struct {
    const char* what;
    size_t offset;  // in the descriptor record
    uint32_t value;
  } damaged[] = {
      {"a size larger than the file", 0, static_cast<uint32_t>(db.bytes.size() + 64)},
      {"a size running past the end of the file", 0, static_cast<uint32_t>(db.bytes.size() - at + 8)},
      {"one field more than the record holds", 20, (size - 48) / 44 + 1},
      {"a field count far beyond the record", 20, 0x7FFFFFFF},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    HandMadeDatabase changed = db;
    std::memcpy(&changed.bytes[at + c.offset], &c.value, 4);
    expectDamage(changed);
  }
}

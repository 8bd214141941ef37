// Damaged files: never a crash, never a silently short or empty table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>

#include "gigabase/test_record.h"
#include "support/database_shapes.h"
#include "support/test_support.h"

using namespace gbtest;
using testing_support::ScratchDir;

namespace {

enum class Outcome { Refused, Thrown, Read };

// The exception of a read that threw.
struct Failure {
  int code = NoError;
  std::string what;
};

// Opens `path` read-only and reads it in stored order (and sorted, with a
// small budget so that runs spill); returns what happened, and in
// `failure` (when given) the exception of a read that threw.
Outcome tryRead(const std::string& path, std::vector<Row>* rows, const char* query = "",
                Failure* failure = nullptr) {
  dbDatabase db(dbDatabase::dbReadOnly, 64);
  dbCursor<iptraffic_raw> cursor(&db);
  testing::internal::CaptureStderr();
  bool opened = db.open(path);
  std::string err = testing::internal::GetCapturedStderr();
  if (!opened) {
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    return Outcome::Refused;
  }
  EXPECT_TRUE(err.empty()) << err;
  db.setSortBudget(1 << 20);
  try {
    dbQuery q(query);
    int n = cursor.select(q);
    rows->clear();
    if (n > 0) {
      do rows->push_back(toRow(*cursor.get()));
      while (cursor.next());
    }
    EXPECT_EQ(static_cast<size_t>(n), rows->size());
  } catch (const dbException& e) {
    if (failure != nullptr) *failure = {e.getErrCode(), e.what()};
    return Outcome::Thrown;
  }
  return Outcome::Read;
}

void expectNoSortFiles(const ScratchDir& dir) {
  for (const std::string& name : dir.entries()) {
    EXPECT_EQ(name.find(".sort"), std::string::npos) << name;
  }
}

}  // namespace

TEST(Damage, TruncatedCopiesAreRefusedOrThrow) {
  ScratchDir dir;
  std::string original = testing_support::readFile(fixture("d_25000.dbs"));
  std::vector<Row> expected = readTsv(fixture("d_25000.tsv"));
  std::string path = dir.file("t.dbs");
  std::vector<size_t> cuts = {0, 1, 83, 84, 4096, 8191, 8192, 8193, 100000, 0x202000, 0x202004, 0x402000,
                              0x406000, 0x406d40, 0x407000};
  for (size_t cut = 0x408000; cut < original.size(); cut += 0x2f000) cuts.push_back(cut);
  cuts.push_back(original.size() - 1);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    testing_support::writeFile(path, original.substr(0, cut));
    std::vector<Row> rows;
    Outcome o = tryRead(path, &rows);
    if (o == Outcome::Read) {
      EXPECT_TRUE(rows == expected) << "a truncated file read as a different table";
    }
    o = tryRead(path, &rows, "order by dstaddr desc, slink_id");
    if (o == Outcome::Read) {
      EXPECT_EQ(rows.size(), expected.size());
    }
    expectNoSortFiles(dir);
  }
}

TEST(Damage, CorruptedBytesNeverCrash) {
  ScratchDir dir;
  std::string original = testing_support::readFile(fixture("d_25000.dbs"));
  size_t expectedRows = 25000;
  std::string path = dir.file("c.dbs");
  // Where the structures of d_25000 are: header, both index copies (the
  // reserved handles, the metatable, descriptor and row handles), bitmap,
  // descriptors and rows; locate them through the header.
  uint32_t curr;
  std::memcpy(&curr, original.data(), 4);
  uint32_t index;
  std::memcpy(&index, original.data() + (curr == 0 ? 48 : 16), 4);
  auto handleAt = [&](uint32_t oid) {
    uint32_t h;
    std::memcpy(&h, original.data() + index + 4 * oid, 4);
    return h & ~7u;
  };
  std::vector<size_t> spots;
  for (size_t i = 0; i < 120; i += 4) spots.push_back(i);
  for (uint32_t oid : {0u, 1u, 2u, 3u, 1026u, 1027u, 1028u, 5000u, 26026u}) spots.push_back(index + 4 * oid);
  for (size_t i = 0; i < 48 + 44 * 2; i += 8) spots.push_back(handleAt(1) + i);
  for (size_t i = 0; i < 48 + 44 * 2; i += 4) spots.push_back(handleAt(1026) + i);
  for (size_t i = 48 + 44 * 2; i < 1291; i += 44) spots.push_back(handleAt(1026) + i);
  for (uint32_t oid : {1027u, 1028u, 13000u, 26026u}) {
    for (size_t i = 0; i < 12; i += 4) spots.push_back(handleAt(oid) + i);
  }
  uint32_t x = 12345;
  size_t structural = spots.size();
  for (int i = 0; i < 60; ++i) {
    x = x * 1103515245 + 12345;
    spots.push_back((x >> 4) % original.size());
  }
  testing_support::writeFile(path, original);
  auto patch = [](const std::string& file, size_t at, const void* bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(static_cast<const char*>(bytes), 4);
  };
  const uint32_t values[] = {0, 1, 0xFFFFFFFF, 0x80000000, 1026, 0x7FFFFFF8};
  int refused = 0, thrown = 0;
  int iteration = 0;
  for (size_t s = 0; s < spots.size(); ++s) {
    size_t spot = spots[s];
    for (uint32_t v : values) {
      if (s >= structural && v != 0xFFFFFFFF) continue;  // random spots: one value
      if (spot + 4 > original.size()) continue;
      if (std::memcmp(&original[spot], &v, 4) == 0) continue;
      SCOPED_TRACE(testing::Message() << "offset " << spot << " value " << v);
      patch(path, spot, &v);
      std::vector<Row> rows;
      Outcome o = tryRead(path, &rows, ++iteration % 4 == 0 ? "order by timestamp desc" : "");
      if (o == Outcome::Read) {
        EXPECT_EQ(rows.size(), expectedRows);
      }
      patch(path, spot, &original[spot]);
      refused += o == Outcome::Refused;
      thrown += o == Outcome::Thrown;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(thrown, 0);
  expectNoSortFiles(dir);
}

TEST(Damage, BrokenChainFoundBySortedSelectRemovesSpillFiles) {
  // A small table is walked once; a large one is first passed over in
  // parts on several threads.
  for (int rowCount : {5000, 80000}) {
    SCOPED_TRACE(rowCount);
    ScratchDir dir;
    std::string path = dir.file("w.dbs");
    std::vector<Row> rows = makeRows(rowCount, 7);
    writeDatabase(path, rows);
    std::string bytes = testing_support::readFile(path);
    // Row 4/5 of the way (OID 1026 + that): break its prev link.
    const int broken = rowCount / 5 * 4;
    uint32_t index;
    std::memcpy(&index, bytes.data() + 16, 4);
    uint32_t h;
    std::memcpy(&h, bytes.data() + index + 4 * (1027 + broken), 4);
    uint32_t bogus = 77;
    std::memcpy(&bytes[h + 8], &bogus, 4);
    testing_support::writeFile(path, bytes);
    dbDatabase db(dbDatabase::dbReadOnly, 64);
    dbCursor<iptraffic_raw> cursor(&db);
    ASSERT_TRUE(db.open(path));
    db.setSortBudget(16 << 10);
    for (const char* text : {"order by srcaddr", "order by timestamp"}) {
      SCOPED_TRACE(text);
      dbQuery q(text);
      try {
        cursor.select(q);
        FAIL() << "no exception";
      } catch (const dbException& e) {
        EXPECT_EQ(e.getErrCode(), DatabaseCorrupted);
      }
      expectNoSortFiles(dir);
    }
    // Stored order: the rows before the damage come, then the exception.
    ASSERT_EQ(cursor.select(), rowCount);
    int seen = 1;
    EXPECT_THROW(
        while (cursor.next()) ++seen, dbException);
    EXPECT_EQ(seen, broken);
  }
}

TEST(Damage, RowChainsThatDisagreeWithTheTableAreDamage) {
  // A small file of our own, then one fault each: the chain ends before the
  // rows the table counts, goes on past them, or leads to a row outside the
  // file. Every read, stored or sorted, reports the damage; none returns a
  // table with rows missing.
  ScratchDir dir;
  const std::string clean = dir.file("clean.dbs");
  const int rowCount = 50;
  writeDatabase(clean, makeRows(rowCount, 3));
  const std::string original = testing_support::readFile(clean);
  uint32_t index;
  std::memcpy(&index, original.data() + 16, 4);
  auto handleOf = [&](uint32_t oid) {
    uint32_t h;
    std::memcpy(&h, original.data() + index + 4 * oid, 4);
    return h & ~7u;
  };
  auto put = [](std::string& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  const uint32_t descriptor = handleOf(1026);
  const uint32_t lastRowPos = handleOf(1026 + rowCount);
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"the chain ends early", [&](std::string& b) { put(b, handleOf(1027 + 30) + 4, 0); }},
      {"the chain runs past the count", [&](std::string& b) { put(b, descriptor + 32, rowCount - 10); }},
      {"a row beyond the allocated size",
       [&](std::string& b) { put(b, index + 4 * (1027 + 20), static_cast<uint32_t>(b.size() + 8192)); }},
      {"the last rows cut off", [&](std::string& b) { b.resize(lastRowPos + 40); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = original;
    c.damage(bytes);
    const std::string path = dir.file("damaged.dbs");
    testing_support::writeFile(path, bytes);
    for (const char* query : {"", "order by srcaddr"}) {
      SCOPED_TRACE(query);
      std::vector<Row> rows;
      EXPECT_EQ(tryRead(path, &rows, query), Outcome::Thrown);
    }
    expectNoSortFiles(dir);
  }
}

TEST(Damage, DamageFoundAtOpenIsRaisedByEverySelectAndUnreadableFilesAreRefused) {
  // The two are told apart by the error class: a damaged file opens without
  // a line and its reads raise DatabaseCorrupted; a file that is not
  // damaged but cannot be read is refused with one line.
  ScratchDir dir;
  const std::string clean = dir.file("clean.dbs");
  writeDatabase(clean, makeRows(50, 5));
  const std::string original = testing_support::readFile(clean);
  const std::string path = dir.file("shape.dbs");
  for (const testing_support::DatabaseShape& shape : testing_support::damagedDatabases(original)) {
    SCOPED_TRACE(shape.what);
    testing_support::writeFile(path, shape.bytes);
    for (const char* query : {"", "order by srcaddr"}) {
      SCOPED_TRACE(query);
      std::vector<Row> rows;
      Failure failure;
      EXPECT_EQ(tryRead(path, &rows, query, &failure), Outcome::Thrown);
      EXPECT_EQ(failure.code, DatabaseCorrupted) << failure.what;
    }
    expectNoSortFiles(dir);
    if (!shape.foundAtOpen) continue;
    // Writing to it is refused, and leaves it as it was.
    dbDatabase db(dbDatabase::dbAllAccess, 64);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(path));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(testing_support::readFile(path) == shape.bytes);
  }
  for (const testing_support::DatabaseShape& shape : testing_support::unreadableDatabases(original)) {
    SCOPED_TRACE(shape.what);
    testing_support::writeFile(path, shape.bytes);
    std::vector<Row> rows;
    EXPECT_EQ(tryRead(path, &rows), Outcome::Refused);
  }
}

TEST(Damage, ACopyCutAtTheEndOfItsLastRowReadsWholeAndACutInsideTheRowsIsDamage) {
  ScratchDir dir;
  const std::string clean = dir.file("clean.dbs");
  const int rowCount = 50;
  const std::vector<Row> expected = makeRows(rowCount, 11);
  writeDatabase(clean, expected);
  const std::string original = testing_support::readFile(clean);
  uint32_t curr, index, indexUsed;
  std::memcpy(&curr, original.data(), 4);
  std::memcpy(&index, original.data() + 12 + 32 * (1 - curr) + 4, 4);
  std::memcpy(&indexUsed, original.data() + 12 + 32 * (1 - curr) + 20, 4);
  auto positionOf = [&](uint32_t oid) {
    uint32_t h;
    std::memcpy(&h, original.data() + index + 4 * oid, 4);
    return h;
  };
  const uint32_t rowSize = 12 + sizeof(iptraffic_raw);
  const uint32_t lastRow = positionOf(1026 + rowCount);
  const uint32_t end = lastRow + rowSize;
  // The last row is the last object of the file; the file goes on to a
  // whole page.
  for (uint32_t oid = 1; oid < indexUsed; ++oid) {
    const uint32_t h = positionOf(oid);
    if (h == 0 || (h & 4) != 0) continue;
    uint32_t size = static_cast<uint32_t>(dbDatabase::dbPageSize);
    if ((h & 1) == 0) std::memcpy(&size, original.data() + (h & ~7u), 4);
    ASSERT_LE((h & ~7u) + size, end) << "object " << oid;
  }
  ASSERT_GT(original.size(), end);

  const std::string path = dir.file("cut.dbs");
  for (const char* query : {"", "order by srcaddr"}) {
    SCOPED_TRACE(query);
    testing_support::writeFile(path, original.substr(0, end));
    std::vector<Row> rows;
    ASSERT_EQ(tryRead(path, &rows, query), Outcome::Read);
    if (*query == '\0') {
      EXPECT_TRUE(rows == expected);
    }
    EXPECT_EQ(rows.size(), expected.size());
    const struct {
      const char* what;
      uint32_t cut;
    } cuts[] = {
        {"one byte before the end", end - 1},
        {"at the start of the last row", lastRow},
        {"inside a row half way", positionOf(1026 + rowCount / 2) + rowSize / 2},
    };
    for (const auto& c : cuts) {
      SCOPED_TRACE(c.what);
      testing_support::writeFile(path, original.substr(0, c.cut));
      Failure failure;
      EXPECT_EQ(tryRead(path, &rows, query, &failure), Outcome::Thrown);
      EXPECT_EQ(failure.code, DatabaseCorrupted) << failure.what;
      EXPECT_NE(failure.what.find("cut short"), std::string::npos) << failure.what;
    }
  }
}

TEST(Damage, RowsSwappedInTheChainJustBeforeAPartBorderAreFound) {
  // A table large enough to be passed over in parts at once. Its first
  // stretch of time ends at the middle row, where every division into 2 or
  // 4 parts has a border; the two rows before it are swapped in the chain,
  // and the row after it still names the old one before it. Each part's
  // own links hold: only the part's end tells that its last row is not the
  // one the next part begins after (a stretch going on across the border
  // would be found when the parts' notes are joined).
  const uint32_t rowCount = 65536, border = rowCount / 2;
  std::vector<Row> rows = makeRows(rowCount, 9);
  for (uint32_t i = 0; i < rowCount; ++i) rows[i][22] = 1200000000 + static_cast<int32_t>(i % border) / 16;
  ScratchDir dir;
  const std::string path = dir.file("swapped.dbs");
  writeDatabase(path, rows);
  std::string bytes = testing_support::readFile(path);
  uint32_t curr, index, descriptor, firstRow;
  std::memcpy(&curr, bytes.data(), 4);
  std::memcpy(&index, bytes.data() + 12 + 32 * (1 - curr) + 4, 4);
  auto positionOf = [&](uint32_t oid) {
    uint32_t h;
    std::memcpy(&h, bytes.data() + index + 4 * oid, 4);
    return h & ~7u;
  };
  std::memcpy(&descriptor, bytes.data() + positionOf(1) + 40, 4);  // the metatable's first table
  std::memcpy(&firstRow, bytes.data() + positionOf(descriptor) + 40, 4);
  // a -> b -> c -> d becomes a -> c -> b -> d; d's back link stays c.
  const uint32_t a = firstRow + border - 3, b = a + 1, c = a + 2, d = a + 3;
  auto link = [&](uint32_t oid, size_t field, uint32_t to) { std::memcpy(&bytes[positionOf(oid) + field], &to, 4); };
  link(a, 4, c);
  link(c, 8, a);
  link(c, 4, b);
  link(b, 8, c);
  link(b, 4, d);
  testing_support::writeFile(path, bytes);

  std::vector<Row> read;
  Failure failure;
  EXPECT_EQ(tryRead(path, &read, "order by timestamp", &failure), Outcome::Thrown);
  EXPECT_EQ(failure.code, DatabaseCorrupted) << failure.what;
  failure = Failure();
  EXPECT_EQ(tryRead(path, &read, "", &failure), Outcome::Thrown);
  EXPECT_EQ(failure.code, DatabaseCorrupted) << failure.what;
  expectNoSortFiles(dir);
}

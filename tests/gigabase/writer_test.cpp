// Writing databases: round trips and the file format the writer produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gigabase/test_record.h"
#include "support/test_support.h"

using namespace gbtest;
using testing_support::ScratchDir;

namespace {

// Reads a native-order word at byte `at`; the caller keeps at+4 inside f.
uint32_t u32(const std::string& f, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}

uint64_t u64(const std::string& f, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, f.data() + at, 8);
  return v;
}

// Independent check of a file written by our library against the format
// notes (sections 3, 4, 6, 12): a clean file whose bitmap marks exactly the
// header, both index copies, the bitmap pages and every live object. Both
// layouts the writer produces: 32-bit offsets, and 8-byte offsets with the
// x86-64 header packing (told apart by the padding word at offset 12).
void checkWrittenFile(const std::string& path, bool expectWide = false) {
  std::string f = testing_support::readFile(path);
  ASSERT_GE(f.size(), 8192u);
  EXPECT_EQ(f.size() % 8192, 0u);
  // In the narrow layout this word is the first root's size, which is nonzero for a formatted
  // file; in the wide layout it is padding and reads 0.
  const bool wide = u32(f, 12) == 0;
  EXPECT_EQ(wide, expectWide) << "offset width";
  const uint32_t w = wide ? 8 : 4;
  const uint32_t firstUser = wide ? 262146 : 1026;
  // Selects the current root and must be 0 or 1.
  uint32_t curr = u32(f, 0);
  ASSERT_LE(curr, 1u);
  EXPECT_EQ(u32(f, 4), 0u) << "dirty";
  EXPECT_EQ(u32(f, 8), 1u) << "initialized";
  EXPECT_EQ(u32(f, wide ? 112 : 76), 3u);
  EXPECT_EQ(u32(f, wide ? 116 : 80), 61u);
  uint64_t r0[8], r1[8];
  // A wide root holds three 8-byte words and then five 4-byte words, with roots at 16 and 64; a
  // narrow root holds eight 4-byte words, with roots at 12 and 44.
  for (int i = 0; i < 8; ++i) {
    if (wide) {
      r0[i] = i < 3 ? u64(f, 16 + 8 * i) : u32(f, 16 + 24 + 4 * (i - 3));
      r1[i] = i < 3 ? u64(f, 64 + 8 * i) : u32(f, 64 + 24 + 4 * (i - 3));
    } else {
      r0[i] = u32(f, 12 + 4 * i);
      r1[i] = u32(f, 44 + 4 * i);
    }
  }
  // Same state in both roots, index copies swapped.
  EXPECT_EQ(r0[0], r1[0]);
  // The two index offsets appear swapped between the roots.
  EXPECT_EQ(r0[1], r1[2]);
  EXPECT_EQ(r0[2], r1[1]);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(r0[i], r1[i]);
  // size is the used file size, a and b are the two index copies, n is the index capacity, used is
  // the first unused id, and bitmapEnd is the first id after the bitmap pages.
  uint64_t size = r0[0], a = r0[1], b = r0[2];
  uint64_t n = r0[3], used = r0[5], bitmapEnd = r0[7];
  EXPECT_EQ(r0[3], r0[4]);
  EXPECT_EQ(n % 2048, 0u);
  EXPECT_EQ(a % 8192, 0u);
  EXPECT_EQ(b % 8192, 0u);
  EXPECT_GE(used, firstUser);
  EXPECT_LE(used, n);
  EXPECT_GT(bitmapEnd, 2u);
  ASSERT_LE(size, f.size());
  // Each index copy holds n handles of w bytes and must lie inside the file.
  ASSERT_LE(a + w * n, f.size());
  ASSERT_LE(b + w * n, f.size());
  // Only the first `used` handles must be equal.
  EXPECT_EQ(std::memcmp(f.data() + a, f.data() + b, w * used), 0) << "index copies differ";

  // One bit per 64-byte unit, plus a byte of slack: a size of 0x408000 gives 66048 units, which is
  // 8256 bytes plus 1.
  std::vector<uint8_t> expectBits((size / 64 + 7) / 8 + 1, 0);
  // Marks every 64-byte unit that [pos, pos+len) touches, so pos 8192 with len 100 marks units 128
  // and 129; a unit marked twice means two objects overlap.
  auto mark = [&](uint64_t pos, uint64_t len) {
    for (uint64_t q = pos / 64; q < (pos + len + 63) / 64; ++q) {
      ASSERT_LT(q, size / 64) << "object beyond size";
      EXPECT_FALSE(expectBits[q >> 3] & (1u << (q & 7))) << "overlap at " << q * 64;
      expectBits[q >> 3] |= uint8_t(1u << (q & 7));
    }
  };
  // The header occupies the first 8192 bytes.
  mark(0, 8192);
  mark(a, w * n);
  mark(b, w * n);
  auto handle = [&](uint64_t oid) { return wide ? u64(f, a + 8 * oid) : uint64_t(u32(f, a + 4 * oid)); };
  EXPECT_EQ(handle(0), 4u);
  std::string bitmap;
  // Bitmap page handles have low bits 1 and point at page-aligned offsets; their contents are
  // joined in id order to form the whole bitmap.
  for (uint32_t oid = 2; oid < bitmapEnd; ++oid) {
    uint64_t h = handle(oid);
    ASSERT_EQ(h & 7, 1u) << "bitmap page handle";
    ASSERT_EQ((h & ~uint64_t(7)) % 8192, 0u);
    mark(h & ~uint64_t(7), 8192);
    bitmap.append(f, h & ~uint64_t(7), 8192);
  }
  // Ids between the last bitmap page and the first user id must be exactly 4.
  for (uint64_t oid = bitmapEnd; oid < firstUser; ++oid) ASSERT_EQ(handle(oid), 4u) << oid;
  // Checks object 1 and all user objects. A handle with bit 4 set has no storage and is skipped;
  // any other handle is an 8-aligned offset whose first word gives the record's size.
  for (uint64_t oid = 1; oid < used; ++oid) {
    if (oid >= 2 && oid < firstUser) continue;
    uint64_t h = handle(oid);
    EXPECT_EQ(h & 2, 0u) << "modified flag";
    if (h & 4) continue;
    ASSERT_EQ(h & 7, 0u);
    uint32_t recSize = u32(f, h);
    mark(h, recSize);
  }
  // Bits for offsets at or past size must be clear. The loop stops at the first mismatch so that
  // one error does not flood the output.
  for (uint64_t q = 0; q < (uint64_t(bitmap.size()) * 8); ++q) {
    bool actual = (uint8_t(bitmap[q >> 3]) >> (q & 7)) & 1;
    bool expected = q < size / 64 && ((expectBits[q >> 3] >> (q & 7)) & 1);
    if (actual != expected) {
      ADD_FAILURE() << "bitmap bit of offset " << q * 64 << " is " << actual;
      return;
    }
  }
  // Each bitmap page covers 8192*8*64 bytes, which is 4 MiB, so the pages together must reach
  // size.
  EXPECT_GE(uint64_t(bitmap.size()) * 8 * 64, size);
}

// Field k of row i as in fixture d: i*31+k, some rows negated.
std::vector<Row> patternRows(size_t n) {
  std::vector<Row> rows(n);
  for (size_t i = 0; i < n; ++i) {
    // The cast comes before negation, so row 3 field 0 is -93 and row 10 field 2 is -312.
    for (int k = 0; k < 23; ++k) rows[i][k] = static_cast<int32_t>(i * 31 + k) * (i % 7 == 3 ? -1 : 1);
  }
  return rows;
}

}  // namespace

TEST(Writer, RegistrationDescribesTwentyThreeInt4Columns) {
  const dbTableDescriptor& t = iptraffic_raw::dbDescriptor;
  EXPECT_STREQ(t.getName(), "iptraffic_raw");
  EXPECT_EQ(t.getDatabase(), DETACHED_TABLE);
  EXPECT_EQ(t.size(), 92u);
  ASSERT_EQ(t.getFields().size(), 23u);
  const char* names[] = {"slink_id", "srcaddr", "dstaddr", "nexthop", "input", "output", "dPkts", "dOctets",
                         "First", "Last", "srcport", "dstport", "pad", "tcp_flags", "prot", "tos", "src_as",
                         "dst_as", "src_mask", "dst_mask", "t_class", "account_id", "timestamp"};
  for (size_t i = 0; i < 23; ++i) {
    const dbFieldDescriptor* fd = t.getFields()[i];
    EXPECT_STREQ(fd->getName(), names[i]);
    EXPECT_EQ(fd->appOffs, 4 * i);
    EXPECT_EQ(fd->appSize, 4u);
    // Stored fields start 12 bytes into the record, so the fixed size is 12+92 = 104.
    EXPECT_EQ(fd->dbsOffs, 12 + 4 * i);
    EXPECT_EQ(fd->type, dbField::tpInt4);
    EXPECT_EQ(fd->appType, dbField::tpInt4);
    EXPECT_EQ(fd->indexType, 0);
  }
  EXPECT_EQ(t.getFixedSize(), 104u);
}

TEST(Writer, RoundTripsSmallTables) {
  ScratchDir dir;
  // n = 0 writes an empty table; n also serves as the seed.
  for (size_t n : {0, 1, 3, 100}) {
    SCOPED_TRACE(n);
    std::string path = dir.file("t" + std::to_string(n) + ".dbs");
    std::vector<Row> rows = makeRows(n, static_cast<uint32_t>(n));
    writeDatabase(path, rows);
    EXPECT_TRUE(readDatabase(path) == rows);
    checkWrittenFile(path);
  }
}

TEST(Writer, MetadataRecordsAreByteIdenticalToGigabase) {
  // b_one holds one row 1..23 written by real GigaBASE.
  ScratchDir dir;
  std::string path = dir.file("one.dbs");
  Row row;
  for (int k = 0; k < 23; ++k) row[k] = k + 1;
  writeDatabase(path, {row});
  std::string ours = testing_support::readFile(path);
  std::string theirs = testing_support::readFile(fixture("b_one.dbs"));
  auto record = [](const std::string& f, uint32_t oid) {
    uint32_t curr = u32(f, 0);
    // In the narrow root the index offset is the word 4 bytes after the root's start.
    uint32_t index = u32(f, curr == 0 ? 44 + 4 : 12 + 4);  // root[1-curr].index
    // The low 3 flag bits are cleared to get the offset, and the record's first word is its
    // length.
    uint32_t pos = u32(f, index + 4 * oid) & ~7u;
    return f.substr(pos, u32(f, pos));
  };
  // Id 1 is the metatable, 1026 is the table descriptor and 1027 is the first row.
  EXPECT_TRUE(record(ours, 1) == record(theirs, 1)) << "metatable";
  EXPECT_TRUE(record(ours, 1026) == record(theirs, 1026)) << "table descriptor";
  EXPECT_TRUE(record(ours, 1027) == record(theirs, 1027)) << "row";
  // 0x408000 is 516 pages of 8192 bytes.
  EXPECT_EQ(ours.size(), 0x408000u);  // ALIGN(size, 8192); GigaBASE's own file is longer (old shadow copies)
  EXPECT_EQ(record(ours, 1).size(), 985u);
  EXPECT_EQ(record(ours, 1026).size(), 1291u);
}

TEST(Writer, ManyRowsSeveralCommitsIndexGrowthAndBitmapPages) {
  ScratchDir dir;
  std::string path = dir.file("big.dbs");
  // 40000 rows need a second bitmap page; a 2048-handle index grows 5 times.
  std::vector<Row> rows = patternRows(40000);
  writeDatabase(path, rows, 10000, 2048);
  EXPECT_TRUE(readDatabase(path) == rows);
  checkWrittenFile(path);
  std::string path2 = dir.file("big2.dbs");
  // Commits after every 7 rows: 5714 commits cover 39998 rows, and the final commit covers the
  // last 2.
  writeDatabase(path2, rows, 7, 524288);
  EXPECT_TRUE(readDatabase(path2) == rows);
  checkWrittenFile(path2);
}

TEST(Writer, ReopensAndAppends) {
  ScratchDir dir;
  std::string path = dir.file("append.dbs");
  // Different seeds make the two batches differ.
  std::vector<Row> first = makeRows(12000, 1), second = makeRows(5000, 2);
  writeDatabase(path, first, 10000, 2048);
  // Commits after 3000 rows; the final commit carries the other 2000.
  writeDatabase(path, second, 3000, 2048);  // all-access open of an existing file appends
  std::vector<Row> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_TRUE(readDatabase(path) == all);
  checkWrittenFile(path);
}

TEST(Writer, AppendsToAFileWrittenByGigabase) {
  ScratchDir dir;
  std::string path = dir.file("d.dbs");
  // The fixture is copied so that the shared file stays unchanged; the expected order is the
  // fixture rows followed by the new ones.
  testing_support::writeFile(path, testing_support::readFile(fixture("d_25000.dbs")));
  std::vector<Row> extra = makeRows(20000, 9);
  writeDatabase(path, extra);
  std::vector<Row> all = readTsv(fixture("d_25000.tsv"));
  all.insert(all.end(), extra.begin(), extra.end());
  EXPECT_TRUE(readDatabase(path) == all);
}

TEST(Writer, EmptyExistingFileIsFormatted) {
  ScratchDir dir;
  std::string path = dir.file("empty.dbs");
  // A zero-length file is formatted as though it were new.
  testing_support::writeFile(path, "");
  std::vector<Row> rows = makeRows(10, 3);
  writeDatabase(path, rows);
  EXPECT_TRUE(readDatabase(path) == rows);
}

TEST(Writer, CloseCommitsPendingInserts) {
  ScratchDir dir;
  std::string path = dir.file("close.dbs");
  std::vector<Row> rows = makeRows(25, 4);
  {
    dbDatabase db(dbDatabase::dbAllAccess, 2048);
    ASSERT_TRUE(db.open(path));
    // No commit is made here; only the destructor's close can persist these rows.
    for (const Row& row : rows) db.insert(fromRow(row));
  }  // the destructor closes, which commits
  EXPECT_TRUE(readDatabase(path) == rows);
  checkWrittenFile(path);
}

TEST(Writer, InsertReturnsIdsAndReadOnlyRefusesInserts) {
  ScratchDir dir;
  std::string path = dir.file("ids.dbs");
  {
    dbDatabase db(dbDatabase::dbAllAccess, 2048);
    ASSERT_TRUE(db.open(path));
    dbAnyReference ref;
    iptraffic_raw r{};
    db.insertRecord(db.lookupTable(&iptraffic_raw::dbDescriptor), &ref, &r, false);
    // User ids follow the table descriptor at 1026.
    EXPECT_EQ(ref.getOid(), 1027u);
    db.insertRecord(&iptraffic_raw::dbDescriptor, &ref, &r, false);  // the registration works too
    EXPECT_EQ(ref.getOid(), 1028u);
    db.close();
  }
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  ASSERT_TRUE(db.open(path));
  iptraffic_raw r{};
  dbAnyReference ref;
  try {
    db.insertRecord(db.lookupTable(&iptraffic_raw::dbDescriptor), &ref, &r, false);
    FAIL() << "no exception";
  } catch (const dbException& e) {
    // Inserting into a read-only database throws DatabaseReadOnly instead of failing silently.
    EXPECT_EQ(e.getErrCode(), DatabaseReadOnly);
  }
}

TEST(Writer, CursorSeesUncommittedRowsOfItsOwnDatabase) {
  ScratchDir dir;
  dbDatabase db(dbDatabase::dbAllAccess, 2048);
  ASSERT_TRUE(db.open(dir.file("own.dbs")));
  // keyRange 10 gives values in -5..4.
  std::vector<Row> rows = makeRows(300, 5, 10);
  for (const Row& row : rows) db.insert(fromRow(row));
  dbCursor<iptraffic_raw> cursor(&db);
  std::vector<Row> seen;
  // The rows are uncommitted, yet the cursor sees all 300 in insertion order.
  if (cursor.select() > 0) {
    do seen.push_back(toRow(*cursor.get()));
    while (cursor.next());
  }
  EXPECT_TRUE(seen == rows);
  db.insert(fromRow(rows[0]));
  // A fresh select picks up the extra insert.
  EXPECT_EQ(cursor.select(), 301);
}

TEST(Writer, TwoDatabasesOpenAtOnceHaveTheirOwnTables) {
  ScratchDir dir;
  dbDatabase in(dbDatabase::dbReadOnly, 4096), out(dbDatabase::dbAllAccess, 2048);
  dbDatabase other(dbDatabase::dbAllAccess, 2048);
  dbCursor<iptraffic_raw> cursor(&in, dbCursorViewOnly);  // created before open
  ASSERT_TRUE(in.open(fixture("d_25000.dbs")));
  ASSERT_TRUE(out.open(dir.file("out.dbs")));
  ASSERT_TRUE(other.open(dir.file("other.dbs")));
  dbTableDescriptor* tin = in.lookupTable(&iptraffic_raw::dbDescriptor);
  dbTableDescriptor* tout = out.lookupTable(&iptraffic_raw::dbDescriptor);
  dbTableDescriptor* tother = other.lookupTable(&iptraffic_raw::dbDescriptor);
  ASSERT_NE(tin, nullptr);
  ASSERT_NE(tout, nullptr);
  // Each database has its own descriptor, and neither is the registered one.
  EXPECT_NE(tin, tout);
  EXPECT_NE(tout, tother);
  EXPECT_NE(tin, &iptraffic_raw::dbDescriptor);
  EXPECT_EQ(out.lookupTable(tout), tout);
  // A descriptor belonging to one database is unknown to another.
  EXPECT_EQ(in.lookupTable(tout), nullptr);
  dbQuery q("order by timestamp asc,dOctets desc");
  int n = cursor.select(q);
  // The do-while below relies on this count being nonzero.
  EXPECT_EQ(n, 25000);
  int count = 0;
  do {
    dbAnyReference ref;
    iptraffic_raw copy = *cursor.get();
    out.insertRecord(out.lookupTable(&iptraffic_raw::dbDescriptor), &ref, &copy, false);
    // Commits at 10000 and 20000; the commit after the loop covers the last 5000.
    if (++count % 10000 == 0) out.commit();
  } while (cursor.next());
  out.commit();
  in.close();
  out.close();
  other.close();
  EXPECT_EQ(readDatabase(dir.file("out.dbs")).size(), 25000u);
  EXPECT_TRUE(readDatabase(dir.file("other.dbs")).empty());
  // After close the database no longer knows the table.
  EXPECT_EQ(in.lookupTable(&iptraffic_raw::dbDescriptor), nullptr);
}

TEST(Writer, FailedOpensLeaveNoFile) {
  ScratchDir dir;
  {
    dbDatabase db(dbDatabase::dbReadOnly, 4096);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(dir.file("missing.dbs")));
    std::string err = testing::internal::GetCapturedStderr();
    // Each failed open reports exactly one line on stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(db.isOpen());
    dbCursor<iptraffic_raw> cursor(&db);
    EXPECT_THROW(cursor.select(), dbException);
  }
  {
    dbDatabase db(dbDatabase::dbAllAccess, 2048);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(dir.file("no_such_dir") + "/work.dbs"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(db.isOpen());
    EXPECT_THROW(db.commit(), dbException);
    db.close();  // harmless
  }
  // Neither failed open may leave a file behind.
  EXPECT_TRUE(dir.entries().empty());
}

// A create-only open makes a new file or nothing: a name held by a file (a
// valid database included) or by a link is reported as taken, silently, and
// left as it was.
TEST(Writer, CreateOnlyOpensNeverUseWhatIsThere) {
  ScratchDir dir;
  const std::string existing = dir.file("existing.dbs");
  {
    dbDatabase db(dbDatabase::dbAllAccess, 2048);
    ASSERT_TRUE(db.open(existing));
    db.insert(fromRow(makeRows(1, 1)[0]));
    db.close();
  }
  const std::string before = testing_support::readFile(existing);
  std::vector<std::string> taken = {existing};
  // Links, where the system lets the tests make them.
  if (testing_support::makeSymlink(existing, dir.file("link.dbs"))) taken.push_back(dir.file("link.dbs"));
  if (testing_support::makeSymlink(dir.file("nothing.dbs"), dir.file("dangling.dbs"))) {
    taken.push_back(dir.file("dangling.dbs"));
  }
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    dbDatabase db(dbDatabase::dbAllAccess, 2048);
    db.setCreateExclusive(true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(db.open(name));
    // A taken name is reported only through nameTaken, with nothing printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(db.nameTaken());
    EXPECT_FALSE(db.isOpen());
  }
  EXPECT_EQ(testing_support::readFile(existing), before);
  // Opening the dangling link must not create its target.
  EXPECT_FALSE(testing_support::fileExists(dir.file("nothing.dbs")));

  {
    dbDatabase db(dbDatabase::dbAllAccess, 2048);
    db.setCreateExclusive(true);
    ASSERT_TRUE(db.open(dir.file("new.dbs")));
    EXPECT_FALSE(db.nameTaken());
    db.close();
    // An exclusive open of a free name yields a normal, valid file.
    checkWrittenFile(dir.file("new.dbs"));
  }
}

// Commits do not wait for the rows written behind them; a write that fails
// after its commit returned (disk full) is raised by a later call, and by
// close at the latest, never lost.
TEST(Writer, AWriteFailingAfterItsCommitIsRaisedLater) {
  ScratchDir dir;
  const std::string path = dir.file("full.dbs");
  std::vector<Row> rows = makeRows(100000, 3);  // about 12 MB of rows
  bool raised = false;
  {
    // The limit lies beyond the freshly formatted file, so formatting succeeds and the failure
    // comes during inserts.
    testing_support::FileSizeLimit limit(6 << 20);  // beyond the freshly formatted file
    if (!limit.active()) GTEST_SKIP() << "no file-size limit on this platform";
    dbDatabase db(dbDatabase::dbAllAccess, 2048, 4194304, 524288, 0);
    ASSERT_TRUE(db.open(path.c_str(), 0, 0));
    try {
      for (size_t i = 0; i < rows.size(); ++i) {
        iptraffic_raw r = fromRow(rows[i]);
        dbAnyReference ref;
        db.insertRecord(db.lookupTable(&iptraffic_raw::dbDescriptor), &ref, &r, false);
        // Commits every 1000 rows; the FileError may surface at a later insert, commit or close.
        if (i % 1000 == 999) db.commit();
      }
      db.close();
    } catch (const dbException& e) {
      EXPECT_EQ(e.getErrCode(), FileError) << e.what();
      raised = true;
    }
  }
  // Reaching this point without an exception would mean the failed write was lost.
  EXPECT_TRUE(raised);
}

TEST(Writer, AFileThatOutgrowsItsOffsetsSwitchesToEightByteOffsets) {
  // The switch is moved down from 4 GiB so that small files cross it: once
  // while appending rows, once while the index grows, and not at all.
  struct Case {
    const char* what;
    uint64_t switchSize;
    size_t initIndexSize;
    size_t rows;
    bool wide;
  };
  // 200000 rows cross 16 MiB while appending rows; a 2048-handle index grows across 8 MiB with
  // 30000 rows; 1000 rows stay below the limit.
  const Case cases[] = {
      {"rows cross the limit", 16u << 20, 524288, 200000, true},
      {"the index grows across the limit", 8u << 20, 2048, 30000, true},
      {"below the limit", 16u << 20, 524288, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("grow.dbs");
    // keyRange 1000 makes account_id repeat, so the order of ties matters in the sort check below.
    const std::vector<Row> rows = makeRows(c.rows, 5, 1000);
    {
      dbDatabase db(dbDatabase::dbAllAccess, 2048, 4194304, c.initIndexSize, 0);
      db.setUnboundedSize(true, c.switchSize);
      ASSERT_TRUE(db.open(path.c_str()));
      size_t count = 0;
      for (const Row& row : rows) {
        db.insert(fromRow(row));
        if (++count % 7000 == 0) db.commit();
      }
      db.close();
    }
    checkWrittenFile(path, c.wide);
    EXPECT_TRUE(readDatabase(path) == rows);
    // Opened again for writing, as the next stage of a run does with the
    // database the first one made: it appends in the layout it has.
    const std::vector<Row> more = makeRows(3000, 6, 1000);
    {
      dbDatabase db(dbDatabase::dbAllAccess, 2048, 4194304, c.initIndexSize, 0);
      // Reopening keeps whichever layout the file already has, as the second checkWrittenFile
      // confirms.
      db.setUnboundedSize(true, c.switchSize);
      ASSERT_TRUE(db.open(path.c_str()));
      for (const Row& row : more) db.insert(fromRow(row));
      db.close();
    }
    std::vector<Row> all = rows;
    all.insert(all.end(), more.begin(), more.end());
    checkWrittenFile(path, c.wide);
    EXPECT_TRUE(readDatabase(path) == all);
    std::vector<Row> sorted = all;
    // A stable sort keeps insertion order among equal keys, and the database sort with a 1 MiB
    // budget must match it; field 21 is account_id.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Row& x, const Row& y) { return x[21] > y[21]; });
    EXPECT_TRUE(readDatabase(path, "order by account_id desc", 1u << 20) == sorted);
  }
}

TEST(Writer, OnlyAFileLaidOutForItSwitchesToEightByteOffsets) {
  // A file written the usual way (its table at id 1026) may be appended to
  // by a database that allows unbounded files, but it keeps its limit: the
  // switch would give its objects ids that the wider layout reserves.
  ScratchDir dir;
  const std::string path = dir.file("plain.dbs");
  const std::vector<Row> rows = makeRows(1000, 8);
  // This file uses the usual layout, with its table at id 1026.
  writeDatabase(path, rows, 10000, 2048);
  dbDatabase db(dbDatabase::dbAllAccess, 2048, 4194304, 2048, 0);
  db.setUnboundedSize(true, 4u << 20);
  ASSERT_TRUE(db.open(path.c_str()));
  try {
    // 100000 inserts reach the 4 MiB switch, but this file keeps its limit and throws
    // FileLimitExeeded.
    for (int i = 0; i < 100000; ++i) db.insert(fromRow(rows[i % rows.size()]));
    FAIL() << "the file grew past its limit";
  } catch (const dbException& e) {
    EXPECT_EQ(e.getErrCode(), FileLimitExeeded);
  }
}

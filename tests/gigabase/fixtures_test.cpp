// Reading the reference files written by real GigaBASE.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gigabase/test_record.h"
#include "support/test_support.h"

using namespace gbtest;
using testing_support::ScratchDir;

namespace {

// Counts newline characters, so a message of one line ending in '\n' counts as 1.
int countLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Opens read-only and expects a refusal: one line on stderr, closed.
void expectOpenRefused(const std::string& path, dbDatabase::dbAccessType access = dbDatabase::dbReadOnly) {
  dbDatabase db(access, 4096, 4194304, 524288, 0);
  // Stderr is captured only around open, so the check below counts just the refusal message.
  testing::internal::CaptureStderr();
  bool opened = db.open(path.c_str(), 0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(opened) << path;
  EXPECT_FALSE(db.isOpen());
  // Exactly one newline, and it is the last character: the refusal is a single line with nothing
  // after it.
  EXPECT_EQ(countLines(err), 1) << err;
  EXPECT_EQ(err.back(), '\n');
}

}  // namespace

// Each parameter is a fixture base name with a .dbs file and a .tsv file beside it.
class FixtureTest : public testing::TestWithParam<const char*> {};

// The database must give the TSV's rows in the same order; the size is asserted first so a count
// mismatch is reported before the row comparison.
TEST_P(FixtureTest, ReadsExactlyTheTsv) {
  std::string name = GetParam();
  std::vector<Row> expected = readTsv(fixture(name + ".tsv"));
  std::vector<Row> actual = readDatabase(fixture(name + ".dbs"));
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected);
}

INSTANTIATE_TEST_SUITE_P(Reference, FixtureTest,
                         testing::Values("a_empty", "b_one", "c_three", "d_25000", "g_twotables",
                                         "h_large_offsets", "h_large_offsets_i386", "i_sort_ties"));

// A copy whose version fields were altered must still read exactly the rows of d_25000.
TEST(Fixtures, VersionFieldsAreNotChecked) {
  std::vector<Row> expected = readTsv(fixture("d_25000.tsv"));
  EXPECT_TRUE(readDatabase(fixture("bad/version_9_99.dbs")) == expected);
}

// One cursor is reused across two opens of the same dbDatabase, with a close between them.
TEST(Fixtures, SelectCountsAndEmptyTable) {
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);
  ASSERT_TRUE(db.open(fixture("a_empty.dbs")));
  // An empty table: select counts 0, get gives null, and next cannot move.
  EXPECT_EQ(cursor.select(), 0);
  EXPECT_EQ(cursor.get(), nullptr);
  EXPECT_FALSE(cursor.next());
  db.close();
  ASSERT_TRUE(db.open(fixture("c_three.dbs")));
  // c_three's second row holds the int32 extremes (INT32_MAX and INT32_MIN), and next stays false
  // once the last row is passed.
  EXPECT_EQ(cursor.select(), 3);
  EXPECT_EQ(cursor->slink_id, -1);
  EXPECT_TRUE(cursor.next());
  EXPECT_EQ(cursor->slink_id, 2147483647);
  EXPECT_EQ(cursor->srcaddr, -2147483647 - 1);
  EXPECT_TRUE(cursor.next());
  EXPECT_FALSE(cursor.next());
  EXPECT_FALSE(cursor.next());
}

TEST(Fixtures, SortedQueriesGiveGigabaseOrder) {
  std::ifstream in(fixture("sorted/queries.txt"));
  std::string line;
  int queries = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Each line is "id<TAB>query". Without a tab, find gives npos, and npos + 1 wraps to 0, so
    // both id and text become the whole line.
    std::string id = line.substr(0, line.find('\t'));
    std::string text = line.substr(line.find('\t') + 1);
    std::vector<Row> expected = readTsv(fixture("sorted/i_sort_ties." + id + ".tsv"));
    // In memory, and with a budget small enough to spill many runs.
    EXPECT_TRUE(readDatabase(fixture("i_sort_ties.dbs"), text.c_str()) == expected) << text;
    // The third argument is the sort budget; at 4096 the sort must spill and still give the same
    // order.
    EXPECT_TRUE(readDatabase(fixture("i_sort_ties.dbs"), text.c_str(), 4096) == expected) << text;
    ++queries;
  }
  // Requiring all six queries keeps a missing or short queries file from passing with nothing
  // checked.
  EXPECT_EQ(queries, 6);
}

TEST(Fixtures, DirtyFileIsRefusedReadOnly) { expectOpenRefused(fixture("f_dirty.dbs")); }

TEST(Fixtures, BadFilesAreRefused) {
  // Each file must be refused with a single line on stderr, not opened and not thrown from.
  for (const char* name : {"zero_length", "text_file", "bad_curr", "truncated_d_4KB"}) {
    SCOPED_TRACE(name);
    expectOpenRefused(fixture(std::string("bad/") + name + ".dbs"));
  }
}

TEST(Fixtures, ACopyCutShortOpensAndItsSelectReportsTheDamage) {
  // Its table descriptor lies past the end: a damaged input, not a file
  // that is no database, and never an empty table.
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);
  // The open succeeds; only select finds the descriptor past the end and throws.
  ASSERT_TRUE(db.open(fixture("bad/truncated_d_1MB.dbs")));
  try {
    cursor.select();
    FAIL() << "select succeeded";
  } catch (const dbException& e) {
    EXPECT_EQ(e.getErrCode(), DatabaseCorrupted);
    EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
  }
}

TEST(Fixtures, AFileEndingBeforeItsAllocatedSizeReadsEveryRow) {
  // Real GigaBASE left pages it allocated but never wrote past the end of
  // this file (524,288 rows in one commit); nothing it refers to is there.
  ScratchDir dir;
  const std::string path = dir.file("short.dbs");
  ASSERT_TRUE(unpackBzip2File(fixture("large/grown_index_short_file.dbs.bz2"), path));
  // The empty query reads in stored order, and the second query sorts, so both paths must reach
  // every row.
  for (const char* query : {"", "order by account_id desc, srcport"}) {
    SCOPED_TRACE(query);
    dbDatabase db(dbDatabase::dbReadOnly, 4096);
    dbCursor<iptraffic_raw> cursor(&db);
    ASSERT_TRUE(db.open(path.c_str()));
    const uint32_t n = 524288;
    ASSERT_EQ(cursor.select(query), static_cast<int>(n));
    uint64_t octets = 0;
    // One flag per row catches duplicates; together with count == n, every row is seen exactly
    // once.
    std::vector<char> seen(n, 0);
    uint32_t count = 0;
    do {
      const iptraffic_raw& r = *cursor.get();
      // Each row says which it is: i = (timestamp - base) * 300 + the rest
      // pinned down by the moduli, so find i from srcport and timestamp.
      uint32_t block = static_cast<uint32_t>(r.timestamp - 1200000000);
      uint32_t i = static_cast<uint32_t>(r.srcport - 1024);
      while (i / 300 < block) i += 40000;
      ASSERT_EQ(i / 300, block);
      // The bound keeps seen[i] inside the vector.
      ASSERT_LT(i, n);
      // Row indices follow the iptraffic_raw field order (0 slink_id … 22 timestamp); fields not
      // set here stay zero.
      Row expected{};
      expected[0] = 7;
      expected[1] = 167772161 + int32_t(i % 251);
      expected[2] = -1062731775 + int32_t(i % 97);
      expected[6] = 1 + int32_t(i % 13);
      expected[7] = 40 + int32_t(i % 1500);
      expected[8] = expected[9] = expected[22] = 1200000000 + int32_t(i / 300);
      expected[10] = 1024 + int32_t(i % 40000);
      expected[11] = i % 3 == 0 ? 443 : 80;
      expected[14] = i % 5 == 0 ? 17 : 6;
      expected[20] = int32_t(i % 4);
      expected[21] = 1 + int32_t(i % 200);
      ASSERT_EQ(toRow(r), expected) << "row " << i;
      ASSERT_FALSE(seen[i]) << "row " << i << " twice";
      seen[i] = 1;
      // A sum over dOctets checks the payload a second way, independently of the per-row
      // comparison.
      octets += static_cast<uint32_t>(r.dOctets);
      ++count;
    } while (cursor.next());
    EXPECT_EQ(count, n);
    EXPECT_EQ(octets, 413644848u);
  }
}

// Each file is refused even with all access, and the copy's bytes stay unchanged. This includes
// h_large_offsets, which reads under read-only, and f_dirty.
TEST(Fixtures, AllAccessOpenNeverFormatsOverABadFile) {
  ScratchDir dir;
  for (const char* name : {"bad/text_file", "bad/bad_curr", "bad/truncated_d_4KB", "bad/truncated_d_1MB", "f_dirty",
                           "h_large_offsets"}) {
    SCOPED_TRACE(name);
    std::string original = testing_support::readFile(fixture(std::string(name) + ".dbs"));
    std::string copy = dir.file("copy.dbs");
    testing_support::writeFile(copy, original);
    expectOpenRefused(copy, dbDatabase::dbAllAccess);
    EXPECT_TRUE(testing_support::readFile(copy) == original);
  }
}

TEST(Fixtures, ReadOnlyOpenWritesNothing) {
  ScratchDir dir;
  std::string original = testing_support::readFile(fixture("c_three.dbs"));
  std::string copy = dir.file("copy.dbs");
  testing_support::writeFile(copy, original);
  // A sorted read-only read must leave the file byte-for-byte unchanged.
  readDatabase(copy, "order by srcaddr");
  EXPECT_TRUE(testing_support::readFile(copy) == original);
  // Only the copy remains, so the read leaves no other file behind in the directory.
  EXPECT_EQ(dir.entries().size(), 1u);
}

// Reading the reference files written by real GigaBASE.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gigabase/test_record.h"
#include "support/test_support.h"

using namespace gbtest;
using testing_support::ScratchDir;

namespace {

int countLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Opens read-only and expects a refusal: one line on stderr, closed.
void expectOpenRefused(const std::string& path, dbDatabase::dbAccessType access = dbDatabase::dbReadOnly) {
  dbDatabase db(access, 4096, 4194304, 524288, 0);
  testing::internal::CaptureStderr();
  bool opened = db.open(path.c_str(), 0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(opened) << path;
  EXPECT_FALSE(db.isOpen());
  EXPECT_EQ(countLines(err), 1) << err;
  EXPECT_EQ(err.back(), '\n');
}

}  // namespace

class FixtureTest : public testing::TestWithParam<const char*> {};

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

TEST(Fixtures, VersionFieldsAreNotChecked) {
  std::vector<Row> expected = readTsv(fixture("d_25000.tsv"));
  EXPECT_TRUE(readDatabase(fixture("bad/version_9_99.dbs")) == expected);
}

TEST(Fixtures, SelectCountsAndEmptyTable) {
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);
  ASSERT_TRUE(db.open(fixture("a_empty.dbs")));
  EXPECT_EQ(cursor.select(), 0);
  EXPECT_EQ(cursor.get(), nullptr);
  EXPECT_FALSE(cursor.next());
  db.close();
  ASSERT_TRUE(db.open(fixture("c_three.dbs")));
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
    std::string id = line.substr(0, line.find('\t'));
    std::string text = line.substr(line.find('\t') + 1);
    std::vector<Row> expected = readTsv(fixture("sorted/i_sort_ties." + id + ".tsv"));
    // In memory, and with a budget small enough to spill many runs.
    EXPECT_TRUE(readDatabase(fixture("i_sort_ties.dbs"), text.c_str()) == expected) << text;
    EXPECT_TRUE(readDatabase(fixture("i_sort_ties.dbs"), text.c_str(), 4096) == expected) << text;
    ++queries;
  }
  EXPECT_EQ(queries, 6);
}

TEST(Fixtures, DirtyFileIsRefusedReadOnly) { expectOpenRefused(fixture("f_dirty.dbs")); }

TEST(Fixtures, BadFilesAreRefused) {
  for (const char* name : {"zero_length", "text_file", "bad_curr", "truncated_d_4KB", "truncated_d_1MB"}) {
    SCOPED_TRACE(name);
    expectOpenRefused(fixture(std::string("bad/") + name + ".dbs"));
  }
}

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
  readDatabase(copy, "order by srcaddr");
  EXPECT_TRUE(testing_support::readFile(copy) == original);
  EXPECT_EQ(dir.entries().size(), 1u);
}

// Ordered selects: stable sort, spilling, temporary files, query texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "gigabase/test_record.h"
#include "support/test_support.h"

using namespace gbtest;
using testing_support::ScratchDir;

namespace {

std::vector<Row> stableSorted(std::vector<Row> rows, std::vector<std::pair<int, bool>> keys) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    for (auto& k : keys) {
      if (a[k.first] != b[k.first]) return (a[k.first] < b[k.first]) == k.second;
    }
    return false;
  });
  return rows;
}

size_t countSortFiles(const ScratchDir& dir) {
  size_t n = 0;
  for (const std::string& name : dir.entries()) n += name.find(".sort") != std::string::npos;
  return n;
}

}  // namespace

TEST(Cursor, SortIsStableInMemoryAndWhenSpilled) {
  ScratchDir dir;
  std::string path = dir.file("s.dbs");
  std::vector<Row> rows = makeRows(20000, 11, 7);  // many ties
  writeDatabase(path, rows);
  struct Case {
    const char* text;
    std::vector<std::pair<int, bool>> keys;
  } cases[] = {
      {"order by timestamp asc,dOctets desc", {{22, true}, {7, false}}},
      {"order by slink_id", {{0, true}}},
      {"order by srcaddr desc", {{1, false}}},
      {"  order   by  nexthop asc , dstaddr desc,slink_id  ", {{3, true}, {2, false}, {0, true}}},
      {"order by First desc, Last, t_class desc, prot", {{8, false}, {9, true}, {20, false}, {14, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Row> expected = stableSorted(rows, c.keys);
    for (size_t budget : {size_t(64) << 20, size_t(200) << 10, size_t(20000)}) {
      SCOPED_TRACE(budget);
      EXPECT_TRUE(readDatabase(path, c.text, budget) == expected);
      EXPECT_EQ(countSortFiles(dir), 0u);
    }
  }
}

TEST(Cursor, TinyBudgetMergesInManyPasses) {
  ScratchDir dir;
  std::string path = dir.file("tiny.dbs");
  std::vector<Row> rows = makeRows(300, 13, 5);
  writeDatabase(path, rows);
  EXPECT_TRUE(readDatabase(path, "order by src_as desc, dst_as", 1) == stableSorted(rows, {{16, false}, {17, true}}));
  EXPECT_EQ(countSortFiles(dir), 0u);
}

TEST(Cursor, SpillFilesLiveBesideTheDatabaseUntilTheCursorIsDone) {
  ScratchDir dir;
  std::string path = dir.file("s.dbs");
  writeDatabase(path, makeRows(3000, 12));
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  ASSERT_TRUE(db.open(path));
  db.setSortBudget(32 << 10);
  dbQuery q("order by dOctets");
  {
    dbCursor<iptraffic_raw> cursor(&db);
    ASSERT_EQ(cursor.select(q), 3000);
    EXPECT_GT(countSortFiles(dir), 1u);
    while (cursor.next()) {
    }
    EXPECT_EQ(countSortFiles(dir), 0u) << "removed after the last record";
    ASSERT_EQ(cursor.select(q), 3000);
    EXPECT_GT(countSortFiles(dir), 0u);
  }
  EXPECT_EQ(countSortFiles(dir), 0u) << "removed by the destructor";
  dbCursor<iptraffic_raw> cursor(&db);
  ASSERT_EQ(cursor.select(q), 3000);
  cursor.next();
  cursor.reset();
  EXPECT_EQ(countSortFiles(dir), 0u) << "removed by reset";
  ASSERT_EQ(cursor.select(q), 3000);
  db.close();
  EXPECT_EQ(countSortFiles(dir), 0u) << "removed by close";
  EXPECT_FALSE(cursor.next());
}

TEST(Cursor, QueryTextsAreCaseSensitiveAndChecked) {
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);
  ASSERT_TRUE(db.open(fixture("c_three.dbs")));
  for (const char* bad : {"ORDER BY slink_id", "order by SLINK_ID", "order by slink_id DESC", "order by slink_id,",
                          "order by", "order slink_id", "slink_id = 1", "order by nosuch", "order by slink_id;"}) {
    SCOPED_TRACE(bad);
    dbQuery q(bad);
    try {
      cursor.select(q);
      ADD_FAILURE() << "accepted";
    } catch (const dbException& e) {
      EXPECT_EQ(e.getErrCode(), QueryError);
    }
  }
  dbQuery empty("   ");
  EXPECT_EQ(cursor.select(empty), 3);
  EXPECT_EQ(cursor.select("order by slink_id desc"), 3);
  EXPECT_EQ(cursor->slink_id, 2147483647);
  EXPECT_EQ(cursor.getNumberOfRecords(), 3);
}

TEST(Cursor, ExchangesTheRegistrationForTheDatabaseCopyAtSelect) {
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);  // before open: lookupTable finds nothing yet
  EXPECT_EQ(db.lookupTable(&iptraffic_raw::dbDescriptor), nullptr);
  ASSERT_TRUE(db.open(fixture("b_one.dbs")));
  ASSERT_EQ(cursor.select(), 1);
  EXPECT_EQ(cursor->timestamp, 23);
  db.close();
  ASSERT_TRUE(db.open(fixture("c_three.dbs")));  // a new copy after reopening
  EXPECT_EQ(cursor.select(), 3);
}

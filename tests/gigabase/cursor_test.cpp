// Ordered selects: stable sort, spilling, temporary files, query texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "gigabase/test_record.h"
#include "platform/platform.h"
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

// Tables shaped like the program's working databases: appended in stretches
// already ordered in time, or with one time label for all rows. Each is read
// under budgets that lead to merging the stretches from the file, sorting in
// memory or spilling; the order is always the stable sort.
TEST(Cursor, SortsEveryShapeOfTableStablyWhicheverWayItFitsTheBudget) {
  ScratchDir dir;
  enum Shape { TimeStretches, HourLabels, OneLabel, IdenticalRows };
  struct Case {
    const char* what;
    Shape shape;
    const char* query;
    std::vector<std::pair<int, bool>> keys;
    size_t budget;
    bool spills;  // whether sorted runs go to temporary files
  } cases[] = {
      {"stretches, merged from the file", TimeStretches, "order by timestamp asc,dOctets desc",
       {{22, true}, {7, false}}, 2 << 20, false},
      {"stretches, one key", TimeStretches, "order by timestamp asc", {{22, true}}, 2 << 20, false},
      {"stretches, against their order", TimeStretches, "order by timestamp desc,dOctets", {{22, false}, {7, true}},
       2 << 20, true},
      {"stretches, too many runs for the budget", TimeStretches, "order by timestamp", {{22, true}}, 300 << 10, true},
      {"stretches against their order, sorted in memory", TimeStretches, "order by timestamp desc,dOctets desc",
       {{22, false}, {7, false}}, 64 << 20, false},
      {"hour labels, groups sorted on four keys", HourLabels,
       "order by timestamp,account_id,srcaddr,dstaddr asc", {{22, true}, {21, true}, {1, true}, {2, true}}, 2 << 20,
       false},
      {"hour labels, groups too large for the budget", HourLabels,
       "order by timestamp,account_id,srcaddr,dstaddr asc", {{22, true}, {21, true}, {1, true}, {2, true}},
       400 << 10, true},
      {"one label, spilled with its constant fields left out", OneLabel,
       "order by timestamp,account_id,srcaddr,dstaddr asc", {{22, true}, {21, true}, {1, true}, {2, true}}, 1 << 20,
       true},
      {"one label, by volume", OneLabel, "order by timestamp asc,dOctets desc", {{22, true}, {7, false}}, 1 << 20,
       true},
      {"one label, one group sorted in memory", OneLabel, "order by timestamp asc,dOctets desc", {{22, true}, {7, false}}, 64 << 20,
       false},
      {"identical rows spill as nothing but a count", IdenticalRows, "order by dstaddr desc,slink_id",
       {{2, false}, {0, true}}, 256 << 10, true},
  };
  std::vector<Row> random = makeRows(40000, 21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows = random;
    for (size_t i = 0; i < rows.size(); ++i) {
      Row& r = rows[i];
      for (int zero : {4, 5, 12, 18, 19}) r[zero] = 0;
      r[7] = static_cast<int32_t>(static_cast<uint32_t>(r[7]) % 50);  // many ties on the volume
      r[21] = static_cast<int32_t>(static_cast<uint32_t>(r[21]) % 40);
      r[1] = static_cast<int32_t>(static_cast<uint32_t>(r[1]) % 30);
      switch (c.shape) {
        case TimeStretches:  // five stretches of 8000 rows, overlapping in time
          r[22] = 1000 + static_cast<int32_t>((i % 8000) / 3) + static_cast<int32_t>(i / 8000) * 500;
          break;
        case HourLabels:
          r[22] = 3600 * static_cast<int32_t>(i * 24 / rows.size());
          break;
        case OneLabel:
          r[22] = 7200;
          break;
        case IdenticalRows:
          r = rows[0];
          break;
      }
    }
    const std::string path = dir.file(std::string("shape") + std::to_string(&c - cases) + ".dbs");
    writeDatabase(path, rows);
    std::vector<Row> expected = stableSorted(rows, c.keys);

    dbDatabase db(dbDatabase::dbReadOnly, 4096);
    dbCursor<iptraffic_raw> cursor(&db);
    ASSERT_TRUE(db.open(path));
    db.setSortBudget(c.budget);
    dbQuery q(c.query);
    ASSERT_EQ(cursor.select(q), static_cast<int>(rows.size()));
    EXPECT_EQ(countSortFiles(dir) > 0, c.spills);
    std::vector<Row> seen;
    do seen.push_back(toRow(*cursor.get()));
    while (cursor.next());
    EXPECT_TRUE(seen == expected);
    EXPECT_EQ(countSortFiles(dir), 0u);
  }
}

// unsigned(f) orders by the field as an unsigned 32-bit value, and
// unsigned(high, low) by the 64-bit value of two fields; the volumes lie
// on both sides of 2^31 with many ties. The time labels come in order or
// shuffled and the high words are all 0 or not, so that each way of
// sorting (merged from the file, in memory, spilled) meets keys it can
// leave out and keys it cannot.
TEST(Cursor, UnsignedKeysOrderByTheUnsignedValue) {
  ScratchDir dir;
  struct Query {
    const char* text;
    bool timeAscending, volumeAscending, wide;  // wide: the high word in pad
  } queries[] = {
      {"order by timestamp asc, unsigned(pad, dOctets) desc", true, false, true},
      {"order by timestamp desc,unsigned( pad,dOctets )", false, true, true},
      {"order by timestamp, unsigned(dOctets) desc", true, false, false},
  };
  struct Shape {
    const char* what;
    bool labelsInOrder;
    bool highWords;  // some records have pad 1
  } shapes[] = {
      {"hour labels in order, high words 0", true, false},
      {"hour labels shuffled, high words 0", false, false},
      {"hour labels shuffled, some high words 1", false, true},
  };
  const std::vector<Row> random = makeRows(40000, 5);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    std::vector<Row> rows = random;
    for (size_t i = 0; i < rows.size(); ++i) {
      Row& r = rows[i];
      const uint32_t v = static_cast<uint32_t>(r[7]);
      r[7] = static_cast<int32_t>(v % 3 == 0 ? v : 0x7FFFFFFEu + v % 4);
      r[12] = shape.highWords && v % 7 == 0 ? 1 : 0;
      r[22] = 3600 * static_cast<int32_t>(shape.labelsInOrder ? i * 24 / rows.size() : v % 24);
    }
    const std::string path = dir.file(std::string("unsigned") + std::to_string(&shape - shapes) + ".dbs");
    writeDatabase(path, rows);
    for (const Query& q : queries) {
      SCOPED_TRACE(q.text);
      std::vector<Row> expected = rows;
      const auto volume = [&q](const Row& r) {
        return (q.wide ? uint64_t(uint32_t(r[12])) << 32 : 0) | uint32_t(r[7]);
      };
      std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
        if (a[22] != b[22]) return (a[22] < b[22]) == q.timeAscending;
        if (volume(a) != volume(b)) return (volume(a) < volume(b)) == q.volumeAscending;
        return false;
      });
      for (size_t budget : {size_t(64) << 20, size_t(1) << 20, size_t(200) << 10}) {
        SCOPED_TRACE(budget);
        EXPECT_TRUE(readDatabase(path, q.text, budget) == expected);
        EXPECT_EQ(countSortFiles(dir), 0u);
      }
    }
  }
}

// Large tables are passed over first in several parts at once; the runs
// and groups found across the parts' borders must be those of one walk, or
// the merge from the file reads the wrong rows or too few of a group.
TEST(Cursor, LargeTablesPassedOverInPartsSortTheSame) {
  ScratchDir dir;
  const int32_t n = 100003;
  struct Case {
    const char* what;
    int32_t (*time)(int32_t i);
    const char* query;
    std::vector<std::pair<int, bool>> keys;
    bool spills;
  } cases[] = {
      {"two stretches, groups of 7 across the borders", [](int32_t i) { return i < 60001 ? i / 7 : (i - 60001) / 5; },
       "order by timestamp asc,dOctets desc", {{22, true}, {7, false}}, false},
      {"one stretch, one key", [](int32_t i) { return i < 60001 ? i / 7 : (i - 60001) / 5; }, "order by timestamp",
       {{22, true}}, false},
      {"a group of 20000 rows across a border", [](int32_t i) { return i < 15000 ? i : i < 35000 ? 15000 : i; },
       "order by timestamp,dOctets desc", {{22, true}, {7, false}}, false},
      // Small groups are put in order where they lie, a large one through
      // the order of its rows; both in one piece.
      {"small groups and a large one in one piece",
       [](int32_t i) { return i < 30000 ? i / 4 : i < 45000 ? 7500 : 7500 + (i - 44999) / 6; },
       "order by timestamp,dOctets desc", {{22, true}, {7, false}}, false},
      {"parts that each start one group", [](int32_t i) { return i < 25000 ? 1 : i < 50001 ? 2 : 3; },
       "order by timestamp,dOctets desc", {{22, true}, {7, false}}, true},
      {"against the stored order", [](int32_t i) { return -i; }, "order by timestamp,dOctets",
       {{22, true}, {7, true}}, true},
      // Stretches that do not overlap in time, stored newest first as the
      // program appends its files: read in pieces on several threads.
      {"stretches newest first, groups sorted", [](int32_t i) { return (4 - i / 25001) * 100000 + i % 25001 / 3; },
       "order by timestamp asc,dOctets desc", {{22, true}, {7, false}}, false},
      {"stretches newest first, one key", [](int32_t i) { return (4 - i / 25001) * 100000 + i % 25001 / 3; },
       "order by timestamp", {{22, true}}, false},
      {"stretches newest first, large groups across the borders",
       [](int32_t i) { return (1 - i / 50002) * 100000 + i % 50002 / 8000; }, "order by timestamp,dOctets desc",
       {{22, true}, {7, false}}, false},
      // The stretch stored later ends on the time that begins the one stored
      // before it: that group of 16 rows lies in both and is ordered as one.
      {"stretches that share one time, newest first",
       [](int32_t i) { return i < 50002 ? 100000 + i / 8 : 100000 - (100002 - i) / 8; },
       "order by timestamp,dOctets desc", {{22, true}, {7, false}}, false},
  };
  std::vector<Row> random = makeRows(n, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows = random;
    for (int32_t i = 0; i < n; ++i) {
      rows[i][22] = c.time(i);
      rows[i][7] = static_cast<int32_t>(static_cast<uint32_t>(rows[i][7]) % 100);
    }
    const std::string path = dir.file(std::string("large") + std::to_string(&c - cases) + ".dbs");
    writeDatabase(path, rows);
    const std::vector<Row> expected = stableSorted(rows, c.keys);
    // A table unfit for merging from the file is sorted in chunks, spilled
    // and merged; under a budget twice its size and more, in memory at once.
    for (size_t budget : {size_t(16) << 20, size_t(64) << 20}) {
      SCOPED_TRACE(budget);
      // Pieces are read and sorted on several threads: if they wait for
      // each other forever, the test fails in seconds.
      testing_support::Watchdog watchdog(30, std::string("Cursor, large table: ") + c.what);
      dbDatabase db(dbDatabase::dbReadOnly, 4096);
      dbCursor<iptraffic_raw> cursor(&db);
      ASSERT_TRUE(db.open(path));
      db.setSortBudget(budget);
      dbQuery q(c.query);
      ASSERT_EQ(cursor.select(q), n);
      EXPECT_EQ(countSortFiles(dir) > 0, c.spills && budget == (size_t(16) << 20));
      std::vector<Row> seen;
      do seen.push_back(toRow(*cursor.get()));
      while (cursor.next());
      EXPECT_TRUE(seen == expected);
    }
  }
}

// A large table in time order is read in pieces on several threads, a few
// pieces ahead of the caller. A piece that cannot be read (here: the file
// cut after the select began) fails the read when the caller comes to it:
// passing over it would end the rows early, as if the table were smaller.
TEST(Cursor, APieceThatCannotBeReadFailsTheOrderedRead) {
  ScratchDir dir;
  const std::string path = dir.file("cut.dbs");
  const int32_t n = 300000;
  std::vector<Row> rows = makeRows(n, 9);
  for (int32_t i = 0; i < n; ++i) rows[i][22] = i / 5;
  writeDatabase(path, rows);
  const uint64_t size = std::filesystem::file_size(path);
  testing_support::Watchdog watchdog(30, "Cursor, a piece that cannot be read");
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);
  ASSERT_TRUE(db.open(path));
  dbQuery q("order by timestamp,dOctets desc");
  ASSERT_EQ(cursor.select(q), n);
  int32_t seen = 1;
  for (; seen < 1000; ++seen) ASSERT_TRUE(cursor.next());
  std::error_code cut;
  std::filesystem::resize_file(path, size / 2, cut);
  if (cut) GTEST_SKIP() << "the file cannot be cut while it is open here: " << cut.message();
  try {
    while (cursor.next()) ++seen;
    ADD_FAILURE() << "no error after " << seen << " of " << n << " rows";
  } catch (const dbException& e) {
    EXPECT_LT(seen, n);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// A cursor told which fields its reader uses: a sort through temporary files
// writes only those (the others read as 0), a sort in memory gives whole
// records; the order and the fields read are the same either way.
TEST(Cursor, FieldsNotReadAreLeftOutOfSpilledRuns) {
  ScratchDir dir;
  const std::string path = dir.file("fields.dbs");
  std::vector<Row> rows = makeRows(30000, 31);
  for (Row& r : rows) {
    r[22] = 7200;  // one time label: one group sorted on the other keys
    r[1] = static_cast<int32_t>(static_cast<uint32_t>(r[1]) % 50);
  }
  writeDatabase(path, rows);
  const std::vector<Row> expected = stableSorted(rows, {{22, true}, {1, true}, {2, true}});
  const int readFields[] = {22, 1, 2, 7};
  for (bool spills : {true, false}) {
    SCOPED_TRACE(spills);
    dbDatabase db(dbDatabase::dbReadOnly, 4096);
    dbCursor<iptraffic_raw> cursor(&db);
    ASSERT_TRUE(db.open(path));
    db.setSortBudget(spills ? 1 << 20 : 64 << 20);
    cursor.setFieldsRead({"timestamp", "srcaddr", "dstaddr", "dOctets"});
    ASSERT_EQ(cursor.select("order by timestamp,srcaddr,dstaddr"), static_cast<int>(rows.size()));
    EXPECT_EQ(countSortFiles(dir) > 0, spills);
    size_t i = 0;
    size_t zeroed = 0;
    do {
      const Row seen = toRow(*cursor.get());
      ASSERT_LT(i, expected.size());
      for (int f = 0; f < 23; ++f) {
        if (std::find(std::begin(readFields), std::end(readFields), f) != std::end(readFields)) {
          ASSERT_EQ(seen[f], expected[i][f]) << "row " << i << " field " << f;
        } else if (seen[f] != expected[i][f]) {
          ASSERT_EQ(seen[f], 0) << "row " << i << " field " << f;
          ++zeroed;
        }
      }
      ++i;
    } while (cursor.next());
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(zeroed > 0, spills);
    cursor.setFieldsRead({"timestamp", "nosuch"});
    try {
      cursor.select("order by timestamp");
      ADD_FAILURE() << "an unknown field was accepted";
    } catch (const dbException& e) {
      EXPECT_EQ(e.getErrCode(), QueryError);
    }
    EXPECT_EQ(countSortFiles(dir), 0u);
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

// Sort files are created exclusively: names that a file or a link already
// holds are passed over, and what is there is neither written nor removed.
TEST(Cursor, SpillFilesPassOverNamesThatAreTaken) {
  ScratchDir dir;
  const std::string path = dir.file("s.dbs");
  const std::vector<Row> rows = makeRows(20000, 12);
  writeDatabase(path, rows);
  testing_support::writeFile(dir.file("victim"), "keep");
  std::vector<std::pair<std::string, std::string>> planted;  // name, what reading it gives
  for (int n = 0; n < 200; ++n) {
    const std::string name = path + "." + std::to_string(platform::currentProcessId()) + "." +
                             std::to_string(n) + ".sort";
    if (n % 2 == 1 && testing_support::makeSymlink(dir.file("victim"), name)) {
      planted.emplace_back(name, "keep");
    } else {
      testing_support::writeFile(name, "planted");
      planted.emplace_back(name, "planted");
    }
  }
  EXPECT_TRUE(readDatabase(path, "order by dOctets", 20000) == stableSorted(rows, {{7, true}}));
  for (const auto& p : planted) EXPECT_EQ(testing_support::readFile(p.first), p.second) << p.first;
  EXPECT_EQ(testing_support::readFile(dir.file("victim")), "keep");
}

// A sort whose runs cannot be written (the disk is full) fails the select
// with the file error, sorting on several threads or not, and leaves no
// sort file behind.
TEST(Cursor, SpillThatCannotBeWrittenFailsTheSelect) {
  ScratchDir dir;
  const std::string path = dir.file("s.dbs");
  writeDatabase(path, makeRows(60000, 21));
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  ASSERT_TRUE(db.open(path));
  db.setSortBudget(2 << 20);
  testing_support::FileSizeLimit limit(16 << 10);
  if (!limit.active()) GTEST_SKIP() << "no file-size limit on this platform";
  dbCursor<iptraffic_raw> cursor(&db);
  for (const char* text : {"order by dOctets", "order by srcaddr desc, dstaddr"}) {
    SCOPED_TRACE(text);
    dbQuery q(text);
    try {
      cursor.select(q);
      ADD_FAILURE() << "no exception";
    } catch (const dbException& e) {
      EXPECT_EQ(e.getErrCode(), FileError);
      EXPECT_NE(std::string(e.what()).find(".sort"), std::string::npos) << e.what();
    }
    EXPECT_EQ(countSortFiles(dir), 0u);
  }
}

TEST(Cursor, QueryTextsAreCaseSensitiveAndChecked) {
  dbDatabase db(dbDatabase::dbReadOnly, 4096);
  dbCursor<iptraffic_raw> cursor(&db);
  ASSERT_TRUE(db.open(fixture("c_three.dbs")));
  for (const char* bad : {"ORDER BY slink_id", "order by SLINK_ID", "order by slink_id DESC", "order by slink_id,",
                          "order by", "order slink_id", "slink_id = 1", "order by nosuch", "order by slink_id;",
                          "order by unsigned(slink_id", "order by unsigned()", "order by unsigned(nosuch)",
                          "order by unsigned(pad,dOctets,slink_id)", "order by unsigned(pad dOctets)",
                          "order by unsigned pad", "order by unsigned(slink_id) DESC"}) {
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

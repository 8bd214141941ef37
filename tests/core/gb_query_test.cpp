// Reading a working database in query order and copying it into another.
#include "core/gb_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;
using testing_support::fileExists;

namespace {

using GBQueryTest = PipelineTest;

// Counts processRecord calls; stops after `stopAfter` of them (0: never).
class CountingQuery : public GBBaseQuery {
 public:
  // A stopAfter of 0 never stops the run, because the vector holds at least one time after the
  // push, so its size is never 0.
  CountingQuery(const std::string& path, int stopAfter) : GBBaseQuery(path), stopAfter_(stopAfter) {}
  int processRecord(FlowCursor& cursor) override {
    times.push_back(cursor->timestamp);
    // A return of 0 asks the run to stop. With stopAfter 2, the second record makes the size 2, so
    // 0 is returned and no third record is read.
    return static_cast<int>(times.size()) != stopAfter_;
  }
  std::vector<int32_t> times;

 private:
  int stopAfter_;
};

}  // namespace

TEST_F(GBQueryTest, ReadsInStoredOrderOrInTheOrderOfTheConditionAndStopsOnZero) {
  // The stored order 30, 10, 20, 10 differs from either sorted order, so each case shows which
  // order was used.
  writeDatabase(workDb("in"), {flow(30), flow(10), flow(20), flow(10)});
  struct Case {
    const char* condition;
    int stopAfter;
    std::vector<int32_t> times;
  } cases[] = {
      {"", 0, {30, 10, 20, 10}},
      {"order by timestamp asc", 0, {10, 10, 20, 30}},
      {"order by timestamp desc", 2, {30, 20}},
      {"", 1, {30}},
  };
  for (const Case& c : cases) {
    CountingQuery query(workDb("in"), c.stopAfter);
    query.setCondition(c.condition);
    query.run();
    EXPECT_EQ(query.times, c.times) << c.condition;
    // selectedCount stays 4 even when processRecord stopped the run after one or two records. It
    // counts the records the query selected, not the calls.
    EXPECT_EQ(query.selectedCount, 4);
  }
}

TEST_F(GBQueryTest, AMissingDatabaseGivesNoRecords) {
  CountingQuery query(workDb("missing"), 0);
  query.run();
  EXPECT_TRUE(query.times.empty());
  EXPECT_EQ(query.selectedCount, 0);
  // Running the query on a missing database must not create the file.
  EXPECT_FALSE(fileExists(workDb("missing")));
}

TEST_F(GBQueryTest, CopyKeepsEveryRecordInReadingOrderAndCommitsEvery10000) {
  const std::string reference =
      testing_support::sharedDir() + "/fixtures/gigabase/d_25000.dbs";
  {
    GBToGB copy(reference, workDb("out"));
    copy.run();
    EXPECT_EQ(copy.selectedCount, 25000);
    // 25000 records with a commit every 10000 leave 25000 - 2 × 10000 = 5000. This is the count
    // the test expects after the run.
    EXPECT_EQ(copy.insertCount, 5000);
    copy.closeOutput();
    EXPECT_FALSE(copy.outputDb->isOpen());
  }
  // The whole database is compared only after the block ends, once copy has closed and destroyed
  // its output.
  EXPECT_TRUE(readDatabase(workDb("out")) == readDatabase(reference));
}

TEST_F(GBQueryTest, CopyWithoutAnyRecordToCopyStillLeavesAnEmptyOutput) {
  writeDatabase(workDb("in"), {flow(1), flow(2)});
  struct Case {
    const char* what;
    std::string input;
    bool cancel;
  } cases[] = {
      {"input missing", workDb("missing"), false},
      {"cancel before the run", workDb("in"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearCancel();
    // &c - cases is the index of the case, so each case writes its own file, "out0" or "out1".
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      GBToGB copy(c.input, output);
      // The cancel is requested after construction but before run, so the run starts already
      // cancelled.
      if (c.cancel) requestCancel();
      copy.run();
    }
    // readDatabase of an empty output gives no records, and the output is still left behind.
    EXPECT_TRUE(readDatabase(output).empty());
  }
}

TEST_F(GBQueryTest, AnOutputThatCannotBeOpenedIsAnErrorAndLeavesTheInputUnread) {
  class WatchedCopy : public GBToGB {
   public:
    using GBToGB::GBToGB;
    int processRecord(FlowCursor& cursor) override {
      ++calls;
      return GBToGB::processRecord(cursor);
    }
    int calls = 0;
  };
  writeDatabase(workDb("in"), {flow(1)});
  WatchedCopy copy(workDb("in"), work.file("missing-dir/out"));
  // The captured error text is thrown away. It keeps the expected error message out of the test
  // log.
  testing::internal::CaptureStderr();
  EXPECT_THROW(copy.run(), dbException);
  testing::internal::GetCapturedStderr();
  // No calls shows that the output is opened before any input record is read.
  EXPECT_EQ(copy.calls, 0);
  EXPECT_EQ(copy.selectedCount, 0);
  EXPECT_FALSE(fileExists(work.file("missing-dir/out")));
}

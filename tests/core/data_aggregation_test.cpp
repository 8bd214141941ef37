// Data aggregation: one group record per time label, address pair (and
// account when no account filter is given), with the exact byte sum.
#include "core/data_aggregation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/csv_writer.h"
#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;

namespace {

using DataAggregationTest = PipelineTest;

// Fields outside the key are given non-zero values so that the expected groups, where they are 0,
// prove that they were dropped.
iptraffic_raw record(int32_t t, int32_t src, int32_t dst, uint32_t bytes, int32_t account) {
  // Passing the volume as uint32_t lets a test store 0xFFFFFFFF. It lands in dOctets as the bit
  // pattern of -1.
  iptraffic_raw r = flow(t, src, dst, static_cast<int32_t>(bytes));
  r.account_id = account;
  r.dPkts = 9;  // fields outside the key are dropped from groups
  r.slink_id = 3;
  r.srcport = 80;
  r.t_class = 2;
  return r;
}

// A group record: the key, the sum split into dOctets (low 32 bits) and
// pad (high 32 bits), every other field 0.
iptraffic_raw group(int32_t t, int32_t src, int32_t dst, uint64_t bytes, int32_t account) {
  iptraffic_raw g = flow(t, src, dst, static_cast<int32_t>(static_cast<uint32_t>(bytes)));
  // The sum of three 1500000000 volumes is 4500000000, which gives a pad of 1 and a dOctets of
  // 205032704.
  g.pad = static_cast<int32_t>(static_cast<uint32_t>(bytes >> 32));
  g.account_id = account;
  return g;
}

// Three fixed addresses, so the cases can vary pairs at one label.
const int32_t A = ip(10, 0, 0, 1);
const int32_t B = ip(10, 0, 0, 2);
const int32_t C = ip(10, 0, 0, 3);

}  // namespace

TEST_F(DataAggregationTest, FoldsEachKeyIntoOneGroupRecordWithTheExactSum) {
  const uint32_t gb15 = 1500000000u;
  struct Case {
    const char* what;
    bool accountFilter;
    std::vector<iptraffic_raw> input;
    std::vector<iptraffic_raw> groups;  // in key order
  } cases[] = {
      {"no records", false, {}, {}},
      {"one record", false, {record(100, A, B, 42, 7)}, {group(100, A, B, 42, 7)}},
      {"two pairs at one label", false,
       {record(100, A, B, 100, 7), record(100, A, C, 7, 7), record(100, A, B, 50, 7)},
       {group(100, A, B, 150, 7), group(100, A, C, 7, 7)}},
      {"two accounts, grouped by account", false,
       {record(100, A, B, 10, 8), record(100, A, B, 20, 7)},
       {group(100, A, B, 20, 7), group(100, A, B, 10, 8)}},
      {"two accounts under an account filter", true,
       {record(100, A, B, 10, 8), record(100, A, B, 20, 7)}, {group(100, A, B, 30, 0)}},
      {"one pair at two labels", false, {record(200, A, B, 1, 7), record(100, A, B, 2, 7)},
       {group(100, A, B, 2, 7), group(200, A, B, 1, 7)}},
      {"volumes are unsigned and the sum exceeds 32 bits", false,
       {record(100, A, B, gb15, 7), record(100, A, B, gb15, 7), record(100, A, B, gb15, 7),
        record(100, A, C, 0xFFFFFFFFu, 7)},
       {group(100, A, B, 4500000000u, 7), group(100, A, C, 0xFFFFFFFFu, 7)}},
  };
  // The expected groups follow key order: time label, then address pair, then account. For
  // example, account 7 comes before 8 for the same pair, whatever the input order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filter is cleared for each case so that a filtered case does not turn later cases into
    // cross-account sums.
    settings.filterAccount = OptionalInt{};
    // Under a filter of 7, records of accounts 7 and 8 fall into one group with account 0, as in
    // 10 + 20 = 30.
    if (c.accountFilter) settings.filterAccount.set(7);
    // The case's index in the array gives each case its own input and output file.
    const std::string in = work.file(std::string("in") + std::to_string(&c - cases));
    const std::string out = work.file(std::string("out") + std::to_string(&c - cases));
    writeDatabase(in, c.input);
    {
      MyDataAggregator aggregator(in, out);
      aggregator.run();
    }
    EXPECT_EQ(readDatabase(out), c.groups);
  }
}

TEST_F(DataAggregationTest, ThreeFlowsOf1_5GBShow4_5GBInTheReport) {
  settings.filterAccount.set(7);
  settings.reportType = ReportSummary;
  settings.trafficUnit = UnitBytes;
  const uint32_t gb15 = 1500000000u;
  writeDatabase(workDb("in"),
                {record(0, A, B, gb15, 7), record(0, A, B, gb15, 7), record(0, A, B, gb15, 7)});
  {
    MyDataAggregator aggregator(workDb("in"), workDb("groups"));
    aggregator.run();
  }
  // Three records of 1500000000 bytes give one group. It holds 4500000000 only if the sum is taken
  // unsigned and carried into pad.
  ASSERT_EQ(readDatabase(workDb("groups")).size(), 1u);
  EXPECT_EQ(groupVolume(readDatabase(workDb("groups"))[0]), 4500000000u);
  CapturedOutput output(work);
  GBToCSV writer(workDb("groups"));
  writer.setCondition("order by timestamp asc,dOctets desc");
  writer.run();
  const std::string text = output.text();
  // The report must print the full 64-bit sum and not the 205032704 left in dOctets.
  EXPECT_NE(text.find("\"10.0.0.1\";\"10.0.0.2\";4500000000\r\n"), std::string::npos) << text;
  // With an account filter, the total line has no trailing account column, so it ends right after
  // the number.
  EXPECT_NE(text.find(";;4500000000\r\n"), std::string::npos) << text;  // the total
}

TEST_F(DataAggregationTest, CancelStopsAtTheNextRecordAndStillWritesTheGroupInHand) {
  class CancellingAggregator : public MyDataAggregator {
   public:
    using MyDataAggregator::MyDataAggregator;
    int processRecord(FlowCursor& cursor) override {
      // The cancel comes with the third record, at time 3, which is never added to a group. The
      // group for time 2 that is already in hand is still written.
      if (++calls == 3) requestCancel();
      return MyDataAggregator::processRecord(cursor);
    }
    int calls = 0;
  };
  std::vector<iptraffic_raw> input;
  // Five records of one pair at times 1..5 give five distinct labels, so each would be its own
  // group.
  for (int32_t t = 1; t <= 5; ++t) input.push_back(record(t, A, B, 10, 7));
  writeDatabase(workDb("in"), input);
  {
    CancellingAggregator aggregator(workDb("in"), workDb("out"));
    aggregator.run();
    // No record is handed over after the call that requested the cancel.
    EXPECT_EQ(aggregator.calls, 3);
  }
  const std::vector<iptraffic_raw> expected = {group(1, A, B, 10, 7), group(2, A, B, 10, 7)};
  EXPECT_EQ(readDatabase(workDb("out")), expected);
}

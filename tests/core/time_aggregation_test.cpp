// Time aggregation: the periods built per aggregation step or for one
// summary, and the label each record gets (the first period that holds it).
#include "core/time_aggregation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;

namespace {

// 2024-03-10 00:00:00 UTC.
constexpr int32_t kDay = 1710028800;
// Times are offsets from midnight of kDay; at(10, 30) is 10:30:00 on that day.
constexpr int32_t at(int hours, int minutes = 0, int seconds = 0) {
  return kDay + hours * 3600 + minutes * 60 + seconds;
}

using Periods = std::vector<std::pair<int64_t, int64_t>>;

// Pairs starts and ends by index.
Periods periodsOf(const GBToGBTimeAggregator& aggregator) {
  Periods out;
  for (size_t i = 0; i < aggregator.periodStarts.size(); ++i) {
    out.emplace_back(aggregator.periodStarts[i], aggregator.periodEnds[i]);
  }
  return out;
}

class TimeAggregationTest : public PipelineTest {
 protected:
  // Runs `aggregator` over records at `times` (stored in reverse order) and
  // returns the output's timestamps as label per input time, in time order.
  std::vector<std::pair<int32_t, int32_t>> labels(GBToGBTimeAggregator& aggregator,
                                                  const std::vector<int32_t>& times) {
    std::vector<iptraffic_raw> input;
    // Records are stored latest first, so an output in time order shows that the aggregator sorts
    // them.
    for (auto t = times.rbegin(); t != times.rend(); ++t) {
      iptraffic_raw r = flow(*t);
      // The aggregator replaces timestamp with the label, so First keeps the input time for
      // comparison.
      r.First = *t;  // keeps the original time beside the label
      input.push_back(r);
    }
    writeDatabase(aggregator.databasePath, input);
    aggregator.run();
    // The output is closed before readDatabase opens the same file.
    aggregator.closeOutput();
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const iptraffic_raw& r : readDatabase(aggregator.outputPath)) {
      out.emplace_back(r.First, r.timestamp);
    }
    return out;
  }

  // input() moves to a new run number and output() reuses the current one without advancing it.
  std::string input() { return work.file("in" + std::to_string(++runs_)); }
  std::string output() { return work.file("out" + std::to_string(runs_)); }

 private:
  int runs_ = 0;
};

// Periods given by the test; exposes the label search.
class GivenPeriods : public GBToGBTimeAggregator {
 public:
  GivenPeriods(const std::string& in, const std::string& out, Periods periods)
      : GBToGBTimeAggregator(in, out), periods_(std::move(periods)) {}
  // Uses the given periods in place of ones built from settings, so periodLabel can be tested on
  // any list.
  void preparePeriods() override {
    for (const auto& p : periods_) {
      periodStarts.push_back(p.first);
      periodEnds.push_back(p.second);
    }
  }
  using GBToGBTimeAggregator::periodLabel;

 private:
  Periods periods_;
};

}  // namespace

TEST_F(TimeAggregationTest, StepPeriodsLabelEachRecordWithTheStartOfTheFirstPeriodHoldingIt) {
  struct Case {
    const char* what;
    int32_t step, begin, end;
    Periods periods;
    std::vector<std::pair<int32_t, int32_t>> labels;  // (time, label)
  } cases[] = {
      {"whole hours, one-hour step", 1, at(10), at(13),
       {{at(10), at(11)}, {at(11), at(12)}, {at(12), at(13)}},
       {{at(9, 59, 59), at(9, 59, 59)},
        {at(10), at(10)},
        {at(11, 59, 59), at(11)},
        {at(12), at(12)},
        {at(13), at(13)}}},
      {"half past: the periods overlap and the first one wins", 2, at(10, 30), at(15, 30),
       {{at(10), at(12, 30)}, {at(12), at(14, 30)}, {at(14), at(16, 30)}},
       {{at(10, 10), at(10)},
        {at(12, 15), at(10)},
        {at(12, 45), at(12)},
        {at(15), at(14)},
        {at(16, 30), at(16, 30)}}},
      {"an end one second after the begin", 3, at(10, 30), at(10, 30, 1),
       {{at(10), at(13, 30)}},
       {{at(13, 29, 59), at(10)}, {at(13, 30), at(13, 30)}}},
  };
  // In the table, a time before the first period or at the end of the last one keeps its own
  // value, because ends are exclusive: at(13) stays at(13). In the second case 12:15 lies in both
  // [10:00, 12:30) and [12:00, 14:30) and takes the earlier start, 10:00.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Steps count hours: the periods start at the begin rounded down to the hour and repeat every
    // step, and each one runs for the step plus the begin's minutes, such as 10:00 to 12:30 for a
    // step of 2 from 10:30.
    settings.aggregationStep = c.step;
    settings.beginTime.set(c.begin);
    settings.endTime.set(c.end);
    MyMultiplePeriodAggregator aggregator(input(), output());
    std::vector<int32_t> times;
    for (const auto& l : c.labels) times.push_back(l.first);
    EXPECT_EQ(labels(aggregator, times), c.labels);
    EXPECT_EQ(periodsOf(aggregator), c.periods);
  }
}

TEST_F(TimeAggregationTest, AStepBelowOneHourBuildsNoPeriods) {
  for (int32_t step : {0, -1}) {
    settings.aggregationStep = step;
    settings.beginTime.set(at(10));
    settings.endTime.set(at(12));
    MyMultiplePeriodAggregator aggregator(input(), output());
    const std::vector<std::pair<int32_t, int32_t>> unchanged = {{at(10, 30), at(10, 30)}};
    // With no periods, the record keeps its own time.
    EXPECT_EQ(labels(aggregator, {at(10, 30)}), unchanged);
    EXPECT_TRUE(aggregator.periodStarts.empty());
  }
}

TEST_F(TimeAggregationTest, TheSummaryPeriodStampsEveryRecordItHoldsWithItsStart) {
  const int32_t b = at(10);
  const int32_t e = at(20);
  struct Case {
    const char* what;
    bool hasBegin, hasEnd;
    std::vector<std::pair<int32_t, int32_t>> labels;
  } cases[] = {
      {"both bounds", true, true, {{b - 1, b - 1}, {b, b}, {at(15), b}, {e - 1, b}, {e, e}}},
      {"begin only: no upper bound", true, false,
       {{b - 1, b - 1}, {b, b}, {e, b}, {INT32_MAX, b}}},
      {"end only", false, true, {{-5, -5}, {0, 0}, {at(15), 0}, {e, e}}},
      {"neither: holds nothing", false, false, {{0, 0}, {at(15), at(15)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settings are reset so bounds set by an earlier case do not carry over.
    settings = Settings{};
    if (c.hasBegin) settings.beginTime.set(b);
    if (c.hasEnd) settings.endTime.set(e);
    MySinglePeriodAggregator aggregator(input(), output());
    std::vector<int32_t> times;
    for (const auto& l : c.labels) times.push_back(l.first);
    EXPECT_EQ(labels(aggregator, times), c.labels);
    // Even with neither bound given, exactly one period is built; it holds no time, so labels are
    // unchanged.
    EXPECT_EQ(aggregator.periodStarts.size(), 1u);
  }
}

TEST_F(TimeAggregationTest, TheLabelIsTheStartOfTheFirstPeriodInListOrder) {
  // Any periods, ordered or not: compared with a plain search from the front.
  std::mt19937 random(7);
  // A linear search from the front, returning t itself when no period holds it.
  auto reference = [](const Periods& periods, int32_t t) {
    for (const auto& p : periods) {
      if (p.first <= t && t < p.second) return static_cast<int32_t>(p.first);
    }
    return t;
  };
  // {0, INT32_MAX + 1} needs a 64-bit end so that the period holds INT32_MAX itself.
  std::vector<Periods> cases = {
      {},
      {{100, 200}, {50, 150}},               // out of order
      {{100, 200}, {100, 300}, {100, 250}},  // equal starts
      {{100, 100}, {100, 101}},              // an empty period
      {{0, int64_t{INT32_MAX} + 1}},
  };
  for (int n = 0; n < 30; ++n) {
    Periods periods;
    // Uniform enough for test data; limit must be positive.
    auto below = [&](int64_t limit) { return static_cast<int64_t>(random() % limit); };
    int64_t start = below(50);
    const int count = 1 + static_cast<int>(below(8));
    // When n % 3 is 0 the next start is random; otherwise it falls 0 to 19 before the last end, so
    // periods overlap or touch.
    for (int i = 0; i < count; ++i) {
      const int64_t end = start + 1 + below(40);
      periods.emplace_back(start, end);
      // Mostly advancing with overlaps, as the step periods do; sometimes not.
      start = n % 3 == 0 ? below(100) : end - below(20);
    }
    cases.push_back(periods);
  }
  for (const Periods& periods : cases) {
    GivenPeriods aggregator(input(), output(), periods);
    // The database is empty; run() is needed only for the periods to be prepared.
    writeDatabase(aggregator.databasePath, {});
    aggregator.run();
    // Times from -2 include some that come before every period.
    for (int32_t t = -2; t < 200; ++t) {
      ASSERT_EQ(aggregator.periodLabel(t), reference(periods, t)) << "time " << t;
    }
    // INT32_MAX is checked on its own, at the top of the range.
    EXPECT_EQ(aggregator.periodLabel(INT32_MAX), reference(periods, INT32_MAX));
  }
}

TEST_F(TimeAggregationTest, CopiesEveryOtherFieldUnchangedInTimeOrder) {
  settings.aggregationStep = 1;
  settings.beginTime.set(at(10));
  settings.endTime.set(at(11));
  std::vector<iptraffic_raw> input;
  for (int32_t i = 0; i < 3; ++i) {
    int32_t field[23];
    // Every field gets a distinct negative value, so any field that is changed or moved would
    // show.
    for (int k = 0; k < 23; ++k) field[k] = -(i * 100 + k);
    iptraffic_raw r;
    std::memcpy(&r, field, sizeof r);
    // The three timestamps fall at 10:30, 10:29 and 10:28, all in the one period [10:00, 11:00),
    // in reverse time order.
    r.timestamp = at(10, 30 - i);
    input.push_back(r);
  }
  writeDatabase(workDb("in"), input);
  {
    MyMultiplePeriodAggregator aggregator(workDb("in"), workDb("out"));
    aggregator.run();
  }
  // In the output, the records appear in time order and only their timestamp is replaced, with the
  // period start at(10).
  std::vector<iptraffic_raw> expected(input.rbegin(), input.rend());
  for (iptraffic_raw& r : expected) r.timestamp = at(10);
  EXPECT_EQ(readDatabase(workDb("out")), expected);
}

TEST_F(TimeAggregationTest, CancelStopsTheCopyBeforeTheRecordInHand) {
  class CancellingAggregator : public MySinglePeriodAggregator {
   public:
    using MySinglePeriodAggregator::MySinglePeriodAggregator;
    int processRecord(FlowCursor& cursor) override {
      // The cancel is requested inside the third call, before the base class handles that record.
      if (++calls == 3) requestCancel();
      return MySinglePeriodAggregator::processRecord(cursor);
    }
    int calls = 0;
  };
  // Only a begin of 0 is set, so with no upper bound all five times fall in the period.
  settings.beginTime.set(0);
  writeDatabase(workDb("in"), {flow(1), flow(2), flow(3), flow(4), flow(5)});
  {
    CancellingAggregator aggregator(workDb("in"), workDb("out"));
    aggregator.run();
    EXPECT_EQ(aggregator.calls, 3);
  }
  // Two records are written: the third call's record is dropped even though the base processRecord
  // ran for it.
  EXPECT_EQ(readDatabase(workDb("out")).size(), 2u);
}

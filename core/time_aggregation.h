// Time aggregation: copies the collected records into a new working
// database, re-stamping each record with the start of the period that holds
// it, so that the data aggregation can sum per period.
#ifndef OSTREL_CORE_TIME_AGGREGATION_H
#define OSTREL_CORE_TIME_AGGREGATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/gb_query.h"

class GBToGBTimeAggregator : public GBToGB {
 public:
  GBToGBTimeAggregator() = default;
  GBToGBTimeAggregator(const std::string& input, const std::string& output) : GBToGB(input, output) {}

  // preparePeriods(), then the copy of GBToGB::run().
  void run() override;
  // Copies the record with `timestamp` set to the start of the first period
  // (in list order) that holds it; a record no period holds keeps its time.
  // 0 (nothing inserted) once cancel is requested.
  int processRecord(FlowCursor& cursor) override;
  // Appends the periods; the base appends none.
  virtual void preparePeriods();

  // Period i is [periodStarts[i], periodEnds[i]). Ends are held in 64 bits
  // so that an open end can hold every 32-bit time.
  std::vector<int64_t> periodStarts;
  std::vector<int64_t> periodEnds;

 protected:
  // The start of the first period that holds `t`, or `t` itself.
  int32_t periodLabel(int32_t t) const;

 private:
  // True while every period starts no earlier and ends later than the one
  // before it, which lets periodLabel() search by halving.
  bool monotonic_ = true;
};

// One period per aggregation step of `aggregationStep` hours from
// `beginTime` up to `endTime`.
class MyMultiplePeriodAggregator : public GBToGBTimeAggregator {
 public:
  using GBToGBTimeAggregator::GBToGBTimeAggregator;
  void run() override;  // reads in ascending time
  void preparePeriods() override;
};

// One summary period from `beginTime` to `endTime` (open when the end is not
// given).
class MySinglePeriodAggregator : public GBToGBTimeAggregator {
 public:
  using GBToGBTimeAggregator::GBToGBTimeAggregator;
  void run() override;  // reads in ascending time
  void preparePeriods() override;
};

#endif

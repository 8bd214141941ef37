#include "core/time_aggregation.h"

#include <algorithm>

#include "core/settings.h"
#include "core/working_db.h"

void GBToGBTimeAggregator::run() {
  preparePeriods();
  monotonic_ = true;
  for (size_t i = 1; i < periodStarts.size(); ++i) {
    if (periodStarts[i] < periodStarts[i - 1] || periodEnds[i] <= periodEnds[i - 1]) {
      monotonic_ = false;
    }
  }
  GBToGB::run();
}

void GBToGBTimeAggregator::preparePeriods() {}

int32_t GBToGBTimeAggregator::periodLabel(int32_t t) const {
  if (monotonic_) {
    // The first period that ends after t is the only candidate: every
    // earlier one ends too soon, every later one starts no earlier.
    auto it = std::upper_bound(periodEnds.begin(), periodEnds.end(), static_cast<int64_t>(t));
    if (it == periodEnds.end()) return t;
    size_t i = static_cast<size_t>(it - periodEnds.begin());
    return periodStarts[i] <= t ? static_cast<int32_t>(periodStarts[i]) : t;
  }
  for (size_t i = 0; i < periodStarts.size(); ++i) {
    if (periodStarts[i] <= t && t < periodEnds[i]) return static_cast<int32_t>(periodStarts[i]);
  }
  return t;
}

int GBToGBTimeAggregator::processRecord(FlowCursor& cursor) {
  if (isCancelRequested()) return 0;
  iptraffic_raw copy = *cursor.get();
  copy.timestamp = periodLabel(copy.timestamp);
  insertAndCount(*outputDb, copy, insertCount);
  return 1;
}

void MyMultiplePeriodAggregator::run() {
  setCondition("order by timestamp asc");
  GBToGBTimeAggregator::run();
}

void MyMultiplePeriodAggregator::preparePeriods() {
  const int64_t step = static_cast<int64_t>(settings.aggregationStep) * 3600;
  // A step below one hour never reaches the end; the run refuses it before
  // it gets here, and no periods are built should it arrive anyway.
  if (step < 3600) return;
  int64_t t = settings.beginTime.given() ? settings.beginTime.value : 0;
  const int64_t end = settings.endTime.given() ? settings.endTime.value : 0;
  do {
    periodStarts.push_back(t / 3600 * 3600);
    periodEnds.push_back(t + step);
    t += step;
  } while (t < end);
}

void MySinglePeriodAggregator::run() {
  setCondition("order by timestamp asc");
  GBToGBTimeAggregator::run();
}

void MySinglePeriodAggregator::preparePeriods() {
  const OptionalInt& b = settings.beginTime;
  const OptionalInt& e = settings.endTime;
  int64_t start = 0;
  int64_t end = 0;
  if (b.given() && e.given()) {
    start = std::min(b.value, e.value);
    end = std::max(b.value, e.value);
  } else if (b.given()) {
    start = b.value;
    end = int64_t{INT32_MAX} + 1;  // open: holds every later time
  } else if (e.given()) {
    end = e.value;
  }
  periodStarts.push_back(start);
  periodEnds.push_back(end);
}

/*
 * Checks progressPercent against a table, including empty and overfull totals, and checks that a
 * fresh Settings starts with every optional value unset and every mode at its default.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

TEST(ProgressPercent, FollowsTheIntegerRule) {
  struct Case {
    int32_t done, chosen, percent;
  } cases[] = {
      {0, 0, 100}, {0, 5, 0},     {5, 5, 100},          {6, 5, 100},      {1, 3, 33},
      {2, 3, 66},  {9998, 9999, 99}, {5000, 20000, 25}, {1, 10000, 0},   {19999, 20000, 99},
  };
  // The table shows the rule: 0 chosen gives 100, done beyond chosen gives 100 (6 of 5 is not
  // 120), and other results round down, so 1 of 3 gives 33 and 19999 of 20000 gives 99.
  for (const Case& c : cases) {
    EXPECT_EQ(progressPercent(c.done, c.chosen), c.percent) << c.done << "/" << c.chosen;
  }
}

TEST(Settings, StartWithNothingGiven) {
  Settings fresh;
  for (const OptionalInt* o : {&fresh.beginTime, &fresh.endTime, &fresh.filterAccount,
                               &fresh.filterServiceLink, &fresh.filterSrcAddr, &fresh.filterDstAddr,
                               &fresh.filterSrcPort, &fresh.filterDstPort, &fresh.filterProtocol}) {
    // unset of 1 marks a value that was never given; the value stays 0 until set.
    EXPECT_EQ(o->unset, 1);
    EXPECT_EQ(o->value, 0);
  }
  EXPECT_EQ(fresh.reportType, 0);
  EXPECT_EQ(fresh.trafficUnit, 0);
  EXPECT_EQ(fresh.aggregationStep, 0);
  EXPECT_EQ(fresh.workMode, ModeReports);
  EXPECT_EQ(fresh.classFilter, ClassNone);
}

/*
 * These tests cover the shared table of option rows and the parse, default and skip functions that
 * write the global settings. Each test starts from a fresh Settings, so no state from an earlier
 * test carries over. The tests check the table order and pointers, which texts each parse accepts
 * and what it stores, and how skip counts and defaults depend on workMode and reportType.
 */
#include "core/option_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "core/settings.h"

namespace {

class OptionRows : public ::testing::Test {
 protected:
  void SetUp() override { settings = Settings{}; }
};

// The drivers rely on this order: mode before proto and outfile, proto's skip
// of 3 passing over exactly report, aggstep and unit, report right before
// aggstep.
TEST_F(OptionRows, KeysAndAliasesInFixedOrder) {
  // Each row adds "name" or "name/alias", then a space, so one string comparison checks every
  // name, every alias and their order.
  std::string keys;
  for (const OptionEntry& row : sharedOptionRows) {
    keys += row.name;
    if (row.alias != nullptr) keys += std::string("/") + row.alias;
    keys += ' ';
  }
  EXPECT_EQ(keys,
            "mode bp ep bt et path a s cf srcaddr/sa dstaddr/da srcport/sp dstport/dp proto/pr "
            "report/rep aggstep/astp unit/u outfile/out ");
  // The rows are indexed by the Option constants. These checks compare function pointers, so they
  // also check that those constants match the table positions.
  EXPECT_EQ(sharedOptionRows[OptionProtocol].skipCount, skipAfterProtocol);
  EXPECT_EQ(sharedOptionRows[OptionReport].skipCount, skipAfterReport);
  EXPECT_EQ(sharedOptionRows[OptionPath].parse, setDataPath);
}

// Only an accepted text changes the filter, and its last character decides the value: "12" gives
// ClassIncoming and "i n" gives ClassNone. A rejected text such as "P" or "15" leaves
// ClassOutgoing.
TEST_F(OptionRows, ClassFilterTakesTheLastCharacterOfAnAcceptedText) {
  struct Case {
    const char* text;
    bool accepted;
    ClassFilter after;  // starting from ClassOutgoing
  } cases[] = {
      {"p", true, ClassPaid},     {"4", true, ClassPaid},          {"12", true, ClassIncoming},
      {"i n", true, ClassNone},   {"P", false, ClassOutgoing},     {"0", false, ClassOutgoing},
      {"15", false, ClassOutgoing}, {"pi!", false, ClassOutgoing},
  };
  for (const Case& c : cases) {
    settings.classFilter = ClassOutgoing;
    EXPECT_EQ(setClassFilter(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.classFilter, c.after) << c.text;
  }
}

TEST_F(OptionRows, ReportNeverRejects) {
  struct Case {
    const char* text;
    ReportType after;
  } cases[] = {
      {"2", ReportAggregated}, {"23", ReportSummary}, {"3 2", ReportAggregated},
      {"2x", ReportRaw},       {"4", ReportRaw},      {"abc", ReportRaw},
      {"3x2", ReportRaw},  // the first other character ends the text
  };
  for (const Case& c : cases) {
    settings = Settings{};
    // Every text returns true. A text that is not understood, such as "abc" or "4", stores
    // ReportRaw instead of being refused.
    EXPECT_TRUE(setReport(c.text)) << c.text;
    EXPECT_EQ(settings.reportType, c.after) << c.text;
  }
}

TEST_F(OptionRows, AggregationStepCountsOnlyForAggregatedReports) {
  // When the report is not aggregated, any text is accepted and the step stays at its fresh value
  // of 0. Both "24" and "nonsense" return true without storing anything.
  settings.reportType = ReportRaw;
  EXPECT_TRUE(setAggStep("24"));
  EXPECT_TRUE(setAggStep("nonsense"));
  EXPECT_EQ(settings.aggregationStep, 0);

  settings.reportType = ReportAggregated;
  struct Case {
    const char* text;
    bool accepted;
    int32_t after;  // starting from 5
  } cases[] = {{"24", true, 24}, {"65535", true, 65535}, {"0", true, 0},
               {"65536", false, 5}, {"-1", false, 5}, {"x", false, 5}};
  for (const Case& c : cases) {
    settings.aggregationStep = 5;
    EXPECT_EQ(setAggStep(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.aggregationStep, c.after) << c.text;
  }
}

// In these cases only converter mode makes proto skip 3 rows. skipAfterReport is 0 only for
// ReportAggregated, so aggstep is read just then. The default step is 1 there and 0 otherwise, and
// the default out file follows the mode.
TEST_F(OptionRows, SkipCountsAndDefaultsFollowModeAndReportType) {
  struct Case {
    WorkMode mode;
    ReportType report;
    int32_t skipAfterProtocol;
    int32_t skipAfterReport;
    const char* outFile;
    int32_t aggregationStep;  // after defaultAggStep, from 0
  } cases[] = {
      {ModeReports, static_cast<ReportType>(0), 0, 1, "out.csv", 0},
      {ModeReports, ReportRaw, 0, 1, "out.csv", 0},
      {ModeReports, ReportAggregated, 0, 0, "out.csv", 1},
      {ModeReports, ReportSummary, 0, 1, "out.csv", 0},
      {ModeConverter, ReportRaw, 3, 1, "out.sql", 0},
  };
  for (const Case& c : cases) {
    settings = Settings{};
    settings.workMode = c.mode;
    settings.reportType = c.report;
    EXPECT_EQ(skipAfterProtocol(), c.skipAfterProtocol);
    EXPECT_EQ(skipAfterReport(), c.skipAfterReport);
    defaultOutFile();
    EXPECT_EQ(settings.outFileName, c.outFile);
    defaultAggStep();
    EXPECT_EQ(settings.aggregationStep, c.aggregationStep);
  }
}

TEST_F(OptionRows, PlainDefaults) {
  settings.workMode = ModeConverter;
  settings.classFilter = ClassPaid;
  // workMode and classFilter start from non-default values, so these checks show that the defaults
  // really overwrite them.
  defaultMode();
  defaultClassFilter();
  defaultReport();
  defaultUnit();
  defaultDataPath();
  EXPECT_EQ(settings.workMode, ModeReports);
  EXPECT_EQ(settings.classFilter, ClassNone);
  EXPECT_EQ(settings.reportType, ReportRaw);
  EXPECT_EQ(settings.trafficUnit, UnitMegabytes);
  EXPECT_EQ(settings.dataPath, platform::defaultDataPath());
}

TEST_F(OptionRows, DataPathGainsAMissingSeparator) {
  const std::string sep(1, platform::kPathSeparator);
  struct Case {
    std::string text, stored;
  } cases[] = {
      {"data" + sep + "traffic", "data" + sep + "traffic" + sep},
      {"data" + sep + "traffic" + sep, "data" + sep + "traffic" + sep},
      {sep, sep},
      {"", ""},
  };
  // Both parse functions must store the same result. A missing separator is appended, while a lone
  // separator or an empty text is stored unchanged.
  for (bool (*parse)(const char*) : {setDataPath, setDataPathWithSeparator}) {
    for (const Case& c : cases) {
      EXPECT_TRUE(parse(c.text.c_str()));
      EXPECT_EQ(settings.dataPath, c.stored) << c.text;
    }
  }
  // Where the separator is a backslash, a trailing forward slash already counts as one, so nothing
  // is appended.
  if (platform::kPathSeparator == '\\') {
    setDataPath("C:/data/");
    EXPECT_EQ(settings.dataPath, "C:/data/");
  }
}

TEST_F(OptionRows, OutFileIsStoredAsGiven) {
  // The space in the name is kept as part of the name.
  EXPECT_TRUE(setOutFile("report 1.csv"));
  EXPECT_EQ(settings.outFileName, "report 1.csv");
}

}  // namespace

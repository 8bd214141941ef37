// Reports, dumps and standard-output lines of complete runs over the small
// crafted data directory (sample_traffic.h), with their filters, class
// filters and periods.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/sample_traffic.h"

namespace e2e {
namespace {

// Returns a copy of the fixed options with the case's own options appended, so every run gets the
// shared options first and the case's options after them.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One report run: `what` labels the trace, `args` follow the fixed options, and `lines` are
// compared only after reportFile turns them into CP1251 with CRLF ends.
struct ReportCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // the report file, UTF-8, without line ends
};

// Each case gets a fresh sandbox with the sample traffic and writes report.csv, and nothing may
// reach standard output. In the first case, account 1 has 1536 + 1000 + 2048 + 100 + 512 = 5196
// bytes, and 5196 / 1048576 gives 0,004955 MB; account 2's flows never appear. In the
// exchanged-bounds case the period becomes 1800 to 7320, so the flow at 7320 is left out, giving
// 1000 + 2048 + 100 = 3148.
TEST(Reports, WriteTheReportFileOfEachTypeAndLayout) {
  const ReportCase cases[] = {
      {"raw records, account given, no period, megabytes",
       {"-a=1"},
       {
           R"(;;;;;;;)",
           kRawColumns,
           R"("01.01.2008 00:01:00";"10.0.0.1";"192.168.1.1";"TCP";1025;80;0,001465;1)",
           R"("01.01.2008 00:30:00";"10.0.0.1";"192.168.1.1";"TCP";1030;80;0,000954;1)",
           R"("01.01.2008 01:00:30";"10.0.0.1";"192.168.1.1";"TCP";1026;80;0,001953;3)",
           R"("01.01.2008 01:30:00";"10.0.0.1";"8.8.8.8";"99";5000;53;0,000095;1)",
           R"("01.01.2008 02:02:00";"10.0.0.1";"192.168.1.1";"TCP";1028;80;0,000488;2)",
           R"(;;;;;;;)",
           R"("Всего";;;;;;0,004955;)",
       }},
      {"raw records with the account column, period by dates, bytes",
       {"-da=192.168.1.1", "-bp=01.01.2008 00:00:30", "-ep=01.01.2008 02:01:30", "-u=b"},
       {
           R"("Начало периода";"01.01.2008 00:00:30";;;;;;;)",
           R"("Конец периода";"01.01.2008 02:01:30";;;;;;;)",
           R"(;;;;;;;;)",
           kRawColumns + std::string(R"(;"Лицевой счет")"),
           R"("01.01.2008 00:01:00";"10.0.0.1";"192.168.1.1";"TCP";1025;80;1536;1;1)",
           R"("01.01.2008 00:02:00";"10.0.0.2";"192.168.1.1";"UDP";53;1030;1048576;2;2)",
           R"("01.01.2008 00:30:00";"10.0.0.1";"192.168.1.1";"TCP";1030;80;1000;1;1)",
           R"("01.01.2008 01:00:30";"10.0.0.1";"192.168.1.1";"TCP";1026;80;2048;3;1)",
           R"("01.01.2008 02:01:00";"10.0.0.1";"192.168.1.1";"TCP";1027;443;4096;4;2)",
           R"(;;;;;;;;)",
           R"("Всего";;;;;;1057256;;)",
       }},
      {"raw records, bounds given end first: exchanged, end excluded",
       {"-a=1", "-bt=" + at(7320), "-et=" + at(1800), "-u=b"},
       {
           R"("Начало периода";"01.01.2008 00:30:00";;;;;;)",
           R"("Конец периода";"01.01.2008 02:02:00";;;;;;)",
           R"(;;;;;;;)",
           kRawColumns,
           R"("01.01.2008 00:30:00";"10.0.0.1";"192.168.1.1";"TCP";1030;80;1000;1)",
           R"("01.01.2008 01:00:30";"10.0.0.1";"192.168.1.1";"TCP";1026;80;2048;3)",
           R"("01.01.2008 01:30:00";"10.0.0.1";"8.8.8.8";"99";5000;53;100;1)",
           R"(;;;;;;;)",
           R"("Всего";;;;;;3148;)",
       }},
      {"hourly aggregation, account given, kilobytes",
       {"-a=1", "-bt=" + at(1), "-et=" + at(10799), "-rep=2", "-astp=1", "-u=k"},
       hourlyReportOfAccount1()},
      {"hourly aggregation per account, default step, bytes",
       {"-sa=10.0.0.1", "-bt=" + at(1), "-et=" + at(10799), "-report=2", "-u=b"},
       {
           R"("Начало периода";"01.01.2008 00:00:01";;;)",
           R"("Конец периода";"01.01.2008 02:59:59";;;)",
           R"(;;;;)",
           R"("Время";"Источник";"Получатель";"Обьем трафика";"Лицевой счет")",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.1";2536;1)",
           R"("01.01.2008 01:00:00";"10.0.0.1";"192.168.1.1";2048;1)",
           R"("01.01.2008 01:00:00";"10.0.0.1";"8.8.8.8";100;1)",
           R"("01.01.2008 02:00:00";"10.0.0.1";"192.168.1.1";4096;2)",
           R"("01.01.2008 02:00:00";"10.0.0.1";"192.168.1.1";512;1)",
           R"(;;;;)",
           R"("Всего";;;9292;)",
       }},
      {"summary from the begin on, account given, megabytes",
       {"-a=1", "-bt=" + at(3000), "-rep=3"},
       {
           R"("Начало периода";"01.01.2008 00:50:00";)",
           R"(;;)",
           R"("Источник";"Получатель";"Обьем трафика")",
           R"("10.0.0.1";"192.168.1.1";0,002441)",
           R"("10.0.0.1";"8.8.8.8";0,000095)",
           R"(;;)",
           R"("Всего";;0,002537)",
       }},
      {"summary per account over a period, kilobytes",
       {"-da=192.168.1.1", "-bp=01.01.2008 00:00:30", "-ep=01.01.2008 02:01:30", "-rep=3", "-u=k"},
       {
           R"("Начало периода";"01.01.2008 00:00:30";;)",
           R"("Конец периода";"01.01.2008 02:01:30";;)",
           R"(;;;)",
           R"("Источник";"Получатель";"Обьем трафика";"Лицевой счет")",
           R"("10.0.0.2";"192.168.1.1";1024,000;2)",
           R"("10.0.0.1";"192.168.1.1";4,477;1)",
           R"("10.0.0.1";"192.168.1.1";4,000;2)",
           R"(;;;)",
           R"("Всего";;1032,477;)",
       }},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    addSampleTraffic(box);
    const RunResult result =
        box.run(joined({"-noi", "-q", "-path=data", "-out=report.csv"}, c.args));
    expectCleanExit(box, result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(box.output("report.csv"), reportFile(c.lines));
  }
}

// The signed 32-bit dOctets field holds values above 2^31 here. The report must read them as
// unsigned and sum them past 32 bits: 4294967295 + 3000000000 = 7294967295.
TEST(Reports, VolumesAreByteCountsThatNeitherTurnNegativeNorWrap) {
  iptraffic_raw big{};
  big.timestamp = kHour0 + 10;
  big.account_id = 5;
  big.srcaddr = ip(10, 0, 0, 1);
  big.dstaddr = ip(192, 168, 1, 1);
  big.prot = 6;
  // Stored as -1; the report must still show 4294967295.
  big.dOctets = static_cast<int32_t>(0xFFFFFFFFu);
  big.pad = 7;  // not part of a record's volume
  iptraffic_raw bigger = big;
  bigger.timestamp = kHour0 + 20;
  // Also stored negative, since 3000000000 is above 2^31 - 1.
  bigger.dOctets = static_cast<int32_t>(3000000000u);
  // Only the first record carries a pad, so a pad counted into the volume would change both
  // totals.
  bigger.pad = 0;
  const ReportCase cases[] = {
      {"raw records",
       {"-rep=1"},
       {
           R"(;;;;;;;)",
           kRawColumns,
           R"("01.01.2008 00:00:10";"10.0.0.1";"192.168.1.1";"TCP";0;0;4294967295;0)",
           R"("01.01.2008 00:00:20";"10.0.0.1";"192.168.1.1";"TCP";0;0;3000000000;0)",
           R"(;;;;;;;)",
           R"("Всего";;;;;;7294967295;)",
       }},
      {"one group above 32 bits",
       {"-rep=3", "-bt=" + at(0)},
       {
           R"("Начало периода";"01.01.2008 00:00:00";)",
           R"(;;)",
           R"("Источник";"Получатель";"Обьем трафика")",
           R"("10.0.0.1";"192.168.1.1";7294967295)",
           R"(;;)",
           R"("Всего";;7294967295)",
       }},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.addDatabaseFile(kHour0 + 3600, {big, bigger});
    const RunResult result =
        box.run(joined({"-noi", "-q", "-path=data", "-a=5", "-u=b", "-out=report.csv"}, c.args));
    expectCleanExit(box, result);
    EXPECT_EQ(box.output("report.csv"), reportFile(c.lines));
  }
}

// Flows of account 1 from 10.0.0.1 in the first hour, to 192.168.1.<host>.
std::vector<iptraffic_raw> flowsOfAccount1(const std::vector<std::vector<int64_t>>& timeHostBytes) {
  // Each entry is {seconds after kHour0, last octet of the destination, bytes}. Ports and class
  // stay zero, which is why those columns show 0.
  std::vector<iptraffic_raw> flows;
  for (const std::vector<int64_t>& f : timeHostBytes) {
    iptraffic_raw r{};
    r.timestamp = kHour0 + static_cast<int32_t>(f[0]);
    r.account_id = 1;
    r.srcaddr = ip(10, 0, 0, 1);
    r.dstaddr = ip(192, 168, 1, static_cast<unsigned>(f[1]));
    r.prot = 6;
    // Going through uint32_t keeps the bit pattern: 2147483648 is stored as -2147483648, so the
    // stored signed order differs from the order shown.
    r.dOctets = static_cast<int32_t>(static_cast<uint32_t>(f[2]));
    flows.push_back(r);
  }
  return flows;
}

// Rows equal in time come largest volume first, by the volume the report
// shows: a record's unsigned 32-bit count, a group's exact sum. Volumes of
// 2^31 and more would come last if compared as the stored signed field, and
// a sum past 2^32 by its low 32 bits alone.
TEST(Reports, RowsEqualInTimeComeByTheVolumeShown) {
  // Three flows of 1 GiB to one host; in second 600, three flows on both
  // sides of 2^31, stored smallest in between.
  const std::vector<iptraffic_raw> volumes = flowsOfAccount1({{100, 1, 1073741824},
                                                              {200, 1, 1073741824},
                                                              {300, 1, 1073741824},
                                                              {400, 2, 1500000000},
                                                              {500, 3, 1000},
                                                              {600, 4, 2147483647},
                                                              {600, 5, 5},
                                                              {600, 6, 2147483648}});
  // Group sums of 2^32 + 1 and 2^32 - 1; the larger stored last.
  const std::vector<iptraffic_raw> around32 = flowsOfAccount1(
      {{100, 2, 2147483648}, {200, 2, 2147483649}, {300, 1, 2147483647}, {400, 1, 2147483648}});
  // `flows` refers to the vectors above, which live until the test ends, so the array holds no
  // copies of them.
  struct Case {
    const char* what;
    const std::vector<iptraffic_raw>& flows;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {"raw records",
       volumes,
       {"-rep=1"},
       {
           R"(;;;;;;;)",
           kRawColumns,
           R"("01.01.2008 00:01:40";"10.0.0.1";"192.168.1.1";"TCP";0;0;1073741824;0)",
           R"("01.01.2008 00:03:20";"10.0.0.1";"192.168.1.1";"TCP";0;0;1073741824;0)",
           R"("01.01.2008 00:05:00";"10.0.0.1";"192.168.1.1";"TCP";0;0;1073741824;0)",
           R"("01.01.2008 00:06:40";"10.0.0.1";"192.168.1.2";"TCP";0;0;1500000000;0)",
           R"("01.01.2008 00:08:20";"10.0.0.1";"192.168.1.3";"TCP";0;0;1000;0)",
           R"("01.01.2008 00:10:00";"10.0.0.1";"192.168.1.6";"TCP";0;0;2147483648;0)",
           R"("01.01.2008 00:10:00";"10.0.0.1";"192.168.1.4";"TCP";0;0;2147483647;0)",
           R"("01.01.2008 00:10:00";"10.0.0.1";"192.168.1.5";"TCP";0;0;5;0)",
           R"(;;;;;;;)",
           R"("Всего";;;;;;9016193772;)",
       }},
      {"hourly groups",
       volumes,
       {"-rep=2", "-astp=1", "-bt=" + at(0), "-et=" + at(3600)},
       {
           R"("Начало периода";"01.01.2008 00:00:00";;)",
           R"("Конец периода";"01.01.2008 01:00:00";;)",
           R"(;;;)",
           R"("Время";"Источник";"Получатель";"Обьем трафика")",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.1";3221225472)",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.6";2147483648)",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.4";2147483647)",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.2";1500000000)",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.3";1000)",
           R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.5";5)",
           R"(;;;)",
           R"("Всего";;;9016193772)",
       }},
      {"summary",
       volumes,
       {"-rep=3", "-bt=" + at(0)},
       {
           R"("Начало периода";"01.01.2008 00:00:00";)",
           R"(;;)",
           R"("Источник";"Получатель";"Обьем трафика")",
           R"("10.0.0.1";"192.168.1.1";3221225472)",
           R"("10.0.0.1";"192.168.1.6";2147483648)",
           R"("10.0.0.1";"192.168.1.4";2147483647)",
           R"("10.0.0.1";"192.168.1.2";1500000000)",
           R"("10.0.0.1";"192.168.1.3";1000)",
           R"("10.0.0.1";"192.168.1.5";5)",
           R"(;;)",
           R"("Всего";;9016193772)",
       }},
      {"summary, sums just above and below 2^32",
       around32,
       {"-rep=3", "-bt=" + at(0)},
       {
           R"("Начало периода";"01.01.2008 00:00:00";)",
           R"(;;)",
           R"("Источник";"Получатель";"Обьем трафика")",
           R"("10.0.0.1";"192.168.1.2";4294967297)",
           R"("10.0.0.1";"192.168.1.1";4294967295)",
           R"(;;)",
           R"("Всего";;8589934592)",
       }},
  };
  // For the first three cases the total is 3 × 1073741824 + 1500000000 + 1000 + 2147483647 + 5 +
  // 2147483648 = 9016193772. In the last case, host 2 sums to 4294967297, whose low 32 bits are 1,
  // and host 1 sums to 4294967295. Only the exact sums put host 2 first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.addDatabaseFile(kHour0 + 3600, c.flows);
    const RunResult result =
        box.run(joined({"-noi", "-q", "-path=data", "-a=1", "-u=b", "-out=report.csv"}, c.args));
    expectCleanExit(box, result);
    EXPECT_EQ(box.output("report.csv"), reportFile(c.lines));
  }
  // Standard output shows the volume signed, and its order follows that.
  Sandbox box;
  box.addDatabaseFile(kHour0 + 3600, volumes);
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  expectCleanExit(box, result);
  std::vector<std::string> second600;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // The eleven characters compared are the ten digits of the time kHour0 + 600 and the tab after
    // it, so only the flows of second 600 are kept.
    if (line.compare(0, 11, std::to_string(kHour0 + 600) + "\t") == 0) second600.push_back(line);
  }
  // ASSERT stops the test if the count is wrong, because the indexing below would otherwise read
  // past the vector's end.
  ASSERT_EQ(second600.size(), 3u);
  // The volume is the seventh field.
  const auto volume = [](const std::string& line) {
    // Skips six tabs to reach the start of the seventh field, then cuts up to the next tab.
    size_t at = 0;
    for (int field = 0; field < 6; ++field) at = line.find('\t', at) + 1;
    return line.substr(at, line.find('\t', at) - at);
  };
  // In signed order 2147483647 comes first and 5 next. The flow stored as 2147483648 shows as
  // -2147483648 and comes last, the reverse of the report order above.
  EXPECT_EQ(volume(second600[0]), "2147483647");
  EXPECT_EQ(volume(second600[1]), "5");
  EXPECT_EQ(volume(second600[2]), "-2147483648");
}

// Converter mode writes every field of the selected records as SQL to out.sql, the name used when
// -out is absent. -a=2 keeps the two account 2 flows of the sample traffic.
TEST(Reports, ConverterModeDumpsEveryFieldToTheDefaultFile) {
  Sandbox box;
  addSampleTraffic(box);
  // Neither -stdout nor a report type without bounds matters in converter mode.
  const RunResult result =
      box.run({"-noi", "-q", "-mode=c", "-path=data", "-a=2", "-stdout", "-rep=2"});
  expectCleanExit(box, result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(box.output("out.sql"), dumpOfAccount2());
  // The sandbox root gains out.sql and nothing else, so no report was written beside it.
  EXPECT_EQ(box.rootEntries(), joined(kOnlyInputs, {"out.sql"}));
}

// This run leaves out -q, so progress texts appear. The one database file steps straight to 100%,
// while the two raw files pass through 50%. Each percentage is erased with four backspaces, and
// the line is blanked before its newline. Record lines give, tab-separated: time, addresses as
// signed integers, ports, packets, bytes, protocol, tos, tcp flags, class, account and link.
TEST(Reports, StandardOutputGetsProgressAndTheCollectedRecordsOfEveryType) {
  const std::string expected =
      consoleText("Идет обработка dbs файлов     ") + "\b\b\b\b100%\b\b\b\b    \n" +
      consoleText("Идет обработка vrx файлов     ") + "\b\b\b\b 50%\b\b\b\b100%\b\b\b\b    \n" +
      "1199145720\t167772162\t-1062731519\t53\t1030\t700\t1048576\t17\t8\t0\t2\t2\t20\n"
      "1199152860\t167772161\t-1062731519\t1027\t443\t9\t4096\t6\t0\t24\t4\t2\t20\n";
  // The aggregated types still aggregate, but the lines are the collected
  // records, not the groups.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-rep=2", "-bt=" + at(1), "-et=" + at(10799)},
      {"-rep=3", "-bt=" + at(1)},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Sandbox box;
    addSampleTraffic(box);
    const RunResult result = box.run(joined({"-noi", "-path=data", "-a=2", "-stdout"}, args));
    expectCleanExit(box, result);
    EXPECT_EQ(result.out, expected);
    // With -stdout no report file is created, whatever the report type.
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  }
}

// `times` lists, in output order, the seconds after kHour0 of the records expected on standard
// output.
struct SelectionCase {
  std::vector<std::string> args;
  std::vector<int32_t> times;  // of the records written, after kHour0
};

// Runs each case with -stdout and compares which records came out.
void expectSelections(const std::vector<SelectionCase>& cases, const std::string& config = "") {
  // Each case runs in a fresh sandbox with the sample traffic; a configuration file is written
  // only when the caller passes one.
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox box;
    addSampleTraffic(box);
    if (!config.empty()) box.writeConfig(config);
    const RunResult result = box.run(joined({"-noi", "-q", "-path=data", "-stdout"}, c.args));
    expectCleanExit(box, result);
    // stdoutTimes drops the progress lines, so only record lines are compared, and their order
    // must match as well.
    EXPECT_EQ(stdoutTimes(result.out), c.times);
  }
}

TEST(Reports, EachFilterValueSelectsItsRecords) {
  expectSelections({
      {{"-a=2"}, {120, 7260}},
      {{"-s=11"}, {5400}},
      {{"-sa=10.0.0.2"}, {120}},
      {{"-srcaddr=10.0.0.1", "-da=8.8.8.8"}, {5400}},
      {{"-dstaddr=192.168.1.1", "-s=10"}, {60, 1800, 3630, 7320}},
      {{"-sp=53"}, {120}},
      {{"-srcport=5000"}, {5400}},
      {{"-dp=443"}, {7260}},
      {{"-dstport", "80"}, {60, 1800, 3630, 7320}},
      {{"-pr=udp"}, {120}},
      {{"-proto=17"}, {120}},
      {{"-pr=TCP", "-a=2"}, {7260}},
  });
}

// The configuration accepts comment lines, spaces around '=', comma lists and ranges such as 3-4.
// With these lists, -cf=p keeps classes 3 and 4, -cf=i keeps class 1, and -cf=3 keeps classes 2
// and 3. -cf=1 leaves all five account 1 flows, whose classes are 1, 2 and 3. -pr=tcp drops the
// class 1 flow of protocol 99 at 5400.
TEST(Reports, ClassFiltersTakeTheirListsFromTheConfigurationFile) {
  expectSelections(
      {
          {{"-pr=tcp", "-cf=p"}, {3630, 7260}},
          {{"-pr=tcp", "-cf=i"}, {60, 1800}},
          {{"-sa=10.0.0.1", "-cf=3"}, {3630, 7320}},
          {{"-a=1", "-cf=1"}, {60, 1800, 3630, 5400, 7320}},
      },
      "# classes of this network\n"
      "incoming_classes=1\n"
      "outgoing_classes = 2, 3\n"
      "paid_classes=3-4\n");
}

// With paid_classes commented out, -cf=p selects nothing. The report is still written to out.csv,
// the name used without -out, with its header and a zero total.
TEST(Reports, PaidFilterWithoutPaidClassesGivesAnEmptyReport) {
  Sandbox box;
  addSampleTraffic(box);
  box.writeConfig("incoming_classes=1\n#paid_classes=3-4\n");
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-cf=p"});
  expectCleanExit(box, result);
  EXPECT_EQ(box.output("out.csv"),
            reportFile({
                R"(;;;;;;;)",
                kRawColumns,
                R"(;;;;;;;)",
                R"("Всего";;;;;;0,000000;)",
            }));
}

// The period runs from the begin second, included, to the end second, excluded. Equal bounds
// select nothing, -et at 1801 still takes 1800, and the flow at 7320 falls outside a period ending
// at 7320. Bounds given end first are exchanged, and a date such as 1/1-08 2:02 reads as 02:02:00
// of that day.
TEST(Reports, PeriodBoundsSelectTheRecordsOfTheHalfOpenPeriod) {
  const std::vector<int32_t> middle = {1800, 3630, 5400};
  expectSelections({
      {{"-a=1"}, {60, 1800, 3630, 5400, 7320}},
      {{"-a=1", "-bt=" + at(1800), "-et=" + at(7320)}, middle},
      {{"-a=1", "-bt=" + at(7320), "-et=" + at(1800)}, middle},
      {{"-a=1", "-bp=01.01.2008 00:30:00", "-ep=1/1-08 2:02"}, middle},
      // The Unix-seconds options come later in the table and win.
      {{"-a=1", "-bp=01.01.2008 02:00:00", "-bt=" + at(1800), "-et=" + at(7320)}, middle},
      {{"-a=1", "-bt=" + at(1800), "-et=" + at(1800)}, {}},
      {{"-a=1", "-bt=" + at(5000)}, {5400, 7320}},
      {{"-a=1", "-et=" + at(1801)}, {60, 1800}},
  });
}

}  // namespace
}  // namespace e2e

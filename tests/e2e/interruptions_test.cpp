// Runs that do not end normally: Ctrl+C during a scan, a reader of -stdout
// that goes away, damaged input databases, working databases that cannot be
// created, an output that cannot be written. None leaves a temporary file or
// a report that looks complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/sample_traffic.h"

namespace e2e {
namespace {

// A day of generated traffic, 3 million records (raw files, some compressed,
// some database files), large enough that a scan takes a noticeable time.
// Made once per run of the suite and removed at its end.
const std::string& largeDataDir() {
  static testing_support::ScratchDir dir;
  static const bool made = [] {
    Child generator({OSTREL_DATAGEN_PATH, "--out", dir.path(), "--hours", "24", "--records",
                     "3000000", "--seed", "5", "--compress", "6", "--dbs-every", "8"},
                    dir.path(), {});
    const RunResult result = generator.finish();
    return result.exitCode == 0;
  }();
  EXPECT_TRUE(made) << "the data generator failed";
  return dir.path();
}

// Waits until `path` exists; false after `timeoutMs`.
bool waitForFile(const std::string& path, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (testing_support::fileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(Interruptions, InterruptLeavesNoTemporaryFileAndOnlyAReportBegun) {
  if (!runsNatively() && !runsUnderWine()) {
    GTEST_SKIP() << "signals go to the runner, not the program";
  }
  const std::string databaseScan = consoleText("Идет обработка dbs файлов     ");
  const std::string rawScan = consoleText("Идет обработка vrx файлов     ");
  const std::string lineClosed = "\b\b\b\b    \n";
  const struct {
    const char* what;
    std::string waitFor;  // the interrupt follows this text...
    bool waitForReport;   // ...and then the report file, opened after the scans
  } cases[] = {
      {"during the database-file scan", databaseScan, false},
      {"during the raw-file scan", rawScan, false},
      // Only the writer is left: it stops, closing the report with the total
      // of what it wrote.
      {"during the writer", rawScan, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::unique_ptr<Child> child =
        box.start({"-noi", "-path=" + largeDataDir(), "-pr=tcp", "-out=report.csv"});
    ASSERT_TRUE(child->waitForOutput(c.waitFor, 30000)) << child->finish().out;
    if (c.waitForReport) {
      ASSERT_TRUE(waitForFile(box.path("report.csv"), 30000));
    }
    child->sendSignal(SIGINT);
    const RunResult result = child->finish();
    expectCleanExit(box, result);
    // An interrupted scan still closes its progress line; nothing follows.
    ASSERT_GE(result.out.size(), lineClosed.size());
    EXPECT_EQ(result.out.substr(result.out.size() - lineClosed.size()), lineClosed);
    if (c.waitFor == databaseScan) {
      EXPECT_EQ(result.out.find(rawScan), std::string::npos);
    }
    if (c.waitForReport) {
      const std::string report = box.output("report.csv");
      const std::string total = cp1251(R"("Всего";;;;;;)");
      const size_t lastLine = report.rfind("\r\n", report.size() - 3);
      ASSERT_NE(lastLine, std::string::npos);
      EXPECT_EQ(report.compare(lastLine + 2, total.size(), total), 0);
    } else {
      EXPECT_EQ(box.rootEntries(), kOnlyInputs);
    }
  }
}

// Waits until `done` holds; false after `timeoutMs`.
template <class Condition>
bool waitUntil(Condition done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(Interruptions, TerminateAndHangUpStopTheRunLikeAnInterrupt) {
  if (!runsNatively()) {
    GTEST_SKIP() << "SIGTERM and SIGHUP are Linux's; under Wine they reach Wine, not the program";
  }
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    for (const bool whileUnpacking : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signalNumber)) +
                   (whileUnpacking ? " while unpacking" : " during the database-file scan"));
      Sandbox box;
      std::unique_ptr<Child> child =
          box.start({"-noi", "-path=" + largeDataDir(), "-pr=tcp", "-out=report.csv"});
      if (whileUnpacking) {
        // Beside the working database, unpacked copies of compressed inputs.
        ASSERT_TRUE(waitUntil([&] { return box.tempEntries().size() >= 2; }, 30000));
      } else {
        ASSERT_TRUE(child->waitForOutput(consoleText("Идет обработка dbs файлов     "), 30000));
      }
      child->sendSignal(signalNumber);
      const RunResult result = child->finish();
      EXPECT_EQ(result.termSignal, 0) << "ended by the signal instead of stopping the run";
      expectCleanExit(box, result);
      EXPECT_EQ(box.rootEntries(), kOnlyInputs);
    }
  }
}

TEST(Interruptions, SecondRunWritingTheSameOutputFindsItTaken) {
  if (!runsAsLinuxProcess() && !runsUnderWine()) {
    GTEST_SKIP() << "signals go to the runner, not the program";
  }
  Sandbox first;
  const std::string report = first.path("report.csv");
  std::unique_ptr<Child> writing =
      first.start({"-noi", "-q", "-path=" + largeDataDir(), "-pr=udp", "-out=" + report});
  // Something written: the first run holds the file. It is held still while
  // the second run tries.
  auto begun = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(report, ec);
    return !ec && size > 0;
  };
  ASSERT_TRUE(waitUntil([&] { return begun() || writing->hasEnded(); }, 60000));
  ASSERT_TRUE(begun()) << "the first run ended before it wrote";
  writing->sendSignal(SIGSTOP);
  Sandbox second;
  addSampleTraffic(second);
  const RunResult refused = second.run({"-noi", "-q", "-path=data", "-a=1", "-out=" + report});
  writing->sendSignal(SIGCONT);
  expectCleanExit(second, refused);
  EXPECT_EQ(refused.out, consoleText("Не могу открыть файл с выходными данными") + "\n");

  const RunResult written = writing->finish();
  expectCleanExit(first, written);
  // The first run's report, whole: not emptied under it (which would leave
  // a hole of zero bytes before what it wrote next), nothing of the second.
  const std::string bytes = testing_support::readFile(report);
  const std::string head = ";;;;;;;;\r\n" + cp1251(R"("Время";)");
  EXPECT_EQ(bytes.compare(0, head.size(), head), 0);
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
  const std::string total = cp1251(R"("Всего";;;;;;)");
  const size_t lastLine = bytes.rfind("\r\n", bytes.size() - 3);
  ASSERT_NE(lastLine, std::string::npos);
  EXPECT_EQ(bytes.compare(lastLine + 2, total.size(), total), 0);
}

// Overwrites the size in the header of the row that begins with `rowStart`,
// so that the file still opens but reading the row finds the damage.
void damageRowSize(const std::string& path, const std::string& rowStart) {
  std::string bytes = testing_support::readFile(path);
  const size_t row = bytes.find(rowStart);
  ASSERT_NE(row, std::string::npos);
  ASSERT_GE(row, 12u);
  bytes.replace(row - 12, 4, std::string("\x10\x27\x00\x00", 4));
  testing_support::writeFile(path, bytes);
}

TEST(Interruptions, StandardOutputClosedByItsReaderLeavesNothingBehind) {
  if (!runsAsLinuxProcess() && !runsUnderWine()) {
    GTEST_SKIP() << "closing the pipe is seen by the runner";
  }
  Sandbox box;
  std::unique_ptr<Child> child =
      box.start({"-noi", "-q", "-path=" + largeDataDir(), "-pr=tcp", "-stdout"});
  // The first lines arrive; then the reader goes away, as `| head` does.
  ASSERT_TRUE(child->waitForOutput("\n", 60000));
  child->closeOutput();
  const RunResult result = child->finish();
  EXPECT_EQ(result.termSignal, 0) << "killed instead of ending the run";
  EXPECT_NE(result.exitCode, 0) << "a write error";
  EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
}

TEST(Interruptions, DatabaseDamagedBehindItsHeaderStopsTheRunWithOneLine) {
  // The message names the input file, also when the damaged data was
  // unpacked into a temporary file first.
  for (const std::string suffix : {".dbs", ".dbs.bz2"}) {
    SCOPED_TRACE(suffix);
    Sandbox box;
    addSampleTraffic(box);
    iptraffic_raw r{};
    r.slink_id = 0x5A5A5A5A;
    r.account_id = 1;
    r.timestamp = kHour0 + 4000;
    const std::string scratch = box.path("damaged.dbs");
    writeDatabase(scratch, {r, r});
    damageRowSize(scratch, "\x5A\x5A\x5A\x5A");
    const std::string damaged = "iptraffic_raw_" + std::to_string(kHour0 + 7200) + suffix;
    const std::string bytes = testing_support::readFile(scratch);
    testing_support::writeFile(box.dataFile(damaged), suffix == ".dbs" ? bytes : bzip2(bytes));
    std::filesystem::remove(scratch);

    // The message goes to standard error: records on standard output stay
    // apart from it.
    const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
    EXPECT_EQ(result.out, "");
    const std::string start = consoleText("Файл данных поврежден, обработка прервана: ");
    EXPECT_EQ(result.err.compare(0, start.size(), start), 0) << result.err;
    const std::string end = damaged + "\n";
    ASSERT_GE(result.err.size(), end.size());
    EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
}

TEST(Interruptions, DatabaseThatDoesNotOpenIsSkippedWithOneLineOnStandardError) {
  Sandbox box;
  addSampleTraffic(box);
  const std::string damaged = "iptraffic_raw_" + std::to_string(kHour0 + 7200) + ".dbs";
  std::filesystem::copy_file(
      testing_support::sharedDir() + "/fixtures/gigabase/bad/truncated_d_4KB.dbs",
      box.dataFile(damaged));
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  expectCleanExit(box, result);
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400, 7320}));
  EXPECT_NE(result.err.find(damaged), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(Interruptions, WorkingDatabasesGoToTheConfiguredDirectoryAndMustBeCreated) {
  // TEMP of the environment is missing: only temp_path can make the run work.
  {
    Sandbox box;
    addSampleTraffic(box);
    std::filesystem::remove(box.path("TEMP"));
    std::filesystem::create_directory(box.path("work"));
    box.writeConfig("temp_path=" + box.path("work") + "\n");
    const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400, 7320}));
    EXPECT_TRUE(std::filesystem::is_empty(box.path("work")));
  }
  // No usable directory: an empty report would look like no traffic.
  {
    Sandbox box;
    addSampleTraffic(box);
    box.writeConfig("temp_path=" + box.path("missing") + "\n");
    const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1"});
    EXPECT_NE(result.exitCode, 0);
    // The store's line for the database it cannot create, then the run's.
    const std::string start = "\n" + consoleText("Ошибка базы данных, обработка прервана: ");
    EXPECT_NE(result.err.find(start), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  }
}

TEST(Interruptions, WriteErrorOnTheOutputIsReported) {
  if (!runsAsLinuxProcess() && !runsUnderWine()) {
    GTEST_SKIP() << "needs the Linux device /dev/full";
  }
  const std::string writeError = consoleText("Ошибка записи выходных данных") + "\n";
  // A device is reported but, unlike a file, never removed.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-a=1"}, {"-a=1", "-rep=3", "-bt=" + at(0)}, {"-a=2", "-mode=c"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Sandbox box;
    addSampleTraffic(box);
    std::vector<std::string> all = {"-noi", "-q", "-path=data", "-out=/dev/full"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult result = box.run(all);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.err, writeError);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  }
}

}  // namespace
}  // namespace e2e

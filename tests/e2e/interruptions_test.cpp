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

// The size of `path`, 0 while it does not exist.
uintmax_t fileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// SIGTERM and SIGHUP ask the program to end: at every stage it stops as for
// Ctrl+C, leaves no report or dump (a part of one would look complete) and
// ends by the signal, so that no stopped run passes for a success. Ctrl+C
// while the output is written keeps what was written, and exits 0.
TEST(Interruptions, TerminateAndHangUpLeaveNoOutputAndEndWithTheirSignal) {
  if (!runsNatively()) {
    GTEST_SKIP() << "SIGTERM and SIGHUP are Linux's; under Wine they reach Wine, not the program";
  }
  enum Stage { DatabaseScan, Unpacking, OutputOpened, ReportWritten, DumpWritten };
  const struct {
    const char* what;
    Stage stage;
  } stages[] = {
      {"during the database-file scan", DatabaseScan},
      {"while unpacking", Unpacking},
      // The report is open; the writer sorts the records before its first row.
      {"once the report is open", OutputOpened},
      {"while the report is written", ReportWritten},
      {"while the dump is written", DumpWritten},
  };
  for (const auto& s : stages) {
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
      const bool writing = s.stage == ReportWritten || s.stage == DumpWritten;
      // Ctrl+C before the writer: InterruptLeavesNoTemporaryFileAndOnlyAReportBegun.
      if (signalNumber == SIGINT && !writing) continue;
      SCOPED_TRACE(std::string(strsignal(signalNumber)) + " " + s.what);
      Sandbox box;
      std::vector<std::string> args = {"-noi", "-path=" + largeDataDir(), "-pr=tcp", "-out=out.txt"};
      if (s.stage == DumpWritten) args.push_back("-mode=c");
      std::unique_ptr<Child> child = box.start(args);
      const std::string output = box.path("out.txt");
      switch (s.stage) {
        case DatabaseScan:
          ASSERT_TRUE(child->waitForOutput(consoleText("Идет обработка dbs файлов     "), 30000));
          break;
        case Unpacking:
          // Beside the working database, unpacked copies of compressed inputs.
          ASSERT_TRUE(waitUntil([&] { return box.tempEntries().size() >= 2; }, 30000));
          break;
        case OutputOpened:
          ASSERT_TRUE(waitForFile(output, 30000));
          break;
        case ReportWritten:
        case DumpWritten:
          ASSERT_TRUE(waitUntil([&] { return fileSize(output) >= 4096; }, 60000));
          break;
      }
      child->sendSignal(signalNumber);
      const RunResult result = child->finish();
      EXPECT_FALSE(result.timedOut);
      EXPECT_EQ(box.tempEntries(), std::vector<std::string>{}) << "temporary files left behind";
      EXPECT_EQ(result.err, "");
      if (signalNumber == SIGINT) {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_GE(fileSize(output), 4096u) << "what was written is kept";
      } else {
        EXPECT_EQ(result.termSignal, signalNumber) << "exit code " << result.exitCode;
        EXPECT_EQ(box.rootEntries(), kOnlyInputs) << "an incomplete output was left";
      }
    }
  }
}

// SIGTERM while -stdout waits for a slow reader (the pipe is full) stops the
// run cleanly: once the questions are over a signal no longer breaks off a
// write, which would fail the run as a write error.
TEST(Interruptions, TerminateWhileStandardOutputWaitsForItsReaderIsACleanStop) {
  if (!runsNatively()) GTEST_SKIP() << "signals go to the runner, not the program";
  Sandbox box;
  // About 1.5 MB of lines, many times a pipe's buffer.
  std::vector<iptraffic_raw> records(20000);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].account_id = 1;
    records[i].srcaddr = ip(10, 0, 0, 1);
    records[i].dstaddr = ip(192, 168, 1, 1);
    records[i].dOctets = 1000;
    records[i].timestamp = kHour0 + static_cast<int32_t>(i % 3600);
  }
  box.addRawFile(kHour0, records);
  std::unique_ptr<Child> child = box.start({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  // The writer has begun; the test reads nothing more for a while, so the
  // program soon waits in a write.
  ASSERT_TRUE(child->waitForOutput("\n", 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) {
    child->sendSignal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const RunResult result = child->finish();
  EXPECT_EQ(result.err, "") << "the signal broke off a write";
  EXPECT_EQ(result.termSignal, SIGTERM) << "exit code " << result.exitCode;
  EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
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
  EXPECT_NE(result.exitCode, 0) << "a write error; standard error: " << result.err;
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
  // A device, named or reached through a link, is reported as incomplete
  // but, unlike a file, never removed; nor is the link.
  for (const std::string& out : {std::string("/dev/full"), std::string("full.lnk")}) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-a=1"}, {"-a=1", "-rep=3", "-bt=" + at(0)}, {"-a=2", "-mode=c"}}) {
      SCOPED_TRACE(out + " " + testing::PrintToString(args));
      Sandbox box;
      addSampleTraffic(box);
      std::filesystem::create_symlink("/dev/full", box.path("full.lnk"));
      std::vector<std::string> all = {"-noi", "-q", "-path=data", "-out=" + out};
      all.insert(all.end(), args.begin(), args.end());
      const RunResult result = box.run(all);
      EXPECT_NE(result.exitCode, 0);
      EXPECT_EQ(result.err, consoleText("Ошибка записи выходных данных, файл неполон: ") + out + "\n");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
      EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
      EXPECT_TRUE(std::filesystem::is_symlink(box.path("full.lnk")));
    }
  }
}

}  // namespace
}  // namespace e2e

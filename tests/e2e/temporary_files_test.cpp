// The temporary files of a run under pressure: a temporary directory too
// small for an unpacked input, files and links planted at the names the
// program will take, an interrupt while inputs are being unpacked, and
// standard handles closed at the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/sample_traffic.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The temporary directory holds at most `bytes`: a tmpfs of that size
// mounted over it where the test may mount (root), otherwise a file-size
// limit on every file of the program, which fails its writes the same way.
class SmallTemp {
 public:
  SmallTemp(const Sandbox& box, uint64_t bytes) : dir_(box.path("TEMP")) {
    if (geteuid() == 0) {
      const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
      mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    if (!mounted_) limit_.reset(new testing_support::FileSizeLimit(bytes));
  }
  ~SmallTemp() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool active() const { return mounted_ || limit_->active(); }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::unique_ptr<testing_support::FileSizeLimit> limit_;
};

iptraffic_raw foreignFlow(int32_t offset) {
  iptraffic_raw r{};
  r.account_id = 2;
  r.slink_id = 77;
  r.dOctets = 4000;
  r.prot = 6;
  r.timestamp = kHour0 + offset;
  return r;
}

// bzip2 data that unpacks to `copies` times `records` raw records: one
// stream, repeated.
std::string repeatedRawStream(size_t records, size_t copies) {
  std::string raw;
  for (size_t i = 0; i < records; ++i) raw += rawRecord(foreignFlow(static_cast<int32_t>(i % 3000)));
  const std::string stream = bzip2(raw);
  std::string all;
  for (size_t i = 0; i < copies; ++i) all += stream;
  return all;
}

// True once the process has ended; it is left to be waited for.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

uint64_t bytesIn(const std::string& dir) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code sizeError;
    const uintmax_t size = fs::file_size(it->path(), sizeError);
    if (!sizeError) total += size;
  }
  return total;
}

// A full temporary directory while an input is unpacked is a failed run, not
// a damaged input that is skipped: one line naming the temporary file, a
// non-zero exit, nothing left behind and no report.
TEST(TemporaryFiles, FullTemporaryDirectoryWhileUnpackingFailsTheRun) {
  const std::string lineStart = consoleText("Ошибка записи временного файла, обработка прервана: ");
  for (const bool database : {false, true}) {
    SCOPED_TRACE(database ? ".dbs.bz2" : ".vrx.bz2");
    Sandbox box;
    addSampleTraffic(box);
    // About 30 MB unpacked, in an hour that the period holds.
    const int32_t number = kHour0 + 7200;
    if (database) {
      box.addDatabaseFile(number, std::vector<iptraffic_raw>(300000, foreignFlow(7000)), true);
    } else {
      testing_support::writeFile(box.dataFile("iptraffic_raw_" + std::to_string(number) + ".vrx.bz2"),
                                 repeatedRawStream(40000, 10));
    }
    RunResult result;
    {
      SmallTemp temp(box, 12u << 20);
      if (!temp.active()) GTEST_SKIP() << "neither a tmpfs nor a file-size limit can be had here";
      result = box.run({"-noi", "-q", "-path=data", "-a=1", "-out=report.csv"});
      EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
    }
    EXPECT_NE(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find(lineStart), 0u) << result.err;
    EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  }
}

// A temporary folder that does not exist ends the run: the store's line
// gives the system's reason, the run's message follows, and both name the
// folder. Every piece reaches the console in its code page, whichever layer
// made it: the folder's name (the system's code page), the system's reason
// (Russian under Wine) and the program's words.
TEST(TemporaryFiles, MissingTemporaryFolderIsReportedReadably) {
  const std::string folder = "Временные";
  Sandbox box;
  addSampleTraffic(box);
  box.writeConfig("temp_path=" + systemText(box.path(folder)) + "\n");
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-out=report.csv"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(box.rootEntries(), kOnlyInputs);
  std::vector<std::string> err;
  std::istringstream in(fromConsoleText(result.err));
  for (std::string line; std::getline(in, line);) err.push_back(line);
  ASSERT_EQ(err.size(), 2u) << result.err;
  for (const std::string& line : err) {
    EXPECT_EQ(line.find("\uFFFD"), std::string::npos) << "garbled: " << line;
    EXPECT_NE(line.find(folder), std::string::npos) << line;
  }
  const std::string failed = ": Failed to create database file: ";
  EXPECT_EQ(err[0].rfind("Database ", 0), 0u) << err[0];
  const size_t at = err[0].find(failed);
  ASSERT_NE(at, std::string::npos) << err[0];
  const std::string reason = err[0].substr(at + failed.size());
  if (runsUnderWine()) {
    // Russian letters, two bytes each in UTF-8.
    EXPECT_NE(reason.find_first_of("\xD0\xD1"), std::string::npos) << reason;
  } else {
    EXPECT_EQ(reason, std::strerror(ENOENT));
  }
  EXPECT_EQ(err[1].rfind("Ошибка базы данных, обработка прервана: Failed to create working database ", 0),
            0u)
      << err[1];
}

// Files and links planted at the names the program will take are passed
// over: the report holds only the inputs' records, and nothing planted (nor
// what a link points to) is read, changed or removed.
TEST(TemporaryFiles, PlantedFilesAndLinksAtTheTemporaryNamesAreLeftAlone) {
  if (!runsAsLinuxProcess()) {
    GTEST_SKIP() << "the names hold the program's process id, known beforehand only on Linux";
  }
  Sandbox box;
  addSampleTraffic(box);
  // A database of foreign records that the filter would take.
  iptraffic_raw foreign = foreignFlow(4000);
  foreign.account_id = 1;
  const std::string foreignDb = box.path("foreign.dbs");
  writeDatabase(foreignDb, std::vector<iptraffic_raw>(2000, foreign));
  const std::string foreignBytes = testing_support::readFile(foreignDb);

  std::unique_ptr<Child> child =
      box.start({"-noi", "-q", "-path=data", "-a=1", "-stdout"}, /*held=*/true);
  const long now = static_cast<long>(std::time(nullptr));
  std::vector<std::string> planted;
  for (long t = now - 1; t <= now + 5; ++t) {
    for (unsigned counter = 0; counter < 16; ++counter) {
      char name[40];
      std::snprintf(name, sizeof name, "%08x_%08lx_%08x.tmp", static_cast<unsigned>(child->pid()),
                    t, counter);
      const std::string path = box.path("TEMP/") + name;
      switch (planted.size() % 3) {
        case 0:
          fs::copy_file(foreignDb, path);
          break;
        case 1:
          fs::create_symlink(foreignDb, path);
          break;
        case 2:
          fs::create_symlink(box.path("nothing"), path);
          break;
      }
      planted.push_back(name);
    }
  }
  child->release();
  const RunResult result = child->finish();

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400, 7320}));
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(box.tempEntries(), planted);
  for (size_t i = 0; i < planted.size(); i += 3) {
    EXPECT_EQ(testing_support::readFile(box.path("TEMP/" + planted[i])), foreignBytes);
  }
  EXPECT_EQ(testing_support::readFile(foreignDb), foreignBytes);
  EXPECT_FALSE(fs::exists(box.path("nothing")));
}

// Ctrl+C while inputs are being unpacked stops the unpacking at once: the
// temporary directory never comes near the size of the unpacked inputs, and
// the run ends as a cancelled one, leaving nothing behind.
TEST(TemporaryFiles, InterruptStopsUnpackingAtOnce) {
  if (!runsNatively() && !runsUnderWine()) {
    GTEST_SKIP() << "signals go to the runner, not the program";
  }
  Sandbox box;
  addSampleTraffic(box);
  // Two inputs of 1 GB each once unpacked.
  const std::string big = repeatedRawStream(100000, 140);
  for (const int32_t number : {kHour0 + 7200, kHour0 + 9000}) {
    testing_support::writeFile(box.dataFile("iptraffic_raw_" + std::to_string(number) + ".vrx.bz2"), big);
  }
  const uint64_t unpackedSize = 140ull * 100000 * 76;

  std::unique_ptr<Child> child = box.start({"-noi", "-q", "-path=data", "-a=1", "-out=report.csv"});
  const std::string temp = box.path("TEMP");
  while (bytesIn(temp) < (16u << 20) && !hasEnded(child->pid())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child->sendSignal(SIGINT);
  uint64_t largest = 0;
  while (!hasEnded(child->pid())) {
    largest = std::max(largest, bytesIn(temp));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const RunResult result = child->finish();
  expectCleanExit(box, result);
  EXPECT_LT(largest, unpackedSize / 4) << "the unpacking went on after the interrupt";
  EXPECT_EQ(box.rootEntries(), kOnlyInputs);
}

// What the open descriptors of process `pid` name, by number.
std::map<int, std::string> openFiles(pid_t pid) {
  std::map<int, std::string> files;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(it->path(), linkError);
    if (!linkError) files[std::stoi(it->path().filename().string())] = target.string();
  }
  return files;
}

// Reads the non-blocking `fd` until its writer, `child`, closes it; false
// after `timeoutMs` without an end, or when the child ended with nothing
// left to read and no end seen (it never opened the FIFO).
bool readToEnd(int fd, const Child& child, std::string& out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool ended = child.hasEnded();
    pollfd ready = {fd, POLLIN, 0};
    poll(&ready, 1, ended ? 0 : 100);
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n < 0 && errno == EAGAIN && ended) return false;
  }
  return false;
}

// Started with its standard handles closed, as some schedulers start
// programs, the program writes the same report as with them open, and no
// file of the run takes the number of a standard handle: the progress lines
// and the line on the skipped input would be written into it.
TEST(TemporaryFiles, ClosedStandardHandlesAreNeverTakenByAFileOfTheRun) {
  if (!runsNatively()) GTEST_SKIP() << "looks at the descriptors of a Linux process";
  Sandbox box;
  // A report many times the size of a pipe's buffer: written into a FIFO
  // that is not read yet, the run waits with its files open.
  std::vector<iptraffic_raw> records;
  for (int32_t i = 0; i < 10000; ++i) records.push_back(foreignFlow(i % 3600));
  box.addRawFile(kHour0, records);
  testing_support::writeFile(box.dataFile("iptraffic_raw_" + std::to_string(kHour0 + 3600) + ".dbs"),
                             "not a database");
  const std::vector<std::string> args = {"-noi", "-path=data", "-a=2", "-out=report.csv"};

  const RunResult piped = box.run(args);
  expectCleanExit(box, piped);
  ASSERT_NE(piped.err, "") << "the skipped input was not named";
  const std::string expected = box.output("report.csv");
  fs::remove(box.path("report.csv"));

  ASSERT_EQ(mkfifo(box.path("report.csv").c_str(), 0600), 0);
  std::unique_ptr<Child> child = box.start(args, false, StandardHandles::Closed);
  // Opened once the program is started, so that only the program can hold
  // it open for writing; not blocking, so that the test never waits on it.
  const int fifo = ::open(box.path("report.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string fifoPath = fs::canonical(box.path("report.csv")).string();
  std::map<int, std::string> files;
  for (int waited = 0; waited < 30000 && !child->hasEnded(); waited += 2) {
    files = openFiles(child->pid());
    if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second == fifoPath; })) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(files[fd], "/dev/null") << "descriptor " << fd;

  std::string report;
  EXPECT_TRUE(readToEnd(fifo, *child, report, 60000));
  close(fifo);
  const RunResult closed = child->finish();
  expectCleanExit(box, closed);
  EXPECT_TRUE(report == expected) << "the report differs: " << report.size() << " bytes instead of "
                                  << expected.size();
}

}  // namespace
}  // namespace e2e

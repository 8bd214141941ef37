// Inputs that a run skips, and outputs that fail: every skipped input is
// named on standard error while the rest is reported, nothing under a data
// file's name makes the run wait, a damaged database stops the run, and a
// report that cannot be written in full does not stay behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/input_files.h"
#include "e2e/e2e_support.h"
#include "e2e/sample_traffic.h"
#include "support/database_shapes.h"

namespace e2e {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// True when exactly one line of `err` begins with `start` and names `file`.
bool oneLineNames(const std::string& err, const std::string& start, const std::string& file) {
  int found = 0;
  for (const std::string& line : lines(err)) {
    if (line.compare(0, start.size(), start) == 0 && line.find(file) != std::string::npos) ++found;
  }
  return found == 1;
}

std::string name(int32_t offset, const std::string& suffix) {
  return "iptraffic_raw_" + std::to_string(kHour0 + offset) + suffix;
}

TEST(SkippedInputs, EachSkippedInputIsNamedOnStandardErrorAndTheRestIsReported) {
  Sandbox box;
  addSampleTraffic(box);
  const std::string notUnpacked = consoleText("Файл данных не распаковывается, пропущен: ");
  const std::string notReadable = consoleText("Файл данных не читается, пропущен: ");
  // Compressed copies that are no bzip2 data, of both kinds.
  testing_support::writeFile(box.dataFile(name(900, ".vrx.bz2")), "not bzip2 data");
  testing_support::writeFile(box.dataFile(name(14400, ".dbs.bz2")), "BZh9 cut short");
  // Listed with a leading zero, looked for without it: not there.
  testing_support::writeFile(box.dataFile("iptraffic_raw_0" + std::to_string(kHour0 + 2000) + ".vrx"),
                             "");
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  expectCleanExit(box, result);
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400, 7320}));
  EXPECT_EQ(lines(result.err).size(), 3u) << result.err;
  EXPECT_TRUE(oneLineNames(result.err, notUnpacked, name(900, ".vrx.bz2"))) << result.err;
  EXPECT_TRUE(oneLineNames(result.err, notUnpacked, name(14400, ".dbs.bz2"))) << result.err;
  EXPECT_TRUE(oneLineNames(result.err, notReadable, name(2000, ".vrx"))) << result.err;
}

TEST(SkippedInputs, NamesThatAreNoRegularFilesAreSkippedWithoutWaiting) {
  if (!runsAsLinuxProcess()) GTEST_SKIP() << "FIFOs are Linux's; the Windows program meets none";
  Sandbox box;
  addSampleTraffic(box);
  // A FIFO opened for reading waits for a writer: none ever comes.
  const std::vector<std::string> fifos = {name(900, ".vrx"), name(1000, ".vrx.bz2"),
                                          name(14400, ".dbs"), name(18000, ".dbs.bz2")};
  for (const std::string& fifo : fifos) {
    ASSERT_EQ(mkfifo(box.dataFile(fifo).c_str(), 0600), 0) << fifo;
  }
  std::filesystem::create_directory(box.dataFile(name(1100, ".vrx")));
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  ASSERT_FALSE(result.timedOut);
  expectCleanExit(box, result);
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400, 7320}));
  // One line each; the one for the database is the store's.
  EXPECT_EQ(lines(result.err).size(), 5u) << result.err;
  const std::string notReadable = consoleText("Файл данных не читается, пропущен: ");
  for (const std::string& skipped :
       {name(900, ".vrx"), name(1000, ".vrx.bz2"), name(18000, ".dbs.bz2"), name(1100, ".vrx")}) {
    EXPECT_TRUE(oneLineNames(result.err, notReadable, skipped)) << skipped << "\n" << result.err;
  }
  EXPECT_TRUE(oneLineNames(result.err, "Database ", name(14400, ".dbs"))) << result.err;
}

TEST(SkippedInputs, DatabaseThatItsWriterHoldsOpenIsRead) {
  // The billing system may still be writing the newest file; like a raw
  // file, such a database is read (Windows refused it for the sharing).
  Sandbox box;
  addSampleTraffic(box);
  const std::string held = box.dataFile(name(10800, ".dbs"));
  std::unique_ptr<testing_support::FileHeldForWriting> here;
  std::unique_ptr<Child> holder;
  if (runsAsLinuxProcess()) {
    here.reset(new testing_support::FileHeldForWriting(held));
    ASSERT_TRUE(here->held());
  } else {
    // Only another Windows process puts the Windows program's sharing to the test.
    const char* tool = std::getenv("OSTREL_FILE_HOLDER");
    if (tool == nullptr || !runsUnderWine()) GTEST_SKIP() << "needs OSTREL_FILE_HOLDER under Wine";
    holder = box.startTool(tool, {held});
    ASSERT_TRUE(holder->waitForOutput("held", 30000)) << holder->finish().exitCode;
  }
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  expectCleanExit(box, result);
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400, 7320}));
  EXPECT_EQ(result.err, "");
  if (holder) {
    EXPECT_EQ(holder->finish().exitCode, 0);
  }
}

TEST(SkippedInputs, DatabasesThatCannotBeReadAreSkippedWithOneLineNamingThem) {
  // Not damaged, only unreadable: one line, the rest reported. A plain file
  // gets the store's line; an unpacked copy is named by its .bz2, with the
  // store's reason, never by the temporary file it was unpacked into.
  const std::string database = name(10800, ".dbs");
  const std::string notReadable = consoleText("Файл данных не читается, пропущен: ");
  std::string clean;
  {
    Sandbox box;
    addSampleTraffic(box);
    clean = testing_support::readFile(box.dataFile(database));
  }
  for (const testing_support::DatabaseShape& shape : testing_support::unreadableDatabases(clean)) {
    SCOPED_TRACE(shape.what);
    std::string reason;  // the store's, from the plain file's line
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(compressed ? ".dbs.bz2" : ".dbs");
      Sandbox box;
      addSampleTraffic(box);
      if (compressed) {
        std::filesystem::remove(box.dataFile(database));
        testing_support::writeFile(box.dataFile(database + ".bz2"), bzip2(shape.bytes));
      } else {
        testing_support::writeFile(box.dataFile(database), shape.bytes);
      }
      const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
      expectCleanExit(box, result);
      EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800, 3630, 5400}));
      ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
      const std::string line = lines(result.err)[0];
      if (!compressed) {
        EXPECT_TRUE(oneLineNames(result.err, "Database ", database)) << result.err;
        const std::string named = database + ": ";
        ASSERT_NE(line.find(named), std::string::npos) << line;
        reason = line.substr(line.find(named) + named.size());
      } else {
        EXPECT_TRUE(oneLineNames(result.err, notReadable, database + ".bz2 (" + reason + ")"))
            << result.err;
        EXPECT_EQ(result.err.find(".tmp"), std::string::npos) << result.err;
      }
    }
  }
}

// Makes both compressed copies of the sample traffic (the raw file's and
// the database's) unreadable by `spoil` and checks that each is skipped with
// one line naming it with `reason` (when given), never as a plain file that
// does not exist. False from `spoil`: the test cannot be made here, for the
// reason `whyNot`.
void expectUnreadableCompressedCopiesNamed(bool (*spoil)(const std::string& path),
                                           const std::string& reason, const char* whyNot) {
  Sandbox box;
  addSampleTraffic(box);
  const std::string database = box.dataFile(name(10800, ".dbs"));
  testing_support::writeFile(database + ".bz2", bzip2(testing_support::readFile(database)));
  std::filesystem::remove(database);
  const std::vector<std::string> spoiled = {name(3600, ".vrx.bz2"), name(10800, ".dbs.bz2")};
  for (const std::string& file : spoiled) {
    if (!spoil(box.dataFile(file))) GTEST_SKIP() << whyNot;
  }
  const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-stdout"});
  expectCleanExit(box, result);
  EXPECT_EQ(stdoutTimes(result.out), (std::vector<int32_t>{60, 1800}));
  EXPECT_EQ(lines(result.err).size(), 2u) << result.err;
  for (const std::string& file : spoiled) {
    EXPECT_TRUE(oneLineNames(result.err, consoleText("Файл данных не читается, пропущен: "),
                             file + " (" + reason))
        << file << "\n" << result.err;
  }
}

TEST(SkippedInputs, CompressedCopyWithoutReadPermissionIsSkippedNamingIt) {
  expectUnreadableCompressedCopiesNamed(
      [](const std::string& path) {
        // Root reads any file: then there is nothing to test.
        return chmod(path.c_str(), 0) == 0 && access(path.c_str(), R_OK) != 0;
      },
      runsAsLinuxProcess() ? std::strerror(EACCES) : "",
      "the tests run as a user who reads any file (root); the link loop stands in");
}

TEST(SkippedInputs, CompressedCopyBehindALinkLoopIsSkippedNamingIt) {
  // Unreadable for root too: a link to itself cannot be followed.
  if (!runsAsLinuxProcess()) GTEST_SKIP() << "Wine may say a link loop is no file at all";
  expectUnreadableCompressedCopiesNamed(
      [](const std::string& path) {
        std::filesystem::remove(path);
        return testing_support::makeSymlink(std::filesystem::path(path).filename().string(), path);
      },
      std::strerror(ELOOP), "no symbolic link can be made here");
}

// A run that damage in `database` stopped: non-zero exit, one line naming
// the file, no report, nothing left in TEMP.
void expectStoppedByDamage(const Sandbox& box, const RunResult& result, const std::string& database) {
  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(box.tempEntries(), std::vector<std::string>{}) << "temporary files left behind";
  EXPECT_EQ(box.rootEntries(), kOnlyInputs) << "a report was left behind";
  EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
  EXPECT_TRUE(oneLineNames(result.err, consoleText("Файл данных поврежден, обработка прервана: "), database))
      << result.err;
}

TEST(DamagedInputs, DamageFoundInADatabaseStopsTheRun) {
  // Found at open or while the rows are read, in a plain or a compressed
  // copy: one line naming the file, no report, nothing left in TEMP.
  std::string clean;
  {
    Sandbox box;
    addSampleTraffic(box);
    clean = testing_support::readFile(box.dataFile(name(10800, ".dbs")));
  }
  auto expectStop = [&](const testing_support::DatabaseShape& shape, bool compressed) {
    SCOPED_TRACE(shape.what);
    SCOPED_TRACE(compressed ? ".dbs.bz2" : ".dbs");
    Sandbox box;
    addSampleTraffic(box);
    const std::string database = name(10800, compressed ? ".dbs.bz2" : ".dbs");
    std::filesystem::remove(box.dataFile(name(10800, ".dbs")));
    testing_support::writeFile(box.dataFile(database), compressed ? bzip2(shape.bytes) : shape.bytes);
    const RunResult result = box.run({"-noi", "-q", "-path=data", "-a=1", "-out=report.csv"});
    expectStoppedByDamage(box, result, database);
  };
  const std::vector<testing_support::DatabaseShape> shapes = testing_support::damagedDatabases(clean);
  for (const testing_support::DatabaseShape& shape : shapes) expectStop(shape, false);
  expectStop(shapes.front(), true);
}

TEST(DamagedInputs, AFieldLayoutDamagedInTheTableDescriptionStopsTheRun) {
  // 300 records; the offset of dOctets in the table description was
  // changed to that of dPkts. Read as it stands, the summary would total
  // the packet counts.
  const std::string fixture = testing_support::sharedDir() + "/fixtures/faults/td_field_offset.dbs.bz2";
  testing_support::ScratchDir scratch;
  const std::string unpacked = scratch.file("td.dbs");
  FILE* in = std::fopen(fixture.c_str(), "rb");
  ASSERT_TRUE(in != nullptr && unpackBzip2(in, unpacked)) << fixture;  // closes `in`
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? ".dbs.bz2" : ".dbs");
    Sandbox box;
    const std::string database = std::string("iptraffic_raw_1200006000") + (compressed ? ".dbs.bz2" : ".dbs");
    testing_support::writeFile(box.dataFile(database),
                               testing_support::readFile(compressed ? fixture : unpacked));
    const RunResult result =
        box.run({"-noi", "-q", "-path=data", "-pr=6", "-rep=3", "-bt=1200000000", "-u=b", "-out=report.csv"});
    expectStoppedByDamage(box, result, database);
  }
}

// One input of each kind that ends in a line of its own during the scan:
// the run's stop, a skip line and the store's line, with the start of that
// line (UTF-8).
struct InputWithALine {
  const char* what;
  std::string file;
  std::string bytes;
  std::string lineStart;
};
std::vector<InputWithALine> inputsWithALine() {
  std::string clean;
  {
    Sandbox box;
    addSampleTraffic(box);
    clean = testing_support::readFile(box.dataFile(name(10800, ".dbs")));
  }
  return {
      {"damaged database", name(10800, ".dbs"), testing_support::damagedDatabases(clean).front().bytes,
       "Файл данных поврежден, обработка прервана: "},
      {"compressed copy that does not unpack", name(900, ".vrx.bz2"), "not bzip2 data",
       "Файл данных не распаковывается, пропущен: "},
      {"database that does not open", name(10800, ".dbs"),
       testing_support::unreadableDatabases(clean).front().bytes, "Database "},
  };
}

TEST(DamagedInputs, NamesInAFolderWithARussianNameStayReadable) {
  // The names come from the system in its code page; every line shows them
  // in the console's, beside the program's words.
  const std::string folder = "Битые данные";
  const std::string separator = runsUnderWine() ? "\\" : "/";
  for (const InputWithALine& c : inputsWithALine()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    addSampleTraffic(box);
    testing_support::writeFile(box.dataFile(c.file), c.bytes);
    std::filesystem::rename(box.path("data"), box.path(folder));
    const RunResult result = box.run({"-noi", "-q", "-path=" + folder, "-a=1", "-out=report.csv"});
    const std::vector<std::string> err = lines(fromConsoleText(result.err));
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_EQ(err[0].rfind(c.lineStart, 0), 0u) << err[0];
    EXPECT_NE(err[0].find(folder + separator + c.file), std::string::npos) << err[0];
  }
}

TEST(SkippedInputs, MessagesDuringAScanStartOnALineOfTheirOwn) {
  // Standard output and standard error on one terminal: a line about an
  // input, the store's line or the one that stops the run never continues
  // the scan's progress line.
  for (const InputWithALine& c : inputsWithALine()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    addSampleTraffic(box);
    testing_support::writeFile(box.dataFile(c.file), c.bytes);
    const RunResult result =
        box.start({"-noi", "-path=data", "-a=1", "-out=report.csv"}, false, StandardHandles::Merged)
            ->finish();
    ASSERT_FALSE(result.timedOut);
    const std::string message = consoleText(c.lineStart);
    int found = 0;
    for (const std::string& line : lines(result.out)) {
      const size_t at = line.find(message);
      if (at == std::string::npos) continue;
      ++found;
      EXPECT_EQ(at, 0u) << line;
      EXPECT_NE(line.find(c.file), std::string::npos) << line;
    }
    EXPECT_EQ(found, 1) << result.out;
  }
}

// A small file system of its own, mounted for the life of the object.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& size) {
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

 private:
  testing_support::ScratchDir dir_;
  bool mounted_ = false;
};

TEST(SkippedInputs, ReportThatFailsMidWriteIsRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the report goes to a small tmpfs";
  SmallFileSystem small("64k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  Sandbox box;
  // About 300 KB of report lines for 64 KB of room.
  std::vector<iptraffic_raw> records(3000);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].account_id = 1;
    records[i].srcaddr = ip(10, 0, 0, 1);
    records[i].dstaddr = ip(192, 168, 1, 1);
    records[i].prot = 6;
    records[i].dOctets = 1000;
    records[i].timestamp = kHour0 + static_cast<int32_t>(i);
  }
  box.addRawFile(kHour0, records);
  const std::string report = small.path() + "/report.csv";
  // Named through a link, the report is removed, and the link stays: it is
  // not the run's to remove. (Under Wine a Linux link is no Windows link.)
  const std::string link = box.path("report.lnk");
  std::filesystem::create_symlink(report, link);
  std::vector<std::string> outputs = {report};
  if (runsAsLinuxProcess()) outputs.push_back(link);
  for (const std::string& out : outputs) {
    for (const bool dump : {false, true}) {
      SCOPED_TRACE(out + (dump ? " dump" : " report"));
      std::vector<std::string> args = {"-noi", "-q", "-path=data", "-a=1", "-out=" + out};
      if (dump) args.push_back("-mode=c");
      const RunResult result = box.run(args);
      EXPECT_NE(result.exitCode, 0);
      EXPECT_EQ(result.err, consoleText("Ошибка записи выходных данных, файл удален: ") + out + "\n");
      EXPECT_FALSE(testing_support::fileExists(report));
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_EQ(box.tempEntries(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace e2e

#include "core/input_files.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "core/run_error.h"
#include "core/settings.h"
#include "core/working_db.h"
#include "support/bzip2_data.h"
#include "support/test_support.h"

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

using testing_support::noise;
std::string compress(const std::string& data) { return testing_support::bzip2Stream(data); }


std::string dirWithSeparator(const ScratchDir& dir) { return dir.path() + platform::kPathSeparator; }

void touch(const ScratchDir& dir, const std::string& name) { writeFile(dir.file(name), "x"); }

class InputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    settings.tempPath = temp.path();
  }
  void TearDown() override {
    settings = Settings{};
    clearCancel();
  }

  // Runs unpackBzip2 over `compressed`; returns the unpacked bytes, or
  // nullptr-like failure as an empty optional.
  bool unpack(const std::string& compressed, std::string& unpacked) {
    writeFile(inputs.file("in.bz2"), compressed);
    FILE* in = std::fopen(inputs.file("in.bz2").c_str(), "rb");
    std::string target = makeTempName();
    bool ok = unpackBzip2(in, target);
    if (ok) {
      unpacked = readFile(target);
      platform::removeFile(target);
    } else {
      EXPECT_FALSE(fileExists(target));
    }
    EXPECT_TRUE(temp.entries().empty());
    return ok;
  }

  ScratchDir temp;
  ScratchDir inputs;
};

}  // namespace

TEST_F(InputFilesTest, ChoosesFilesOfThePeriodInReadingOrder) {
  struct Case {
    InputFileKind kind;
    std::vector<int> files;
    int32_t begin, end;
    std::vector<int32_t> chosen;
  } cases[] = {
      // A boundary file that the interval holds already is not read twice.
      {DatabaseFile, {50, 100, 150, 200, 250}, 100, 200, {200, 150, 100}},
      {DatabaseFile, {50, 100, 150, 250}, 100, 200, {250, 150, 100}},
      {DatabaseFile, {150, 250, 300}, -1, 200, {250, 150}},
      {DatabaseFile, {150, 250, 300}, 200, -1, {300, 250}},
      {DatabaseFile, {150, 250, 300}, -1, -1, {300, 250, 150}},
      {DatabaseFile, {10, 20}, 100, 200, {}},
      {RawFile, {50, 90, 150, 250}, 100, 200, {90, 150}},
      {RawFile, {50, 100, 150}, 100, 200, {150, 100}},
      {RawFile, {50, 90, 150}, 100, -1, {90, 150}},
      {RawFile, {150, 250}, -1, 200, {150}},
      {RawFile, {150, 250}, -1, -1, {250, 150}},
      {RawFile, {500}, 100, 200, {500}},  // a lone file is read whatever the period
      {RawFile, {}, -1, -1, {}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (int n : c.files) {
      touch(dir, "iptraffic_raw_" + std::to_string(n) + plainSuffix(c.kind));
    }
    EXPECT_EQ(selectInputFiles(dirWithSeparator(dir), c.kind, c.begin, c.end), c.chosen)
        << (c.kind == DatabaseFile ? "database" : "raw") << " files, period " << c.begin << ".."
        << c.end;
  }
}

TEST_F(InputFilesTest, AcceptsOnlyNamesOfTheKind) {
  ScratchDir dir;
  for (const char* name :
       {"iptraffic_raw_1200000000.dbs.BZ2", "iptraffic_raw_12a4.dbs", "iptraffic_raw_123.dbs.old",
        "iptraffic_raw_7.vrx", "iptraffic_raw_", "IPTRAFFIC_RAW_8.dbs", "other_9.dbs",
        "iptraffic_raw_.dbs", "iptraffic_raw_0042.dbs.bz2", "iptraffic_raw_4294967297.dbs"}) {
    touch(dir, name);
  }
  std::vector<int32_t> chosen = selectInputFiles(dirWithSeparator(dir), DatabaseFile, -1, -1);
  // 4294967297 wraps to 1. Windows file names ignore case: there
  // IPTRAFFIC_RAW_8.dbs is listed, and opened as iptraffic_raw_8.dbs.
  const bool namesIgnoreCase = platform::kPathSeparator == '\\';
  EXPECT_EQ(chosen, namesIgnoreCase ? (std::vector<int32_t>{42, 8, 1, 0})
                                    : (std::vector<int32_t>{42, 1, 0}));
  EXPECT_EQ(inputFileName("d/", 0, ".dbs"), "d/iptraffic_raw_0.dbs");
}

TEST_F(InputFilesTest, DirectoryWithoutTrailingSeparatorFindsNothing) {
  ScratchDir dir;
  touch(dir, "iptraffic_raw_100.vrx");
  touch(dir, "iptraffic_raw_200.vrx");
  EXPECT_TRUE(selectInputFiles(dir.path(), RawFile, -1, -1).empty());
  EXPECT_TRUE(selectInputFiles(dir.path() + "/missing/", RawFile, -1, -1).empty());
}

TEST_F(InputFilesTest, CompressedCopyWinsOverPlainCopy) {
  ScratchDir dir;
  writeFile(dir.file("iptraffic_raw_5.vrx"), "plain");
  writeFile(dir.file("iptraffic_raw_5.vrx.bz2"), compress("packed"));
  std::string d = dirWithSeparator(dir);
  // One number, read once, from the compressed copy.
  EXPECT_EQ(selectInputFiles(d, RawFile, -1, -1), (std::vector<int32_t>{5}));

  PreparedInput prepared = prepareInputFile(d, 5, RawFile);
  EXPECT_TRUE(prepared.ok);
  EXPECT_TRUE(prepared.isTemporary);
  EXPECT_EQ(readFile(prepared.path), "packed");
  platform::removeFile(prepared.path);

  PreparedInput plain = prepareInputFile(d, 6, RawFile);
  EXPECT_TRUE(plain.ok);
  EXPECT_FALSE(plain.isTemporary);
  EXPECT_EQ(plain.path, d + "iptraffic_raw_6.vrx");
}

TEST_F(InputFilesTest, UnpacksEveryStreamAndRejectsDamage) {
  const std::string first = noise(20000, 1) + std::string(30000, 'a');
  const std::string second = "second stream";
  const std::string one = compress(first);
  const std::string two = one + compress(second);
  std::string out;

  EXPECT_TRUE(unpack(one, out));
  EXPECT_EQ(out, first);
  EXPECT_TRUE(unpack(two, out));
  EXPECT_EQ(out, first + second);

  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"truncated", one.substr(0, one.size() - 10)},
      {"trailing garbage", one + "garbage"},
      {"one trailing byte", two + "\n"},
      {"not bzip2", "plain text, not compressed"},
      {"corrupt block", one.substr(0, 100) + std::string(50, '\x55') + one.substr(150)},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(unpack(b.bytes, out)) << b.what;
  }
}

TEST_F(InputFilesTest, UnpacksFilesEndingOnAReadBoundary) {
  // The library reads its input 5000 bytes at a time; a file whose last
  // stream ends exactly at such a boundary must not be taken for a truncated
  // one. Build such files from one large stream and two small ones whose
  // sizes make up the rest exactly.
  std::map<size_t, std::string> smallBySize;  // compressed size -> its input
  for (size_t k = 0; k < 400; ++k) smallBySize.emplace(compress(noise(k, 3)).size(), noise(k, 3));
  for (size_t target : {5000u, 10000u}) {
    const std::string big = noise(target - 900, 11);
    const std::string bigPacked = compress(big);
    const size_t rest = target - bigPacked.size();
    bool built = false;
    for (const auto& first : smallBySize) {
      auto second = smallBySize.find(rest - first.first);
      if (first.first >= rest || second == smallBySize.end()) continue;
      const std::string packed = bigPacked + compress(first.second) + compress(second->second);
      ASSERT_EQ(packed.size(), target);
      std::string out;
      EXPECT_TRUE(unpack(packed, out)) << target;
      EXPECT_EQ(out, big + first.second + second->second);
      built = true;
      break;
    }
    EXPECT_TRUE(built) << "no file of " << target << " bytes could be built";
  }
}

TEST_F(InputFilesTest, DoesNotWriteThroughAnExistingFileOrLink) {
  std::string target = temp.file("taken.tmp");
  writeFile(temp.file("victim"), "keep");
  if (!testing_support::makeSymlink(temp.file("victim"), target)) {
    GTEST_SKIP() << "symbolic links are not available here";
  }
  writeFile(inputs.file("in.bz2"), compress("data"));
  FILE* in = std::fopen(inputs.file("in.bz2").c_str(), "rb");
  EXPECT_FALSE(unpackBzip2(in, target));
  EXPECT_EQ(readFile(temp.file("victim")), "keep");
}

// Names the next calls of makeTempName may give, a few seconds ahead: the
// test plants things there before the code under test takes its names.
std::vector<std::string> upcomingTempNames() {
  const std::string current = makeTempName();
  const size_t unique = current.size() - 30;  // "%08x_%08x_%08x.tmp"
  const std::string prefix = current.substr(0, unique + 9);
  const unsigned long now = std::stoul(current.substr(unique + 9, 8), nullptr, 16);
  const unsigned long counter = std::stoul(current.substr(unique + 18, 8), nullptr, 16);
  std::vector<std::string> names;
  for (unsigned long t = now; t < now + 3; ++t) {
    for (unsigned long c = counter + 1; c <= counter + 6; ++c) {
      char part[32];
      std::snprintf(part, sizeof part, "%08lx_%08lx.tmp", t, c);
      names.push_back(prefix + part);
    }
  }
  return names;
}

// Every temporary file is created under a free name: a file or a link that
// stands at the next names is passed over, and neither it nor what a link
// points to is read, written or removed.
TEST_F(InputFilesTest, TemporaryFilesPassOverNamesThatAreTaken) {
  const bool links = testing_support::makeSymlink(inputs.file("victim"), inputs.file("probe"));
  writeFile(inputs.file("victim"), "keep");
  writeFile(inputs.file("iptraffic_raw_5.vrx.bz2"), compress("packed"));
  const std::string d = dirWithSeparator(inputs);
  struct Case {
    const char* what;
    std::function<std::string()> create;  // the new temporary file's name
  } cases[] = {
      {"unpacked input",
       [&] {
         PreparedInput prepared = prepareInputFile(d, 5, RawFile);
         EXPECT_TRUE(prepared.ok);
         EXPECT_EQ(readFile(prepared.path), "packed");
         return prepared.path;
       }},
      {"unpacked input, ahead of the scan",
       [&] {
         InputPreparer preparer(d, {5, 5}, RawFile);
         PreparedInput prepared = preparer.take(0);
         EXPECT_EQ(readFile(prepared.path), "packed");
         return prepared.path;
       }},
      {"working database",
       [&] {
         const std::string name = createWorkingDatabase();
         std::unique_ptr<dbDatabase> db = makeReadingDatabase();
         EXPECT_TRUE(db->open(name.c_str(), 0, 0));
         db->close();
         return name;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> planted = upcomingTempNames();
    for (size_t i = 0; i < planted.size(); ++i) {
      if (links && i % 2 == 1) {
        ASSERT_TRUE(testing_support::makeSymlink(inputs.file("victim"), planted[i]));
      } else {
        writeFile(planted[i], "planted");
      }
    }
    const std::string name = c.create();
    EXPECT_EQ(std::find(planted.begin(), planted.end(), name), planted.end()) << name;
    EXPECT_TRUE(platform::removeFile(name));
    for (size_t i = 0; i < planted.size(); ++i) {
      EXPECT_EQ(readFile(planted[i]), links && i % 2 == 1 ? "keep" : "planted");
      platform::removeFile(planted[i]);
    }
    EXPECT_EQ(readFile(inputs.file("victim")), "keep");
    EXPECT_TRUE(temp.entries().empty());
  }
}

// A temporary directory that cannot take the unpacked data is no damage of
// the input: preparing tells a write error, naming the file and the reason,
// and the preparer of a scan raises it instead of letting the file be
// skipped. Nothing is left behind.
TEST_F(InputFilesTest, WriteErrorsWhileUnpackingAreNotDamage) {
  writeFile(inputs.file("iptraffic_raw_5.vrx.bz2"), compress(noise(3 << 19, 5)));
  const std::string d = dirWithSeparator(inputs);
  {
    // A temporary directory that is gone.
    settings.tempPath = temp.file("missing");
    InputPreparer preparer(d, {5}, RawFile);
    EXPECT_THROW(preparer.take(0), TemporaryFileError);
    settings.tempPath = temp.path();
  }
  {
    testing_support::FileSizeLimit limit(1 << 20);
    if (!limit.active()) GTEST_SKIP() << "no file-size limit on this platform";
    PreparedInput prepared = prepareInputFile(d, 5, RawFile);
    EXPECT_FALSE(prepared.ok);
    EXPECT_EQ(prepared.failure, UnpackFailure::WriteError);
    EXPECT_EQ(prepared.error.compare(0, prepared.path.size(), prepared.path), 0) << prepared.error;
    EXPECT_GT(prepared.error.size(), prepared.path.size() + 2) << "no reason given";
    EXPECT_TRUE(temp.entries().empty());

    InputPreparer preparer(d, {5, 5, 5}, RawFile);
    EXPECT_THROW(preparer.take(0), TemporaryFileError);
  }
  EXPECT_TRUE(temp.entries().empty());
}

// Cancel stops an unpacking at its next block, and the unpacked part is
// deleted; the file is not reported damaged.
TEST_F(InputFilesTest, CancelStopsUnpacking) {
  writeFile(inputs.file("iptraffic_raw_5.vrx.bz2"), compress(noise(1 << 20, 5)));
  requestCancel();
  PreparedInput prepared = prepareInputFile(dirWithSeparator(inputs), 5, RawFile);
  clearCancel();
  EXPECT_FALSE(prepared.ok);
  EXPECT_EQ(prepared.failure, UnpackFailure::Cancelled);
  EXPECT_TRUE(temp.entries().empty());
}

// A scan that takes its files after a cancel gets each one cancelled, as
// preparing it alone would give (the file taken is prepared even then),
// and nothing is left in the temporary directory.
TEST_F(InputFilesTest, FilesTakenAfterACancelAreCancelled) {
  std::vector<int32_t> chosen;
  for (int32_t n = 1; n <= 4; ++n) {
    writeFile(inputs.file("iptraffic_raw_" + std::to_string(n) + ".vrx.bz2"),
              compress(noise(100000, static_cast<unsigned>(n))));
    chosen.push_back(n);
  }
  testing_support::Watchdog watchdog(30, "InputFilesTest: files taken after a cancel");
  requestCancel();
  {
    InputPreparer preparer(dirWithSeparator(inputs), chosen, RawFile);
    for (size_t i = 0; i < chosen.size(); ++i) {
      const PreparedInput prepared = preparer.take(i);
      EXPECT_FALSE(prepared.ok) << i;
      EXPECT_EQ(prepared.failure, UnpackFailure::Cancelled) << i;
    }
  }
  clearCancel();
  EXPECT_TRUE(temp.entries().empty());
}

// Files unpacked at the same time into a temporary directory that holds
// only one or two of them: the run must not fail where preparing the files
// one by one would have succeeded.
TEST_F(InputFilesTest, UnpackingAheadFallsBackToOneAtATimeWhenTheDirectoryFills) {
  testing_support::SmallTmpfs small(temp.path(), 1u << 20);
  if (!small.mounted()) GTEST_SKIP() << "needs a small tmpfs (Linux, root)";
  std::vector<int32_t> chosen;
  for (int32_t n = 1; n <= 6; ++n) {
    writeFile(inputs.file("iptraffic_raw_" + std::to_string(n) + ".vrx.bz2"),
              compress(noise(600000, static_cast<unsigned>(n))));
    chosen.push_back(n);
  }
  InputPreparer preparer(dirWithSeparator(inputs), chosen, RawFile);
  for (size_t i = 0; i < chosen.size(); ++i) {
    PreparedInput prepared = preparer.take(i);
    ASSERT_TRUE(prepared.ok) << i;
    EXPECT_EQ(readFile(prepared.path), noise(600000, static_cast<unsigned>(chosen[i])));
    platform::removeFile(prepared.path);
  }
}

// With the smallest budget every unpacking ahead pauses after its first
// block and goes on once the scan reaches it: each file still arrives whole,
// in order. Files paused and never taken are removed by the destructor.
TEST_F(InputFilesTest, UnpackingAheadPausesAndResumes) {
  std::vector<int32_t> chosen;
  for (int32_t n = 1; n <= 6; ++n) {
    writeFile(inputs.file("iptraffic_raw_" + std::to_string(n) + ".dbs.bz2"),
              compress(noise(100000, static_cast<unsigned>(n))));
    chosen.push_back(n);
  }
  const std::string d = dirWithSeparator(inputs);
  // Unpackings that pause and the scan wait for each other: if they never
  // wake, the test fails in seconds.
  testing_support::Watchdog watchdog(30, "InputFilesTest: unpacking ahead pauses and resumes");
  {
    InputPreparer preparer(d, chosen, DatabaseFile);
    preparer.setAheadBudget(1);
    for (size_t i = 0; i < chosen.size(); ++i) {
      PreparedInput prepared = preparer.take(i);
      ASSERT_TRUE(prepared.ok);
      EXPECT_EQ(readFile(prepared.path), noise(100000, static_cast<unsigned>(chosen[i])));
      platform::removeFile(prepared.path);
    }
  }
  {
    InputPreparer preparer(d, chosen, DatabaseFile);
    preparer.setAheadBudget(1);
    platform::removeFile(preparer.take(0).path);
  }
  EXPECT_TRUE(temp.entries().empty());
}

// Files of many blocks, unpacked ahead together on the shared threads, with
// the smallest budget (every file ahead pauses) and the default one: each
// arrives whole, in order, and nothing is left behind.
TEST_F(InputFilesTest, FilesOfManyBlocksArriveWhole) {
  std::vector<int32_t> chosen;
  std::vector<std::string> contents;
  for (int32_t n = 1; n <= 5; ++n) {
    contents.push_back(noise(120000, static_cast<unsigned>(n)) + std::string(200000, 'x') +
                       noise(150000, static_cast<unsigned>(n + 10)));
    std::vector<char> out(contents.back().size() * 2 + 1000);
    unsigned int size = static_cast<unsigned int>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, &contents.back()[0],
                                       static_cast<unsigned int>(contents.back().size()), 1, 0, 0),
              BZ_OK);
    writeFile(inputs.file("iptraffic_raw_" + std::to_string(n) + ".vrx.bz2"), std::string(out.data(), size));
    chosen.push_back(n);
  }
  testing_support::Watchdog watchdog(60, "InputFilesTest: files of many blocks arrive whole");
  for (uint64_t budget : {uint64_t(1), kUnpackedAheadBudget}) {
    InputPreparer preparer(dirWithSeparator(inputs), chosen, RawFile);
    preparer.setAheadBudget(budget);
    for (size_t i = 0; i < chosen.size(); ++i) {
      PreparedInput prepared = preparer.take(i);
      ASSERT_TRUE(prepared.ok) << i;
      EXPECT_TRUE(readFile(prepared.path) == contents[i]) << i;
      platform::removeFile(prepared.path);
    }
  }
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(InputFilesTest, TemporaryNamesAreUnique) {
  const std::string sep(1, platform::kPathSeparator);
  settings.tempPath = "D:" + sep + "tmp";
  std::string a = makeTempName();
  std::string b = makeTempName();
  ASSERT_EQ(a.size(), settings.tempPath.size() + 1 + 26 + 4);
  EXPECT_EQ(a.substr(0, settings.tempPath.size() + 1), settings.tempPath + sep);
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  char pid[9];
  std::snprintf(pid, sizeof pid, "%08x", platform::currentProcessId());
  EXPECT_EQ(a.substr(settings.tempPath.size() + 1, 8), pid);
  EXPECT_NE(a.substr(a.size() - 12, 8), b.substr(b.size() - 12, 8));

  settings.tempPath += sep;
  EXPECT_NE(makeTempName().find(sep + sep), std::string::npos);

  settings.tempPath.clear();
  {
    testing_support::ScopedEnvironment tempVariable("TEMP", "/t");
    EXPECT_EQ(makeTempName().substr(0, 3), "/t" + sep);
    testing_support::unsetEnvironment("TEMP");
    EXPECT_EQ(makeTempName().substr(0, 2), "." + sep);
  }
}

// The platform layer on the platform the tests run on. The Windows side is
// otherwise reached only through the program, so the cases that differ
// between the two sides name what each must do.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using testing_support::fileExists;
using testing_support::OneProcessor;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

int mkdirFor(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directory(path, error);
  return error ? -1 : 0;
}

int symlinkFor(const std::string& target, const std::string& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return error ? -1 : 0;
}

const bool kWindows = platform::kPathSeparator == '\\';

TEST(Platform, ListsTheNamesThatBeginWithThePrefix) {
  ScratchDir dir;
  for (const char* name : {"iptraffic_raw_1.vrx", "iptraffic_raw_2.dbs.bz2", "iptraffic_raw_",
                           "other_3.vrx", "iptraffic_ra"}) {
    writeFile(dir.file(name), "x");
  }
  std::vector<std::string> names =
      platform::listFilesWithPrefix(dir.path() + platform::kPathSeparator + "iptraffic_raw_");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"iptraffic_raw_", "iptraffic_raw_1.vrx",
                                             "iptraffic_raw_2.dbs.bz2"}));
  EXPECT_TRUE(platform::listFilesWithPrefix(dir.file("missing") + platform::kPathSeparator +
                                            "iptraffic_raw_")
                  .empty());
}

TEST(Platform, CreatesFilesExclusivelyAndWritesThemByteForByte) {
  ScratchDir dir;
  const std::string path = dir.file("work.tmp");
  FILE* file = platform::createFileExclusive(path);
  ASSERT_NE(file, nullptr);
  std::fputs("a\nb\r\n", file);
  std::fclose(file);
  EXPECT_EQ(readFile(path), "a\nb\r\n");

  // An existing file is neither opened nor changed, and the failure says
  // that the name is taken.
  bool taken = false;
  EXPECT_EQ(platform::createFileExclusive(path, &taken), nullptr);
  EXPECT_TRUE(taken);
  EXPECT_EQ(readFile(path), "a\nb\r\n");
  // A directory that does not exist is another failure, with its reason.
  std::string error;
  EXPECT_EQ(platform::createFileExclusive(dir.file("missing") + platform::kPathSeparator + "x.tmp",
                                          &taken, &error),
            nullptr);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(error.empty());

  EXPECT_TRUE(platform::removeFile(path));
  EXPECT_FALSE(fileExists(path));
  EXPECT_TRUE(platform::removeFile(path)) << "a file already gone counts as removed";
}

// Whatever stands at the name (a file, a link to a file, a link to nothing,
// a directory), exclusive creation fails as "taken" and leaves it as it was.
TEST(Platform, ExclusiveCreationNeverGoesThroughWhatIsThere) {
  ScratchDir dir;
  const std::string target = dir.file("target");
  writeFile(target, "foreign");
  struct Planted {
    const char* what;
    std::string name;
  };
  std::vector<Planted> planted = {{"a file", dir.file("file.tmp")}, {"a directory", dir.file("dir.tmp")}};
  writeFile(planted[0].name, "foreign");
  ASSERT_EQ(mkdirFor(planted[1].name), 0);
  if (!kWindows) {
    planted.push_back({"a link to a file", dir.file("link.tmp")});
    planted.push_back({"a link to nothing", dir.file("dangling.tmp")});
    ASSERT_EQ(symlinkFor(target, planted[2].name), 0);
    ASSERT_EQ(symlinkFor(dir.file("nothing"), planted[3].name), 0);
  }
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    bool taken = false;
    EXPECT_EQ(platform::createFileExclusive(p.name, &taken), nullptr);
    EXPECT_TRUE(taken);
    platform::RandomAccessFile file;
    EXPECT_FALSE(file.open(p.name, platform::RandomAccessFile::CreateNew));
    EXPECT_TRUE(file.nameTaken());
    EXPECT_FALSE(file.lastError().empty());
  }
  EXPECT_EQ(readFile(target), "foreign");
  EXPECT_EQ(readFile(planted[0].name), "foreign");
  EXPECT_FALSE(fileExists(dir.file("nothing")));

  // A free name is created, empty, and can be written and read back.
  platform::RandomAccessFile file;
  ASSERT_TRUE(file.open(dir.file("new.tmp"), platform::RandomAccessFile::CreateNew));
  EXPECT_FALSE(file.nameTaken());
  EXPECT_EQ(file.size(), 0);
  EXPECT_TRUE(file.writeAt(0, "abc", 3));
  char back[3] = {};
  EXPECT_EQ(file.readAt(0, back, 3), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  if (!kWindows) {
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(dir.file("new.tmp")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(Platform, TellsARegularFileFromADevice) {
  ScratchDir dir;
  FILE* file = std::fopen(dir.file("report.csv").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(platform::isRegularFile(file));
  std::fclose(file);

  FILE* device = std::fopen(kWindows ? "NUL" : "/dev/null", "wb");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(platform::isRegularFile(device));
  std::fclose(device);
}

TEST(Platform, ConsoleTextsAreInTheConsoleCodePage) {
  const std::string text = "Ошибка: ёЁ, 100%";
  EXPECT_EQ(platform::toConsoleText(text),
            kWindows ? "\x8E\xE8\xA8\xA1\xAA\xA0: \xF1\xF0, 100%" : text);
  EXPECT_EQ(platform::toConsoleText(""), "");
}

TEST(Platform, AnOutputFileIsEmptiedBeforeItIsWritten) {
  ScratchDir dir;
  const std::string path = dir.file("report.csv");
  for (const std::string before : {"an older and longer report\r\n", ""}) {
    writeFile(path, before);
    FILE* out = platform::openOutputExclusive(path);
    ASSERT_NE(out, nullptr);
    std::fputs("new", out);
    std::fclose(out);
    EXPECT_EQ(readFile(path), "new") << "before: " << before;
  }
}

bool stopRequested = false;
bool isStopRequested() { return stopRequested; }

// A question's wait: input that the stream holds already is ready at once
// although the pipe is empty, and a stop that came before the wait ends it
// although the pipe stays open.
TEST(Platform, WaitForInputNeitherWaitsForBufferedInputNorAfterAStop) {
  testing_support::OpenPipe pipe;
  ASSERT_NE(pipe.reader(), nullptr);
  // A wait that should not happen is ended by this, so that the fault fails
  // the test instead of hanging it.
  std::atomic<bool> done{false}, rescued{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      rescued = true;
      pipe.write("\n");
    }
  });
  stopRequested = false;
  pipe.write("1\n2\n");
  char line[16] = "";
  EXPECT_TRUE(platform::waitForInput(pipe.reader(), isStopRequested));
  EXPECT_NE(std::fgets(line, sizeof line, pipe.reader()), nullptr);
  EXPECT_STREQ(line, "1\n");
  // The stream has read "2\n" with the first line.
  EXPECT_TRUE(platform::waitForInput(pipe.reader(), isStopRequested));
  EXPECT_NE(std::fgets(line, sizeof line, pipe.reader()), nullptr);
  EXPECT_STREQ(line, "2\n");
  stopRequested = true;
  EXPECT_FALSE(platform::waitForInput(pipe.reader(), isStopRequested));
  done = true;
  watchdog.join();
  EXPECT_FALSE(rescued) << "waited for input that was there or after the stop";
}

TEST(Platform, ProcessorCountFollowsTheProcessorsThisProcessMayUse) {
  const unsigned all = platform::availableProcessors();
  EXPECT_GE(all, 1u);
  {
    OneProcessor one;
    if (one.confined()) {
      EXPECT_EQ(platform::availableProcessors(), 1u);
    }
  }
  EXPECT_EQ(platform::availableProcessors(), all);
}

}  // namespace

// A file is cut back and written on from there, and read from any offset.
TEST(Platform, CutsAFileBackAndReadsFromAnOffset) {
  ScratchDir dir;
  const std::string path = dir.file("cut");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("0123456789", out);
  EXPECT_TRUE(platform::truncateFile(out, 4));
  std::fputs("ab", out);
  std::fclose(out);
  EXPECT_EQ(readFile(path), "0123ab");

  FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(std::fgetc(in), '0');
  EXPECT_TRUE(platform::seekFile(in, 4));
  EXPECT_EQ(std::fgetc(in), 'a');
  std::fclose(in);
}

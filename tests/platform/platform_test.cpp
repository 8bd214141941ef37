// The platform layer on the platform the tests run on. The Windows side is
// otherwise reached only through the program, so the cases that differ
// between the two sides name what each must do.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

#ifdef SIGUSR1
#include <pthread.h>
#endif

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

// An output that failed is removed as the regular file its name reaches:
// through a link, which stays; never a file put under the name since, nor
// a device.
TEST(Platform, RemovesOnlyTheWrittenFileThatItsNameReaches) {
  ScratchDir dir;
  platform::FileId id;
  const auto write = [&](const std::string& path) {
    FILE* file = platform::openOutputExclusive(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform::isRegularFile(file, &id));
    std::fputs("part of a report", file);
    std::fclose(file);
  };
  const std::string report = dir.file("report.csv");
  write(report);
  EXPECT_TRUE(platform::removeFileReachedBy(report, id));
  EXPECT_FALSE(fileExists(report));

  write(report);
  writeFile(dir.file("other.csv"), "another file");
  std::filesystem::rename(dir.file("other.csv"), report);
  EXPECT_FALSE(platform::removeFileReachedBy(report, id));
  EXPECT_EQ(readFile(report), "another file");
  std::filesystem::remove(report);

  if (!kWindows) {
    const std::string link = dir.file("report.lnk");
    ASSERT_EQ(symlinkFor(report, link), 0);
    write(link);
    EXPECT_TRUE(platform::removeFileReachedBy(link, id));
    EXPECT_FALSE(fileExists(report));
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    const std::string device = dir.file("null.lnk");
    ASSERT_EQ(symlinkFor("/dev/null", device), 0);
    FILE* null = platform::openOutputExclusive(device);
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(platform::isRegularFile(null, &id));
    std::fclose(null);
    EXPECT_FALSE(platform::removeFileReachedBy(device, id));
    EXPECT_TRUE(std::filesystem::is_symlink(device));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

TEST(Platform, OpensOnlyRegularFilesForReadingAndTellsAMissingNameApart) {
  // Nothing but a regular file is opened, none waited on (a FIFO waits for
  // a writer); a missing name is told from one that is there but cannot be
  // read, and the reason is given.
  testing_support::Watchdog watchdog(30, "Platform: opening names that are no regular file");
  ScratchDir dir;
  writeFile(dir.file("regular"), "data\n");
  ASSERT_EQ(mkdirFor(dir.file("directory")), 0);
  const bool fifo = testing_support::makeFifo(dir.file("fifo"));
  const bool loop = !kWindows && symlinkFor("loop", dir.file("loop")) == 0;
  const struct {
    const char* name;
    bool there;       // made here
    bool opens;
    bool absent;
  } cases[] = {
      {"regular", true, true, false},   {"missing", true, false, true},
      {"directory", true, false, false}, {"fifo", fifo, false, false},
      {"loop", loop, false, false},
  };
  for (const auto& c : cases) {
    if (!c.there) continue;
    SCOPED_TRACE(c.name);
    bool absent = !c.absent;
    std::string reason;
    FILE* file = platform::openRegularFileForReading(dir.file(c.name), &absent, &reason);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file != nullptr) {
      char line[16] = {};
      EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
      EXPECT_STREQ(line, "data\n");
      std::fclose(file);
      continue;
    }
    EXPECT_EQ(absent, c.absent);
    EXPECT_NE(reason, "");
  }
}

TEST(Platform, ConsoleTextsAreInTheConsoleCodePage) {
  // "Ошибка: ёЁ, 100%" in UTF-8, in the console's code page 866 and in the
  // ANSI code page 1251 (the Windows tests run with the Russian locale).
  // Linux takes every text as it is.
  const std::string utf8 = "Ошибка: ёЁ, 100%";
  const std::string cp866 = "\x8E\xE8\xA8\xA1\xAA\xA0: \xF1\xF0, 100%";
  const std::string cp1251 = "\xCE\xF8\xE8\xE1\xEA\xE0: \xB8\xA8, 100%";
  EXPECT_EQ(platform::toConsoleText(utf8), kWindows ? cp866 : utf8);
  // File names and the system's texts become UTF-8 where they join the
  // program's texts; answers read from the console are taken as names.
  EXPECT_EQ(platform::systemTextToUtf8(kWindows ? cp1251 : utf8), utf8);
  EXPECT_EQ(platform::consoleInputToSystemText(kWindows ? cp866 : utf8), kWindows ? cp1251 : utf8);
  for (auto convert : {platform::toConsoleText, platform::systemTextToUtf8,
                       platform::consoleInputToSystemText}) {
    EXPECT_EQ(convert(""), "");
    EXPECT_EQ(convert("C:\\data\\iptraffic_raw_1.dbs"), "C:\\data\\iptraffic_raw_1.dbs");
  }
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
// Writes a line into the pipe when the test has not ended it within 10 s,
// so that a wait that should have ended fails the test instead of hanging
// it. end() tells whether it had to.
class PipeRescue {
 public:
  explicit PipeRescue(testing_support::OpenPipe& pipe)
      : thread_([this, &pipe] {
          for (int i = 0; i < 1000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (!done_) {
            rescued_ = true;
            pipe.write("\n");
          }
        }) {}
  ~PipeRescue() { end(); }
  bool end() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::atomic<bool> done_{false}, rescued_{false};
  std::thread thread_;
};

TEST(Platform, WaitForInputNeitherWaitsForBufferedInputNorAfterAStop) {
  testing_support::OpenPipe pipe;
  ASSERT_NE(pipe.reader(), nullptr);
  // A wait that should not happen is ended by this, so that the fault fails
  // the test instead of hanging it.
  PipeRescue rescue(pipe);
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
  EXPECT_FALSE(rescue.end()) << "waited for input that was there or after the stop";
}

#ifdef SIGUSR1
// A question's wait stopped by a signal, as Ctrl+C stops it: the signal
// handler sets the flag that the wait tests.
volatile std::sig_atomic_t stopSignalled = 0;
extern "C" void onStopSignal(int) { stopSignalled = 1; }
bool isStopSignalled() { return stopSignalled != 0; }

// The flag is read as not set, and then the signal comes: after the test and
// before the wait.
int stopTests = 0;
bool stopComesRightAfterTheTest() {
  const bool stopped = stopSignalled != 0;
  if (++stopTests == 1) std::raise(SIGUSR1);
  return stopped;
}

TEST(Platform, WaitForInputEndsOnAStopSignalWheneverItComes) {
  // A user-mode emulator (qemu-i386, for the 32-bit build) neither ends a
  // wait by a signal from another thread nor joins threads after a handled
  // signal; the end-to-end tests of the signal handlers skip it too.
  const char* emulator = std::getenv("OSTREL_TEST_EMULATOR");
  if (emulator != nullptr && *emulator != '\0') GTEST_SKIP() << "signals are not tested under " << emulator;
  testing_support::OpenPipe pipe;
  ASSERT_NE(pipe.reader(), nullptr);
  platform::setSignalHandler(SIGUSR1, onStopSignal);
  // A wait that the signal did not end is ended by this, so that the fault
  // fails the test instead of hanging it.
  PipeRescue rescue(pipe);
  // Between the test and the wait: the wait still ends, and not as ready.
  stopSignalled = 0;
  EXPECT_FALSE(platform::waitForInput(pipe.reader(), stopComesRightAfterTheTest));
  // During the wait on an empty pipe: a wait that never waits would say
  // "ready" before the signal comes.
  stopSignalled = 0;
  const pthread_t waiter = pthread_self();
  std::thread stopper([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiter, SIGUSR1);
  });
  EXPECT_FALSE(platform::waitForInput(pipe.reader(), isStopSignalled));
  stopper.join();
  EXPECT_FALSE(rescue.end()) << "a stop signal did not end the wait";
  std::signal(SIGUSR1, SIG_DFL);
}
#endif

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

// The platform layer on the platform the tests run on. The Windows side is
// otherwise reached only through the program, so the cases that differ
// between the two sides name what each must do.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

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

  // An existing file is neither opened nor changed.
  EXPECT_EQ(platform::createFileExclusive(path), nullptr);
  EXPECT_EQ(readFile(path), "a\nb\r\n");

  EXPECT_TRUE(platform::removeFile(path));
  EXPECT_FALSE(fileExists(path));
  EXPECT_TRUE(platform::removeFile(path)) << "a file already gone counts as removed";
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

}  // namespace

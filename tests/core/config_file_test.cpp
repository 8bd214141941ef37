/*
 * Tests configuration reading: parseClassList turning a paid_classes line into class ranges, the
 * temp_path key, programDirectory, and readConfigFile loading ostrel.cnf into the shared settings.
 * The ConfigFile fixture resets settings and places a program path in a scratch directory. Each
 * test writes the config it needs beside that path and reads it through the path. The cases fix
 * which syntax yields ranges, where parsing stops with a nonzero result, and that omitted keys, a
 * missing file or a non-regular file leave settings as they were.
 */
#include "core/config_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "core/settings.h"
#include "support/test_support.h"

namespace {

using Ranges = std::vector<ClassList::Range>;

// A scratch directory holding a fake program file, whose ostrel.cnf
// readConfigFile reads.
class ConfigFile : public ::testing::Test {
 protected:
  // Only the program path is made; no program file is created, since the path serves only to
  // locate ostrel.cnf.
  void SetUp() override {
    settings = Settings{};
    programPath_ = scratch_.file("ostrel");
  }
  void writeConfig(const std::string& content) {
    testing_support::writeFile(scratch_.file("ostrel.cnf"), content);
  }
  void readConfig() { readConfigFile(programPath_); }

  testing_support::ScratchDir scratch_;
  std::string programPath_;
};

TEST(ClassListSyntax, LinesAndTheRangesTheyLeave) {
  struct Case {
    const char* line;
    Ranges ranges;
    int result;
  } cases[] = {
      {"paid_classes=1,3-5,10", {{1, 1}, {3, 5}, {10, 10}}, 0},
      {"paid_classes = 1-3, 7", {{1, 3}, {7, 7}}, 0},
      {"paid_classes=1 - 3 ,7 ", {{1, 3}, {7, 7}}, 0},
      {"paid_classes=5-3", {}, 0},
      {"paid_classes=4-4", {{4, 4}}, 0},
      {"paid_classes=1,,2", {{1, 1}, {0, 0}, {2, 2}}, 0},
      {"paid_classes=1,", {{1, 1}}, 0},
      {"paid_classes=1,5-", {{1, 1}}, 0},
      {"paid_classes=-3", {{0, 3}}, 0},
      {"paid_classes=", {}, 0},
      {"paid_classes", {}, 0},
      {"paid_classes=1,2x,3", {{1, 1}}, 1},
      {"paid_classes=1,2 # note", {{1, 1}}, 1},
      {"paid_classes=7 # note", {}, 1},
      {"paid_classes=0-2147483647", {{0, INT32_MAX}}, 0},
      {"paid_classes=1,2147483648,3", {{1, 1}}, 1},
      {"paid_classes=1,4294967297", {{1, 1}}, 1},  // would wrap to 1 in 32 bits
      {"paid_classes=1,00000000003", {{1, 1}}, 1},  // eleven digits
      {"paid_classes=1,0000000003", {{1, 1}, {3, 3}}, 0},
  };
  // An empty item between commas leaves {0, 0}, and a missing lower bound reads as 0. A missing
  // upper bound drops the item, and "5-3" leaves no range. A bad item makes the result 1 but keeps
  // the ranges appended before it. Numbers must fit a signed 32-bit int and ten digits, so
  // 2147483648 is refused, as is 4294967297 (2^32 + 1).
  for (const Case& c : cases) {
    ClassList list;
    EXPECT_EQ(parseClassList(c.line, list), c.result) << c.line;
    EXPECT_EQ(list.ranges(), c.ranges) << c.line;
  }
}

// contains must accept both ends of a range spanning every non-negative int, and refuse -1 just
// below it.
TEST(ClassListSyntax, TheWholeRangeIsOneEntry) {
  ClassList list;
  ASSERT_EQ(parseClassList("paid_classes=0-2147483647", list), 0);
  EXPECT_TRUE(list.contains(0));
  EXPECT_TRUE(list.contains(INT32_MAX));
  EXPECT_FALSE(list.contains(-1));
}

TEST(TempPathKey, ValueIsAWordOrAQuotedText) {
  struct Case {
    const char* line;
    const char* tempPath;
  } cases[] = {
      {"temp_path=\"C:\\My Temp\" more", "C:\\My Temp"},
      {"temp_path=C:\\My Temp", "C:\\My"},
      {"temp_path =  \t/tmp/x y", "/tmp/x"},
      {"temp_path=\"/tmp/open end", "/tmp/open end"},
      {"temp_path=\"\"", ""},
      {"temp_path=", ""},
      {"temp_path", ""},
  };
  // A quoted value keeps its spaces and runs to the closing quote, or to the line end if there is
  // none. An unquoted value stops at the first white space after the blanks following "=". Each
  // case starts from "previous" to show that the key always overwrites tempPath, even with an
  // empty value, and that the handler returns 0.
  for (const Case& c : cases) {
    settings.tempPath = "previous";
    EXPECT_EQ(onTempPathKey(c.line), 0);
    EXPECT_EQ(settings.tempPath, c.tempPath) << c.line;
  }
}

TEST(ProgramDirectory, UpToTheLastSeparatorElseCurrent) {
  const std::string sep(1, platform::kPathSeparator);
  const std::string current = "." + sep;
  struct Case {
    std::string program, directory;
  } cases[] = {
      {sep + "opt" + sep + "bin" + sep + "ostrel", sep + "opt" + sep + "bin" + sep},
      {"bin" + sep + "ostrel", "bin" + sep},
      {"ostrel", current},
      {sep + "ostrel", current},  // a lone leading separator counts as none
      {"", current},
      {std::string(2000, 'd') + sep + "ostrel", std::string(2000, 'd') + sep},
  };
  // The result keeps the trailing separator. A bare name, an empty path, or a path whose only
  // separator is its first character all give "." plus the separator.
  for (const Case& c : cases) EXPECT_EQ(programDirectory(c.program), c.directory) << c.program;
  if (platform::kPathSeparator == '\\') {
    // Where the separator is a backslash, a forward slash also ends the directory.
    EXPECT_EQ(programDirectory("C:/tools/ostrel.exe"), "C:/tools/");
  }
}

TEST_F(ConfigFile, ReadsKeysByPrefixAndSkipsCommentsAndStrangers) {
  writeConfig(
      "# traffic classes\n"
      "\n"
      "paid_classes=1\n"
      "  incoming_classes = 2-4   \n"
      "Paid_classes=9\n"
      "#paid_classes=8\n"
      "   # outgoing_classes=8\n"
      "outgoing_classes_extra=7\n"
      "unknown=1\n"
      "temp_path=\"/tmp/my dir\" trailing\n"
      "paid_classes=5,6\r\n");
  // Keys match at line start after leading blanks, by prefix and case-sensitively, so
  // "Paid_classes" is ignored while "outgoing_classes_extra=7" sets outgoing classes. Lines whose
  // first non-blank is "#" are skipped. The CRLF ending of the final line does not stop it from
  // being parsed.
  readConfig();
  EXPECT_EQ(settings.paidClasses.ranges(), (Ranges{{5, 5}, {6, 6}}));  // the later line wins
  EXPECT_EQ(settings.incomingClasses.ranges(), (Ranges{{2, 4}}));
  EXPECT_EQ(settings.outgoingClasses.ranges(), (Ranges{{7, 7}}));
  EXPECT_EQ(settings.tempPath, "/tmp/my dir");
}

TEST_F(ConfigFile, ALongLineArrivesInPiecesOf510) {
  std::string first = "incoming_classes=1";
  first.resize(510, ' ');
  std::string second = "paid_classes=3";
  second.resize(90, ' ');
  // The first piece is padded to exactly 510 bytes, so the reader's piece boundary falls right
  // where "paid_classes=3" begins and each piece is parsed as its own line.
  writeConfig(first + second + "\n");
  readConfig();
  // Were the pieces one byte longer, the first would end in "p" and append
  // nothing, and the second would begin "aid_classes".
  EXPECT_EQ(settings.incomingClasses.ranges(), (Ranges{{1, 1}}));
  EXPECT_EQ(settings.paidClasses.ranges(), (Ranges{{3, 3}}));
}

// Reading does not clear settings first, so values set before it survive for every key the file
// omits.
TEST_F(ConfigFile, KeysTheFileDoesNotNameKeepTheirSettings) {
  settings.incomingClasses.append(11);
  settings.tempPath = "/kept";
  writeConfig("paid_classes=2\n");
  readConfig();
  EXPECT_EQ(settings.paidClasses.ranges(), (Ranges{{2, 2}}));
  EXPECT_EQ(settings.incomingClasses.ranges(), (Ranges{{11, 11}}));
  EXPECT_EQ(settings.tempPath, "/kept");
}

TEST_F(ConfigFile, WithoutTheFileNothingChanges) {
  settings.paidClasses.append(4);
  // No ostrel.cnf was written, so the read must leave the appended 4 and the empty tempPath as
  // they were.
  readConfig();
  EXPECT_EQ(settings.paidClasses.ranges(), (Ranges{{4, 4}}));
  EXPECT_TRUE(settings.incomingClasses.empty());
  EXPECT_TRUE(settings.tempPath.empty());
}

TEST_F(ConfigFile, NameThatIsNoRegularFileCountsAsNoFile) {
  // A FIFO would hold the program until a writer came, and a device such as
  // /dev/zero would give endless lines: neither is read.
  testing_support::Watchdog watchdog(30, "ConfigFile: an ostrel.cnf that is no regular file");
  const std::string config = scratch_.file("ostrel.cnf");
  struct Shape {
    const char* what;
    bool (*make)(const std::string& path);
  } shapes[] = {
      {"directory",
       [](const std::string& path) { return std::filesystem::create_directory(path); }},
      {"FIFO", testing_support::makeFifo},
      {"link to a device", [](const std::string& path) {
         // The link is made only where /dev/zero exists; elsewhere this shape is skipped.
         return testing_support::fileExists("/dev/zero") &&
                testing_support::makeSymlink("/dev/zero", path);
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    // Removed for each shape, since the previous shape's directory, FIFO or link still holds the
    // name.
    std::filesystem::remove(config);
    if (!shape.make(config)) continue;  // none of this kind here
    // Settings are reset and seeded for each shape, so any read that did happen would show as a
    // change.
    settings = Settings{};
    settings.paidClasses.append(4);
    readConfig();
    EXPECT_EQ(settings.paidClasses.ranges(), (Ranges{{4, 4}}));
    EXPECT_TRUE(settings.tempPath.empty());
  }
}

}  // namespace

/*
 * Tests the command-line lookups over the saved argument vector, plus two text helpers.
 * SavedArguments builds a program path followed by the given arguments as writable C strings. It
 * points savedArgc/savedArgv at them for its lifetime and resets them afterwards, so each case
 * sees only its own arguments. The cases fix these rules: a value comes from "-key=value" or from
 * the next argument, the last occurrence wins, keys match case-sensitively and whole, and index 0
 * is never scanned.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/text_helpers.h"

namespace {

// Points savedArgc/savedArgv at a program path and `arguments` while alive.
class SavedArguments {
 public:
  // pointers_ points into the strings texts_ owns, so nothing may be added to texts_ afterwards,
  // since a reallocation would leave them dangling. The trailing nullptr ends the vector as argv
  // is ended.
  explicit SavedArguments(std::vector<std::string> arguments) : texts_(std::move(arguments)) {
    texts_.insert(texts_.begin(), "ostrel");
    for (std::string& text : texts_) pointers_.push_back(&text[0]);
    pointers_.push_back(nullptr);
    savedArgc = static_cast<int>(texts_.size());
    savedArgv = pointers_.data();
  }
  // Clears the globals so no later test reads pointers into this object's freed storage.
  ~SavedArguments() {
    savedArgc = 0;
    savedArgv = nullptr;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

TEST(CommandLine, FindsTheLastOccurrenceOfAnOptionKey) {
  struct Case {
    std::vector<std::string> arguments;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {{"-a=5"}, "a", "5"},
      {{"-a", "5"}, "a", "5"},
      {{"-a=5", "-a=7"}, "a", "7"},
      {{"-a", "7", "-a=5"}, "a", "5"},
      {{"-a="}, "a", ""},
      {{"-a"}, "a", ""},
      {{"-a", "-b"}, "a", "-b"},  // the next argument, whatever it holds
      {{"-A=5"}, "a", std::nullopt},
      {{"-out=x=y"}, "out", "x=y"},
      {{"-stdout"}, "s", std::nullopt},
      {{"-srcaddr=1.2.3.4"}, "sa", std::nullopt},
      {{"a=5"}, "a", std::nullopt},
      {{"--a=5"}, "a", std::nullopt},
      {{"-"}, "a", std::nullopt},
      {{}, "a", std::nullopt},
  };
  // A key written without "=" takes the next argument even if it starts with "-". With no argument
  // after it, the key yields an empty value, not nullopt.
  for (const Case& c : cases) {
    SavedArguments saved(c.arguments);
    EXPECT_EQ(findOptionValue(c.key), c.value) << c.key << " among " << c.arguments.size();
  }
}

TEST(CommandLine, FlagsMatchWholeArguments) {
  struct Case {
    std::vector<std::string> arguments;
    const char* name;
    bool present;
  } cases[] = {
      {{"-q"}, "q", true},         {{"-a=1", "-noi"}, "noi", true}, {{"-q=1"}, "q", false},
      {{"-quiet"}, "q", false},    {{"q"}, "q", false},             {{"-Q"}, "q", false},
      {{}, "q", false},
  };
  for (const Case& c : cases) {
    SavedArguments saved(c.arguments);
    EXPECT_EQ(hasFlag(c.name), c.present) << c.name;
  }
}

// A program path of "-q" would match if index 0 were scanned; savedArgc of 1 means no arguments
// follow it.
TEST(CommandLine, TheProgramPathIsNeverAnOption) {
  std::string program = "-q";
  char* argv[] = {&program[0], nullptr};
  savedArgc = 1;
  savedArgv = argv;
  EXPECT_FALSE(hasFlag("q"));
  EXPECT_EQ(findOptionValue("q"), std::nullopt);
  savedArgc = 0;
  savedArgv = nullptr;
}

TEST(TextHelpers, StripLineEndRemovesOnlyACompleteLineEnd) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {{"abc\r\n", "abc"}, {"abc\n", "abc"}, {"abc\r", "abc\r"}, {"\n", ""},
               {"", ""},           {"abc\n\n", "abc\n"}, {"\r\n", ""}};
  // Each case goes through both the std::string and the char-buffer forms; the 16-byte buffer
  // holds every case text. A lone "\r" stays, and only one line end is removed, so "abc\n\n" keeps
  // one newline.
  for (const Case& c : cases) {
    std::string text = c.text;
    stripLineEnd(text);
    EXPECT_EQ(text, c.stripped);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    stripLineEnd(buffer);
    EXPECT_STREQ(buffer, c.stripped);
  }
}

TEST(TextHelpers, TrimmedCopyUsesCLocaleWhiteSpace) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {" ", ""},
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\t a b \n", "a b"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // no-break space of code page 1251: not white space
  };
  for (const Case& c : cases) EXPECT_EQ(trimmedCopy(c.text), c.trimmed);
}

}  // namespace

// Fuzz target over the configuration file: the input is the content of
// ostrel.cnf. It is read as the program reads it at start-up, each of its
// lines is parsed as a class list on its own, and the whole input is taken
// as a program path. Besides the sanitizers, the target checks what the
// readers promise: class lists hold only well-formed ranges of non-negative
// numbers and test membership accordingly, and the program directory is a
// prefix of the path ending with a separator.
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "core/config_file.h"
#include "core/settings.h"
#include "support/fuzz_target.h"
#include "support/test_support.h"

namespace {

void checkRanges(const ClassList& list, size_t keptFirst) {
  const auto& ranges = list.ranges();
  for (size_t i = keptFirst; i < ranges.size(); ++i) {
    const ClassList::Range& r = ranges[i];
    FUZZ_CHECK(r.first >= 0);
    FUZZ_CHECK(r.first <= r.last);
    FUZZ_CHECK(list.contains(r.first));
    FUZZ_CHECK(list.contains(r.last));
    FUZZ_CHECK(list.contains(r.first + (r.last - r.first) / 2));
  }
  FUZZ_CHECK(!list.contains(-1));
}

void checkSettings() {
  checkRanges(settings.incomingClasses, 0);
  checkRanges(settings.outgoingClasses, 0);
  checkRanges(settings.paidClasses, 0);
  // A value ends at a line end, and one without quotes at white space.
  FUZZ_CHECK(settings.tempPath.find('\n') == std::string::npos);
}

// Each line on its own, as a class list appended to a list that already
// holds an entry: the entry must stay.
void parseLines(const std::string& text) {
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    ClassList list;
    list.appendRange(7, 9);
    int result = parseClassList(line.c_str(), list);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(!list.ranges().empty() && list.ranges()[0] == (ClassList::Range{7, 9}));
    checkRanges(list, 1);
    if (std::strchr(line.c_str(), '=') == nullptr) FUZZ_CHECK(list.ranges().size() == 1);
    begin = end + 1;
  }
}

void checkProgramDirectory(const std::string& path) {
  std::string directory = programDirectory(path);
  FUZZ_CHECK(!directory.empty());
  const char last = directory.back();
  FUZZ_CHECK(last == platform::kPathSeparator || last == '/');
  const std::string current = std::string(".") + platform::kPathSeparator;
  FUZZ_CHECK(directory == current || path.compare(0, directory.size(), directory) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::ScratchDir scratch;
  static const std::string programPath = scratch.file("ostrel");

  const std::string text(reinterpret_cast<const char*>(data), size);
  testing_support::writeFile(scratch.file("ostrel.cnf"), text);
  settings = Settings{};
  readConfigFile(programPath);
  checkSettings();
  // A second read replaces what the first one set; it must not add to it.
  const Settings first = settings;
  readConfigFile(programPath);
  FUZZ_CHECK(settings.paidClasses.ranges() == first.paidClasses.ranges());
  FUZZ_CHECK(settings.incomingClasses.ranges() == first.incomingClasses.ranges());
  FUZZ_CHECK(settings.outgoingClasses.ranges() == first.outgoingClasses.ranges());
  FUZZ_CHECK(settings.tempPath == first.tempPath);

  parseLines(text);
  checkProgramDirectory(text);
  settings = Settings{};
  return 0;
}

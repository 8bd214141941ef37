// Fuzz target over the command line: the input is the program's arguments
// after its path, separated by zero bytes. Every option key and flag of the
// program, and every key the arguments themselves carry, is looked up;
// then the option rows take the values found, as the console does without
// questions. Besides the sanitizers, the target checks each lookup against
// the arguments: a value comes from the last argument with the key, in the
// "-key=value" or the "-key value" form, and a flag is found exactly when an
// argument names it.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/option_rows.h"
#include "core/settings.h"
#include "core/text_helpers.h"
#include "support/fuzz_target.h"

namespace {

constexpr size_t kMaxArguments = 256;

void checkOption(const std::vector<std::string>& arguments, const std::string& name) {
  const std::string bare = "-" + name;
  const std::string withEquals = bare + "=";
  std::optional<std::string> expected;
  for (size_t i = arguments.size(); i-- > 1;) {
    const std::string& argument = arguments[i];
    if (argument.compare(0, withEquals.size(), withEquals) == 0) {
      expected = argument.substr(withEquals.size());
      break;
    }
    if (argument == bare) {
      expected = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
      break;
    }
  }
  FUZZ_CHECK(findOptionValue(name) == expected);
}

void checkFlag(const std::vector<std::string>& arguments, const std::string& name) {
  bool expected = false;
  for (size_t i = 1; i < arguments.size(); ++i) expected = expected || arguments[i] == "-" + name;
  FUZZ_CHECK(hasFlag(name) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments{"ostrel"};
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t begin = 0; begin <= input.size() && arguments.size() < kMaxArguments;) {
    size_t end = input.find('\0', begin);
    if (end == std::string::npos) end = input.size();
    arguments.push_back(input.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  savedArgc = static_cast<int>(arguments.size());
  savedArgv = argv.data();

  // The program's own keys, every key an argument carries, and each of
  // those less its last character (a key that is a prefix of another).
  std::set<std::string> names = {"q", "noi", "h", "stdout"};
  for (const OptionEntry& row : sharedOptionRows) {
    names.insert(row.name);
    if (row.alias != nullptr) names.insert(row.alias);
  }
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].size() < 2 || arguments[i][0] != '-') continue;
    const std::string key = arguments[i].substr(1, arguments[i].find('=') - 1);
    if (key.empty()) continue;
    names.insert(key);
    if (key.size() > 1) names.insert(key.substr(0, key.size() - 1));
  }
  for (const std::string& name : names) {
    checkOption(arguments, name);
    checkFlag(arguments, name);
  }

  settings = Settings{};
  for (const OptionEntry& row : sharedOptionRows) {
    std::optional<std::string> value = findOptionValue(row.name);
    if (!value && row.alias != nullptr) value = findOptionValue(row.alias);
    const std::string text = value ? trimmedCopy(*value) : std::string();
    if (!text.empty()) {
      if (row.parse != nullptr) row.parse(text.c_str());
    } else if (row.setDefault != nullptr) {
      row.setDefault();
    }
  }
  FUZZ_CHECK(!settings.outFileName.empty());

  savedArgc = 0;
  savedArgv = nullptr;
  settings = Settings{};
  return 0;
}

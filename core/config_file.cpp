#include "core/config_file.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "core/settings.h"
#include "core/text_helpers.h"

namespace {

const char kConfigFileName[] = "ostrel.cnf";
// Longer lines are read in pieces of this many characters, each handled as a
// line of its own.
const int kMaxLineLength = 510;

bool isSeparator(char c) {
  return c == platform::kPathSeparator || (platform::kPathSeparator == '\\' && c == '/');
}

// Text after the first "=" of `line`, white space skipped; nullptr without "=".
const char* valueAfterEquals(const char* line) {
  const char* equals = std::strchr(line, '=');
  return equals == nullptr ? nullptr : skipCWhiteSpace(equals + 1);
}

int replaceClassList(const char* line, ClassList& list) {
  list.clear();
  return parseClassList(line, list);
}

// Closes the file on every path out of readConfigFile.
struct FileCloser {
  FILE* file;
  ~FileCloser() { std::fclose(file); }
};

}  // namespace

const ConfigKey configKeys[5] = {
    {"incoming_classes", onIncomingClassesKey},
    {"outgoing_classes", onOutgoingClassesKey},
    {"paid_classes", onPaidClassesKey},
    {"temp_path", onTempPathKey},
    {nullptr, nullptr},
};

std::string programDirectory(const std::string& programPath) {
  std::size_t last = std::string::npos;
  for (std::size_t i = 0; i < programPath.size(); ++i) {
    if (isSeparator(programPath[i])) last = i;
  }
  if (last == std::string::npos || last == 0) return std::string(".") + platform::kPathSeparator;
  return programPath.substr(0, last + 1);
}

void readConfigFile(const std::string& programPath) {
  std::string path = programDirectory(programPath) + kConfigFileName;
  // Anything but a regular file (a FIFO, a directory, a device) counts as
  // no file, and is not opened: a FIFO would hold the program until a
  // writer came.
  bool absent = false;
  FILE* file = platform::openRegularFileForReading(path, &absent, nullptr, true);
  if (file == nullptr) return;
  FileCloser closer{file};

  char buffer[kMaxLineLength + 1];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    stripLineEnd(buffer);
    std::string line = trimmedCopy(buffer);
    if (line.empty() || line[0] == '#') continue;
    for (const ConfigKey* row = configKeys; row->key != nullptr; ++row) {
      if (line.compare(0, std::strlen(row->key), row->key) == 0) row->handler(line.c_str());
    }
  }
}

int onIncomingClassesKey(const char* line) { return replaceClassList(line, settings.incomingClasses); }
int onOutgoingClassesKey(const char* line) { return replaceClassList(line, settings.outgoingClasses); }
int onPaidClassesKey(const char* line) { return replaceClassList(line, settings.paidClasses); }

int onTempPathKey(const char* line) {
  settings.tempPath.clear();
  const char* value = valueAfterEquals(line);
  if (value == nullptr) return 0;
  const char* end = value;
  if (*value == '"') {
    ++value;
    end = value;
    while (*end != '\0' && *end != '"') ++end;
  } else {
    while (*end != '\0' && !isCWhiteSpace(*end)) ++end;
  }
  settings.tempPath.assign(value, end);
  return 0;
}

int parseClassList(const char* line, ClassList& list) {
  const char* p = valueAfterEquals(line);
  if (p == nullptr) return 0;

  int64_t number = 0;  // 64 bits so that a value past the 32-bit range is seen
  int digits = 0;
  bool isRange = false;
  int32_t rangeFirst = 0;
  auto appendItem = [&]() {
    if (isRange) {
      list.appendRange(rangeFirst, static_cast<int32_t>(number));
    } else {
      list.append(static_cast<int32_t>(number));
    }
    number = 0;
    digits = 0;
    isRange = false;
  };

  for (;; ++p) {
    char c = *p;
    if (isCDigit(c)) {
      if (digits == 10) return 1;
      number = number * 10 + (c - '0');
      if (number > INT32_MAX) return 1;
      ++digits;
    } else if (c == '-') {
      rangeFirst = static_cast<int32_t>(number);
      isRange = true;
      number = 0;
      digits = 0;
    } else if (c == ',') {
      appendItem();
    } else if (c == '\0') {
      if (digits > 0) appendItem();
      return 0;
    } else if (!isCWhiteSpace(c)) {
      return 1;
    }
  }
}

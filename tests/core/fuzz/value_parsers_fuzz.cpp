// Fuzz target over the option values: the input is one text as a user
// types it (up to its first zero byte). Every value parser reads it as it
// stands, and every option row's operation reads it trimmed, as the front
// ends pass it. Besides the sanitizers, the target checks that accepted
// values are what the text says (numbers against the C library's reading,
// dates converted back in UTC, addresses unpacked again) and that rejected
// texts leave their settings as they were.
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "core/option_rows.h"
#include "core/protocol_names.h"
#include "core/settings.h"
#include "core/text_helpers.h"
#include "core/value_parsers.h"
#include "support/fuzz_target.h"
#include "support/test_support.h"

namespace {

void checkDateTime(const char* text, const char* trimmed) {
  DateTimeFields fields;
  const int result = parseDateTime(text, fields);
  FUZZ_CHECK(result == 0 || result == 1);
  if (result == 0) {
    for (int32_t field : {fields.day, fields.month, fields.hour, fields.minute, fields.second}) {
      FUZZ_CHECK(field >= 0 && field <= 99);
    }
    FUZZ_CHECK(fields.year >= 0 && fields.year <= 9999);
  }

  DateTimeFields trimmedFields;
  const bool valid = parseDateTime(trimmed, trimmedFields) == 0 && isValidDateTime(trimmedFields);
  settings.beginTime = OptionalInt{};
  FUZZ_CHECK(setBeginDate(trimmed) == valid);
  FUZZ_CHECK(settings.beginTime.given() == valid);
  if (!valid) return;
  // The process runs in UTC: the stored seconds must give the fields back.
  const std::time_t seconds = settings.beginTime.value;
  FUZZ_CHECK(seconds >= 0);
  const std::tm* local = std::localtime(&seconds);
  FUZZ_CHECK(local != nullptr);
  FUZZ_CHECK(local->tm_year + 1900 == trimmedFields.year && local->tm_mon + 1 == trimmedFields.month &&
             local->tm_mday == trimmedFields.day && local->tm_hour == trimmedFields.hour &&
             local->tm_min == trimmedFields.minute && local->tm_sec == trimmedFields.second);
}

void checkNumbers(const char* text, const char* trimmed) {
  int32_t value = -5;
  const int result = parseNumber(text, value);
  FUZZ_CHECK(result == 0 || result == 1);
  if (result == 0) {
    FUZZ_CHECK(value >= 0);
    FUZZ_CHECK(std::strtoll(text, nullptr, 10) == value);
  } else {
    FUZZ_CHECK(value == -5);
  }

  int32_t number = 0;
  const bool isNumber = parseNumber(trimmed, number) == 0;
  settings = Settings{};
  FUZZ_CHECK(setAccount(trimmed) == isNumber);
  FUZZ_CHECK(settings.filterAccount.given() == isNumber);
  if (isNumber) FUZZ_CHECK(settings.filterAccount.value == number);
  FUZZ_CHECK(setEndUnix(trimmed) == isNumber);
  const bool isPort = isNumber && number <= 65535;
  FUZZ_CHECK(setDstPort(trimmed) == isPort);
  FUZZ_CHECK(settings.filterDstPort.given() == isPort);
  settings.reportType = ReportAggregated;
  settings.aggregationStep = -1;
  FUZZ_CHECK(setAggStep(trimmed) == isPort);
  FUZZ_CHECK(settings.aggregationStep == (isPort ? number : -1));
}

void checkAddress(const char* text, const char* trimmed) {
  IpAddressGroups groups;
  const int result = parseIpAddress(text, groups);
  FUZZ_CHECK(result == 0 || result == 1);
  for (int32_t group : groups.groups) FUZZ_CHECK(group >= 0 && group <= 999);
  if (result == 0 && isValidIpAddress(groups)) {
    const uint32_t packed = static_cast<uint32_t>(packIpAddress(groups));
    for (int i = 0; i < 4; ++i) {
      FUZZ_CHECK(static_cast<int32_t>((packed >> (24 - 8 * i)) & 0xFFu) == groups.groups[i]);
    }
  }

  IpAddressGroups trimmedGroups;
  const bool valid = parseIpAddress(trimmed, trimmedGroups) == 0 && isValidIpAddress(trimmedGroups);
  settings = Settings{};
  FUZZ_CHECK(setSrcAddr(trimmed) == valid);
  FUZZ_CHECK(settings.filterSrcAddr.given() == valid);
  if (valid) FUZZ_CHECK(settings.filterSrcAddr.value == packIpAddress(trimmedGroups));
}

void checkChoices(const char* text, const char* trimmed) {
  TrafficUnit unit = static_cast<TrafficUnit>(0);
  if (parseUnit(text, unit) == 0) FUZZ_CHECK(unit >= UnitBytes && unit <= UnitMegabytes);

  WorkMode mode = ModeConverter;
  if (parseMode(text, mode) != 0) FUZZ_CHECK(mode == ModeConverter);

  settings = Settings{};
  settings.classFilter = ClassPaid;
  if (setClassFilter(trimmed)) {
    FUZZ_CHECK(settings.classFilter <= ClassPaid);
  } else {
    FUZZ_CHECK(settings.classFilter == ClassPaid);
  }

  FUZZ_CHECK(setReport(trimmed));
  // The rows are given non-empty texts only; an empty one sets nothing.
  if (trimmed[0] != '\0') {
    FUZZ_CHECK(settings.reportType >= ReportRaw && settings.reportType <= ReportSummary);
  }

  if (setProtocol(trimmed)) {
    FUZZ_CHECK(settings.filterProtocol.given());
    FUZZ_CHECK(protocolName(settings.filterProtocol.value)[0] != '\0');
  } else {
    FUZZ_CHECK(!settings.filterProtocol.given());
  }
}

void checkTexts(const char* trimmed) {
  const std::string text = trimmed;
  settings = Settings{};
  FUZZ_CHECK(setDataPath(trimmed));
  FUZZ_CHECK(settings.dataPath.compare(0, text.size(), text) == 0);
  if (!text.empty()) {
    FUZZ_CHECK(settings.dataPath.size() <= text.size() + 1);
    const char last = settings.dataPath.back();
    FUZZ_CHECK(last == platform::kPathSeparator || last == '/');
  }
  FUZZ_CHECK(setOutFile(trimmed));
  FUZZ_CHECK(settings.outFileName == text);
}

// Every row with its own parse, default and skip, in table order, as a
// front end that finds the text for every option would run them.
void runAllRows(const char* trimmed) {
  settings = Settings{};
  for (const OptionEntry& row : sharedOptionRows) {
    if (row.parse != nullptr && trimmed[0] != '\0' && row.parse(trimmed)) continue;
    if (row.setDefault != nullptr) row.setDefault();
  }
  for (const OptionEntry& row : sharedOptionRows) {
    if (row.skipCount != nullptr) {
      const int32_t skip = row.skipCount();
      FUZZ_CHECK(skip >= 0 && skip <= 3);
    }
  }
  FUZZ_CHECK(!settings.outFileName.empty());
  FUZZ_CHECK(settings.trafficUnit >= UnitBytes && settings.trafficUnit <= UnitMegabytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::ScopedEnvironment utc("TZ", "UTC0");

  const std::string whole(reinterpret_cast<const char*>(data), size);
  const std::string raw = whole.substr(0, whole.find('\0'));
  const std::string trimmed = trimmedCopy(raw);
  checkDateTime(raw.c_str(), trimmed.c_str());
  checkNumbers(raw.c_str(), trimmed.c_str());
  checkAddress(raw.c_str(), trimmed.c_str());
  checkChoices(raw.c_str(), trimmed.c_str());
  checkTexts(trimmed.c_str());
  runAllRows(trimmed.c_str());
  settings = Settings{};
  return 0;
}

/*
 * Implements the shared option rows: each parse checks a text, converts it and stores it in the
 * global `settings`, and each default stores a fixed value there. The store helpers leave their
 * target unchanged when the text is rejected. Rows that read other settings (skip counts, aggstep,
 * outfile defaults) depend on `mode` and `report` having been handled earlier in the row order.
 */
#include "core/option_rows.h"

#include <ctime>
#include <string>

#include "platform/platform.h"
#include "core/protocol_names.h"
#include "core/settings.h"
#include "core/text_helpers.h"
#include "core/value_parsers.h"

namespace {

// Reads the parsed fields as local wall-clock time. The fields' month is 1-based and their year is
// full, while `std::tm` counts months from 0 and years from 1900, so month 3 of year 2000 becomes
// tm_mon 2 and tm_year 100.
bool storeLocalDateTime(const char* text, OptionalInt& target) {
  DateTimeFields fields;
  if (parseDateTime(text, fields) != 0 || !isValidDateTime(fields)) return false;
  std::tm local{};
  local.tm_sec = fields.second;
  local.tm_min = fields.minute;
  local.tm_hour = fields.hour;
  local.tm_mday = fields.day;
  local.tm_mon = fields.month - 1;
  local.tm_year = fields.year - 1900;
  local.tm_isdst = -1;  // let the conversion decide whether summer time applies
  target.set(static_cast<int32_t>(std::mktime(&local)));
  return true;
}

// A text that does not parse, or a negative number, leaves `target` unset.
bool storeNonNegative(const char* text, OptionalInt& target) {
  int32_t value = 0;
  if (parseNumber(text, value) != 0 || !isNonNegative(value)) return false;
  target.set(value);
  return true;
}

// Ports are stored as plain numbers and must fit 16 bits unsigned, 0 to 65535.
bool storePort(const char* text, OptionalInt& target) {
  int32_t value = 0;
  if (parseNumber(text, value) != 0 || !fitsInUint16(value)) return false;
  target.set(value);
  return true;
}

// Stores the packed address, whose bit pattern matches the flow records' address fields.
bool storeIpAddress(const char* text, OptionalInt& target) {
  IpAddressGroups groups;
  if (parseIpAddress(text, groups) != 0 || !isValidIpAddress(groups)) return false;
  target.set(packIpAddress(groups));
  return true;
}

// `path` must not be empty, because `back()` is read unchecked; setDataPathWithSeparator tests
// this before calling.
bool endsWithSeparator(const std::string& path) {
  char last = path.back();
  // Windows accepts both separators; a path typed with '/' needs no '\'.
  return last == platform::kPathSeparator || (platform::kPathSeparator == '\\' && last == '/');
}

// The row of `protocolNames` whose name equals `name` (letters only) in any
// letter case; nullptr when there is none.
const ProtocolNameRow* findProtocolByName(const char* name, std::size_t length) {
  // The table ends with a row whose name is null. Each character of `name` goes through toCUpper
  // before it is compared with the row's name.
  for (const ProtocolNameRow* row = protocolNames; row->name != nullptr; ++row) {
    std::size_t i = 0;
    while (i < length && row->name[i] == toCUpper(name[i])) ++i;
    // A match needs all `length` characters to agree and the row's name to end right there, so a
    // prefix of a longer name finds nothing.
    if (i == length && row->name[i] == '\0') return row;
  }
  return nullptr;
}

}  // namespace

// Rows follow OptionIndex exactly. Only the protocol and report rows have a skip count, so only
// they can make the driver pass over later rows.
const OptionEntry sharedOptionRows[kOptionCount] = {
    {"mode", nullptr, setMode, defaultMode, nullptr},
    {"bp", nullptr, setBeginDate, nullptr, nullptr},
    {"ep", nullptr, setEndDate, nullptr, nullptr},
    {"bt", nullptr, setBeginUnix, nullptr, nullptr},
    {"et", nullptr, setEndUnix, nullptr, nullptr},
    {"path", nullptr, setDataPath, defaultDataPath, nullptr},
    {"a", nullptr, setAccount, nullptr, nullptr},
    {"s", nullptr, setServiceLink, nullptr, nullptr},
    {"cf", nullptr, setClassFilter, defaultClassFilter, nullptr},
    {"srcaddr", "sa", setSrcAddr, nullptr, nullptr},
    {"dstaddr", "da", setDstAddr, nullptr, nullptr},
    {"srcport", "sp", setSrcPort, nullptr, nullptr},
    {"dstport", "dp", setDstPort, nullptr, nullptr},
    {"proto", "pr", setProtocol, nullptr, skipAfterProtocol},
    {"report", "rep", setReport, defaultReport, skipAfterReport},
    {"aggstep", "astp", setAggStep, defaultAggStep, nullptr},
    {"unit", "u", setUnit, defaultUnit, nullptr},
    {"outfile", "out", setOutFile, defaultOutFile, nullptr},
};

bool setMode(const char* text) { return parseMode(text, settings.workMode) == 0; }
// Parsing the text "1" sets the default, so it follows parseMode's reading of that value.
void defaultMode() { parseMode("1", settings.workMode); }

// The date rows and the Unix-seconds rows write the same fields. The later row in table order
// decides.
bool setBeginDate(const char* text) { return storeLocalDateTime(text, settings.beginTime); }
bool setEndDate(const char* text) { return storeLocalDateTime(text, settings.endTime); }
bool setBeginUnix(const char* text) { return storeNonNegative(text, settings.beginTime); }
bool setEndUnix(const char* text) { return storeNonNegative(text, settings.endTime); }

bool setDataPath(const char* text) { return setDataPathWithSeparator(text); }

bool setDataPathWithSeparator(const char* text) {
  settings.dataPath = text;
  // An empty text stays empty, so file names are used with no directory in front of them.
  if (!settings.dataPath.empty() && !endsWithSeparator(settings.dataPath)) {
    settings.dataPath += platform::kPathSeparator;
  }
  return true;
}

void defaultDataPath() { settings.dataPath = platform::defaultDataPath(); }

bool setAccount(const char* text) { return storeNonNegative(text, settings.filterAccount); }
bool setServiceLink(const char* text) { return storeNonNegative(text, settings.filterServiceLink); }

// Starts from the current setting, so text made only of white space is accepted and leaves the
// filter as it was. For example, "2 o" ends with ClassOutgoing.
bool setClassFilter(const char* text) {
  ClassFilter chosen = settings.classFilter;
  for (const char* p = skipCWhiteSpace(text); *p != '\0'; ++p) {
    switch (*p) {
      case '1': case 'n': chosen = ClassNone; break;
      case '2': case 'i': chosen = ClassIncoming; break;
      case '3': case 'o': chosen = ClassOutgoing; break;
      case '4': case 'p': chosen = ClassPaid; break;
      default:
        if (!isCWhiteSpace(*p)) return false;
    }
  }
  settings.classFilter = chosen;
  return true;
}

void defaultClassFilter() { settings.classFilter = ClassNone; }

bool setSrcAddr(const char* text) { return storeIpAddress(text, settings.filterSrcAddr); }
bool setDstAddr(const char* text) { return storeIpAddress(text, settings.filterDstAddr); }
bool setSrcPort(const char* text) { return storePort(text, settings.filterSrcPort); }
bool setDstPort(const char* text) { return storePort(text, settings.filterDstPort); }

bool setProtocol(const char* text) {
  const char* p = skipCWhiteSpace(text);
  int32_t number = 0;
  // A number has at most three digits. A fourth digit rejects the text, as does a number for which
  // protocolName gives an empty name.
  if (isCDigit(*p)) {
    int count = 0;
    for (; isCDigit(*p); ++p) {
      if (++count > 3) return false;
      number = number * 10 + (*p - '0');
    }
    // Only white space or the end may follow the digits.
    if (*p != '\0' && !isCWhiteSpace(*p)) return false;
    if (protocolName(number)[0] == '\0') return false;
  } else if (isCLetter(*p)) {
    const char* name = p;
    while (isCLetter(*p)) ++p;
    // A name must run to the end of the text. Any character after its letters rejects it.
    if (*p != '\0') return false;
    const ProtocolNameRow* row = findProtocolByName(name, static_cast<std::size_t>(p - name));
    if (row == nullptr) return false;
    number = row->number;
  } else {
    return false;
  }
  settings.filterProtocol.set(number);
  return true;
}

// In converter mode this passes over the three rows after `proto`: report, aggstep and unit.
int32_t skipAfterProtocol() { return settings.workMode == ModeConverter ? 3 : 0; }

// The last digit seen wins: "2 3" gives ReportSummary. A character that is neither a digit 1–3 nor
// white space sets ReportRaw and stops the loop, so "2x" gives ReportRaw.
bool setReport(const char* text) {
  for (const char* p = skipCWhiteSpace(text); *p != '\0'; ++p) {
    if (*p == '1') {
      settings.reportType = ReportRaw;
    } else if (*p == '2') {
      settings.reportType = ReportAggregated;
    } else if (*p == '3') {
      settings.reportType = ReportSummary;
    } else if (!isCWhiteSpace(*p)) {
      settings.reportType = ReportRaw;
      break;
    }
  }
  return true;
}

void defaultReport() { settings.reportType = ReportRaw; }

int32_t skipAfterReport() { return settings.reportType == ReportAggregated ? 0 : 1; }

bool setAggStep(const char* text) {
  // Depends on the `report` row, which comes just before this one and settles reportType.
  if (settings.reportType != ReportAggregated) return true;
  int32_t hours = 0;
  if (parseNumber(text, hours) != 0 || !fitsInUint16(hours)) return false;
  settings.aggregationStep = hours;
  return true;
}

void defaultAggStep() {
  if (settings.reportType == ReportAggregated) setAggStep("1");
}

bool setUnit(const char* text) { return parseUnit(text, settings.trafficUnit) == 0; }
void defaultUnit() { parseUnit("m", settings.trafficUnit); }

bool setOutFile(const char* text) {
  settings.outFileName = text;
  return true;
}

// Reads workMode, which the `mode` row has already settled.
void defaultOutFile() { settings.outFileName = settings.workMode == ModeConverter ? "out.sql" : "out.csv"; }

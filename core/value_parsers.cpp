/*
 * Turns option texts into dates, numbers, IPv4 addresses, units and modes. Digit runs go through
 * readDigits, which caps their length so the value cannot overflow, and through readField, which
 * narrows short runs to 32 bits. The parsers check only the shape of the text; the ranges of dates
 * and addresses are left to isValidDateTime and isValidIpAddress.
 */
#include "core/value_parsers.h"

#include "core/text_helpers.h"

const int32_t daysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// Reads the run of digits at `cursor`, leaving `cursor` after it. False when
// the run is longer than `maxDigits`. With at most 10 digits the value fits
// in 64 bits.
bool readDigits(const char*& cursor, int maxDigits, int64_t& value, int& count) {
  value = 0;
  count = 0;
  // An empty run is accepted with value 0 and count 0; the caller judges the byte left at
  // `cursor`.
  while (isCDigit(*cursor)) {
    // The extra digit is refused before it is added: with maxDigits 2, "123" fails with `cursor`
    // on the 3.
    if (count == maxDigits) return false;
    value = value * 10 + (*cursor - '0');
    ++count;
    ++cursor;
  }
  return true;
}

// A field of a date or an address: a short digit run, stored as it is read.
bool readField(const char*& cursor, int maxDigits, int32_t& field, int& count) {
  int64_t value = 0;
  bool ok = readDigits(cursor, maxDigits, value, count);
  field = static_cast<int32_t>(value);
  return ok;
}

bool isDateSeparator(char c) { return c == '-' || c == '/' || c == '.'; }

bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int parseDateTime(const char* text, DateTimeFields& fields) {
  fields = DateTimeFields{};
  const char* p = skipCWhiteSpace(text);
  int count = 0;

  for (int32_t* field : {&fields.day, &fields.month}) {
    if (!readField(p, 2, *field, count)) return 1;
    // A text ending early leaves the later fields 0: for "5", each further readField reads an
    // empty run at the terminator, giving month 0 and year 0.
    if (*p == '\0') continue;
    if (!isDateSeparator(*p)) return 1;
    ++p;
  }

  if (!readField(p, 4, fields.year, count)) return 1;
  // Only exactly two digits are shifted: "24" gives 2024, while "024" stays 24 and fails the year
  // range later.
  if (count == 2) fields.year += 2000;
  if (*p != '\0' && !isCWhiteSpace(*p)) return 1;
  p = skipCWhiteSpace(p);

  for (int32_t* field : {&fields.hour, &fields.minute}) {
    if (!readField(p, 2, *field, count)) return 1;
    if (*p == '\0') continue;
    if (*p != ':') return 1;
    ++p;
  }

  if (!readField(p, 2, fields.second, count)) return 1;
  return *p == '\0' ? 0 : 1;
}

bool isValidDateTime(const DateTimeFields& f) {
  if (f.month < 1 || f.month > 12 || f.day < 1) return false;
  // The month is checked first so the table index stays within 1 to 12; 29.02.2024 passes and
  // 29.02.2023 fails.
  int32_t monthLength = daysInMonth[f.month] + (f.month == 2 && isLeapYear(f.year) ? 1 : 0);
  return f.day <= monthLength && f.year >= 1970 && f.year <= 2037 && f.hour >= 0 && f.hour <= 23 &&
         f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

int parseNumber(const char* text, int32_t& value) {
  const char* p = skipCWhiteSpace(text);
  int64_t number = 0;
  int count = 0;
  if (!readDigits(p, 10, number, count)) return 1;
  if (*p != '\0' && !isCWhiteSpace(*p)) return 1;
  // Ten digits reach past the signed 32-bit range; wrapping such a value
  // would turn it into a plausible but wrong (possibly negative) setting.
  if (number > INT32_MAX) return 1;
  value = static_cast<int32_t>(number);
  return 0;
}

bool isNonNegative(int32_t value) { return value >= 0; }

// The cast sends every negative value above 2147483647, so -1 fails just as 65536 does.
bool fitsInUint16(int32_t value) { return static_cast<uint32_t>(value) <= 65535u; }

int parseIpAddress(const char* text, IpAddressGroups& address) {
  address = IpAddressGroups{};
  const char* p = skipCWhiteSpace(text);
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    if (!readField(p, 3, address.groups[i], count)) return 1;
    if (i < 3) {
      if (*p != '.') return 1;
      ++p;
    }
  }
  return *p == '\0' || isCWhiteSpace(*p) ? 0 : 1;
}

bool isValidIpAddress(const IpAddressGroups& address) {
  for (int32_t group : address.groups) {
    if (group < 0 || group > 255) return false;
  }
  return true;
}

int32_t packIpAddress(const IpAddressGroups& address) {
  uint32_t packed = 0;
  for (int32_t group : address.groups) packed = (packed << 8) | (static_cast<uint32_t>(group) & 0xFFu);
  return static_cast<int32_t>(packed);
}

int parseUnit(const char* text, TrafficUnit& unit) {
  const char* p = skipCWhiteSpace(text);
  // The first byte after white space fixes the form for the whole text: "k 3" is rejected, and so
  // is a blank text.
  const bool letterForm = isCLetter(*p);
  if (!letterForm && !isCDigit(*p)) return 1;
  for (; *p != '\0'; ++p) {
    if (isCWhiteSpace(*p)) continue;
    char item = letterForm ? toCUpper(*p) : *p;
    if (letterForm ? item == 'B' : item == '1') {
      unit = UnitBytes;
    } else if (letterForm ? item == 'K' : item == '2') {
      unit = UnitKilobytes;
    } else if (letterForm ? item == 'M' : item == '3') {
      unit = UnitMegabytes;
    } else {
      return 1;
    }
  }
  return 0;
}

int parseMode(const char* text, WorkMode& mode) {
  WorkMode chosen = mode;
  for (const char* p = skipCWhiteSpace(text); *p != '\0'; ++p) {
    if (*p == '1' || *p == 'r') {
      chosen = ModeReports;
    } else if (*p == '2' || *p == 'c') {
      chosen = ModeConverter;
    } else if (!isCWhiteSpace(*p)) {
      return 1;
    }
  }
  mode = chosen;
  return 0;
}

// Parsers for the texts a user types as option values: dates, numbers, IPv4
// addresses, traffic units and work modes. The parsers return 0 when the text
// is accepted and 1 when it is rejected; they print nothing. Every parser
// skips white space at the start of the text and classifies bytes as the C
// locale does (core/text_helpers.h). Texts must not be null.
#ifndef OSTREL_CORE_VALUE_PARSERS_H
#define OSTREL_CORE_VALUE_PARSERS_H

#include <cstdint>

#include "core/settings.h"

// Days of months 1 to 12 in a common year; entry 0 is unused.
extern const int32_t daysInMonth[13];

struct DateTimeFields {
  int32_t day = 0;
  int32_t month = 0;
  int32_t year = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// Reads "day<sep>month<sep>year[ hour[:minute[:second]]]", where <sep> is one
// of "-", "/", "." (the two need not agree). Day, month, hour, minute and
// second take at most 2 digits, the year at most 4; a two-digit year means
// 20yy. Missing fields are 0. `fields` is reset first and then filled as far
// as the parse got.
int parseDateTime(const char* text, DateTimeFields& fields);
// True for a real calendar date and time of day in the years 1970 to 2037.
bool isValidDateTime(const DateTimeFields& fields);

// Reads a decimal number of at most 10 digits followed by white space or the
// end of the text; no digits give 0. A value above 2147483647 is rejected.
// `value` is written only when the text is accepted.
int parseNumber(const char* text, int32_t& value);
bool isNonNegative(int32_t value);
// True when `value`, read as unsigned 32-bit, is at most 65535.
bool fitsInUint16(int32_t value);

struct IpAddressGroups {
  int32_t groups[4] = {0, 0, 0, 0};  // in the order written
};

// Reads four dotted groups of at most 3 digits each (an empty group is 0),
// followed by white space or the end of the text. `address` is reset first
// and then filled as far as the parse got.
int parseIpAddress(const char* text, IpAddressGroups& address);
// True when every group is 0 to 255.
bool isValidIpAddress(const IpAddressGroups& address);
// The address as stored in the settings and records: the first group in the
// most significant byte. Requires a valid address.
int32_t packIpAddress(const IpAddressGroups& address);

// Reads units as letters (b, k, m in either case) or as digits (1, 2, 3); the
// first item chooses the form, white space between items is skipped, and
// the last item decides. Each item is written to `unit` as soon as it is
// read, so a rejected text may already have changed `unit`.
int parseUnit(const char* text, TrafficUnit& unit);

// Reads "1" or "r" (reports) and "2" or "c" (converter), lower case only,
// with white space anywhere; the last one decides. `mode` is written only
// when the whole text is accepted, and stays as it was for a blank text.
int parseMode(const char* text, WorkMode& mode);

#endif

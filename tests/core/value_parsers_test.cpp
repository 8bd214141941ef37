/*
 * Tests the parsers that turn option texts into fields of the global `settings`, and the lookup of
 * protocol names. Each case resets `settings` to its defaults, so a rejected text can be told
 * apart from a missing one through `given()`. Dates are read as local time, so the fixture fixes
 * the zone to UTC, and one test switches to a zone with summer time. The tables show the accepted
 * forms, the limits of each range, and whether a rejected text leaves part of its value written.
 */
#include "core/value_parsers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "core/option_rows.h"
#include "core/protocol_names.h"
#include "core/settings.h"

namespace {

// putenv keeps the pointer, so the texts must outlive the tests.
char utcZone[] = "TZ=UTC0";
// A POSIX TZ rule: standard time one hour east of UTC, and summer time from the last Sunday of
// March to the last Sunday of October, ending at 03:00.
char centralEuropeanZone[] = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// tzset makes the new TZ apply at once to later local-time conversions in the parsers.
void useTimeZone(char* assignment) {
  putenv(assignment);
  tzset();
}

class ValueParsers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the global settings so that no value from an earlier test remains, and uses UTC so
    // that expected seconds equal UTC seconds.
    settings = Settings{};
    useTimeZone(utcZone);
  }
};

// The accepted years run from 1970 to 2037, so every result fits in a signed 32-bit count of
// seconds since 1970. Day, month and year are checked against the calendar, and any time fields
// given must be in range.
TEST_F(ValueParsers, DateTextsBecomeLocalUnixSeconds) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t seconds;
  } cases[] = {
      {"31.12.2037 23:59:59", true, 2145916799},
      {"1.1.1970", true, 0},
      {"29.2.2000", true, 951782400},  // divisible by 400: a leap year
      {"29-02-2008", true, 1204243200},
      {"5.3.07", true, 1173052800},        // two-digit year means 20yy
      {"5/3-2007 14", true, 1173103200},   // separators may differ; hour alone
      {"  5.3.2007 14:", true, 1173103200},
      {"1.1.2038", false, 0},
      {"31.12.1969", false, 0},
      {"29.2.2007", false, 0},
      {"31.4.2007", false, 0},
      {"0.3.2007", false, 0},
      {"5.13.2007", false, 0},
      {"5.3.7", false, 0},    // one-digit year is year 7
      {"5.3.007", false, 0},  // three-digit year is year 7
      {"5.3.20070", false, 0},
      {"005.3.2007", false, 0},
      {"5,3,2007", false, 0},
      {"5.3.2007 24:00", false, 0},
      {"5.3.2007 12:60", false, 0},
      {"5.3.2007 12:30:60", false, 0},
      {"5.3.2007 12:30:45x", false, 0},
      {"5.3.2007 12-30", false, 0},
      {"5.3.2007T12", false, 0},
  };
  for (const Case& c : cases) {
    // Reset for each case: a rejected text must leave beginTime not given, which only a fresh
    // Settings can show.
    settings = Settings{};
    EXPECT_EQ(setBeginDate(c.text), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_TRUE(settings.beginTime.given()) << c.text;
      EXPECT_EQ(settings.beginTime.value, c.seconds) << c.text;
    } else {
      EXPECT_FALSE(settings.beginTime.given()) << c.text;
    }
  }
}

TEST_F(ValueParsers, DateTimeFieldsFillAsFarAsTheTextGoes) {
  DateTimeFields fields;
  // parseDateTime returns 0 when the text reads. Fields the text does not reach are left at 0,
  // here the minute and second.
  ASSERT_EQ(parseDateTime("5/3-2007 14", fields), 0);
  EXPECT_EQ(fields.day, 5);
  EXPECT_EQ(fields.month, 3);
  EXPECT_EQ(fields.year, 2007);
  EXPECT_EQ(fields.hour, 14);
  EXPECT_EQ(fields.minute, 0);
  EXPECT_EQ(fields.second, 0);

  // The parse only reads the fields. Whether they form a real date is the separate job of
  // isValidDateTime, and month 0 fails it.
  ASSERT_EQ(parseDateTime("7", fields), 0);  // accepted, then invalid
  EXPECT_EQ(fields.day, 7);
  EXPECT_EQ(fields.month, 0);
  EXPECT_FALSE(isValidDateTime(fields));
}

// 1.7.2007 falls in summer time (UTC+2) and 1.1.2007 in standard time (UTC+1). The conversion
// picks the offset from the date itself. If an ASSERT ends this test early, the next SetUp
// restores UTC.
TEST_F(ValueParsers, SummerTimeIsDecidedByTheConversion) {
  useTimeZone(centralEuropeanZone);
  ASSERT_TRUE(setBeginDate("1.7.2007 12:00"));
  EXPECT_EQ(settings.beginTime.value, 1183284000);  // 10:00 UTC
  ASSERT_TRUE(setEndDate("1.1.2007 12:00"));
  EXPECT_EQ(settings.endTime.value, 1167649200);  // 11:00 UTC
  useTimeZone(utcZone);
}

// The begin Unix time and the account share one number rule: decimal digits only, no sign, and at
// most 2147483647. Values that would wrap in 32 bits are rejected rather than cut down.
TEST_F(ValueParsers, NumbersStayInTheSigned32BitRange) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"2147483647", true, 2147483647},
      {"0000000012", true, 12},
      {"12 34", true, 12},  // what follows white space is not examined
      {"2147483648", false, 0},
      {"4294967296", false, 0},  // would wrap to 0 in 32 bits
      {"4294967295", false, 0},  // would wrap to -1
      {"99999999999", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {"12x", false, 0},
  };
  for (const Case& c : cases) {
    settings = Settings{};
    EXPECT_EQ(setBeginUnix(c.text), c.accepted) << c.text;
    EXPECT_EQ(setAccount(c.text), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(settings.beginTime.value, c.value) << c.text;
      EXPECT_EQ(settings.filterAccount.value, c.value) << c.text;
    } else {
      EXPECT_FALSE(settings.beginTime.given()) << c.text;
      EXPECT_FALSE(settings.filterAccount.given()) << c.text;
    }
  }
}

TEST_F(ValueParsers, PortsAreZeroTo65535) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"0", true}, {"65535", true}, {"65536", false}, {"-1", false}, {"2147483647", false}};
  for (const Case& c : cases) {
    settings = Settings{};
    EXPECT_EQ(setSrcPort(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.filterSrcPort.given(), c.accepted) << c.text;
  }
  ASSERT_TRUE(setDstPort("65535"));
  EXPECT_EQ(settings.filterDstPort.value, 65535);
}

// "10..1.2" shows that an empty group reads as 0. Text after white space is ignored, but white
// space inside the address, a fifth group or a fourth digit is not.
TEST_F(ValueParsers, IpAddressesPutTheFirstGroupInTheHighByte) {
  struct Case {
    const char* text;
    bool accepted;
    uint32_t address;
  } cases[] = {
      {"192.168.1.10", true, 0xC0A8010Au},
      {"10..1.2", true, 0x0A000102u},
      {"1.2.3.4 and more", true, 0x01020304u},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"256.1.1.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.0004", false, 0},
      {"1.2.3.4x", false, 0},
      {"1 .2.3.4", false, 0},
  };
  for (const Case& c : cases) {
    settings = Settings{};
    EXPECT_EQ(setSrcAddr(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.filterSrcAddr.given(), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(static_cast<uint32_t>(settings.filterSrcAddr.value), c.address) << c.text;
    }
  }
  ASSERT_TRUE(setDstAddr("10.0.0.1"));
  EXPECT_EQ(settings.filterDstAddr.value, 0x0A000001);
}

// setUnit stores each item as soon as it reads it, so a text rejected later still leaves its
// earlier valid item in place, as "kx" does. Upper and lower case letters are both taken.
TEST_F(ValueParsers, UnitsAreWrittenItemByItem) {
  struct Case {
    const char* text;
    bool accepted;
    TrafficUnit after;  // starting from 0
  } cases[] = {
      {"K", true, UnitKilobytes},
      {"2", true, UnitKilobytes},
      {"b", true, UnitBytes},
      {"m", true, UnitMegabytes},
      {"kb", true, UnitBytes},  // the last item decides
      {"1 3", true, UnitMegabytes},
      {"kx", false, UnitKilobytes},  // rejected after k was written
      {"k2", false, UnitKilobytes},
      {"2k", false, UnitKilobytes},
      {"4", false, static_cast<TrafficUnit>(0)},
      {"-", false, static_cast<TrafficUnit>(0)},
  };
  for (const Case& c : cases) {
    settings = Settings{};
    EXPECT_EQ(setUnit(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.trafficUnit, c.after) << c.text;
  }
}

// Unlike setUnit, the mode is only stored once the whole text is read. For "c 1" the last item
// wins, and the upper-case "C" is refused.
TEST_F(ValueParsers, ModeChangesOnlyWhenTheWholeTextIsAccepted) {
  struct Case {
    const char* text;
    bool accepted;
    WorkMode after;  // starting from ModeReports
  } cases[] = {
      {"c", true, ModeConverter}, {"2", true, ModeConverter}, {"c 1", true, ModeReports},
      {"C", false, ModeReports},  {"2x", false, ModeReports}, {"3", false, ModeReports},
  };
  for (const Case& c : cases) {
    settings = Settings{};
    EXPECT_EQ(setMode(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.workMode, c.after) << c.text;
  }
}

// Names ignore case. A number must be one of the known protocols, so 5 and 0 fail. Unlike the
// plain number parsers, a trailing word makes the text rejected.
TEST_F(ValueParsers, ProtocolsByNumberOrName) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t number;
  } cases[] = {
      {"6", true, 6},      {"tcp", true, 6},     {"Tcp", true, 6},     {"TCP", true, 6},
      {"udp", true, 17},   {"ah", true, 51},     {"ipip", true, 4},    {"017", true, 17},
      {"5", false, 0},     {"0", false, 0},      {"0006", false, 0},   {"6x", false, 0},
      {"tcpx", false, 0},  {"tc", false, 0},     {"tcp 1", false, 0},  {"-6", false, 0},
  };
  for (const Case& c : cases) {
    settings = Settings{};
    EXPECT_EQ(setProtocol(c.text), c.accepted) << c.text;
    EXPECT_EQ(settings.filterProtocol.given(), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(settings.filterProtocol.value, c.number) << c.text;
    }
  }
}

TEST_F(ValueParsers, ProtocolNamesForKnownNumbersOnly) {
  EXPECT_STREQ(protocolName(17), "UDP");
  EXPECT_STREQ(protocolName(51), "AH");
  EXPECT_STREQ(protocolName(5), "");
  EXPECT_STREQ(protocolName(-1), "");

  // The buffer form copies at most size-1 characters and always ends the string. An unknown number
  // empties the buffer, and a 3-byte buffer keeps "IC" of "ICMP".
  char buffer[5] = "xxxx";
  protocolName(1, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ICMP");
  protocolName(-1, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  char small[3];
  protocolName(1, small, sizeof small);
  EXPECT_STREQ(small, "IC");
}

}  // namespace

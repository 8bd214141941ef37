/*
 * Tests the text formatters, which write into a caller's buffer and return the number of
 * characters written, and compares their output with snprintf and strftime. formatVolume prints
 * bytes, kilobytes with three decimals or megabytes with six, using a decimal comma. formatInt,
 * formatUint and formatIpAddress are checked at every digit count and at their extremes.
 * LocalTimeFormatter is checked across a daylight saving change, and OutputBuffer must report a
 * write to a full device.
 */
#include "core/text_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The returned count gives the string length; the buffer is not read as a terminated string.
std::string volume(uint64_t bytes, TrafficUnit unit) {
  char text[32];
  return std::string(text, formatVolume(bytes, unit, text));
}

// The same text through printf, rounding as the C library does for exactly
// representable values (ties to even).
std::string volumeByPrintf(uint64_t bytes, TrafficUnit unit) {
  char text[64];
  if (unit == UnitKilobytes) {
    // 1536 / 1024 is 1.5, which prints as "1.500" and becomes "1,500" below.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(bytes) / 1024);
  } else if (unit == UnitMegabytes) {
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(bytes) / 1048576);
  } else {
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(bytes));
  }
  std::string s = text;
  auto dot = s.find('.');
  if (dot != std::string::npos) s[dot] = ',';
  return s;
}

}  // namespace

TEST(FormatVolume, UsesTheUnitAndADecimalComma) {
  struct Case {
    uint64_t bytes;
    TrafficUnit unit;
    const char* text;
  } cases[] = {
      {1536, UnitBytes, "1536"},
      {1536, UnitKilobytes, "1,500"},
      {1536, UnitMegabytes, "0,001465"},
      {1048576, UnitMegabytes, "1,000000"},
      {0, UnitBytes, "0"},
      {0, UnitKilobytes, "0,000"},
      {0, UnitMegabytes, "0,000000"},
      {64, UnitKilobytes, "0,062"},   // 0.0625: tie, to even
      {192, UnitKilobytes, "0,188"},  // 0.1875: tie, to even
      {4294967295u, static_cast<TrafficUnit>(0), "4294967295"},
      {4500000000u, UnitBytes, "4500000000"},  // sums beyond 32 bits stay exact
      {1048575, UnitKilobytes, "1023,999"},
      {1048575, UnitMegabytes, "0,999999"},
      {1048576 * 3 - 1, UnitMegabytes, "2,999999"}, {1048576 * 3 - 1, UnitKilobytes, "3071,999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volume(c.bytes, c.unit), c.text) << c.bytes << " unit " << int(c.unit);
  }
}

TEST(FormatVolume, AgreesWithPrintfRounding) {
  uint64_t bytes = 1;
  // A fixed 64-bit linear congruential sequence makes the values the same on every run.
  for (int i = 0; i < 20000; ++i) {
    bytes = bytes * 6364136223846793005ull + 1442695040888963407ull;
    // The modulus takes the value below 2^(i % 45 + 1), so the sizes range from 1 bit up to 45
    // bits.
    uint64_t value = (bytes >> 20) % (uint64_t{1} << (i % 45 + 1));
    for (TrafficUnit unit : {UnitBytes, UnitKilobytes, UnitMegabytes}) {
      ASSERT_EQ(volume(value, unit), volumeByPrintf(value, unit)) << value << " unit " << int(unit);
    }
  }
}

TEST(FormatNumbers, IntegersAndAddresses) {
  char text[32];
  EXPECT_EQ(std::string(text, formatInt(-2147483647 - 1, text)), "-2147483648");
  EXPECT_EQ(std::string(text, formatInt(0, text)), "0");
  EXPECT_EQ(std::string(text, formatInt(2147483647, text)), "2147483647");
  EXPECT_EQ(std::string(text, formatIpAddress(-1, text)), "255.255.255.255");
  EXPECT_EQ(std::string(text, formatIpAddress(static_cast<int32_t>(0xC0A80101u), text)),
            "192.168.1.1");
  EXPECT_EQ(std::string(text, formatIpAddress(0x0A000001, text)), "10.0.0.1");
}

TEST(FormatNumbers, AgreeWithPrintfAtEveryDigitCount) {
  std::vector<uint64_t> values = {0, 4294967295ull, 4294967296ull, 18446744073709551615ull};
  // p steps through 1, 10, ... 10^18, and each power adds p - 1, p and p + 1, so every change in
  // digit count is tested.
  for (uint64_t p = 1; p < 10000000000000000000ull; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  uint64_t x = 1;
  for (int i = 0; i < 2000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    values.push_back(x >> (i % 64));
  }
  char text[32], expected[32];
  for (uint64_t v : values) {
    std::snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(v));
    ASSERT_EQ(std::string(text, formatUint(v, text)), expected);
    // The low 32 bits of v, read as signed, also test formatInt with negative values and
    // formatIpAddress with addresses above 127.x.x.x.
    const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(v));
    std::snprintf(expected, sizeof expected, "%d", i);
    ASSERT_EQ(std::string(text, formatInt(i, text)), expected);
    const uint32_t a = static_cast<uint32_t>(v);
    std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    ASSERT_EQ(std::string(text, formatIpAddress(i, text)), expected);
  }
}

TEST(LocalTimeFormatter, MatchesStrftimeAcrossDaylightSavingChanges) {
  // TZ stays set only for the scope of `zone`, so localtime and the formatter use the same rules.
  testing_support::ScopedEnvironment zone("TZ", "Europe/Berlin");
  LocalTimeFormatter formatter;
  // Around the change of 2007-03-25 01:00 UTC, in steps that revisit minutes.
  for (int32_t t = 1174780800 - 7200; t < 1174780800 + 7200; t += 37) {
    char mine[32], expected[32];
    // Each result is 19 characters, "dd.mm.yyyy hh:mm:ss", with no terminator counted.
    ASSERT_EQ(formatter.format(t, mine), 19u);
    std::time_t tt = t;
    std::strftime(expected, sizeof expected, "%d.%m.%Y %H:%M:%S", std::localtime(&tt));
    ASSERT_EQ(std::string(mine, 19), expected) << t;
  }
}

TEST(OutputBuffer, ReportsAFailedWrite) {
  // Writes to /dev/full fail with no space left; where the device cannot be opened the test is
  // skipped.
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no always-full device here";
  {
    OutputBuffer out(full);
    // The 1,000,000 bytes put here are meant to exceed the buffer and reach the device.
    for (int i = 0; i < 100000; ++i) out.put("0123456789");
    // The test passes if either the buffer's flush or the final fflush reports the failure.
    EXPECT_FALSE(out.flush() && std::fflush(full) == 0);
  }
  std::fclose(full);
}

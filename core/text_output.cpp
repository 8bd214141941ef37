/*
 * Collects output text in OutputBuffer and formats numbers, IPv4 addresses, traffic volumes and
 * local times into caller buffers without printf. writeOut records the first failure and writes
 * nothing after it, so flush reports whether every byte reached the stream. The number formatters
 * share two tables built at static initialization, digit pairs and octet texts, and all of them
 * return the byte count they wrote.
 */
#include "core/text_output.h"

#include "platform/platform.h"

void OutputBuffer::writeOut(const char* text, size_t length) {
  // After a failure, later writes are dropped; a null stream counts as a failure.
  if (failed_ || stream_ == nullptr) {
    failed_ = true;
    return;
  }
  if (std::fwrite(text, 1, length, stream_) != length) failed_ = true;
}

bool OutputBuffer::flush() {
  if (used_ > 0) {
    writeOut(data_, used_);
    used_ = 0;
  }
  return !failed_;
}

void OutputBuffer::putInt(int32_t value) {
  // 16 bytes cover a minus sign and the ten digits of any int32_t.
  char* p = reserve(16);
  commit(formatInt(value, p));
}

void OutputBuffer::putUint(uint64_t value) {
  // 24 bytes cover the twenty digits of any uint64_t.
  char* p = reserve(24);
  commit(formatUint(value, p));
}

namespace {

// "00" to "99": two digits at a time halve the divisions.
struct DigitPairs {
  char text[200];
  DigitPairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
const DigitPairs kDigitPairs;

// The decimal text of 0 to 255, padded to 4 bytes, and its length.
struct OctetTexts {
  char text[256][4];
  uint8_t length[256];
  OctetTexts() {
    for (int i = 0; i < 256; ++i) {
      char digits[4] = {0, 0, 0, 0};
      int n = 0;
      if (i >= 100) digits[n++] = static_cast<char>('0' + i / 100);
      if (i >= 10) digits[n++] = static_cast<char>('0' + i / 10 % 10);
      digits[n++] = static_cast<char>('0' + i % 10);
      std::memcpy(text[i], digits, 4);
      length[i] = static_cast<uint8_t>(n);
    }
  }
};
const OctetTexts kOctets;

// Writes the digits of `value` ending just before `end`; returns the start.
template <class Unsigned>
inline char* digitsBefore(Unsigned value, char* end) {
  // Two digits per division: 1234 writes "34", then "12", right to left, ending just before end.
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100);
    value /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * pair, 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * static_cast<unsigned>(value), 2);
  } else {
    *--end = static_cast<char>('0' + static_cast<unsigned>(value));
  }
  return end;
}

size_t digitCount(uint32_t value) {
  size_t n = 1;
  // Four digits per division by 10000, then one more for each threshold passed: 123456 becomes 12
  // after one step, so 1 + 4 + 1 = 6.
  while (value >= 10000) {
    value /= 10000;
    n += 4;
  }
  return n + (value >= 10) + (value >= 100) + (value >= 1000);
}

}  // namespace

size_t formatUint(uint64_t value, char* out) {
  // A 32-bit value's length is counted first, so its digits are written in place; a larger value
  // goes through a 24-byte scratch buffer and is copied.
  if (value <= UINT32_MAX) {
    // Most values: the digits go straight to their place.
    const size_t n = digitCount(static_cast<uint32_t>(value));
    digitsBefore(static_cast<uint32_t>(value), out + n);
    return n;
  }
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* start = digitsBefore(value, end);
  const size_t n = static_cast<size_t>(end - start);
  std::memcpy(out, start, n);
  return n;
}

size_t formatInt(int32_t value, char* out) {
  if (value < 0) {
    out[0] = '-';
    // Negating in 64 bits keeps INT32_MIN representable: -2147483648 writes "-", then 2147483648.
    return 1 + formatUint(static_cast<uint64_t>(-static_cast<int64_t>(value)), out + 1);
  }
  return formatUint(static_cast<uint64_t>(value), out);
}

size_t formatIpAddress(int32_t address, char* out) {
  const uint32_t bits = static_cast<uint32_t>(address);
  char* p = out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t octet = (bits >> shift) & 0xffu;
    std::memcpy(p, kOctets.text[octet], 4);  // the padding is overwritten or beyond the text
    p += kOctets.length[octet];
    if (shift != 0) *p++ = '.';
  }
  return static_cast<size_t>(p - out);
}

namespace {

// bytes / 2^shift with `decimals` digits after the comma, ties to even.
size_t formatFraction(uint64_t bytes, unsigned shift, unsigned decimals, char* out) {
  uint64_t scale = 1;
  for (unsigned i = 0; i < decimals; ++i) scale *= 10;
  // bytes < 2^64 and scale <= 10^6 < 2^20: split to keep the product exact.
  const uint64_t mask = (uint64_t{1} << shift) - 1;
  const uint64_t whole = bytes >> shift;
  const uint64_t scaledRest = (bytes & mask) * scale;  // < 2^shift * 10^6
  uint64_t fraction = scaledRest >> shift;
  const uint64_t remainder = scaledRest & mask;
  const uint64_t half = uint64_t{1} << (shift - 1);
  // Ties go to the even fraction: 192 bytes in kilobytes gives fraction 187 with remainder 512,
  // equal to half, and 187 is odd, so the text is 0,188.
  if (remainder > half || (remainder == half && (fraction & 1) != 0)) ++fraction;
  uint64_t integer = whole;
  // A fraction rounded up to scale carries into the integer part, keeping the fraction below
  // 10^decimals.
  if (fraction == scale) {
    fraction = 0;
    ++integer;
  }
  size_t n = formatUint(integer, out);
  out[n++] = ',';
  // `fraction` < 10^decimals: write it with leading zeros.
  char* end = out + n + decimals;
  // 64 bytes in kilobytes gives fraction 62 (a tie kept even); the loop below pads it to "062".
  char* start = digitsBefore(static_cast<uint32_t>(fraction), end);
  while (start > out + n) *--start = '0';
  return n + decimals;
}

}  // namespace

size_t formatVolume(uint64_t bytes, TrafficUnit unit, char* out) {
  // Kilobytes use shift 10 and three decimals, megabytes shift 20 and six; UnitBytes and the unset
  // 0 give the whole byte count.
  switch (unit) {
    case UnitKilobytes:
      return formatFraction(bytes, 10, 3, out);
    case UnitMegabytes:
      return formatFraction(bytes, 20, 6, out);
    default:
      return formatUint(bytes, out);
  }
}

namespace {

void twoDigits(int value, char* out) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

size_t LocalTimeFormatter::format(int32_t unixTime, char* out) {
  const int64_t t = unixTime;
  // Time-zone offsets are whole minutes, so a minute's text differs only in
  // its seconds.
  int64_t minute = t - ((t % 60) + 60) % 60;
  if (!minuteValid_ || minute != minuteStart_) {
    minuteStart_ = minute;
    // Cleared first so that a failed conversion below leaves the cache invalid and the next call
    // converts again.
    minuteValid_ = false;
    std::tm converted;
    if (!platform::localTime(static_cast<std::time_t>(minute), &converted)) return 0;
    const std::tm* local = &converted;
    // A year outside 0 to 9999 does not fit four digits, so the caller gets 0 bytes written.
    if (local->tm_year + 1900 < 0 || local->tm_year + 1900 > 9999) return 0;
    twoDigits(local->tm_mday, minuteText_);
    minuteText_[2] = '.';
    twoDigits(local->tm_mon + 1, minuteText_ + 3);
    minuteText_[5] = '.';
    int year = local->tm_year + 1900;
    twoDigits(year / 100, minuteText_ + 6);
    twoDigits(year % 100, minuteText_ + 8);
    minuteText_[10] = ' ';
    twoDigits(local->tm_hour, minuteText_ + 11);
    minuteText_[13] = ':';
    twoDigits(local->tm_min, minuteText_ + 14);
    minuteText_[16] = ':';
    minuteValid_ = true;
  }
  std::memcpy(out, minuteText_, 17);
  // The seconds are the offset from the cached minute start, 0 to 59, giving a 19-byte "DD.MM.YYYY
  // hh:mm:ss" text.
  twoDigits(static_cast<int>(t - minuteStart_), out + 17);
  return 19;
}

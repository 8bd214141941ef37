#include "core/text_output.h"

void OutputBuffer::writeOut(const char* text, size_t length) {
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
  char* p = reserve(16);
  commit(formatInt(value, p));
}

void OutputBuffer::putUint(uint64_t value) {
  char* p = reserve(24);
  commit(formatUint(value, p));
}

size_t formatUint(uint64_t value, char* out) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

size_t formatInt(int32_t value, char* out) {
  if (value < 0) {
    out[0] = '-';
    return 1 + formatUint(static_cast<uint64_t>(-static_cast<int64_t>(value)), out + 1);
  }
  return formatUint(static_cast<uint64_t>(value), out);
}

size_t formatIpAddress(int32_t address, char* out) {
  uint32_t bits = static_cast<uint32_t>(address);
  size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    n += formatUint((bits >> shift) & 0xffu, out + n);
    if (shift != 0) out[n++] = '.';
  }
  return n;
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
  if (remainder > half || (remainder == half && (fraction & 1) != 0)) ++fraction;
  uint64_t integer = whole;
  if (fraction == scale) {
    fraction = 0;
    ++integer;
  }
  size_t n = formatUint(integer, out);
  out[n++] = ',';
  for (unsigned i = decimals; i > 0; --i) {
    out[n + i - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return n + decimals;
}

}  // namespace

size_t formatVolume(uint64_t bytes, TrafficUnit unit, char* out) {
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
    minuteValid_ = false;
    std::time_t seconds = static_cast<std::time_t>(minute);
    std::tm* local = std::localtime(&seconds);
    if (local == nullptr || local->tm_year + 1900 < 0 || local->tm_year + 1900 > 9999) return 0;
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
  twoDigits(static_cast<int>(t - minuteStart_), out + 17);
  return 19;
}

// Fast text output for the report writers: a buffered byte sink over a C
// stream and number formatting without printf, since the writers produce
// millions of numbers per report.
#ifndef OSTREL_CORE_TEXT_OUTPUT_H
#define OSTREL_CORE_TEXT_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/settings.h"

// Collects bytes in a large block and hands them to the stream in one write
// per block. A failed write is remembered; later writes are dropped.
class OutputBuffer {
 public:
  explicit OutputBuffer(FILE* stream) : stream_(stream) {}
  ~OutputBuffer() { flush(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void put(char c) {
    if (used_ == kSize) flush();
    data_[used_++] = c;
  }
  void put(const char* text, size_t length) {
    if (length > kSize - used_) {
      flush();
      if (length > kSize) {
        writeOut(text, length);
        return;
      }
    }
    std::memcpy(data_ + used_, text, length);
    used_ += length;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  // As put(), but `text` goes to the stream as it is, after what the buffer
  // holds, instead of being copied into the buffer: for large pieces.
  void putDirect(const char* text, size_t length) {
    flush();
    writeOut(text, length);
  }
  // Room for at least `length` bytes at the returned position; commit() the
  // number actually written.
  char* reserve(size_t length) {
    if (length > kSize - used_) flush();
    return data_ + used_;
  }
  void commit(size_t length) { used_ += length; }

  void putInt(int32_t value);
  void putUint(uint64_t value);

  // Writes the block out (not the stream's own buffer). False once any write
  // has failed.
  bool flush();
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kSize = 1 << 18;
  void writeOut(const char* text, size_t length);

  FILE* stream_;
  size_t used_ = 0;
  bool failed_ = false;
  char data_[kSize];
};

// Decimal digits of `value` at `out`; returns the number of characters.
size_t formatUint(uint64_t value, char* out);
size_t formatInt(int32_t value, char* out);
// The four octets of an IPv4 address held with the first octet in bits 31-24.
// `out` needs 16 bytes (the text is at most 15).
size_t formatIpAddress(int32_t address, char* out);

// A byte count in `unit` with a decimal comma: bytes as a whole number,
// kilobytes with 3 and megabytes with 6 decimals, rounded to nearest with
// ties to even (so 1536 bytes give "1536", "1,500", "0,001465"). Any unit
// value other than kilobytes and megabytes formats as bytes. `out` needs 32
// bytes. Returns the length.
size_t formatVolume(uint64_t bytes, TrafficUnit unit, char* out);

// Local time as "dd.mm.yyyy HH:MM:SS" (19 characters). Local time is looked
// up once per distinct minute: consecutive records mostly share it. One
// object per thread; objects on different threads may format at once.
class LocalTimeFormatter {
 public:
  // Returns the length (19), or 0 when the time cannot be converted.
  size_t format(int32_t unixTime, char* out);

 private:
  int64_t minuteStart_ = -1;  // Unix time of the cached minute's first second
  char minuteText_[20] = {};  // "dd.mm.yyyy HH:MM:" of that minute
  bool minuteValid_ = false;
};

#endif

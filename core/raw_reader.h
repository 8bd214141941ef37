// Reader of raw traffic files: headerless sequences of 76-byte little-endian
// flow records.
#ifndef OSTREL_CORE_RAW_READER_H
#define OSTREL_CORE_RAW_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/iptraffic_raw.h"

// One raw record as it lies in the file; members in file order with the
// file's widths. The spare fields are read and otherwise ignored.
class iptraffic_raw_vrx {
 public:
  static constexpr size_t kRecordSize = 76;

  // Thrown by read() when a record cannot be read whole: at the end of the
  // file and on a read error alike. `code` is errno at that moment.
  class ioerror {
   public:
    explicit ioerror(int c) : code(c) {}
    int code;
  };

  iptraffic_raw_vrx() = default;
  virtual ~iptraffic_raw_vrx() = default;

  // Reads the next record from `stream` (opened "rb"). All fields are zeroed
  // first; when fewer than 76 bytes remain, the fields read completely keep
  // their values and ioerror is thrown. Reads at most 76 bytes.
  void read(FILE* stream);

  // Fills every field from 76 bytes of a record in file layout.
  void decode(const unsigned char* bytes);

  // The flow record that this raw record becomes: 16- and 8-bit values
  // zero-extended, 32-bit values copied, fields no raw field feeds set to 0.
  void toRecord(iptraffic_raw& record) const;

  int32_t spare_0 = 0;
  int32_t srcaddr = 0;
  int32_t dstaddr = 0;
  int32_t nexthop = 0;
  int32_t spare_16 = 0;
  int32_t dPkts = 0;
  int32_t dOctets = 0;
  int32_t First = 0;
  int32_t Last = 0;
  uint16_t srcport = 0;
  uint16_t dstport = 0;
  uint16_t tcp_flags = 0;
  uint8_t prot = 0;
  uint8_t tos = 0;
  uint16_t spare_44 = 0;
  uint16_t src_as = 0;
  uint16_t dst_as = 0;
  uint16_t spare_50 = 0;
  int32_t slink_id = 0;
  int32_t account_id = 0;
  int32_t spare_60 = 0;
  int32_t t_class = 0;
  int32_t timestamp = 0;
  int32_t spare_72 = 0;

 private:
  // Decodes the fields that lie completely within the first `available`
  // bytes; the others are left alone.
  void decodePrefix(const unsigned char* bytes, size_t available);
};

#endif

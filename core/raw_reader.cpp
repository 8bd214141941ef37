/*
 * Turns 76-byte little-endian raw records into fields and then into flow records. decode takes a
 * whole record and decodePrefix a cut one padded with zeros. read pulls one record from a stdio
 * stream; when fewer than 76 bytes arrive, it decodes the part it got and then throws ioerror.
 */
#include "core/raw_reader.h"

#include <cerrno>

namespace {

inline int32_t le32(const unsigned char* p) {
  // Each byte is widened to uint32_t before shifting, so byte 3 can reach bit 31 without shifting
  // into the sign of an int; the cast then makes that bit the sign.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

void iptraffic_raw_vrx::decode(const unsigned char* b) {
  spare_0 = le32(b + 0);
  srcaddr = le32(b + 4);
  dstaddr = le32(b + 8);
  nexthop = le32(b + 12);
  spare_16 = le32(b + 16);
  dPkts = le32(b + 20);
  dOctets = le32(b + 24);
  First = le32(b + 28);
  Last = le32(b + 32);
  srcport = le16(b + 36);
  dstport = le16(b + 38);
  tcp_flags = le16(b + 40);
  prot = b[42];
  tos = b[43];
  spare_44 = le16(b + 44);
  src_as = le16(b + 46);
  dst_as = le16(b + 48);
  spare_50 = le16(b + 50);
  slink_id = le32(b + 52);
  account_id = le32(b + 56);
  spare_60 = le32(b + 60);
  t_class = le32(b + 64);
  timestamp = le32(b + 68);
  spare_72 = le32(b + 72);
}

void iptraffic_raw_vrx::decodePrefix(const unsigned char* bytes, size_t available) {
  // Only fields whose last byte arrived take a value: keep the bytes up to
  // the end of the last complete field, zero the rest, decode the whole.
  static const size_t kFieldEnds[] = {4,  8,  12, 16, 20, 24, 28, 32, 36, 38, 40, 42,
                                      43, 44, 46, 48, 50, 52, 56, 60, 64, 68, 72, 76};
  // Example: with 41 bytes available, keep stops at 40, so tcp_flags (which ends at 42) and every
  // later field decode as zero.
  size_t keep = 0;
  for (size_t end : kFieldEnds) {
    if (end > available) break;
    keep = end;
  }
  unsigned char padded[kRecordSize] = {};
  for (size_t i = 0; i < keep; ++i) padded[i] = bytes[i];
  decode(padded);
}

void iptraffic_raw_vrx::read(FILE* stream) {
  unsigned char bytes[kRecordSize];
  size_t got = fread(bytes, 1, kRecordSize, stream);
  if (got == kRecordSize) {
    decode(bytes);
    return;
  }
  // errno is saved before decodePrefix runs, so the thrown code is the value it had right after
  // fread.
  int code = errno;
  decodePrefix(bytes, got);
  throw ioerror(code);
}

void iptraffic_raw_vrx::toRecord(iptraffic_raw& r) const {
  r.slink_id = slink_id;
  r.srcaddr = srcaddr;
  r.dstaddr = dstaddr;
  r.nexthop = nexthop;
  // Flow fields that no raw field feeds are set to 0, and the raw spare fields are dropped.
  r.input = 0;
  r.output = 0;
  r.dPkts = dPkts;
  r.dOctets = dOctets;
  r.First = First;
  r.Last = Last;
  r.srcport = srcport;
  r.dstport = dstport;
  r.pad = 0;
  r.tcp_flags = tcp_flags;
  r.prot = prot;
  r.tos = tos;
  r.src_as = src_as;
  r.dst_as = dst_as;
  r.src_mask = 0;
  r.dst_mask = 0;
  r.t_class = t_class;
  r.account_id = account_id;
  r.timestamp = timestamp;
}

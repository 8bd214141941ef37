// Internal: constants and byte-level helpers of the GigaBASE 3.x file format
// (see ../../shared/gigabase-format.md). Not part of the public API.
#ifndef OSTREL_GIGABASE_FORMAT_H
#define OSTREL_GIGABASE_FORMAT_H

#include <cstdint>
#include <cstring>
#include <string>

namespace gigabase_internal {

constexpr uint32_t kPageSize = 8192;
constexpr uint32_t kQuantum = 64;                         // allocation quantum
constexpr uint64_t kBitmapPageCoverage = uint64_t(kPageSize) * 8 * kQuantum;  // 4 MiB
constexpr uint32_t kRecordHeaderSize = 12;               // size, next, prev
constexpr uint32_t kTableFixedSize = 48;                 // dbTable fixed part
constexpr uint32_t kFieldDescriptorSize = 44;            // dbField
constexpr uint32_t kMetatableOid = 1;
constexpr uint32_t kFirstBitmapOid = 2;

// Handle flag bits.
constexpr uint64_t kPageObjectFlag = 1;
constexpr uint64_t kModifiedFlag = 2;
constexpr uint64_t kFreeFlag = 4;
constexpr uint64_t kFlagsMask = 7;

// Created-by version written into new files.
constexpr int32_t kVersionMajor = 3;
constexpr int32_t kVersionMinor = 61;

inline uint64_t alignUp(uint64_t x, uint64_t a) { return (x + a - 1) / a * a; }

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // every known producer is little-endian, as are our targets
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// One root record of the header.
struct Root {
  uint64_t size = 0;
  uint64_t index = 0;
  uint64_t shadowIndex = 0;
  uint32_t indexSize = 0;
  uint32_t shadowIndexSize = 0;
  uint32_t indexUsed = 0;
  uint32_t freeList = 0;
  uint32_t bitmapEnd = 0;
};

// The three header layouts that are known (section 3 of the format notes).
struct Variant {
  const char* name;
  uint32_t handleWidth;   // W
  uint32_t firstUserOid;  // F
  uint32_t rootOffset[2];
  uint32_t versionOffset;
  bool wideOffsets;       // size/index/shadowIndex are u64
};
extern const Variant kDefaultVariant;      // 32-bit offsets
extern const Variant kLargeVariant64;      // 8-byte offsets, x86-64 packing
extern const Variant kLargeVariant32;      // 8-byte offsets, i386 packing

struct Header {
  int32_t curr = 0;
  int32_t dirty = 0;
  int32_t initialized = 0;
  Root root[2];
  int32_t versionMajor = 0;
  int32_t versionMinor = 0;
};

// Decodes page 0 (kPageSize bytes) with the layout `v`.
Header decodeHeader(const uint8_t* page, const Variant& v);
// Encodes `h` into page 0 with the layout `v`; the bytes after the header
// are kept, the padding of the layout is zero.
void encodeHeader(const Header& h, const Variant& v, uint8_t* page);
// GigaBASE's "initialised" test on root[curr] with the layout `v`.
bool passesInitializedTest(const Header& h, const Variant& v, int rootNo);

}  // namespace gigabase_internal

#endif

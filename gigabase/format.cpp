/*
 * Reads and writes the header on page 0 in one of three known layouts, and applies the format's
 * initialised test to a decoded header. Each Variant gives the handle width, the first user oid,
 * where the two roots and the version words lie, and whether size, index and shadowIndex are 8
 * bytes wide; decodeHeader and encodeHeader walk the same field order, so a header decoded and
 * then re-encoded with the same variant gives the same bytes up to the version words.
 */
#include "format.h"

namespace gigabase_internal {

const Variant kDefaultVariant = {"default", 4, 1026, {12, 44}, 76, false};
const Variant kLargeVariant64 = {"8-byte offsets (x86-64)", 8, 262146, {16, 64}, 112, true};
const Variant kLargeVariant32 = {"8-byte offsets (i386)", 8, 262146, {12, 56}, 100, true};

Header decodeHeader(const uint8_t* page, const Variant& v) {
  Header h;
  h.curr = static_cast<int32_t>(load32(page));
  h.dirty = static_cast<int32_t>(load32(page + 4));
  h.initialized = static_cast<int32_t>(load32(page + 8));
  for (int i = 0; i < 2; ++i) {
    // A root is three offsets (24 bytes when wide, 12 otherwise) followed by five 4-byte fields.
    const uint8_t* r = page + v.rootOffset[i];
    Root& root = h.root[i];
    if (v.wideOffsets) {
      root.size = load64(r);
      root.index = load64(r + 8);
      root.shadowIndex = load64(r + 16);
      r += 24;
    } else {
      root.size = load32(r);
      root.index = load32(r + 4);
      root.shadowIndex = load32(r + 8);
      r += 12;
    }
    root.indexSize = load32(r);
    root.shadowIndexSize = load32(r + 4);
    root.indexUsed = load32(r + 8);
    root.freeList = load32(r + 12);
    root.bitmapEnd = load32(r + 16);
  }
  h.versionMajor = static_cast<int32_t>(load32(page + v.versionOffset));
  h.versionMinor = static_cast<int32_t>(load32(page + v.versionOffset + 4));
  return h;
}

void encodeHeader(const Header& h, const Variant& v, uint8_t* page) {
  // Zeroing up to the end of the version words clears the layout's padding; bytes after them are
  // left as they were.
  std::memset(page, 0, v.versionOffset + 8);
  store32(page, static_cast<uint32_t>(h.curr));
  store32(page + 4, static_cast<uint32_t>(h.dirty));
  store32(page + 8, static_cast<uint32_t>(h.initialized));
  for (int i = 0; i < 2; ++i) {
    uint8_t* r = page + v.rootOffset[i];
    const Root& root = h.root[i];
    if (v.wideOffsets) {
      store64(r, root.size);
      store64(r + 8, root.index);
      store64(r + 16, root.shadowIndex);
      r += 24;
    } else {
      // Narrow layouts keep only the low 32 bits of the 64-bit values.
      store32(r, static_cast<uint32_t>(root.size));
      store32(r + 4, static_cast<uint32_t>(root.index));
      store32(r + 8, static_cast<uint32_t>(root.shadowIndex));
      r += 12;
    }
    store32(r, root.indexSize);
    store32(r + 4, root.shadowIndexSize);
    store32(r + 8, root.indexUsed);
    store32(r + 12, root.freeList);
    store32(r + 16, root.bitmapEnd);
  }
  store32(page + v.versionOffset, static_cast<uint32_t>(h.versionMajor));
  store32(page + v.versionOffset + 4, static_cast<uint32_t>(h.versionMinor));
}

bool passesInitializedTest(const Header& h, const Variant& v, int rootNo) {
  const Root& r = h.root[rootNo];
  uint64_t w = v.handleWidth;
  // Both index arrays, at handleWidth bytes per entry, must fit below size: with W = 4, indexSize
  // 1000 and shadowIndexSize 1000, size must exceed 8000.
  return h.initialized == 1 && (h.dirty == 0 || h.dirty == 1) && (h.curr == 0 || h.curr == 1) &&
         r.size > r.index && r.size > r.shadowIndex &&
         r.size > w * r.indexSize + w * r.shadowIndexSize && r.indexSize >= r.indexUsed &&
         r.indexUsed >= v.firstUserOid && r.bitmapEnd > 2;
}

}  // namespace gigabase_internal

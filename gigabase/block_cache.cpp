/*
 * Serves byte ranges of a file from fixed slots, with block n going to slot n modulo the slot
 * count. load reads a whole block into a slot, and copySpanning builds a range that crosses blocks
 * from single-block get() calls.
 */
#include "block_cache.h"

#include <algorithm>
#include <cstring>

#include "exception.h"

namespace gigabase_internal {

BlockCache::BlockCache(platform::RandomAccessFile* file, unsigned blockShift, size_t slots)
    : file_(file),
      shift_(blockShift),
      blockSize_(size_t(1) << blockShift),
      mask_((uint64_t(1) << blockShift) - 1),
      slots_(std::max<size_t>(slots, 1)) {}

void BlockCache::invalidate() {
  for (Slot& slot : slots_) {
    slot.block = ~uint64_t(0);
    slot.valid = 0;
  }
}

void BlockCache::load(Slot& slot, uint64_t block, size_t needed) {
  if (!slot.data) slot.data.reset(new uint8_t[blockSize_]);
  // Marked empty first, so a throw below leaves no slot claiming a block it does not hold.
  slot.block = ~uint64_t(0);
  int64_t n = file_->readAt(block << shift_, slot.data.get(), blockSize_);
  if (n < 0) throw dbException(FileError, "Failed to read database file: " + file_->lastError());
  slot.valid = static_cast<size_t>(n);
  if (slot.valid < needed) throw dbException(FileError, "Failed to read database file: unexpected end of file");
  slot.block = block;
}

const uint8_t* BlockCache::copySpanning(uint64_t pos, size_t len, uint8_t* scratch) {
  size_t done = 0;
  while (done < len) {
    uint64_t at = pos + done;
    size_t offset = static_cast<size_t>(at & mask_);
    size_t piece = std::min(len - done, blockSize_ - offset);
    const uint8_t* p = get(at, piece, nullptr);
    // Copied at once: the next get() may load another block into the same slot.
    std::memcpy(scratch + done, p, piece);
    done += piece;
  }
  return scratch;
}

}  // namespace gigabase_internal

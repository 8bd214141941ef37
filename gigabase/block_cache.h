// Internal: a small direct-mapped cache of large file blocks, so that walks
// over rows and index entries that lie (mostly) in file order turn into few
// large sequential reads. Memory: slots x block size, allocated on first use.
#ifndef OSTREL_GIGABASE_BLOCK_CACHE_H
#define OSTREL_GIGABASE_BLOCK_CACHE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace gigabase_internal {

class BlockCache {
 public:
  // `blockShift`: log2 of the block size; `slots`: number of blocks kept.
  BlockCache(platform::RandomAccessFile* file, unsigned blockShift, size_t slots);

  // The `len` bytes at `pos`: a pointer into the cache when they lie in one
  // block, else copied into `scratch` (at least `len` bytes). The caller
  // guarantees pos + len <= the file length it checked; a short read is
  // reported as dbException(FileError).
  const uint8_t* get(uint64_t pos, size_t len, uint8_t* scratch) {
    uint64_t block = pos >> shift_;
    size_t offset = static_cast<size_t>(pos & mask_);
    if (offset + len <= blockSize_) {
      Slot& slot = slots_[block % slots_.size()];
      if (slot.block != block || slot.valid < offset + len) load(slot, block, offset + len);
      return slot.data.get() + offset;
    }
    return copySpanning(pos, len, scratch);
  }
  // Forgets every cached block (after the file was written).
  void invalidate();

 private:
  struct Slot {
    uint64_t block = ~uint64_t(0);
    size_t valid = 0;
    std::unique_ptr<uint8_t[]> data;
  };
  void load(Slot& slot, uint64_t block, size_t needed);
  const uint8_t* copySpanning(uint64_t pos, size_t len, uint8_t* scratch);

  platform::RandomAccessFile* file_;
  unsigned shift_;
  size_t blockSize_;
  uint64_t mask_;
  std::vector<Slot> slots_;
};

}  // namespace gigabase_internal

#endif

#include "core/bzip2_decode.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------------------
// Sequential decoding: the library's reader, stream after stream.

// Decodes the streams from byte `offset` of `input` on; the first `skip`
// unpacked bytes are dropped (they were written before).
DecodeResult decodeSequentialFrom(FILE* input, uint64_t offset, uint64_t skip,
                                  DecodeControl& control) {
  std::clearerr(input);
  if (!platform::seekFile(input, offset)) return DecodeResult::BadData;
  DecodeResult result = DecodeResult::BadData;
  const int kBuffer = 64 << 10;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  // Bytes the library read past the end of one stream begin the next one.
  std::unique_ptr<char[]> carried(new char[BZ_MAX_UNUSED]);
  int carriedCount = 0;
  bool stopped = false;
  for (;;) {
    int bzError = BZ_OK;
    BZFILE* reader = BZ2_bzReadOpen(&bzError, input, 0, 0,
                                    carriedCount > 0 ? carried.get() : nullptr, carriedCount);
    if (reader == nullptr || bzError != BZ_OK) {
      if (reader != nullptr) BZ2_bzReadClose(&bzError, reader);
      break;
    }
    do {
      int count = BZ2_bzRead(&bzError, reader, buffer.get(), kBuffer);
      if ((bzError == BZ_OK || bzError == BZ_STREAM_END) && count > 0) {
        const char* data = buffer.get();
        size_t size = static_cast<size_t>(count);
        const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip, size));
        skip -= dropped;
        data += dropped;
        size -= dropped;
        if (size > 0 && !control.write(data, size)) {
          result = DecodeResult::WriteFailed;
          stopped = true;
        } else if (!control.waitToGoOn()) {
          result = DecodeResult::Stopped;
          stopped = true;
        }
      }
    } while (!stopped && !std::ferror(input) && bzError == BZ_OK);
    if (stopped || bzError != BZ_STREAM_END) {
      BZ2_bzReadClose(&bzError, reader);
      break;
    }
    void* unused = nullptr;
    int unusedCount = 0;
    BZ2_bzReadGetUnused(&bzError, reader, &unused, &unusedCount);
    if (bzError != BZ_OK) {
      BZ2_bzReadClose(&bzError, reader);
      break;
    }
    std::memcpy(carried.get(), unused, static_cast<size_t>(unusedCount));
    carriedCount = unusedCount;
    BZ2_bzReadClose(&bzError, reader);
    if (carriedCount == 0) {
      // The end of the input is found by reading, not by the end-of-file
      // flag alone: a stream may end exactly where a read of the library did.
      int next = std::fgetc(input);
      if (next == EOF) {
        if (!std::ferror(input)) result = DecodeResult::Ok;
        break;
      }
      std::ungetc(next, input);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// The pool that decodes blocks, and the bytes it may hold.

constexpr size_t kChunk = 1u << 20;                // unpacked bytes per piece of output
constexpr size_t kReadSize = 256u << 10;           // compressed bytes read at a time
constexpr uint64_t kMaxBlockBytes = 4u << 20;      // larger than any valid block
constexpr uint64_t kDefaultBudget = 48u << 20;     // bytes in flight, all decodings together
constexpr size_t kHeadChunks = 4;                // unwritten chunks the head may hold beyond the budget
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;
constexpr auto kPoll = std::chrono::milliseconds(50);

// Bytes of memory held by blocks in flight: compressed blocks waiting for a
// thread and unpacked data waiting to be written.
class Budget {
 public:
  explicit Budget(uint64_t capacity) : capacity_(capacity) {}
  bool tryTake(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ + bytes > capacity_) return false;
    used_ += bytes;
    return true;
  }
  // Waits until `bytes` fit, or `force()` says to take them anyway.
  template <class Force>
  void take(uint64_t bytes, Force force) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (used_ + bytes > capacity_ && !force()) freed_.wait_for(lock, kPoll);
    used_ += bytes;
  }
  void give(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      used_ -= bytes;
    }
    freed_.notify_all();
  }
  void wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t used_ = 0;
  const uint64_t capacity_;
};

// One decoding's state shared with the pool.
struct FileState {
  std::mutex mutex;
  std::condition_variable changed;        // a block made output or ended
  std::atomic<uint64_t> head{0};          // the block being written
  std::atomic<bool> abandoned{false};     // its blocks are no longer wanted
  uint64_t order = 0;                     // earlier decodings' blocks go first
  std::shared_ptr<Budget> budget;
};

struct Chunk {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// One block, as a stream of its own, and what it decoded to.
struct Block {
  std::shared_ptr<FileState> file;
  uint64_t index = 0;
  std::vector<char> stream;
  uint64_t streamLease = 0;
  // Guarded by file->mutex:
  std::deque<Chunk> chunks;  // each holds kChunk bytes of the budget
  std::atomic<size_t> unwritten{0};  // chunks made and not yet written
  bool done = false;
  bool ok = false;

  ~Block() {
    file->budget->give(streamLease + chunks.size() * kChunk);
  }
};

bool isHead(const Block& block) { return block.file->head.load() == block.index; }

// The library's decoder allocates a few megabytes for every block (and
// frees them at its end). Each pool thread keeps those allocations for its
// next block: freed and allocated again on every block, they would scatter
// over the allocator's heaps and stay there. The thread's own function holds
// them, never a thread_local: with the Windows toolchain's runtime, the
// destructor of a thread_local object may run after the thread's storage for
// it was freed, and crash the thread's end.
class DecoderMemory {
 public:
  DecoderMemory() = default;
  DecoderMemory(const DecoderMemory&) = delete;
  DecoderMemory& operator=(const DecoderMemory&) = delete;
  ~DecoderMemory() {
    for (Slot& slot : slots_) std::free(slot.memory);
  }
  static void* allocate(void* opaque, int count, int size) {
    return static_cast<DecoderMemory*>(opaque)->take(static_cast<size_t>(count) * static_cast<size_t>(size));
  }
  static void release(void* opaque, void* memory) {
    static_cast<DecoderMemory*>(opaque)->give(memory);
  }

 private:
  struct Slot {
    void* memory = nullptr;
    size_t size = 0;
    bool used = false;
  };
  void* take(size_t size) {
    for (Slot& slot : slots_) {
      if (!slot.used && slot.memory != nullptr && slot.size == size) {
        slot.used = true;
        return slot.memory;
      }
    }
    void* memory = std::malloc(size);
    if (memory == nullptr) return nullptr;
    for (Slot& slot : slots_) {
      if (!slot.used) {
        std::free(slot.memory);
        slot.memory = memory;
        slot.size = size;
        slot.used = true;
        return memory;
      }
    }
    return memory;
  }
  void give(void* memory) {
    for (Slot& slot : slots_) {
      if (slot.memory == memory) {
        slot.used = false;
        return;
      }
    }
    std::free(memory);
  }
  Slot slots_[4];
};

// Decodes a block's stream; its output goes to block.chunks. It counts as
// decoded only when the library reaches the stream's end having used every
// byte of it: the split after the block was then where the block ended.
void decodeBlock(Block& block, DecoderMemory& memory) {
  FileState& file = *block.file;
  bz_stream stream;
  std::memset(&stream, 0, sizeof stream);
  stream.bzalloc = DecoderMemory::allocate;
  stream.bzfree = DecoderMemory::release;
  stream.opaque = &memory;
  bool ok = false;
  if (BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK) {
    stream.next_in = block.stream.data();
    stream.avail_in = static_cast<unsigned>(block.stream.size());
    int result = BZ_OK;
    while (result == BZ_OK && !file.abandoned.load()) {
      // Only the block being written may go beyond the budget: the others
      // wait for it.
      file.budget->take(kChunk, [&] {
        return (isHead(block) && block.unwritten.load() < kHeadChunks) || file.abandoned.load();
      });
      Chunk chunk;
      // Out of memory on a pool thread: the block counts as not decoded, and
      // the file's own thread decodes it sequentially or refuses it.
      chunk.data.reset(new (std::nothrow) char[kChunk]);
      if (!chunk.data) {
        file.budget->give(kChunk);
        result = BZ_MEM_ERROR;
        break;
      }
      stream.next_out = chunk.data.get();
      stream.avail_out = static_cast<unsigned>(kChunk);
      result = BZ2_bzDecompress(&stream);
      chunk.size = kChunk - stream.avail_out;
      // Room left and no end: the library wants more than the stream holds.
      if (result == BZ_OK && stream.avail_out > 0) result = BZ_UNEXPECTED_EOF;
      std::lock_guard<std::mutex> lock(file.mutex);
      if (chunk.size > 0) {
        ++block.unwritten;
        block.chunks.push_back(std::move(chunk));
      } else {
        file.budget->give(kChunk);
      }
      file.changed.notify_all();
    }
    ok = result == BZ_STREAM_END && stream.avail_in == 0;
    BZ2_bzDecompressEnd(&stream);
  }
  std::vector<char>().swap(block.stream);
  file.budget->give(block.streamLease);
  block.streamLease = 0;
  {
    std::lock_guard<std::mutex> lock(file.mutex);
    block.ok = ok;
    block.done = true;
  }
  file.changed.notify_all();
}

class DecodePool {
 public:
  DecodePool(unsigned threads, uint64_t budget) : budget_(std::make_shared<Budget>(budget)) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none: the caller decodes alone then
      }
    }
  }
  ~DecodePool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // The pool of the process, made when a decoding needs it and ended when
  // the last decoding using it is done.
  static std::shared_ptr<DecodePool> shared() {
    static std::mutex mutex;
    static std::weak_ptr<DecodePool> current;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<DecodePool> pool = current.lock();
    if (!pool) {
      pool = std::make_shared<DecodePool>(platform::availableProcessors(), kDefaultBudget);
      current = pool;
    }
    return pool;
  }

  size_t threads() const { return threads_.size(); }
  const std::shared_ptr<Budget>& budget() const { return budget_; }
  uint64_t nextOrder() { return order_++; }

  void submit(std::shared_ptr<Block> block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push(std::move(block));
    }
    wake_.notify_one();
  }

 private:
  struct Later {
    bool operator()(const std::shared_ptr<Block>& a, const std::shared_ptr<Block>& b) const {
      if (a->file->order != b->file->order) return a->file->order > b->file->order;
      return a->index > b->index;
    }
  };

  void work() {
    DecoderMemory memory;
    for (;;) {
      std::shared_ptr<Block> block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        block = queue_.top();
        queue_.pop();
      }
      if (!block->file->abandoned.load()) decodeBlock(*block, memory);
    }
  }

  std::shared_ptr<Budget> budget_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<std::shared_ptr<Block>, std::vector<std::shared_ptr<Block>>, Later> queue_;
  bool stopping_ = false;
  std::atomic<uint64_t> order_{0};
};

// ---------------------------------------------------------------------------
// Finding the blocks.

// Two bytes that every occurrence of a magic at one of the 8 bit offsets
// from a byte covers whole: the bytes 1 and 2 after that byte.
struct MagicFilter {
  MagicFilter() : bits(65536 / 8, 0) {
    for (uint64_t magic : {kBzip2BlockMagic, kBzip2EndMagic}) {
      for (unsigned k = 0; k < 8; ++k) {
        const unsigned v = static_cast<unsigned>((magic >> (24 + k)) & 0xffff);
        bits[v >> 3] = static_cast<uint8_t>(bits[v >> 3] | (1u << (v & 7)));
      }
    }
  }
  bool maybe(unsigned v) const { return (bits[v >> 3] >> (v & 7)) & 1; }
  std::vector<uint8_t> bits;
};

const MagicFilter& magicFilter() {
  static const MagicFilter filter;
  return filter;
}

// Writes bits from the most significant end.
class BitWriter {
 public:
  explicit BitWriter(std::vector<char>& out) : out_(out) {}
  void put(uint64_t value, unsigned count) {  // count <= 32
    acc_ = (acc_ << count) | (value & ((uint64_t(1) << count) - 1));
    live_ += count;
    while (live_ >= 8) {
      live_ -= 8;
      out_.push_back(static_cast<char>((acc_ >> live_) & 0xff));
    }
  }
  void flush() {
    if (live_ > 0) out_.push_back(static_cast<char>((acc_ << (8 - live_)) & 0xff));
    live_ = 0;
  }

 private:
  std::vector<char>& out_;
  uint64_t acc_ = 0;
  unsigned live_ = 0;
};

class ParallelDecoder {
 public:
  ParallelDecoder(FILE* input, DecodeControl& control, std::shared_ptr<DecodePool> pool,
                  const ParallelDecodeOptions& options, ParallelDecodeStats* stats)
      : input_(input), control_(control), pool_(std::move(pool)), stats_(stats),
        extra_(options.extraSplits), file_(std::make_shared<FileState>()) {
    std::sort(extra_.begin(), extra_.end());
    file_->order = pool_->nextOrder();
    file_->budget = pool_->budget();
    maxInFlight_ = 4 * pool_->threads() + 2;
  }
  ~ParallelDecoder() { abandon(); }

  DecodeResult run() {
    for (;;) {
      if (!control_.goOn()) return DecodeResult::Stopped;
      bool progressed = false;
      while (!scanDone_ && inFlight_ < maxInFlight_ && control_.mayStartMore()) {
        if (!scanStep()) break;
        progressed = true;
      }
      while (!entries_.empty()) {
        Entry& entry = entries_.front();
        if (entry.kind == Entry::BlockKind) {
          Block& block = *entry.block;
          std::deque<Chunk> chunks;
          bool done;
          bool ok;
          {
            std::lock_guard<std::mutex> lock(file_->mutex);
            chunks.swap(block.chunks);
            done = block.done;
            ok = block.ok;
          }
          while (!chunks.empty()) {
            if (!control_.goOn()) {
              file_->budget->give(chunks.size() * kChunk);
              return DecodeResult::Stopped;
            }
            const bool written = control_.write(chunks.front().data.get(), chunks.front().size);
            streamWritten_ += chunks.front().size;
            blockWritten_ += chunks.front().size;
            chunks.pop_front();
            --block.unwritten;
            file_->budget->give(kChunk);
            if (!written) {
              file_->budget->give(chunks.size() * kChunk);
              return DecodeResult::WriteFailed;
            }
            progressed = true;
          }
          if (!done) break;
          if (!ok) {
            // Its data may be wrong: what it wrote is taken back, and the
            // sequential decoding writes the block again.
            if (stats_ != nullptr) ++stats_->rejectedSplits;
            if (blockWritten_ > 0) {
              abandon();
              if (!control_.takeBack(blockWritten_)) return DecodeResult::WriteFailed;
              if (stats_ != nullptr) stats_->takenBack += blockWritten_;
              streamWritten_ -= blockWritten_;
            }
            return decodeRestSequentially();
          }
          blockWritten_ = 0;
          combinedCrc_ = ((combinedCrc_ << 1) | (combinedCrc_ >> 31)) ^ entry.crc;
          if (stats_ != nullptr) ++stats_->blocks;
          --inFlight_;
          file_->head.store(block.index + 1);
          file_->budget->wake();
          entries_.pop_front();
          progressed = true;
          continue;
        }
        switch (entry.kind) {
          case Entry::StreamBegin:
            streamStart_ = entry.offset;
            streamWritten_ = 0;
            combinedCrc_ = 0;
            break;
          case Entry::StreamEnd:
            if (combinedCrc_ != entry.crc) return decodeRestSequentially();
            break;
          case Entry::Unclear:
            return decodeRestSequentially();
          case Entry::End:
            return DecodeResult::Ok;
          default:
            break;
        }
        entries_.pop_front();
        progressed = true;
      }
      if (!progressed) {
        std::unique_lock<std::mutex> lock(file_->mutex);
        const bool ready = !entries_.empty() && entries_.front().kind == Entry::BlockKind &&
                           (entries_.front().block->done || !entries_.front().block->chunks.empty());
        if (!ready) file_->changed.wait_for(lock, kPoll);
      }
    }
  }

 private:
  struct Entry {
    enum Kind { StreamBegin, BlockKind, StreamEnd, Unclear, End } kind;
    std::shared_ptr<Block> block;
    uint64_t offset = 0;  // StreamBegin: its first byte
    uint32_t crc = 0;     // a block's CRC, or a stream's combined CRC
  };

  void push(Entry::Kind kind, uint64_t offset = 0, uint32_t crc = 0) {
    Entry entry;
    entry.kind = kind;
    entry.offset = offset;
    entry.crc = crc;
    entries_.push_back(std::move(entry));
  }

  // Something the scan cannot confirm: once everything before it is
  // written, the rest is decoded sequentially from the start of its stream.
  void unclear() {
    push(Entry::Unclear);
    scanDone_ = true;
  }

  void abandon() {
    file_->abandoned.store(true);
    file_->budget->wake();
  }

  DecodeResult decodeRestSequentially() {
    abandon();
    entries_.clear();
    if (stats_ != nullptr) stats_->sequentialRest = true;
    return decodeSequentialFrom(input_, streamStart_, streamWritten_, control_);
  }

  // --- the compressed bytes, read in pieces ---

  uint64_t bufferEnd() const { return base_ + buffer_.size(); }

  // Reads until the bytes before `end` are held, or the input ends.
  void fill(uint64_t end) {
    while (bufferEnd() < end && !eof_) {
      const size_t old = buffer_.size();
      buffer_.resize(old + kReadSize);
      const size_t n = std::fread(buffer_.data() + old, 1, kReadSize, input_);
      buffer_.resize(old + n);
      if (n < kReadSize) eof_ = true;
    }
  }

  // Forgets the bytes before `byte`.
  void trim(uint64_t byte) {
    const uint64_t drop = byte - base_;
    if (drop >= kReadSize) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
      base_ = byte;
    }
  }

  // 64 bits from byte `byte` on (held bytes only; zeros past the end).
  uint64_t window(uint64_t byte) const {
    uint64_t w = 0;
    const size_t at = static_cast<size_t>(byte - base_);
    for (size_t i = 0; i < 8; ++i) {
      w <<= 8;
      if (at + i < buffer_.size()) w |= buffer_[at + i];
    }
    return w;
  }

  // `count` (<= 56) bits from bit `bit` on; the caller has filled them.
  uint64_t bits(uint64_t bit, unsigned count) const {
    return (window(bit / 8) >> (64 - (bit % 8) - count)) & ((uint64_t(1) << count) - 1);
  }

  // The first magic (or extra split) at or after bit `from` and before
  // `limit`; false when there is none in the input before `limit`.
  bool findMagic(uint64_t from, uint64_t limit, uint64_t& at) {
    const MagicFilter& filter = magicFilter();
    auto extra = std::lower_bound(extra_.begin(), extra_.end(), from);
    const uint64_t extraAt = extra != extra_.end() ? *extra : UINT64_MAX;
    const uint64_t stop = std::min(limit, extraAt);
    uint64_t byte = from / 8;
    while (byte * 8 < stop) {
      fill(byte + 16);
      const uint64_t held = bufferEnd();
      if (byte + 6 > held) break;  // no whole magic fits any more
      // Bytes whose 8-byte window is held, or up to the end once read.
      const uint64_t last = std::min<uint64_t>(eof_ ? held : held - 8, (stop + 7) / 8);
      for (; byte < last; ++byte) {
        const uint8_t* data = buffer_.data() + (byte - base_);
        const unsigned middle =
            byte + 3 <= held ? (unsigned(data[1]) << 8) | data[2]
                             : static_cast<unsigned>((window(byte) >> 40) & 0xffff);
        if (!filter.maybe(middle)) continue;
        const uint64_t w = window(byte);
        for (unsigned k = 0; k < 8; ++k) {
          const uint64_t bit = byte * 8 + k;
          if (bit < from || bit >= stop || bit + 48 > held * 8) continue;
          const uint64_t m = (w >> (16 - k)) & kMask48;
          if (m == kBzip2BlockMagic || m == kBzip2EndMagic) {
            at = bit;
            return true;
          }
        }
      }
      if (eof_) break;
    }
    if (extraAt < limit) {
      fill((extraAt + 7) / 8 + 8);
      if (extraAt > bufferEnd() * 8) return false;
      at = extraAt;
      return true;
    }
    return false;
  }

  bool isExtra(uint64_t bit) const { return std::binary_search(extra_.begin(), extra_.end(), bit); }

  // One step of the scan: a stream's header, a block, or a stream's end.
  // False when the next block must wait for room in the budget.
  bool scanStep() {
    if (atStreamStart_) {
      trim(nextStream_);
      push(Entry::StreamBegin, nextStream_);
      fill(nextStream_ + 4);
      const uint64_t held = bufferEnd() > nextStream_ ? bufferEnd() - nextStream_ : 0;
      // A read error is no end: the sequential decoding reads again and
      // tells.
      if (held == 0 && eof_ && streams_ > 0 && !std::ferror(input_)) {
        push(Entry::End);
        scanDone_ = true;
        return true;
      }
      const uint8_t* h = buffer_.data() + (nextStream_ - base_);
      if (held < 4 || h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9') {
        unclear();
        return true;
      }
      level_ = h[3];
      bit_ = (nextStream_ + 4) * 8;
      atStreamStart_ = false;
      ++streams_;
      return true;
    }
    trim(bit_ / 8);
    fill(bit_ / 8 + 16);
    if (bit_ + 48 > bufferEnd() * 8) {
      unclear();
      return true;
    }
    const uint64_t magic = bits(bit_, 48);
    if (magic == kBzip2EndMagic) {
      if (bit_ + 80 > bufferEnd() * 8) {
        unclear();
        return true;
      }
      push(Entry::StreamEnd, 0, static_cast<uint32_t>(bits(bit_ + 48, 32)));
      nextStream_ = (bit_ + 80 + 7) / 8;
      atStreamStart_ = true;
      return true;
    }
    if (magic != kBzip2BlockMagic && !isExtra(bit_)) {
      unclear();
      return true;
    }
    if (next_ == 0) {
      uint64_t at;
      if (!findMagic(bit_ + 48, bit_ + kMaxBlockBytes * 8, at)) {
        unclear();  // a truncated stream, or no block as long
        return true;
      }
      next_ = at;
    }
    const uint64_t blockBits = next_ - bit_;
    const uint64_t lease = (32 + blockBits + 80) / 8 + 2;
    if (!file_->budget->tryTake(lease)) {
      if (inFlight_ > 0) return false;
      file_->budget->take(lease, [] { return true; });
    }
    auto block = std::make_shared<Block>();
    block->file = file_;
    block->index = nextIndex_++;
    block->streamLease = lease;
    fill((next_ + 7) / 8 + 8);
    // The header, then the block's whole bytes shifted into place, then the
    // bits left.
    const uint64_t whole = blockBits / 8;
    std::vector<char>& stream = block->stream;
    stream.reserve(static_cast<size_t>(lease));
    stream.resize(static_cast<size_t>(4 + whole));
    stream[0] = 'B';
    stream[1] = 'Z';
    stream[2] = 'h';
    stream[3] = static_cast<char>(level_);
    const unsigned shift = static_cast<unsigned>(bit_ % 8);
    const uint8_t* data = buffer_.data() + (bit_ / 8 - base_);
    char* to = stream.data() + 4;
    if (shift == 0) {
      std::memcpy(to, data, static_cast<size_t>(whole));
    } else {
      for (uint64_t i = 0; i < whole; ++i) {
        to[i] = static_cast<char>((data[i] << shift) | (data[i + 1] >> (8 - shift)));
      }
    }
    BitWriter out(stream);
    const uint64_t bit = bit_ + whole * 8;
    if (bit < next_) out.put(bits(bit, static_cast<unsigned>(next_ - bit)), static_cast<unsigned>(next_ - bit));
    // The end of this small stream; its combined CRC is the block's CRC.
    const uint32_t crc = static_cast<uint32_t>(bits(bit_ + 48, 32));
    out.put(kBzip2EndMagic >> 24, 24);
    out.put(kBzip2EndMagic & 0xffffff, 24);
    out.put(crc, 32);
    out.flush();
    Entry entry;
    entry.kind = Entry::BlockKind;
    entry.block = block;
    entry.crc = crc;
    entries_.push_back(std::move(entry));
    ++inFlight_;
    pool_->submit(std::move(block));
    bit_ = next_;
    next_ = 0;
    return true;
  }

  FILE* input_;
  DecodeControl& control_;
  std::shared_ptr<DecodePool> pool_;
  ParallelDecodeStats* stats_;
  std::vector<uint64_t> extra_;
  std::shared_ptr<FileState> file_;
  size_t maxInFlight_;

  // The scan.
  std::vector<uint8_t> buffer_;
  uint64_t base_ = 0;  // the input's byte held at buffer_[0]
  bool eof_ = false;
  bool scanDone_ = false;
  bool atStreamStart_ = true;
  uint64_t nextStream_ = 0;  // atStreamStart_: where the stream begins
  uint64_t bit_ = 0;         // otherwise: the bit the next block or end begins at
  uint64_t next_ = 0;        // the split after that block, once found (0: not yet)
  unsigned level_ = '9';
  uint64_t streams_ = 0;
  uint64_t nextIndex_ = 0;

  // Writing, in order.
  std::deque<Entry> entries_;
  size_t inFlight_ = 0;
  uint64_t streamStart_ = 0;    // the first byte of the stream being written
  uint64_t streamWritten_ = 0;  // its bytes written so far
  uint64_t blockWritten_ = 0;   // of them, those of the block being written
  uint32_t combinedCrc_ = 0;
};

}  // namespace

DecodeResult decodeBzip2Sequential(FILE* input, DecodeControl& control) {
  return decodeSequentialFrom(input, 0, 0, control);
}

DecodeResult decodeBzip2Parallel(FILE* input, DecodeControl& control,
                                 const ParallelDecodeOptions& options, ParallelDecodeStats* stats) {
  std::shared_ptr<DecodePool> pool;
  if (options.threads > 0 || options.budget > 0) {
    pool = std::make_shared<DecodePool>(options.threads > 0 ? options.threads : 1,
                                        options.budget > 0 ? options.budget : kDefaultBudget);
  } else {
    pool = DecodePool::shared();
  }
  if (pool->threads() == 0) {
    // No thread to be had: the caller's own does it all.
    if (stats != nullptr) stats->sequentialRest = true;
    return decodeSequentialFrom(input, 0, 0, control);
  }
  ParallelDecoder decoder(input, control, std::move(pool), options, stats);
  return decoder.run();
}

// Decoding bzip2 files: one after the other as the library reads them, or
// block by block on several threads with the same result.
//
// A bzip2 file is one or more streams, each a header "BZh1".."BZh9", blocks
// that each begin with a 48-bit magic at any bit position and carry the CRC
// of their data, and an end marker (another magic) with the combined CRC of
// the blocks; a stream is padded to a whole byte and the next one follows.
// The parallel decoding finds the block magics, hands each block to the
// library as a small stream of its own (on a pool of threads shared by all
// decodings of the process) and writes the blocks' data in order. A magic
// can occur by chance inside compressed data, so a split is accepted only
// when the block before it decodes completely, with its CRC, ending exactly
// there; whatever cannot be confirmed (a damaged block, a truncated stream,
// bytes after the last stream, a split that fails) is decoded sequentially
// from the start of its stream on, so that the result, or the refusal, is
// always the one sequential decoding gives.
#ifndef OSTREL_CORE_BZIP2_DECODE_H
#define OSTREL_CORE_BZIP2_DECODE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

enum class DecodeResult {
  Ok,           // the whole input was valid bzip2 data; every byte was written
  BadData,      // not valid bzip2 data (damaged, truncated, foreign, empty)
  WriteFailed,  // write() failed
  Stopped       // goOn() or waitToGoOn() said stop
};

// What a decoding asks of its caller; all called on the thread that called
// the decoding.
class DecodeControl {
 public:
  virtual ~DecodeControl() = default;
  // Takes the next unpacked bytes; false when they could not be written.
  virtual bool write(const char* data, size_t size) = 0;
  // Takes back the last `size` bytes written (a block that turned out not
  // to end where it was split, after some of its data was written); false
  // when they could not be taken back.
  virtual bool takeBack(uint64_t size) = 0;
  // False once the decoding must stop. Asked several times a second.
  virtual bool goOn() = 0;
  // False while no new block should be started; the blocks under way still
  // finish and are written. Asked often; must not wait.
  virtual bool mayStartMore() { return true; }
  // The sequential decoding's pause: waits while mayStartMore() is false;
  // returns goOn().
  virtual bool waitToGoOn() { return goOn(); }
};

// Decodes every stream of `input` (at its beginning) one after the other
// with the library's own reader.
DecodeResult decodeBzip2Sequential(FILE* input, DecodeControl& control);

struct ParallelDecodeOptions {
  // Threads and bytes in flight of a pool of this decoding's own; 0 for
  // both: the process's shared pool (one thread per available processor).
  unsigned threads = 0;
  uint64_t budget = 0;
  // Bit positions taken for block starts besides the magics found; lets
  // tests plant splits that are wrong.
  std::vector<uint64_t> extraSplits;
};

struct ParallelDecodeStats {
  uint64_t blocks = 0;          // blocks decoded on the pool and written
  uint64_t rejectedSplits = 0;  // blocks that did not decode as split
  uint64_t takenBack = 0;       // bytes written by such a block, taken back
  bool sequentialRest = false;  // the rest was decoded sequentially
};

// Decodes `input` (at its beginning) as decodeBzip2Sequential does, the
// blocks on several threads. The unpacked bytes waiting in memory are
// bounded whatever the data; `input` is read in pieces, never whole.
DecodeResult decodeBzip2Parallel(FILE* input, DecodeControl& control,
                                 const ParallelDecodeOptions& options = ParallelDecodeOptions(),
                                 ParallelDecodeStats* stats = nullptr);

// The two magics (48 bits each).
constexpr uint64_t kBzip2BlockMagic = 0x314159265359ull;
constexpr uint64_t kBzip2EndMagic = 0x177245385090ull;

#endif

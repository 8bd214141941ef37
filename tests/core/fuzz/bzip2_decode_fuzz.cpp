// Fuzz target comparing the parallel bzip2 decoding with the sequential
// one. An input that begins with 'B' is the compressed file as it stands;
// any other input describes one:
//   byte 0: number of streams (1 + bits 0-1) and block size (1 + bits 2-5
//           modulo 9);
//   byte 1: how often the payload is repeated (1 + the byte), so that
//           small inputs make files of several blocks;
//   byte 2: what is done to the file: 0 nothing, 1 cut it, 2 flip a bit,
//           3 plant a split (a wrong block start), 4 append the byte 4;
//   bytes 3-4: where, as a fraction of the file's bits (x / 65536);
//   the rest: the payload, shared out among the streams.
// Both decodings run over the same file; the parallel one on a pool of its
// own with little room, so that its blocks wait for each other. They must
// agree: the same result, and the same bytes when the data is valid.
#include <bzlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bzip2_decode.h"
#include "support/bzip2_data.h"
#include "support/fuzz_target.h"
#include "support/test_support.h"

namespace {

constexpr size_t kMaxUnpacked = 8u << 20;

class StringOutput : public DecodeControl {
 public:
  // Data that unpacks to more than kMaxUnpacked is given up (both
  // decodings fail to write it): it would make the fuzzer slow.
  bool write(const char* data, size_t size) override {
    if (out.size() + size > kMaxUnpacked) return false;
    out.append(data, size);
    return true;
  }
  bool takeBack(uint64_t size) override {
    out.resize(out.size() - static_cast<size_t>(size));
    return true;
  }
  bool goOn() override { return true; }
  std::string out;
};


// The described file, and where a split is planted (or UINT64_MAX).
std::string describedFile(const uint8_t* data, size_t size, uint64_t& split) {
  split = UINT64_MAX;
  const unsigned control = data[0];
  const size_t streams = 1 + (control & 3);
  const int blockSize = 1 + static_cast<int>(((control >> 2) & 15) % 9);
  const size_t repeat = 1 + data[1];
  const unsigned action = data[2];
  const uint64_t where = (unsigned(data[3]) << 8) | data[4];
  std::string payload;
  for (size_t i = 0; i < repeat && payload.size() < kMaxUnpacked / 2; ++i) {
    payload.append(reinterpret_cast<const char*>(data) + 5, size - 5);
  }
  std::string file;
  for (size_t i = 0; i < streams; ++i) {
    const size_t begin = payload.size() * i / streams;
    const size_t end = payload.size() * (i + 1) / streams;
    file += testing_support::bzip2Stream(payload.substr(begin, end - begin), blockSize);
  }
  const uint64_t bit = file.size() * 8 * where / 65536;
  switch (action) {
    case 1:
      file.resize(static_cast<size_t>(bit / 8));
      break;
    case 2:
      file[bit / 8] = static_cast<char>(file[bit / 8] ^ (0x80 >> (bit % 8)));
      break;
    case 3:
      split = bit;
      break;
    case 4:
      file += '\4';
      break;
    default:
      break;
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::ScratchDir dir;
  static const std::string path = dir.file("in.bz2");
  uint64_t split = UINT64_MAX;
  const bool asItStands = size < 5 || data[0] == 'B';
  const std::string content = asItStands ? std::string(reinterpret_cast<const char*>(data), size)
                                         : describedFile(data, size, split);
  testing_support::writeFile(path, content);

  FILE* input = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(input != nullptr);
  StringOutput sequential;
  const DecodeResult expected = decodeBzip2Sequential(input, sequential);
  std::fclose(input);

  ParallelDecodeOptions options;
  options.threads = 3;
  options.budget = 3u << 20;
  if (split != UINT64_MAX) options.extraSplits.push_back(split);
  input = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(input != nullptr);
  StringOutput parallel;
  const DecodeResult got = decodeBzip2Parallel(input, parallel, options);
  std::fclose(input);

  if (expected == DecodeResult::WriteFailed) return 0;
  FUZZ_CHECK(got == expected);
  if (expected == DecodeResult::Ok) FUZZ_CHECK(parallel.out == sequential.out);
  return 0;
}

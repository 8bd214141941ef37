// Fuzz target over the preparation of compressed inputs. An input that
// begins with 'B' is the content of a ".vrx.bz2" data file as it stands;
// any other input describes one: its first byte chooses the number of
// bzip2 streams, the block size and whether a cut copy of the first stream
// follows them, and the rest is the data that the streams hold, in equal
// parts. (Mutated compressed data rarely stays valid; the second form lets
// the fuzzer place stream ends anywhere relative to the reads of the
// unpacking.) The file is prepared as a scan prepares it, and the outcome is
// compared with the library's own decoding of the whole file held in
// memory. Besides the sanitizers, the target checks that valid content (one
// or more whole streams, nothing after them) unpacks to exactly its data,
// that anything else fails, and that a failure leaves no temporary file
// behind.
#include <bzlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "core/input_files.h"
#include "core/settings.h"
#include "support/bzip2_data.h"
#include "support/fuzz_target.h"
#include "support/test_support.h"

namespace {

// Data that unpacks to more than this is passed over: it shows nothing
// that smaller data does not, and would make the fuzzer slow.
constexpr size_t kMaxUnpacked = 16u << 20;

enum class Decoded { Valid, Invalid, TooLarge };

// Decodes the streams of `input` one after the other, each starting where
// the previous one ended.
Decoded decodeInMemory(const std::string& input, std::string& out) {
  if (input.empty()) return Decoded::Invalid;
  std::vector<char> buffer(64u << 10);
  size_t offset = 0;
  while (offset < input.size()) {
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return Decoded::Invalid;
    stream.next_in = const_cast<char*>(input.data() + offset);
    stream.avail_in = static_cast<unsigned>(input.size() - offset);
    int result = BZ_OK;
    while (result == BZ_OK) {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<unsigned>(buffer.size());
      result = BZ2_bzDecompress(&stream);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
      if (out.size() > kMaxUnpacked) {
        BZ2_bzDecompressEnd(&stream);
        return Decoded::TooLarge;
      }
      // All input used, no output made and the stream not ended: cut short.
      if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out == buffer.size()) {
        result = BZ_UNEXPECTED_EOF;
      }
    }
    offset = input.size() - stream.avail_in;
    BZ2_bzDecompressEnd(&stream);
    if (result != BZ_STREAM_END) return Decoded::Invalid;
  }
  return Decoded::Valid;
}


std::string describedFile(const uint8_t* data, size_t size) {
  const unsigned control = data[0];
  const size_t streams = 1 + (control & 7);
  const int blockSize = 1 + static_cast<int>((control >> 3) & 7);
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  std::string first;
  for (size_t i = 0; i < streams; ++i) {
    const size_t begin = payload.size() * i / streams;
    const size_t end = payload.size() * (i + 1) / streams;
    const std::string stream =
        testing_support::bzip2Stream(payload.substr(begin, end - begin), blockSize);
    if (i == 0) first = stream;
    file += stream;
  }
  if ((control & 0x80) != 0) file += first.substr(0, first.size() / 2);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::ScratchDir inputs;
  static testing_support::ScratchDir temp;
  static const std::string directory = inputs.path() + platform::kPathSeparator;

  const bool asItStands = size == 0 || data[0] == 'B';
  const std::string content =
      asItStands ? std::string(reinterpret_cast<const char*>(data), size) : describedFile(data, size);
  std::string expected;
  const Decoded decoded = decodeInMemory(content, expected);
  if (decoded == Decoded::TooLarge) return 0;
  if (!asItStands) {
    // The reference decoding agrees with what the file was made of.
    const bool cut = (data[0] & 0x80) != 0;
    FUZZ_CHECK(decoded == (cut ? Decoded::Invalid : Decoded::Valid));
    if (!cut) FUZZ_CHECK(expected == std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  }

  settings = Settings{};
  settings.tempPath = temp.path();
  const std::string compressed = inputFileName(directory, 1, compressedSuffix(RawFile));
  testing_support::writeFile(compressed, content);
  const PreparedInput prepared = prepareInputFile(directory, 1, RawFile);
  FUZZ_CHECK(prepared.isTemporary);
  FUZZ_CHECK(prepared.ok == (decoded == Decoded::Valid));
  if (prepared.ok) {
    FUZZ_CHECK(testing_support::readFile(prepared.path) == expected);
    FUZZ_CHECK(platform::removeFile(prepared.path));
  }
  // Nothing is left in the temporary directory, whatever the outcome.
  FUZZ_CHECK(temp.entries().empty());
  platform::removeFile(compressed);
  settings = Settings{};
  return 0;
}

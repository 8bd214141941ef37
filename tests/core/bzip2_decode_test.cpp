#include "core/bzip2_decode.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bzip2_data.h"
#include "support/test_support.h"

using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

using testing_support::noise;
std::string compress(const std::string& data, int level) {
  return testing_support::bzip2Stream(data, level);
}


// Compressible data with some variety: lines of traffic-like text.
std::string text(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < size) {
    data += "10.0." + std::to_string(random() % 256) + "." + std::to_string(random() % 256) + ";" +
            std::to_string(random() % 100000) + ";tcp;" + std::to_string(random() % 65536) + "\n";
  }
  data.resize(size);
  return data;
}

// The bit positions of the block magics in `compressed`.
std::vector<uint64_t> blockStarts(const std::string& compressed) {
  std::vector<uint64_t> starts;
  uint64_t window = 0;
  for (uint64_t bit = 0; bit < compressed.size() * 8; ++bit) {
    const unsigned octet = static_cast<unsigned char>(compressed[bit / 8]);
    window = ((window << 1) | ((octet >> (7 - bit % 8)) & 1)) & ((uint64_t(1) << 48) - 1);
    if (bit >= 47 && window == kBzip2BlockMagic) starts.push_back(bit - 47);
  }
  return starts;
}

class StringOutput : public DecodeControl {
 public:
  bool write(const char* data, size_t size) override {
    if (stopped_) wroteAfterStop = true;
    if (stopRequested) wroteAfterRequest = true;
    out.append(data, size);
    if (stopAfter > 0 && out.size() >= stopAfter && !stopRequested) {
      stopRequested = true;
      // A slow disk: the blocks decoded meanwhile must not be written.
      std::this_thread::sleep_for(pauseAtStop);
    }
    return true;
  }
  bool takeBack(uint64_t size) override {
    out.resize(out.size() - static_cast<size_t>(size));
    return true;
  }
  bool goOn() override {
    if (stopRequested) stopped_ = true;
    return !stopRequested;
  }
  std::string out;
  size_t stopAfter = 0;
  std::atomic<bool> stopRequested{false};
  std::chrono::milliseconds pauseAtStop{0};
  bool wroteAfterStop = false;
  bool wroteAfterRequest = false;  // the stop is asked after each write

 private:
  bool stopped_ = false;
};

struct Outcome {
  DecodeResult result;
  std::string out;
};

class Bzip2DecodeTest : public ::testing::Test {
 protected:
  Outcome decode(const std::string& compressed, bool parallel,
                 const ParallelDecodeOptions& options = ParallelDecodeOptions(),
                 ParallelDecodeStats* stats = nullptr) {
    writeFile(dir.file("in.bz2"), compressed);
    FILE* in = std::fopen(dir.file("in.bz2").c_str(), "rb");
    StringOutput output;
    Outcome outcome;
    outcome.result = parallel ? decodeBzip2Parallel(in, output, options, stats)
                              : decodeBzip2Sequential(in, output);
    std::fclose(in);
    outcome.out = output.out;
    return outcome;
  }

  // Parallel decoding, on the shared pool and on a small one with little
  // room, gives what sequential decoding gives; the outcome is returned.
  Outcome expectSame(const std::string& compressed, const std::string& what) {
    const Outcome sequential = decode(compressed, false);
    ParallelDecodeOptions tight;
    tight.threads = 3;
    tight.budget = 4u << 20;
    for (const ParallelDecodeOptions& options : {ParallelDecodeOptions(), tight}) {
      const Outcome parallel = decode(compressed, true, options);
      EXPECT_EQ(parallel.result, sequential.result) << what << ", threads " << options.threads;
      if (sequential.result == DecodeResult::Ok) {
        EXPECT_TRUE(parallel.out == sequential.out) << what << ", threads " << options.threads;
      }
    }
    return sequential;
  }

  ScratchDir dir;
};

}  // namespace

TEST_F(Bzip2DecodeTest, ValidFilesDecodeAsSequentialDecodingDoes) {
  struct Case {
    std::string what;
    std::string data;   // the whole unpacked content
    std::string file;   // its compressed form
  };
  std::vector<Case> cases;
  for (int level = 1; level <= 9; ++level) {
    const std::string data = text(static_cast<size_t>(level) * 110000 + 1234, static_cast<unsigned>(level));
    cases.push_back({"level " + std::to_string(level), data, compress(data, level)});
  }
  cases.push_back({"one small block", "hello", compress("hello", 9)});
  cases.push_back({"empty stream", "", compress("", 9)});
  const std::string many = text(3u << 20, 7);
  cases.push_back({"many blocks", many, compress(many, 1)});
  const std::string random = noise(1u << 20, 3);
  cases.push_back({"random bytes", random, compress(random, 9)});
  const std::string runs(12u << 20, 'a');  // blocks of 5 MB at level 1
  cases.push_back({"one repeated byte", runs, compress(runs, 1)});
  {
    const std::string a = text(500000, 1), b = noise(300000, 2), c = "third";
    cases.push_back({"several streams", a + b + "" + c,
                     compress(a, 2) + compress(b, 9) + compress("", 5) + compress(c, 1)});
  }
  for (const Case& c : cases) {
    const Outcome sequential = expectSame(c.file, c.what);
    EXPECT_EQ(sequential.result, DecodeResult::Ok) << c.what;
    EXPECT_TRUE(sequential.out == c.data) << c.what;
    // Valid data is decoded block by block, never sequentially.
    ParallelDecodeStats stats;
    const Outcome parallel = decode(c.file, true, ParallelDecodeOptions(), &stats);
    EXPECT_EQ(parallel.result, DecodeResult::Ok) << c.what;
    EXPECT_FALSE(stats.sequentialRest) << c.what;
    EXPECT_EQ(stats.blocks, blockStarts(c.file).size()) << c.what;
  }
}

// Damage, truncation, bytes after the last stream and foreign data: the
// same refusal as sequential decoding, or the same data where sequential
// decoding accepts it (a cut right after a stream's end).
TEST_F(Bzip2DecodeTest, DamagedFilesGiveTheSameOutcome) {
  const std::string first = compress(text(350000, 4), 1);
  const std::string second = compress(noise(150000, 5), 1);
  const std::string file = first + second;
  const std::vector<uint64_t> starts = blockStarts(file);
  ASSERT_GE(starts.size(), 5u);

  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty file", ""},
      {"header only", "BZh9"},
      {"bad level", "BZh0" + first.substr(4)},
      {"not bzip2", "plain text, not compressed at all"},
      {"garbage after the last stream", file + "garbage"},
      {"one byte after the last stream", file + "\n"},
      {"a zero byte after the last stream", file + std::string(1, '\0')},
      {"a whole stream", first},
  };
  auto flipped = [&](uint64_t bit) {
    std::string bytes = file;
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (0x80 >> (bit % 8)));
    return bytes;
  };
  // A bit of the data of several blocks, of a block's CRC and of a magic.
  for (size_t i = 0; i < starts.size(); i += 2) {
    cases.push_back({"bit flipped in block " + std::to_string(i), flipped(starts[i] + 48 + 32 + 500)});
  }
  cases.push_back({"bit flipped in a block CRC", flipped(starts[1] + 48 + 7)});
  cases.push_back({"bit flipped in a block magic", flipped(starts[2] + 20)});
  // The combined CRC of the first stream: its last 32 bits before padding.
  {
    // Find the end magic of the first stream.
    uint64_t window = 0, endMagic = 0;
    for (uint64_t bit = 0; bit < first.size() * 8; ++bit) {
      const unsigned octet = static_cast<unsigned char>(first[bit / 8]);
      window = ((window << 1) | ((octet >> (7 - bit % 8)) & 1)) & ((uint64_t(1) << 48) - 1);
      if (bit >= 47 && window == kBzip2EndMagic) endMagic = bit - 47;
    }
    ASSERT_GT(endMagic, 0u);
    cases.push_back({"bit flipped in a combined CRC", flipped(endMagic + 48 + 13)});
    cases.push_back({"bit flipped in an end magic", flipped(endMagic + 3)});
  }
  // Cuts: in the header, in blocks, at and near block starts, in the end
  // marker, in the padding, and in the second stream.
  std::vector<size_t> cuts = {1, 3, 4, 5, 10, first.size() - 1, first.size() - 4, first.size() + 2,
                              file.size() - 1, file.size() - 5, file.size() - 11};
  for (uint64_t s : starts) {
    cuts.push_back(static_cast<size_t>(s / 8));
    cuts.push_back(static_cast<size_t>(s / 8) + 7);
    cuts.push_back(static_cast<size_t>(s / 8) + 1000);
  }
  for (size_t cut : cuts) {
    if (cut < file.size()) cases.push_back({"cut at " + std::to_string(cut), file.substr(0, cut)});
  }
  for (const Case& c : cases) {
    const Outcome sequential = expectSame(c.bytes, c.what);
    if (c.what == "a whole stream") {
      EXPECT_EQ(sequential.result, DecodeResult::Ok) << c.what;
    } else {
      EXPECT_EQ(sequential.result, DecodeResult::BadData) << c.what;
    }
  }
}

// A magic met by chance inside a block's data would split the block in two.
// Planted splits (never a true block start) must be refused: the block
// before one does not decode as far as exactly that bit, and the stretch is
// decoded sequentially instead, with the right result. A split a bit or
// two before the block's end can let the block decode completely (its last
// bits equal the first ones of the end marker appended to it) before the
// marker is found out of place: what it wrote is taken back.
TEST_F(Bzip2DecodeTest, ASplitInsideABlockIsRefused) {
  uint64_t takenBack = 0;
  for (int level : {1, 2}) {
    const std::string data = text(level == 1 ? 150000 : 900000, level == 1 ? 3 : 9);
    const std::string file = compress(data, level);
    const std::vector<uint64_t> starts = blockStarts(file);
    ASSERT_GE(starts.size(), 2u);
    // Splits in the last block but one (a..b), and in the last.
    const uint64_t a = starts[starts.size() - 2], b = starts.back();
    for (uint64_t split : {a + 48, a + 49, a + 100, (a + b) / 2, b - 7, b - 3, b - 2, b - 1, b + 80, b + 201}) {
      ParallelDecodeOptions options;
      options.threads = 2;
      options.extraSplits = {split};
      ParallelDecodeStats stats;
      const Outcome parallel = decode(file, true, options, &stats);
      EXPECT_EQ(parallel.result, DecodeResult::Ok) << split;
      EXPECT_TRUE(parallel.out == data) << split;
      EXPECT_EQ(stats.rejectedSplits, 1u) << split;
      EXPECT_TRUE(stats.sequentialRest) << split;
      takenBack += stats.takenBack;
    }
  }
  EXPECT_GT(takenBack, 0u) << "no planted split let a block write data";
  // The end magic overlaps no shift of itself by less than a byte: a block
  // that decodes as far as a planted split cannot also end a few bits
  // before or after it.
  for (unsigned shift = 1; shift < 8; ++shift) {
    const uint64_t mask = (uint64_t(1) << (48 - shift)) - 1;
    EXPECT_NE(kBzip2EndMagic & mask, kBzip2EndMagic >> shift) << shift;
  }
}

// Stopping: once goOn() says so, the decoding returns without writing more,
// whatever the threads were doing.
TEST_F(Bzip2DecodeTest, StopsWhenAsked) {
  const std::string data = text(8u << 20, 11);
  const std::string file = compress(data, 1);
  writeFile(dir.file("in.bz2"), file);
  testing_support::Watchdog watchdog(60, "Bzip2DecodeTest: stops when asked");
  for (size_t stopAfter : {size_t(1), size_t(3) << 20}) {
    FILE* in = std::fopen(dir.file("in.bz2").c_str(), "rb");
    StringOutput output;
    output.stopAfter = stopAfter;
    output.pauseAtStop = std::chrono::milliseconds(200);
    EXPECT_EQ(decodeBzip2Parallel(in, output), DecodeResult::Stopped);
    std::fclose(in);
    EXPECT_FALSE(output.wroteAfterStop);
    EXPECT_FALSE(output.wroteAfterRequest) << "blocks decoded meanwhile were written after the stop";
    EXPECT_LT(output.out.size(), data.size());
  }
}

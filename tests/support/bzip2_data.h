// Test data for the readers of compressed inputs: bzip2 streams made with
// the library's own compressor, and bytes that do not compress. Header-only,
// so that only the tests that use it link the library.
#ifndef OSTREL_TESTS_BZIP2_DATA_H
#define OSTREL_TESTS_BZIP2_DATA_H

#include <bzlib.h>

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// One bzip2 stream of `data`, blocks of `level` × 100 kB.
inline std::string bzip2Stream(const std::string& data, int level = 9) {
  std::vector<char> out(data.size() + data.size() / 100 + 700);
  unsigned int size = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), level, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2 compression failed");
  }
  return std::string(out.data(), size);
}

// `size` random bytes, the same for the same seed.
inline std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

}  // namespace testing_support

#endif  // OSTREL_TESTS_BZIP2_DATA_H

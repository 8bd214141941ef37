// What every fuzz target shares: the entry point that libFuzzer calls (and
// that the replay driver calls in ordinary builds), and a check that stops
// the process when a target finds a property of the code broken, so that
// the fuzzer keeps the input and the replay test fails.
#ifndef OSTREL_TESTS_FUZZ_TARGET_H
#define OSTREL_TESTS_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

#endif

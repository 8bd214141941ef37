// Lines formatted on worker threads: they reach the output in the order the
// records were added, between what the output held before and what follows,
// whichever block the workers finish first; a worker's exception reaches
// the calling thread.
#include "core/parallel_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// One line per record: its timestamp. Every third block is held back a
// little, so that blocks after it are often done first. Throws at the
// record whose timestamp is `failAt`.
class NumberLines : public RowFormat {
 public:
  explicit NumberLines(int32_t failAt) : failAt_(failAt) {}
  size_t formatBlock(const iptraffic_raw* records, size_t count, char* text) override {
    if (++blocks_ % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    char* p = text;
    for (size_t i = 0; i < count; ++i) {
      if (records[i].timestamp == failAt_) throw std::runtime_error("cannot format");
      p += formatInt(records[i].timestamp, p);
      *p++ = '\n';
    }
    return static_cast<size_t>(p - text);
  }

 private:
  const int32_t failAt_;
  int blocks_ = 0;
};

constexpr size_t kLineLength = 16;

// Adds the records numbered 0 to count - 1 between the lines "begin" and
// "end", and returns what reached the file. A run takes milliseconds: one
// that is not done within seconds has its workers and the calling thread
// waiting for each other, and ends the test program.
std::string numbered(const testing_support::ScratchDir& dir, int32_t count, size_t blockRecords,
                     unsigned workers, int32_t failAt = -1) {
  testing_support::Watchdog watchdog(
      15, "ParallelRows: " + std::to_string(count) + " records in blocks of " + std::to_string(blockRecords) +
              ", " + std::to_string(workers) + " workers");
  const std::string path = dir.file("lines.txt");
  // Closed after the buffer is gone, on every path.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot create " + path);
  {
    OutputBuffer out(file.get());
    out.put("begin\n");
    ParallelRows rows(out, kLineLength, blockRecords, workers,
                      [failAt] { return std::unique_ptr<RowFormat>(new NumberLines(failAt)); });
    iptraffic_raw r{};
    for (int32_t i = 0; i < count; ++i) {
      r.timestamp = i;
      rows.add(r);
    }
    rows.finish();
    out.put("end\n");
  }
  file.reset();
  return testing_support::readFile(path);
}

}  // namespace

TEST(ParallelRows, LinesFollowTheOrderOfTheRecords) {
  std::string expected = "begin\n";
  for (int i = 0; i < 1000; ++i) expected += std::to_string(i) + "\n";
  expected += "end\n";
  testing_support::ScratchDir dir;
  for (size_t blockRecords : {1, 7, 1000, 4096}) {
    for (unsigned workers : {0u, 1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "blocks of " << blockRecords << ", " << workers << " workers");
      EXPECT_EQ(numbered(dir, 1000, blockRecords, workers), expected);
    }
  }
}

TEST(ParallelRows, AWorkersExceptionReachesTheCallingThread) {
  testing_support::ScratchDir dir;
  // In an early block, in the short last block, and with no worker.
  for (int32_t failAt : {12, 997}) {
    for (unsigned workers : {0u, 3u}) {
      SCOPED_TRACE(testing::Message() << "at " << failAt << ", " << workers << " workers");
      EXPECT_THROW(numbered(dir, 1000, 7, workers, failAt), std::runtime_error);
    }
  }
}

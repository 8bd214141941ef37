// Fuzz target over raw traffic files: the first input byte chooses how the
// scan splits its work (segment size, threads or none) and where the
// records stop being consumed; the rest is the content of a raw file. The
// file is read record by record with the reader, then scanned as a report
// run scans it, over the whole time and over a period. Besides the
// sanitizers, the target checks that every whole record is read as its
// bytes say, a short tail yields only its complete fields, and the scan
// hands over exactly the records the reader gives and its period takes, in
// file order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "core/iptraffic_raw.h"
#include "core/raw_file_scan.h"
#include "core/raw_reader.h"
#include "core/scan_period.h"
#include "core/settings.h"
#include "support/fuzz_target.h"
#include "support/test_support.h"

namespace {

constexpr size_t kRecordSize = iptraffic_raw_vrx::kRecordSize;

iptraffic_raw flowRecord(const iptraffic_raw_vrx& raw) {
  iptraffic_raw record;
  raw.toRecord(record);
  return record;
}

bool sameRecord(const iptraffic_raw_vrx& a, const iptraffic_raw_vrx& b) {
  const iptraffic_raw ra = flowRecord(a);
  const iptraffic_raw rb = flowRecord(b);
  return std::memcmp(&ra, &rb, sizeof ra) == 0;
}

uint32_t le32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The records as the reader reads them from `path`, checked against the
// bytes of the file.
std::vector<iptraffic_raw_vrx> readAll(const std::string& path, const std::string& content) {
  std::vector<iptraffic_raw_vrx> records;
  FILE* stream = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(stream != nullptr);
  iptraffic_raw_vrx raw;
  bool ended = false;
  while (!ended) {
    try {
      raw.read(stream);
      records.push_back(raw);
    } catch (const iptraffic_raw_vrx::ioerror&) {
      ended = true;
    }
  }
  std::fclose(stream);
  FUZZ_CHECK(records.size() == content.size() / kRecordSize);

  for (size_t i = 0; i < records.size(); ++i) {
    const size_t at = i * kRecordSize;
    FUZZ_CHECK(static_cast<uint32_t>(records[i].srcaddr) == le32(content, at + 4));
    FUZZ_CHECK(static_cast<uint32_t>(records[i].dOctets) == le32(content, at + 24));
    FUZZ_CHECK(records[i].prot == static_cast<unsigned char>(content[at + 42]));
    FUZZ_CHECK(static_cast<uint32_t>(records[i].timestamp) == le32(content, at + 68));
    FUZZ_CHECK(static_cast<uint32_t>(records[i].spare_72) == le32(content, at + 72));
  }
  // The short tail: a field whose bytes all arrived has them, the others are 0.
  const size_t tail = content.size() % kRecordSize;
  const size_t at = content.size() - tail;
  FUZZ_CHECK(static_cast<uint32_t>(raw.srcaddr) == (tail >= 8 ? le32(content, at + 4) : 0));
  FUZZ_CHECK(static_cast<uint32_t>(raw.dOctets) == (tail >= 28 ? le32(content, at + 24) : 0));
  FUZZ_CHECK(raw.prot == (tail >= 43 ? static_cast<unsigned char>(content[at + 42]) : 0));
  FUZZ_CHECK(static_cast<uint32_t>(raw.timestamp) == (tail >= 72 ? le32(content, at + 68) : 0));
  FUZZ_CHECK(raw.spare_72 == 0);
  return records;
}

// Keeps what the scan hands over, up to `limit` records.
class CollectingScan : public VRXRawBaseQuery {
 public:
  CollectingScan(const std::string& dir, size_t limit) : VRXRawBaseQuery(dir), limit_(limit) {}
  bool processRecord(const iptraffic_raw_vrx& record) override {
    taken.push_back(record);
    return taken.size() < limit_;
  }
  std::vector<iptraffic_raw_vrx> taken;

 private:
  size_t limit_;
};

void checkScan(const std::string& directory, const std::vector<iptraffic_raw_vrx>& records,
               int32_t begin, int32_t end, size_t limit) {
  CollectingScan scan(directory, limit);
  scan.setPeriod(begin, end);
  scan.run();
  std::vector<const iptraffic_raw_vrx*> expected;
  for (const iptraffic_raw_vrx& record : records) {
    if (expected.size() == limit) break;
    if (inPeriod(record.timestamp, scan.periodBegin, scan.periodEnd)) expected.push_back(&record);
  }
  FUZZ_CHECK(scan.taken.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK(sameRecord(scan.taken[i], *expected[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testing_support::ScratchDir scratch;
  static const std::string directory = scratch.path() + platform::kPathSeparator;
  if (size == 0) return 0;
  const unsigned control = data[0];
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = scratch.file("iptraffic_raw_1.vrx");
  testing_support::writeFile(path, content);

  const std::vector<iptraffic_raw_vrx> records = readAll(path, content);

  settings = Settings{};
  settings.tempPath = scratch.path();
  const RawScanTuning tuning = rawScanTuning;
  rawScanTuning.segmentRecords = 1 + (control & 3);
  rawScanTuning.maxWorkers = (control & 4) != 0 ? 0 : 2;
  const size_t limit = (control >> 3) == 0 ? SIZE_MAX : (control >> 3);
  checkScan(directory, records, -1, -1, limit);
  if (!records.empty()) {
    // A period around the first record's time, so that some records fall
    // inside it and some outside.
    const int32_t t = records[0].timestamp;
    const int32_t begin = t > INT32_MIN + 100 ? t - 100 : t;
    const int32_t end = t < INT32_MAX - 100 ? t + 100 : t;
    checkScan(directory, records, begin, end, limit);
  }
  rawScanTuning = tuning;
  settings = Settings{};
  platform::removeFile(path);
  return 0;
}

// Fuzz target over raw traffic files: the first input byte chooses how the
// scan splits its work (segment size, threads or none) and where the
// records stop being consumed; the rest is the content of a raw file. The
// file is read record by record with the reader, then scanned as a report
// run scans it, over the whole time and over a period. Besides the
// sanitizers, the target checks that every whole record is read as its
// bytes say, a short tail yields only its complete fields, and the scan
// hands over exactly the records the reader gives and its period takes, in
// file order.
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

// The file layout: each field's offset and width, and its value as read.
struct FieldLayout {
  size_t offset;
  size_t width;
  uint32_t (*value)(const iptraffic_raw_vrx&);
};

#define FIELD_AT(offset, width, name) \
  {offset, width, [](const iptraffic_raw_vrx& r) { return static_cast<uint32_t>(r.name); }}
const FieldLayout kLayout[] = {
    FIELD_AT(0, 4, spare_0),     FIELD_AT(4, 4, srcaddr),     FIELD_AT(8, 4, dstaddr),
    FIELD_AT(12, 4, nexthop),    FIELD_AT(16, 4, spare_16),   FIELD_AT(20, 4, dPkts),
    FIELD_AT(24, 4, dOctets),    FIELD_AT(28, 4, First),      FIELD_AT(32, 4, Last),
    FIELD_AT(36, 2, srcport),    FIELD_AT(38, 2, dstport),    FIELD_AT(40, 2, tcp_flags),
    FIELD_AT(42, 1, prot),       FIELD_AT(43, 1, tos),        FIELD_AT(44, 2, spare_44),
    FIELD_AT(46, 2, src_as),     FIELD_AT(48, 2, dst_as),     FIELD_AT(50, 2, spare_50),
    FIELD_AT(52, 4, slink_id),   FIELD_AT(56, 4, account_id), FIELD_AT(60, 4, spare_60),
    FIELD_AT(64, 4, t_class),    FIELD_AT(68, 4, timestamp),  FIELD_AT(72, 4, spare_72),
};
#undef FIELD_AT

// Little-endian value of `width` bytes at `offset` of `bytes`.
uint32_t valueAt(const std::string& bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// `record` as read from the `available` bytes of `bytes` at `at`: the
// fields whose bytes all arrived have them, the others are 0.
void checkFields(const iptraffic_raw_vrx& record, const std::string& bytes, size_t at, size_t available) {
  for (const FieldLayout& field : kLayout) {
    const bool complete = field.offset + field.width <= available;
    FUZZ_CHECK(field.value(record) == (complete ? valueAt(bytes, at + field.offset, field.width) : 0));
  }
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

  for (size_t i = 0; i < records.size(); ++i) checkFields(records[i], content, i * kRecordSize, kRecordSize);
  // The short tail, read by the failed last read.
  const size_t tail = content.size() % kRecordSize;
  checkFields(raw, content, content.size() - tail, tail);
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

#include "core/raw_file_scan.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/input_files.h"
#include "core/scan_period.h"
#include "core/scoped_file.h"
#include "core/settings.h"
#include "core/working_db.h"

namespace {

// Files are read in blocks of whole records, not record by record; a block
// small enough to stay in the processor's cache between the copy from the
// file and the decoding.
constexpr size_t kRecordsPerBlock = 2048;
constexpr size_t kBlockSize = kRecordsPerBlock * iptraffic_raw_vrx::kRecordSize;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

void VRXRawBaseQuery::setPeriod(int32_t begin, int32_t end) {
  storePeriod(begin, end, periodBegin, periodEnd);
}

void VRXRawBaseQuery::reportProgress(ProgressPhase, const char*, int32_t, int32_t) {}

bool VRXRawBaseQuery::acceptRecord(const iptraffic_raw_vrx& record) {
  const int32_t t = record.timestamp;
  return inPeriod(t, periodBegin, periodEnd);
}

bool VRXRawBaseQuery::processRecord(const iptraffic_raw_vrx&) { return true; }

void VRXRawBaseQuery::readFile(FILE* file, iptraffic_raw_vrx& record, unsigned char* buffer) {
  const size_t recordSize = iptraffic_raw_vrx::kRecordSize;
  size_t held = 0;  // bytes of an incomplete record carried to the next block
  for (;;) {
    const size_t wanted = kBlockSize - held;
    const size_t got = std::fread(buffer + held, 1, wanted, file);
    const size_t available = held + got;
    size_t position = 0;
    for (; available - position >= recordSize; position += recordSize) {
      record.decode(buffer + position);
      if (acceptRecord(record) && !processRecord(record)) return;
    }
    held = available - position;
    // A short read means the end of the file or a read error: either ends
    // the file, and an incomplete last record is dropped.
    if (got < wanted) return;
    std::memmove(buffer, buffer + position, held);
  }
}

void VRXRawBaseQuery::run() {
  selectedCount = 0;
  const std::vector<int32_t> chosen = selectInputFiles(directory, RawFile, periodBegin, periodEnd);
  if (chosen.empty()) return;

  iptraffic_raw_vrx record;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
  const int32_t n = static_cast<int32_t>(chosen.size());

  InputPreparer preparer(directory, chosen, RawFile);
  reportProgress(ProgressBegin, nullptr, 0, 0);
  for (int32_t i = 0; i < n; ++i) {
    if (isCancelRequested()) break;
    PreparedInput prepared = preparer.take(static_cast<size_t>(i));
    if (!prepared.ok) continue;
    ScopedFileRemoval temporary(prepared.isTemporary ? prepared.path : std::string());
    {
      std::unique_ptr<FILE, FileCloser> file(std::fopen(prepared.path.c_str(), "rb"));
      if (!file) continue;
      readFile(file.get(), record, buffer.get());
    }
    reportProgress(ProgressFileDone, prepared.path.c_str(), i + 1, n);
  }
  reportProgress(ProgressEnd, nullptr, 0, 0);
}

VRXRawToGB::VRXRawToGB() : outputDb(makeWritingDatabase()) {}

VRXRawToGB::VRXRawToGB(const std::string& dir, const std::string& output)
    : VRXRawBaseQuery(dir), outputPath(output), outputDb(makeWritingDatabase()) {}

VRXRawToGB::VRXRawToGB(const char* dir, const std::string& output)
    : VRXRawBaseQuery(dir), outputPath(output), outputDb(makeWritingDatabase()) {}

VRXRawToGB::~VRXRawToGB() {
  if (outputDb && outputDb->isOpen()) {
    try {
      outputDb->close();
    } catch (...) {
      // Only reached after an error already left run(); nothing to add.
    }
  }
}

void VRXRawToGB::run() {
  if (!outputDb->open(outputPath.c_str(), 0, 0)) return;
  VRXRawBaseQuery::run();
  outputDb->commit();
  outputDb->close();
}

bool VRXRawToGB::processRecord(const iptraffic_raw_vrx& raw) {
  if (isCancelRequested()) return false;
  iptraffic_raw record;
  raw.toRecord(record);
  insertAndCount(*outputDb, record, insertCount);
  return true;
}

// The raw-file scan: reads the raw traffic files of a period record by
// record and hands those its record test takes to a consumer.
#ifndef OSTREL_CORE_RAW_FILE_SCAN_H
#define OSTREL_CORE_RAW_FILE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/iptraffic_raw.h"
#include "core/progress.h"
#include "core/raw_reader.h"
#include "gigabase.h"

class VRXRawBaseQuery {
 public:
  VRXRawBaseQuery() = default;
  // `dir` ends with the path separator; file names are appended directly.
  explicit VRXRawBaseQuery(const std::string& dir) : directory(dir) {}
  explicit VRXRawBaseQuery(const char* dir) : directory(dir != nullptr ? dir : "") {}
  virtual ~VRXRawBaseQuery() = default;
  VRXRawBaseQuery(const VRXRawBaseQuery&) = delete;
  VRXRawBaseQuery& operator=(const VRXRawBaseQuery&) = delete;

  // Reads every chosen raw file of the period in order, with the same
  // progress calls and cancel tests as the database-file scan. Worker
  // threads read, decode and test the records ahead of this thread, each
  // file in segments of whole records, a bounded amount at a time; this
  // thread alone calls processRecord and reportProgress, in file order and
  // record order. A file is read as far as it reached when it was opened; a
  // short trailing record or a read error ends it; files that cannot be
  // unpacked or opened are skipped. An exception of processRecord or
  // acceptRecord leaves run() once every worker has stopped and every
  // unpacked copy is deleted.
  virtual void run();
  virtual void reportProgress(ProgressPhase phase, const char* path, int32_t filesDone,
                              int32_t filesChosen);
  // Record test: the period, begin included, end excluded; -1 is open.
  // Called on the worker threads, several at a time and ahead of
  // processRecord: an override must be safe to call concurrently, may read
  // only what stays unchanged while run() runs, and must not depend on the
  // side effects of processRecord.
  virtual bool acceptRecord(const iptraffic_raw_vrx& record);
  // Consumer of a taken record, on the thread that called run(); false
  // stops reading the current file (the scan goes on with the next one).
  virtual bool processRecord(const iptraffic_raw_vrx& record);

  // Stores the period in ascending order; (-1, -1) keeps the stored one.
  void setPeriod(int32_t begin, int32_t end);

  std::string directory;
  int32_t selectedCount = 0;
  int32_t periodBegin = -1;
  int32_t periodEnd = -1;
};

// How the raw scan splits its work, read when run() starts. Tests make the
// segments small so that small files cross many segment boundaries.
struct RawScanTuning {
  size_t segmentRecords = 16384;  // records read, decoded and tested as one piece (> 0)
  unsigned maxWorkers = 4;        // worker threads at most; 0 does everything on the caller
};
extern RawScanTuning rawScanTuning;

// A raw-file scan that writes each taken record, as a flow record, into the
// working database at `outputPath`, open only while run() runs.
class VRXRawToGB : public VRXRawBaseQuery {
 public:
  VRXRawToGB();
  VRXRawToGB(const std::string& dir, const std::string& output);
  VRXRawToGB(const char* dir, const std::string& output);
  ~VRXRawToGB() override;

  // Opens the output (returns at once when that fails), scans, commits and
  // closes the output, a cancelled scan included.
  void run() override;
  // Inserts the mapped record; false (nothing inserted) once cancel is
  // requested.
  bool processRecord(const iptraffic_raw_vrx& record) override;

  std::string outputPath;
  int32_t insertCount = 0;
  std::unique_ptr<dbDatabase> outputDb;
};

#endif

// The database-file scan: reads the records of the input database files of
// a period and hands those its record test takes to a consumer.
#ifndef OSTREL_CORE_DB_FILE_SCAN_H
#define OSTREL_CORE_DB_FILE_SCAN_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/gb_query.h"
#include "core/progress.h"

class VRXGBBaseQuery {
 public:
  VRXGBBaseQuery() = default;
  // `dir` ends with the path separator; file names are appended directly.
  explicit VRXGBBaseQuery(const std::string& dir) : directory(dir) {}
  explicit VRXGBBaseQuery(const char* dir) : directory(dir != nullptr ? dir : "") {}
  virtual ~VRXGBBaseQuery() = default;
  VRXGBBaseQuery(const VRXGBBaseQuery&) = delete;
  VRXGBBaseQuery& operator=(const VRXGBBaseQuery&) = delete;

  // Reads every chosen database file of the period in order: progress
  // ProgressBegin, ProgressFileDone per file read, ProgressEnd (none at all
  // when no file is chosen); cancel is tested before each file. Files that
  // cannot be unpacked or opened are skipped. A damaged file (the store
  // found the damage at open or while reading) raises DamagedInputError
  // after clean-up; errors raised by the hooks (such as a failed write of
  // the working database) pass unchanged.
  virtual void run();
  // Progress hook; the base does nothing.
  virtual void reportProgress(ProgressPhase phase, const char* path, int32_t filesDone,
                              int32_t filesChosen);
  // Record test: the period, begin included, end excluded; -1 is open.
  virtual bool acceptRecord(FlowCursor& cursor);
  // Consumer of a taken record; false stops reading the current file.
  virtual bool processRecord(FlowCursor& cursor);

  // Stores the period in ascending order; (-1, -1) keeps the stored one.
  void setPeriod(int32_t begin, int32_t end);

  std::string directory;
  int32_t selectedCount = 0;
  int32_t periodBegin = -1;
  int32_t periodEnd = -1;
};

// A database-file scan that copies each taken record into the working
// database at `outputPath`, open only while run() runs.
class VRXGBToGB : public VRXGBBaseQuery {
 public:
  VRXGBToGB();
  VRXGBToGB(const std::string& dir, const std::string& output);
  VRXGBToGB(const char* dir, const std::string& output);
  ~VRXGBToGB() override;

  // Opens the output (returns at once when that fails), scans, commits and
  // closes the output, a cancelled scan included.
  void run() override;
  // Inserts the record; false (nothing inserted) once cancel is requested.
  bool processRecord(FlowCursor& cursor) override;

  std::string outputPath;
  int32_t insertCount = 0;
  std::unique_ptr<dbDatabase> outputDb;
};

#endif

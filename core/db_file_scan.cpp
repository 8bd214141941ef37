#include "core/db_file_scan.h"

#include <vector>

#include "core/input_files.h"
#include "core/scan_period.h"
#include "core/run_error.h"
#include "core/scoped_file.h"
#include "core/settings.h"
#include "core/skipped_input.h"
#include "core/working_db.h"
#include "platform/platform.h"

void VRXGBBaseQuery::setPeriod(int32_t begin, int32_t end) {
  storePeriod(begin, end, periodBegin, periodEnd);
}

void VRXGBBaseQuery::reportProgress(ProgressPhase, const char*, int32_t, int32_t) {}

bool VRXGBBaseQuery::acceptRecord(FlowCursor& cursor) {
  const int32_t t = cursor->timestamp;
  return inPeriod(t, periodBegin, periodEnd);
}

bool VRXGBBaseQuery::processRecord(FlowCursor&) { return true; }

void VRXGBBaseQuery::run() {
  selectedCount = 0;
  const std::vector<int32_t> chosen =
      selectInputFiles(directory, DatabaseFile, periodBegin, periodEnd);
  if (chosen.empty()) return;

  // One database object, cursor and query serve every file.
  std::unique_ptr<dbDatabase> input = makeReadingDatabase();
  FlowCursor cursor(input.get(), dbCursorViewOnly);
  dbQuery query("");
  const int32_t n = static_cast<int32_t>(chosen.size());

  InputPreparer preparer(directory, chosen, DatabaseFile);
  reportProgress(ProgressBegin, nullptr, 0, 0);
  for (int32_t i = 0; i < n; ++i) {
    if (isCancelRequested()) break;
    PreparedInput prepared = preparer.take(static_cast<size_t>(i));
    if (!prepared.ok) {
      // An unpacking stopped by cancel is no damage: the loop ends next.
      if (prepared.failure != UnpackFailure::Cancelled) {
        reportSkippedInput(inputFileName(directory, chosen[i], compressedSuffix(DatabaseFile)),
                           prepared.unreadable ? SkipNotReadable : SkipNotUnpacked,
                           prepared.unreadable ? prepared.error : std::string());
      }
      continue;
    }
    ScopedFileRemoval temporary(prepared.isTemporary ? prepared.path : std::string());
    // A file that cannot be read is refused with the store's own line and
    // skipped; a damaged one opens, and its select raises the damage. The
    // store would name an unpacked copy by its temporary name, which nobody
    // knows: that refusal is said naming the compressed file instead.
    input->setOpenErrorLine(!prepared.isTemporary);
    if (!input->open(prepared.path.c_str(), 0, 0)) {
      if (prepared.isTemporary) {
        reportSkippedInput(inputFileName(directory, chosen[i], compressedSuffix(DatabaseFile)),
                           SkipNotReadable, input->openError());
      }
      continue;
    }
    // Only errors of select and next come from the input file; the hooks
    // raise those of the working database (a write error, say), which are
    // no damage of the input.
    bool readingInput = true;
    try {
      selectedCount = cursor.select(query);
      if (selectedCount > 0) {
        do {
          readingInput = false;
          const bool stop = acceptRecord(cursor) && !processRecord(cursor);
          readingInput = true;
          if (stop) break;
        } while (cursor.next());
      }
    } catch (const dbException& error) {
      input->close();
      // Damage in the input file itself: name the file the operator knows.
      if (readingInput &&
          (error.getErrCode() == DatabaseCorrupted || error.getErrCode() == FileError)) {
        const char* suffix = prepared.isTemporary ? compressedSuffix(DatabaseFile)
                                                  : plainSuffix(DatabaseFile);
        throw DamagedInputError(inputFileName(directory, chosen[i], suffix), error.what());
      }
      throw;
    } catch (...) {
      input->close();
      throw;
    }
    input->close();
    reportProgress(ProgressFileDone, prepared.path.c_str(), i + 1, n);
  }
  reportProgress(ProgressEnd, nullptr, 0, 0);
}

VRXGBToGB::VRXGBToGB() : outputDb(makeWritingDatabase()) {}

VRXGBToGB::VRXGBToGB(const std::string& dir, const std::string& output)
    : VRXGBBaseQuery(dir), outputPath(output), outputDb(makeWritingDatabase()) {}

VRXGBToGB::VRXGBToGB(const char* dir, const std::string& output)
    : VRXGBBaseQuery(dir), outputPath(output), outputDb(makeWritingDatabase()) {}

VRXGBToGB::~VRXGBToGB() {
  if (outputDb && outputDb->isOpen()) {
    try {
      outputDb->close();
    } catch (...) {
      // Only reached after an error already left run(); nothing to add.
    }
  }
}

void VRXGBToGB::run() {
  openWorkingDatabase(*outputDb, outputPath);
  VRXGBBaseQuery::run();
  outputDb->commit();
  outputDb->close();
}

bool VRXGBToGB::processRecord(FlowCursor& cursor) {
  if (isCancelRequested()) return false;
  iptraffic_raw copy = *cursor.get();
  insertAndCount(*outputDb, copy, insertCount);
  return true;
}

// The report run shared by both programs: the checks, the two scans into the
// collected working database, the aggregations, the writer, and the clean-up
// of every path. Each front end supplies its side (messages, progress, the
// standard-output writer) through ReportFrontEnd.
#ifndef OSTREL_CORE_REPORT_RUN_H
#define OSTREL_CORE_REPORT_RUN_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/gb_query.h"
#include "core/input_files.h"
#include "core/progress.h"
#include "core/skipped_input.h"

// Refusals and failures the run reports; the front end owns their texts.
enum RunMessage {
  MessageNotEnoughFilter,     // none of the seven filter values is given
  MessageNoAggregation,       // aggregated report without both period bounds
  MessageNoSummary,           // summary without the period begin
  MessageBadAggregationStep,  // aggregated report with a step below one hour
  MessageCannotOpenOutput,    // the output file cannot be created
  MessageDamagedInput,        // an input database turned out damaged (detail: the file)
  MessageDatabaseError,       // any other database error (detail: what failed)
  MessageWriteError,          // writing the output failed (detail: the removed output file,
                              // or empty for standard output)
  MessageWriteErrorIncomplete,  // writing the output failed; the output is left as it is,
                                // since it is not a file the run may remove (detail: its name)
  MessageTemporaryFileError,  // a temporary file (an unpacked input) could not be created or
                              // written (detail: the file and the reason)
  MessageOutOfMemory
};

enum class RunOutcome {
  Completed,        // the output was written (also when cancelled during the writer)
  Refused,          // a check failed; nothing was created
  Cancelled,        // cancelled before the writer, or asked to end (isEndRequested) at any
                    // stage; nothing is left behind
  OutputNotOpened,  // the output file could not be created
  Failed            // an unexpected error; reported, cleaned up, no output left
};

class ReportFrontEnd {
 public:
  virtual ~ReportFrontEnd() = default;
  // Reports a refusal or failure; `detail` is empty or names what failed.
  virtual void reportMessage(RunMessage message, const std::string& detail) = 0;
  // Progress of the two file scans.
  virtual void reportProgress(InputFileKind kind, ProgressPhase phase, int32_t filesDone,
                              int32_t filesChosen) = 0;
  // An input file that a scan skipped (skipped_input.h); the run goes on.
  virtual void reportSkippedInput(const std::string& file, SkipReason reason,
                                  const std::string& detail) = 0;
  // True when, in report mode, the collected records go to standard output
  // instead of the report file (the console's -stdout).
  virtual bool usesStandardOutput() const { return false; }
  // The writer of the collected records to standard output; asked for only
  // when usesStandardOutput() is true.
  virtual std::unique_ptr<GBBaseQuery> makeStandardOutputWriter(const std::string& collectedDb) {
    (void)collectedDb;
    return nullptr;
  }
};

// Performs one run over the current settings. Assumes the configuration
// file and the options have been read. Temporary files are removed on every
// path; a failed run, and one asked to end, also removes its output file
// where it may (RunOutput in report_run.cpp).
RunOutcome runReport(ReportFrontEnd& frontEnd);

#endif

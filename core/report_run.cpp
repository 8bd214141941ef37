#include "core/report_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/csv_writer.h"
#include "core/data_aggregation.h"
#include "core/record_filters.h"
#include "core/run_error.h"
#include "core/scoped_file.h"
#include "core/settings.h"
#include "core/sql_writer.h"
#include "core/time_aggregation.h"
#include "platform/platform.h"
#include "core/working_db.h"

namespace {

ReportFrontEnd* progressTarget = nullptr;

void forwardProgress(InputFileKind kind, ProgressPhase phase, const char*, int32_t done,
                     int32_t chosen) {
  if (progressTarget != nullptr) progressTarget->reportProgress(kind, phase, done, chosen);
}

void forwardSkippedInput(const std::string& file, SkipReason reason, const std::string& detail) {
  if (progressTarget != nullptr) progressTarget->reportSkippedInput(file, reason, detail);
}

// Routes the scans' progress and skipped inputs to the front end for the
// duration of a run.
class ProgressRoute {
 public:
  explicit ProgressRoute(ReportFrontEnd& frontEnd) {
    progressTarget = &frontEnd;
    scanProgressHook = forwardProgress;
    skippedInputHook = forwardSkippedInput;
  }
  ~ProgressRoute() {
    skippedInputHook = nullptr;
    scanProgressHook = nullptr;
    progressTarget = nullptr;
  }
};

bool anyFilterGiven() {
  const Settings& s = settings;
  return s.filterAccount.given() || s.filterServiceLink.given() || s.filterSrcAddr.given() ||
         s.filterDstAddr.given() || s.filterSrcPort.given() || s.filterDstPort.given() ||
         s.filterProtocol.given();
}

// The output stream of the run: the output file, or standard output. An
// output file that is not finished is removed when it is a regular file and
// its name still reaches it (through links, which stay); anything else
// named as the output (a device such as /dev/full, a FIFO) is only closed.
class RunOutput {
 public:
  ~RunOutput() { discard(); }
  bool open(bool toStandardOutput) {
    if (toStandardOutput) {
      outStream = stdout;
      return true;
    }
    // Binary: the writers end every line with carriage return and line feed
    // themselves, identically on every platform. Held while it is written:
    // a second run naming the same file cannot open it, instead of
    // interleaving its report with this one.
    file_ = platform::openOutputExclusive(settings.outFileName);
    outStream = file_;
    regular_ = file_ != nullptr && platform::isRegularFile(file_, &id_);
    return file_ != nullptr;
  }
  // Closes the output and keeps the file; false when writing failed, and
  // the file is then discarded.
  bool finish() {
    outStream = nullptr;
    if (file_ == nullptr) return std::fflush(stdout) == 0 && !std::ferror(stdout);
    // Flushed apart from the close: Wine's C runtime returns success from
    // fclose even when the last flush in it failed.
    const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!(ok && closed)) {
      remove();
      return false;
    }
    return true;
  }
  // Removes a finished output file where it may be removed.
  void remove() { removed_ = regular_ && platform::removeFileReachedBy(settings.outFileName, id_); }
  // Closes an output file that is not finished and removes it where it may.
  void discard() {
    outStream = nullptr;
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    remove();
  }
  // True once an output file has been removed.
  bool removed() const { return removed_; }

 private:
  FILE* file_ = nullptr;
  bool regular_ = false;
  platform::FileId id_;
  bool removed_ = false;
};

// Runs one writing stage to completion and closes its output database, so
// that a failed final commit is raised here, not lost in a destructor.
template <class Stage>
void runStage(Stage& stage) {
  stage.run();
  stage.closeOutput();
}

template <class Scan>
void runScan(Scan& scan) {
  if (settings.beginTime.given() || settings.endTime.given()) {
    scan.setPeriod(settings.beginTime.given() ? settings.beginTime.value : -1,
                   settings.endTime.given() ? settings.endTime.value : -1);
  }
  scan.run();
}

RunOutcome runChecked(ReportFrontEnd& frontEnd) {
  const bool reports = settings.workMode == ModeReports;
  // Checks, in this order.
  if (!anyFilterGiven()) {
    frontEnd.reportMessage(MessageNotEnoughFilter, "");
    return RunOutcome::Refused;
  }
  if (isCancelRequested()) return RunOutcome::Cancelled;
  if (reports && settings.reportType == ReportAggregated) {
    if (!settings.beginTime.given() || !settings.endTime.given()) {
      frontEnd.reportMessage(MessageNoAggregation, "");
      return RunOutcome::Refused;
    }
    if (settings.aggregationStep < 1) {
      frontEnd.reportMessage(MessageBadAggregationStep, "");
      return RunOutcome::Refused;
    }
  }
  if (reports && settings.reportType == ReportSummary && !settings.beginTime.given()) {
    frontEnd.reportMessage(MessageNoSummary, "");
    return RunOutcome::Refused;
  }
  if (settings.beginTime.given() && settings.endTime.given() &&
      settings.beginTime.value > settings.endTime.value) {
    std::swap(settings.beginTime.value, settings.endTime.value);
  }

  ProgressRoute route(frontEnd);
  // Outlives the working databases: every file handed to it is removed
  // before the run returns.
  BackgroundRemoval removal;
  // Each working database is created before its stage runs, so that a
  // temporary directory that is missing, not writable or full ends the run
  // as a database error: a stage that could not create its output would
  // write nothing, and the report would look complete but show no traffic.
  ScopedFileRemoval collectedDb(createWorkingDatabase());
  {
    MyVRXGBToGB scan(settings.dataPath, collectedDb.path());
    runScan(scan);
  }
  if (isCancelRequested()) return RunOutcome::Cancelled;
  {
    MyVRXRawToGB scan(settings.dataPath, collectedDb.path());
    runScan(scan);
  }
  if (isCancelRequested()) return RunOutcome::Cancelled;

  const bool toStandardOutput = reports && frontEnd.usesStandardOutput();
  RunOutput output;
  if (!output.open(toStandardOutput)) {
    frontEnd.reportMessage(MessageCannotOpenOutput, settings.outFileName);
    return RunOutcome::OutputNotOpened;
  }

  bool written = true;
  if (!reports) {
    GBToMySQL writer(collectedDb.path());
    writer.setCondition("order by timestamp asc");
    writer.run();
    written = writer.writeSucceeded();
  } else {
    ScopedFileRemoval periodDb;
    ScopedFileRemoval groupDb;
    if (settings.reportType == ReportAggregated || settings.reportType == ReportSummary) {
      periodDb.reset(createWorkingDatabase());
      if (settings.reportType == ReportAggregated) {
        MyMultiplePeriodAggregator aggregator(collectedDb.path(), periodDb.path());
        runStage(aggregator);
      } else {
        MySinglePeriodAggregator aggregator(collectedDb.path(), periodDb.path());
        runStage(aggregator);
      }
      if (isCancelRequested()) return RunOutcome::Cancelled;
      // The standard-output writer reads the collected records; no one else
      // needs them any more.
      if (!toStandardOutput) collectedDb.handTo(removal);
      groupDb.reset(createWorkingDatabase());
      {
        MyDataAggregator aggregator(periodDb.path(), groupDb.path());
        runStage(aggregator);
      }
      if (isCancelRequested()) return RunOutcome::Cancelled;
      periodDb.handTo(removal);
    }
    // Rows equal in time come by the volume they show, largest first: the
    // standard-output lines show it signed; a report record shows it
    // unsigned, and a group its exact sum, whose high 32 bits are in `pad`.
    if (toStandardOutput) {
      std::unique_ptr<GBBaseQuery> writer = frontEnd.makeStandardOutputWriter(collectedDb.path());
      writer->setCondition("order by timestamp asc,dOctets desc");
      writer->run();
    } else {
      const bool raw = settings.reportType == ReportRaw;
      GBToCSV writer(raw ? collectedDb.path() : groupDb.path());
      writer.setCondition(raw ? "order by timestamp asc,unsigned(dOctets) desc"
                              : "order by timestamp asc,unsigned(pad,dOctets) desc");
      writer.run();
      written = writer.writeSucceeded();
    }
  }
  // A cancel during the writer keeps what was written so far.
  if (!written) output.discard();
  if (!written || !output.finish()) {
    if (toStandardOutput) {
      frontEnd.reportMessage(MessageWriteError, "");
    } else {
      frontEnd.reportMessage(output.removed() ? MessageWriteError : MessageWriteErrorIncomplete,
                             settings.outFileName);
    }
    return RunOutcome::Failed;
  }
  // A request to end leaves no output behind: the program does not end as a
  // success, and what the writer wrote may be a part that looks whole.
  if (isEndRequested()) {
    output.remove();
    return RunOutcome::Cancelled;
  }
  return RunOutcome::Completed;
}

}  // namespace

RunOutcome runReport(ReportFrontEnd& frontEnd) {
  try {
    return runChecked(frontEnd);
  } catch (const DamagedInputError& error) {
    frontEnd.reportMessage(MessageDamagedInput, error.file());
  } catch (const TemporaryFileError& error) {
    frontEnd.reportMessage(MessageTemporaryFileError, error.what());
  } catch (const dbException& error) {
    frontEnd.reportMessage(MessageDatabaseError, error.what());
  } catch (const std::bad_alloc&) {
    frontEnd.reportMessage(MessageOutOfMemory, "");
  }
  return RunOutcome::Failed;
}

// The console program: flags, help, the interrupt handler, the configuration
// file and the options, then one report run.
#include <cstdio>
#include <memory>
#include <string>

#include "console/console_progress.h"
#include "console/console_texts.h"
#include "console/console_writer.h"
#include "console/flags.h"
#include "console/interrupt_handler.h"
#include "console/option_driver.h"
#include "console/stdout_writer.h"
#include "core/config_file.h"
#include "core/report_run.h"
#include "core/run_messages.h"
#include "core/settings.h"
#include "gigabase.h"
#include "platform/platform.h"

namespace {

// The program's own file, so that ostrel.cnf is read beside it however the
// program was started; argv[0] only where the system does not name it.
std::string programFile(char** argv) {
  std::string path = platform::programFilePath();
  if (path.empty() && argv[0] != nullptr) path = argv[0];
  return path;
}

class ConsoleFrontEnd : public ReportFrontEnd {
 public:
  // The file names and the store's and the system's texts in `detail` and
  // `file` are in the system's code page; the messages are UTF-8.
  void reportMessage(RunMessage message, const std::string& detail) override {
    consoleWriteLine(isUnexpectedError(message) ? stderr : stdout,
                     messageText(message, platform::systemTextToUtf8(detail)));
  }

  void reportProgress(InputFileKind kind, ProgressPhase phase, int32_t filesDone,
                      int32_t filesChosen) override {
    consoleReportProgress(kind, phase, filesDone, filesChosen);
  }

  // Written also in quiet mode, like the store's line for a database that
  // does not open: the report lacks this file's traffic.
  void reportSkippedInput(const std::string& file, SkipReason reason,
                          const std::string& detail) override {
    consoleWriteLine(stderr, skippedInputText(platform::systemTextToUtf8(file), reason,
                                              platform::systemTextToUtf8(detail)));
  }

  bool usesStandardOutput() const override { return settings.toStdout; }

  std::unique_ptr<GBBaseQuery> makeStandardOutputWriter(const std::string& collectedDb) override {
    return std::unique_ptr<GBBaseQuery>(new GBToStdout(collectedDb));
  }

 private:
  static std::string messageText(RunMessage message, const std::string& detail) {
    switch (message) {
      case MessageNotEnoughFilter:
        return console_text::kNoFilterValues;
      case MessageNoAggregation:
        return console_text::kAggregationWithoutBounds;
      case MessageNoSummary:
        return console_text::kSummaryWithoutBegin;
      case MessageBadAggregationStep:
        return console_text::kBadAggregationStep;
      case MessageCannotOpenOutput:
        return console_text::kCannotOpenOutput;
      case MessageDamagedInput:
      case MessageDatabaseError:
      case MessageWriteError:
      case MessageWriteErrorIncomplete:
      case MessageTemporaryFileError:
      case MessageOutOfMemory:
        return unexpectedErrorText(message, detail);
    }
    return detail;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: one that took the number of a closed
  // standard handle would receive the progress lines and messages.
  platform::openMissingStandardHandles();
  dbSetMessageWriter(consoleWriteStoreLine);
  savedArgc = argc;
  savedArgv = argv;
  readFlags();
  if (settings.showHelp) {
    consoleWrite(console_text::kUsage);
    return 0;
  }
  installInterruptHandlers();
  readConfigFile(programFile(argv));
  runOptionTable(settings.nonInteractive);
  resumeInterruptedCalls();

  ConsoleFrontEnd frontEnd;
  RunOutcome outcome = runReport(frontEnd);
  // A run asked to end may have stopped in the middle of a progress line.
  if (isEndRequested()) consoleEndProgressLine();
  endIfAskedToEnd();
  return outcome == RunOutcome::Failed ? 1 : 0;
}

#include "gui/report_worker.h"

#include <windows.h>

#include <new>
#include <string>

#include "core/config_file.h"
#include "core/report_run.h"
#include "core/run_messages.h"
#include "core/settings.h"
#include "gui/dialog_fields.h"
#include "gui/dialog_lock.h"
#include "gui/error_reporting.h"
#include "gui/gui_text.h"
#include "gui/resource.h"

namespace {

// Sends `message` to the published dialog and waits until it is handled.
// While the window is being destroyed the GUI thread keeps answering sent
// messages until it holds the lock, so this cannot hang a closing program.
void sendToDialog(UINT message, WPARAM wParam) {
  DialogLockGuard lock;
  if (dialogHandle != NULL) SendMessageA(dialogHandle, message, wParam, 0);
}

class GuiFrontEnd : public ReportFrontEnd {
 public:
  void reportMessage(RunMessage message, const std::string& detail) override {
    switch (message) {
      case MessageNotEnoughFilter:
        reportError(IDS_NOT_ENOUGH_FILTER);
        return;
      case MessageNoAggregation:
        reportError(IDS_NO_AGGREGATION);
        return;
      case MessageNoSummary:
        reportError(IDS_NO_SUMMARY);
        return;
      case MessageBadAggregationStep:
        reportError(IDS_BAD_AGGREGATION_STEP);
        return;
      case MessageCannotOpenOutput:
        reportError(IDS_CANNOT_OPEN_OUTPUT);
        return;
      default:
        // The file names and the store's and the system's texts in
        // `detail` are in the ANSI code page already; only the shared words
        // are converted.
        reportErrorLine(unexpectedErrorText(message, detail, utf8ToAnsi));
        return;
    }
  }

  // The report lacks this file's traffic: said like an unexpected error,
  // though the run goes on.
  void reportSkippedInput(const std::string& file, SkipReason reason,
                          const std::string& detail) override {
    reportErrorLine(skippedInputText(file, reason, detail, utf8ToAnsi));
  }

  void reportProgress(InputFileKind, ProgressPhase phase, int32_t filesDone,
                      int32_t filesChosen) override {
    switch (phase) {
      case ProgressBegin:
        sendToDialog(UM_PROGRESS_START, 0);
        break;
      case ProgressFileDone:
        sendToDialog(UM_PROGRESS_POS, static_cast<WPARAM>(progressPercent(filesDone, filesChosen)));
        break;
      case ProgressEnd:
        sendToDialog(UM_PROGRESS_END, 0);
        break;
    }
  }
};

void performRun() {
  const char* program = savedArgc > 0 && savedArgv != nullptr ? savedArgv[0] : nullptr;
  readConfigFile(program != nullptr ? program : "");
  if (!collectSettings()) return;
  GuiFrontEnd frontEnd;
  runReport(frontEnd);
}

}  // namespace

unsigned __stdcall reportWorker(void*) {
  try {
    performRun();
  } catch (const std::bad_alloc&) {
    reportErrorLine(unexpectedErrorText(MessageOutOfMemory, "", utf8ToAnsi));
  }
  DialogLockGuard lock;
  if (dialogHandle != NULL) PostMessageA(dialogHandle, UM_WORKER_DONE, 0, 0);
  return 0;
}

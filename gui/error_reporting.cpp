#include "gui/error_reporting.h"

#include <cstdio>

#include "core/settings.h"
#include "gui/dialog_lock.h"
#include "gui/gui_text.h"
#include "gui/resource.h"

namespace {

constexpr int kTextLength = 255;
constexpr int kMessageLength = 511;

bool errorReportingActive = false;
std::string errorCaption;
std::string fieldErrorFormat;
FILE* logFile = nullptr;

// The log file receives the texts exactly as loaded; the message box shows
// them in the dialog's name, while the dialog exists.
void deliver(const std::string& text) {
  if (settings.quietMode) {
    if (logFile == nullptr) return;
    std::fputs(text.c_str(), logFile);
    // Flushed at once: an unattended run's log is complete even if the
    // program is stopped from outside.
    std::fflush(logFile);
    return;
  }
  DialogLockGuard lock;
  if (dialogHandle != NULL) {
    MessageBoxA(dialogHandle, text.c_str(), errorCaption.c_str(), MB_OK | MB_ICONERROR);
  }
}

}  // namespace

void initErrorReporting() {
  if (errorReportingActive) return;
  fieldErrorFormat = loadText(IDS_BAD_FIELD, kTextLength);
  errorCaption = loadText(IDS_ERROR_CAPTION, kTextLength);
  if (settings.quietMode) logFile = std::fopen("ostrel.log", "wt");
  errorReportingActive = true;
}

void doneErrorReporting() {
  if (!errorReportingActive) return;
  fieldErrorFormat.clear();
  errorCaption.clear();
  if (logFile != nullptr) {
    std::fclose(logFile);
    logFile = nullptr;
  }
  errorReportingActive = false;
}

void reportFieldError(int labelId) {
  if (!errorReportingActive) return;
  const std::string label = loadText(static_cast<UINT>(labelId), kTextLength);
  char text[kMessageLength + 1];
  std::snprintf(text, sizeof text, fieldErrorFormat.c_str(), label.c_str());
  deliver(text);
}

void reportError(int stringId) {
  if (!errorReportingActive) return;
  deliver(loadText(static_cast<UINT>(stringId), kMessageLength));
}

void reportErrorLine(const std::string& ansiText) {
  if (!errorReportingActive) return;
  deliver(settings.quietMode ? ansiText + "\n" : ansiText);
}

#include "console/console_progress.h"

#include "console/console_texts.h"
#include "console/console_writer.h"
#include "core/settings.h"

void consoleReportProgress(FILE* out, InputFileKind kind, int phase, int32_t filesDone,
                           int32_t filesChosen) {
  if (settings.quietMode) return;
  switch (phase) {
    case ProgressBegin:
      consoleWrite(out, kind == DatabaseFile ? console_text::kScanningDatabaseFiles
                                             : console_text::kScanningRawFiles);
      break;
    case ProgressFileDone: {
      char text[32];
      std::snprintf(text, sizeof text, console_text::kProgressPercentFormat,
                    progressPercent(filesDone, filesChosen));
      consoleWrite(out, text);
      break;
    }
    case ProgressEnd:
      consoleWriteLine(out, console_text::kProgressClear);
      break;
    default:
      break;
  }
}

void consoleReportProgress(InputFileKind kind, int phase, int32_t filesDone, int32_t filesChosen) {
  consoleReportProgress(stdout, kind, phase, filesDone, filesChosen);
}

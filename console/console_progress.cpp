#include "console/console_progress.h"

#include <string>

#include "console/console_texts.h"
#include "console/console_writer.h"
#include "core/settings.h"

// Turns scan phases into pieces of the console's single progress line. Begin writes the phase
// text, each finished file rewrites the percentage in place, and End blanks it and ends the line.
// Before each piece it checks whether a message has ended the line since, so the next piece does
// not overwrite that message.
void consoleReportProgress(FILE* out, InputFileKind kind, int phase, int32_t filesDone,
                           int32_t filesChosen) {
  // Quiet mode suppresses the whole display, so no line is ever opened and nothing needs ending
  // later.
  if (settings.quietMode) return;
  const char* phaseText = kind == DatabaseFile ? console_text::kScanningDatabaseFiles
                                               : console_text::kScanningRawFiles;
  switch (phase) {
    case ProgressBegin:
      consoleWriteProgress(out, phaseText, false);
      break;
    case ProgressFileDone: {
      char text[32];
      std::snprintf(text, sizeof text, console_text::kProgressPercentFormat,
                    progressPercent(filesDone, filesChosen));
      // A message ended the line: the scan goes on on a new one.
      consoleWriteProgress(out, consoleProgressLineOpen() ? text : phaseText + std::string(text),
                           false);
      break;
    }
    case ProgressEnd:
      // Nothing to blank when a message has ended the line since.
      if (consoleProgressLineOpen()) consoleWriteProgress(out, console_text::kProgressClear, true);
      break;
    default:
      break;
  }
}

void consoleReportProgress(InputFileKind kind, int phase, int32_t filesDone, int32_t filesChosen) {
  consoleReportProgress(stdout, kind, phase, filesDone, filesChosen);
}

// The console's progress display of the two file scans: one line per scan,
// its phase text followed by a running percentage that the end of the scan
// blanks out again.
#ifndef OSTREL_CONSOLE_CONSOLE_PROGRESS_H
#define OSTREL_CONSOLE_CONSOLE_PROGRESS_H

#include <cstdint>
#include <cstdio>

#include "core/input_files.h"
#include "core/progress.h"

// Writes the text of `phase` (a ProgressPhase) for the scan of `kind` files
// to `out`: ProgressBegin the phase text, ProgressFileDone the percentage
// of `filesDone` of `filesChosen`, ProgressEnd the blanking and a line end.
// The line stays open between them (console_writer.h); when a message has
// ended it, ProgressFileDone starts a new one with the phase text and
// ProgressEnd writes nothing. Writes nothing in quiet mode or for any other
// phase value.
void consoleReportProgress(FILE* out, InputFileKind kind, int phase, int32_t filesDone,
                           int32_t filesChosen);
// The same on standard output.
void consoleReportProgress(InputFileKind kind, int phase, int32_t filesDone, int32_t filesChosen);

#endif

// The phases in which the two file scans report their progress to the front
// end: once before the first chosen file, after each file read, once after
// the last (also after a cancel). A scan that chooses no file reports
// nothing at all.
#ifndef OSTREL_CORE_PROGRESS_H
#define OSTREL_CORE_PROGRESS_H

enum ProgressPhase { ProgressBegin = 0, ProgressFileDone = 1, ProgressEnd = 2 };

#endif

// The worker thread of the dialog program: one report run over the
// settings collected from the command line and the dialog, its progress
// sent to the dialog, its refusals and failures reported in message boxes
// or the log file. Its last act is to post UM_WORKER_DONE to the dialog.
#ifndef OSTREL_GUI_REPORT_WORKER_H
#define OSTREL_GUI_REPORT_WORKER_H

// The thread procedure, for _beginthreadex; the argument is not used and
// the thread's exit code is 0.
unsigned __stdcall reportWorker(void* unused);

#endif

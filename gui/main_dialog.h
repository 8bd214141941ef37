// The report dialog of the dialog program and its life: start-up state,
// creation and set-up, the message loop, the dialog procedure (commands,
// Start, progress, run end, closing) and the worker thread it owns.
#ifndef OSTREL_GUI_MAIN_DIALOG_H
#define OSTREL_GUI_MAIN_DIALOG_H

#include <windows.h>

// Sets `quietMode` from the flag "-q" and `nonInteractive` from "-noi".
void readGuiFlags();

// Creates the program's text buffers and `dialogLock`; loads the progress
// format. Undone by releaseDialogState.
void initDialogState();
void releaseDialogState();

// Creates the dialog (modeless, no owner), sets up its controls, shows it
// unless in quiet mode and publishes it in `dialogHandle`. False when the
// dialog cannot be created.
bool openMainDialog(HINSTANCE instance, int showCommand);

// Posts a click on Start to the dialog, so the run begins once the message
// loop runs.
void postStartClick();

// Runs the thread's message loop until the quit message; returns its code.
int runMessageLoop();

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The running worker thread and its id; NULL and 0 while there is no run.
// For the GUI thread only.
HANDLE currentWorker();
DWORD currentWorkerThreadId();

#endif

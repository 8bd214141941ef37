// The report dialog as the worker thread may see it: `dialogHandle`, the
// published dialog, guarded by `dialogLock`. The GUI thread publishes the
// handle once the dialog is set up and clears it, under the lock, when the
// window is destroyed; every use of the dialog from the worker happens
// inside the lock and only while the handle is set.
#ifndef OSTREL_GUI_DIALOG_LOCK_H
#define OSTREL_GUI_DIALOG_LOCK_H

#include <windows.h>

extern CRITICAL_SECTION dialogLock;
// NULL until the dialog is set up, and again from the start of its
// destruction. Written by the GUI thread only.
extern HWND dialogHandle;

// Holds `dialogLock` for its lifetime.
class DialogLockGuard {
 public:
  DialogLockGuard() { EnterCriticalSection(&dialogLock); }
  ~DialogLockGuard() { LeaveCriticalSection(&dialogLock); }
  DialogLockGuard(const DialogLockGuard&) = delete;
  DialogLockGuard& operator=(const DialogLockGuard&) = delete;
};

#endif

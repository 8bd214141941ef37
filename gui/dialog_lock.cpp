/*
 * Defines the dialog lock and the published handle, which starts as NULL.
 */
#include "gui/dialog_lock.h"

CRITICAL_SECTION dialogLock;
HWND dialogHandle = NULL;

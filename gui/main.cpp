// The dialog program ostrelw: the report dialog on the GUI thread, each run
// on a worker thread. "-noi" starts a run at once and ends the program
// after it; "-q" keeps the window hidden and writes errors to "ostrel.log".
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>

#include "core/settings.h"
#include "gui/dialog_fields.h"
#include "gui/error_reporting.h"
#include "gui/main_dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  savedArgc = __argc;
  savedArgv = __argv;

  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  // The folder browser needs COM on this thread.
  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);

  readGuiFlags();
  initErrorReporting();
  initDialogState();

  int exitCode = 0;
  if (openMainDialog(instance, showCommand)) {
    applyCommandLine();
    if (settings.nonInteractive) postStartClick();
    exitCode = runMessageLoop();
  }

  doneErrorReporting();
  releaseDialogState();
  return exitCode;
}

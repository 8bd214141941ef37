#include "gui/main_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>

#include "core/command_line.h"
#include "core/settings.h"
#include "gui/dialog_lock.h"
#include "gui/report_worker.h"
#include "gui/resource.h"
#include "platform/platform.h"

namespace {

constexpr int kTextBufferSize = 256;
constexpr int kListTextLength = 254;

HINSTANCE instanceHandle = NULL;
HANDLE workerHandle = NULL;
DWORD workerThreadId = 0;
char* progressFormat = nullptr;
char* progressText = nullptr;
char* savedTitle = nullptr;
// Set when Start handed its focus to Cancel; the run's end gives it back.
bool focusHandedToCancel = false;

struct EditSetup {
  int id;
  int limit;
  const char* text;
};

// Text limits bind only what a user types; the defaults the program puts in.
const EditSetup kEditSetup[] = {
    {IDC_BEGIN_EDIT, 24, ""},   {IDC_END_EDIT, 24, ""},     {IDC_ACCOUNT_EDIT, 10, ""},
    {IDC_SLINK_EDIT, 10, ""},   {IDC_SRCADDR_EDIT, 15, ""}, {IDC_DSTADDR_EDIT, 15, ""},
    {IDC_SRCPORT_EDIT, 5, ""},  {IDC_DSTPORT_EDIT, 5, ""},  {IDC_PROTO_EDIT, 5, ""},
};

struct ListSetup {
  int id;
  int firstString;
  int count;
  int selection;
};

const ListSetup kListSetup[] = {
    {IDC_CLASS_COMBO, IDS_CLASS_INCOMING, 3, 0},
    {IDC_FORMAT_COMBO, IDS_FORMAT_CSV, 2, 0},
    {IDC_REPORT_COMBO, IDS_REPORT_RAW, 3, 0},
    {IDC_UNIT_COMBO, IDS_UNIT_BYTES, 3, 2},
};

void setUpEdit(HWND dialog, int id, int limit, const char* text) {
  SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
  SetDlgItemTextA(dialog, id, text);
}

BOOL setUpControls(HWND dialog) {
  // A dialog of fixed size: no maximising, no sizing.
  HMENU menu = GetSystemMenu(dialog, FALSE);
  DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
  DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
  DrawMenuBar(dialog);

  SendMessageA(dialog, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadIconA(instanceHandle, MAKEINTRESOURCEA(IDI_MAIN))));
  SendMessageA(dialog, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadImageA(instanceHandle, MAKEINTRESOURCEA(IDI_MAIN_SMALL),
                                                   IMAGE_ICON, 16, 16, 0)));

  for (const EditSetup& edit : kEditSetup) setUpEdit(dialog, edit.id, edit.limit, edit.text);
  for (const ListSetup& list : kListSetup) {
    SendDlgItemMessageA(dialog, list.id, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < list.count; ++i) {
      char text[kListTextLength + 1];
      if (LoadStringA(instanceHandle, static_cast<UINT>(list.firstString + i), text, sizeof text) <= 0) {
        text[0] = '\0';
      }
      SendDlgItemMessageA(dialog, list.id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SendDlgItemMessageA(dialog, list.id, CB_SETCURSEL, static_cast<WPARAM>(list.selection), 0);
  }
  setUpEdit(dialog, IDC_AGGSTEP_EDIT, 3, "1");
  setUpEdit(dialog, IDC_OUTFILE_EDIT, MAX_PATH, "out.csv");
  setUpEdit(dialog, IDC_PATH_EDIT, MAX_PATH, platform::defaultDataPath());
  return TRUE;
}

void enableItem(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable); }

void toggleCheckBox(HWND dialog, int id) {
  const bool checked = IsDlgButtonChecked(dialog, id) != BST_CHECKED;
  CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void chooseOutputFile(HWND dialog) {
  char path[MAX_PATH] = "";
  OPENFILENAMEA request;
  std::memset(&request, 0, sizeof request);
  request.lStructSize = sizeof request;
  request.hwndOwner = dialog;
  request.lpstrFile = path;
  request.nMaxFile = MAX_PATH;
  if (GetSaveFileNameA(&request)) SetDlgItemTextA(dialog, IDC_OUTFILE_EDIT, path);
}

void chooseDataFolder(HWND dialog) {
  char displayName[MAX_PATH] = "";
  BROWSEINFOA request;
  std::memset(&request, 0, sizeof request);
  request.hwndOwner = dialog;
  request.pszDisplayName = displayName;
  request.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST item = SHBrowseForFolderA(&request);
  if (item == NULL) return;
  char path[MAX_PATH + 1] = "";
  if (SHGetPathFromIDListA(item, path)) SetDlgItemTextA(dialog, IDC_PATH_EDIT, path);
  CoTaskMemFree(item);
}

// Moves the focus to `id` as the dialog manager does for Tab, so that the
// default push button follows it.
void focusItem(HWND dialog, int id) {
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
}

// A disabled button loses the focus and the system gives it to no other
// control: the dialog would no longer see Esc, Tab or any dialog key until
// a control is clicked. So Start hands its focus to Cancel, the one button
// that matters during a run, before it is disabled.
void disableStart(HWND dialog) {
  focusHandedToCancel = GetFocus() == GetDlgItem(dialog, IDC_START);
  if (focusHandedToCancel) focusItem(dialog, IDC_CANCEL);
  enableItem(dialog, IDC_START, false);
}

// Gives the focus back to Start if Start handed it to Cancel and it is
// still there; a control the user went to in the meantime keeps it.
void enableStart(HWND dialog) {
  enableItem(dialog, IDC_START, true);
  if (focusHandedToCancel && GetFocus() == GetDlgItem(dialog, IDC_CANCEL)) focusItem(dialog, IDC_START);
  focusHandedToCancel = false;
}

void startRun(HWND dialog) {
  if (workerHandle != NULL) return;
  disableStart(dialog);
  clearCancel();
  unsigned threadId = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, reportWorker, nullptr, 0, &threadId);
  if (thread == 0) {
    enableStart(dialog);
    return;
  }
  workerHandle = reinterpret_cast<HANDLE>(thread);
  workerThreadId = threadId;
  GetWindowTextA(dialog, savedTitle, kTextBufferSize);
}

void joinWorker() {
  WaitForSingleObject(workerHandle, INFINITE);
  CloseHandle(workerHandle);
  workerHandle = NULL;
  workerThreadId = 0;
}

void onWorkerDone(HWND dialog) {
  if (workerHandle == NULL) return;
  joinWorker();
  enableStart(dialog);
  // The title may still show a percentage if the window was minimised when
  // the run ended.
  SetWindowTextA(dialog, savedTitle);
  if (!isCancelRequested()) {
    HWND view = GetDlgItem(dialog, IDC_VIEW_CHECK);
    if (IsWindowEnabled(view) && IsDlgButtonChecked(dialog, IDC_VIEW_CHECK) == BST_CHECKED &&
        PathFileExistsA(settings.outFileName.c_str())) {
      ShellExecuteA(NULL, "open", settings.outFileName.c_str(), NULL, "", SW_SHOW);
    }
  }
  if (settings.nonInteractive) {
    if (!isCancelRequested()) {
      PostMessageA(dialog, WM_CLOSE, 0, 0);
    } else if (!settings.quietMode) {
      settings.nonInteractive = false;
    }
  }
}

// Closes the message boxes that the worker shows: the dialog that owns them
// is going away, and the worker must get past them to end.
BOOL CALLBACK closeWorkerMessageBox(HWND window, LPARAM) {
  char className[16];
  if (GetClassNameA(window, className, sizeof className) > 0 && std::strcmp(className, "#32770") == 0) {
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  return TRUE;
}

// Takes `dialogLock` on the GUI thread while a worker may hold it. The
// worker holds the lock while it waits for this thread (a sent progress
// message, reading a control, a message box owned by the dialog), so this
// thread goes on answering sent messages, and closes the worker's message
// boxes, until the lock is free.
void enterDialogLockWhileClosing() {
  while (!TryEnterCriticalSection(&dialogLock)) {
    if (workerThreadId != 0) EnumThreadWindows(workerThreadId, closeWorkerMessageBox, 0);
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
  }
}

void onDestroy() {
  if (workerHandle != NULL) requestCancel();
  enterDialogLockWhileClosing();
  dialogHandle = NULL;
  LeaveCriticalSection(&dialogLock);
  // From here on the worker leaves the dialog alone, so it ends by itself.
  if (workerHandle != NULL) joinWorker();
  PostQuitMessage(0);
}

void setProgressText(int percent) {
  std::snprintf(progressText, kTextBufferSize, progressFormat, percent);
}

BOOL onCommand(HWND dialog, int id, int code) {
  if (id == IDCANCEL && code == BN_CLICKED) {
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    return TRUE;
  }
  if (id >= IDC_BEGIN_CHECK && id <= IDC_CLASS_CHECK && (id - IDC_BEGIN_CHECK) % 2 == 0) {
    if (code != BN_CLICKED) return FALSE;
    toggleCheckBox(dialog, id);
    // The partner keeps its text or selection.
    enableItem(dialog, id + 1, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
    return TRUE;
  }
  switch (id) {
    case IDC_OUTFILE_BROWSE:
      if (code != BN_CLICKED) return FALSE;
      chooseOutputFile(dialog);
      return TRUE;
    case IDC_VIEW_CHECK:
      if (code != BN_CLICKED) return FALSE;
      toggleCheckBox(dialog, id);
      return TRUE;
    case IDC_PATH_BROWSE:
      if (code != BN_CLICKED) return FALSE;
      chooseDataFolder(dialog);
      return TRUE;
    case IDC_START:
      if (code != BN_CLICKED) return FALSE;
      startRun(dialog);
      return TRUE;
    case IDC_CANCEL:
      if (code != BN_CLICKED) return FALSE;
      if (!isCancelRequested()) requestCancel();
      return TRUE;
    case IDC_FORMAT_COMBO: {
      if (code != CBN_SELCHANGE) return FALSE;
      const LRESULT selection = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
      if (selection == 0 || selection == 1) {
        for (int item : {IDC_REPORT_COMBO, IDC_UNIT_COMBO, IDC_AGGSTEP_EDIT, IDC_VIEW_CHECK}) {
          enableItem(dialog, item, selection == 0);
        }
      }
      return TRUE;
    }
    case IDC_REPORT_COMBO: {
      if (code != CBN_SELCHANGE) return FALSE;
      const LRESULT selection = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
      if (selection >= 0 && selection <= 2) enableItem(dialog, IDC_AGGSTEP_EDIT, selection == 1);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void readGuiFlags() {
  settings.quietMode = hasFlag("q");
  settings.nonInteractive = hasFlag("noi");
}

void initDialogState() {
  progressFormat = new char[kTextBufferSize];
  progressText = new char[kTextBufferSize];
  savedTitle = new char[kTextBufferSize];
  progressFormat[0] = progressText[0] = savedTitle[0] = '\0';
  LoadStringA(GetModuleHandleA(NULL), IDS_PROGRESS_FORMAT, progressFormat, kTextBufferSize);
  InitializeCriticalSection(&dialogLock);
}

void releaseDialogState() {
  delete[] progressFormat;
  delete[] progressText;
  delete[] savedTitle;
  progressFormat = progressText = savedTitle = nullptr;
  DeleteCriticalSection(&dialogLock);
}

bool openMainDialog(HINSTANCE instance, int showCommand) {
  instanceHandle = instance;
  HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), NULL, mainDialogProc, 0);
  if (dialog == NULL) return false;
  SendMessageA(dialog, UM_INIT_CONTROLS, 0, 0);
  if (!settings.quietMode) {
    ShowWindow(dialog, showCommand);
    UpdateWindow(dialog);
  }
  // Published once set up; the accessors and the worker see it from now on.
  DialogLockGuard lock;
  dialogHandle = dialog;
  return true;
}

void postStartClick() {
  PostMessageA(dialogHandle, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
}

int runMessageLoop() {
  MSG message;
  BOOL got;
  while ((got = GetMessageA(&message, NULL, 0, 0)) != 0) {
    if (got == -1) break;
    if (dialogHandle != NULL && IsDialogMessageA(dialogHandle, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got == -1 ? 0 : static_cast<int>(message.wParam);
}

HANDLE currentWorker() { return workerHandle; }
DWORD currentWorkerThreadId() { return workerThreadId; }

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case UM_INIT_CONTROLS:
      return setUpControls(dialog);
    case WM_COMMAND:
      return onCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    case UM_PROGRESS_START:
      SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
      SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
      setProgressText(0);
      return TRUE;
    case UM_PROGRESS_POS:
      SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, wParam, 0);
      if (wParam <= 100) {
        setProgressText(static_cast<int>(wParam));
        if (IsIconic(dialog)) SetWindowTextA(dialog, progressText);
      }
      return TRUE;
    case UM_PROGRESS_END:
      SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 0, 0);
      if (IsIconic(dialog)) SetWindowTextA(dialog, savedTitle);
      return TRUE;
    case UM_WORKER_DONE:
      onWorkerDone(dialog);
      return TRUE;
    case WM_SIZE:
      if (workerHandle == NULL) return FALSE;
      if (wParam == SIZE_MINIMIZED) SetWindowTextA(dialog, progressText);
      if (wParam == SIZE_RESTORED) SetWindowTextA(dialog, savedTitle);
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      onDestroy();
      return TRUE;
    default:
      return FALSE;
  }
}

// Drives the real report dialog with window messages, as a user would, on
// this thread; runs go to the worker thread as in the program. Every wait
// is bounded: a watchdog ends the process with a failure instead of a hang.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/pipeline_fixtures.h"
#include "core/settings.h"
#include "gui/dialog_fields.h"
#include "gui/dialog_lock.h"
#include "gui/error_reporting.h"
#include "gui/gui_text.h"
#include "gui/main_dialog.h"
#include "gui/resource.h"
#include "support/test_support.h"

namespace {

using testing_support::ScratchDir;

// Ends the process with a failure when the test has not finished in time.
class Watchdog {
 public:
  // Starts the timer at once. The event is manual-reset and unsignalled, and the watching thread
  // begins waiting on it as soon as it is created, so the time counts from the fixture's
  // construction.
  explicit Watchdog(DWORD milliseconds) : milliseconds_(milliseconds) {
    done_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    thread_ = CreateThread(NULL, 0, watch, this, 0, NULL);
  }
  // Signalling the event ends the wait in watch early. Joining the thread before closing the
  // handles keeps it from waiting on a handle that is already closed.
  ~Watchdog() {
    SetEvent(done_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(done_);
  }

 private:
  // Runs on its own thread, so it can end the process even while the test thread is blocked. A
  // wait that the event ends returns 0, and nothing else happens.
  static DWORD WINAPI watch(void* self) {
    Watchdog* dog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(dog->done_, dog->milliseconds_) == WAIT_TIMEOUT) {
      std::fprintf(stderr, "FAILED: the dialog test hung; ended by its watchdog\n");
      std::fflush(stderr);
      // ExitProcess ends every thread at once, including one stuck in a message loop or a wait,
      // and exit code 3 marks the hang as a failure. The flush above gets the message written
      // first.
      ExitProcess(3);
    }
    return 0;
  }
  // The time allowed, in milliseconds. The fixture gives 120000, two minutes, which is twice the
  // default limit of pumpUntil.
  DWORD milliseconds_;
  HANDLE done_;
  HANDLE thread_;
};

// One answered message box, kept in the order in which answerMessageBox found it.
struct MessageBoxSeen {
  std::string caption;
  std::string text;
};

// Points at the running fixture's boxes_ from SetUp to TearDown and is null otherwise, so boxes
// found outside a test are answered but not recorded.
std::vector<MessageBoxSeen>* boxesSeen = nullptr;
// When false, the worker's boxes stay open. The test of closing while a box is shown needs this.
bool answerBoxes = true;
// A box that was sent IDOK can still be visible on the next pass of pumpUntil. Listing it here
// keeps it from being recorded and clicked twice. SetUp clears the list.
std::vector<HWND> boxesAnswered;  // a box takes a moment to close

// Reads and closes a message box of the worker thread.
BOOL CALLBACK answerMessageBox(HWND window, LPARAM) {
  char className[16];
  // Only visible windows of the standard dialog class count. Returning TRUE for the rest lets
  // EnumThreadWindows go on through every window of the worker thread.
  if (!answerBoxes || GetClassNameA(window, className, sizeof className) == 0 ||
      std::string(className) != "#32770" || !IsWindowVisible(window)) {
    return TRUE;
  }
  for (HWND answered : boxesAnswered) {
    if (answered == window) return TRUE;
  }
  boxesAnswered.push_back(window);
  char caption[256] = "";
  char text[1024] = "";
  GetWindowTextA(window, caption, sizeof caption);
  GetDlgItemTextA(window, 0xFFFF, text, sizeof text);  // the message box's text control
  if (boxesSeen != nullptr) boxesSeen->push_back({caption, text});
  // Posting leaves the click to the box's modal loop on the worker thread, so this thread does not
  // wait for it.
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return TRUE;
}

// Called from watchingDialogProc for each progress message. TearDown empties it because the
// lambdas capture locals of the test body.
std::function<void(UINT, WPARAM)> progressHook;
WNDPROC originalDialogProc = nullptr;

// Sees each progress message right after the dialog has handled it, while
// the worker still waits for the answer.
LRESULT CALLBACK watchingDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The dialog handles the message first, so the hook sees the state the dialog left, such as the
  // minimised title already set for UM_PROGRESS_POS.
  const LRESULT result = CallWindowProcA(originalDialogProc, window, message, wParam, lParam);
  if (progressHook && message >= UM_PROGRESS_START && message <= UM_PROGRESS_END) {
    progressHook(message, wParam);
  }
  return result;
}

// Expected texts are written as UTF-8 literals, while the controls are read with the ANSI
// functions, so every expectation is converted first.
std::string ansi(const char* utf8) { return utf8ToAnsi(utf8); }

class DialogTest : public ::testing::Test {
 protected:
  // Each test gets fresh settings, no pending cancel, an empty box list and a new hidden dialog.
  // TZ=UTC0 makes shown dates independent of the machine: 1173103200 shows as 05.03.2007 14:00:00.
  void SetUp() override {
    settings = Settings();
    clearCancel();
    testing_support::setEnvironment("TZ", "UTC0");
    _tzset();
    // The worker reads the configuration beside the "program": here, the
    // scratch directory, which also receives the working databases.
    program_ = work_.file("ostrelw.exe");
    // temp_path points at temp_, so tests can check that a run leaves no working files there.
    testing_support::writeFile(work_.file("ostrel.cnf"), "temp_path=" + temp_.path() + "\n");
    // Holds only the program path, so no field is filled from arguments until a test calls
    // useArguments and applyCommandLine.
    useArguments({});
    boxesSeen = &boxes_;
    answerBoxes = true;
    boxesAnswered.clear();
    initErrorReporting();
    initDialogState();
    // The dialog opens hidden; DialogKeyboardTest shows it. A failed assertion here skips the test
    // body.
    ASSERT_TRUE(openMainDialog(GetModuleHandleA(NULL), SW_HIDE));
    // A copy of dialogHandle. The global goes back to NULL when the window is closed, while
    // dialog_ keeps the old handle for IsWindow checks.
    dialog_ = dialogHandle;
  }

  void TearDown() override {
    // Cleared before the window is destroyed, since its lambda refers to locals of a test body
    // that has already returned.
    progressHook = nullptr;
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    MSG message;
    // Drains whatever this test left queued, such as a WM_QUIT or posted keys, so that the next
    // test's pump does not receive it.
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
    }
    doneErrorReporting();
    releaseDialogState();
    boxesSeen = nullptr;
    // These pointed into arguments_ and pointers_, which are destroyed with this fixture.
    savedArgc = 0;
    savedArgv = nullptr;
  }

  // The program's arguments after its path.
  void useArguments(const std::vector<std::string>& arguments) {
    // Builds an argv: the program path first, then the given arguments, then a null pointer. For
    // {"-a=5"}, savedArgc is 2. The pointers stay valid only while arguments_ is left unchanged.
    arguments_.assign(1, program_);
    arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
    pointers_.clear();
    for (std::string& a : arguments_) pointers_.push_back(&a[0]);
    pointers_.push_back(nullptr);
    savedArgc = static_cast<int>(arguments_.size());
    savedArgv = pointers_.data();
  }

  HWND item(int id) { return GetDlgItem(dialog_, id); }
  bool enabled(int id) { return IsWindowEnabled(item(id)) != FALSE; }
  bool checked(int id) { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
  std::string text(int id) {
    char buffer[1024] = "";
    GetDlgItemTextA(dialog_, id, buffer, sizeof buffer);
    return buffer;
  }
  // Returns -1 (CB_ERR) when nothing is selected.
  int selection(int id) { return static_cast<int>(SendDlgItemMessageA(dialog_, id, CB_GETCURSEL, 0, 0)); }
  std::string listItem(int id, int index) {
    char buffer[256] = "";
    SendDlgItemMessageA(dialog_, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer));
    return buffer;
  }

  // BM_CLICK makes the button notify the dialog on this same thread, so the click has been handled
  // by the time SendMessageA returns.
  void click(int id) { SendMessageA(item(id), BM_CLICK, 0, 0); }
  void setText(int id, const std::string& value) { SetDlgItemTextA(dialog_, id, value.c_str()); }
  void select(int id, int index) {
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would
    // bring is sent by hand.
    SendDlgItemMessageA(dialog_, id, CB_SETCURSEL, index, 0);
    SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item(id)));
  }
  // Ticks a filter box and fills its edit.
  void fill(int checkId, const std::string& value) {
    // Clicking only an unticked box keeps a second fill from unticking it. The edit is taken to
    // have the id right after its check box.
    if (!checked(checkId)) click(checkId);
    setText(checkId + 1, value);
  }

  // Handles this thread's messages, answering the worker's message boxes,
  // until `done` holds or the quit message arrives. False on a timeout.
  bool pumpUntil(const std::function<bool()>& done, DWORD milliseconds = 60000) {
    // Each pass checks done, then the time, then answers the worker's boxes, handles all queued
    // messages and sleeps up to 5 ms. The unsigned subtraction stays correct when the tick count
    // wraps.
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > milliseconds) return false;
      // A thread id of 0 means no worker is running.
      if (currentWorkerThreadId() != 0) EnumThreadWindows(currentWorkerThreadId(), answerMessageBox, 0);
      MSG message;
      while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit_ = true;
          // The quit message ends the pump at once, and a caller waiting for quit_ then sees true.
          return done();
        }
        // IsDialogMessageA gives posted keys their dialog meaning, so Tab moves the focus and Esc
        // and Space act on buttons.
        if (dialogHandle != NULL && IsDialogMessageA(dialogHandle, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      // With no handles this is a bounded sleep that also ends when input arrives for this thread.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
  }

  // Presses Start and waits until the run has ended and Start is enabled.
  void runToEnd() {
    click(IDC_START);
    // Both conditions are needed, because the worker handle and Start's state change at different
    // moments at the end of a run.
    ASSERT_TRUE(pumpUntil([&] { return currentWorker() == NULL && enabled(IDC_START); }));
  }

  void watchProgress(std::function<void(UINT, WPARAM)> hook) {
    progressHook = std::move(hook);
    // Subclasses the dialog for the rest of its life. The previous procedure is kept for
    // watchingDialogProc to call.
    originalDialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchingDialogProc)));
  }

  // `files` raw files of `records` flows each from 10.0.0.1.
  void writeTraffic(int files, int records) {
    // For writeTraffic(3, 10), files start at 1200000000, 1200003600 and 1200007200. Each holds
    // flows one second apart whose last argument runs from 100 to 109.
    for (int f = 0; f < files; ++f) {
      std::vector<iptraffic_raw> flows;
      for (int r = 0; r < records; ++r) {
        flows.push_back(pipeline::flow(1200000000 + f * 3600 + r, pipeline::ip(10, 0, 0, 1),
                                       pipeline::ip(10, 0, 0, 2), 100 + r));
      }
      testing_support::writeFile(pipeline::dataFile(data_.path() + "\\", 1200000000 + f * 3600, ".vrx"),
                                 pipeline::rawFile(flows));
    }
    // Points the dialog at the data and filters by the source address, since a run with no filter
    // ends in an error box. The report goes to work_.
    setText(IDC_PATH_EDIT, data_.path());
    fill(IDC_SRCADDR_CHECK, "10.0.0.1");
    setText(IDC_OUTFILE_EDIT, output());
  }

  std::string output() const { return work_.file("report.csv"); }
  std::string title() {
    char buffer[256] = "";
    GetWindowTextA(dialog_, buffer, sizeof buffer);
    return buffer;
  }

  // Declared first, so it is built before the other members and destroyed after them. Its time
  // covers SetUp, the test, TearDown and the removal of the scratch directories.
  Watchdog watchdog_{120000};
  // work_ holds the "program", its configuration and the report; temp_ is the configured
  // temp_path; data_ holds the raw files.
  ScratchDir work_;
  ScratchDir temp_;
  ScratchDir data_;
  std::string program_;
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
  std::vector<MessageBoxSeen> boxes_;
  HWND dialog_ = NULL;
  // Set by pumpUntil when WM_QUIT arrives, that is, once the dialog has ended the program.
  bool quit_ = false;
};

// Checks each list's items in order and its selection. The units list starts at its third item.
TEST_F(DialogTest, SetUpFillsTheListsAndTheDefaults) {
  struct List {
    int id;
    std::vector<const char*> items;
    int selected;
  };
  const List lists[] = {
      {IDC_CLASS_COMBO, {"Входящий", "Исходящий", "Платный"}, 0},
      {IDC_FORMAT_COMBO, {"CSV", "MySQL"}, 0},
      {IDC_REPORT_COMBO, {"Без обработки", "С агрегацией", "Суммарный"}, 0},
      {IDC_UNIT_COMBO, {"байт", "Кб", "Мб"}, 2},
  };
  for (const List& list : lists) {
    // Stopping on a wrong count keeps listItem from reading indexes that the list lacks.
    ASSERT_EQ(SendDlgItemMessageA(dialog_, list.id, CB_GETCOUNT, 0, 0), (LRESULT)list.items.size());
    for (size_t i = 0; i < list.items.size(); ++i) EXPECT_EQ(listItem(list.id, (int)i), ansi(list.items[i]));
    EXPECT_EQ(selection(list.id), list.selected) << list.id;
  }
  EXPECT_EQ(text(IDC_AGGSTEP_EDIT), "1");
  EXPECT_EQ(text(IDC_OUTFILE_EDIT), "out.csv");
  EXPECT_EQ(text(IDC_PATH_EDIT), "C:\\Program Files\\Zenkor\\VRX5\\db\\");
  char title[256];
  GetWindowTextA(dialog_, title, sizeof title);
  EXPECT_EQ(std::string(title), ansi("Генератор детальных отчетов"));
  // Check boxes and their partners alternate in ids, so a step of 2 visits each box, with its
  // partner at id + 1.
  for (int id = IDC_BEGIN_CHECK; id <= IDC_CLASS_CHECK; id += 2) {
    EXPECT_FALSE(checked(id));
    EXPECT_FALSE(enabled(id + 1));
  }
  EXPECT_FALSE(enabled(IDC_AGGSTEP_EDIT));
  EXPECT_FALSE(checked(IDC_VIEW_CHECK));
  // A fixed-size window: no maximising, no sizing; moving and closing stay.
  HMENU menu = GetSystemMenu(dialog_, FALSE);
  // GetMenuState returns (UINT)-1 for a command that is not in the menu.
  EXPECT_EQ(GetMenuState(menu, SC_MAXIMIZE, MF_BYCOMMAND), (UINT)-1);
  EXPECT_EQ(GetMenuState(menu, SC_SIZE, MF_BYCOMMAND), (UINT)-1);
  EXPECT_NE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), (UINT)-1);
  EXPECT_NE(SendMessageA(dialog_, WM_GETICON, ICON_SMALL, 0), 0);
  // The two-line texts keep their line feed.
  EXPECT_EQ(loadText(IDS_NO_AGGREGATION, 511), ansi("Агрегация невозможна\nНужно задать обе границы периода"));
}

// The class box's partner is the combo list, so it gets no text. For the other boxes the text must
// survive disabling.
TEST_F(DialogTest, CheckBoxesEnableAndDisableTheirPartners) {
  for (int id = IDC_BEGIN_CHECK; id <= IDC_CLASS_CHECK; id += 2) {
    click(id);
    EXPECT_TRUE(checked(id)) << id;
    EXPECT_TRUE(enabled(id + 1)) << id;
    if (id != IDC_CLASS_CHECK) setText(id + 1, "42");
    click(id);
    EXPECT_FALSE(checked(id)) << id;
    EXPECT_FALSE(enabled(id + 1)) << id;
    if (id != IDC_CLASS_CHECK) {
      EXPECT_EQ(text(id + 1), "42") << "the partner keeps its text";
    }
  }
  click(IDC_VIEW_CHECK);
  EXPECT_TRUE(checked(IDC_VIEW_CHECK));
}

// Format 1 disables the output controls but keeps the view box ticked; format 0 enables them all.
// The step edit then follows the report, and only report 1 enables it.
TEST_F(DialogTest, FormatAndReportListsEnableTheirControls) {
  const int outputControls[] = {IDC_REPORT_COMBO, IDC_UNIT_COMBO, IDC_AGGSTEP_EDIT, IDC_VIEW_CHECK};
  click(IDC_VIEW_CHECK);
  select(IDC_FORMAT_COMBO, 1);
  for (int id : outputControls) EXPECT_FALSE(enabled(id)) << id;
  EXPECT_TRUE(checked(IDC_VIEW_CHECK));
  select(IDC_FORMAT_COMBO, 0);
  for (int id : outputControls) EXPECT_TRUE(enabled(id)) << "step edit too, whatever the report: " << id;

  const struct {
    int report;
    bool stepEnabled;
  } reports[] = {{1, true}, {0, false}, {2, false}};
  for (const auto& c : reports) {
    select(IDC_REPORT_COMBO, c.report);
    EXPECT_EQ(enabled(IDC_AGGSTEP_EDIT), c.stepEnabled) << c.report;
  }
}

TEST_F(DialogTest, CommandLineFillsTheFields) {
  // -s=x is the rejected value, -cf=o picks class 1, -pr=6 shows as TCP, and -path gains a
  // trailing backslash. With TZ=UTC0, -bt=1173103200 shows as 05.03.2007 14:00:00.
  useArguments({"-a=5", "-s=x", "-cf=o", "-bt=1173103200", "-path=D:\\traffic", "-sa=10.1.2.3",
                "-pr=6", "-rep=2", "-astp=3", "-u=k", "-out=x.csv", "-mode=c"});
  applyCommandLine();
  EXPECT_TRUE(checked(IDC_ACCOUNT_CHECK));
  EXPECT_EQ(text(IDC_ACCOUNT_EDIT), "5");
  // A rejected value still ticks its box, with the edit enabled and empty.
  EXPECT_TRUE(checked(IDC_SLINK_CHECK));
  EXPECT_TRUE(enabled(IDC_SLINK_EDIT));
  EXPECT_EQ(text(IDC_SLINK_EDIT), "");
  EXPECT_TRUE(checked(IDC_CLASS_CHECK));
  EXPECT_EQ(selection(IDC_CLASS_COMBO), 1);
  EXPECT_TRUE(checked(IDC_BEGIN_CHECK));
  EXPECT_EQ(text(IDC_BEGIN_EDIT), "05.03.2007 14:00:00");
  EXPECT_EQ(text(IDC_PATH_EDIT), "D:\\traffic\\");
  EXPECT_EQ(text(IDC_SRCADDR_EDIT), "10.1.2.3");
  EXPECT_EQ(text(IDC_PROTO_EDIT), "TCP");
  EXPECT_EQ(text(IDC_OUTFILE_EDIT), "x.csv");
  // The format list does not follow the command line, and in converter mode
  // the protocol row passes over the report, step and unit rows.
  EXPECT_EQ(selection(IDC_FORMAT_COMBO), 0);
  EXPECT_EQ(selection(IDC_REPORT_COMBO), 0);
  EXPECT_EQ(selection(IDC_UNIT_COMBO), 2);
  EXPECT_FALSE(enabled(IDC_AGGSTEP_EDIT));
}

TEST_F(DialogTest, CommandLineReportRowsFillTheirFields) {
  // Without -mode=c the report rows apply: -rep=2 selects item 1 and -u=k selects unit 1, while
  // -cf=n leaves the class box unticked.
  useArguments({"-rep=2", "-astp=3", "-u=k", "-cf=n"});
  applyCommandLine();
  EXPECT_EQ(selection(IDC_REPORT_COMBO), 1);
  EXPECT_TRUE(enabled(IDC_AGGSTEP_EDIT));
  EXPECT_EQ(text(IDC_AGGSTEP_EDIT), "3");
  EXPECT_EQ(selection(IDC_UNIT_COMBO), 1);
  EXPECT_FALSE(checked(IDC_CLASS_CHECK));
}

// Edge cases are read back: " 5 " becomes 5, an empty output name gives out.csv, an empty step
// gives 1, the path gains its backslash, and unit 0 means bytes.
TEST_F(DialogTest, CollectSettingsReadsTheFieldsBack) {
  fill(IDC_ACCOUNT_CHECK, " 5 ");
  fill(IDC_DSTPORT_CHECK, "80");
  fill(IDC_CLASS_CHECK, "");
  select(IDC_CLASS_COMBO, 2);
  fill(IDC_SLINK_CHECK, "abc");  // no label: dropped silently
  setText(IDC_PATH_EDIT, "D:\\traffic");
  setText(IDC_OUTFILE_EDIT, "");
  select(IDC_REPORT_COMBO, 1);
  setText(IDC_AGGSTEP_EDIT, "");
  select(IDC_UNIT_COMBO, 0);
  ASSERT_TRUE(collectSettings());
  EXPECT_TRUE(settings.filterAccount.given());
  EXPECT_EQ(settings.filterAccount.value, 5);
  EXPECT_EQ(settings.filterDstPort.value, 80);
  EXPECT_FALSE(settings.filterServiceLink.given());
  EXPECT_EQ(settings.classFilter, ClassPaid);
  EXPECT_EQ(settings.dataPath, "D:\\traffic\\");
  EXPECT_EQ(settings.outFileName, "out.csv");
  EXPECT_EQ(settings.workMode, ModeReports);
  EXPECT_EQ(settings.reportType, ReportAggregated);
  EXPECT_EQ(settings.aggregationStep, 1);
  EXPECT_EQ(settings.trafficUnit, UnitBytes);

  // The next Start: an unticked box means no value; the dump's default name.
  click(IDC_ACCOUNT_CHECK);
  // The output name is still empty, so the converter format brings its own default, out.sql. The
  // empty path brings the default data path.
  select(IDC_FORMAT_COMBO, 1);
  setText(IDC_PATH_EDIT, "");
  ASSERT_TRUE(collectSettings());
  EXPECT_FALSE(settings.filterAccount.given());
  EXPECT_EQ(settings.workMode, ModeConverter);
  EXPECT_EQ(settings.outFileName, "out.sql");
  EXPECT_EQ(settings.dataPath, "C:\\Program Files\\Zenkor\\VRX5\\db\\");
}

TEST_F(DialogTest, CommandLineWinsOverTheFields) {
  // The command line is applied before the edit changes to 7, and collectSettings still reports 5.
  useArguments({"-a=5"});
  applyCommandLine();
  setText(IDC_ACCOUNT_EDIT, "7");
  ASSERT_TRUE(collectSettings());
  EXPECT_EQ(settings.filterAccount.value, 5);
}

// The cases run one after another on the same dialog, so state adds up. The third case keeps the
// account filter of the second and re-fills the begin box, which is already ticked.
TEST_F(DialogTest, RunErrorsAreShownInAMessageBoxAndStartComesBack) {
  const struct {
    std::function<void()> setUp;
    const char* message;
  } cases[] = {
      {[] {}, "Недостаточно данных для фильтрации"},
      {[&] { fill(IDC_BEGIN_CHECK, "32.01.2007"); fill(IDC_ACCOUNT_CHECK, "1"); },
       "Неверные данные в поле \"Начало периода\""},
      {[&] { fill(IDC_BEGIN_CHECK, "01.01.2008"); select(IDC_REPORT_COMBO, 1); },
       "Агрегация невозможна\nНужно задать обе границы периода"},
  };
  for (const auto& c : cases) {
    boxes_.clear();
    c.setUp();
    runToEnd();
    ASSERT_EQ(boxes_.size(), 1u) << c.message;
    EXPECT_EQ(boxes_[0].caption, ansi("Ошибка"));
    EXPECT_EQ(boxes_[0].text, ansi(c.message));
    // A relative name, checked against the current directory.
    EXPECT_FALSE(testing_support::fileExists("out.csv"));
  }
  // No run may leave working files in temp_path.
  EXPECT_TRUE(temp_.entries().empty());
}

TEST_F(DialogTest, RunWritesTheReport) {
  writeTraffic(3, 10);
  runToEnd();
  EXPECT_TRUE(boxes_.empty());
  const std::string report = testing_support::readFile(output());
  EXPECT_NE(report.find("10.0.0.1"), std::string::npos);
  EXPECT_TRUE(temp_.entries().empty());
}

TEST_F(DialogTest, StartDuringARunDoesNothing) {
  writeTraffic(3, 10);
  HANDLE firstWorker = NULL;
  int startsSeen = 0;
  // At the first start of progress the hook sends a Start click while the worker runs. The worker
  // handle must stay the same and Start must stay disabled.
  watchProgress([&](UINT message, WPARAM) {
    if (message != UM_PROGRESS_START) return;
    ++startsSeen;
    firstWorker = currentWorker();
    SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
    EXPECT_EQ(currentWorker(), firstWorker);
    EXPECT_FALSE(enabled(IDC_START));
  });
  runToEnd();
  EXPECT_EQ(startsSeen, 1) << "one scan with files, one run";
  EXPECT_TRUE(testing_support::fileExists(output()));
}

// The dialog shown and active, as for a user at the keyboard, on a desktop
// of this process's own: on the shared one, the windows of tests that run
// beside it in the same Wine session (message boxes, other dialogs) would
// take the activation, and with it the focus.
class DialogKeyboardTest : public DialogTest {
 protected:
  // The desktop is changed before DialogTest::SetUp creates the dialog. Its name carries the
  // process id, so test processes that run at the same time get different desktops.
  void SetUp() override {
    // A thread changes its desktop only before it has windows.
    originalDesktop_ = GetThreadDesktop(GetCurrentThreadId());
    const std::string name = "ostrel-dialog-test-" + std::to_string(GetCurrentProcessId());
    ownDesktop_ = CreateDesktopA(name.c_str(), NULL, NULL, 0, GENERIC_ALL, NULL);
    const bool moved = ownDesktop_ != NULL && SetThreadDesktop(ownDesktop_);
    DialogTest::SetUp();
    ASSERT_TRUE(moved);
    // Shown and brought to the front so that keys reach it. The assertion checks that it really is
    // active.
    ShowWindow(dialog_, SW_SHOW);
    SetForegroundWindow(dialog_);
    ASSERT_EQ(GetActiveWindow(), dialog_);
  }

  void TearDown() override {
    // The base TearDown destroys the dialog first, so the thread has no windows left when it goes
    // back to its old desktop.
    DialogTest::TearDown();
    SetThreadDesktop(originalDesktop_);
    if (ownDesktop_ != NULL) CloseDesktop(ownDesktop_);
  }

  // Moves the focus as Tab does.
  void focus(int id) { SendMessageA(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(id)), TRUE); }

  // Posts a key press and release where the system sends keyboard input:
  // to the window that has the focus or, when none has it, to the active
  // window as a system key, which the dialog manager gives no meaning.
  void pressKey(WPARAM key) {
    // lParam 1 is a repeat count of one. 0xC0000001 also sets the previous-state and transition
    // bits that a key release carries. Posting lets the keys pass through pumpUntil's
    // IsDialogMessageA.
    HWND target = GetFocus();
    const bool focused = target != NULL;
    if (!focused) target = GetActiveWindow();
    PostMessageA(target, focused ? WM_KEYDOWN : WM_SYSKEYDOWN, key, 1);
    PostMessageA(target, focused ? WM_KEYUP : WM_SYSKEYUP, key, 0xC0000001);
  }

  HDESK originalDesktop_ = NULL;
  HDESK ownDesktop_ = NULL;
};

// Start disables itself while it has the focus: a control of the dialog
// must hold the focus during the run and after it, or no dialog key works.
TEST_F(DialogKeyboardTest, StartKeepsTheKeyboardInTheDialog) {
  // Two runs on one dialog: Space on the focused Start, then a click while the edit has the focus.
  // Each run must put the focus on Cancel, then back on Start as the default button, and Tab must
  // then go to Cancel.
  writeTraffic(3, 10);
  HWND focusDuringRun = NULL;
  bool ran = false;
  watchProgress([&](UINT message, WPARAM) {
    if (message == UM_PROGRESS_START) focusDuringRun = GetFocus();
    if (message == UM_PROGRESS_END) ran = true;
  });
  const struct {
    const char* how;
    std::function<void()> press;
  } presses[] = {
      {"Space on the focused button", [&] { focus(IDC_START); pressKey(VK_SPACE); }},
      {"a click from another control", [&] { focus(IDC_OUTFILE_EDIT); click(IDC_START); }},
  };
  for (const auto& press : presses) {
    focusDuringRun = NULL;
    ran = false;
    press.press();
    ASSERT_TRUE(pumpUntil([&] { return ran && currentWorker() == NULL; })) << press.how;
    EXPECT_EQ(focusDuringRun, item(IDC_CANCEL)) << press.how;
    EXPECT_EQ(GetFocus(), item(IDC_START)) << "back to Start after " << press.how;
    EXPECT_TRUE(SendMessageA(item(IDC_START), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) << press.how;
    pressKey(VK_TAB);
    // Its result is not asserted; the expectation below tells where the focus went.
    pumpUntil([&] { return GetFocus() != item(IDC_START); }, 2000);
    EXPECT_EQ(GetFocus(), item(IDC_CANCEL)) << "Tab after " << press.how;
  }
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(testing_support::fileExists(output()));
}

TEST_F(DialogKeyboardTest, EscDuringARunStartedFromTheKeyboardClosesTheProgram) {
  // Four files of fifty flows make the run long enough for Esc to arrive at the first position
  // message.
  writeTraffic(4, 50);
  focus(IDC_START);
  ASSERT_EQ(GetFocus(), item(IDC_START));
  bool escPressed = false;
  watchProgress([&](UINT message, WPARAM) {
    if (message == UM_PROGRESS_POS && !escPressed) {
      escPressed = true;
      pressKey(VK_ESCAPE);
    }
  });
  pressKey(VK_SPACE);
  // Esc during a run started by Space must end the program within 20 s, with the worker stopped
  // and no report or working files left.
  ASSERT_TRUE(pumpUntil([&] { return quit_; }, 20000)) << "Esc did not close the window";
  EXPECT_TRUE(escPressed);
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_EQ(currentWorker(), (HANDLE)NULL);
  EXPECT_FALSE(testing_support::fileExists(output()));
  EXPECT_TRUE(temp_.entries().empty());
}

// The window is minimised at the first start of progress. Each position message must set the title
// to the percent in wParam, and the end must restore the title and reset the bar.
TEST_F(DialogTest, MinimisedWindowShowsTheProgressInItsTitle) {
  writeTraffic(3, 10);
  const std::string caption = title();
  std::vector<std::string> titles;
  watchProgress([&](UINT message, WPARAM percent) {
    if (message == UM_PROGRESS_START && titles.empty()) {
      ShowWindow(dialog_, SW_MINIMIZE);
      titles.push_back(title());
    } else if (message == UM_PROGRESS_POS) {
      titles.push_back(title());
      char expected[64];
      std::snprintf(expected, sizeof expected, ansi("%d%% выполнено").c_str(), static_cast<int>(percent));
      EXPECT_EQ(title(), expected);
    } else if (message == UM_PROGRESS_END) {
      EXPECT_EQ(title(), caption) << "the bar is back to 0 and the title restored";
      EXPECT_EQ(SendDlgItemMessageA(dialog_, IDC_PROGRESS, PBM_GETPOS, 0, 0), 0);
      ShowWindow(dialog_, SW_RESTORE);
    }
  });
  runToEnd();
  // One title comes from the start and three from the position messages of three files; the last
  // must be 100%.
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], ansi("0% выполнено"));
  EXPECT_EQ(titles[3], ansi("100% выполнено"));
  EXPECT_EQ(title(), caption);
}

TEST_F(DialogTest, CancelDuringAScanLeavesNothingBehind) {
  writeTraffic(4, 50);
  watchProgress([&](UINT message, WPARAM) {
    // Cancel is clicked at every position message, not just the first.
    if (message == UM_PROGRESS_POS) click(IDC_CANCEL);
  });
  runToEnd();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(IsWindow(dialog_));
  EXPECT_FALSE(testing_support::fileExists(output()));
  EXPECT_TRUE(temp_.entries().empty());
}

TEST_F(DialogTest, ClosingDuringAScanEndsTheRunWithoutBlocking) {
  writeTraffic(4, 50);
  watchProgress([&](UINT message, WPARAM) {
    // Posted, not sent, so the close is handled by pumpUntil after the hook returns.
    if (message == UM_PROGRESS_POS) PostMessageA(dialog_, WM_CLOSE, 0, 0);
  });
  click(IDC_START);
  // The quit must come without waiting for the scan: the window is gone, dialogHandle is cleared
  // and the worker has ended.
  ASSERT_TRUE(pumpUntil([&] { return quit_; }));
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_EQ(dialogHandle, (HWND)NULL);
  EXPECT_EQ(currentWorker(), (HANDLE)NULL);
  EXPECT_FALSE(testing_support::fileExists(output()));
  EXPECT_TRUE(temp_.entries().empty());
}

TEST_F(DialogTest, UnattendedRunEndsTheProgramUnlessCancelled) {
  writeTraffic(3, 10);
  bool cancel = true;
  watchProgress([&](UINT message, WPARAM) {
    // Cancels at each position message while cancel is true.
    if (message == UM_PROGRESS_POS && cancel) click(IDC_CANCEL);
  });
  // Cancelled: a hidden program stays unattended; a shown one goes on as if
  // started without -noi.
  const struct {
    bool quiet;
    bool stillUnattended;
  } cancelled[] = {{true, true}, {false, false}};
  for (const auto& c : cancelled) {
    // Both flags are set again before every run, so each run starts unattended.
    settings.quietMode = c.quiet;
    settings.nonInteractive = true;
    runToEnd();
    EXPECT_TRUE(IsWindow(dialog_));
    EXPECT_EQ(settings.nonInteractive, c.stillUnattended) << c.quiet;
  }
  settings.quietMode = false;
  settings.nonInteractive = true;
  cancel = false;
  // Uncancelled and unattended, the finished run ends the program with the report written.
  click(IDC_START);
  ASSERT_TRUE(pumpUntil([&] { return quit_; }));
  EXPECT_FALSE(IsWindow(dialog_));
  EXPECT_TRUE(testing_support::fileExists(output()));
}

TEST_F(DialogTest, ClosingWhileTheWorkerShowsAMessageBoxDoesNotBlock) {
  // The worker holds the lock while its message box waits for a user; the
  // closing window must get past it.
  answerBoxes = false;
  // With no filter the run fails at once, and the worker shows its error box, which is left
  // unanswered.
  click(IDC_START);
  ASSERT_TRUE(pumpUntil([&] {
    HWND box = FindWindowA("#32770", ansi("Ошибка").c_str());
    // The dialog has the same class as message boxes, so it is excluded.
    return box != NULL && box != dialog_;
  }, 30000));
  // The close is posted while the box is still open. The pump must then see WM_QUIT, and the
  // worker must be gone.
  PostMessageA(dialog_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return quit_; }));
  EXPECT_EQ(currentWorker(), (HANDLE)NULL);
}

}  // namespace

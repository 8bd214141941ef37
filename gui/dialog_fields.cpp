/*
 * Builds the dialog program's option table by pairing each shared option row with the functions
 * that read, show, format and clear its dialog field, and runs the two walks over it. Readers take
 * a field's text under the dialog lock and give an empty text when a box is unticked, nothing is
 * selected or no dialog is published; list selections map to fixed texts by position.
 * collectSettings takes a command-line value, else the field, else the default or a cleared
 * setting, and stops at a rejected labelled field. applyCommandLine parses each given option,
 * formats the resulting setting and writes it back into its field.
 */
#include "gui/dialog_fields.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "core/command_line.h"
#include "core/protocol_names.h"
#include "core/settings.h"
#include "core/text_helpers.h"
#include "gui/dialog_lock.h"
#include "gui/error_reporting.h"
#include "gui/resource.h"

namespace {

// One size for the text buffers of both walks: applyCommandLine formats into all of it, while
// collectSettings reads fields with kFieldReadSize.
constexpr int kBufferSize = 1024;
// Fields are read into the working buffer with this size, so at most 1022
// characters of a field count.
constexpr int kFieldReadSize = 1023;

// A size of zero or less leaves the buffer untouched, since there is no byte to write.
void clearText(char* buffer, int size) {
  if (size > 0) buffer[0] = '\0';
}

// snprintf cuts `text` to size - 1 characters and always terminates it: size 4 and "out.csv" give
// "out".
void copyText(char* buffer, int size, const char* text) {
  if (size <= 0) return;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

// Selection of a list of the published dialog; CB_ERR without one.
int listSelection(int listId) {
  // The handle is checked inside the lock because the GUI thread clears it under the same lock;
  // the lock is held for this one message only.
  DialogLockGuard lock;
  if (dialogHandle == NULL) return CB_ERR;
  // CB_GETCURSEL gives CB_ERR (-1) when nothing is selected, which listItemText treats as no
  // selection.
  return static_cast<int>(SendDlgItemMessageA(dialogHandle, listId, CB_GETCURSEL, 0, 0));
}

// The text for list item `selection` from `texts` (one per item); empty for
// no selection.
void listItemText(char* buffer, int size, int selection, const char* const* texts, int count) {
  // Any negative selection, CB_ERR included, and any index past the table give an empty text,
  // which the walks treat as no value.
  if (selection >= 0 && selection < count) {
    copyText(buffer, size, texts[selection]);
  } else {
    clearText(buffer, size);
  }
}

// Row operations: reading the fields.

void fromDialogMode(char* buffer, int size) {
  // Item 0 reads as "1" and item 1 as "2"; a third item or no selection reads as empty.
  static const char* const texts[] = {"1", "2"};
  listItemText(buffer, size, listSelection(IDC_FORMAT_COMBO), texts, 2);
}

// These rows give their edit's text only while the partner box is ticked; an unticked box reads as
// empty even if the edit still holds text.
void fromDialogBegin(char* b, int n) { getCheckedEditText(b, n, IDC_BEGIN_CHECK, IDC_BEGIN_EDIT); }
void fromDialogEnd(char* b, int n) { getCheckedEditText(b, n, IDC_END_CHECK, IDC_END_EDIT); }
// The path edit has no box, so its text is always read.
void fromDialogPath(char* b, int n) { getEditText(b, n, IDC_PATH_EDIT); }
void fromDialogAccount(char* b, int n) { getCheckedEditText(b, n, IDC_ACCOUNT_CHECK, IDC_ACCOUNT_EDIT); }
void fromDialogServiceLink(char* b, int n) { getCheckedEditText(b, n, IDC_SLINK_CHECK, IDC_SLINK_EDIT); }

void fromDialogClassFilter(char* buffer, int size) {
  static const char* const texts[] = {"2", "3", "4"};
  int selection = CB_ERR;
  {
    // The list counts only while its box is ticked; otherwise `selection` stays CB_ERR and the row
    // reads as empty.
    DialogLockGuard lock;
    if (dialogHandle != NULL && IsDlgButtonChecked(dialogHandle, IDC_CLASS_CHECK) == BST_CHECKED) {
      selection = static_cast<int>(SendDlgItemMessageA(dialogHandle, IDC_CLASS_COMBO, CB_GETCURSEL, 0, 0));
    }
  }
  listItemText(buffer, size, selection, texts, 3);
}

void fromDialogSrcAddr(char* b, int n) { getCheckedEditText(b, n, IDC_SRCADDR_CHECK, IDC_SRCADDR_EDIT); }
void fromDialogDstAddr(char* b, int n) { getCheckedEditText(b, n, IDC_DSTADDR_CHECK, IDC_DSTADDR_EDIT); }
void fromDialogSrcPort(char* b, int n) { getCheckedEditText(b, n, IDC_SRCPORT_CHECK, IDC_SRCPORT_EDIT); }
void fromDialogDstPort(char* b, int n) { getCheckedEditText(b, n, IDC_DSTPORT_CHECK, IDC_DSTPORT_EDIT); }
void fromDialogProtocol(char* b, int n) { getCheckedEditText(b, n, IDC_PROTO_CHECK, IDC_PROTO_EDIT); }

void fromDialogReport(char* buffer, int size) {
  static const char* const texts[] = {"1", "2", "3"};
  listItemText(buffer, size, listSelection(IDC_REPORT_COMBO), texts, 3);
}

// Read also while the edit is disabled.
void fromDialogAggStep(char* b, int n) { getEditText(b, n, IDC_AGGSTEP_EDIT); }

// Items 0 to 2 read as "b", "k" and "m"; toDialogUnit accepts these letters as well as the digits
// that formatUnit writes.
void fromDialogUnit(char* buffer, int size) {
  static const char* const texts[] = {"b", "k", "m"};
  listItemText(buffer, size, listSelection(IDC_UNIT_COMBO), texts, 3);
}

void fromDialogOutFile(char* b, int n) { getEditText(b, n, IDC_OUTFILE_EDIT); }

// Row operations: showing a value.

void toDialogBegin(const char* t, int) { setCheckedEditText(t, IDC_BEGIN_CHECK, IDC_BEGIN_EDIT); }
void toDialogEnd(const char* t, int) { setCheckedEditText(t, IDC_END_CHECK, IDC_END_EDIT); }
void toDialogPath(const char* t, int) { setEditText(t, IDC_PATH_EDIT); }
void toDialogAccount(const char* t, int) { setCheckedEditText(t, IDC_ACCOUNT_CHECK, IDC_ACCOUNT_EDIT); }
void toDialogServiceLink(const char* t, int) { setCheckedEditText(t, IDC_SLINK_CHECK, IDC_SLINK_EDIT); }

// Any text but "2", "3" or "4" unticks the box and disables the list, leaving its selection as it
// was; a match ticks the box, enables the list and selects the item, e.g. "3" selects item 1.
void toDialogClassFilter(const char* text, int) {
  int item = -1;
  if (std::strcmp(text, "2") == 0) item = 0;
  if (std::strcmp(text, "3") == 0) item = 1;
  if (std::strcmp(text, "4") == 0) item = 2;
  DialogLockGuard lock;
  if (dialogHandle == NULL) return;
  CheckDlgButton(dialogHandle, IDC_CLASS_CHECK, item >= 0 ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(dialogHandle, IDC_CLASS_COMBO), item >= 0);
  if (item >= 0) SendDlgItemMessageA(dialogHandle, IDC_CLASS_COMBO, CB_SETCURSEL, item, 0);
}

void toDialogSrcAddr(const char* t, int) { setCheckedEditText(t, IDC_SRCADDR_CHECK, IDC_SRCADDR_EDIT); }
void toDialogDstAddr(const char* t, int) { setCheckedEditText(t, IDC_DSTADDR_CHECK, IDC_DSTADDR_EDIT); }
void toDialogSrcPort(const char* t, int) { setCheckedEditText(t, IDC_SRCPORT_CHECK, IDC_SRCPORT_EDIT); }
void toDialogDstPort(const char* t, int) { setCheckedEditText(t, IDC_DSTPORT_CHECK, IDC_DSTPORT_EDIT); }
void toDialogProtocol(const char* t, int) { setCheckedEditText(t, IDC_PROTO_CHECK, IDC_PROTO_EDIT); }

void toDialogReport(const char* text, int) {
  int item = -1;
  if (std::strcmp(text, "1") == 0) item = 0;
  if (std::strcmp(text, "2") == 0) item = 1;
  if (std::strcmp(text, "3") == 0) item = 2;
  // An unknown text changes nothing in the dialog.
  if (item < 0) return;
  DialogLockGuard lock;
  if (dialogHandle == NULL) return;
  SendDlgItemMessageA(dialogHandle, IDC_REPORT_COMBO, CB_SETCURSEL, item, 0);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the step edit is enabled here for item 1 as the dialog
  // procedure does for a user's choice; items 0 and 2 leave the edit's state as it is.
  if (item == 1) EnableWindow(GetDlgItem(dialogHandle, IDC_AGGSTEP_EDIT), TRUE);
}

void toDialogAggStep(const char* t, int) { setEditText(t, IDC_AGGSTEP_EDIT); }

// The first character decides, case-blind: "1" or "b" selects item 0, "2" or "k" item 1, and
// anything else, an empty text included, item 2.
void toDialogUnit(const char* text, int) {
  const char first = toCUpper(text[0]);
  int item = 2;
  if (first == '1' || first == 'B') item = 0;
  if (first == '2' || first == 'K') item = 1;
  DialogLockGuard lock;
  if (dialogHandle == NULL) return;
  SendDlgItemMessageA(dialogHandle, IDC_UNIT_COMBO, CB_SETCURSEL, item, 0);
}

void toDialogOutFile(const char* t, int) { setEditText(t, IDC_OUTFILE_EDIT); }

// Row operations: a setting as its field shows it.

void formatLocalTime(char* buffer, int size, const OptionalInt& value) {
  clearText(buffer, size);
  // A negative time is left empty and never passed to localtime.
  if (!value.given() || value.value < 0) return;
  const std::time_t seconds = value.value;
  // localtime returns null when the time cannot be converted, and the field then stays empty.
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr || size <= 0) return;
  // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
  // so it is emptied again.
  if (std::strftime(buffer, static_cast<size_t>(size), "%d.%m.%Y %H:%M:%S", local) == 0) {
    clearText(buffer, size);
  }
}

void formatNumber(char* buffer, int size, const OptionalInt& value) {
  clearText(buffer, size);
  if (value.given() && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%d", value.value);
}

void formatAddress(char* buffer, int size, const OptionalInt& value) {
  clearText(buffer, size);
  if (!value.given() || size <= 0) return;
  // The bits are taken as a 32-bit unsigned number, highest byte first: 0x0A000001 is shown as
  // 10.0.0.1.
  const uint32_t a = static_cast<uint32_t>(value.value);
  std::snprintf(buffer, static_cast<size_t>(size), "%d.%d.%d.%d", static_cast<int>(a >> 24),
                static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                static_cast<int>(a & 0xFF));
}

// One digit for 1 to 3; empty for anything else.
void formatDigit(char* buffer, int size, int value) {
  clearText(buffer, size);
  if (value >= 1 && value <= 3 && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%d", value);
}

void formatBegin(char* b, int n) { formatLocalTime(b, n, settings.beginTime); }
void formatEnd(char* b, int n) { formatLocalTime(b, n, settings.endTime); }
void formatPath(char* b, int n) { copyText(b, n, settings.dataPath.c_str()); }
void formatAccount(char* b, int n) { formatNumber(b, n, settings.filterAccount); }
void formatServiceLink(char* b, int n) { formatNumber(b, n, settings.filterServiceLink); }

void formatClassFilter(char* buffer, int size) {
  // The three classes give the same texts as list items 0 to 2 of fromDialogClassFilter, so
  // toDialogClassFilter can select them; any other value gives an empty text, which unticks the
  // box.
  switch (settings.classFilter) {
    case ClassIncoming: copyText(buffer, size, "2"); break;
    case ClassOutgoing: copyText(buffer, size, "3"); break;
    case ClassPaid: copyText(buffer, size, "4"); break;
    default: clearText(buffer, size); break;
  }
}

void formatSrcAddr(char* b, int n) { formatAddress(b, n, settings.filterSrcAddr); }
void formatDstAddr(char* b, int n) { formatAddress(b, n, settings.filterDstAddr); }
void formatSrcPort(char* b, int n) { formatNumber(b, n, settings.filterSrcPort); }
void formatDstPort(char* b, int n) { formatNumber(b, n, settings.filterDstPort); }

void formatProtocol(char* buffer, int size) {
  if (!settings.filterProtocol.given()) {
    clearText(buffer, size);
    return;
  }
  // When the name is empty, the protocol is shown as its number instead.
  const char* name = protocolName(settings.filterProtocol.value);
  if (name[0] != '\0') {
    copyText(buffer, size, name);
  } else {
    formatNumber(buffer, size, settings.filterProtocol);
  }
}

void formatReport(char* b, int n) { formatDigit(b, n, settings.reportType); }

void formatAggStep(char* buffer, int size) {
  // Unlike the optional rows, the step is always written as a number, so its field is never
  // emptied by applyCommandLine.
  if (size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%d", settings.aggregationStep);
}

void formatUnit(char* b, int n) { formatDigit(b, n, settings.trafficUnit); }
void formatOutFile(char* b, int n) { copyText(b, n, settings.outFileName.c_str()); }

// Emptying the rows that have a field but no default.
void clearBegin() { settings.beginTime = OptionalInt(); }
void clearEnd() { settings.endTime = OptionalInt(); }
void clearAccount() { settings.filterAccount = OptionalInt(); }
void clearServiceLink() { settings.filterServiceLink = OptionalInt(); }
void clearSrcAddr() { settings.filterSrcAddr = OptionalInt(); }
void clearDstAddr() { settings.filterDstAddr = OptionalInt(); }
void clearSrcPort() { settings.filterSrcPort = OptionalInt(); }
void clearDstPort() { settings.filterDstPort = OptionalInt(); }
void clearProtocol() { settings.filterProtocol = OptionalInt(); }

// `sharedOptionRows` is constant-initialised, so it is complete before this
// table's dynamic initialisation copies from it.
GuiOptionEntry row(OptionIndex index, int labelId, void (*fromDialog)(char*, int),
                   void (*toDialog)(const char*, int), void (*formatValue)(char*, int),
                   void (*clearValue)() = nullptr) {
  // Name, alias, parse, setDefault and skipCount come from the shared row of the same index; the
  // brace list follows GuiOptionEntry's member order, so a column added there must be added here
  // in the same place.
  const OptionEntry& shared = sharedOptionRows[index];
  return {shared.name,  shared.alias,       labelId,          fromDialog,
          toDialog,     shared.parse,       formatValue,      shared.setDefault,
          shared.skipCount, clearValue};
}

std::optional<std::string> commandLineValue(const GuiOptionEntry& entry) {
  std::optional<std::string> value = findOptionValue(entry.name);
  // The alias is looked up only when the name gives no value.
  if (!value && entry.alias != nullptr) value = findOptionValue(entry.alias);
  return value;
}

int32_t rowsToSkip(const GuiOptionEntry& entry) {
  // A negative count counts as zero, so a walk never steps back and repeats rows.
  if (entry.skipCount == nullptr) return 0;
  const int32_t count = entry.skipCount();
  return count > 0 ? count : 0;
}

void applyDefault(const GuiOptionEntry& entry) {
  if (entry.setDefault != nullptr) entry.setDefault();
}

// A field that gives no usable value: the default, or, for a row without
// one, the setting not given.
void fallBack(const GuiOptionEntry& entry) {
  // A default wins over clearing; a row with neither keeps its setting as it was.
  if (entry.setDefault != nullptr) {
    entry.setDefault();
  } else if (entry.clearValue != nullptr) {
    entry.clearValue();
  }
}

// Parses a command-line value; false when it is empty or rejected.
bool parseCommandLineText(const GuiOptionEntry& entry, const std::string& value) {
  // The value is trimmed before parsing, so surrounding blanks are accepted; a row without parse
  // rejects every value.
  const std::string text = trimmedCopy(value);
  return !text.empty() && entry.parse != nullptr && entry.parse(text.c_str());
}

}  // namespace

// The walks go through the table by position, so a skip count jumps over the rows listed after its
// row. The two Unix-time rows have no reader: collectSettings gives them their default, while
// applyCommandLine shows their value in the begin and end fields. Rows with label id 0 replace a
// bad field value without a message.
const GuiOptionEntry guiOptionTable[kOptionCount] = {
    row(OptionMode, 0, fromDialogMode, nullptr, nullptr),
    row(OptionBeginDate, IDS_LABEL_BEGIN, fromDialogBegin, toDialogBegin, formatBegin, clearBegin),
    row(OptionEndDate, IDS_LABEL_END, fromDialogEnd, toDialogEnd, formatEnd, clearEnd),
    row(OptionBeginUnix, 0, nullptr, toDialogBegin, formatBegin),
    row(OptionEndUnix, 0, nullptr, toDialogEnd, formatEnd),
    row(OptionPath, 0, fromDialogPath, toDialogPath, formatPath),
    row(OptionAccount, IDS_LABEL_ACCOUNT, fromDialogAccount, toDialogAccount, formatAccount, clearAccount),
    row(OptionServiceLink, 0, fromDialogServiceLink, toDialogServiceLink, formatServiceLink,
        clearServiceLink),
    row(OptionClassFilter, 0, fromDialogClassFilter, toDialogClassFilter, formatClassFilter),
    row(OptionSrcAddr, IDS_LABEL_SRCADDR, fromDialogSrcAddr, toDialogSrcAddr, formatSrcAddr, clearSrcAddr),
    row(OptionDstAddr, IDS_LABEL_DSTADDR, fromDialogDstAddr, toDialogDstAddr, formatDstAddr, clearDstAddr),
    row(OptionSrcPort, IDS_LABEL_SRCPORT, fromDialogSrcPort, toDialogSrcPort, formatSrcPort, clearSrcPort),
    row(OptionDstPort, IDS_LABEL_DSTPORT, fromDialogDstPort, toDialogDstPort, formatDstPort, clearDstPort),
    row(OptionProtocol, IDS_LABEL_PROTOCOL, fromDialogProtocol, toDialogProtocol, formatProtocol,
        clearProtocol),
    row(OptionReport, 0, fromDialogReport, toDialogReport, formatReport),
    row(OptionAggStep, IDS_LABEL_AGGSTEP, fromDialogAggStep, toDialogAggStep, formatAggStep),
    row(OptionUnit, 0, fromDialogUnit, toDialogUnit, formatUnit),
    row(OptionOutFile, 0, fromDialogOutFile, toDialogOutFile, formatOutFile),
};

void getCheckedEditText(char* buffer, int size, int checkId, int editId) {
  // The buffer is emptied before the lock is taken, so a missing dialog or an unticked box leaves
  // an empty text; GetDlgItemTextA writes at most size - 1 characters and terminates them.
  clearText(buffer, size);
  DialogLockGuard lock;
  if (dialogHandle == NULL || size <= 0) return;
  if (IsDlgButtonChecked(dialogHandle, checkId) == BST_CHECKED) {
    GetDlgItemTextA(dialogHandle, editId, buffer, size);
  }
}

void getEditText(char* buffer, int size, int editId) {
  clearText(buffer, size);
  DialogLockGuard lock;
  if (dialogHandle == NULL || size <= 0) return;
  GetDlgItemTextA(dialogHandle, editId, buffer, size);
}

void setCheckedEditText(const char* text, int checkId, int editId) {
  DialogLockGuard lock;
  if (dialogHandle == NULL) return;
  // Showing a value ticks the box and enables the edit, as a user's click does in the dialog
  // procedure; an empty text ticks it as well.
  CheckDlgButton(dialogHandle, checkId, BST_CHECKED);
  EnableWindow(GetDlgItem(dialogHandle, editId), TRUE);
  SetDlgItemTextA(dialogHandle, editId, text);
}

void setEditText(const char* text, int editId) {
  DialogLockGuard lock;
  if (dialogHandle == NULL) return;
  SetDlgItemTextA(dialogHandle, editId, text);
}

bool collectSettings() {
  char buffer[kBufferSize];
  for (int index = 0; index < kOptionCount; ++index) {
    const GuiOptionEntry& entry = guiOptionTable[index];

    // An option on the command line wins over its field at every Start.
    // A rejected value is dropped without a message; an empty one takes
    // the default.
    if (std::optional<std::string> value = commandLineValue(entry)) {
      if (trimmedCopy(*value).empty()) {
        applyDefault(entry);
      } else {
        parseCommandLineText(entry, *value);
      }
      // This path does not apply the row's skip count, so the rows after it are still walked.
      continue;
    }

    // A row without a field gets its default at every Start unless the command line gave it.
    if (entry.fromDialog == nullptr) {
      applyDefault(entry);
      index += rowsToSkip(entry);
      continue;
    }

    // Checked before each field read; a cancel returns true with only the rows before this one
    // filled.
    if (isCancelRequested()) return true;
    // Emptied first, so a reader that writes nothing still leaves a valid empty string.
    buffer[0] = '\0';
    entry.fromDialog(buffer, kFieldReadSize);
    const std::string text = trimmedCopy(buffer);
    if (text.empty()) {
      // An empty field means the default, or, for a row without one, the setting not given.
      fallBack(entry);
    } else if (entry.parse == nullptr || entry.parse(text.c_str())) {
      // The setting holds the field's value.
    } else if (settings.nonInteractive || entry.labelId == 0) {
      // In non-interactive runs, and for rows without a label, a bad value is replaced silently
      // instead of stopping the run.
      fallBack(entry);
    } else {
      // The walk stops here, so the rows after this one keep their settings from before.
      reportFieldError(entry.labelId);
      return false;
    }
    index += rowsToSkip(entry);
  }
  return true;
}

void applyCommandLine() {
  char buffer[kBufferSize];
  for (int index = 0; index < kOptionCount; ++index) {
    const GuiOptionEntry& entry = guiOptionTable[index];
    std::optional<std::string> value = commandLineValue(entry);
    if (!value) continue;

    // A rejected or empty value gets the default, so the field then shows the default rather than
    // the given text.
    if (!parseCommandLineText(entry, *value)) applyDefault(entry);
    // The field shows the setting as formatted, not the command-line text; rows without toDialog
    // are formatted but shown nowhere.
    if (entry.formatValue != nullptr) {
      buffer[0] = '\0';
      entry.formatValue(buffer, kBufferSize);
      if (entry.toDialog != nullptr) entry.toDialog(buffer, kBufferSize);
    }
    // Unlike collectSettings, the skip count is applied after every given option, so a given row
    // jumps over the rows that follow it.
    index += rowsToSkip(entry);
  }
}

// The dialog program's option table: the 18 option rows shared with the
// console program, each with the dialog field that shows it. Two drivers
// walk the table: applyCommandLine puts the command line's options into the
// settings and shows them in the dialog at start-up; collectSettings fills
// the settings at every Start from the command line, else the dialog, else
// the defaults.
#ifndef OSTREL_GUI_DIALOG_FIELDS_H
#define OSTREL_GUI_DIALOG_FIELDS_H

#include <cstdint>

#include "core/option_rows.h"

// A row of the dialog program's table. Any column but `name` may be null.
struct GuiOptionEntry {
  const char* name;
  const char* alias;
  int labelId;  // string id of the field's label for the bad-field message; 0: none
  // Writes the field's text, at most size - 1 characters; empty when the
  // field gives no value (box unticked, nothing selected, no dialog).
  void (*fromDialog)(char* buffer, int size);
  // Shows `text` in the field.
  void (*toDialog)(const char* text, int size);
  bool (*parse)(const char* text);
  // Writes the row's setting as its field shows it, at most size - 1
  // characters; empty while an optional setting is not given.
  void (*formatValue)(char* buffer, int size);
  void (*setDefault)();
  int32_t (*skipCount)();
  // For rows with a field but no default: makes the setting not given, as
  // an unticked box or an emptied field means.
  void (*clearValue)();
};

extern const GuiOptionEntry guiOptionTable[kOptionCount];

// Fills the settings for a run; on the worker thread, after the
// configuration file was read. False when a bad field was reported (the run
// must not go on); true otherwise, also when a cancel stopped the walk.
bool collectSettings();

// Applies the command line's options to the settings and shows them in the
// dialog. On the GUI thread, once, after the dialog was published.
void applyCommandLine();

// The four accessors through which the rows reach the edits; each holds
// `dialogLock` for its own few control operations and does nothing (or
// gives an empty text) while no dialog is published.
void getCheckedEditText(char* buffer, int size, int checkId, int editId);
void getEditText(char* buffer, int size, int editId);
void setCheckedEditText(const char* text, int checkId, int editId);
void setEditText(const char* text, int editId);

#endif

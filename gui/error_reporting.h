// How the dialog program reports a run's refusals and failures: a message
// box owned by the dialog (caption "Ошибка", error icon, one OK button), or,
// in quiet mode, the log file "ostrel.log" in the current directory. Active
// between initErrorReporting and doneErrorReporting; every report outside
// that time is dropped.
#ifndef OSTREL_GUI_ERROR_REPORTING_H
#define OSTREL_GUI_ERROR_REPORTING_H

#include <string>

// Loads the caption and the bad-field format; in quiet mode creates (or
// empties) the log file. A log file that cannot be created drops every
// message. Called on the GUI thread before any worker exists.
void initErrorReporting();
// Closes the log file. Called after the last worker has ended.
void doneErrorReporting();

// Reports a bad field: string 301 formatted with the label string `labelId`.
void reportFieldError(int labelId);
// Reports string `stringId` of the string table.
void reportError(int stringId);
// Reports an unexpected error given as text in the ANSI code page: in the
// log file it is one line of its own.
void reportErrorLine(const std::string& ansiText);

#endif

// Texts of the unexpected errors that end a report run (a damaged input, a
// database or write error, a temporary file that cannot be written,
// exhausted memory) and of the inputs a run skips.
// Both programs show the same words: the console on standard error, the
// dialog program in a message box or its log file. The texts are UTF-8; each front end converts them to the
// code page of its output.
#ifndef OSTREL_CORE_RUN_MESSAGES_H
#define OSTREL_CORE_RUN_MESSAGES_H

#include <string>

#include "core/report_run.h"
#include "core/skipped_input.h"

// True for the messages of unexpected errors: MessageDamagedInput,
// MessageDatabaseError, MessageWriteError, MessageWriteErrorIncomplete,
// MessageTemporaryFileError and MessageOutOfMemory.
bool isUnexpectedError(RunMessage message);

// The one-line text of an unexpected error with its `detail` (the damaged
// file, the database's message, the output file or nothing, the
// temporary file and the reason); empty
// for every other message, whose texts belong to the front ends. When
// `convertWords` is given, the fixed words (UTF-8) pass through it and
// `detail` is added as it is, for a front end whose names are already in
// its output's code page.
std::string unexpectedErrorText(RunMessage message, const std::string& detail,
                                std::string (*convertWords)(const std::string&) = nullptr);

// The one-line text about an input file that a scan skipped: `file`, and
// for an unreadable one `detail`, the system's reason, in parentheses.
// `convertWords` as above.
std::string skippedInputText(const std::string& file, SkipReason reason, const std::string& detail,
                             std::string (*convertWords)(const std::string&) = nullptr);

#endif

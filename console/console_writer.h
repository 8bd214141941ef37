// Console output: every console text passes through here, converted from
// UTF-8 to the console's code page (platform::toConsoleText).
//
// A scan's progress line stays open (without its line end) while the scan
// runs. Any other text written here first ends that line, so that a message
// or a prompt always starts on a line of its own, also when it goes to the
// other stream of the same terminal.
#ifndef OSTREL_CONSOLE_CONSOLE_WRITER_H
#define OSTREL_CONSOLE_CONSOLE_WRITER_H

#include <cstdio>
#include <string>

// Writes `utf8` to `out` converted to the console's code page and flushes
// at once, so that a prompt shows before the program waits for the answer
// and console texts keep their place among other output on the same stream.
// An open progress line is ended first. Write errors are not looked at.
void consoleWrite(FILE* out, const std::string& utf8);
void consoleWrite(const std::string& utf8);  // to standard output

// The same followed by the console line end.
void consoleWriteLine(FILE* out, const std::string& utf8);
void consoleWriteLine(const std::string& utf8);

// Writes a piece of the progress line to `out` as consoleWrite does, but
// leaves the line open for the next piece; `endsLine` adds the line end
// and closes it.
void consoleWriteProgress(FILE* out, const std::string& utf8, bool endsLine);
// True while a progress line is open.
bool consoleProgressLineOpen();
// Ends an open progress line with the line end; no-op when none is open.
// For text that does not pass through here (the store's lines).
void consoleEndProgressLine();
// Writes a line of the store (a database that does not open; in the
// system's code page) on standard error in the console's, after ending an
// open progress line; for dbSetMessageWriter.
void consoleWriteStoreLine(const char* line);
// Forgets an open progress line without writing anything (its stream is
// gone), for tests.
void consoleForgetProgressLine();

#endif

// Console output: every console text passes through here, converted from
// UTF-8 to the console's code page (platform::toConsoleText).
#ifndef OSTREL_CONSOLE_CONSOLE_WRITER_H
#define OSTREL_CONSOLE_CONSOLE_WRITER_H

#include <cstdio>
#include <string>

// Writes `utf8` to `out` converted to the console's code page and flushes
// at once, so that a prompt shows before the program waits for the answer
// and console texts keep their place among other output on the same stream.
// Write errors are not looked at.
void consoleWrite(FILE* out, const std::string& utf8);
void consoleWrite(const std::string& utf8);  // to standard output

// The same followed by the console line end.
void consoleWriteLine(FILE* out, const std::string& utf8);
void consoleWriteLine(const std::string& utf8);

#endif

// The console's option table and its driver: one pass fills the run
// settings, each option from the command line, else from the answer to its
// prompt, else from its default.
#ifndef OSTREL_CONSOLE_OPTION_DRIVER_H
#define OSTREL_CONSOLE_OPTION_DRIVER_H

#include <cstdint>
#include <cstdio>

#include "core/option_rows.h"

// A console row: the shared columns of `sharedOptionRows` plus the question
// that asks for the option. Any column but `name` may be null; `bt` and
// `et` have no prompt and are set from the command line only.
struct ConsoleOptionEntry {
  const char* name;
  const char* alias;
  void (*prompt)(FILE* out);
  bool (*parse)(const char* text);
  void (*setDefault)();
  int32_t (*skipCount)();
};

// The 18 rows, in the order and at the positions of `OptionIndex`.
extern const ConsoleOptionEntry optionTable[kOptionCount];

// One pass over `optionTable`, row by row:
// - A value on the command line (under the name, else the alias) is trimmed;
//   a non-empty one is parsed, its rejection ignored silently; an empty one
//   takes the row's default. The row's skip count is not applied.
// - Otherwise, with `nonInteractive` or a row without prompt: the default,
//   then the skip count.
// - Otherwise the row is asked: the pass stops at once (this row and all
//   later ones untouched) when a cancel was requested; else the question is
//   written to `out` and one line of at most 1022 characters read from `in`
//   (a longer line is answered in pieces, the rest going to the next
//   question), trimmed and converted from the console's code page to the
//   system's (platform::consoleInputToSystemText). A blank answer or end of
//   input takes the default; a rejected answer writes a message and asks
//   again, without limit; then the skip count.
// A skip count n passes over the next n rows completely. `in` is never read
// when `nonInteractive` is set.
void runOptionTable(bool nonInteractive, FILE* in, FILE* out);
// The same on standard input and standard output.
void runOptionTable(bool nonInteractive);

#endif

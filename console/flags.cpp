/*
 * Sets four boolean settings from exact-match command-line flags.
 */
#include "console/flags.h"

#include "core/command_line.h"
#include "core/settings.h"

void readFlags() {
  settings.quietMode = hasFlag("q");
  settings.nonInteractive = hasFlag("noi");
  settings.showHelp = hasFlag("h");
  settings.toStdout = hasFlag("stdout");
}

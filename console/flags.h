// The console program's flags: arguments that are exactly "-q", "-noi",
// "-h" or "-stdout".
#ifndef OSTREL_CONSOLE_FLAGS_H
#define OSTREL_CONSOLE_FLAGS_H

// Sets `settings.quietMode`, `nonInteractive`, `showHelp` and `toStdout`
// from the saved arguments; an absent flag sets its setting to false.
void readFlags();

#endif

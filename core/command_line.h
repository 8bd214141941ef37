// Lookup of options and flags among the saved program arguments
// (`savedArgc`, `savedArgv`; element 0, the program's path, is never
// examined). An option is "-key=value" or "-key value"; a flag is "-name".
// Keys compare byte for byte, letter case included.
#ifndef OSTREL_CORE_COMMAND_LINE_H
#define OSTREL_CORE_COMMAND_LINE_H

#include <optional>
#include <string>

// The value of option `name`, or none when no argument carries that key. Of
// several occurrences the last wins. The value is everything after the first
// "=", or, without "=", the whole next argument; empty when the argument
// ends with "=" or is the last one.
std::optional<std::string> findOptionValue(const std::string& name);

// True when some argument is exactly "-" followed by `name`.
bool hasFlag(const std::string& name);

#endif

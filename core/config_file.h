// The configuration file "ostrel.cnf" beside the program file: the traffic
// class lists and the temporary directory. Lines are "key ... = value";
// lines starting with "#" are comments. Nothing here reports an error: a
// missing file, an unknown key or a value outside the syntax is passed over.
#ifndef OSTREL_CORE_CONFIG_FILE_H
#define OSTREL_CORE_CONFIG_FILE_H

#include <string>

#include "core/class_list.h"

// A key and the handler that receives every (trimmed) line beginning with it.
struct ConfigKey {
  const char* key;
  int (*handler)(const char* line);
};

// incoming_classes, outgoing_classes, paid_classes, temp_path; closed by
// {nullptr, nullptr}.
extern const ConfigKey configKeys[5];

// Reads the configuration file in the directory of `programPath`, the
// program's own file, into `settings`. A key that the file does not name
// leaves its setting as it was. A name that is no regular file (a FIFO,
// directory or device) is passed over like a missing file, never opened.
void readConfigFile(const std::string& programPath);

// The directory of `programPath` with its trailing separator: everything up
// to and including the last separator, or "." and a separator when there is
// none or only a leading one. On Windows '/' counts as a separator too.
std::string programDirectory(const std::string& programPath);

// Each replaces its setting with the value of `line` and returns the
// result of the parse (0 reached the end of the line, 1 stopped early).
int onIncomingClassesKey(const char* line);
int onOutgoingClassesKey(const char* line);
int onPaidClassesKey(const char* line);
// The value after "=" and white space: up to the next double quote when it
// starts with one, else up to the first white space.
int onTempPathKey(const char* line);

// Appends the class list after the first "=" of `line` to `list`: items
// separated by ",", each a number or a range "first-last", white space
// allowed between the parts. Returns 0 when the end of the line was reached,
// 1 when the parse stopped at a character outside the syntax or at a number
// above 2147483647 (or of more than 10 digits); the items complete by then
// stay appended.
int parseClassList(const char* line, ClassList& list);

#endif

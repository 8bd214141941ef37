// Inputs that a scan skips are never skipped silently: each is reported,
// and the front end writes one line that names it and says why. (A plain
// input database that does not open is the exception: the store writes that
// line. The unpacked copy of a compressed one is reported here, naming the
// compressed file.)
#ifndef OSTREL_CORE_SKIPPED_INPUT_H
#define OSTREL_CORE_SKIPPED_INPUT_H

#include <string>

enum SkipReason {
  SkipNotUnpacked,  // a compressed copy whose data does not unpack
  SkipNotReadable   // an input that cannot be opened, or is no regular file (detail: why)
};

// Receives each skipped input: the file as it is named in the data
// directory, the reason and, for SkipNotReadable, the system's reason. Null
// reports nothing. Set by the front end for the duration of a run.
typedef void (*SkippedInputHook)(const std::string& file, SkipReason reason,
                                 const std::string& detail);
extern SkippedInputHook skippedInputHook;

inline void reportSkippedInput(const std::string& file, SkipReason reason,
                               const std::string& detail) {
  if (skippedInputHook != nullptr) skippedInputHook(file, reason, detail);
}

#endif

// Errors that stop a report run and reach the front end, which reports them
// in one line and cleans up.
#ifndef OSTREL_CORE_RUN_ERROR_H
#define OSTREL_CORE_RUN_ERROR_H

#include <stdexcept>
#include <string>

// An input database file that the store found damaged, at its open or
// while it was read. Reading on would give a silently partial report.
class DamagedInputError : public std::runtime_error {
 public:
  DamagedInputError(const std::string& file, const std::string& detail)
      : std::runtime_error(detail), file_(file) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// A temporary file of the run (an unpacked input) could not be created or
// written: the temporary directory is full, missing or not writable. The
// message names the file and the system's reason.
class TemporaryFileError : public std::runtime_error {
 public:
  explicit TemporaryFileError(const std::string& detail) : std::runtime_error(detail) {}
};

#endif

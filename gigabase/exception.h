// dbException: every database error after a successful open (query errors,
// I/O errors, damaged files, writes to a read-only database) is raised as one.
// Failed opens are not exceptions: dbDatabase::open prints one line on
// standard error and returns false.
#ifndef OSTREL_GIGABASE_EXCEPTION_H
#define OSTREL_GIGABASE_EXCEPTION_H

#include <stdexcept>
#include <string>

// Error classes with the numbering of GigaBASE 3.x (dbDatabase::dbErrorClass);
// DatabaseCorrupted is our own: damage found in a file opened read-only,
// while its rows are read or already at open (then raised by every select).
enum dbErrorClass {
  NoError = 0,
  QueryError = 1,
  ArithmeticError = 2,
  IndexOutOfRangeError = 3,
  DatabaseOpenError = 4,
  FileError = 5,
  OutOfMemoryError = 6,
  Deadlock = 7,
  NullReferenceError = 8,
  FileLimitExeeded = 9,
  DatabaseReadOnly = 10,
  CursorError = 15,
  DatabaseCorrupted = 100
};

class dbException : public std::runtime_error {
 public:
  dbException(int errCode, const std::string& msg, int arg = 0)
      : std::runtime_error(msg), errCode_(errCode), arg_(arg) {}

  // One of dbErrorClass.
  int getErrCode() const { return errCode_; }
  // The message (same as what()).
  const char* getMsg() const { return what(); }
  int getArg() const { return arg_; }

 private:
  int errCode_;
  int arg_;
};

#endif

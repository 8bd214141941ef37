// Helpers shared by the test suites: scratch directories and small files.
#ifndef OSTREL_TESTS_TEST_SUPPORT_H
#define OSTREL_TESTS_TEST_SUPPORT_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A fresh, empty directory that is removed with everything in it when the
// object goes away. path() ends without a separator.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + separator + name.
  std::string file(const std::string& name) const;
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Sets or removes an environment variable for the rest of the process.
void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

// Sets an environment variable (and calls tzset) for the life of the object
// and restores the old state afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_;
};

// Makes `link` a symbolic link to `target`; false where the platform or the
// user cannot.
bool makeSymlink(const std::string& target, const std::string& link);

// Makes a FIFO at `path` (a reader opening it waits for a writer); false
// where the platform has none in its file system (Windows).
bool makeFifo(const std::string& path);

// Makes writes beyond `bytes` in any file of this process fail (the system's
// file-size limit, its signal ignored) for the life of the object; where the
// platform has no such limit, active() is false and nothing changes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  uint64_t old_ = 0;
};

// A tmpfs of `bytes` mounted over the directory `dir` for the life of the
// object, so that writes there fail when it is full. Only where the tests
// may mount one (Linux, as root); elsewhere mounted() is false.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& dir, uint64_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Holds an existing file open for writing for the life of the object, as a
// program still writing it does. On Windows its share mode lets others read
// the file but not write it.
class FileHeldForWriting {
 public:
  explicit FileHeldForWriting(const std::string& path);
  ~FileHeldForWriting();
  FileHeldForWriting(const FileHeldForWriting&) = delete;
  FileHeldForWriting& operator=(const FileHeldForWriting&) = delete;
  bool held() const { return held_; }

 private:
  intptr_t handle_ = -1;
  bool held_ = false;
};

// A pipe whose reading end is a stream and whose writing end stays open for
// the life of the object: a read gets what was written, then waits for more.
class OpenPipe {
 public:
  OpenPipe();
  ~OpenPipe();
  OpenPipe(const OpenPipe&) = delete;
  OpenPipe& operator=(const OpenPipe&) = delete;
  // nullptr when no pipe could be made.
  FILE* reader() const { return reader_; }
  void write(const std::string& bytes);

 private:
  FILE* reader_ = nullptr;
  int writer_ = -1;
};

// Confines the process to one processor for the life of the object (on
// Linux the calling thread, which is what the process's own count reads);
// confined() is false where that cannot be done.
class OneProcessor {
 public:
  OneProcessor();
  ~OneProcessor();
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool confined() const { return confined_; }

 private:
  std::vector<unsigned char> saved_;
  bool confined_ = false;
};

// Ends the test program with a message on standard error when the object
// still lives `seconds` after it was made: a test whose worker threads
// deadlock then fails at once, rather than at the test runner's timeout.
// Give it a limit well above the slowest run of the guarded work (under
// Wine, on a busy machine).
class Watchdog {
 public:
  Watchdog(unsigned seconds, const std::string& what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Directory of the shared reference material (fixtures).
std::string sharedDir();

}  // namespace testing_support

#endif

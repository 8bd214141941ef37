// Everything that differs between the Linux and the Windows build. One
// header, one source per platform (platform_posix.cpp, platform_windows.cpp);
// no other file of the core or the store tests the platform.
#ifndef OSTREL_PLATFORM_PLATFORM_H
#define OSTREL_PLATFORM_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// Directory separator of this platform: '\\' on Windows, '/' elsewhere.
extern const char kPathSeparator;

// The data directory used when none is given; ends with the separator.
const char* defaultDataPath();

uint32_t currentProcessId();

// Names (without directory) of the directory entries whose full path begins
// with `pathPrefix`: the part of `pathPrefix` up to its last separator is the
// directory searched ("." when there is none), the rest is the name prefix.
// The order is the one the system's listing returns. A directory that
// cannot be listed gives no names.
std::vector<std::string> listFilesWithPrefix(const std::string& pathPrefix);

// Deletes a file; true when it is gone.
bool removeFile(const std::string& path);

// What tells one file from another while it exists: its device and inode
// number (Linux), its volume serial number and file index (Windows).
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
};

// True when `file` is open on a regular file, not on a device, pipe or
// terminal; then `*id` (when given) identifies it. Only such an output may
// be removed after a failed run.
bool isRegularFile(FILE* file, FileId* id = nullptr);

// Removes the regular file `id` that `path` reaches, links followed: the
// file itself, never a link on the way to it. When `path` reaches anything
// else (a device, a FIFO, another file put there since) or the removal
// fails, nothing is removed and the result is false.
bool removeFileReachedBy(const std::string& path, const FileId& id);

// The reason given when a name to be read is not a regular file.
extern const char kNotRegularFile[];

// Opens `path` for reading, binary or (`text`) in text mode, when it names a
// regular file. Nothing else under that name is opened in a way that could
// wait (a FIFO opened for reading waits for a writer): a FIFO, device or
// directory is refused at once, on Linux by its type before any open and
// again on what the open found. Returns nullptr on failure; then `*absent`
// tells whether nothing is under the name (otherwise something is there
// that is no regular file or cannot be opened), and `*reason`, when given,
// says why.
FILE* openRegularFileForReading(const std::string& path, bool* absent, std::string* reason,
                                bool text = false);

// Moves a file opened for reading to `offset` bytes from its beginning
// (64-bit offsets on every platform); false on failure.
bool seekFile(FILE* file, uint64_t offset);

// Cuts a file opened for writing to its first `size` bytes and goes on
// writing there; false on failure.
bool truncateFile(FILE* file, uint64_t size);

// Opens `path` for binary writing, creating it or emptying it, and holds it
// against other writers until it is closed: while one process holds a file,
// another asking for it gets nullptr and the file is left as it was (not
// emptied). Linux: an exclusive lock on a regular file; Windows: a share
// mode that denies writing. Devices and pipes are opened as they are, not
// held and not emptied. Returns nullptr on any failure.
FILE* openOutputExclusive(const std::string& path);

// The processors this process may run on (its affinity mask: fewer than the
// machine has when the process is confined to some), at least 1. Thread
// counts follow this, not the machine's count.
unsigned availableProcessors();

// The local time of `seconds` into `*out`; false when it cannot be
// converted. Several threads may call it at once: it keeps no shared result.
bool localTime(std::time_t seconds, std::tm* out);

// The full path of the running program's file as the system names it
// (Linux: the link /proc/self/exe; Windows: the module's file name), however
// the program was started: through PATH, by a relative name or a link.
// Empty when the system does not tell.
std::string programFilePath();

// Opens the null device on each standard handle that is closed (Linux:
// descriptors 0 to 2), so that no file opened later takes the number of one
// and text meant for standard output or error never lands in a data file.
// Call it first, before any file is opened. On Windows the C runtime keeps
// descriptors 0 to 2 for the standard handles even when one is missing, and
// files opened by handle never get one of them, so there is nothing to do.
void openMissingStandardHandles();

// Installs `handler` for the signal `signalNumber` so that a call waiting
// for input when the signal arrives is broken off: a read of standard input
// fails once the handler has returned instead of waiting on (Linux: the
// call is not restarted; the handler stays installed). Windows: the C
// runtime's signal(), which puts back the default action when the handler
// runs; a console read is broken off by Ctrl+C there in any case.
void setSignalHandler(int signalNumber, void (*handler)(int));

// From now on, a call that `signalNumber` interrupts is resumed once the
// handler has returned (Linux), as the C library's signal() has it. Nothing
// to do on Windows, where a signal breaks off nothing but a console read.
void resumeCallsInterruptedBy(int signalNumber);

// Waits until `in` has input to read (or its end) unless `stopped()` is
// true, or becomes true while it waits through a signal installed with
// setSignalHandler: then returns false, and nothing should be read.
// `stopped` is tested with those signals held back, so that one arriving
// between the test and the wait still breaks the wait off. A stream without
// a descriptor is always ready. Windows: tests `stopped()` only.
bool waitForInput(FILE* in, bool (*stopped)());

// Ends the process as `signalNumber` ends it by its default action, after
// standard output and error have been flushed: the parent sees the process
// ended by that signal (a shell: 128 + its number). A handler installed for
// it is removed first, so the same signal sent again ends the process at
// once, also while the flush waits on a slow reader.
[[noreturn]] void endBySignal(int signalNumber);

// The exit code of a console program that ended because the system asked it
// to (setConsoleCloseHandler): Windows' STATUS_CONTROL_C_EXIT (0xC000013A),
// the code the system's own handler ends a console program with on these
// events. Linux asks by SIGHUP and SIGTERM instead (endBySignal).
extern const int kConsoleCloseExitCode;

// Calls `handler` when the system asks the console program to end: its
// console window is closed, the user logs off or the system shuts down
// (Windows). The handler runs on a thread of its own and must only request
// the stop; the process is then given the time the system allows to finish
// and clean up, and ends when the program returns. Where the platform
// signals these events as signals instead (Linux: SIGHUP, SIGTERM), this does
// nothing and the caller handles the signals.
void setConsoleCloseHandler(void (*handler)());

// Creates `path` for binary writing, failing when anything (a file, a link,
// a directory) already exists under that name: nothing that is there is
// opened, followed or changed. On Linux only the owner may read or write it.
// Returns nullptr on failure; then `*nameTaken` (when given) tells whether
// the name was taken, and `*error` (when given) describes the failure.
FILE* createFileExclusive(const std::string& path, bool* nameTaken = nullptr,
                          std::string* error = nullptr);

// Code pages of texts. The program's own texts are UTF-8. File names and
// the texts the system gives (its error texts, lastError() below) are in the
// system's code page, the one in which it names files: on Windows the ANSI
// code page of its narrow functions (1251 on a Russian system), on Linux the
// bytes as they are (UTF-8). The store's and the core's messages put names
// and the system's reasons together, so they are in the system's code page
// too. Such a text becomes UTF-8 where it joins a text of the program; every
// text then reaches the console through toConsoleText, once.

// A text in the system's code page as UTF-8 (unchanged on Linux).
std::string systemTextToUtf8(const std::string& text);

// Converts a UTF-8 text to the console's code page (866 on Windows; UTF-8,
// unchanged, on Linux).
std::string toConsoleText(const std::string& utf8);

// A line read from standard input, which comes in the console's input code
// page whether it was typed or redirected from a file made at the console
// (866 on Windows), in the system's code page, so that it can be used as a
// name or a value (unchanged on Linux).
std::string consoleInputToSystemText(const std::string& line);

// Memory for large buffers (a megabyte or more) that are filled soon after
// they are allocated. On Linux it is aligned to and advised for huge pages,
// so that first touching it costs one page fault per 2 MiB rather than one
// per 4 KiB. Released, it goes back to the system. Throws std::bad_alloc.
// Release with releaseLargeBuffer and the size asked for.
void* allocateLargeBuffer(size_t bytes);
void releaseLargeBuffer(void* p, size_t bytes);

// A file read and written at explicit offsets, used by the embedded store.
// 64-bit offsets on every platform.
class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  enum OpenMode {
    ReadOnly,         // the file must exist and be a regular file
    ReadShared,       // as ReadOnly, and others may go on writing the file
    ReadWrite,        // the file must exist
    ReadWriteCreate,  // opens an existing file, or creates it exclusively
    CreateNew         // creates the file as createFileExclusive does; fails when the name is taken
  };
  // False on failure; `lastError()` then describes why.
  bool open(const std::string& path, OpenMode mode);
  bool isOpen() const;
  // After a failed open: whether it failed because the name was taken.
  bool nameTaken() const { return nameTaken_; }
  void close();

  // Read `size` bytes at `offset`; returns the number read (short at the end
  // of the file), or -1 on an error.
  int64_t readAt(uint64_t offset, void* buffer, size_t size);
  // readAt that several threads may call at once on one open file: it keeps
  // no error text; on an error it describes it in `*error` when given.
  int64_t readAtShared(uint64_t offset, void* buffer, size_t size, std::string* error = nullptr) const;
  // Writes all `size` bytes at `offset`; false on an error (disk full...).
  bool writeAt(uint64_t offset, const void* buffer, size_t size);
  // Current size of the file, or -1 on an error.
  int64_t size();
  bool truncate(uint64_t size);
  // Flushes written data to the device.
  bool sync();

  // Text of the last error of this file (for messages), in the system's
  // code page.
  const std::string& lastError() const { return lastError_; }

 private:
  intptr_t handle_ = -1;
  std::string lastError_;
  bool nameTaken_ = false;
};

}  // namespace platform

#endif

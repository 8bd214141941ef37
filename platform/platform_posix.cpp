// Linux side of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// 32-bit builds need 64-bit file offsets and time (the top CMakeLists.txt
// defines them): without them readdir() fails (EOVERFLOW) on an entry whose
// inode number or directory offset does not fit 32 bits, as on most file
// systems today, and the program would find no input and report nothing.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(time_t) == 8,
              "build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64");

namespace platform {

const char kPathSeparator = '/';

const char* defaultDataPath() { return "./"; }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

std::vector<std::string> listFilesWithPrefix(const std::string& pathPrefix) {
  std::vector<std::string> names;
  std::string::size_type cut = pathPrefix.rfind(kPathSeparator);
  std::string directory = cut == std::string::npos ? "." : pathPrefix.substr(0, cut + 1);
  std::string prefix = cut == std::string::npos ? pathPrefix : pathPrefix.substr(cut + 1);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool isRegularFile(FILE* file, FileId* id) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (id != nullptr) *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool removeFileReachedBy(const std::string& path, const FileId& id) {
  // The name with every link resolved names the file itself.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  struct stat st;
  const bool removed = lstat(resolved, &st) == 0 && S_ISREG(st.st_mode) &&
                       static_cast<uint64_t>(st.st_dev) == id.volume &&
                       static_cast<uint64_t>(st.st_ino) == id.index && unlink(resolved) == 0;
  std::free(resolved);
  return removed;
}

const char kNotRegularFile[] = "Not a regular file";

namespace {

// Opens `path` read-only when it is a regular file. The type is looked at
// before the open, so that no FIFO or device is ever opened; the open does
// not wait on a FIFO put there since, and the type is checked again on what
// it opened. Then the descriptor blocks again like any other. `*absent`:
// nothing is under the name.
int openRegularReadOnly(const std::string& path, bool* absent, std::string* error) {
  *absent = false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *absent = errno == ENOENT;
    *error = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = kNotRegularFile;
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *absent = errno == ENOENT;
    *error = std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = kNotRegularFile;
    ::close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FILE* openRegularFileForReading(const std::string& path, bool* absent, std::string* reason,
                                bool /*text*/) {
  std::string error;
  int fd = openRegularReadOnly(path, absent, &error);
  if (fd < 0) {
    if (reason != nullptr) *reason = error;
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    if (reason != nullptr) *reason = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

FILE* openOutputExclusive(const std::string& path) {
  // Not truncated at the open: a file another run holds must stay intact.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) {
    // Emptied only when there is something to empty: truncating a file to
    // length zero makes some file systems (ext4) start writing all of its
    // new contents back at the close, and the run then waits for that.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 ||
        (st.st_size != 0 && ftruncate(fd, 0) != 0)) {
      ::close(fd);
      return nullptr;
    }
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool seekFile(FILE* file, uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool truncateFile(FILE* file, uint64_t size) {
  return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0 &&
         fseeko(file, static_cast<off_t>(size), SEEK_SET) == 0;
}

unsigned availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool localTime(std::time_t seconds, std::tm* out) { return localtime_r(&seconds, out) != nullptr; }

std::string programFilePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
    if (n < 0) return std::string();
    // A result that fills the buffer may have been cut.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void openMissingStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is this one: those below
    // it are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened > fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// The signals installed with setSignalHandler.
sigset_t& handledSignals() {
  static sigset_t set = [] {
    sigset_t empty;
    sigemptyset(&empty);
    return empty;
  }();
  return set;
}

// True when the stream holds read bytes that no read has returned yet.
bool hasBufferedInput(FILE* in) {
#ifdef __GLIBC__
  return in->_IO_read_ptr < in->_IO_read_end;
#else
  (void)in;
  return false;
#endif
}

}  // namespace

void setSignalHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read fails with EINTR
  if (sigaction(signalNumber, &action, nullptr) == 0) sigaddset(&handledSignals(), signalNumber);
}

bool waitForInput(FILE* in, bool (*stopped)()) {
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &handledSignals(), &previous);
  bool ready = true;
  pollfd input = {fileno(in), POLLIN, 0};
  for (;;) {
    if (stopped()) {
      ready = false;
      break;
    }
    if (input.fd < 0 || hasBufferedInput(in)) break;
    // The signals come in only during the wait: one that arrived since the
    // test above ends it at once.
    if (ppoll(&input, 1, nullptr, &previous) >= 0 || errno != EINTR) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ready;
}

void resumeCallsInterruptedBy(int signalNumber) {
  struct sigaction action {};
  if (sigaction(signalNumber, nullptr, &action) != 0) return;
  action.sa_flags |= SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

void endBySignal(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  std::fflush(nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signalNumber);
  // Only a signal whose default action is not to end the process gets here.
  _exit(128 + signalNumber);
}

// No such events on Linux (endBySignal).
const int kConsoleCloseExitCode = 1;

// SIGHUP and SIGTERM are the console's close and the system's shutdown here.
void setConsoleCloseHandler(void (*)()) {}

namespace {

// O_EXCL makes the creation fail on any existing name, a dangling link
// included; O_NOFOLLOW adds nothing to that but says what is meant.
constexpr int kCreateNewFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FILE* createFileExclusive(const std::string& path, bool* nameTaken, std::string* error) {
  if (nameTaken != nullptr) *nameTaken = false;
  int fd = ::open(path.c_str(), O_WRONLY | kCreateNewFlags, 0600);
  if (fd < 0) {
    if (nameTaken != nullptr) *nameTaken = errno == EEXIST;
    if (error != nullptr) *error = std::strerror(errno);
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    ::close(fd);
    unlink(path.c_str());
  }
  return file;
}

std::string systemTextToUtf8(const std::string& text) { return text; }

std::string toConsoleText(const std::string& utf8) { return utf8; }

std::string consoleInputToSystemText(const std::string& line) { return line; }

RandomAccessFile::~RandomAccessFile() { close(); }

bool RandomAccessFile::open(const std::string& path, OpenMode mode) {
  close();
  nameTaken_ = false;
  int fd = -1;
  switch (mode) {
    case ReadOnly:
    case ReadShared: {
      bool absent = false;
      fd = openRegularReadOnly(path, &absent, &lastError_);
      if (fd < 0) return false;
      break;
    }
    case ReadWrite:
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      break;
    case ReadWriteCreate:
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | kCreateNewFlags, 0600);
      }
      break;
    case CreateNew:
      fd = ::open(path.c_str(), O_RDWR | kCreateNewFlags, 0600);
      nameTaken_ = fd < 0 && errno == EEXIST;
      break;
  }
  if (fd < 0) {
    lastError_ = std::strerror(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool RandomAccessFile::isOpen() const { return handle_ >= 0; }

void RandomAccessFile::close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

int64_t RandomAccessFile::readAt(uint64_t offset, void* buffer, size_t size) {
  return readAtShared(offset, buffer, size, &lastError_);
}

int64_t RandomAccessFile::readAtShared(uint64_t offset, void* buffer, size_t size, std::string* error) const {
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(static_cast<int>(handle_), out + done, size - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error != nullptr) *error = std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool RandomAccessFile::writeAt(uint64_t offset, const void* buffer, size_t size) {
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(static_cast<int>(handle_), in + done, size - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t RandomAccessFile::size() {
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) {
    lastError_ = std::strerror(errno);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool RandomAccessFile::truncate(uint64_t newSize) {
  if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(newSize)) != 0) {
    lastError_ = std::strerror(errno);
    return false;
  }
  return true;
}

bool RandomAccessFile::sync() {
  if (fdatasync(static_cast<int>(handle_)) != 0) {
    lastError_ = std::strerror(errno);
    return false;
  }
  return true;
}

namespace {
constexpr size_t kHugePage = 2u << 20;
}  // namespace

// Mapped directly rather than taken from the C library's heap: freed, it
// goes back to the system at once. Heap memory freed by one of several
// threads stays with that thread's arena, and a run's memory would grow
// with every buffer size its threads ever used.
void* allocateLargeBuffer(size_t bytes) {
  const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
  // Mapped with a huge page to spare, then trimmed to an aligned start.
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);  // advice only: without it, small pages
#endif
  return p;
}

void releaseLargeBuffer(void* p, size_t bytes) {
  if (p == nullptr) return;
  munmap(p, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace platform

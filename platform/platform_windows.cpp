// Windows side of the platform layer (32-bit, msvcrt).
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

namespace platform {

const char kPathSeparator = '\\';

const char* defaultDataPath() { return "C:\\Program Files\\Zenkor\\VRX5\\db\\"; }

uint32_t currentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

std::vector<std::string> listFilesWithPrefix(const std::string& pathPrefix) {
  std::vector<std::string> names;
  struct _finddata_t found;
  intptr_t search = _findfirst((pathPrefix + "*.*").c_str(), &found);
  if (search == -1) return names;
  do {
    names.emplace_back(found.name);
  } while (_findnext(search, &found) == 0);
  _findclose(search);
  return names;
}

bool removeFile(const std::string& path) { return _unlink(path.c_str()) == 0 || errno == ENOENT; }

bool isRegularFile(FILE* file) {
  struct _stat st;
  return _fstat(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

const char kNotRegularFile[] = "Not a regular file";

FILE* openRegularFileForReading(const std::string& path, bool* notRegular) {
  *notRegular = false;
  // Named pipes live apart from the file system here, so nothing under a
  // data file's name can make the open wait; devices and directories are
  // refused after it.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr && !isRegularFile(file)) {
    std::fclose(file);
    *notRegular = true;
    return nullptr;
  }
  return file;
}

FILE* openOutputExclusive(const std::string& path) {
  // Other programs may read the file while it is written, none may write it.
  // Opened without truncating, so that a file held by another run is not
  // emptied by a request that then fails.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);  // closes the handle too
  return file;
}

bool seekFile(FILE* file, uint64_t offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool truncateFile(FILE* file, uint64_t size) {
  return std::fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0 &&
         _fseeki64(file, static_cast<__int64>(size), SEEK_SET) == 0;
}

unsigned availableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// localtime_s fills the caller's structure, so threads share no result.
bool localTime(std::time_t seconds, std::tm* out) { return localtime_s(out, &seconds) == 0; }

std::string programFilePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    // A name that fills the buffer has been cut.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

// The C runtime marks descriptors 0 to 2 as open at start-up whether or not
// the standard handles exist (a missing one is written to in vain), so a
// file opened later never gets one of them; the store's files are Win32
// handles, never descriptors.
void openMissingStandardHandles() {}

void setSignalHandler(int signalNumber, void (*handler)(int)) { std::signal(signalNumber, handler); }

void resumeCallsInterruptedBy(int) {}

// Ctrl+C breaks off a console read itself.
bool waitForInput(FILE*, bool (*stopped)()) { return !stopped(); }

namespace {

void (*consoleCloseHandler)() = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      consoleCloseHandler();
      // The system ends the process as soon as this returns: wait here, so
      // that the run stops and cleans up in the time the system allows. The
      // process ends when the program returns, this thread with it.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;  // Ctrl+C and Ctrl+Break: the C runtime's signal handlers
  }
}

}  // namespace

void setConsoleCloseHandler(void (*handler)()) {
  consoleCloseHandler = handler;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

FILE* createFileExclusive(const std::string& path, bool* nameTaken, std::string* error) {
  if (nameTaken != nullptr) *nameTaken = false;
  // _O_EXCL creates with CREATE_NEW: any existing name fails, and a
  // reparse point at the name is not followed.
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (nameTaken != nullptr) *nameTaken = errno == EEXIST;
    if (error != nullptr) *error = std::strerror(errno);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    _close(fd);
    _unlink(path.c_str());
  }
  return file;
}

namespace {

std::string convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::wstring buffer(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &buffer[0], wide);
  int bytes = WideCharToMultiByte(to, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return text;
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, buffer.data(), wide, &result[0], bytes, nullptr, nullptr);
  return result;
}

// The system's text for the last error, in UTF-8 like every other text
// that reaches the console (the ANSI text would be shown garbled there).
std::string describeLastError() {
  wchar_t text[256];
  DWORD code = GetLastError();
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.')) --n;
  if (n == 0) return "error " + std::to_string(code);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "error " + std::to_string(code);
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &result[0], bytes, nullptr, nullptr);
  return result;
}

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::string toConsoleText(const std::string& utf8) { return convert(utf8, CP_UTF8, 866); }

RandomAccessFile::~RandomAccessFile() { close(); }

bool RandomAccessFile::open(const std::string& path, OpenMode mode) {
  close();
  nameTaken_ = false;
  HANDLE h = INVALID_HANDLE_VALUE;
  // A file being written is held alone; a file only read is shared with readers.
  switch (mode) {
    case ReadOnly:
      h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case ReadShared:
      // As the C runtime opens a file for reading: a writer may hold it or
      // open it while it is read.
      h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case ReadWrite:
      h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case ReadWriteCreate:
      h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      }
      break;
    case CreateNew:
      h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        nameTaken_ = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        SetLastError(code);
      }
      break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = describeLastError();
    return false;
  }
  if ((mode == ReadOnly || mode == ReadShared) && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    lastError_ = kNotRegularFile;
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool RandomAccessFile::isOpen() const { return handle_ != -1; }

void RandomAccessFile::close() {
  if (handle_ != -1) {
    CloseHandle(asHandle(handle_));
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
    OVERLAPPED at = {};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD chunk = static_cast<DWORD>(size - done > 0x40000000u ? 0x40000000u : size - done);
    DWORD got = 0;
    if (!ReadFile(asHandle(handle_), out + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      if (error != nullptr) *error = describeLastError();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool RandomAccessFile::writeAt(uint64_t offset, const void* buffer, size_t size) {
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD chunk = static_cast<DWORD>(size - done > 0x40000000u ? 0x40000000u : size - done);
    DWORD written = 0;
    if (!WriteFile(asHandle(handle_), in + done, chunk, &written, &at) || written == 0) {
      lastError_ = describeLastError();
      return false;
    }
    done += written;
  }
  return true;
}

int64_t RandomAccessFile::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(asHandle(handle_), &size)) {
    lastError_ = describeLastError();
    return -1;
  }
  return static_cast<int64_t>(size.QuadPart);
}

bool RandomAccessFile::truncate(uint64_t newSize) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(newSize);
  if (!SetFilePointerEx(asHandle(handle_), position, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(asHandle(handle_))) {
    lastError_ = describeLastError();
    return false;
  }
  return true;
}

bool RandomAccessFile::sync() {
  if (!FlushFileBuffers(asHandle(handle_))) {
    lastError_ = describeLastError();
    return false;
  }
  return true;
}

// Reserved and committed directly, so that a released buffer goes back to
// the system at once instead of staying in the heap.
void* allocateLargeBuffer(size_t bytes) {
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void releaseLargeBuffer(void* p, size_t) {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace platform

// Windows side of the platform layer (32-bit, msvcrt).
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

namespace {

bool fileIdOf(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool isRegularFile(FILE* file, FileId* id) {
  struct _stat st;
  if (_fstat(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  if (id == nullptr) return true;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return h != INVALID_HANDLE_VALUE && fileIdOf(h, id);
}

bool removeFileReachedBy(const std::string& path, const FileId& id) {
  // Opened as the run opened it, through a symbolic link to its target: a
  // handle to the file itself. Deleting the name would delete the link.
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE probe = CreateFileA(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  FileId found;
  bool removed = false;
  if (fileIdOf(probe, &found) && found.volume == id.volume && found.index == id.index) {
    // Deleted when its last handle, the probe, is closed.
    const HANDLE remover = CreateFileA(path.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (remover != INVALID_HANDLE_VALUE) {
      removed = true;
      CloseHandle(remover);
    }
  }
  CloseHandle(probe);
  return removed;
}

const char kNotRegularFile[] = "Not a regular file";

FILE* openRegularFileForReading(const std::string& path, bool* absent, std::string* reason,
                                bool text) {
  *absent = false;
  // Named pipes live apart from the file system here, so nothing under a
  // data file's name can make the open wait; devices and directories are
  // refused after it.
  FILE* file = std::fopen(path.c_str(), text ? "r" : "rb");
  if (file == nullptr) {
    *absent = errno == ENOENT;
    if (reason != nullptr) *reason = std::strerror(errno);
    return nullptr;
  }
  if (!isRegularFile(file)) {
    std::fclose(file);
    if (reason != nullptr) *reason = kNotRegularFile;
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

void endBySignal(int signalNumber) {
  std::signal(signalNumber, SIG_DFL);
  std::fflush(nullptr);
  std::raise(signalNumber);
  std::_Exit(3);  // the C runtime's code for a signal's default action
}

const int kConsoleCloseExitCode = static_cast<int>(0xC000013Au);  // STATUS_CONTROL_C_EXIT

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

// The code page of the Russian console, for its output and its input alike.
constexpr UINT kConsoleCodePage = 866;

std::string fromWide(const wchar_t* text, int length, UINT to) {
  if (length <= 0) return std::string();
  int bytes = WideCharToMultiByte(to, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, text, length, &result[0], bytes, nullptr, nullptr);
  return result;
}

std::string convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::wstring buffer(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &buffer[0], wide);
  std::string result = fromWide(buffer.data(), wide, to);
  return result.empty() ? text : result;
}

// The system's text for the last error, in the ANSI code page like the file
// names that the messages put beside it.
std::string describeLastError() {
  wchar_t text[256];
  DWORD code = GetLastError();
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.')) --n;
  std::string result = fromWide(text, static_cast<int>(n), CP_ACP);
  return result.empty() ? "error " + std::to_string(code) : result;
}

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::string systemTextToUtf8(const std::string& text) { return convert(text, CP_ACP, CP_UTF8); }

std::string toConsoleText(const std::string& utf8) { return convert(utf8, CP_UTF8, kConsoleCodePage); }

std::string consoleInputToSystemText(const std::string& line) {
  return convert(line, kConsoleCodePage, CP_ACP);
}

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

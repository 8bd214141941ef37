// The parts of the test helpers that differ by platform: Windows, which has
// no per-process file-size limit.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

namespace testing_support {

void setEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable from the environment.
void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

// Windows has no FIFOs in its file system, so this always fails.
bool makeFifo(const std::string&) { return false; }

// No limit exists, so active_ stays false.
FileSizeLimit::FileSizeLimit(uint64_t) {}
FileSizeLimit::~FileSizeLimit() {}

FileHeldForWriting::FileHeldForWriting(const std::string& path) {
  // FILE_SHARE_READ lets others read the file but makes their opens for writing fail;
  // OPEN_EXISTING never creates it.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  held_ = h != INVALID_HANDLE_VALUE;
  // The handle is kept in the same intptr_t field that the Linux version uses for its descriptor.
  if (held_) handle_ = reinterpret_cast<intptr_t>(h);
}

FileHeldForWriting::~FileHeldForWriting() {
  if (held_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

OpenPipe::OpenPipe() {
  int fds[2];
  // The pipe gets a 4096-byte buffer and binary mode, so newlines are not translated.
  if (_pipe(fds, 4096, _O_BINARY) != 0) return;
  reader_ = _fdopen(fds[0], "rb");
  if (reader_ == nullptr) _close(fds[0]);
  writer_ = fds[1];
}

OpenPipe::~OpenPipe() {
  if (reader_ != nullptr) std::fclose(reader_);
  if (writer_ >= 0) _close(writer_);
}

void OpenPipe::write(const std::string& bytes) {
  if (writer_ >= 0 && _write(writer_, bytes.data(), static_cast<unsigned>(bytes.size())) < 0) {
    std::perror("pipe");
  }
}

// Nothing is mounted, so mounted() stays false.
SmallTmpfs::SmallTmpfs(const std::string& dir, uint64_t) : dir_(dir) {}
SmallTmpfs::~SmallTmpfs() {}

OneProcessor::OneProcessor() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return;
  // In two's complement, ~process + 1 equals -process, so the AND keeps only the lowest set bit:
  // 0b1100 gives 0b0100.
  const DWORD_PTR lowest = process & (~process + 1);
  if (!SetProcessAffinityMask(GetCurrentProcess(), lowest)) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&process);
  // The process's full mask is kept so that the destructor can restore it.
  saved_.assign(bytes, bytes + sizeof process);
  confined_ = true;
}

OneProcessor::~OneProcessor() {
  if (!confined_) return;
  DWORD_PTR process = 0;
  std::memcpy(&process, saved_.data(), sizeof process);
  SetProcessAffinityMask(GetCurrentProcess(), process);
}

}  // namespace testing_support

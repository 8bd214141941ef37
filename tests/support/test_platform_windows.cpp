// The parts of the test helpers that differ by platform: Windows, which has
// no per-process file-size limit.
#include <windows.h>

#include <cstdlib>

#include "support/test_support.h"

namespace testing_support {

void setEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

FileSizeLimit::FileSizeLimit(uint64_t) {}
FileSizeLimit::~FileSizeLimit() {}

FileHeldForWriting::FileHeldForWriting(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  held_ = h != INVALID_HANDLE_VALUE;
  if (held_) handle_ = reinterpret_cast<intptr_t>(h);
}

FileHeldForWriting::~FileHeldForWriting() {
  if (held_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

SmallTmpfs::SmallTmpfs(const std::string& dir, uint64_t) : dir_(dir) {}
SmallTmpfs::~SmallTmpfs() {}

}  // namespace testing_support

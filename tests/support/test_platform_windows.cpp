// The parts of the test helpers that differ by platform: Windows, which has
// no per-process file-size limit.
#include <cstdlib>

#include "support/test_support.h"

namespace testing_support {

void setEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

void unsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

FileSizeLimit::FileSizeLimit(uint64_t) {}
FileSizeLimit::~FileSizeLimit() {}

}  // namespace testing_support

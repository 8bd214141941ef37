// The parts of the test helpers that differ by platform: Linux.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/test_support.h"

namespace testing_support {

// The last argument 1 overwrites an existing value.
void setEnvironment(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

bool makeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit;
  // On failure active_ stays false, so the destructor leaves the limit alone.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  old_ = limit.rlim_cur;
  // With the signal ignored, a write past the limit fails with an error instead of killing the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard limit stays, so the destructor may raise the soft limit
  // back.
  limit.rlim_cur = bytes;
  active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (!active_) return;
  rlimit limit;
  // The limit is read again so that only the soft value is put back.
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileHeldForWriting::FileHeldForWriting(const std::string& path) {
  // Without O_CREAT the file must already exist, and it is not truncated.
  handle_ = open(path.c_str(), O_WRONLY);
  held_ = handle_ >= 0;
}

FileHeldForWriting::~FileHeldForWriting() {
  if (held_) close(static_cast<int>(handle_));
}

OpenPipe::OpenPipe() {
  int fds[2];
  // On failure reader_ stays null and writer_ stays -1, so write() does nothing.
  if (pipe(fds) != 0) return;
  reader_ = fdopen(fds[0], "r");
  // The write end is kept even when the stream cannot be made.
  if (reader_ == nullptr) close(fds[0]);
  writer_ = fds[1];
}

OpenPipe::~OpenPipe() {
  if (reader_ != nullptr) std::fclose(reader_);
  if (writer_ >= 0) close(writer_);
}

void OpenPipe::write(const std::string& bytes) {
  // One write call; an error is printed, not thrown.
  if (writer_ >= 0 && ::write(writer_, bytes.data(), bytes.size()) < 0) std::perror("pipe");
}

SmallTmpfs::SmallTmpfs(const std::string& dir, uint64_t bytes) : dir_(dir) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  // The mount is only tried when the effective user is root.
  mounted_ = geteuid() == 0 && mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH unmounts even while files there are still open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

OneProcessor::OneProcessor() {
  cpu_set_t old;
  CPU_ZERO(&old);
  if (sched_getaffinity(0, sizeof old, &old) != 0) return;
  int first = -1;
  // This takes the lowest processor in the mask: for {2,3,5}, first is 2.
  for (int i = 0; i < CPU_SETSIZE && first < 0; ++i) {
    if (CPU_ISSET(i, &old)) first = i;
  }
  if (first < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&old);
  saved_.assign(bytes, bytes + sizeof old);
  confined_ = true;
}

OneProcessor::~OneProcessor() {
  if (!confined_) return;
  cpu_set_t old;
  std::memcpy(&old, saved_.data(), sizeof old);
  // The whole original mask is put back.
  sched_setaffinity(0, sizeof old, &old);
}

}  // namespace testing_support

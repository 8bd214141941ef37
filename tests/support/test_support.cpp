/*
 * Implements the helpers that behave the same on every platform: a scratch directory under the
 * system temporary directory, whole-file reads and writes, an environment variable restored by a
 * destructor, symbolic links, and a watchdog. ScopedEnvironment builds on setEnvironment and
 * unsetEnvironment from the platform files. Watchdog's thread and its destructor share finished_
 * under mutex_; the destructor must run before the timeout, or the thread ends the process.
 */
#include "support/test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

ScratchDir::ScratchDir() {
  std::random_device seed;
  std::mt19937 random(seed());
  fs::path base = fs::temp_directory_path();
  // create_directory returns false for a name that already exists, so a clash just moves on to the
  // next random name; only 1000 failures in a row throw.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate = base / ("ostrel_test_" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  // This overload throws if the directory cannot be listed, and it never yields "." or "..".
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The check comes after the write, so it catches a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling symbolic link still counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value)
    : name_(name) {
  const char* old = std::getenv(name.c_str());
  // hadOld_ tells an unset variable from one set to an empty string, so the destructor restores
  // exactly the old state.
  hadOld_ = old != nullptr;
  if (hadOld_) old_ = old;
  setEnvironment(name, value);
  // tzset makes a change of TZ take effect for later local-time conversions.
  tzset();
}

ScopedEnvironment::~ScopedEnvironment() {
  if (hadOld_) {
    setEnvironment(name_, old_);
  } else {
    unsetEnvironment(name_);
  }
  tzset();
}

bool makeSymlink(const std::string& target, const std::string& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

Watchdog::Watchdog(unsigned seconds, const std::string& what) {
  thread_ = std::thread([this, seconds, what] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns at once if finished_ was set before the thread began waiting, and it
    // survives spurious wakeups.
    if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) return;
    std::fprintf(stderr, "\n%s: not done after %u seconds (deadlocked?); the test program ends here\n",
                 what.c_str(), seconds);
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips destructors and atexit handlers, so a deadlocked thread cannot hold up the exit;
    // that is why the streams are flushed by hand first.
    std::_Exit(EXIT_FAILURE);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the flag under the lock means the thread cannot miss the notification between its
    // check and its wait.
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

// OSTREL_SHARED_DIR must be defined as a string literal when this file is compiled.
std::string sharedDir() { return OSTREL_SHARED_DIR; }

}  // namespace testing_support

// Removes a file when the scope ends, on every path out of it (return,
// cancel, exception), unless released first.
#ifndef OSTREL_CORE_SCOPED_FILE_H
#define OSTREL_CORE_SCOPED_FILE_H

#include <string>

#include "core/background_removal.h"
#include "platform/platform.h"

class ScopedFileRemoval {
 public:
  ScopedFileRemoval() = default;
  explicit ScopedFileRemoval(std::string path) : path_(std::move(path)) {}
  ~ScopedFileRemoval() { removeNow(); }
  ScopedFileRemoval(const ScopedFileRemoval&) = delete;
  ScopedFileRemoval& operator=(const ScopedFileRemoval&) = delete;

  void reset(std::string path) {
    removeNow();
    path_ = std::move(path);
  }
  void removeNow() {
    if (!path_.empty()) platform::removeFile(path_);
    path_.clear();
  }
  // Leaves the removal to `removal` (the file must be closed).
  void handTo(BackgroundRemoval& removal) {
    if (!path_.empty()) removal.remove(path_);
    path_.clear();
  }
  void release() { path_.clear(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif

/*
 * One worker thread, started by the first remove, pops paths from a locked queue and deletes them;
 * the destructor sets stop_, wakes the worker and joins it.
 */
#include "core/background_removal.h"

#include <system_error>

#include "platform/platform.h"

BackgroundRemoval::~BackgroundRemoval() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundRemoval::remove(const std::string& path) {
  // If no thread can be started, the caller's thread removes the file itself.
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&BackgroundRemoval::run, this);
    } catch (const std::system_error&) {
      platform::removeFile(path);
      return;
    }
  }
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(path);
  } catch (...) {
    platform::removeFile(path);  // no memory to queue it: remove it here
    return;
  }
  changed_.notify_all();
}

void BackgroundRemoval::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to remove
    std::string path = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released during the slow deletion so remove can keep queueing paths meanwhile.
    lock.unlock();
    platform::removeFile(path);
    lock.lock();
  }
}

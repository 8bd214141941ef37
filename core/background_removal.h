// Removes files on a thread of its own. Deleting a working database of a
// gigabyte makes the system free all of its cached pages, which takes a
// noticeable part of a second; a run hands over a database it no longer
// needs and goes on with the next stage meanwhile.
#ifndef OSTREL_CORE_BACKGROUND_REMOVAL_H
#define OSTREL_CORE_BACKGROUND_REMOVAL_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class BackgroundRemoval {
 public:
  BackgroundRemoval() = default;
  // Waits until every handed-over file is removed.
  ~BackgroundRemoval();
  BackgroundRemoval(const BackgroundRemoval&) = delete;
  BackgroundRemoval& operator=(const BackgroundRemoval&) = delete;

  // Queues `path` for removal; removes it at once when no thread can be had.
  // The caller must have closed the file.
  void remove(const std::string& path);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;
};

#endif

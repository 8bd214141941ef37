// Internal: the writes of a database file, done in the order they were
// queued, on a thread of its own. Filling a new file costs the system a
// good deal (each new page of the file is copied into fresh memory); done
// behind the application's back, that cost overlaps with producing the next
// rows (the store waits for them when it closes or syncs the file, or reads
// back what it wrote). A failed write is
// reported by the next drain() and by failed(), and nothing is written
// after it.
#ifndef OSTREL_GIGABASE_WRITE_BEHIND_H
#define OSTREL_GIGABASE_WRITE_BEHIND_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffer_pool.h"
#include "platform/platform.h"

namespace gigabase_internal {

class WriteBehind {
 public:
  // Starts the thread; throws std::system_error when none can be started.
  // Only this object writes to `file` until it is destroyed.
  explicit WriteBehind(platform::RandomAccessFile& file);
  // Does the queued writes (a failure is not reported), then stops.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Queues writing a copy of `len` bytes at `pos`. Waits while much is
  // queued already.
  void write(uint64_t pos, const void* data, size_t len);
  // Queues writing the first `len` bytes of `buffer`, which it takes.
  void write(uint64_t pos, PooledBuffer&& buffer, size_t len);
  // Queues setting the file's length.
  void truncate(uint64_t length);
  // Waits until every queued job is done. Returns false, with the reason in
  // `*error`, when a write failed.
  bool drain(std::string* error);
  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  struct Job {
    uint64_t pos = 0;
    size_t length = 0;
    bool truncate = false;
    std::vector<uint8_t> copy;
    PooledBuffer buffer;
  };
  void enqueue(Job&& job);
  void run();

  platform::RandomAccessFile& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  size_t queuedBytes_ = 0;
  bool busy_ = false;  // a job is being done
  int waiting_ = 0;    // callers waiting in drain() or for room in the queue
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::string error_;
  std::thread thread_;
};

}  // namespace gigabase_internal

#endif

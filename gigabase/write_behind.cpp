#include "write_behind.h"

#include <cstring>

namespace gigabase_internal {

namespace {

// Bytes queued before write() waits: a few row blocks.
constexpr size_t kMaxQueued = 4u << 20;
constexpr size_t kLargeCopy = 64u << 10;

}  // namespace

WriteBehind::WriteBehind(platform::RandomAccessFile& file) : file_(file) {
  thread_ = std::thread(&WriteBehind::run, this);
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::enqueue(Job&& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queuedBytes_ >= kMaxQueued) {
    ++waiting_;
    changed_.wait(lock, [this] { return queuedBytes_ < kMaxQueued; });
    --waiting_;
  }
  // Waking the thread costs a system call: only when it is idle.
  const bool idle = jobs_.empty() && !busy_;
  queuedBytes_ += job.length;
  jobs_.push_back(std::move(job));
  lock.unlock();
  if (idle) changed_.notify_all();
}

void WriteBehind::write(uint64_t pos, const void* data, size_t len) {
  Job job;
  job.pos = pos;
  job.length = len;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (len >= kLargeCopy) {
    job.buffer.reset(len);  // recycled memory: large copies are not rare (the index grows)
    std::memcpy(job.buffer.data(), bytes, len);
  } else {
    job.copy.assign(bytes, bytes + len);
  }
  enqueue(std::move(job));
}

void WriteBehind::write(uint64_t pos, PooledBuffer&& buffer, size_t len) {
  Job job;
  job.pos = pos;
  job.length = len;
  job.buffer = std::move(buffer);
  enqueue(std::move(job));
}

void WriteBehind::truncate(uint64_t length) {
  Job job;
  job.pos = length;
  job.truncate = true;
  enqueue(std::move(job));
}

bool WriteBehind::drain(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  --waiting_;
  if (failed()) {
    *error = error_;
    return false;
  }
  return true;
}

void WriteBehind::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    if (!failed()) {
      bool ok;
      if (job.truncate) {
        ok = file_.truncate(job.pos);
      } else {
        const uint8_t* data = job.buffer.data() != nullptr ? job.buffer.data() : job.copy.data();
        ok = file_.writeAt(job.pos, data, job.length);
      }
      if (!ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
          error_ = file_.lastError();
        } catch (...) {
          // The failure itself is what matters.
        }
        failed_.store(true, std::memory_order_release);
      }
    }
    const size_t length = job.length;
    job = Job();  // gives a row block back to the pool before reporting it done
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queuedBytes_ -= length;
      busy_ = false;
      wake = waiting_ > 0;
    }
    if (wake) changed_.notify_all();
  }
}

}  // namespace gigabase_internal

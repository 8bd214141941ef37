#include "record_source.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "buffer_pool.h"
#include "sort_keys.h"

namespace gigabase_internal {

namespace {

// Large blocks: each hand-over between the threads costs a wake-up.
constexpr size_t kBlocks = 4;
constexpr size_t kBlockBytes = 1u << 20;
constexpr size_t kPrefetchAhead = 8;  // records

// Blocks of records travel from the producer thread to the reader and back.
class ReadAheadSource : public RecordSource {
 public:
  ReadAheadSource(std::unique_ptr<RecordSource> inner, size_t recordSize);
  ~ReadAheadSource() override;
  void start() { thread_ = std::thread(&ReadAheadSource::produce, this); }
  std::unique_ptr<RecordSource> takeInner() { return std::move(inner_); }
  bool next(uint8_t* app) override;

 private:
  struct Block {
    PooledBuffer records;
    size_t count = 0;
    bool last = false;  // nothing follows this block
    std::exception_ptr error;
  };
  void produce();

  std::unique_ptr<RecordSource> inner_;
  size_t recordSize_;
  size_t perBlock_ = 0;  // records in a block
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> free_;  // blocks the producer may fill
  size_t filled_[kBlocks];    // filled blocks in order: a ring
  size_t filledHead_ = 0;
  size_t filledCount_ = 0;
  bool stop_ = false;
  bool producerWaiting_ = false;
  bool readerWaiting_ = false;
  Block* current_ = nullptr;  // the reader's block
  size_t currentIndex_ = 0;
  size_t position_ = 0;
  std::thread thread_;
};

ReadAheadSource::ReadAheadSource(std::unique_ptr<RecordSource> inner, size_t recordSize)
    : inner_(std::move(inner)), recordSize_(recordSize), blocks_(kBlocks) {
  perBlock_ = std::max<size_t>(kBlockBytes / recordSize, 1);
  free_.reserve(kBlocks);  // no allocation on the producing thread
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks_[i].records.reset(perBlock_ * recordSize);
    free_.push_back(i);
  }
}

ReadAheadSource::~ReadAheadSource() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAheadSource::produce() {
  const size_t capacity = perBlock_;
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      producerWaiting_ = true;
      changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
      producerWaiting_ = false;
      if (stop_) return;
      index = free_.back();
      free_.pop_back();
    }
    Block& block = blocks_[index];
    block.count = 0;
    block.last = false;
    block.error = nullptr;
    try {
      while (block.count < capacity && inner_->next(block.records.data() + block.count * recordSize_)) {
        ++block.count;
      }
      block.last = block.count < capacity;
    } catch (...) {
      block.error = std::current_exception();
      block.last = true;
    }
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_[(filledHead_ + filledCount_++) % kBlocks] = index;
      wake = readerWaiting_;
    }
    // Waking a thread costs a system call: only when it waits.
    if (wake) changed_.notify_all();
    if (block.last) return;
  }
}

bool ReadAheadSource::next(uint8_t* app) {
  for (;;) {
    if (current_ != nullptr) {
      if (position_ < current_->count) {
        const uint8_t* record = current_->records.data() + position_++ * recordSize_;
        // The block was filled on another processor: ask for the records
        // a little ahead, so that their transfer overlaps this one's use.
        prefetch(record + kPrefetchAhead * recordSize_, recordSize_);
        std::memcpy(app, record, recordSize_);
        return true;
      }
      if (current_->last) {
        if (current_->error) std::rethrow_exception(current_->error);
        return false;
      }
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(currentIndex_);
        wake = producerWaiting_;
      }
      if (wake) changed_.notify_all();
      current_ = nullptr;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    readerWaiting_ = true;
    changed_.wait(lock, [this] { return filledCount_ > 0; });
    readerWaiting_ = false;
    currentIndex_ = filled_[filledHead_];
    filledHead_ = (filledHead_ + 1) % kBlocks;
    --filledCount_;
    current_ = &blocks_[currentIndex_];
    position_ = 0;
  }
}

}  // namespace

std::unique_ptr<RecordSource> readAhead(std::unique_ptr<RecordSource> inner, size_t recordSize) {
  std::unique_ptr<ReadAheadSource> source(new ReadAheadSource(std::move(inner), recordSize));
  try {
    source->start();
  } catch (const std::system_error&) {
    return source->takeInner();
  }
  return std::unique_ptr<RecordSource>(source.release());
}

}  // namespace gigabase_internal

/*
 * Runs report formatting as a pipeline. The calling thread fills blocks of a fixed ring through
 * add, and handOver passes each full block on. Workers claim blocks in sequence to format them
 * outside the lock. Only one worker at a time writes, and always the block numbered `written_`, so
 * the output keeps the order in which the records were added. The three counters only grow, with
 * written_ ≤ nextToFormat_ ≤ handedOver_, and a sequence number picks its block modulo the ring
 * size.
 */
#include "core/parallel_rows.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/platform.h"

ParallelRowsTuning parallelRowsTuning;

// With 8 processors and maxWorkers 3 this gives 3; with 2 processors it gives 1.
unsigned rowWorkerCount() {
  const unsigned processors = platform::availableProcessors();
  if (processors <= 1) return 0;
  return std::min(processors - 1, parallelRowsTuning.maxWorkers);
}

ParallelRows::ParallelRows(OutputBuffer& out, size_t maxLineLength, size_t blockRecords,
                           unsigned workers, std::function<std::unique_ptr<RowFormat>()> makeFormat)
    : out_(out),
      maxLineLength_(maxLineLength),
      blockRecords_(std::max<size_t>(1, blockRecords)),
      wantedWorkers_(workers),
      makeFormat_(std::move(makeFormat)) {
  // One block is enough until the first full block starts the workers.
  blocks_.push_back(newBlock());
  filling_ = blocks_.front().get();
}

ParallelRows::~ParallelRows() { stop(); }

std::unique_ptr<ParallelRows::Block> ParallelRows::newBlock() const {
  std::unique_ptr<Block> block(new Block());
  // Text room is blockRecords × maxLineLength bytes, the most a full block can produce.
  block->records.reset(new iptraffic_raw[blockRecords_]);
  // Not cleared: only the pages that lines are written to are ever touched.
  block->text.reset(new char[blockRecords_ * maxLineLength_]);
  return block;
}

void ParallelRows::startWorkers() {
  if (wantedWorkers_ == 0) return;
  // Enough blocks that every worker has one to format while another is
  // written and the calling thread fills the next ones.
  const size_t count = 2 * static_cast<size_t>(wantedWorkers_) + 2;
  while (blocks_.size() < count) blocks_.push_back(newBlock());
  workers_.reserve(wantedWorkers_);
  for (unsigned i = 0; i < wantedWorkers_; ++i) {
    formats_.push_back(makeFormat_());
    try {
      workers_.emplace_back(&ParallelRows::work, this, formats_.back().get());
    } catch (const std::system_error&) {
      formats_.pop_back();
      break;  // fewer workers; with none the calling thread formats
    }
  }
  // With no worker started, the calling thread formats in place and needs only its one block.
  if (workers_.empty()) blocks_.resize(1);
}

void ParallelRows::handOver() {
  if (!started_) {
    started_ = true;
    startWorkers();
  }
  if (workers_.empty()) {
    formatHere();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++handedOver_;
  workReady_.notify_one();
  // The next block is free once the text it held last has been written.
  blockFreed_.wait(lock, [this] { return failure_ || handedOver_ - written_ < blocks_.size(); });
  if (failure_) std::rethrow_exception(failure_);
  filling_ = &block(handedOver_);
  // The writer already cleared `formatted`. Only the record count is reset for refilling.
  filling_->count = 0;
}

void ParallelRows::formatHere() {
  // Made on first use, so a run with workers never makes this format object.
  if (!ownFormat_) ownFormat_ = makeFormat_();
  Block& b = *filling_;
  const size_t length = ownFormat_->formatBlock(b.records.get(), b.count, b.text.get());
  out_.putDirect(b.text.get(), length);
  b.count = 0;
}

void ParallelRows::finish() {
  // Without workers, only the partly filled block can remain.
  if (!started_ || workers_.empty()) {
    started_ = true;
    if (filling_->count > 0) formatHere();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (filling_->count > 0) {
      ++handedOver_;
      workReady_.notify_one();
    }
    // Waits until every handed-over block is written, or until a worker has failed.
    blockFreed_.wait(lock, [this] { return failure_ || written_ == handedOver_; });
  }
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

void ParallelRows::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  // Called again by the destructor. By then `workers_` is empty, so nothing is joined twice.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelRows::work(RowFormat* format) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return;
      // Writing comes first: it frees blocks, and one worker at a time
      // writes, in sequence.
      if (!writing_ && written_ < handedOver_ && block(written_).formatted) {
        Block& b = block(written_);
        writing_ = true;
        lock.unlock();
        out_.putDirect(b.text.get(), b.length);
        lock.lock();
        b.formatted = false;
        writing_ = false;
        ++written_;
        blockFreed_.notify_one();
        continue;
      }
      if (nextToFormat_ < handedOver_) {
        Block& b = block(nextToFormat_++);
        lock.unlock();
        b.length = format->formatBlock(b.records.get(), b.count, b.text.get());
        lock.lock();
        b.formatted = true;
        continue;
      }
      // Woken by a new handed-over block or by stop. It also rechecks after notify_all from a
      // failing worker.
      workReady_.wait(lock);
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Keeps only the first exception. Setting stopping_ and waking both waits makes the calling
      // thread see the failure and the other workers leave.
      if (!failure_) failure_ = std::current_exception();
      stopping_ = true;
    }
    workReady_.notify_all();
    blockFreed_.notify_all();
  }
}

// Report lines formatted on worker threads: the records a writer is handed
// are copied into blocks, workers turn whole blocks into text, and the texts
// are written to the output in the order the records came in, so that the
// output is the same as when every line is formatted where it is handed in.
#ifndef OSTREL_CORE_PARALLEL_ROWS_H
#define OSTREL_CORE_PARALLEL_ROWS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/iptraffic_raw.h"
#include "core/text_output.h"

// Turns records into lines of text. Each thread uses an object of its own.
class RowFormat {
 public:
  virtual ~RowFormat() = default;
  // Writes the lines of `count` records at `text`, in order, and returns
  // their length. `text` has room for ParallelRows' line limit per record.
  virtual size_t formatBlock(const iptraffic_raw* records, size_t count, char* text) = 0;
};

// How the report writers split their rows. Tests make the blocks small so
// that small reports cross many of them.
struct ParallelRowsTuning {
  size_t blockRecords = 4096;  // records formatted as one piece (> 0)
  unsigned maxWorkers = 3;     // worker threads at most; 0 formats every line where it is handed in
};
extern ParallelRowsTuning parallelRowsTuning;

// The worker threads worth starting for formatting while the calling thread
// reads: one fewer than the processors (none on a single one), at most
// parallelRowsTuning.maxWorkers.
unsigned rowWorkerCount();

class ParallelRows {
 public:
  // Lines go to `out`, which nothing else may write until finish() returns.
  // Each line takes at most `maxLineLength` bytes; a block holds
  // `blockRecords` records (at least 1). `makeFormat` is called on the
  // calling thread, once per worker and once for the calling thread when it
  // formats. Workers (at most `workers`) start only when the first block is
  // full, so that a report of less than a block starts none; when none can
  // be started, the calling thread formats each block itself.
  ParallelRows(OutputBuffer& out, size_t maxLineLength, size_t blockRecords, unsigned workers,
               std::function<std::unique_ptr<RowFormat>()> makeFormat);
  // Stops and joins the workers; lines not written by then are dropped.
  ~ParallelRows();
  ParallelRows(const ParallelRows&) = delete;
  ParallelRows& operator=(const ParallelRows&) = delete;

  // Takes a copy of `record`; its line follows those of the records added
  // before it. Waits while every block is in the workers' hands; throws
  // what a worker threw.
  void add(const iptraffic_raw& record) {
    filling_->records[filling_->count++] = record;
    if (filling_->count == blockRecords_) handOver();
  }
  // Writes the lines of every record added, then stops the workers. Throws
  // what a worker threw.
  void finish();

 private:
  struct Block {
    std::unique_ptr<iptraffic_raw[]> records;
    std::unique_ptr<char[]> text;
    size_t count = 0;   // records held
    size_t length = 0;  // bytes of text, once formatted
    bool formatted = false;
  };

  Block& block(uint64_t sequence) { return *blocks_[sequence % blocks_.size()]; }
  std::unique_ptr<Block> newBlock() const;
  void handOver();
  void startWorkers();
  // Formats and writes the block being filled on the calling thread.
  void formatHere();
  void work(RowFormat* format);
  void stop();

  OutputBuffer& out_;
  const size_t maxLineLength_;
  const size_t blockRecords_;
  const unsigned wantedWorkers_;
  std::function<std::unique_ptr<RowFormat>()> makeFormat_;
  bool started_ = false;  // the first full block was handed over
  std::unique_ptr<RowFormat> ownFormat_;  // the calling thread's, when it formats
  Block* filling_;                         // the block the calling thread fills

  std::mutex mutex_;
  std::condition_variable workReady_;   // workers: a block handed over, stop
  std::condition_variable blockFreed_;  // the calling thread: a block written
  // Blocks in sequence: [written_, handedOver_) are in the workers' hands;
  // block handedOver_ is the one being filled.
  std::vector<std::unique_ptr<Block>> blocks_;
  uint64_t handedOver_ = 0;
  uint64_t nextToFormat_ = 0;
  uint64_t written_ = 0;
  bool writing_ = false;  // a worker is writing block written_
  bool stopping_ = false;
  std::exception_ptr failure_;  // the first exception of a worker

  std::vector<std::unique_ptr<RowFormat>> formats_;
  std::vector<std::thread> workers_;
};

#endif

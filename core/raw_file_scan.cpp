#include "core/raw_file_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/input_files.h"
#include "platform/platform.h"
#include "core/scan_period.h"
#include "core/scoped_file.h"
#include "core/settings.h"
#include "core/skipped_input.h"
#include "core/working_db.h"

RawScanTuning rawScanTuning;

namespace {

constexpr size_t kRecordSize = iptraffic_raw_vrx::kRecordSize;
// A segment is read in blocks of whole records small enough to stay in the
// processor's cache between the copy from the file and the decoding.
constexpr size_t kRecordsPerBlock = 2048;
// Segments held per worker, being read or read and waiting for the
// consumer: with the default segment size about 6 MB per worker.
constexpr size_t kSegmentsPerWorker = 4;
// Files opened beyond the one being consumed, so that the workers go on into
// the next file while the consumer finishes the current one.
constexpr size_t kFilesAhead = 1;

// An opened file of the scan.
struct ScanFile {
  int32_t position = 0;  // in the chosen list, 0-based
  std::string path;
  ScopedFileRemoval temporary;  // declared before `file`: the file is closed before it is deleted
  platform::RandomAccessFile file;
  uint64_t records = 0;  // whole records when the file was opened
  // Guarded by the scan's mutex.
  size_t claimed = 0;  // segments handed to readers, from the first
  size_t end = 0;      // segments from this one on are neither read nor handed over
  // The consumer's own.
  size_t consumed = 0;  // segments taken off the ring
};

// A piece of a file: its taken records, decoded.
struct Segment {
  ScanFile* file = nullptr;
  size_t index = 0;  // in the file
  bool ready = false;
  bool shortRead = false;  // the file ended (or failed) inside this segment
  size_t count = 0;        // records taken
  std::unique_ptr<iptraffic_raw_vrx[]> records;  // made on first use, then reused
};

// One run of the scan between its first and its last progress call. Workers
// claim segments in file order into a ring of slots and fill them out of
// order; the calling thread takes them off the ring in order. The ring's
// size bounds the memory held ahead.
class RawScan {
 public:
  RawScan(VRXRawBaseQuery& query, InputPreparer& preparer, const std::vector<int32_t>& chosen)
      : query_(query), preparer_(preparer), chosen_(chosen),
        chosenCount_(static_cast<int32_t>(chosen.size())),
        segmentRecords_(std::max<size_t>(1, rawScanTuning.segmentRecords)) {}
  // Stops the workers and waits for them; then the files still open are
  // closed and their unpacked copies deleted.
  ~RawScan();
  RawScan(const RawScan&) = delete;
  RawScan& operator=(const RawScan&) = delete;

  // Reads the files in order until all are done or cancel is requested.
  void run();

 private:
  void startWorkers();
  void work();
  // Takes the next position from the preparer and opens it; a file that
  // cannot be prepared or opened is skipped.
  void openNext();
  // Hands over the segments of the first open file until it is done.
  void consume(ScanFile& file, std::unique_lock<std::mutex>& lock);
  bool handOver(const Segment& segment);
  void finishFirstFile();
  // Under the lock.
  bool claim(Segment*& segment);
  bool anyToClaim() const;
  void complete(Segment& segment, std::exception_ptr error);
  // Without the lock, by the claimer of the segment only.
  void fill(Segment& segment, unsigned char* block);
  // Fills a segment the calling thread claimed; called and returns with the
  // lock held, which it gives up meanwhile.
  void fillHere(Segment& segment, std::unique_lock<std::mutex>& lock);

  VRXRawBaseQuery& query_;
  InputPreparer& preparer_;
  const std::vector<int32_t>& chosen_;  // the file numbers, in reading order
  const int32_t chosenCount_;
  const size_t segmentRecords_;
  int32_t nextPosition_ = 0;  // the calling thread's

  std::mutex mutex_;
  std::condition_variable workWaiting_;   // workers: a slot freed, a file opened, stop
  std::condition_variable segmentReady_;  // the consumer
  // Opened and not done, in order; the calling thread alone adds and removes.
  std::deque<std::unique_ptr<ScanFile>> files_;
  std::vector<Segment> ring_;
  uint64_t head_ = 0;  // next slot to take off, in claim order
  uint64_t tail_ = 0;  // next slot to claim
  bool stopping_ = false;
  std::exception_ptr failure_;  // the first error of a worker

  std::vector<std::thread> workers_;
  std::unique_ptr<unsigned char[]> ownBlock_;  // the calling thread's, when it has no worker
};

RawScan::~RawScan() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workWaiting_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void RawScan::startWorkers() {
  // The consumer keeps one processor busy; a few more read ahead of it.
  const unsigned processors = platform::availableProcessors();
  const unsigned wanted = std::min(processors > 1 ? processors - 1 : 1u, rawScanTuning.maxWorkers);
  ring_.resize(std::max<size_t>(1, wanted * kSegmentsPerWorker));
  workers_.reserve(wanted);
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      workers_.emplace_back(&RawScan::work, this);
    } catch (const std::system_error&) {
      break;  // fewer workers; with none the calling thread reads as well
    }
  }
}

void RawScan::run() {
  startWorkers();
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  for (;;) {
    if (isCancelRequested()) break;
    if (files_.empty()) {
      if (nextPosition_ == chosenCount_) break;
      openNext();
      continue;
    }
    lock.lock();
    consume(*files_.front(), lock);
    lock.unlock();
    finishFirstFile();
  }
}

void RawScan::openNext() {
  std::unique_ptr<ScanFile> file(new ScanFile());
  file->position = nextPosition_++;
  PreparedInput prepared = preparer_.take(static_cast<size_t>(file->position));
  const int32_t number = chosen_[static_cast<size_t>(file->position)];
  if (!prepared.ok) {
    // An unpacking stopped by cancel is no damage: the scan ends next.
    if (prepared.failure != UnpackFailure::Cancelled) {
      reportSkippedInput(inputFileName(query_.directory, number, compressedSuffix(RawFile)),
                         prepared.unreadable ? SkipNotReadable : SkipNotUnpacked,
                         prepared.unreadable ? prepared.error : std::string());
    }
    return;
  }
  file->path = std::move(prepared.path);
  if (prepared.isTemporary) file->temporary.reset(file->path);
  if (!file->file.open(file->path, platform::RandomAccessFile::ReadShared)) {
    // Named as the operator knows it: the compressed copy, not its unpacked data.
    reportSkippedInput(prepared.isTemporary
                           ? inputFileName(query_.directory, number, compressedSuffix(RawFile))
                           : file->path,
                       SkipNotReadable, file->file.lastError());
    return;
  }
  const int64_t size = file->file.size();
  file->records = size > 0 ? static_cast<uint64_t>(size) / kRecordSize : 0;
  file->end = static_cast<size_t>((file->records + segmentRecords_ - 1) / segmentRecords_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(std::move(file));
  }
  workWaiting_.notify_all();
}

void RawScan::consume(ScanFile& file, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (failure_) std::rethrow_exception(failure_);
    // On cancel, nothing more of the file is read or handed over; the
    // segments already claimed are dropped as they come in.
    const bool cancelled = isCancelRequested();
    if (cancelled) file.end = std::min(file.end, file.consumed);
    // Once the workers have nothing left to claim, the next file is opened
    // (waiting for its unpacking, if need be) so that they go on into it
    // while this one is handed over.
    if (!workers_.empty() && !cancelled && files_.size() <= kFilesAhead &&
        nextPosition_ < chosenCount_ && !anyToClaim()) {
      lock.unlock();
      openNext();
      lock.lock();
      continue;
    }
    if (head_ < tail_ && ring_[head_ % ring_.size()].file == &file) {
      Segment& segment = ring_[head_ % ring_.size()];
      if (!segment.ready) {
        // Rather than wait for the workers, read a segment further on: when
        // the workers are what holds the scan up (few records are taken),
        // this thread's share shortens it.
        Segment* further = nullptr;
        if (!cancelled && !failure_ && claim(further)) {
          fillHere(*further, lock);
          continue;
        }
        segmentReady_.wait(lock);
        continue;
      }
      if (segment.index < file.end) {
        lock.unlock();
        const bool goOn = handOver(segment);
        lock.lock();
        if (!goOn) file.end = std::min(file.end, segment.index + 1);
      }
      ++file.consumed;
      ++head_;
      workWaiting_.notify_one();
      continue;
    }
    // Segments are claimed in file order, so none of this file waits
    // further on in the ring.
    if (file.claimed >= file.end) return;
    if (!workers_.empty()) {
      segmentReady_.wait(lock);
      continue;
    }
    // No worker: this thread reads the segments itself, one at a time.
    Segment* segment = nullptr;
    if (!claim(segment)) return;  // not reached: the ring is empty, the file has segments left
    fillHere(*segment, lock);
  }
}

void RawScan::fillHere(Segment& segment, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr error;
  try {
    if (!ownBlock_) ownBlock_.reset(new unsigned char[kRecordsPerBlock * kRecordSize]);
    fill(segment, ownBlock_.get());
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  complete(segment, error);
}

bool RawScan::handOver(const Segment& segment) {
  const iptraffic_raw_vrx* records = segment.records.get();
  for (size_t i = 0; i < segment.count; ++i) {
    if (!query_.processRecord(records[i])) return false;
  }
  return true;
}

void RawScan::finishFirstFile() {
  std::unique_ptr<ScanFile> file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    file = std::move(files_.front());
    files_.pop_front();
  }
  // No worker reads it any more: every segment claimed was taken off.
  file->file.close();
  query_.reportProgress(ProgressFileDone, file->path.c_str(), file->position + 1, chosenCount_);
}

bool RawScan::anyToClaim() const {
  for (const std::unique_ptr<ScanFile>& file : files_) {
    if (file->claimed < file->end) return true;
  }
  return false;
}

bool RawScan::claim(Segment*& segment) {
  if (tail_ - head_ == ring_.size()) return false;
  for (const std::unique_ptr<ScanFile>& file : files_) {
    if (file->claimed >= file->end) continue;
    Segment& s = ring_[tail_ % ring_.size()];
    ++tail_;
    s.file = file.get();
    s.index = file->claimed++;
    s.ready = false;
    s.shortRead = false;
    s.count = 0;
    segment = &s;
    return true;
  }
  return false;
}

void RawScan::complete(Segment& segment, std::exception_ptr error) {
  if (error && !failure_) failure_ = error;
  segment.ready = true;
  // Later segments of a file that ended early are not read.
  if (segment.shortRead) segment.file->end = std::min(segment.file->end, segment.index + 1);
  segmentReady_.notify_one();
}

void RawScan::work() {
  std::unique_ptr<unsigned char[]> block;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    Segment* segment = nullptr;
    if (failure_ || isCancelRequested() || !claim(segment)) {
      // After a cancel the consumer may be waiting for a segment that no
      // worker will read now: let it see the cancel.
      if (isCancelRequested()) segmentReady_.notify_one();
      workWaiting_.wait(lock);
      continue;
    }
    lock.unlock();
    std::exception_ptr error;
    try {
      if (!block) block.reset(new unsigned char[kRecordsPerBlock * kRecordSize]);
      fill(*segment, block.get());
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    complete(*segment, error);
  }
}

void RawScan::fill(Segment& segment, unsigned char* block) {
  if (!segment.records) segment.records.reset(new iptraffic_raw_vrx[segmentRecords_]);
  const ScanFile& file = *segment.file;
  const uint64_t first = static_cast<uint64_t>(segment.index) * segmentRecords_;
  const size_t records = static_cast<size_t>(std::min<uint64_t>(segmentRecords_, file.records - first));
  iptraffic_raw_vrx* out = segment.records.get();
  size_t taken = 0;
  for (size_t done = 0; done < records;) {
    const size_t wanted = std::min(kRecordsPerBlock, records - done);
    const int64_t got = file.file.readAtShared((first + done) * kRecordSize, block, wanted * kRecordSize);
    // A short read means the end of the file or a read error: either ends
    // the file, and an incomplete last record is dropped.
    const size_t whole = got > 0 ? static_cast<size_t>(got) / kRecordSize : 0;
    for (size_t i = 0; i < whole; ++i) {
      iptraffic_raw_vrx& record = out[taken];
      record.decode(block + i * kRecordSize);
      if (query_.acceptRecord(record)) ++taken;
    }
    done += whole;
    if (whole < wanted) {
      segment.shortRead = true;
      break;
    }
  }
  segment.count = taken;
}

}  // namespace

void VRXRawBaseQuery::setPeriod(int32_t begin, int32_t end) {
  storePeriod(begin, end, periodBegin, periodEnd);
}

void VRXRawBaseQuery::reportProgress(ProgressPhase, const char*, int32_t, int32_t) {}

bool VRXRawBaseQuery::acceptRecord(const iptraffic_raw_vrx& record) {
  const int32_t t = record.timestamp;
  return inPeriod(t, periodBegin, periodEnd);
}

bool VRXRawBaseQuery::processRecord(const iptraffic_raw_vrx&) { return true; }

void VRXRawBaseQuery::run() {
  selectedCount = 0;
  const std::vector<int32_t> chosen = selectInputFiles(directory, RawFile, periodBegin, periodEnd);
  if (chosen.empty()) return;

  InputPreparer preparer(directory, chosen, RawFile);
  reportProgress(ProgressBegin, nullptr, 0, 0);
  {
    RawScan scan(*this, preparer, chosen);
    scan.run();
  }
  reportProgress(ProgressEnd, nullptr, 0, 0);
}

VRXRawToGB::VRXRawToGB() : outputDb(makeWritingDatabase()) {}

VRXRawToGB::VRXRawToGB(const std::string& dir, const std::string& output)
    : VRXRawBaseQuery(dir), outputPath(output), outputDb(makeWritingDatabase()) {}

VRXRawToGB::VRXRawToGB(const char* dir, const std::string& output)
    : VRXRawBaseQuery(dir), outputPath(output), outputDb(makeWritingDatabase()) {}

VRXRawToGB::~VRXRawToGB() {
  if (outputDb && outputDb->isOpen()) {
    try {
      outputDb->close();
    } catch (...) {
      // Only reached after an error already left run(); nothing to add.
    }
  }
}

void VRXRawToGB::run() {
  openWorkingDatabase(*outputDb, outputPath);
  VRXRawBaseQuery::run();
  outputDb->commit();
  outputDb->close();
}

bool VRXRawToGB::processRecord(const iptraffic_raw_vrx& raw) {
  if (isCancelRequested()) return false;
  iptraffic_raw record;
  raw.toRecord(record);
  insertAndCount(*outputDb, record, insertCount);
  return true;
}

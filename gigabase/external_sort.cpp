#include "external_sort.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/platform.h"
#include "exception.h"
#include "format.h"

namespace gigabase_internal {

namespace {

constexpr size_t kMaxRunBuffer = 4u << 20;
constexpr size_t kMinRunBuffer = 64u << 10;
constexpr size_t kMaxFanIn = 1000;

std::atomic<uint32_t> tempCounter{0};

inline uint32_t normalize(int32_t v, bool ascending) {
  uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  return ascending ? u : ~u;
}

inline int32_t fieldAt(const uint8_t* rec, uint32_t offset) {
  int32_t v;
  std::memcpy(&v, rec + offset, 4);
  return v;
}

// Compares on the keys after the first two; 0 when equal.
inline int compareRest(const std::vector<SortKey>& keys, const uint8_t* a, const uint8_t* b) {
  for (size_t i = 2; i < keys.size(); ++i) {
    int32_t x = fieldAt(a, keys[i].offset), y = fieldAt(b, keys[i].offset);
    if (x != y) return (x < y) == keys[i].ascending ? -1 : 1;
  }
  return 0;
}

}  // namespace

// Writes records sequentially to a new temporary file.
class RunWriter {
 public:
  RunWriter(const std::string& path, size_t recordSize) : path_(path) {
    file_ = platform::createFileExclusive(path);
    if (file_ == nullptr) throw dbException(FileError, "Failed to create temporary sort file " + path);
    buffer_.reserve(std::max<size_t>(kMaxRunBuffer / recordSize, 1) * recordSize);
  }
  ~RunWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void write(const uint8_t* rec, size_t size) {
    if (buffer_.size() + size > buffer_.capacity()) flush();
    buffer_.insert(buffer_.end(), rec, rec + size);
  }
  void close() {
    flush();
    FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) fail();
  }

 private:
  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail();
    buffer_.clear();
  }
  [[noreturn]] void fail() {
    throw dbException(FileError, "Failed to write temporary sort file " + path_);
  }
  std::string path_;
  FILE* file_;
  std::vector<uint8_t> buffer_;
};

// Reads one sorted run through a buffer.
class RunReader {
 public:
  RunReader(const std::string& path, uint64_t count, size_t recordSize, size_t bufferBytes)
      : path_(path), remaining_(count), recordSize_(recordSize) {
    if (!file_.open(path, platform::RandomAccessFile::ReadOnly)) {
      throw dbException(FileError, "Failed to open temporary sort file " + path);
    }
    buffer_.resize(std::max<size_t>(bufferBytes / recordSize, 1) * recordSize);
  }
  // Current record, or null at the end.
  const uint8_t* current() const { return current_; }
  void advance() {
    if (current_ != nullptr && current_ + recordSize_ < end_) {
      current_ += recordSize_;
      return;
    }
    if (remaining_ == 0) {
      current_ = nullptr;
      file_.close();
      return;
    }
    uint64_t n = std::min<uint64_t>(remaining_, buffer_.size() / recordSize_);
    size_t bytes = static_cast<size_t>(n * recordSize_);
    if (file_.readAt(offset_, buffer_.data(), bytes) != static_cast<int64_t>(bytes)) {
      throw dbException(FileError, "Failed to read temporary sort file " + path_);
    }
    offset_ += bytes;
    remaining_ -= n;
    current_ = buffer_.data();
    end_ = buffer_.data() + bytes;
  }
  uint64_t key = 0;

 private:
  std::string path_;
  platform::RandomAccessFile file_;
  uint64_t remaining_;
  uint64_t offset_ = 0;
  size_t recordSize_;
  std::vector<uint8_t> buffer_;
  const uint8_t* current_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// k-way merge of sorted runs; ties go to the earlier run (stable).
class RunMerger {
 public:
  RunMerger(const std::vector<std::string>& files, const std::vector<uint64_t>& counts, size_t first,
            size_t n, size_t recordSize, const std::vector<SortKey>& keys, size_t budget,
            const RecordSorter* owner)
      : keys_(keys), owner_(owner) {
    size_t perRun = std::min(std::max(budget / std::max<size_t>(n, 1), recordSize), kMaxRunBuffer);
    for (size_t i = 0; i < n; ++i) {
      readers_.emplace_back(new RunReader(files[first + i], counts[first + i], recordSize, perRun));
    }
    for (size_t i = 0; i < n; ++i) {
      readers_[i]->advance();
      if (readers_[i]->current() != nullptr) {
        readers_[i]->key = prefixOf(readers_[i]->current());
        heap_.push_back(static_cast<uint32_t>(i));
      }
    }
    std::make_heap(heap_.begin(), heap_.end(), Greater{this});
  }
  // The smallest current record, or null when all runs are exhausted; valid
  // until the next call of pop().
  const uint8_t* top() const { return heap_.empty() ? nullptr : readers_[heap_.front()]->current(); }
  void pop() {
    std::pop_heap(heap_.begin(), heap_.end(), Greater{this});
    RunReader& r = *readers_[heap_.back()];
    r.advance();
    if (r.current() == nullptr) {
      heap_.pop_back();
    } else {
      r.key = prefixOf(r.current());
      std::push_heap(heap_.begin(), heap_.end(), Greater{this});
    }
  }

 private:
  uint64_t prefixOf(const uint8_t* rec) const;
  struct Greater {
    const RunMerger* m;
    bool operator()(uint32_t a, uint32_t b) const {  // true when a comes after b
      const RunReader& x = *m->readers_[a];
      const RunReader& y = *m->readers_[b];
      if (x.key != y.key) return x.key > y.key;
      if (m->keys_.size() > 2) {
        int c = compareRest(m->keys_, x.current(), y.current());
        if (c != 0) return c > 0;
      }
      return a > b;
    }
  };
  const std::vector<SortKey>& keys_;
  const RecordSorter* owner_;
  std::vector<std::unique_ptr<RunReader>> readers_;
  std::vector<uint32_t> heap_;
  friend class RecordSorter;
};

RecordSorter::RecordSorter(size_t recordSize, const std::vector<SortKey>& keys, size_t budgetBytes,
                           const std::string& tempPrefix)
    : recordSize_(recordSize), keys_(keys), budget_(budgetBytes), tempPrefix_(tempPrefix) {
  capacity_ = std::max<size_t>(budgetBytes / (recordSize + sizeof(Entry)), 2);
}

void RecordSorter::makeRoom() {
  // The buffers grow with the input up to the budget, so that small
  // selections do not pay for the whole budget; a full budget spills.
  if (allocated_ == capacity_) {
    spill();
    return;
  }
  allocated_ = std::min(capacity_, std::max<size_t>(allocated_ * 2, 4096));
  records_.resize(allocated_ * recordSize_);
  entries_.resize(allocated_);
}

RecordSorter::~RecordSorter() {
  merger_.reset();  // closes the files before they are removed
  for (const std::string& f : tempFiles_) platform::removeFile(f);
}

uint64_t RecordSorter::prefix(const uint8_t* rec) const {
  uint64_t k = uint64_t(normalize(fieldAt(rec, keys_[0].offset), keys_[0].ascending)) << 32;
  if (keys_.size() > 1) k |= normalize(fieldAt(rec, keys_[1].offset), keys_[1].ascending);
  return k;
}

uint64_t RunMerger::prefixOf(const uint8_t* rec) const { return owner_->prefix(rec); }

void RecordSorter::sortRun() {
  auto begin = entries_.begin(), end = entries_.begin() + static_cast<std::ptrdiff_t>(count_);
  if (keys_.size() <= 2) {
    std::sort(begin, end, [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.index < b.index;
    });
  } else {
    const uint8_t* base = records_.data();
    size_t size = recordSize_;
    const std::vector<SortKey>& keys = keys_;
    std::sort(begin, end, [base, size, &keys](const Entry& a, const Entry& b) {
      if (a.key != b.key) return a.key < b.key;
      int c = compareRest(keys, base + a.index * size, base + b.index * size);
      return c != 0 ? c < 0 : a.index < b.index;
    });
  }
}

std::string RecordSorter::newTempName() {
  return tempPrefix_ + "." + std::to_string(platform::currentProcessId()) + "." +
         std::to_string(tempCounter.fetch_add(1)) + ".sort";
}

std::unique_ptr<RunWriter> RecordSorter::createRun() {
  for (int attempt = 0;; ++attempt) {
    std::string name = newTempName();
    try {
      std::unique_ptr<RunWriter> writer(new RunWriter(name, recordSize_));
      tempFiles_.push_back(name);
      return writer;
    } catch (const dbException&) {
      if (attempt >= 100) throw;
    }
  }
}

void RecordSorter::spill() {
  sortRun();
  std::unique_ptr<RunWriter> writer = createRun();
  for (size_t i = 0; i < count_; ++i) {
    writer->write(&records_[entries_[i].index * recordSize_], recordSize_);
  }
  writer->close();
  runFiles_.push_back(tempFiles_.back());
  runCounts_.push_back(count_);
  ++spilledRuns_;
  count_ = 0;
}

void RecordSorter::finish() {
  if (runFiles_.empty()) {
    sortRun();
    readPos_ = 0;
    return;
  }
  if (count_ > 0) spill();
  std::vector<uint8_t>().swap(records_);
  std::vector<Entry>().swap(entries_);
  size_t fanIn = std::min(std::max<size_t>(budget_ / kMinRunBuffer, 2), kMaxFanIn);
  while (runFiles_.size() > fanIn) {
    // Merge groups of consecutive runs, so that earlier runs stay earlier.
    std::vector<std::string> files;
    std::vector<uint64_t> counts;
    for (size_t first = 0; first < runFiles_.size(); first += fanIn) {
      size_t n = std::min(fanIn, runFiles_.size() - first);
      std::unique_ptr<RunWriter> writer = createRun();
      uint64_t written = 0;
      {
        RunMerger merger(runFiles_, runCounts_, first, n, recordSize_, keys_, budget_, this);
        while (const uint8_t* rec = merger.top()) {
          writer->write(rec, recordSize_);
          ++written;
          merger.pop();
        }
      }
      writer->close();
      files.push_back(tempFiles_.back());
      counts.push_back(written);
      for (size_t i = first; i < first + n; ++i) platform::removeFile(runFiles_[i]);
    }
    runFiles_.swap(files);
    runCounts_.swap(counts);
  }
  merger_.reset(new RunMerger(runFiles_, runCounts_, 0, runFiles_.size(), recordSize_, keys_, budget_, this));
}

bool RecordSorter::next(uint8_t* out) {
  if (merger_) {
    const uint8_t* rec = merger_->top();
    if (rec == nullptr) return false;
    std::memcpy(out, rec, recordSize_);
    merger_->pop();
    return true;
  }
  if (readPos_ >= count_) return false;
  std::memcpy(out, &records_[entries_[readPos_].index * recordSize_], recordSize_);
  ++readPos_;
  return true;
}

}  // namespace gigabase_internal

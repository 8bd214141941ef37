#include "external_sort.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "buffer_pool.h"
#include "record_source.h"
#include "platform/platform.h"
#include "exception.h"
#include "format.h"

namespace gigabase_internal {

namespace {

// Writes are kept below about 1 MiB: larger ones are much slower on some
// systems (the kernel looks for large contiguous page-cache memory).
constexpr size_t kWriteBlock = 512u << 10;
constexpr size_t kMaxReadBuffer = 128u << 10;
constexpr size_t kMinRunBuffer = 32u << 10;
constexpr size_t kMaxFanIn = 1000;

std::atomic<uint32_t> tempCounter{0};

// A layout storing the 4-byte fields for which `differs` is true, and any
// bytes after the last whole field.
RunLayout layoutFor(const std::vector<bool>& differs, const uint8_t* constants, size_t recordSize) {
  RunLayout layout;
  layout.constants.assign(constants, constants + recordSize);
  auto add = [&layout](uint32_t offset, uint32_t length) {
    if (!layout.stored.empty() && layout.stored.back().offset + layout.stored.back().length == offset) {
      layout.stored.back().length += length;
    } else {
      layout.stored.push_back({offset, length});
    }
    layout.packedSize += length;
  };
  for (size_t w = 0; w < differs.size(); ++w) {
    if (differs[w]) add(static_cast<uint32_t>(4 * w), 4);
  }
  if (recordSize % 4 != 0) add(static_cast<uint32_t>(recordSize / 4 * 4), static_cast<uint32_t>(recordSize % 4));
  return layout;
}

// Stores the fields that differ among `count` records (at `records`, in any
// order) and keeps the others as constants; a field marked in `unread` is
// never stored and its constant is 0.
RunLayout layoutOf(const uint8_t* records, size_t count, size_t recordSize, const std::vector<bool>& unread) {
  // Differing bits, eight bytes at a time (the last block may overlap the
  // one before it).
  const size_t words = recordSize / 4;
  std::vector<uint64_t> bits((recordSize + 7) / 8, 0);
  if (recordSize >= 8) {
    const size_t blocks = bits.size();
    uint64_t* acc = bits.data();
    for (size_t i = 1; i < count; ++i) {
      const uint8_t* r = records + i * recordSize;
      for (size_t b = 0; b < blocks; ++b) {
        const size_t at = std::min(8 * b, recordSize - 8);
        acc[b] |= load64(r + at) ^ load64(records + at);
      }
    }
  }
  std::vector<bool> differs(words);
  for (size_t w = 0; w < words; ++w) {
    const size_t at = 4 * w;
    const size_t b = at / 8;
    const size_t blockStart = std::min(8 * b, recordSize - 8);
    differs[w] = recordSize < 8 || ((bits[b] >> (8 * (at - blockStart))) & 0xffffffffu) != 0;
  }
  if (unread.empty()) return layoutFor(differs, records, recordSize);
  std::vector<uint8_t> constants(records, records + recordSize);
  for (size_t w = 0; w < words && w < unread.size(); ++w) {
    if (unread[w]) {
      differs[w] = false;
      std::memset(&constants[4 * w], 0, 4);
    }
  }
  return layoutFor(differs, constants.data(), recordSize);
}

// The layout of the merge of `runs`: a field is constant only where it is
// constant, with one value, in every run.
RunLayout mergedLayout(const std::vector<SpilledRuns::Run>& runs, size_t first, size_t n, size_t recordSize) {
  const std::vector<uint8_t>& constants = runs[first].layout.constants;
  std::vector<bool> differs(recordSize / 4, false);
  for (size_t w = 0; w < differs.size(); ++w) {
    const uint32_t offset = static_cast<uint32_t>(4 * w);
    for (size_t i = first; i < first + n && !differs[w]; ++i) {
      const RunLayout& l = runs[i].layout;
      differs[w] = l.stores(offset) || std::memcmp(&l.constants[offset], &constants[offset], 4) != 0;
    }
  }
  return layoutFor(differs, constants.data(), recordSize);
}

// The order of the keys in which the records of `runs` may differ: keys
// that are constant, with one value, in every run are left out.
KeyOrder keysVaryingAmong(const std::vector<SpilledRuns::Run>& runs, size_t first, size_t n,
                          const KeyOrder& order) {
  const std::vector<uint8_t>& constants = runs[first].layout.constants;
  std::vector<bool> varies(order.size(), false);
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t offset = order.offset(k);
    for (size_t i = first; i < first + n && !varies[k]; ++i) {
      const RunLayout& l = runs[i].layout;
      varies[k] = l.stores(offset) || std::memcmp(&l.constants[offset], &constants[offset], 4) != 0;
    }
  }
  return order.subset(varies);
}

}  // namespace

bool RunLayout::stores(uint32_t offset) const {
  for (const Span& span : stored) {
    if (offset >= span.offset && offset < span.offset + span.length) return true;
  }
  return false;
}

namespace {

}  // namespace

// Writes packed records sequentially to a new temporary file.
class RunWriter {
 public:
  // Creates the file exclusively; `*nameTaken` tells a failure because
  // something already holds the name.
  RunWriter(const std::string& path, const RunLayout& layout, bool* nameTaken)
      : path_(path), layout_(layout), packedSize_(layout.packedSize) {
    buffer_.reset(kWriteBlock);  // before the file: a failure here leaves nothing behind
    std::string reason;
    file_ = platform::createFileExclusive(path, nameTaken, &reason);
    if (file_ == nullptr) {
      throw dbException(FileError, "Failed to create temporary sort file " + path + ": " + reason);
    }
  }
  ~RunWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void write(const uint8_t* rec) {
    if (used_ + packedSize_ > buffer_.size()) flush();
    uint8_t* out = buffer_.data() + used_;
    for (const RunLayout::Span& span : layout_.stored) {
      std::memcpy(out, rec + span.offset, span.length);
      out += span.length;
    }
    used_ += packedSize_;
  }
  void close() {
    flush();
    FILE* f = file_;
    file_ = nullptr;
    // Flushed apart from the close: some C runtimes report success from
    // fclose even when its last flush failed.
    const bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !flushed) fail();
  }

 private:
  void flush() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) fail();
    used_ = 0;
  }
  [[noreturn]] void fail() { throw dbException(FileError, "Failed to write temporary sort file " + path_); }

  std::string path_;
  const RunLayout& layout_;
  size_t packedSize_;
  FILE* file_ = nullptr;
  PooledBuffer buffer_;
  size_t used_ = 0;
};

// Reads one sorted run through a buffer, unpacking one record at a time.
class RunReader {
 public:
  RunReader(const SpilledRuns::Run& run, size_t bufferBytes)
      : run_(run), remaining_(run.count), packedSize_(run.layout.packedSize), record_(run.layout.constants) {
    if (!file_.open(run.file, platform::RandomAccessFile::ReadOnly)) {
      throw dbException(FileError, "Failed to open temporary sort file " + run.file);
    }
    if (packedSize_ > 0) buffer_.reset(std::max(bufferBytes / packedSize_, size_t(1)) * packedSize_);
  }
  // Current record, or null at the end.
  const uint8_t* current() const { return atEnd_ ? nullptr : record_.data(); }
  void advance() {
    if (remaining_ == 0) {
      atEnd_ = true;
      file_.close();
      return;
    }
    --remaining_;
    if (packedSize_ == 0) return;  // every record is the constant one
    if (next_ == end_) fill();
    const uint8_t* in = next_;
    for (const RunLayout::Span& span : run_.layout.stored) {
      std::memcpy(&record_[span.offset], in, span.length);
      in += span.length;
    }
    next_ += packedSize_;
  }
  uint64_t key = 0;  // prefix of the current record

 private:
  void fill() {
    // `remaining_` counts the records after the one being unpacked.
    const uint64_t n = std::min<uint64_t>(remaining_ + 1, buffer_.size() / packedSize_);
    const size_t bytes = static_cast<size_t>(n * packedSize_);
    if (file_.readAt(offset_, buffer_.data(), bytes) != static_cast<int64_t>(bytes)) {
      throw dbException(FileError, "Failed to read temporary sort file " + run_.file);
    }
    offset_ += bytes;
    next_ = buffer_.data();
    end_ = next_ + bytes;
  }

  const SpilledRuns::Run& run_;
  platform::RandomAccessFile file_;
  uint64_t remaining_;
  uint64_t offset_ = 0;
  size_t packedSize_;
  std::vector<uint8_t> record_;
  PooledBuffer buffer_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool atEnd_ = false;
};

// k-way merge of sorted runs; ties go to the earlier run (stable). A binary
// heap of the runs' current keys, kept beside the readers for locality.
class RunMerger {
 public:
  RunMerger(const std::vector<SpilledRuns::Run>& runs, size_t first, size_t n, size_t recordSize,
            const KeyOrder& order, size_t budget)
      // Keys in which no run varies need no comparing.
      : order_(keysVaryingAmong(runs, first, n, order)) {
    size_t perRun = std::min(std::max(budget / std::max<size_t>(n, 1), recordSize), kMaxReadBuffer);
    for (size_t i = 0; i < n; ++i) readers_.emplace_back(new RunReader(runs[first + i], perRun));
    for (size_t i = 0; i < n; ++i) {
      readers_[i]->advance();
      if (readers_[i]->current() != nullptr) {
        heap_.push_back({order_.prefix(readers_[i]->current(), 0), static_cast<uint32_t>(i)});
      }
    }
    for (size_t i = heap_.size() / 2; i-- > 0;) siftDown(i);
  }
  // The smallest current record, or null when all runs are exhausted; valid
  // until the next call of pop().
  const uint8_t* top() const { return heap_.empty() ? nullptr : readers_[heap_[0].run]->current(); }
  void pop() {
    RunReader& r = *readers_[heap_[0].run];
    r.advance();
    if (r.current() == nullptr) {
      heap_[0] = heap_.back();
      heap_.pop_back();
    } else {
      heap_[0].key = order_.prefix(r.current(), 0);
    }
    if (!heap_.empty()) siftDown(0);
  }

 private:
  struct Item {
    uint64_t key;  // prefix of the run's current record
    uint32_t run;
  };
  bool after(const Item& a, const Item& b) const {
    if (a.key != b.key) return a.key > b.key;
    int c = order_.compareFrom(readers_[a.run]->current(), readers_[b.run]->current(), 2);
    if (c != 0) return c > 0;
    return a.run > b.run;
  }
  void siftDown(size_t i) {
    gigabase_internal::siftDown(heap_, i, [this](const Item& a, const Item& b) { return after(a, b); });
  }

  const KeyOrder order_;
  std::vector<std::unique_ptr<RunReader>> readers_;
  std::vector<Item> heap_;
};

namespace {

// The merge of consecutive runs as a record source, to run on a thread of
// its own.
class GroupSource : public RecordSource {
 public:
  GroupSource(const std::vector<SpilledRuns::Run>& runs, size_t first, size_t n, size_t recordSize,
              const KeyOrder& order, size_t budget)
      : merger_(runs, first, n, recordSize, order, budget), recordSize_(recordSize) {}
  bool next(uint8_t* out) override {
    const uint8_t* rec = merger_.top();
    if (rec == nullptr) return false;
    std::memcpy(out, rec, recordSize_);
    merger_.pop();
    return true;
  }

 private:
  RunMerger merger_;
  size_t recordSize_;
};

// Groups merged on threads of their own for a final merge of `runs` runs:
// 1 when the machine or the number of runs is too small to gain from it.
size_t mergeGroups(size_t runs) {
  const unsigned cores = platform::availableProcessors();
  const size_t groups = cores >= 4 ? 4 : cores >= 2 ? 2 : 1;
  return runs >= 4 * groups ? groups : 1;
}

}  // namespace

SpilledRuns::SpilledRuns(size_t recordSize, const KeyOrder& order, size_t budget,
                         const std::string& tempPrefix, const std::vector<bool>& unread)
    : recordSize_(recordSize), order_(order), budget_(budget), unread_(unread), tempPrefix_(tempPrefix) {
  // The keys are always kept: the merge compares them.
  for (size_t k = 0; k < order_.size(); ++k) {
    const size_t w = order_.offset(k) / 4;
    if (w < unread_.size()) unread_[w] = false;
  }
}

SpilledRuns::~SpilledRuns() {
  // Stops the merging threads and closes the files before they are removed.
  groups_.clear();
  merger_.reset();
  for (const std::string& f : tempFiles_) platform::removeFile(f);
}

std::string SpilledRuns::newTempName() {
  return tempPrefix_ + "." + std::to_string(platform::currentProcessId()) + "." +
         std::to_string(tempCounter.fetch_add(1)) + ".sort";
}

RunWriter* SpilledRuns::createRun(const RunLayout& layout, std::string* name) {
  // A name that something already holds is passed over for the next one;
  // what is there stays untouched (and is not removed with the runs).
  for (int attempt = 0;; ++attempt) {
    *name = newTempName();
    std::unique_ptr<RunWriter> writer;
    bool taken = false;
    try {
      writer.reset(new RunWriter(*name, layout, &taken));
    } catch (const dbException&) {
      if (!taken || attempt >= 1000) throw;
      continue;
    }
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      tempFiles_.push_back(*name);
    } catch (...) {
      writer.reset();
      platform::removeFile(*name);
      throw;
    }
    return writer.release();
  }
}

void SpilledRuns::spill(size_t sequence, const uint8_t* records, const SortEntry* entries, size_t count) {
  Run run;
  run.layout = layoutOf(records, count, recordSize_, unread_);
  run.count = count;
  std::unique_ptr<RunWriter> writer(createRun(run.layout, &run.file));
  for (size_t i = 0; i < count; ++i) {
    if (i + kPrefetchDistance < count) {
      prefetch(records + size_t(entries[i + kPrefetchDistance].index) * recordSize_, recordSize_);
    }
    writer->write(records + size_t(entries[i].index) * recordSize_);
  }
  writer->close();
  std::lock_guard<std::mutex> lock(mutex_);
  if (runs_.size() <= sequence) runs_.resize(sequence + 1);
  runs_[sequence] = std::move(run);
}

void SpilledRuns::finish() {
  size_t fanIn = std::min(std::max<size_t>(budget_ / kMinRunBuffer, 2), kMaxFanIn);
  while (runs_.size() > fanIn) {
    // Merge groups of consecutive runs, so that earlier runs stay earlier.
    std::vector<Run> merged;
    for (size_t first = 0; first < runs_.size(); first += fanIn) {
      size_t n = std::min(fanIn, runs_.size() - first);
      Run run;
      run.layout = mergedLayout(runs_, first, n, recordSize_);
      run.count = 0;
      std::unique_ptr<RunWriter> writer(createRun(run.layout, &run.file));
      {
        RunMerger merger(runs_, first, n, recordSize_, order_, budget_);
        while (const uint8_t* rec = merger.top()) {
          writer->write(rec);
          ++run.count;
          merger.pop();
        }
      }
      writer->close();
      for (size_t i = first; i < first + n; ++i) platform::removeFile(runs_[i].file);
      merged.push_back(std::move(run));
    }
    runs_.swap(merged);
  }
  const size_t nGroups = mergeGroups(runs_.size());
  if (nGroups == 1) {
    merger_.reset(new RunMerger(runs_, 0, runs_.size(), recordSize_, order_, budget_));
    return;
  }
  groupOrder_ = keysVaryingAmong(runs_, 0, runs_.size(), order_);
  groupRecords_.resize(nGroups * recordSize_);
  groupKeys_.resize(nGroups);
  for (size_t g = 0; g < nGroups; ++g) {
    const size_t first = runs_.size() * g / nGroups;
    const size_t n = runs_.size() * (g + 1) / nGroups - first;
    std::unique_ptr<RecordSource> group(new GroupSource(runs_, first, n, recordSize_, order_, budget_ / nGroups));
    groups_.push_back(readAhead(std::move(group), recordSize_));
  }
  for (size_t g = 0; g < nGroups; ++g) {
    uint8_t* rec = &groupRecords_[g * recordSize_];
    if (groups_[g]->next(rec)) {
      groupKeys_[g] = groupOrder_.prefix(rec, 0);
      liveGroups_.push_back(static_cast<uint32_t>(g));
    }
  }
}

bool SpilledRuns::next(uint8_t* out) {
  if (!groups_.empty()) {
    if (liveGroups_.empty()) return false;
    // The smallest current record of the few groups; ties go to the
    // earlier group, which holds the earlier runs.
    size_t best = 0;
    for (size_t i = 1; i < liveGroups_.size(); ++i) {
      const uint32_t g = liveGroups_[i], b = liveGroups_[best];
      if (groupKeys_[g] < groupKeys_[b] ||
          (groupKeys_[g] == groupKeys_[b] &&
           groupOrder_.compareFrom(&groupRecords_[g * recordSize_], &groupRecords_[b * recordSize_], 2) < 0)) {
        best = i;
      }
    }
    const uint32_t g = liveGroups_[best];
    uint8_t* rec = &groupRecords_[g * recordSize_];
    std::memcpy(out, rec, recordSize_);
    if (groups_[g]->next(rec)) {
      groupKeys_[g] = groupOrder_.prefix(rec, 0);
    } else {
      liveGroups_.erase(liveGroups_.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return true;
  }
  const uint8_t* rec = merger_ ? merger_->top() : nullptr;
  if (rec == nullptr) return false;
  std::memcpy(out, rec, recordSize_);
  merger_->pop();
  return true;
}

}  // namespace gigabase_internal

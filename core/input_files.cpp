#include "core/input_files.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "core/bzip2_decode.h"
#include "core/run_error.h"
#include "core/settings.h"

namespace {

const char kNamePrefix[] = "iptraffic_raw_";
const size_t kNamePrefixLength = sizeof(kNamePrefix) - 1;

int32_t tempNameCounter = 0;

// The number of an accepted name; false when the name is not a data file of
// the kind. The digits may be none (number 0); overflow wraps modulo 2^32.
bool acceptName(const std::string& name, InputFileKind kind, int32_t& number) {
  if (name.size() <= kNamePrefixLength) return false;
  uint32_t value = 0;
  size_t i = kNamePrefixLength;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(name[i] - '0');
    ++i;
  }
  if (i >= name.size() || name[i] != '.') return false;
  const char* rest = name.c_str() + i;
  if (std::strcmp(rest, compressedSuffix(kind)) != 0 && std::strcmp(rest, plainSuffix(kind)) != 0) {
    return false;
  }
  number = static_cast<int32_t>(value);
  return true;
}

void chooseByPeriod(const std::vector<int32_t>& sorted, InputFileKind kind, int32_t b, int32_t e,
                    std::vector<int32_t>& chosen) {
  const bool hasBegin = b != -1;
  const bool hasEnd = e != -1;
  for (int32_t n : sorted) {
    if ((!hasBegin || n >= b) && (!hasEnd || n <= e)) chosen.push_back(n);
  }
  // The boundary file is added only when the interval does not hold it
  // already: a file read twice would count its traffic twice.
  if (kind == DatabaseFile) {
    if (!hasEnd) return;  // only the begin, or no bounds: no boundary file
    for (int32_t n : sorted) {
      if (n >= e && (!hasBegin || n >= b)) {
        if (n != e) chosen.push_back(n);
        return;
      }
    }
  } else {
    if (!hasBegin) return;  // only the end, or no bounds: no boundary file
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
      if (*it <= b && (!hasEnd || *it <= e)) {
        if (*it != b) chosen.push_back(*it);
        return;
      }
    }
  }
}

}  // namespace

const char* plainSuffix(InputFileKind kind) { return kind == DatabaseFile ? ".dbs" : ".vrx"; }

const char* compressedSuffix(InputFileKind kind) {
  return kind == DatabaseFile ? ".dbs.bz2" : ".vrx.bz2";
}

std::vector<int32_t> selectInputFiles(const std::string& directory, InputFileKind kind,
                                      int32_t periodBegin, int32_t periodEnd) {
  std::vector<int32_t> candidates;
  for (const std::string& name : platform::listFilesWithPrefix(directory + kNamePrefix)) {
    int32_t number;
    if (acceptName(name, kind, number)) candidates.push_back(number);
  }
  if (candidates.size() <= 1) return candidates;

  std::sort(candidates.begin(), candidates.end());
  // A plain and a compressed copy of one number are one file (the compressed
  // copy is the one read): choose each number once.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<int32_t> chosen;
  chooseByPeriod(candidates, kind, periodBegin, periodEnd, chosen);
  // The scan reads the files in the reverse of the order they were chosen.
  std::reverse(chosen.begin(), chosen.end());
  return chosen;
}

std::string inputFileName(const std::string& directory, int32_t number, const char* suffix) {
  return directory + kNamePrefix + std::to_string(number) + suffix;
}

namespace {

// What an unpacking asks of whoever waits for it: by default, only whether
// cancel was requested.
class UnpackPacing {
 public:
  virtual ~UnpackPacing() = default;
  // False stops the unpacking.
  virtual bool goOn() { return !isCancelRequested(); }
  // False pauses it: no new block is started (never waits).
  virtual bool mayStartMore() { return true; }
  // Waits while paused; then goOn().
  virtual bool waitToGoOn() { return goOn(); }
  // Unpacked bytes written to the target.
  virtual void wrote(size_t) {}
};

std::string describeError(const std::string& path) { return path + ": " + std::strerror(errno); }

// The decoding's output: the temporary file, and the pacing.
class FileSink : public DecodeControl {
 public:
  FileSink(FILE* output, const std::string& target, std::string* error, UnpackPacing& pacing)
      : output_(output), target_(target), error_(error), pacing_(pacing) {}
  bool write(const char* data, size_t size) override {
    if (std::fwrite(data, 1, size, output_) != size) {
      if (error_ != nullptr) *error_ = describeError(target_);
      return false;
    }
    written_ += size;
    pacing_.wrote(size);
    return true;
  }
  bool takeBack(uint64_t size) override {
    written_ -= size;
    if (platform::truncateFile(output_, written_)) return true;
    if (error_ != nullptr) *error_ = describeError(target_);
    return false;
  }
  bool goOn() override { return pacing_.goOn(); }
  bool mayStartMore() override { return pacing_.mayStartMore(); }
  bool waitToGoOn() override { return pacing_.waitToGoOn(); }

 private:
  FILE* output_;
  const std::string& target_;
  std::string* error_;
  UnpackPacing& pacing_;
  uint64_t written_ = 0;
};

// Unpacks every bzip2 stream of `input` into `output` (the new file
// `target`), the blocks of each on all processors. Closes both; removes the
// target unless it succeeded.
UnpackFailure unpackInto(FILE* input, FILE* output, const std::string& target,
                         UnpackPacing& pacing, std::string* error) {
  // Larger stream buffers save most of the system calls when a stretch is
  // decoded by the library's reader.
  std::setvbuf(input, nullptr, _IOFBF, 64u << 10);
  std::setvbuf(output, nullptr, _IOFBF, 256u << 10);
  UnpackFailure failure = UnpackFailure::BadData;
  try {
    FileSink sink(output, target, error, pacing);
    switch (decodeBzip2Parallel(input, sink)) {
      case DecodeResult::Ok:
        failure = UnpackFailure::None;
        break;
      case DecodeResult::BadData:
        failure = UnpackFailure::BadData;
        break;
      case DecodeResult::WriteFailed:
        failure = UnpackFailure::WriteError;
        break;
      case DecodeResult::Stopped:
        failure = UnpackFailure::Cancelled;
        break;
    }
  } catch (...) {
    std::fclose(input);
    std::fclose(output);
    platform::removeFile(target);
    throw;
  }
  std::fclose(input);
  // Flushed apart from the close: Wine's C runtime returns success from
  // fclose even when the last flush in it failed.
  const bool flushed = std::fflush(output) == 0;
  if (!flushed && failure == UnpackFailure::None) {
    failure = UnpackFailure::WriteError;
    if (error != nullptr) *error = describeError(target);
  }
  if (std::fclose(output) != 0 && failure == UnpackFailure::None) {
    failure = UnpackFailure::WriteError;
    if (error != nullptr) *error = describeError(target);
  }
  if (failure != UnpackFailure::None) platform::removeFile(target);
  return failure;
}

// The first steps of preparing a number: the compressed copy opened, and a
// temporary file created for it. Without a compressed copy, `prepared`
// names the plain file and nothing is open. When the temporary file cannot
// be created, `prepared` tells the write error and nothing is open.
struct Unpacking {
  PreparedInput prepared;
  FILE* input = nullptr;
  FILE* output = nullptr;
};

Unpacking beginPreparing(const std::string& directory, int32_t number, InputFileKind kind) {
  Unpacking u;
  bool absent = false;
  u.input = platform::openRegularFileForReading(
      inputFileName(directory, number, compressedSuffix(kind)), &absent, &u.prepared.error);
  if (u.input == nullptr) {
    if (absent) {
      u.prepared.error.clear();
      u.prepared.path = inputFileName(directory, number, plainSuffix(kind));
    } else {
      // There, but not to be read: the compressed copy is skipped, not
      // passed over for a plain name that may not exist.
      u.prepared.ok = false;
      u.prepared.unreadable = true;
    }
    return u;
  }
  u.prepared.isTemporary = true;
  try {
    u.output = createTemporaryFile(&u.prepared.path, &u.prepared.error);
  } catch (...) {
    std::fclose(u.input);
    throw;
  }
  if (u.output == nullptr) {
    std::fclose(u.input);
    u.input = nullptr;
    u.prepared.ok = false;
    u.prepared.failure = UnpackFailure::WriteError;
  }
  return u;
}

void finishPreparing(Unpacking& u, UnpackPacing& pacing) {
  FILE* input = u.input;
  FILE* output = u.output;
  u.input = u.output = nullptr;
  u.prepared.failure = unpackInto(input, output, u.prepared.path, pacing, &u.prepared.error);
  u.prepared.ok = u.prepared.failure == UnpackFailure::None;
}

}  // namespace

FILE* createTemporaryFile(std::string* path, std::string* error) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    *path = makeTempName();
    bool taken = false;
    std::string reason;
    FILE* file = platform::createFileExclusive(*path, &taken, &reason);
    if (file != nullptr) return file;
    if (!taken) {
      *error = *path + ": " + reason;
      return nullptr;
    }
  }
  *error = *path + ": every name tried was taken";
  return nullptr;
}

PreparedInput prepareInputFile(const std::string& directory, int32_t number, InputFileKind kind) {
  Unpacking u = beginPreparing(directory, number, kind);
  UnpackPacing pacing;
  if (u.input != nullptr) finishPreparing(u, pacing);
  return u.prepared;
}

struct InputPreparer::Job {
  explicit Job(size_t at) : position(at) {}
  const size_t position;
  Unpacking unpacking;
  std::thread thread;
  uint64_t countedAhead = 0;  // bytes of this file counted in aheadBytes_
  std::exception_ptr error;   // raised by take()
  bool stop = false;          // guarded by the mutex: stop unpacking
  bool taken = false;
};

InputPreparer::InputPreparer(const std::string& directory, const std::vector<int32_t>& chosen,
                             InputFileKind kind)
    : directory_(directory), chosen_(chosen), kind_(kind), aheadBudget_(kUnpackedAheadBudget) {
  // One unpacking per processor; the scan itself mostly waits for them.
  const unsigned processors = platform::availableProcessors();
  ahead_ = processors > 1 ? processors - 1 : 0;
}

InputPreparer::~InputPreparer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  progress_.notify_all();
  for (std::unique_ptr<Job>& job : jobs_) {
    if (!job) continue;
    if (job->thread.joinable()) job->thread.join();
    const PreparedInput& prepared = job->unpacking.prepared;
    if (!job->taken && prepared.isTemporary && prepared.ok) platform::removeFile(prepared.path);
  }
}

// The pacing of an unpacking ahead: it pauses while the unpacked data
// waiting ahead of the scan reaches the budget, unless it is the file the
// scan takes next; it stops when the preparer stops or drops it.
struct InputPreparer::JobPacing : UnpackPacing {
  JobPacing(InputPreparer& p, Job& j) : preparer(p), job(j) {}
  bool goOn() override {
    std::lock_guard<std::mutex> lock(preparer.mutex_);
    return preparer.mayGoOn(job);
  }
  bool mayStartMore() override {
    std::lock_guard<std::mutex> lock(preparer.mutex_);
    return preparer.mayGoOnAhead(job);
  }
  bool waitToGoOn() override {
    std::unique_lock<std::mutex> lock(preparer.mutex_);
    preparer.progress_.wait(lock, [&] { return !preparer.mayGoOn(job) || preparer.mayGoOnAhead(job); });
    return preparer.mayGoOn(job);
  }
  void wrote(size_t bytes) override {
    std::lock_guard<std::mutex> lock(preparer.mutex_);
    if (job.position > preparer.frontier_) {
      preparer.aheadBytes_ += bytes;
      job.countedAhead += bytes;
    }
  }
  InputPreparer& preparer;
  Job& job;
};

bool InputPreparer::mayGoOn(const Job& job) const {
  return !stopping_ && !job.stop && !isCancelRequested();
}

bool InputPreparer::mayGoOnAhead(const Job& job) const {
  // The file the scan waits for, or takes next, never pauses.
  return job.position <= frontier_ || aheadBytes_ < aheadBudget_;
}

void InputPreparer::launch(size_t position) {
  if (jobs_.size() <= position) jobs_.resize(position + 1);
  jobs_[position].reset(new Job(position));
  Job& job = *jobs_[position];
  job.unpacking = beginPreparing(directory_, chosen_[position], kind_);
  if (job.unpacking.input == nullptr) return;
  try {
    job.thread = std::thread([this, &job] {
      // Nothing may escape the thread: take() raises it. unpackInto has
      // removed the target then.
      try {
        JobPacing pacing(*this, job);
        finishPreparing(job.unpacking, pacing);
      } catch (...) {
        job.unpacking.prepared.ok = false;
        job.error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: unpack here, without pausing for the scan.
    UnpackPacing pacing;
    finishPreparing(job.unpacking, pacing);
  }
}

PreparedInput InputPreparer::take(size_t position) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frontier_ = position;
    // Files up to the one taken no longer wait ahead of the scan.
    for (size_t i = 0; i <= position && i < jobs_.size(); ++i) {
      if (jobs_[i]) {
        aheadBytes_ -= jobs_[i]->countedAhead;
        jobs_[i]->countedAhead = 0;
      }
    }
  }
  progress_.notify_all();
  const size_t end = std::min(chosen_.size(), position + 1 + ahead_);
  for (size_t i = jobs_.size(); i < end; ++i) {
    // The file to take is prepared even after a cancel; the ones ahead are not.
    if (i > position && isCancelRequested()) break;
    launch(i);
  }
  Job& job = *jobs_[position];
  if (job.thread.joinable()) job.thread.join();
  if (job.error) {
    job.taken = true;
    std::rethrow_exception(job.error);
  }
  if (job.unpacking.prepared.failure == UnpackFailure::WriteError && ahead_ > 0) {
    // The files unpacked at the same time may have filled the temporary
    // directory: this one is unpacked again alone, and no file ahead any more.
    ahead_ = 0;
    dropJobsAfter(position);
    job.unpacking = beginPreparing(directory_, chosen_[position], kind_);
    UnpackPacing pacing;
    if (job.unpacking.input != nullptr) finishPreparing(job.unpacking, pacing);
  }
  job.taken = true;
  const PreparedInput& prepared = job.unpacking.prepared;
  if (prepared.failure == UnpackFailure::WriteError) throw TemporaryFileError(prepared.error);
  return prepared;
}

void InputPreparer::dropJobsAfter(size_t position) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = position + 1; i < jobs_.size(); ++i) {
      if (jobs_[i]) jobs_[i]->stop = true;
    }
    aheadBytes_ = 0;
  }
  progress_.notify_all();
  for (size_t i = position + 1; i < jobs_.size(); ++i) {
    if (!jobs_[i]) continue;
    if (jobs_[i]->thread.joinable()) jobs_[i]->thread.join();
    const PreparedInput& prepared = jobs_[i]->unpacking.prepared;
    if (prepared.isTemporary && prepared.ok) platform::removeFile(prepared.path);
  }
  jobs_.resize(position + 1);
}

bool unpackBzip2(FILE* input, const std::string& target, UnpackFailure* failure) {
  FILE* output = platform::createFileExclusive(target);
  if (output == nullptr) {
    std::fclose(input);
    if (failure != nullptr) *failure = UnpackFailure::WriteError;
    return false;
  }
  UnpackPacing pacing;
  const UnpackFailure result = unpackInto(input, output, target, pacing, nullptr);
  if (failure != nullptr) *failure = result;
  return result == UnpackFailure::None;
}

std::string makeTempName() {
  std::string directory;
  if (!settings.tempPath.empty()) {
    directory = settings.tempPath;
  } else if (const char* temp = std::getenv("TEMP")) {
    directory = temp;
  } else {
    directory = ".";
  }
  char unique[32];
  std::snprintf(unique, sizeof unique, "%08x_%08x_%08x", platform::currentProcessId(),
                static_cast<uint32_t>(std::time(nullptr)), static_cast<uint32_t>(tempNameCounter));
  ++tempNameCounter;
  std::string name = directory;
  name += platform::kPathSeparator;
  name += unique;
  name += ".tmp";
  return name;
}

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

// Asked after each block an unpacking wrote (with its size); false stops the
// unpacking.
typedef std::function<bool(size_t)> UnpackPacing;

bool stopOnCancel(size_t) { return !isCancelRequested(); }

std::string describeError(const std::string& path) { return path + ": " + std::strerror(errno); }

// Unpacks every bzip2 stream of `input` into `output` (the new file
// `target`). Closes both; removes the target unless it succeeded.
UnpackFailure unpackInto(FILE* input, FILE* output, const std::string& target,
                         const UnpackPacing& goOn, std::string* error) {
  // The library reads and writes in pieces of a few kilobytes; larger stream
  // buffers save most of the system calls.
  std::setvbuf(input, nullptr, _IOFBF, 64u << 10);
  std::setvbuf(output, nullptr, _IOFBF, 256u << 10);
  UnpackFailure failure = UnpackFailure::BadData;
  try {
    std::unique_ptr<char[]> buffer(new char[8192]);
    // Bytes the library read past the end of one stream begin the next one.
    std::unique_ptr<char[]> carried(new char[BZ_MAX_UNUSED]);
    int carriedCount = 0;
    bool stopped = false;
    for (;;) {
      int bzError = BZ_OK;
      BZFILE* reader = BZ2_bzReadOpen(&bzError, input, 0, 0,
                                      carriedCount > 0 ? carried.get() : nullptr, carriedCount);
      if (reader == nullptr || bzError != BZ_OK) {
        if (reader != nullptr) BZ2_bzReadClose(&bzError, reader);
        break;
      }
      do {
        int count = BZ2_bzRead(&bzError, reader, buffer.get(), 8192);
        if ((bzError == BZ_OK || bzError == BZ_STREAM_END) && count > 0) {
          if (std::fwrite(buffer.get(), 1, static_cast<size_t>(count), output) !=
              static_cast<size_t>(count)) {
            failure = UnpackFailure::WriteError;
            if (error != nullptr) *error = describeError(target);
            stopped = true;
          } else if (!goOn(static_cast<size_t>(count))) {
            failure = UnpackFailure::Cancelled;
            stopped = true;
          }
        }
      } while (!stopped && !std::ferror(input) && bzError == BZ_OK);
      if (stopped || bzError != BZ_STREAM_END) {
        BZ2_bzReadClose(&bzError, reader);
        break;
      }
      void* unused = nullptr;
      int unusedCount = 0;
      BZ2_bzReadGetUnused(&bzError, reader, &unused, &unusedCount);
      if (bzError != BZ_OK) {
        BZ2_bzReadClose(&bzError, reader);
        break;
      }
      std::memcpy(carried.get(), unused, static_cast<size_t>(unusedCount));
      carriedCount = unusedCount;
      BZ2_bzReadClose(&bzError, reader);
      if (carriedCount == 0) {
        // The end of the input is found by reading, not by the end-of-file
        // flag alone: a stream may end exactly where a read of the library did.
        int next = std::fgetc(input);
        if (next == EOF) {
          if (!std::ferror(input)) failure = UnpackFailure::None;
          break;
        }
        std::ungetc(next, input);
      }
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

void finishPreparing(Unpacking& u, const UnpackPacing& goOn) {
  FILE* input = u.input;
  FILE* output = u.output;
  u.input = u.output = nullptr;
  u.prepared.failure = unpackInto(input, output, u.prepared.path, goOn, &u.prepared.error);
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
  if (u.input != nullptr) finishPreparing(u, stopOnCancel);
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

bool InputPreparer::paceUnpacking(Job& job, size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (job.position > frontier_) {
    aheadBytes_ += bytes;
    job.countedAhead += bytes;
  }
  // The file the scan waits for, or takes next, never pauses.
  progress_.wait(lock, [&] {
    return stopping_ || job.stop || isCancelRequested() || job.position <= frontier_ ||
           aheadBytes_ < aheadBudget_;
  });
  return !stopping_ && !job.stop && !isCancelRequested();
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
        finishPreparing(job.unpacking, [this, &job](size_t bytes) { return paceUnpacking(job, bytes); });
      } catch (...) {
        job.unpacking.prepared.ok = false;
        job.error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: unpack here, without pausing for the scan.
    finishPreparing(job.unpacking, stopOnCancel);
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
    if (job.unpacking.input != nullptr) finishPreparing(job.unpacking, stopOnCancel);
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
  const UnpackFailure result = unpackInto(input, output, target, stopOnCancel, nullptr);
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

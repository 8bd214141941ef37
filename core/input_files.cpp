#include "core/input_files.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/platform.h"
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

PreparedInput prepareInputFile(const std::string& directory, int32_t number, InputFileKind kind) {
  PreparedInput prepared;
  FILE* compressed = platform::openRegularFileForReading(
      inputFileName(directory, number, compressedSuffix(kind)), &prepared.notRegular);
  if (prepared.notRegular) {
    prepared.ok = false;
  } else if (compressed != nullptr) {
    prepared.path = makeTempName();
    prepared.isTemporary = true;
    prepared.ok = unpackBzip2(compressed, prepared.path);
  } else {
    prepared.path = inputFileName(directory, number, plainSuffix(kind));
  }
  return prepared;
}

struct InputPreparer::Job {
  PreparedInput prepared;
  std::thread unpacking;
  bool taken = false;
};

InputPreparer::InputPreparer(const std::string& directory, const std::vector<int32_t>& chosen,
                             InputFileKind kind)
    : directory_(directory), chosen_(chosen), kind_(kind) {
  // One unpacking per processor; the scan itself mostly waits for them.
  const unsigned processors = std::thread::hardware_concurrency();
  ahead_ = processors > 1 ? processors - 1 : 0;
}

InputPreparer::~InputPreparer() {
  for (std::unique_ptr<Job>& job : jobs_) {
    if (!job) continue;
    if (job->unpacking.joinable()) job->unpacking.join();
    if (!job->taken && job->prepared.isTemporary && job->prepared.ok) {
      platform::removeFile(job->prepared.path);
    }
  }
}

namespace {

// unpackBzip2 on a thread of its own: nothing may escape it.
void unpackInBackground(FILE* input, const std::string& target, bool* ok) {
  try {
    *ok = unpackBzip2(input, target);
  } catch (...) {
    *ok = false;
    platform::removeFile(target);
  }
}

}  // namespace

void InputPreparer::launch(size_t position) {
  if (jobs_.size() <= position) jobs_.resize(position + 1);
  jobs_[position].reset(new Job());
  Job& job = *jobs_[position];
  const int32_t number = chosen_[position];
  FILE* compressed = platform::openRegularFileForReading(
      inputFileName(directory_, number, compressedSuffix(kind_)), &job.prepared.notRegular);
  if (job.prepared.notRegular) {
    job.prepared.ok = false;
    return;
  }
  if (compressed == nullptr) {
    job.prepared.path = inputFileName(directory_, number, plainSuffix(kind_));
    return;
  }
  try {
    job.prepared.path = makeTempName();
  } catch (...) {
    std::fclose(compressed);
    throw;
  }
  job.prepared.isTemporary = true;
  try {
    job.unpacking = std::thread(unpackInBackground, compressed, job.prepared.path, &job.prepared.ok);
  } catch (const std::system_error&) {
    job.prepared.ok = unpackBzip2(compressed, job.prepared.path);  // no thread to be had
  }
}

PreparedInput InputPreparer::take(size_t position) {
  const size_t end = std::min(chosen_.size(), position + 1 + ahead_);
  for (size_t i = jobs_.size(); i < end; ++i) {
    // The file to take is prepared even after a cancel; the ones ahead are not.
    if (i > position && isCancelRequested()) break;
    launch(i);
  }
  Job& job = *jobs_[position];
  if (job.unpacking.joinable()) job.unpacking.join();
  job.taken = true;
  return job.prepared;
}

bool unpackBzip2(FILE* input, const std::string& target) {
  FILE* output = platform::createFileExclusive(target);
  if (output == nullptr) {
    std::fclose(input);
    return false;
  }
  // The library reads and writes in pieces of a few kilobytes; larger stream
  // buffers save most of the system calls.
  std::setvbuf(input, nullptr, _IOFBF, 64u << 10);
  std::setvbuf(output, nullptr, _IOFBF, 256u << 10);
  std::unique_ptr<char[]> buffer(new char[8192]);
  // Bytes the library read past the end of one stream begin the next one.
  std::unique_ptr<char[]> carried(new char[BZ_MAX_UNUSED]);
  int carriedCount = 0;
  bool ok = false;
  bool writeFailed = false;

  for (;;) {
    int error = BZ_OK;
    BZFILE* reader = BZ2_bzReadOpen(&error, input, 0, 0, carriedCount > 0 ? carried.get() : nullptr,
                                    carriedCount);
    if (reader == nullptr || error != BZ_OK) {
      if (reader != nullptr) BZ2_bzReadClose(&error, reader);
      break;
    }
    do {
      int count = BZ2_bzRead(&error, reader, buffer.get(), 8192);
      if ((error == BZ_OK || error == BZ_STREAM_END) && count > 0) {
        if (std::fwrite(buffer.get(), 1, static_cast<size_t>(count), output) !=
            static_cast<size_t>(count)) {
          writeFailed = true;
        }
      }
    } while (!writeFailed && !std::ferror(input) && error == BZ_OK);
    if (writeFailed || error != BZ_STREAM_END) {
      BZ2_bzReadClose(&error, reader);
      break;
    }
    void* unused = nullptr;
    int unusedCount = 0;
    BZ2_bzReadGetUnused(&error, reader, &unused, &unusedCount);
    if (error != BZ_OK) {
      BZ2_bzReadClose(&error, reader);
      break;
    }
    std::memcpy(carried.get(), unused, static_cast<size_t>(unusedCount));
    carriedCount = unusedCount;
    BZ2_bzReadClose(&error, reader);
    if (carriedCount == 0) {
      // The end of the input is found by reading, not by the end-of-file
      // flag alone: a stream may end exactly where a read of the library did.
      int next = std::fgetc(input);
      if (next == EOF) {
        ok = !std::ferror(input);
        break;
      }
      std::ungetc(next, input);
    }
  }

  std::fclose(input);
  // Flushed apart from the close: Wine's C runtime returns success from
  // fclose even when the last flush in it failed.
  if (std::fflush(output) != 0) ok = false;
  if (std::fclose(output) != 0) ok = false;
  if (writeFailed) ok = false;
  if (!ok) platform::removeFile(target);
  return ok;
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

// The input files of a period: choosing the numbered data files of one kind
// that a period needs, unpacking compressed copies into temporary files, and
// making unique temporary file names.
#ifndef OSTREL_CORE_INPUT_FILES_H
#define OSTREL_CORE_INPUT_FILES_H

#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Data files are named "iptraffic_raw_" + a decimal number (Unix seconds) +
// the kind's suffix, optionally followed by ".bz2".
enum InputFileKind { DatabaseFile, RawFile };

const char* plainSuffix(InputFileKind kind);       // ".dbs" or ".vrx"
const char* compressedSuffix(InputFileKind kind);  // ".dbs.bz2" or ".vrx.bz2"

// The numbers of the files of `kind` in `directory` that a scan over the
// period [periodBegin, periodEnd] reads, in the order it reads them (-1 is an
// open bound). `directory` must end with a separator: the name mask is
// appended to it directly. Database files: those inside the period, then the
// first at or after its end; raw files: those inside, then the last at or
// before its begin. The boundary file comes first, then the others from the
// largest down; a lone file is chosen whatever the period. No number is
// chosen twice, so no file is read twice.
std::vector<int32_t> selectInputFiles(const std::string& directory, InputFileKind kind,
                                      int32_t periodBegin, int32_t periodEnd);

// directory + "iptraffic_raw_" + number + suffix.
std::string inputFileName(const std::string& directory, int32_t number, const char* suffix);

// Why preparing a compressed copy failed.
enum class UnpackFailure {
  None,
  BadData,     // not valid bzip2 data (damaged, truncated, foreign): the scan skips the file
  WriteError,  // the unpacked data could not be written (temporary directory full or
               // unusable): no damage of the input; the run fails
  Cancelled    // cancel was requested while unpacking
};

// The file a scan reads for one chosen number.
struct PreparedInput {
  std::string path;          // the plain file, or the temporary file holding the unpacked data
  bool isTemporary = false;  // the scan deletes `path` after use
  bool ok = true;            // false when a compressed copy could not be unpacked
  bool unreadable = false;   // with !ok: the compressed copy is no regular file or cannot be
                             // opened; nothing was read
  UnpackFailure failure = UnpackFailure::None;  // why, when not ok (and not unreadable)
  std::string error;  // for a write error: the temporary file and the system's reason; when
                      // unreadable: the system's reason
};

// A compressed copy, when one exists, is unpacked into a new temporary file
// (createTemporaryFile) and wins over a plain copy; otherwise the plain name
// is returned without testing that it exists. The blocks of the file are
// decoded on the process's pool of unpacking threads (decodeBzip2Parallel),
// with the result of sequential decoding. Unpacking stops within a block or
// so once cancel is requested. On a failed unpack nothing is left
// behind. Only a regular file is opened as the compressed copy, so a FIFO
// under its name cannot make this wait; it fails the preparation
// (unreadable), as does a compressed copy that cannot be opened.
PreparedInput prepareInputFile(const std::string& directory, int32_t number, InputFileKind kind);

// Prepares the chosen files of one scan, in list order, unpacking
// compressed copies ahead of the scan on other threads: while the scan reads
// one file, the next ones are being unpacked. Each file being unpacked has a
// thread that reads it, finds its blocks and writes them in order; the
// blocks of all of them are decoded by one pool of threads, one per
// processor, the file the scan needs first taking precedence. Each position gives what
// prepareInputFile would give for its number, and the temporary files are
// created in list order on the calling thread, as preparing the files one
// by one creates them. The unpacked data that waits ahead of the scan (in
// files not yet taken) is bounded: an unpacking ahead pauses (starts no new
// block) while that bound is reached, so that the temporary directory holds little more than
// the scan needs. When a write fails while several files were being
// unpacked at once, they may have filled the temporary directory together:
// the files ahead are dropped, the file is unpacked again on its own, and
// from then on one file at a time, as preparing them one by one would.
// Once cancel is requested no new unpacking starts and those
// under way stop within a fraction of a second. The scan owns each prepared file it
// takes (and deletes a temporary one when done with it); the destructor
// stops the unpacking still under way, waits for it and deletes every
// temporary file the scan did not take.
class InputPreparer {
 public:
  InputPreparer(const std::string& directory, const std::vector<int32_t>& chosen, InputFileKind kind);
  ~InputPreparer();
  InputPreparer(const InputPreparer&) = delete;
  InputPreparer& operator=(const InputPreparer&) = delete;

  // The prepared file at `position` (0-based), waiting for its unpacking.
  // Positions are taken in increasing order, each at most once. Throws
  // TemporaryFileError when the unpacked data could not be written: that is
  // no damage of the input, and skipping the file would silently drop it.
  PreparedInput take(size_t position);

  // Unpacked bytes that may wait ahead of the scan before unpacking ahead
  // pauses; set before the first take.
  void setAheadBudget(uint64_t bytes) { aheadBudget_ = bytes; }

 private:
  struct Job;
  struct JobPacing;
  void launch(size_t position);
  // Stops the unpacking of every file after `position`, deletes what they
  // unpacked and forgets them (they are launched again when needed).
  void dropJobsAfter(size_t position);
  // With the mutex held: whether an unpacking may go on at all, and
  // whether it may start more blocks (not paused).
  bool mayGoOn(const Job& job) const;
  bool mayGoOnAhead(const Job& job) const;

  std::string directory_;
  std::vector<int32_t> chosen_;
  InputFileKind kind_;
  size_t ahead_;  // files prepared beyond the one taken
  std::vector<std::unique_ptr<Job>> jobs_;  // launched, by position

  std::mutex mutex_;
  std::condition_variable progress_;  // the frontier moved, or stopping
  size_t frontier_ = 0;               // the position the scan takes next (or waits for)
  uint64_t aheadBytes_ = 0;           // unpacked into files beyond the frontier
  uint64_t aheadBudget_;
  bool stopping_ = false;
};

// Unpacked data that may wait ahead of a scan by default.
constexpr uint64_t kUnpackedAheadBudget = 256u << 20;

// Unpacks every bzip2 stream of `input` (opened "rb") one after the other
// into the new file `target`, created exclusively. True only when the whole
// input was valid bzip2 data and every byte was written; it stops, failing,
// once cancel is requested. On failure the target is
// deleted; `*failure` (when given) tells why. Closes `input` in every case.
bool unpackBzip2(FILE* input, const std::string& target, UnpackFailure* failure = nullptr);

// Creates a new temporary file for binary writing under the next free name
// that makeTempName gives: names that something already holds (a file, a
// link) are passed over, and what is there is neither read, written nor
// removed. Returns the open file and its name in `*path`; nullptr when no
// file can be created, with the reason in `*error`.
FILE* createTemporaryFile(std::string* path, std::string* error);

// A new unique temporary file name: the temporary directory (the configured
// one, else $TEMP, else "."), a separator, process id, time and a
// per-process counter as "%08x_%08x_%08x", and ".tmp". Creates no file.
std::string makeTempName();

// Names tried, one after the other, for one new temporary file before
// giving up: a name that something already holds is passed over.
constexpr int kTempNameAttempts = 1000;

#endif

// The input files of a period: choosing the numbered data files of one kind
// that a period needs, unpacking compressed copies into temporary files, and
// making unique temporary file names.
#ifndef OSTREL_CORE_INPUT_FILES_H
#define OSTREL_CORE_INPUT_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>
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

// The file a scan reads for one chosen number.
struct PreparedInput {
  std::string path;          // the plain file, or the temporary file holding the unpacked data
  bool isTemporary = false;  // the scan deletes `path` after use
  bool ok = true;            // false when a compressed copy could not be unpacked
  bool notRegular = false;   // with !ok: the compressed name is no regular file; nothing was read
};

// A compressed copy, when one exists, is unpacked into a new temporary file
// and wins over a plain copy; otherwise the plain name is returned without
// testing that it exists. On a failed unpack nothing is left behind. Only a
// regular file is opened as the compressed copy, so a FIFO under its name
// cannot make this wait; it fails the preparation (notRegular).
PreparedInput prepareInputFile(const std::string& directory, int32_t number, InputFileKind kind);

// Prepares the chosen files of one scan, in list order, unpacking
// compressed copies ahead of the scan on other threads: while the scan reads
// one file, the next ones are being unpacked. Each position gives what
// prepareInputFile would give for its number, and the temporary names are
// made in list order on the calling thread, as preparing the files one by
// one makes them. No new unpacking starts once cancel is requested. The
// scan owns each prepared file it takes (and deletes a temporary one when
// done with it); the destructor waits for the unpacking still under way and
// deletes every temporary file the scan did not take.
class InputPreparer {
 public:
  InputPreparer(const std::string& directory, const std::vector<int32_t>& chosen, InputFileKind kind);
  ~InputPreparer();
  InputPreparer(const InputPreparer&) = delete;
  InputPreparer& operator=(const InputPreparer&) = delete;

  // The prepared file at `position` (0-based), waiting for its unpacking.
  // Positions are taken in increasing order, each at most once.
  PreparedInput take(size_t position);

 private:
  struct Job;
  void launch(size_t position);

  std::string directory_;
  std::vector<int32_t> chosen_;
  InputFileKind kind_;
  size_t ahead_;  // files prepared beyond the one taken
  std::vector<std::unique_ptr<Job>> jobs_;  // launched, by position
};

// Unpacks every bzip2 stream of `input` (opened "rb") one after the other
// into the new file `target`, created exclusively. True only when the whole
// input was valid bzip2 data and every byte was written; on failure the
// target is deleted. Closes `input` in every case.
bool unpackBzip2(FILE* input, const std::string& target);

// A new unique temporary file name: the temporary directory (the configured
// one, else $TEMP, else "."), a separator, process id, time and a
// per-process counter as "%08x_%08x_%08x", and ".tmp". Creates no file.
std::string makeTempName();

#endif

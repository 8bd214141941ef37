// Small inputs and outputs for the tests of the report road: databases
// written with our store, raw traffic files and their compressed copies,
// captured writer output and a log of the scans' progress calls.
#ifndef OSTREL_TESTS_CORE_PIPELINE_FIXTURES_H
#define OSTREL_TESTS_CORE_PIPELINE_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/input_files.h"
#include "core/iptraffic_raw.h"
#include "core/progress.h"
#include "support/bzip2_data.h"
#include "support/test_support.h"

bool operator==(const iptraffic_raw& a, const iptraffic_raw& b);
inline bool operator!=(const iptraffic_raw& a, const iptraffic_raw& b) { return !(a == b); }
void PrintTo(const iptraffic_raw& r, std::ostream* os);

namespace pipeline {

// A record with every field 0 except those given.
iptraffic_raw flow(int32_t timestamp, int32_t srcaddr = 0, int32_t dstaddr = 0,
                   int32_t dOctets = 0);
// a.b.c.d with the first octet in bits 31-24.
int32_t ip(unsigned a, unsigned b, unsigned c, unsigned d);

// Writes `records` into a new database file at `path` (the file must not
// exist), in this order, committing once.
void writeDatabase(const std::string& path, const std::vector<iptraffic_raw>& records);
// Every record of the database at `path`, in the order of `query`.
std::vector<iptraffic_raw> readDatabase(const std::string& path, const char* query = "");
// Rows that a copy of the file at `path` holds as committed: the copy is
// marked clean and read. Shows what a writer that still has the file open
// has committed so far.
size_t committedRows(const std::string& path, const std::string& scratchFile);

// The 76-byte little-endian raw record of `r`: 16- and 8-bit fields take the
// low bits; the spare fields hold `spare` so that a reader that used them
// would show it.
std::string rawRecord(const iptraffic_raw& r, uint8_t spare = 0xA5);
std::string rawFile(const std::vector<iptraffic_raw>& records);
// `r` as the raw scan should store it: the fields a raw file lacks are 0.
iptraffic_raw asFromRawFile(iptraffic_raw r);

inline std::string bzip2(const std::string& data) { return testing_support::bzip2Stream(data); }

// directory + "iptraffic_raw_" + number + suffix.
std::string dataFile(const std::string& directory, int32_t number, const char* suffix);
// The scratch directory's path with the trailing separator a scan expects.
std::string withSeparator(const testing_support::ScratchDir& dir);

// Local time is UTC for every test that formats or aggregates times.
void useUtc();

// Points `outStream` at a file in `dir` while the object lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const testing_support::ScratchDir& dir);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  // Everything written so far.
  std::string text();

 private:
  std::string path_;
  FILE* file_;
};

// One call of a scan's progress hook. `pathExisted` tells whether the file
// named by `path` existed at the time of the call.
struct ProgressCall {
  ProgressPhase phase;
  std::string path;
  int32_t done;
  int32_t chosen;
  bool pathExisted;
};
bool operator==(const ProgressCall& a, const ProgressCall& b);
void PrintTo(const ProgressCall& c, std::ostream* os);

// Records the calls that the filtering scans make through scanProgressHook
// while the object lives; `onCall` runs inside each call. A path that
// begins with `tempDir` is recorded as "<temp>", since unpacked inputs get
// unpredictable names.
class ProgressLog {
 public:
  explicit ProgressLog(std::string tempDir = std::string());
  ~ProgressLog();
  void record(ProgressPhase phase, const char* path, int32_t done, int32_t chosen);

  std::vector<ProgressCall> calls;
  std::vector<InputFileKind> kinds;
  std::function<void(const ProgressCall&)> onCall;

 private:
  std::string tempDir_;
};

// The calls as short texts for table-driven tests: "B", "E", and
// "F <name> done/chosen" with the name relative to `directory` ("300.dbs")
// or "<temp>", and "!" appended when the file did not exist at the call.
std::vector<std::string> summary(const std::vector<ProgressCall>& calls,
                                 const std::string& directory);

ProgressCall begin();
ProgressCall fileDone(const std::string& path, int32_t done, int32_t chosen);
ProgressCall end();

// Clean settings, no cancel, local time UTC, and unpacked inputs in `temp`.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string dataDir() const { return withSeparator(data); }
  // A new empty directory inside `data`, with the trailing separator; for
  // tables of cases that need a data directory each.
  std::string freshDataDir();
  std::string workDb(const std::string& name) const { return work.file(name); }

  testing_support::ScratchDir data;  // input files
  testing_support::ScratchDir temp;  // temporary files of the scans
  testing_support::ScratchDir work;  // working databases and outputs

 private:
  int dirCount_ = 0;
};

}  // namespace pipeline

#endif

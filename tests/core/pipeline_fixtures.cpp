/*
 * Builds the inputs and reads back the outputs of the pipeline tests: flow records, databases
 * written and queried through the store, 76-byte little-endian raw records, captured writer output
 * and a log of progress calls. ProgressLog plugs one free function into the global
 * scanProgressHook and forwards each call to the log held in activeLog, so the most recently
 * constructed log receives the calls until any log is destroyed. PipelineTest resets settings,
 * cancel, the hook and outStream around each test and makes local time UTC.
 */
#include "tests/core/pipeline_fixtures.h"

#include <bzlib.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "platform/platform.h"
#include "core/record_filters.h"
#include "core/settings.h"
#include "gigabase.h"

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

bool operator==(const iptraffic_raw& a, const iptraffic_raw& b) {
  // Compares the whole object byte for byte over sizeof iptraffic_raw, not field by field.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void PrintTo(const iptraffic_raw& r, std::ostream* os) {
  int32_t field[23];
  // Reads the first 23 int32_t values of the record and prints them comma-separated in memory
  // order.
  std::memcpy(field, &r, sizeof field);
  *os << "{";
  for (int i = 0; i < 23; ++i) *os << (i ? "," : "") << field[i];
  *os << "}";
}

namespace pipeline {

iptraffic_raw flow(int32_t timestamp, int32_t srcaddr, int32_t dstaddr, int32_t dOctets) {
  iptraffic_raw r{};
  r.timestamp = timestamp;
  r.srcaddr = srcaddr;
  r.dstaddr = dstaddr;
  r.dOctets = dOctets;
  return r;
}

int32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  // The result can be negative: ip(192, 168, 1, 1) is 0xC0A80101, which as int32_t is -1062731519.
  return static_cast<int32_t>(a << 24 | b << 16 | c << 8 | d);
}

void writeDatabase(const std::string& path, const std::vector<iptraffic_raw>& records) {
  if (fileExists(path)) throw std::runtime_error("exists already: " + path);
  // A small object index keeps test files small; it grows as needed.
  dbDatabase db(dbDatabase::dbAllAccess, 256, dbDatabase::dbDefaultExtensionQuantum, 4096, 0);
  if (!db.open(path.c_str())) throw std::runtime_error("cannot create " + path);
  for (const iptraffic_raw& r : records) db.insert(r);
  db.commit();
  db.close();
}

std::vector<iptraffic_raw> readDatabase(const std::string& path, const char* query) {
  dbDatabase db(dbDatabase::dbReadOnly, 256);
  std::vector<iptraffic_raw> records;
  if (!db.open(path.c_str())) throw std::runtime_error("cannot open " + path);
  dbCursor<iptraffic_raw> cursor(&db);
  dbQuery q(query);
  // select returns the row count; with rows the cursor starts on the first one and next() returns
  // false after the last, and with none the vector stays empty.
  if (cursor.select(q) > 0) {
    do {
      records.push_back(*cursor);
    } while (cursor.next());
  }
  db.close();
  return records;
}

size_t committedRows(const std::string& path, const std::string& scratchFile) {
  std::string bytes = readFile(path);
  if (bytes.size() < 8) throw std::runtime_error("not a database: " + path);
  std::memset(&bytes[4], 0, 4);  // the dirty flag of the header
  // The file at `path` is never touched; any earlier scratch copy is removed so writeFile starts
  // fresh, and the copy is deleted after it is read.
  platform::removeFile(scratchFile);
  writeFile(scratchFile, bytes);
  size_t rows = readDatabase(scratchFile).size();
  platform::removeFile(scratchFile);
  return rows;
}

namespace {

void put32(std::string& out, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // Lowest byte first: 0x01020304 written at 4 fills offsets 4 to 7 with 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

void put16(std::string& out, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  out[at] = static_cast<char>(v);
  out[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

std::string rawRecord(const iptraffic_raw& r, uint8_t spare) {
  // Every byte starts as `spare`; offsets 0-3, 16-19, 44-45, 50-51, 60-63 and 72-75 are never
  // overwritten and keep it.
  std::string out(76, static_cast<char>(spare));
  put32(out, 4, r.srcaddr);
  put32(out, 8, r.dstaddr);
  put32(out, 12, r.nexthop);
  put32(out, 20, r.dPkts);
  put32(out, 24, r.dOctets);
  put32(out, 28, r.First);
  put32(out, 32, r.Last);
  put16(out, 36, r.srcport);
  put16(out, 38, r.dstport);
  put16(out, 40, r.tcp_flags);
  out[42] = static_cast<char>(r.prot);
  out[43] = static_cast<char>(r.tos);
  put16(out, 46, r.src_as);
  put16(out, 48, r.dst_as);
  put32(out, 52, r.slink_id);
  put32(out, 56, r.account_id);
  put32(out, 64, r.t_class);
  put32(out, 68, r.timestamp);
  return out;
}

std::string rawFile(const std::vector<iptraffic_raw>& records) {
  std::string out;
  for (const iptraffic_raw& r : records) out += rawRecord(r);
  return out;
}

iptraffic_raw asFromRawFile(iptraffic_raw r) {
  // These five fields have no place in rawRecord, so a record read back from a raw file holds 0 in
  // them.
  r.input = r.output = r.pad = r.src_mask = r.dst_mask = 0;
  return r;
}

std::string dataFile(const std::string& directory, int32_t number, const char* suffix) {
  return directory + "iptraffic_raw_" + std::to_string(number) + suffix;
}

std::string withSeparator(const testing_support::ScratchDir& dir) {
  return dir.path() + platform::kPathSeparator;
}

void useUtc() {
  // putenv keeps the pointer: the text must outlive the tests.
  static char utc[] = "TZ=UTC0";
  putenv(utc);
  tzset();
}

CapturedOutput::CapturedOutput(const testing_support::ScratchDir& dir)
    : path_(dir.file("output.txt")), file_(std::fopen(path_.c_str(), "wb")) {
  if (file_ == nullptr) throw std::runtime_error("cannot create " + path_);
  outStream = file_;
}

CapturedOutput::~CapturedOutput() {
  // Cleared before fclose, so writers that follow see no stream rather than a closed file.
  outStream = nullptr;
  std::fclose(file_);
}

std::string CapturedOutput::text() {
  // Flushes buffered writes so that reading the file shows everything written so far.
  std::fflush(file_);
  return readFile(path_);
}

bool operator==(const ProgressCall& a, const ProgressCall& b) {
  return a.phase == b.phase && a.path == b.path && a.done == b.done && a.chosen == b.chosen &&
         a.pathExisted == b.pathExisted;
}

void PrintTo(const ProgressCall& c, std::ostream* os) {
  // Indexed by the phase's value, in the order Begin, FileDone, End.
  static const char* const names[] = {"Begin", "FileDone", "End"};
  *os << names[c.phase] << "(" << c.path << (c.pathExisted ? " [exists]" : "") << ", " << c.done
      << ", " << c.chosen << ")";
}

namespace {

ProgressLog* activeLog = nullptr;

void logProgress(InputFileKind kind, ProgressPhase phase, const char* path, int32_t done,
                 int32_t chosen) {
  if (activeLog == nullptr) return;
  activeLog->kinds.push_back(kind);
  activeLog->record(phase, path, done, chosen);
}

}  // namespace

ProgressLog::ProgressLog(std::string tempDir) : tempDir_(std::move(tempDir)) {
  // Taking over the single hook means the newest log receives the calls; the destructor clears the
  // hook and the pointer.
  activeLog = this;
  scanProgressHook = logProgress;
}

ProgressLog::~ProgressLog() {
  scanProgressHook = nullptr;
  activeLog = nullptr;
}

void ProgressLog::record(ProgressPhase phase, const char* path, int32_t done, int32_t chosen) {
  // A null path is stored as "" with pathExisted false; existence is checked now, before a scan
  // may delete the file.
  ProgressCall call{phase, path != nullptr ? path : "", done, chosen,
                    path != nullptr && fileExists(path)};
  // An empty tempDir turns the rewrite off, since every path would match an empty prefix.
  if (!tempDir_.empty() && call.path.compare(0, tempDir_.size(), tempDir_) == 0) {
    call.path = "<temp>";
  }
  calls.push_back(call);
  // onCall runs after the call is stored, so it can already see it in `calls`.
  if (onCall) onCall(calls.back());
}

std::vector<std::string> summary(const std::vector<ProgressCall>& calls,
                                 const std::string& directory) {
  const std::string prefix = directory + "iptraffic_raw_";
  std::vector<std::string> out;
  for (const ProgressCall& c : calls) {
    if (c.phase != ProgressFileDone) {
      // Begin and End carry no path and no counts.
      const bool plain = c.path.empty() && c.done == 0 && c.chosen == 0;
      out.push_back(std::string(c.phase == ProgressBegin ? "B" : "E") + (plain ? "" : "?"));
    } else {
      std::string name = c.path;
      // Strips the common prefix: directory + "iptraffic_raw_300.dbs" becomes "300.dbs".
      if (name.compare(0, prefix.size(), prefix) == 0) name = name.substr(prefix.size());
      out.push_back("F " + name + " " + std::to_string(c.done) + "/" + std::to_string(c.chosen) +
                    (c.pathExisted ? "" : "!"));
    }
  }
  return out;
}

ProgressCall begin() { return ProgressCall{ProgressBegin, "", 0, 0, false}; }
ProgressCall fileDone(const std::string& path, int32_t done, int32_t chosen) {
  // Expected file reports name files that exist at the call.
  return ProgressCall{ProgressFileDone, path, done, chosen, true};
}
ProgressCall end() { return ProgressCall{ProgressEnd, "", 0, 0, false}; }

std::string PipelineTest::freshDataDir() {
  // Each call makes case1, case2, and so on; the counter lives in the fixture, so it restarts for
  // every test.
  const std::string dir = data.file("case" + std::to_string(++dirCount_));
  std::filesystem::create_directory(dir);
  return dir + platform::kPathSeparator;
}

void PipelineTest::SetUp() {
  settings = Settings{};
  settings.tempPath = temp.path();
  clearCancel();
  scanProgressHook = nullptr;
  // Runs last, after the hook and cancel state are cleared.
  useUtc();
}

void PipelineTest::TearDown() {
  settings = Settings{};
  clearCancel();
  scanProgressHook = nullptr;
  // Also drops outStream, which a CapturedOutput may have set.
  outStream = nullptr;
}

}  // namespace pipeline

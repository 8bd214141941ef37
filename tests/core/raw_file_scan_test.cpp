// The raw-file scan: which files it reads and in which order, its progress
// calls, cancel, clean-up of unpacked copies, reading whole records in
// blocks and segments on worker threads, errors on either side, the mapping
// onto the flow record and the commit rule.
#include "core/raw_file_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "core/record_filters.h"
#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

enum Form { Plain, Compressed, BrokenCompressed };

struct InputFile {
  int32_t number;
  Form form;
};

// Each file's one record carries the file (and its form) in dPkts.
int32_t marker(int32_t number, Form form) { return number * 10 + (form == Compressed ? 1 : 0); }

void makeInputs(const std::string& dir, const std::vector<InputFile>& files, int32_t timestamp) {
  for (const InputFile& f : files) {
    iptraffic_raw r = flow(timestamp);
    r.dPkts = marker(f.number, f.form);
    switch (f.form) {
      case Plain:
        writeFile(dataFile(dir, f.number, ".vrx"), rawRecord(r));
        break;
      case Compressed:
        writeFile(dataFile(dir, f.number, ".vrx.bz2"), bzip2(rawRecord(r)));
        break;
      case BrokenCompressed:
        writeFile(dataFile(dir, f.number, ".vrx.bz2"), "BZh9 and then nothing useful");
        break;
    }
  }
}

std::vector<int32_t> markers(const std::string& db) {
  std::vector<int32_t> out;
  for (const iptraffic_raw& r : readDatabase(db)) out.push_back(r.dPkts);
  return out;
}

// A scan that cancels when the `cancelAt`th record is handed to it.
class CancellingScan : public MyVRXRawToGB {
 public:
  CancellingScan(const std::string& dir, const std::string& output, int cancelAt)
      : MyVRXRawToGB(dir, output), cancelAt_(cancelAt) {}
  bool processRecord(const iptraffic_raw_vrx& record) override {
    if (++calls == cancelAt_) requestCancel();
    return MyVRXRawToGB::processRecord(record);
  }
  int calls = 0;

 private:
  int cancelAt_;
};

// Counts the records handed over, without a database.
class CountingScan : public VRXRawBaseQuery {
 public:
  using VRXRawBaseQuery::VRXRawBaseQuery;
  bool processRecord(const iptraffic_raw_vrx& record) override {
    lastTimestamp = record.timestamp;
    ++count;
    return true;
  }
  void reportProgress(ProgressPhase phase, const char*, int32_t, int32_t) override {
    if (phase == ProgressFileDone) ++filesDone;
  }
  int count = 0;
  int32_t lastTimestamp = 0;
  int filesDone = 0;
};

using RawFileScanTest = PipelineTest;

// Sets the raw scan's segment size and worker count for the life of the
// object, and fails the test in seconds if the work meanwhile deadlocks.
class ScopedTuning {
 public:
  ScopedTuning(size_t segmentRecords, unsigned maxWorkers)
      : saved_(rawScanTuning), watchdog_(30, "RawFileScanTest: segments read by worker threads") {
    rawScanTuning.segmentRecords = segmentRecords;
    rawScanTuning.maxWorkers = maxWorkers;
  }
  ~ScopedTuning() { rawScanTuning = saved_; }
  ScopedTuning(const ScopedTuning&) = delete;
  ScopedTuning& operator=(const ScopedTuning&) = delete;

 private:
  RawScanTuning saved_;
  testing_support::Watchdog watchdog_;
};

// `count` records of file `number`: dPkts holds number * 10000 + position,
// and the protocol (6 or 17) follows an irregular pattern.
std::vector<iptraffic_raw> numbered(int32_t number, int32_t count) {
  std::vector<iptraffic_raw> out;
  for (int32_t i = 0; i < count; ++i) {
    iptraffic_raw r = flow(1000 + i);
    r.dPkts = number * 10000 + i;
    r.prot = (i * i + number / 100) % 7 < 3 ? 6 : 17;
    out.push_back(r);
  }
  return out;
}

// The markers number * 10000 + first .. number * 10000 + last.
std::vector<int32_t> span(int32_t number, int32_t first, int32_t last) {
  std::vector<int32_t> out;
  for (int32_t i = first; i <= last; ++i) out.push_back(number * 10000 + i);
  return out;
}

std::vector<int32_t> joined(std::initializer_list<std::vector<int32_t>> parts) {
  std::vector<int32_t> out;
  for (const std::vector<int32_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Keeps the markers of the records handed over, with the run's filters; the
// record `stopAt` is refused (which ends its file).
class RecordingScan : public MyVRXRawToGB {
 public:
  RecordingScan(const std::string& dir, const std::string& output, int32_t stopAt = -1)
      : MyVRXRawToGB(dir, output), stopAt_(stopAt) {}
  bool processRecord(const iptraffic_raw_vrx& record) override {
    handed.push_back(record.dPkts);
    return record.dPkts != stopAt_;
  }
  std::vector<int32_t> handed;

 private:
  int32_t stopAt_;
};

}  // namespace

TEST_F(RawFileScanTest, ReadsTheChosenFilesInOrderAndReportsEachFileRead) {
  struct Case {
    const char* what;
    std::vector<InputFile> files;
    int32_t begin, end;
    std::vector<std::string> progress;
    std::vector<int32_t> read;  // markers in output order
  } cases[] = {
      {"empty directory", {}, 100, 200, {}, {}},
      {"nothing in the period", {{300, Plain}, {400, Plain}}, 100, 200, {}, {}},
      {"a lone file is read whatever its number", {{50, Plain}}, 100, 200,
       {"B", "F 50.vrx 1/1", "E"}, {500}},
      {"the begin itself is the last file at or before it: read once",
       {{100, Plain}, {200, Plain}, {300, Plain}, {400, Plain}}, 200, 350,
       {"B", "F 300.vrx 1/2", "F 200.vrx 2/2", "E"}, {3000, 2000}},
      {"open end", {{100, Plain}, {200, Plain}, {300, Plain}, {400, Plain}}, 250, -1,
       {"B", "F 200.vrx 1/3", "F 400.vrx 2/3", "F 300.vrx 3/3", "E"}, {2000, 4000, 3000}},
      {"open begin: no boundary file", {{100, Plain}, {200, Plain}, {300, Plain}}, -1, 250,
       {"B", "F 200.vrx 1/2", "F 100.vrx 2/2", "E"}, {2000, 1000}},
      {"skipped copies leave gaps; a compressed copy is read from a temporary file",
       {{100, Plain}, {200, Compressed}, {300, BrokenCompressed}}, -1, -1,
       {"B", "F <temp> 2/3", "F 100.vrx 3/3", "E"}, {2001, 1000}},
      {"a number present plain and compressed is read once, from the compressed copy",
       {{100, Plain}, {100, Compressed}, {200, Plain}}, -1, -1,
       {"B", "F 200.vrx 1/2", "F <temp> 2/2", "E"}, {2000, 1001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = freshDataDir();
    makeInputs(dir, c.files, c.begin != -1 ? c.begin : c.end != -1 ? c.end - 1 : 0);
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      ProgressLog log(temp.path());
      // These cases hold at most one compressed file that unpacks.
      log.onCall = [&](const ProgressCall&) { EXPECT_LE(temp.entries().size(), 1u); };
      MyVRXRawToGB scan(dir, output);
      if (c.begin != -1 || c.end != -1) scan.setPeriod(c.begin, c.end);
      scan.run();
      EXPECT_EQ(summary(log.calls, dir), c.progress);
      for (InputFileKind kind : log.kinds) EXPECT_EQ(kind, RawFile);
    }
    EXPECT_EQ(markers(output), c.read);  // the output was committed and closed
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(RawFileScanTest, CancelAndVanishedFilesEndOrSkipFilesAndCleanUp) {
  // Files are read 300, 200, 100, each of three records; 300 is compressed
  // so that its temporary copy is in play when the cancel comes.
  struct Case {
    const char* what;
    bool cancelBeforeRun;
    int cancelAfterFile;     // cancel from the progress hook after this file (0: never)
    int cancelAtRecord;      // cancel when this record is handed over (0: never)
    bool deleteSecondFile;   // remove 200 after the listing, before any file is read
    std::vector<std::string> progress;
    size_t recordsKept;
  } cases[] = {
      {"cancel before the run", true, 0, 0, false, {"B", "E"}, 0},
      {"cancel from the progress hook", false, 1, 0, false, {"B", "F <temp> 1/3", "E"}, 3},
      {"cancel inside a file", false, 0, 2, false, {"B", "F <temp> 1/3", "E"}, 1},
      {"a file gone after the listing is skipped", false, 0, 0, true,
       {"B", "F <temp> 1/3", "F 100.vrx 3/3", "E"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearCancel();
    const std::string dir = freshDataDir();
    const std::string three = rawFile({flow(0), flow(0), flow(0)});
    writeFile(dataFile(dir, 100, ".vrx"), three);
    writeFile(dataFile(dir, 200, ".vrx"), three);
    writeFile(dataFile(dir, 300, ".vrx.bz2"), bzip2(three));
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      ProgressLog log(temp.path());
      log.onCall = [&](const ProgressCall& call) {
        if (call.phase == ProgressBegin && c.deleteSecondFile) {
          platform::removeFile(dataFile(dir, 200, ".vrx"));
        }
        if (call.phase == ProgressFileDone && call.done == 1 && c.cancelAfterFile == 1) {
          requestCancel();
        }
      };
      CancellingScan scan(dir, output, c.cancelAtRecord);
      if (c.cancelBeforeRun) requestCancel();
      scan.run();
      EXPECT_EQ(summary(log.calls, dir), c.progress);
    }
    EXPECT_EQ(readDatabase(output).size(), c.recordsKept);
    EXPECT_TRUE(temp.entries().empty());
  }
}

// Records the files read, with the temporary files present at each report.
class UnpackWatchingScan : public VRXRawBaseQuery {
 public:
  UnpackWatchingScan(const std::string& dir, int cancelAfter) : VRXRawBaseQuery(dir), cancelAfter_(cancelAfter) {}
  bool processRecord(const iptraffic_raw_vrx& record) override {
    read.push_back(record.dPkts);
    return true;
  }
  void reportProgress(ProgressPhase phase, const char* path, int32_t done, int32_t) override {
    if (phase != ProgressFileDone) return;
    EXPECT_TRUE(fileExists(path)) << path;
    for (const std::string& earlier : paths) EXPECT_FALSE(fileExists(earlier)) << earlier;
    paths.push_back(path);
    positions.push_back(done);
    if (done == cancelAfter_) requestCancel();
  }
  std::vector<int32_t> read;
  std::vector<std::string> paths;
  std::vector<int32_t> positions;

 private:
  int cancelAfter_;
};

// The per-process counter at the end of a temporary name ("..._0000002a.tmp").
unsigned long tempCounter(const std::string& path) {
  return std::stoul(path.substr(path.size() - 12, 8), nullptr, 16);
}

TEST_F(RawFileScanTest, UnpacksAheadYetReadsReportsAndDeletesInListOrder) {
  const std::string dir = freshDataDir();
  makeInputs(dir,
             {{100, Compressed}, {200, Compressed}, {300, Compressed}, {400, BrokenCompressed},
              {500, Compressed}, {600, Compressed}, {700, Compressed}},
             0);
  UnpackWatchingScan scan(dir, 0);
  scan.run();
  EXPECT_EQ(scan.read, (std::vector<int32_t>{7001, 6001, 5001, 3001, 2001, 1001}));
  EXPECT_EQ(scan.positions, (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));
  // Names are made in list order, one for the broken copy too.
  ASSERT_EQ(scan.paths.size(), 6u);
  const unsigned long first = tempCounter(scan.paths[0]);
  const unsigned long expected[] = {0, 1, 2, 4, 5, 6};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(tempCounter(scan.paths[i]) - first, expected[i]) << scan.paths[i];
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(RawFileScanTest, CopiesUnpackedAheadAreDeletedOnCancel) {
  const std::string dir = freshDataDir();
  std::vector<InputFile> files;
  for (int32_t n = 1; n <= 12; ++n) files.push_back({n * 100, Compressed});
  makeInputs(dir, files, 0);
  UnpackWatchingScan scan(dir, 1);
  scan.run();
  EXPECT_EQ(scan.read, (std::vector<int32_t>{12001}));
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(RawFileScanTest, HandsOverEveryWholeRecordAndDropsAPartialLastOne) {
  // Records are read in blocks; the count crosses a block boundary.
  struct Case {
    size_t records;
    size_t extraBytes;
  } cases[] = {{0, 0}, {0, 75}, {2, 0}, {2, 75}, {16384, 0}, {16385, 40}, {40000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    const std::string dir = freshDataDir();
    std::string bytes;
    bytes.reserve(c.records * 76 + c.extraBytes);
    for (size_t i = 0; i < c.records; ++i) bytes += rawRecord(flow(static_cast<int32_t>(i + 1)));
    bytes += std::string(c.extraBytes, '\x7f');
    writeFile(dataFile(dir, 1, ".vrx"), bytes);
    CountingScan scan(dir);
    scan.run();
    EXPECT_EQ(scan.filesDone, 1);
    EXPECT_EQ(scan.count, static_cast<int>(c.records));
    EXPECT_EQ(scan.lastTimestamp, static_cast<int32_t>(c.records));  // records stay in step
    EXPECT_EQ(scan.selectedCount, 0);
  }
}

TEST_F(RawFileScanTest, HandsOverTheTakenRecordsInFileAndRecordOrderAcrossSegments) {
  // Read 600 down to 100; the empty file, the one shorter than a record and
  // the partial last record of 600 hand over nothing.
  struct File {
    int32_t number;
    int32_t records;
    size_t extraBytes;
    bool compressed;
  } files[] = {{600, 1000, 40, false}, {500, 0, 0, false}, {400, 333, 0, true},
               {300, 0, 75, false},    {200, 7, 0, false}, {100, 501, 0, false}};
  std::vector<int32_t> expected;
  for (const File& f : files) {
    const std::string bytes = rawFile(numbered(f.number, f.records)) + std::string(f.extraBytes, '\x06');
    writeFile(dataFile(dataDir(), f.number, f.compressed ? ".vrx.bz2" : ".vrx"),
              f.compressed ? bzip2(bytes) : bytes);
    for (const iptraffic_raw& r : numbered(f.number, f.records)) {
      if (r.prot == 6) expected.push_back(r.dPkts);
    }
  }
  settings.filterProtocol.set(6);
  const std::vector<std::string> progress = {"B", "F 600.vrx 1/6", "F 500.vrx 2/6", "F <temp> 3/6",
                                             "F 300.vrx 4/6", "F 200.vrx 5/6", "F 100.vrx 6/6", "E"};
  struct Case {
    size_t segmentRecords;
    unsigned workers;  // 0: the calling thread reads
  } cases[] = {{7, 4}, {7, 1}, {7, 0}, {1, 4}, {16384, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.segmentRecords) + " records per segment, " +
                 std::to_string(c.workers) + " workers");
    ScopedTuning tuning(c.segmentRecords, c.workers);
    ProgressLog log(temp.path());
    RecordingScan scan(dataDir(), work.file("out" + std::to_string(&c - cases)));
    scan.run();
    EXPECT_EQ(scan.handed, expected);
    EXPECT_EQ(summary(log.calls, dataDir()), progress);
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(RawFileScanTest, AConsumerThatRefusesARecordEndsOnlyTheCurrentFile) {
  // 300, 200 (compressed) and 100, 50 records each, in segments of 4: the
  // rest of the file is dropped though read ahead, the next file is read.
  for (int32_t n : {100, 300}) writeFile(dataFile(dataDir(), n, ".vrx"), rawFile(numbered(n, 50)));
  writeFile(dataFile(dataDir(), 200, ".vrx.bz2"), bzip2(rawFile(numbered(200, 50))));
  struct Case {
    const char* what;
    int32_t stopAt;
    std::vector<int32_t> handed;
  } cases[] = {
      {"first record", 2000000, joined({span(300, 0, 49), span(200, 0, 0), span(100, 0, 49)})},
      {"inside a segment", 2000009, joined({span(300, 0, 49), span(200, 0, 9), span(100, 0, 49)})},
      {"last record of a segment", 2000011,
       joined({span(300, 0, 49), span(200, 0, 11), span(100, 0, 49)})},
      {"last record of the file", 2000049,
       joined({span(300, 0, 49), span(200, 0, 49), span(100, 0, 49)})},
      {"in the last file", 1000020, joined({span(300, 0, 49), span(200, 0, 49), span(100, 0, 20)})},
  };
  ScopedTuning tuning(4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressLog log(temp.path());
    RecordingScan scan(dataDir(), work.file("out" + std::to_string(&c - cases)), c.stopAt);
    scan.run();
    EXPECT_EQ(scan.handed, c.handed);
    EXPECT_EQ(summary(log.calls, dataDir()),
              (std::vector<std::string>{"B", "F 300.vrx 1/3", "F <temp> 2/3", "F 100.vrx 3/3", "E"}));
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(RawFileScanTest, ACancelAmidSegmentsReadAheadEndsTheScanAndDeletesEveryCopy) {
  ScopedTuning tuning(4, 4);
  for (int32_t n : {100, 200, 300, 400}) {
    writeFile(dataFile(dataDir(), n, ".vrx.bz2"), bzip2(rawFile(numbered(n, 100))));
  }
  ProgressLog log(temp.path());
  CancellingScan scan(dataDir(), workDb("out"), 150);  // inside 300, the second file read
  scan.run();
  EXPECT_EQ(summary(log.calls, dataDir()),
            (std::vector<std::string>{"B", "F <temp> 1/4", "F <temp> 2/4", "E"}));
  EXPECT_EQ(scan.calls, 150);
  EXPECT_EQ(readDatabase(workDb("out")).size(), 149u);
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(RawFileScanTest, AnErrorOfTheConsumerOrOfTheRecordTestLeavesRunAfterCleanUp) {
  // Throws from processRecord at one record, or from acceptRecord (on a
  // worker) at another.
  class ThrowingScan : public VRXRawBaseQuery {
   public:
    ThrowingScan(const std::string& dir, int32_t processThrowsAt, int32_t acceptThrowsAt)
        : VRXRawBaseQuery(dir), processThrowsAt_(processThrowsAt), acceptThrowsAt_(acceptThrowsAt) {}
    bool acceptRecord(const iptraffic_raw_vrx& record) override {
      if (record.dPkts == acceptThrowsAt_) throw std::runtime_error("bad record");
      return true;
    }
    bool processRecord(const iptraffic_raw_vrx& record) override {
      if (record.dPkts == processThrowsAt_) throw dbException(FileError, "disk full");
      return true;
    }

   private:
    int32_t processThrowsAt_;
    int32_t acceptThrowsAt_;
  };
  for (int32_t n : {100, 200, 300, 400}) {
    writeFile(dataFile(dataDir(), n, ".vrx.bz2"), bzip2(rawFile(numbered(n, 100))));
  }
  struct Case {
    int32_t processThrowsAt, acceptThrowsAt;
    unsigned workers;
    const char* message;
  } cases[] = {{3000050, -1, 4, "disk full"},
               {-1, 2000017, 4, "bad record"},
               {3000050, -1, 0, "disk full"},
               {-1, 2000017, 0, "bad record"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + ", " + std::to_string(c.workers) + " workers");
    ScopedTuning tuning(4, c.workers);
    ThrowingScan scan(dataDir(), c.processThrowsAt, c.acceptThrowsAt);
    try {
      scan.run();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(RawFileScanTest, ReadsAFileThatAnotherProgramHoldsOpenForWriting) {
  // The newest file may still be open for appending in the program that
  // writes it; the scan reads it all the same.
  const std::string path = dataFile(dataDir(), 1, ".vrx");
  writeFile(path, rawFile(numbered(1, 3)));
  FILE* writer = std::fopen(path.c_str(), "ab");
  ASSERT_NE(writer, nullptr);
  CountingScan scan(dataDir());
  scan.run();
  std::fclose(writer);
  EXPECT_EQ(scan.count, 3);
}

TEST_F(RawFileScanTest, MapsRawFieldsOntoTheFlowRecordWideningNarrowOnesUnsigned) {
  iptraffic_raw r{};
  r.slink_id = -7;
  r.srcaddr = ip(192, 168, 1, 1);
  r.dstaddr = ip(255, 255, 255, 255);
  r.nexthop = ip(10, 0, 0, 254);
  r.input = 11;  // none of these five are in a raw file
  r.output = 12;
  r.pad = 13;
  r.src_mask = 14;
  r.dst_mask = 15;
  r.dPkts = 1234567;
  r.dOctets = static_cast<int32_t>(3000000000u);
  r.First = -1;
  r.Last = INT32_MIN;
  r.srcport = 65535;
  r.dstport = 32768;
  r.tcp_flags = 0x8012;
  r.prot = 200;
  r.tos = 255;
  r.src_as = 65001;
  r.dst_as = 40000;
  r.t_class = 4;
  r.account_id = 987654;
  r.timestamp = 1700000000;
  writeFile(dataFile(dataDir(), 1, ".vrx"), rawRecord(r, 0xFF));
  {
    VRXRawToGB scan(dataDir(), workDb("out"));
    scan.run();
    EXPECT_FALSE(scan.outputDb->isOpen());
  }
  const std::vector<iptraffic_raw> expected = {asFromRawFile(r)};
  EXPECT_EQ(readDatabase(workDb("out")), expected);
}

TEST_F(RawFileScanTest, PeriodTestTakesTheBeginAndRefusesTheEndComparingSigned) {
  const std::vector<int32_t> times = {INT32_MIN, -5, 0, 999, 1000, 1999, 2000, INT32_MAX};
  std::vector<iptraffic_raw> records;
  for (int32_t t : times) records.push_back(flow(t));
  writeFile(dataFile(dataDir(), 7, ".vrx"), rawFile(records));
  struct Case {
    int32_t begin, end;
    std::vector<int32_t> taken;
  } cases[] = {
      {-1, -1, times},
      {1000, 2000, {1000, 1999}},
      {0, -1, {0, 999, 1000, 1999, 2000, INT32_MAX}},
      {-1, 1000, {INT32_MIN, -5, 0, 999}},
      {1000, 1000, {}},
  };
  for (const Case& c : cases) {
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      VRXRawToGB scan(dataDir(), output);
      scan.setPeriod(c.begin, c.end);
      scan.run();
    }
    std::vector<int32_t> taken;
    for (const iptraffic_raw& r : readDatabase(output)) taken.push_back(r.timestamp);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST_F(RawFileScanTest, CommitsAfterEvery10000thInsertAndAtTheEnd) {
  if (platform::kPathSeparator == '\\') {
    GTEST_SKIP() << "Windows keeps a database being written closed to every other reader";
  }
  // What a copy of the working database holds as committed, looked at
  // right after the n-th insert.
  class WatchingScan : public VRXRawToGB {
   public:
    WatchingScan(const std::string& dir, const std::string& output, std::string scratch)
        : VRXRawToGB(dir, output), scratch_(std::move(scratch)) {
      // A commit that syncs is in the file when it returns; an ordinary one
      // may still have its writes under way.
      outputDb->setSyncOnCommit(true);
    }
    bool processRecord(const iptraffic_raw_vrx& record) override {
      const bool goOn = VRXRawToGB::processRecord(record);
      ++inserts;
      if (inserts == 9999 || inserts == 10000 || inserts == 10001) {
        committed.push_back(committedRows(outputPath, scratch_));
        counts.push_back(insertCount);
      }
      return goOn;
    }
    int inserts = 0;
    std::vector<size_t> committed;
    std::vector<int32_t> counts;

   private:
    std::string scratch_;
  };
  std::string bytes;
  for (int32_t i = 0; i < 10002; ++i) bytes += rawRecord(flow(i));
  writeFile(dataFile(dataDir(), 1, ".vrx"), bytes);
  {
    WatchingScan scan(dataDir(), workDb("out"), work.file("copy"));
    scan.run();
    EXPECT_EQ(scan.committed, (std::vector<size_t>{0, 10000, 10000}));
    EXPECT_EQ(scan.counts, (std::vector<int32_t>{9999, 0, 1}));
    EXPECT_EQ(scan.insertCount, 2);
  }
  EXPECT_EQ(readDatabase(workDb("out")).size(), 10002u);
}

TEST_F(RawFileScanTest, AnOutputThatCannotBeOpenedIsAnErrorAndReadsNothing) {
  // Going on without its output would leave the records out of a report
  // that looks complete.
  makeInputs(dataDir(), {{100, Compressed}}, 0);
  ProgressLog log(temp.path());
  VRXRawToGB scan(dataDir(), work.file("missing-dir/out"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(scan.run(), dbException);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(temp.entries().empty());
  EXPECT_FALSE(fileExists(work.file("missing-dir/out")));
}

TEST_F(RawFileScanTest, AnErrorOfTheConsumerLeavesNoTemporaryFile) {
  class FailingConsumer : public VRXRawBaseQuery {
   public:
    using VRXRawBaseQuery::VRXRawBaseQuery;
    bool processRecord(const iptraffic_raw_vrx&) override {
      throw dbException(FileError, "disk full");
    }
  };
  makeInputs(dataDir(), {{100, Compressed}}, 0);
  FailingConsumer scan(dataDir());
  EXPECT_THROW(scan.run(), dbException);
  EXPECT_TRUE(temp.entries().empty());
}

// The database-file scan: which files it reads and in which order, its
// progress calls, cancel, clean-up of unpacked copies, the period test and
// damaged inputs.
#include "core/db_file_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/raw_file_scan.h"
#include "core/record_filters.h"
#include "core/run_error.h"
#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

enum Form { Plain, Compressed, NotADatabase, CompressedNotADatabase, BrokenCompressed };

struct InputFile {
  int32_t number;
  Form form;
};

// The record stored in each input file carries the file (and its form) in
// dPkts, so the output shows the order in which files were read.
int32_t marker(int32_t number, Form form) { return number * 10 + (form == Compressed ? 1 : 0); }

class DbFileScanTest : public PipelineTest {
 protected:
  // Writes the files into `dir`; every record has the time `timestamp`.
  void makeInputs(const std::string& dir, const std::vector<InputFile>& files, int32_t timestamp) {
    for (const InputFile& f : files) {
      iptraffic_raw r = flow(timestamp);
      r.dPkts = marker(f.number, f.form);
      switch (f.form) {
        case Plain:
          writeDatabase(dataFile(dir, f.number, ".dbs"), {r});
          break;
        case Compressed: {
          const std::string scratch = work.file("scratch.dbs");
          writeDatabase(scratch, {r});
          writeFile(dataFile(dir, f.number, ".dbs.bz2"), bzip2(readFile(scratch)));
          std::remove(scratch.c_str());
          break;
        }
        case NotADatabase:
          writeFile(dataFile(dir, f.number, ".dbs"), "this is not a database\n");
          break;
        case CompressedNotADatabase:
          writeFile(dataFile(dir, f.number, ".dbs.bz2"), bzip2("this is not a database\n"));
          break;
        case BrokenCompressed:
          writeFile(dataFile(dir, f.number, ".dbs.bz2"), "BZh9 and then nothing useful");
          break;
      }
    }
  }

  std::vector<int32_t> markers(const std::string& db) {
    std::vector<int32_t> out;
    for (const iptraffic_raw& r : readDatabase(db)) out.push_back(r.dPkts);
    return out;
  }
};

// A scan that requests cancel when the `cancelAt`th record is handed to it.
class CancellingScan : public MyVRXGBToGB {
 public:
  CancellingScan(const std::string& dir, const std::string& output, int cancelAt)
      : MyVRXGBToGB(dir, output), cancelAt_(cancelAt) {}
  bool processRecord(FlowCursor& cursor) override {
    if (++calls == cancelAt_) requestCancel();
    return MyVRXGBToGB::processRecord(cursor);
  }
  int calls = 0;

 private:
  int cancelAt_;
};

}  // namespace

TEST_F(DbFileScanTest, ReadsTheChosenFilesInOrderAndReportsEachFileRead) {
  struct Case {
    const char* what;
    std::vector<InputFile> files;
    int32_t begin, end;
    std::vector<std::string> progress;
    std::vector<int32_t> read;  // markers in output order
  } cases[] = {
      {"empty directory", {}, 100, 200, {}, {}},
      {"nothing in the period", {{100, Plain}, {200, Plain}}, 300, 400, {}, {}},
      {"a lone file is read whatever its number", {{500, Plain}}, 100, 200,
       {"B", "F 500.dbs 1/1", "E"}, {5000}},
      {"inside the period, then the first at or after its end (here the end itself: read once), boundary first",
       {{100, Plain}, {200, Plain}, {300, Plain}, {400, Plain}}, 150, 300,
       {"B", "F 300.dbs 1/2", "F 200.dbs 2/2", "E"}, {3000, 2000}},
      {"open end: no boundary file", {{100, Plain}, {200, Plain}, {300, Plain}, {400, Plain}},
       150, -1, {"B", "F 400.dbs 1/3", "F 300.dbs 2/3", "F 200.dbs 3/3", "E"},
       {4000, 3000, 2000}},
      {"open begin", {{100, Plain}, {200, Plain}, {300, Plain}, {400, Plain}}, -1, 250,
       {"B", "F 300.dbs 1/3", "F 200.dbs 2/3", "F 100.dbs 3/3", "E"}, {3000, 2000, 1000}},
      {"skipped files leave gaps; a compressed copy is read from a temporary file",
       {{100, Plain}, {200, Compressed}, {300, NotADatabase}}, 100, 300,
       {"B", "F <temp> 2/3", "F 100.dbs 3/3", "E"}, {2001, 1000}},
      {"copies that cannot be unpacked or opened are skipped",
       {{100, Plain}, {200, BrokenCompressed}, {300, Plain}, {400, CompressedNotADatabase}}, -1,
       -1, {"B", "F 300.dbs 2/4", "F 100.dbs 4/4", "E"}, {3000, 1000}},
      {"a number present plain and compressed is read once, from the compressed copy",
       {{100, Plain}, {100, Compressed}, {200, Plain}}, -1, -1,
       {"B", "F 200.dbs 1/2", "F <temp> 2/2", "E"}, {2000, 1001}},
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
      MyVRXGBToGB scan(dir, output);
      if (c.begin != -1 || c.end != -1) scan.setPeriod(c.begin, c.end);
      scan.run();
      EXPECT_EQ(summary(log.calls, dir), c.progress);
      for (InputFileKind kind : log.kinds) EXPECT_EQ(kind, DatabaseFile);
    }
    EXPECT_EQ(markers(output), c.read);  // the output was committed and closed
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(DbFileScanTest, CancelEndsTheScanAfterTheCurrentFileAndCleansUp) {
  // Files are read 300, 200, 100; 300 is compressed so that its temporary
  // copy is in play when the cancel comes.
  struct Case {
    const char* what;
    bool beforeRun;
    int afterFileDone;  // cancel from the progress hook after this file (0: never)
    int afterRecords;   // cancel when this record is handed over (0: never)
    std::vector<std::string> progress;
    size_t recordsKept;
  } cases[] = {
      {"cancel before the run", true, 0, 0, {"B", "E"}, 0},
      {"cancel from the progress hook", false, 1, 0, {"B", "F <temp> 1/3", "E"}, 3},
      {"cancel inside a file", false, 0, 2, {"B", "F <temp> 1/3", "E"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearCancel();
    const std::string dir = freshDataDir();
    std::vector<iptraffic_raw> records(3, flow(0));
    writeDatabase(dataFile(dir, 100, ".dbs"), records);
    writeDatabase(dataFile(dir, 200, ".dbs"), records);
    writeDatabase(work.file("scratch.dbs"), records);
    writeFile(dataFile(dir, 300, ".dbs.bz2"), bzip2(readFile(work.file("scratch.dbs"))));
    std::remove(work.file("scratch.dbs").c_str());
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      ProgressLog log(temp.path());
      log.onCall = [&](const ProgressCall& call) {
        if (call.phase == ProgressFileDone && call.done == c.afterFileDone) requestCancel();
      };
      CancellingScan scan(dir, output, c.afterRecords);
      if (c.beforeRun) requestCancel();
      scan.run();
      EXPECT_EQ(summary(log.calls, dir), c.progress);
    }
    EXPECT_EQ(readDatabase(output).size(), c.recordsKept);
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(DbFileScanTest, SetPeriodOfBothScansStoresAscendingBoundsAndIgnoresTwoOpenOnes) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> calls;
    int32_t begin, end;
  } cases[] = {
      {{}, -1, -1},
      {{{100, 200}}, 100, 200},
      {{{200, 100}}, 100, 200},
      {{{100, -1}}, 100, -1},
      {{{-1, 200}}, -1, 200},
      {{{100, 200}, {-1, -1}}, 100, 200},
      {{{100, 200}, {300, -1}}, 300, -1},
      {{{150, 150}}, 150, 150},
  };
  for (const Case& c : cases) {
    VRXGBBaseQuery dbScan("dir/");
    VRXRawBaseQuery rawScan("dir/");
    for (const auto& call : c.calls) {
      dbScan.setPeriod(call.first, call.second);
      rawScan.setPeriod(call.first, call.second);
    }
    EXPECT_EQ(dbScan.periodBegin, c.begin);
    EXPECT_EQ(dbScan.periodEnd, c.end);
    EXPECT_EQ(rawScan.periodBegin, c.begin);
    EXPECT_EQ(rawScan.periodEnd, c.end);
  }
}

TEST_F(DbFileScanTest, PeriodTestTakesTheBeginAndRefusesTheEndComparingSigned) {
  const std::vector<int32_t> times = {-5, 0, 999, 1000, 1999, 2000, INT32_MAX};
  std::vector<iptraffic_raw> records;
  for (int32_t t : times) records.push_back(flow(t));
  writeDatabase(dataFile(dataDir(), 7, ".dbs"), records);
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::vector<int32_t> taken;
  } cases[] = {
      {{}, times},
      {{{1000, 2000}}, {1000, 1999}},
      {{{2000, 1000}}, {1000, 1999}},
      {{{0, -1}}, {0, 999, 1000, 1999, 2000, INT32_MAX}},
      {{{-1, 1000}}, {-5, 0, 999}},
      {{{1000, 1000}}, {}},
      {{{1000, 2000}, {-1, -1}}, {1000, 1999}},
  };
  for (const Case& c : cases) {
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      VRXGBToGB scan(dataDir(), output);
      for (const auto& call : c.calls) scan.setPeriod(call.first, call.second);
      scan.run();
      // The file is read even when the period takes nothing from it.
      EXPECT_EQ(scan.selectedCount, static_cast<int32_t>(times.size()));
    }
    std::vector<int32_t> taken;
    for (const iptraffic_raw& r : readDatabase(output)) taken.push_back(r.timestamp);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST_F(DbFileScanTest, CopiesAReferenceFileWholeAndCommitsEvery10000Inserts) {
  writeFile(dataFile(dataDir(), 1, ".dbs"),
            readFile(testing_support::sharedDir() + "/fixtures/gigabase/d_25000.dbs"));
  const std::string output = workDb("out");
  {
    VRXGBToGB scan(dataDir(), output);
    scan.run();
    EXPECT_EQ(scan.selectedCount, 25000);
    // Commits after the 10000th and 20000th insert, then at the end.
    EXPECT_EQ(scan.insertCount, 5000);
    EXPECT_FALSE(scan.outputDb->isOpen());
  }
  std::vector<iptraffic_raw> copied = readDatabase(output);
  std::vector<iptraffic_raw> original = readDatabase(dataFile(dataDir(), 1, ".dbs"));
  ASSERT_EQ(copied.size(), 25000u);
  EXPECT_TRUE(copied == original);
}

TEST_F(DbFileScanTest, AnOutputThatCannotBeOpenedIsAnErrorAndReadsNothing) {
  makeInputs(dataDir(), {{100, Compressed}}, 0);
  ProgressLog log(temp.path());
  VRXGBToGB scan(dataDir(), work.file("missing-dir/out"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(scan.run(), dbException);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(temp.entries().empty());  // nothing was unpacked
  EXPECT_FALSE(fileExists(work.file("missing-dir/out")));
}

TEST_F(DbFileScanTest, ADamagedInputStopsTheScanNamingTheFile) {
  // A file written by our store whose third row is overwritten in place:
  // its header opens fine, the damage is met while reading the rows.
  std::vector<iptraffic_raw> rows;
  for (int32_t i = 0; i < 5; ++i) {
    iptraffic_raw r = flow(0);
    r.dPkts = 0x5EED0000 + i;
    r.First = 0x0BADF00D;
    rows.push_back(r);
  }
  writeDatabase(work.file("good.dbs"), rows);
  const std::string good = readFile(work.file("good.dbs"));
  const std::string row(reinterpret_cast<const char*>(&rows[2]), sizeof rows[2]);
  const size_t at = good.find(row);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(good.find(row, at + 1), std::string::npos);
  const size_t header = at - 12;  // size, next and prev of the row record
  auto overwrite = [&](size_t from, const std::string& bytes) {
    std::string damaged = good;
    damaged.replace(from, bytes.size(), bytes);
    return damaged;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool compressed;
  } cases[] = {
      {"row record overwritten", overwrite(header, std::string(128, '\xff')), false},
      {"row record overwritten, compressed copy", overwrite(header, std::string(128, '\xff')),
       true},
      {"row size wrong", overwrite(header, std::string("\x10\x27\0\0", 4)), false},
      {"next row is a handle never allocated", overwrite(header + 4, std::string("\xf0\xff\0\0", 4)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = freshDataDir();
    writeDatabase(dataFile(dir, 100, ".dbs"), {flow(0)});  // read first
    const std::string damaged = dataFile(dir, 50, c.compressed ? ".dbs.bz2" : ".dbs");
    writeFile(damaged, c.compressed ? bzip2(c.bytes) : c.bytes);
    const std::string output = work.file(std::string("out") + std::to_string(&c - cases));
    {
      ProgressLog log(temp.path());
      MyVRXGBToGB scan(dir, output);
      try {
        scan.run();
        ADD_FAILURE() << "no error";
      } catch (const DamagedInputError& error) {
        EXPECT_EQ(error.file(), damaged);
      }
      EXPECT_EQ(summary(log.calls, dir), (std::vector<std::string>{"B", "F 100.dbs 1/2"}));
    }
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(DbFileScanTest, AFileDamagedInItsTablesStopsTheScanAtItsOpen) {
  // Damage that the store finds at open, in a copy cut short (a file real
  // GigaBASE wrote, its table descriptor beyond the end) or in a whole
  // file (the page that holds the metatable's index entry zeroed): skipping
  // the file would hide its traffic, as reading it as empty would.
  const std::string fixtures = testing_support::sharedDir() + "/fixtures/gigabase/";
  writeDatabase(work.file("good.dbs"), {flow(0), flow(1)});
  std::string zeroed = readFile(work.file("good.dbs"));
  zeroed.replace(8192, 8192, std::string(8192, '\0'));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", readFile(fixtures + "bad/truncated_d_1MB.dbs")},
      {"second page zeroed", zeroed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = freshDataDir();
    const std::string damaged = dataFile(dir, 50, ".dbs");
    writeFile(damaged, c.bytes);
    writeDatabase(dataFile(dir, 100, ".dbs"), {flow(0)});
    ProgressLog log;
    MyVRXGBToGB scan(dir, work.file(std::string("out") + std::to_string(&c - cases)));
    try {
      scan.run();
      ADD_FAILURE() << "no error";
    } catch (const DamagedInputError& error) {
      EXPECT_EQ(error.file(), damaged);
    }
    EXPECT_TRUE(temp.entries().empty());
  }
}

TEST_F(DbFileScanTest, AnErrorOfTheConsumerIsNotBlamedOnTheInput) {
  // A write error of the working database is a database error of the run,
  // not damage in the input file being read.
  class FailingConsumer : public VRXGBBaseQuery {
   public:
    using VRXGBBaseQuery::VRXGBBaseQuery;
    bool processRecord(FlowCursor&) override { throw dbException(FileError, "disk full"); }
  };
  makeInputs(dataDir(), {{100, Compressed}}, 0);
  FailingConsumer scan(dataDir());
  EXPECT_THROW(scan.run(), dbException);
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(DbFileScanTest, InputsThatTheirWriterHoldsOpenAreRead) {
  // The billing system may still hold the newest file open for writing; a
  // database file is read then as a raw file is.
  writeDatabase(dataFile(dataDir(), 100, ".dbs"), {flow(0)});
  writeFile(dataFile(dataDir(), 200, ".vrx"), rawFile({flow(0), flow(1)}));
  testing_support::FileHeldForWriting database(dataFile(dataDir(), 100, ".dbs"));
  testing_support::FileHeldForWriting raw(dataFile(dataDir(), 200, ".vrx"));
  ASSERT_TRUE(database.held() && raw.held());
  const std::string output = workDb("out.dbs");
  {
    VRXGBToGB scan(dataDir(), output);
    scan.run();
  }
  {
    VRXRawToGB scan(dataDir(), output);
    scan.run();
  }
  EXPECT_EQ(readDatabase(output).size(), 3u);
}

// The CSV report, byte for byte: the three layouts with and without the
// account column, the period lines, units, an empty or missing database,
// and a cancel while writing; rows formatted on worker threads against the
// same rows formatted on the calling thread, with a cancel, an error of the
// cursor and a failed write among them.
#include "core/csv_writer.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/parallel_rows.h"
#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;

namespace {

// The report's code page: the Cyrillic letters А..я of UTF-8 `text` become
// 0xC0..0xFF; ASCII stays. Each "\n" becomes "\r\n".
std::string cp1251(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // The CR goes in front of each LF so that the "\n" line ends of the expected literals match
      // the report's CRLF line ends.
      if (c == '\n') out += '\r';
      out += static_cast<char>(c);
      continue;
    }
    // A lead byte in the last position has no continuation byte to read, so it throws instead of
    // reading past the end.
    if (i + 1 >= text.size()) throw std::runtime_error("bad UTF-8");
    // This joins the 5 low bits of the lead byte to the 6 low bits of the next byte. For example,
    // "А" is D0 90, which gives (0x10 << 6) | 0x10 = 0x410.
    const unsigned code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
    // Only U+0410..U+044F are accepted. Any other two-byte character throws, and so does any
    // three- or four-byte sequence, because its joined code falls outside the range.
    if (code < 0x410 || code > 0x44F) throw std::runtime_error("not in the table");
    // The offset from U+0410 keeps the alphabet's order: U+0410 becomes 0xC0 and U+044F becomes
    // 0xC0 + 0x3F = 0xFF.
    out += static_cast<char>(0xC0 + (code - 0x410));
  }
  return out;
}

constexpr int32_t kDay = 1710028800;  // 10.03.2024 00:00:00 UTC

// Builds a record whose 64-bit volume is split like a group record's. For example, 4500000000
// gives a low word of 205032704 and a pad of 1, while 3000000000 has a pad of 0.
iptraffic_raw row(int32_t t, int32_t src, int32_t dst, uint64_t bytes, int32_t prot,
                  int32_t srcPort, int32_t dstPort, int32_t tClass, int32_t account) {
  // Going through uint32_t keeps only the low 32 bits. A volume such as 3000000000 lands in the
  // int32 field as a negative bit pattern.
  iptraffic_raw r = flow(t, src, dst, static_cast<int32_t>(static_cast<uint32_t>(bytes)));
  r.pad = static_cast<int32_t>(bytes >> 32);  // where group records keep the high bits
  r.prot = prot;
  r.srcport = srcPort;
  r.dstport = dstPort;
  r.t_class = tClass;
  r.account_id = account;
  return r;
}

class CsvWriterTest : public PipelineTest {
 protected:
  // Every report goes through this helper. It captures the output under the work directory, runs
  // one writer with a fixed ordering and expects the write to succeed.
  std::string report(const std::string& db) {
    CapturedOutput output(work);
    GBToCSV writer(db);
    // The secondary order by dOctets decides ties in time. At 11:00 the UDP row of 500 bytes comes
    // before the ICMP row of 20 bytes, and at 10:00 the 4500000000 group comes before the 1536
    // one.
    writer.setCondition("order by timestamp asc,dOctets desc");
    writer.run();
    EXPECT_TRUE(writer.writeSucceeded());
    return output.text();
  }
};

}  // namespace

TEST_F(CsvWriterTest, WritesEachLayoutWithAndWithoutTheAccountColumn) {
  // Collected records (pad 0) for the raw layout, stored out of order.
  const std::vector<iptraffic_raw> collected = {
      row(kDay + 39600, ip(10, 0, 0, 1), ip(10, 0, 0, 3), 20, 1, 0, 0, 0, 77),
      row(kDay + 37800, ip(192, 168, 1, 1), ip(10, 0, 0, 2), 3000000000u, 6, 1024, 80, 2, 77),
      row(kDay + 36000, ip(255, 255, 255, 255), ip(1, 2, 3, 4), 1536, 99, 0, 65535, -1, -5),
      row(kDay + 39600, ip(10, 0, 0, 1), ip(10, 0, 0, 3), 500, 17, 53, 53, 0, 77),
  };
  // Group records as the data aggregation writes them.
  const std::vector<iptraffic_raw> groups = {
      row(kDay + 36000, ip(192, 168, 1, 1), ip(10, 0, 0, 3), 1536, 0, 0, 0, 0, 77),
      row(kDay + 36000, ip(10, 0, 0, 1), ip(10, 0, 0, 2), 4500000000u, 0, 0, 0, 0, 0),
      row(kDay + 39600, ip(10, 0, 0, 1), ip(10, 0, 0, 2), 1048576, 0, 0, 0, 0, 0),
  };
  writeDatabase(workDb("collected"), collected);
  writeDatabase(workDb("groups"), groups);

  // When accountGiven is set, filterAccount is 77, and each expected layout drops its last
  // "Лицевой счет" column.
  struct Case {
    const char* what;
    ReportType type;
    bool accountGiven, hasBegin, hasEnd;
    TrafficUnit unit;
    const char* expected;  // UTF-8, "\n" for each line end
  } cases[] = {
      {"raw records, account column, both period lines", ReportRaw, false, true, true, UnitBytes,
       "\"Начало периода\";\"10.03.2024 00:00:00\";;;;;;;\n"
       "\"Конец периода\";\"11.03.2024 00:00:00\";;;;;;;\n"
       ";;;;;;;;\n"
       "\"Время\";\"Источник\";\"Получатель\";\"Протокол\";\"Порт источника\";"
       "\"Порт получателя\";\"Обьем трафика\";\"Класс трафика\";\"Лицевой счет\"\n"
       "\"10.03.2024 10:00:00\";\"255.255.255.255\";\"1.2.3.4\";\"99\";0;65535;1536;-1;-5\n"
       "\"10.03.2024 10:30:00\";\"192.168.1.1\";\"10.0.0.2\";\"TCP\";1024;80;3000000000;2;77\n"
       "\"10.03.2024 11:00:00\";\"10.0.0.1\";\"10.0.0.3\";\"UDP\";53;53;500;0;77\n"
       "\"10.03.2024 11:00:00\";\"10.0.0.1\";\"10.0.0.3\";\"ICMP\";0;0;20;0;77\n"
       ";;;;;;;;\n"
       "\"Всего\";;;;;;3000002056;;\n"},
      {"raw records, account filter, no period", ReportRaw, true, false, false, UnitKilobytes,
       ";;;;;;;\n"
       "\"Время\";\"Источник\";\"Получатель\";\"Протокол\";\"Порт источника\";"
       "\"Порт получателя\";\"Обьем трафика\";\"Класс трафика\"\n"
       "\"10.03.2024 10:00:00\";\"255.255.255.255\";\"1.2.3.4\";\"99\";0;65535;1,500;-1\n"
       "\"10.03.2024 10:30:00\";\"192.168.1.1\";\"10.0.0.2\";\"TCP\";1024;80;2929687,500;2\n"
       "\"10.03.2024 11:00:00\";\"10.0.0.1\";\"10.0.0.3\";\"UDP\";53;53;0,488;0\n"
       "\"10.03.2024 11:00:00\";\"10.0.0.1\";\"10.0.0.3\";\"ICMP\";0;0;0,020;0\n"
       ";;;;;;;\n"
       "\"Всего\";;;;;;2929689,508;\n"},
      {"aggregated, account column, begin only", ReportAggregated, false, true, false, UnitBytes,
       "\"Начало периода\";\"10.03.2024 00:00:00\";;;\n"
       ";;;;\n"
       "\"Время\";\"Источник\";\"Получатель\";\"Обьем трафика\";\"Лицевой счет\"\n"
       "\"10.03.2024 10:00:00\";\"10.0.0.1\";\"10.0.0.2\";4500000000;0\n"
       "\"10.03.2024 10:00:00\";\"192.168.1.1\";\"10.0.0.3\";1536;77\n"
       "\"10.03.2024 11:00:00\";\"10.0.0.1\";\"10.0.0.2\";1048576;0\n"
       ";;;;\n"
       "\"Всего\";;;4501050112;\n"},
      {"aggregated, account filter, end only", ReportAggregated, true, false, true, UnitMegabytes,
       "\"Конец периода\";\"11.03.2024 00:00:00\";;\n"
       ";;;\n"
       "\"Время\";\"Источник\";\"Получатель\";\"Обьем трафика\"\n"
       "\"10.03.2024 10:00:00\";\"10.0.0.1\";\"10.0.0.2\";4291,534424\n"
       "\"10.03.2024 10:00:00\";\"192.168.1.1\";\"10.0.0.3\";0,001465\n"
       "\"10.03.2024 11:00:00\";\"10.0.0.1\";\"10.0.0.2\";1,000000\n"
       ";;;\n"
       "\"Всего\";;;4292,535889\n"},
      {"summary, account column, begin only", ReportSummary, false, true, false, UnitBytes,
       "\"Начало периода\";\"10.03.2024 00:00:00\";;\n"
       ";;;\n"
       "\"Источник\";\"Получатель\";\"Обьем трафика\";\"Лицевой счет\"\n"
       "\"10.0.0.1\";\"10.0.0.2\";4500000000;0\n"
       "\"192.168.1.1\";\"10.0.0.3\";1536;77\n"
       "\"10.0.0.1\";\"10.0.0.2\";1048576;0\n"
       ";;;\n"
       "\"Всего\";;4501050112;\n"},
      {"summary, account filter, both period lines", ReportSummary, true, true, true,
       static_cast<TrafficUnit>(0),
       "\"Начало периода\";\"10.03.2024 00:00:00\";\n"
       "\"Конец периода\";\"11.03.2024 00:00:00\";\n"
       ";;\n"
       "\"Источник\";\"Получатель\";\"Обьем трафика\"\n"
       "\"10.0.0.1\";\"10.0.0.2\";4500000000\n"
       "\"192.168.1.1\";\"10.0.0.3\";1536\n"
       "\"10.0.0.1\";\"10.0.0.2\";1048576\n"
       ";;\n"
       "\"Всего\";;4501050112\n"},
  };
  // Each case reads the same two databases, so only the settings change from case to case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting the settings keeps a filter or period of the previous case from leaking into this
    // one.
    settings = Settings{};
    settings.reportType = c.type;
    settings.trafficUnit = c.unit;
    // The filter only removes the column. The raw row of account -5 is still listed under a filter
    // of 77.
    if (c.accountGiven) settings.filterAccount.set(77);
    if (c.hasBegin) settings.beginTime.set(kDay);
    // The end is the next midnight, printed as "11.03.2024 00:00:00".
    if (c.hasEnd) settings.endTime.set(kDay + 86400);
    // The raw layout reads the collected records. The aggregated and summary layouts read the
    // group records, whose pad supplies the high 32 bits, as in 4500000000.
    EXPECT_EQ(report(workDb(c.type == ReportRaw ? "collected" : "groups")), cp1251(c.expected));
  }
}

TEST_F(CsvWriterTest, AnEmptyOrMissingDatabaseGivesTheFrameAndATotalOfZero) {
  // "empty" exists with no records, while "missing" is never written. Both must give the same
  // frame with no period lines, since no period is set.
  writeDatabase(workDb("empty"), {});
  struct Case {
    ReportType type;
    TrafficUnit unit;
    const char* expected;
  } cases[] = {
      {ReportRaw, UnitBytes,
       ";;;;;;;;\n"
       "\"Время\";\"Источник\";\"Получатель\";\"Протокол\";\"Порт источника\";"
       "\"Порт получателя\";\"Обьем трафика\";\"Класс трафика\";\"Лицевой счет\"\n"
       ";;;;;;;;\n"
       "\"Всего\";;;;;;0;;\n"},
      {ReportAggregated, UnitKilobytes,
       ";;;;\n"
       "\"Время\";\"Источник\";\"Получатель\";\"Обьем трафика\";\"Лицевой счет\"\n"
       ";;;;\n"
       "\"Всего\";;;0,000;\n"},
      {ReportSummary, UnitMegabytes,
       ";;;\n"
       "\"Источник\";\"Получатель\";\"Обьем трафика\";\"Лицевой счет\"\n"
       ";;;\n"
       "\"Всего\";;0,000000;\n"},
  };
  for (const Case& c : cases) {
    settings.reportType = c.type;
    settings.trafficUnit = c.unit;
    // A zero total keeps the unit's decimals: "0,000" in kilobytes and "0,000000" in megabytes.
    EXPECT_EQ(report(workDb("empty")), cp1251(c.expected)) << c.type;
    EXPECT_EQ(report(workDb("missing")), cp1251(c.expected)) << c.type;
  }
}

TEST_F(CsvWriterTest, ACancelEndsTheRowsAndTheTotalCoversThoseWritten) {
  class CancellingWriter : public GBToCSV {
   public:
    using GBToCSV::GBToCSV;
    // The cancel is requested before the third record is handed on, and that record's row does not
    // appear. Only 100 and 20 are written, so the total is 120.
    int processRecord(FlowCursor& cursor) override {
      if (++calls == 3) requestCancel();
      return GBToCSV::processRecord(cursor);
    }
    int calls = 0;
  };
  writeDatabase(workDb("groups"), {flow(kDay, 1, 2, 100), flow(kDay + 1, 1, 2, 20),
                                   flow(kDay + 2, 1, 2, 3), flow(kDay + 3, 1, 2, 4)});
  settings.reportType = ReportSummary;
  settings.filterAccount.set(1);
  CapturedOutput output(work);
  CancellingWriter writer(workDb("groups"));
  writer.setCondition("order by timestamp asc,dOctets desc");
  writer.run();
  // After the cancel, no further record reaches processRecord, so the count stops at 3.
  EXPECT_EQ(writer.calls, 3);
  EXPECT_EQ(output.text(), cp1251(";;\n"
                                  "\"Источник\";\"Получатель\";\"Обьем трафика\"\n"
                                  "\"0.0.0.1\";\"0.0.0.2\";100\n"
                                  "\"0.0.0.1\";\"0.0.0.2\";20\n"
                                  ";;\n"
                                  "\"Всего\";;120\n"));
}

namespace {

// Sets the blocks and workers of the row formatting for the life of the
// object, and fails the test in seconds if the work meanwhile deadlocks.
class ScopedRowTuning {
 public:
  // The global tuning is saved before it is changed, and the watchdog runs for 30 seconds from
  // construction.
  ScopedRowTuning(size_t blockRecords, unsigned maxWorkers)
      : saved_(parallelRowsTuning), watchdog_(30, "CsvWriterTest: rows formatted by worker threads") {
    parallelRowsTuning.blockRecords = blockRecords;
    parallelRowsTuning.maxWorkers = maxWorkers;
  }
  // Restoring the saved tuning keeps later cases and tests from running with these block and
  // worker counts.
  ~ScopedRowTuning() { parallelRowsTuning = saved_; }
  ScopedRowTuning(const ScopedRowTuning&) = delete;
  ScopedRowTuning& operator=(const ScopedRowTuning&) = delete;

 private:
  ParallelRowsTuning saved_;
  testing_support::Watchdog watchdog_;
};

// `count` records a few seconds to minutes apart, in the query's order, with
// every column varying (group sums beyond 32 bits in a few).
std::vector<iptraffic_raw> manyRows(int count) {
  // Protocols 99 and -1 have no name and are printed as numbers, next to TCP, UDP and ICMP.
  const int32_t protocols[] = {6, 17, 1, 99, -1};
  std::vector<iptraffic_raw> rows;
  for (int i = 0; i < count; ++i) {
    // For i = 7, 57, …, 457 (ten rows), the volume passes 4294967296. Every other volume is 37·i²,
    // at most 37·499² = 9213037.
    const uint64_t bytes = (i % 50 == 7) ? 5000000000u + static_cast<uint64_t>(i) : 37u * static_cast<uint64_t>(i) * i;
    // Times rise strictly by 7 s per row, plus 53 s every tenth row (i = 10 gives kDay + 123). So
    // the query's order is the insertion order with no ties. Accounts cycle through 70..72, and
    // the third address octet is 0 or 1.
    rows.push_back(row(kDay + 7 * i + (i / 10) * 53, ip(10, 0, i / 256 % 256, i % 256),
                       ip(192, 168, 1, i % 7), bytes, protocols[i % 5], 1024 + i, i % 3 == 0 ? 80 : 443,
                       i % 4 - 1, 70 + i % 3));
  }
  return rows;
}

// Throws `error` from the cursor's side when handed record `at` (from 1).
template <class Error>
class FailingWriter : public GBToCSV {
 public:
  FailingWriter(const std::string& db, int at, Error error) : GBToCSV(db), at_(at), error_(error) {}
  // The error is thrown before the base class sees record at_, so that record is never formatted.
  int processRecord(FlowCursor& cursor) override {
    if (++calls_ == at_) throw error_;
    return GBToCSV::processRecord(cursor);
  }

 private:
  int calls_ = 0;
  const int at_;
  const Error error_;
};

}  // namespace

TEST_F(CsvWriterTest, WorkerThreadsWriteTheSameBytesAsTheCallingThread) {
  writeDatabase(workDb("rows"), manyRows(500));
  struct Layout {
    ReportType type;
    bool accountGiven;
    TrafficUnit unit;
  } layouts[] = {
      {ReportRaw, false, UnitKilobytes},
      {ReportAggregated, true, UnitMegabytes},
      {ReportSummary, false, UnitBytes},
  };
  for (const Layout& layout : layouts) {
    settings = Settings{};
    settings.reportType = layout.type;
    settings.trafficUnit = layout.unit;
    if (layout.accountGiven) settings.filterAccount.set(71);
    settings.beginTime.set(kDay);
    std::string inlineText;
    {
      // With zero workers, every row is formatted on the calling thread, which gives the reference
      // bytes for the layout.
      ScopedRowTuning tuning(7, 0);
      inlineText = report(workDb("rows"));
    }
    // Blocks of 7 leave a short last one; 500 ends on a full block; 1000
    // never fills one.
    for (size_t blockRecords : {7, 500, 1000}) {
      for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "type " << layout.type << ", blocks of " << blockRecords
                                        << ", " << workers << " workers");
        // The tuning is restored at the end of each iteration, before the next block size and
        // worker count are set.
        ScopedRowTuning tuning(blockRecords, workers);
        EXPECT_EQ(report(workDb("rows")), inlineText);
      }
    }
  }
}

TEST_F(CsvWriterTest, ACancelAmongWorkersEndsTheRowsWithTheTotalOfThoseWritten) {
  class CancellingWriter : public GBToCSV {
   public:
    using GBToCSV::GBToCSV;
    int processRecord(FlowCursor& cursor) override {
      // A cancel on the 100th call leaves rows 1..99. That is 14 full blocks of 7 and one row of a
      // fifteenth, so the cancel falls inside a block.
      if (++calls == 100) requestCancel();
      return GBToCSV::processRecord(cursor);
    }
    int calls = 0;
  };
  const std::vector<iptraffic_raw> rows = manyRows(500);
  writeDatabase(workDb("rows"), rows);
  // A database of just the first 99 rows gives the bytes expected from the cancelled run,
  // including the total of those 99 rows.
  writeDatabase(workDb("first99"), std::vector<iptraffic_raw>(rows.begin(), rows.begin() + 99));
  settings.reportType = ReportRaw;
  std::string expected;
  {
    ScopedRowTuning tuning(7, 0);
    // The expected text is formatted on the calling thread with no cancel, then compared with
    // three workers below.
    expected = report(workDb("first99"));
  }
  ScopedRowTuning tuning(7, 3);
  CapturedOutput output(work);
  CancellingWriter writer(workDb("rows"));
  writer.setCondition("order by timestamp asc,dOctets desc");
  writer.run();
  // A cancel is not a failed write: the file written so far still counts as a success.
  EXPECT_TRUE(writer.writeSucceeded());
  EXPECT_EQ(output.text(), expected);
}

TEST_F(CsvWriterTest, AnErrorOfTheCursorLeavesTheRunWithTheWorkersStopped) {
  writeDatabase(workDb("rows"), manyRows(500));
  settings.reportType = ReportRaw;
  // Before the first block is full (no worker yet), and with blocks in the
  // workers' hands.
  for (int at : {3, 300}) {
    SCOPED_TRACE(at);
    // If run() waits forever for workers after the throw, the watchdog fails the test within 30
    // seconds.
    ScopedRowTuning tuning(7, 3);
    CapturedOutput output(work);
    FailingWriter<dbException> damaged(workDb("rows"), at, dbException(DatabaseCorrupted, "damaged"));
    // The run must pass the cursor's error on with its own type: first a database error, then
    // std::bad_alloc.
    EXPECT_THROW(damaged.run(), dbException);
    FailingWriter<std::bad_alloc> exhausted(workDb("rows"), at, std::bad_alloc());
    EXPECT_THROW(exhausted.run(), std::bad_alloc);
  }
}

TEST_F(CsvWriterTest, AFailedWriteIsReportedWhetherWorkersOrTheCallingThreadWrite) {
  writeDatabase(workDb("rows"), manyRows(500));
  settings.reportType = ReportRaw;
  // Zero workers writes on the calling thread, and three workers writes through the worker path.
  // The same limit must be noticed on both paths.
  for (unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    ScopedRowTuning tuning(7, workers);
    CapturedOutput output(work);
    // 2000 bytes is far below the report of 500 raw rows, so a write fails partway through.
    testing_support::FileSizeLimit limit(2000);
    if (!limit.active()) GTEST_SKIP() << "no file-size limit on this platform";
    GBToCSV writer(workDb("rows"));
    writer.setCondition("order by timestamp asc,dOctets desc");
    // The failure does not throw from run(). It shows only through writeSucceeded().
    writer.run();
    EXPECT_FALSE(writer.writeSucceeded());
  }
}

// The record filters of both filtering scans: the traffic-class lists and
// the seven filter values, each compared with the field as the input file
// holds it.
#include "core/record_filters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;
using testing_support::writeFile;

namespace {

// Starts from flow(1000, src, dst, 1) and overwrites the filtered fields; dPkts carries a marker
// so the tests can tell which records a scan kept.
iptraffic_raw flowWith(int32_t marker, int32_t tClass, int32_t account, int32_t slink, int32_t src,
                       int32_t dst, int32_t srcPort, int32_t dstPort, int32_t prot) {
  iptraffic_raw r = flow(1000, src, dst, 1);
  r.dPkts = marker;
  r.t_class = tClass;
  r.account_id = account;
  r.slink_id = slink;
  r.srcport = srcPort;
  r.dstport = dstPort;
  r.prot = prot;
  return r;
}

// Each helper runs one scan over the file in dataDir() and returns the markers of the records it
// wrote out, in output order.
class RecordFiltersTest : public PipelineTest {
 protected:
  // The markers (dPkts) of the records that each scan takes from one input
  // file of its kind, in file order.
  std::vector<int32_t> takenByDbScan() {
    // runs_ gives every run its own output file, so one case never reads another case's output;
    // the inner block ends the scan object's life before its output is read.
    const std::string output = work.file("db" + std::to_string(++runs_));
    { MyVRXGBToGB(dataDir(), output).run(); }
    return markers(output);
  }
  std::vector<int32_t> takenByRawScan() {
    const std::string output = work.file("raw" + std::to_string(++runs_));
    { MyVRXRawToGB(dataDir(), output).run(); }
    return markers(output);
  }

 private:
  // readDatabase yields records in stored order, so the markers keep the order the scan wrote
  // them.
  static std::vector<int32_t> markers(const std::string& db) {
    std::vector<int32_t> out;
    for (const iptraffic_raw& r : readDatabase(db)) out.push_back(r.dPkts);
    return out;
  }
  int runs_ = 0;
};

}  // namespace

TEST_F(RecordFiltersTest, EachFilterTakesExactlyTheRecordsWithItsValueInBothScans) {
  // Narrow raw fields with their top bit set show that they are widened
  // without sign: source port 65535, destination port 65535, protocol 200
  // and 255.
  const std::vector<iptraffic_raw> records = {
      flowWith(1, 1, 100, 10, ip(10, 0, 0, 1), ip(192, 168, 1, 1), 1024, 80, 6),
      flowWith(2, 2, 200, 20, ip(10, 0, 0, 2), ip(10, 0, 0, 9), 65535, 443, 17),
      flowWith(3, 3, 100, 10, ip(10, 0, 0, 1), ip(10, 0, 0, 9), 80, 80, 200),
      flowWith(4, 7, 300, 30, ip(255, 255, 255, 255), ip(10, 0, 0, 1), 5000, 65535, 255),
  };
  // The same four records go into a database file and a raw file with the same index, so both
  // scans see identical input.
  writeDatabase(dataFile(dataDir(), 1, ".dbs"), records);
  writeFile(dataFile(dataDir(), 1, ".vrx"), rawFile(records));

  struct Case {
    const char* what;
    std::function<void(Settings&)> set;
    std::vector<int32_t> taken;
  } cases[] = {
      {"nothing given", [](Settings&) {}, {1, 2, 3, 4}},
      {"account", [](Settings& s) { s.filterAccount.set(100); }, {1, 3}},
      {"service link", [](Settings& s) { s.filterServiceLink.set(20); }, {2}},
      {"source address", [](Settings& s) { s.filterSrcAddr.set(ip(10, 0, 0, 1)); }, {1, 3}},
      {"source address above 127", [](Settings& s) { s.filterSrcAddr.set(-1); }, {4}},
      {"destination address", [](Settings& s) { s.filterDstAddr.set(ip(192, 168, 1, 1)); }, {1}},
      {"source port", [](Settings& s) { s.filterSrcPort.set(65535); }, {2}},
      {"destination port", [](Settings& s) { s.filterDstPort.set(80); }, {1, 3}},
      {"destination port 65535", [](Settings& s) { s.filterDstPort.set(65535); }, {4}},
      {"protocol 6", [](Settings& s) { s.filterProtocol.set(6); }, {1}},
      {"protocol 200", [](Settings& s) { s.filterProtocol.set(200); }, {3}},
      {"protocol 255", [](Settings& s) { s.filterProtocol.set(255); }, {4}},
      {"all given values must match",
       [](Settings& s) {
         // Account 100 keeps records 1 and 3 and port 80 keeps both, but only record 1 has
         // protocol 6.
         s.filterAccount.set(100);
         s.filterDstPort.set(80);
         s.filterProtocol.set(6);
       },
       {1}},
      {"values of different records",
       [](Settings& s) {
         // Account 100 matches records 1 and 3 while link 20 matches only record 2; no record has
         // both, so nothing is taken.
         s.filterAccount.set(100);
         s.filterServiceLink.set(20);
       },
       {}},
      {"incoming classes",
       [](Settings& s) {
         // With ClassIncoming only the incoming list applies; the class 2 in the outgoing list is
         // ignored.
         s.classFilter = ClassIncoming;
         s.incomingClasses.append(1);
         s.outgoingClasses.append(2);
       },
       {1}},
      {"outgoing classes as a range",
       [](Settings& s) {
         // The range includes both ends: classes 2 and 3 keep records 2 and 3.
         s.classFilter = ClassOutgoing;
         s.outgoingClasses.appendRange(2, 3);
       },
       {2, 3}},
      {"a class named twice and inside a range",
       [](Settings& s) {
         // Class 3 is listed three times in all, yet record 3 appears once in the output; record 4
         // has class 7, outside the list.
         s.classFilter = ClassPaid;
         s.paidClasses.append(3);
         s.paidClasses.append(3);
         s.paidClasses.appendRange(1, 3);
       },
       {1, 2, 3}},
      {"an empty paid list takes nothing", [](Settings& s) { s.classFilter = ClassPaid; }, {}},
      {"no class filter ignores the lists",
       [](Settings& s) {
         // classFilter is still ClassNone, so every record passes whatever the lists hold.
         s.incomingClasses.append(1);
         s.paidClasses.append(2);
       },
       {1, 2, 3, 4}},
      {"class and value together",
       [](Settings& s) {
         // Classes 2..3 keep records 2 and 3, and account 100 leaves only record 3.
         s.classFilter = ClassOutgoing;
         s.outgoingClasses.appendRange(2, 3);
         s.filterAccount.set(100);
       },
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settings{} clears every field, so the fixture's temp path is saved and put back before each
    // case sets its own values.
    const std::string tempPath = settings.tempPath;
    settings = Settings{};
    settings.tempPath = tempPath;
    c.set(settings);
    EXPECT_EQ(takenByDbScan(), c.taken);
    EXPECT_EQ(takenByRawScan(), c.taken);
  }
}

// The single record matches the destination port filter; a begin of 1000 keeps it and 1001 drops
// it in both scans, so the period test applies whatever the filters allow.
TEST_F(RecordFiltersTest, ThePeriodComesFirst) {
  const std::vector<iptraffic_raw> records = {
      flowWith(1, 1, 100, 10, 0, 0, 0, 80, 6),
  };
  writeDatabase(dataFile(dataDir(), 1, ".dbs"), records);
  writeFile(dataFile(dataDir(), 1, ".vrx"), rawFile(records));
  settings.filterDstPort.set(80);
  for (int32_t begin : {1000, 1001}) {
    const size_t expected = begin == 1000 ? 1 : 0;
    const std::string dbOut = work.file("db" + std::to_string(begin));
    const std::string rawOut = work.file("raw" + std::to_string(begin));
    {
      MyVRXGBToGB dbScan(dataDir(), dbOut);
      dbScan.setPeriod(begin, -1);
      dbScan.run();
      MyVRXRawToGB rawScan(dataDir(), rawOut);
      rawScan.setPeriod(begin, -1);
      rawScan.run();
    }
    EXPECT_EQ(readDatabase(dbOut).size(), expected);
    EXPECT_EQ(readDatabase(rawOut).size(), expected);
  }
}

// Record 1 holds 65536 + 1024, 65536 + 80 and 256 + 6, whose low 16 or 8 bits would equal the
// filters 1024, 80 and 6; record 2 holds -1, whose low bits would equal 65535 and 255.
TEST_F(RecordFiltersTest, AStoredValueBeyondTheRawWidthNeverMatchesAPortOrProtocol) {
  // A database file may hold 32-bit values that no raw file could: they are
  // compared whole, not cut to 16 or 8 bits.
  writeDatabase(dataFile(dataDir(), 1, ".dbs"),
                {flowWith(1, 0, 0, 0, 0, 0, 65536 + 1024, 65536 + 80, 256 + 6),
                 flowWith(2, 0, 0, 0, 0, 0, -1, -1, -1)});
  struct Case {
    std::function<void(Settings&)> set;
  } cases[] = {
      {[](Settings& s) { s.filterSrcPort.set(1024); }},
      {[](Settings& s) { s.filterDstPort.set(80); }},
      {[](Settings& s) { s.filterProtocol.set(6); }},
      {[](Settings& s) { s.filterSrcPort.set(65535); }},
      {[](Settings& s) { s.filterProtocol.set(255); }},
  };
  for (const Case& c : cases) {
    // All three filters are cleared before each case, so exactly one of them is set per run.
    settings.filterSrcPort = OptionalInt{};
    settings.filterDstPort = OptionalInt{};
    settings.filterProtocol = OptionalInt{};
    c.set(settings);
    // `&c - cases` prints the index of the failing case.
    EXPECT_TRUE(takenByDbScan().empty()) << &c - cases;
  }
}

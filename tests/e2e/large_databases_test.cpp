// Database files as the billing system writes them for a busy hour: half a
// million rows, a file that ends before the size its header records (pages
// allocated and never written), and a copy of it cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/input_files.h"
#include "e2e/e2e_support.h"
#include "e2e/sample_traffic.h"

namespace e2e {
namespace {

const char kDataName[] = "iptraffic_raw_1200000000";

std::string fixture() {
  return testing_support::sharedDir() + "/fixtures/gigabase/large/grown_index_short_file.dbs.bz2";
}

// The fixture, unpacked once per run of the suite.
const std::string& unpackedFixture() {
  static testing_support::ScratchDir dir;
  static const std::string bytes = [] {
    const std::string target = dir.file("short.dbs");
    FILE* in = std::fopen(fixture().c_str(), "rb");
    const bool ok = in != nullptr && unpackBzip2(in, target);  // closes `in`
    return ok ? testing_support::readFile(target) : std::string();
  }();
  EXPECT_EQ(bytes.size(), 77799424u) << "the fixture did not unpack";
  return bytes;
}

}  // namespace

TEST(LargeDatabases, AFileEndingBeforeItsAllocatedSizeIsReadWhole) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? ".dbs.bz2" : ".dbs");
    Sandbox box;
    const std::string name = std::string(kDataName) + (compressed ? ".dbs.bz2" : ".dbs");
    testing_support::writeFile(box.dataFile(name),
                               compressed ? testing_support::readFile(fixture()) : unpackedFixture());
    // Every 40000th row has source port 1024: rows from the first to the
    // last of the file, each with the volume the fixture was made with.
    const RunResult result = box.run({"-noi", "-q", "-path=data", "-s=7", "-sp=1024", "-stdout"});
    expectCleanExit(box, result);
    EXPECT_EQ(result.err, "");
    std::string expected;
    for (uint32_t i = 0; i < 524288; i += 40000) {
      expected += std::to_string(40 + i % 1500) + "\n";
    }
    std::istringstream lines(result.out);
    std::string line, volumes;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 7; ++i) std::getline(fields, field, '\t');
      volumes += field + "\n";
    }
    EXPECT_EQ(volumes, expected);
  }
}

TEST(LargeDatabases, ACopyCutShortStopsTheRun) {
  const std::string cut = unpackedFixture().substr(0, 20000000);
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? ".dbs.bz2" : ".dbs");
    Sandbox box;
    const std::string name = std::string(kDataName) + (compressed ? ".dbs.bz2" : ".dbs");
    testing_support::writeFile(box.dataFile(name), compressed ? bzip2(cut) : cut);
    const RunResult result = box.run({"-noi", "-q", "-path=data", "-s=7", "-out=report.csv"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(box.tempEntries(), std::vector<std::string>{}) << "temporary files left behind";
    EXPECT_EQ(box.rootEntries(), kOnlyInputs) << "a report was left behind";
    // One line on standard error, naming the file the operator knows,
    // compressed or not.
    EXPECT_EQ(result.err.rfind(consoleText("Файл данных поврежден, обработка прервана: "), 0), 0u) << result.err;
    EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

}  // namespace e2e

// The SQL dump, byte for byte: statement boundaries at 1000 rows, and a
// dump cut short by a cancel that still loads.
#include "core/sql_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/core/pipeline_fixtures.h"

using namespace pipeline;

namespace {

const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS iptraffic_raw (slink_id INT,srcaddr INT,dstaddr INT,nexthop INT,"
    "input INT,output INT,dPkts INT,dOctets INT,First INT,Last INT,srcport INT,dstport INT,"
    "pad INT,tcp_flags INT,prot INT,tos INT,src_as INT,dst_as INT,src_mask INT,dst_mask INT,"
    "t_class INT,account_id INT,timestamp INT);\r\n";

// Record i: every field different, signs mixed, the extremes present; the
// timestamp (last field) is i, so the dump's order is fixed.
iptraffic_raw numbered(int32_t i) {
  int32_t field[23];
  for (int k = 0; k < 22; ++k) field[k] = (k % 2 ? -1 : 1) * (i * 31 + k);
  field[1] = ip(200, 1, 2, 3) + i;  // a source address above 127.255.255.255
  field[5] = i % 2 ? INT32_MIN : INT32_MAX;
  field[22] = i;
  iptraffic_raw r;
  std::memcpy(&r, field, sizeof r);
  return r;
}

std::string rowText(const iptraffic_raw& r) {
  int32_t field[23];
  std::memcpy(field, &r, sizeof field);
  std::string text = "(";
  for (int k = 0; k < 23; ++k) text += (k ? "," : "") + std::to_string(field[k]);
  return text + ")";
}

// The dump of records 0..n-1 in statements of at most 1000 rows.
std::string expectedDump(int32_t n) {
  std::string dump = kCreate;
  for (int32_t first = 0; first < n; first += 1000) {
    dump += "INSERT INTO iptraffic_raw VALUES ";
    for (int32_t i = first; i < n && i < first + 1000; ++i) {
      dump += (i != first ? "," : "") + rowText(numbered(i));
    }
    dump += ";\r\n";
  }
  return dump;
}

std::string tail(const std::string& text) {
  return text.size() > 200 ? text.substr(text.size() - 200) : text;
}

class SqlWriterTest : public PipelineTest {
 protected:
  std::string database(int32_t n) {
    const std::string path = work.file("in" + std::to_string(n));
    std::vector<iptraffic_raw> records;
    for (int32_t i = n - 1; i >= 0; --i) records.push_back(numbered(i));  // the query sorts
    writeDatabase(path, records);
    return path;
  }
};

// Cancels when the `cancelAt`th record is handed over.
class CancellingWriter : public GBToMySQL {
 public:
  CancellingWriter(const std::string& path, int cancelAt) : GBToMySQL(path), cancelAt_(cancelAt) {}
  int processRecord(FlowCursor& cursor) override {
    if (++calls == cancelAt_) requestCancel();
    return GBToMySQL::processRecord(cursor);
  }
  int calls = 0;

 private:
  int cancelAt_;
};

}  // namespace

TEST_F(SqlWriterTest, WritesStatementsOfAtMost1000Rows) {
  for (int32_t n : {0, 1, 999, 1000, 1001, 2500}) {
    const std::string db = database(n);
    CapturedOutput output(work);
    GBToMySQL writer(db);
    writer.setCondition("order by timestamp asc");
    writer.run();
    EXPECT_TRUE(writer.writeSucceeded());
    EXPECT_TRUE(output.text() == expectedDump(n)) << n << " records, ending:\n" << tail(output.text());
  }
}

TEST_F(SqlWriterTest, AMissingDatabaseGivesTheCreateLineAlone) {
  CapturedOutput output(work);
  GBToMySQL writer(workDb("missing"));
  writer.run();
  EXPECT_EQ(output.text(), kCreate);
}

TEST_F(SqlWriterTest, ACancelledDumpEndsAfterTheLastCompleteRowAndStillLoads) {
  const std::string db = database(2500);
  // The statement in progress is closed: no trailing comma, no empty INSERT.
  for (int32_t rowsWritten : {0, 1, 999, 1000, 1001, 1500}) {
    clearCancel();
    CapturedOutput output(work);
    CancellingWriter writer(db, rowsWritten + 1);
    writer.setCondition("order by timestamp asc");
    writer.run();
    EXPECT_EQ(writer.calls, rowsWritten + 1);
    EXPECT_TRUE(output.text() == expectedDump(rowsWritten))
        << rowsWritten << " rows, ending:\n" << tail(output.text());
  }
}

#include "core/sql_writer.h"

#include <cstring>
#include <memory>

#include "core/settings.h"

namespace {

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS iptraffic_raw (slink_id INT,srcaddr INT,dstaddr INT,nexthop "
    "INT,input INT,output INT,dPkts INT,dOctets INT,First INT,Last INT,srcport INT,dstport "
    "INT,pad INT,tcp_flags INT,prot INT,tos INT,src_as INT,dst_as INT,src_mask INT,dst_mask "
    "INT,t_class INT,account_id INT,timestamp INT);\r\n";
const char kInsert[] = "INSERT INTO iptraffic_raw VALUES ";
const char kStatementEnd[] = ";\r\n";
constexpr int32_t kRowsPerStatement = 1000;

}  // namespace

void GBToMySQL::run() {
  std::unique_ptr<OutputBuffer> buffer(new OutputBuffer(outStream));
  OutputBuffer& out = *buffer;
  out_ = &out;
  out.put(kCreateTable);
  try {
    GBBaseQuery::run();
  } catch (...) {
    out_ = nullptr;
    throw;
  }
  out_ = nullptr;
  if (rowsInStatement > 0) {
    out.put(kStatementEnd);
    rowsInStatement = 0;
  }
  writeFailed_ = !out.flush();
}

int GBToMySQL::processRecord(FlowCursor& cursor) {
  if (isCancelRequested()) return 0;
  if (rowsLeft == 0) rowsLeft = selectedCount;
  OutputBuffer& out = *out_;
  // The separator goes before a row, not after it: a dump cut short by a
  // cancel then ends on a complete row and run() can close the statement.
  if (rowsInStatement == 0) {
    out.put(kInsert, sizeof kInsert - 1);
  } else {
    out.put(',');
  }

  int32_t field[23];  // the record's fields in record order
  std::memcpy(field, cursor.get(), sizeof field);
  char* p = out.reserve(23 * 12 + 8);
  char* const start = p;
  *p++ = '(';
  for (int i = 0; i < 23; ++i) {
    if (i != 0) *p++ = ',';
    p += formatInt(field[i], p);
  }
  *p++ = ')';
  out.commit(static_cast<size_t>(p - start));

  ++rowsInStatement;
  --rowsLeft;
  if (rowsInStatement == kRowsPerStatement || rowsLeft == 0) {
    out.put(kStatementEnd, sizeof kStatementEnd - 1);
    rowsInStatement = 0;
  }
  return 1;
}

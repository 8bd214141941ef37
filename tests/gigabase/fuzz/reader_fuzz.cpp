// libFuzzer target over the reader: the input is a database file. It is
// opened read-only and read in stored order and sorted (with a budget small
// enough to spill). Any outcome but a crash, a sanitizer report or a hang is
// fine: a refused open, a dbException, or rows.
//
// Build: cmake -DOSTREL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ (target gigabase_reader_fuzz);
// run:   gigabase_reader_fuzz -max_len=300000 corpus/ ../shared/fixtures/gigabase
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "gigabase.h"

namespace {

struct fuzz_record {
  int32_t f[23];
  static dbFieldDescriptor* dbDescribeComponents(dbFieldDescriptor*) {
    static const char* names[] = {"slink_id", "srcaddr", "dstaddr", "nexthop", "input", "output",
                                  "dPkts", "dOctets", "First", "Last", "srcport", "dstport", "pad",
                                  "tcp_flags", "prot", "tos", "src_as", "dst_as", "src_mask",
                                  "dst_mask", "t_class", "account_id", "timestamp"};
    dbFieldDescriptor* head = nullptr;
    for (int i = 0; i < 23; ++i) {
      dbFieldDescriptor* fd = dbDescribeField(new dbFieldDescriptor(names[i], 4 * i, 4, 0), nullptr);
      head = head == nullptr ? fd : &(*head, *fd);
    }
    return head;
  }
  static dbTableDescriptor dbDescriptor;
};

dbFieldDescriptor* describe() { return fuzz_record::dbDescribeComponents(nullptr); }

}  // namespace

dbTableDescriptor fuzz_record::dbDescriptor("iptraffic_raw", DETACHED_TABLE, sizeof(fuzz_record), &describe,
                                            nullptr);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/gigabase_fuzz." + std::to_string(platform::currentProcessId()) + ".dbs";
  {
    platform::removeFile(path);
    platform::RandomAccessFile f;
    if (!f.open(path, platform::RandomAccessFile::ReadWriteCreate)) return 0;
    if (size > 0) f.writeAt(0, data, size);
  }
  for (const char* text : {"", "order by timestamp asc, dOctets desc, slink_id"}) {
    dbDatabase db(dbDatabase::dbReadOnly, 64);
    dbCursor<fuzz_record> cursor(&db);
    if (!db.open(path)) break;
    db.setSortBudget(4096);
    try {
      dbQuery q(text);
      if (cursor.select(q) > 0) {
        while (cursor.next()) {
        }
      }
    } catch (const dbException&) {
    }
  }
  platform::removeFile(path);
  return 0;
}

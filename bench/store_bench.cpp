// Store benchmark: inserts N records (default 10 million) into a working
// database one at a time, committing every 10000, then reads them back in
// stored order and with "order by timestamp asc,dOctets desc", printing
// records per second and the peak memory (VmHWM).
//
//   bench_store [records] [directory]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "gigabase.h"

namespace {

// Twenty-three int32 columns. The descriptor lists every one of them so the store can lay out and
// read back whole records.
struct flow {
  int32_t slink_id, srcaddr, dstaddr, nexthop, input, output, dPkts, dOctets, First, Last, srcport,
      dstport, pad, tcp_flags, prot, tos, src_as, dst_as, src_mask, dst_mask, t_class, account_id,
      timestamp;
  TYPE_DESCRIPTOR(flow, (FIELD(slink_id), FIELD(srcaddr), FIELD(dstaddr), FIELD(nexthop), FIELD(input),
                         FIELD(output), FIELD(dPkts), FIELD(dOctets), FIELD(First), FIELD(Last),
                         FIELD(srcport), FIELD(dstport), FIELD(pad), FIELD(tcp_flags), FIELD(prot),
                         FIELD(tos), FIELD(src_as), FIELD(dst_as), FIELD(src_mask), FIELD(dst_mask),
                         FIELD(t_class), FIELD(account_id), FIELD(timestamp)));
};

dbFieldDescriptor* describeFlow() { return flow::dbDescribeComponents(nullptr); }

}  // namespace

// Registers flow as table iptraffic_raw. lookupTable and the cursors reach the table through this
// descriptor.
dbTableDescriptor flow::dbDescriptor("iptraffic_raw", DETACHED_TABLE, sizeof(flow), &describeFlow, nullptr);

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Returns the text after "VmHWM:", including its blanks and unit, which report prints straight
// after "peak". Where the file does not exist, " (unknown)" keeps the same leading blank.
std::string peakMemory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return line.substr(6);
  }
  return " (unknown)";
}

void report(const char* what, uint64_t n, double secs) {
  std::printf("%-44s %10llu records %8.2f s %12.0f records/s   peak%s\n", what,
              static_cast<unsigned long long>(n), secs, n / secs, peakMemory().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  std::string dir = argc > 2 ? argv[2] : ".";
  // The process ID in the name keeps concurrent runs in one directory from sharing a file.
  std::string path = dir + platform::kPathSeparator + "bench_store." +
                     std::to_string(platform::currentProcessId()) + ".dbs";
  try {
    // Insert, committing every 10000 records, as the working databases do.
    auto start = Clock::now();
    {
      dbDatabase db(dbDatabase::dbAllAccess, 2048, 4194304, 524288, 0);
      if (!db.open(path.c_str(), 0, 0)) return 1;
      flow rec{};
      // A fixed seed for the xorshift steps, so every run inserts the same records.
      uint64_t x = 88172645463325252ull;
      int insertCount = 0;
      for (uint64_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        rec.slink_id = static_cast<int32_t>(i);
        rec.srcaddr = static_cast<int32_t>(x);
        rec.dstaddr = static_cast<int32_t>(x >> 32);
        rec.dOctets = static_cast<int32_t>((x >> 20) % 100000);
        // Timestamps fall within 30 days (2592000 s) after 1700000000, dOctets stays below 100000
        // and account_id below 5000.
        rec.timestamp = 1700000000 + static_cast<int32_t>((x >> 40) % 2592000);
        rec.account_id = static_cast<int32_t>(x % 5000);
        dbAnyReference ref;
        db.insertRecord(db.lookupTable(&flow::dbDescriptor), &ref, &rec, false);
        if (++insertCount == 10000) {
          db.commit();
          insertCount = 0;
        }
      }
      // Commits the last partial batch: for n = 25000, commits happen at 10000, 20000 and here for
      // the remaining 5000.
      db.commit();
      db.close();
    }
    report("insert + commit every 10000 + close", n, seconds(start));

    // Opens the file read-only and walks one query. The empty query text selects every record in
    // stored order. Returns a sum of dOctets as a checksum, and exits on a wrong count or a broken
    // order.
    auto readBack = [&](const char* what, const char* text, bool checkOrder) {
      auto t0 = Clock::now();
      dbDatabase db(dbDatabase::dbReadOnly, 4096, 4194304, 524288, 0);
      dbCursor<flow> cursor(&db, dbCursorViewOnly);
      dbQuery query(text);
      if (!db.open(path.c_str(), 0, 0)) std::exit(1);
      uint64_t count = 0, sum = 0;
      bool ordered = true;
      // The start values let the first record pass any ordering test.
      int32_t prevTs = INT32_MIN, prevOct = INT32_MAX;
      if (cursor.select(query) > 0) {
        do {
          const flow* r = cursor.get();
          sum += static_cast<uint32_t>(r->dOctets);
          if (checkOrder) {
            // Timestamps must not decrease, and for equal timestamps dOctets must not increase.
            if (r->timestamp < prevTs || (r->timestamp == prevTs && r->dOctets > prevOct)) ordered = false;
            prevTs = r->timestamp;
            prevOct = r->dOctets;
          }
          ++count;
        } while (cursor.next());
      }
      db.close();
      report(what, count, seconds(t0));
      if (count != n || !ordered) {
        std::printf("ERROR: %llu records read, ordered=%d\n", static_cast<unsigned long long>(count), ordered);
        std::exit(1);
      }
      return sum;
    };
    uint64_t s1 = readBack("read back, stored order", "", false);
    uint64_t s2 = readBack("read back, order by timestamp asc,dOctets desc", "order by timestamp asc,dOctets desc", true);
    // Both passes see the same records, so only their order may differ and the sums must match.
    if (s1 != s2) std::printf("ERROR: checksums differ\n");
    platform::RandomAccessFile f;
    if (f.open(path, platform::RandomAccessFile::ReadOnly)) {
      std::printf("database file: %.1f MiB\n", f.size() / 1048576.0);
    }
  } catch (const dbException& e) {
    std::printf("dbException %d: %s\n", e.getErrCode(), e.what());
    // Removes the database file before returning after a store error.
    platform::removeFile(path);
    return 1;
  }
  platform::removeFile(path);
  std::printf("peak memory (VmHWM):%s\n", peakMemory().c_str());
  return 0;
}

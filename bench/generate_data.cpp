// Generates a data directory of traffic files for the sample report and the
// benchmarks: hourly raw files with a realistic mix of flows, optionally
// bzip2-compressed, optionally some hours as database files written with our
// store. The same arguments always give the same files.
//
//   ostrel_datagen --out DIR [--hours 24] [--records 10000000]
//                  [--start 1200000000] [--seed 1] [--compress all|none|EVERY]
//                  [--dbs-every K]
//
// --compress EVERY compresses every EVERY-th hour (counting from the
// second); --dbs-every K writes every K-th hour (counting from the third) as
// a database file named by the hour's end, as the billing system names them.
#include <bzlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/iptraffic_raw.h"
#include "platform/platform.h"
#include "core/working_db.h"

namespace {

// Defaults used when a flag is absent. parse rejects hours below 1 and negative record counts only
// after all flags are read.
struct Options {
  std::string out;
  int hours = 24;
  long long records = 10000000;
  int32_t start = 1200002400;  // on the hour
  uint32_t seed = 1;
  int compressEvery = 0;  // 0: none, 1: all
  int dbsEvery = 0;
};

// Exits with status 2 and never returns, so parse can call it at any bad argument without
// unwinding.
[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: ostrel_datagen --out DIR [--hours N] [--records N] [--start UNIX]\n"
               "                      [--seed N] [--compress all|none|EVERY] [--dbs-every K]\n");
  std::exit(2);
}

// Reads arguments strictly as flag/value pairs. A flag with no following value, or an unknown
// flag, ends the program through usage. Numbers go through atoi/atoll, so "--hours abc" gives 0
// and is then refused by the hours check.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (key == "--out") {
      o.out = value;
    } else if (key == "--hours") {
      o.hours = std::atoi(value.c_str());
    } else if (key == "--records") {
      o.records = std::atoll(value.c_str());
    } else if (key == "--start") {
      o.start = static_cast<int32_t>(std::atoll(value.c_str()));
    } else if (key == "--seed") {
      o.seed = static_cast<uint32_t>(std::atoll(value.c_str()));
    } else if (key == "--compress") {
      // "--compress 1" means the same as "all". A value that is not a number gives 0, which means
      // no compression.
      o.compressEvery = value == "all" ? 1 : value == "none" ? 0 : std::atoi(value.c_str());
    } else if (key == "--dbs-every") {
      o.dbsEvery = std::atoi(value.c_str());
    } else {
      usage();
    }
  }
  if (o.out.empty() || o.hours < 1 || o.records < 0) usage();
  // Ending the directory with a separator lets main build file names by plain concatenation.
  if (o.out.back() != platform::kPathSeparator) o.out += platform::kPathSeparator;
  return o;
}

// Flows of a busy network: a few thousand accounts with skewed activity,
// local and remote hosts, ports skewed to the usual services, heavy-tailed
// byte counts, mostly TCP.
class FlowMaker {
 public:
  // One mt19937 engine seeded once feeds every draw in a fixed order. The same seed therefore
  // gives the same records, and any change to the order of draws in make changes every later
  // record.
  explicit FlowMaker(uint32_t seed) : random_(seed) {}

  iptraffic_raw make(int32_t timestamp) {
    iptraffic_raw r{};
    const uint32_t account = skewed(5000);
    // Each account owns ten consecutive local host numbers: account 3 gets 30 to 39, and account
    // 4999 gets up to 49999, so the modulo does not wrap.
    const uint32_t localHost = (account * 10 + uniform(10)) % 50000;
    const uint32_t remoteHost = skewed(50000);
    const int32_t local = static_cast<int32_t>(0x0A000000u + localHost);      // 10.0.0.0/16
    const int32_t remote = static_cast<int32_t>(0xC0000000u + remoteHost * 7);  // 192.x.x.x
    const bool outgoing = uniform(2) == 0;
    r.srcaddr = outgoing ? local : remote;
    r.dstaddr = outgoing ? remote : local;
    r.nexthop = static_cast<int32_t>(0x0A0000FEu);
    const uint32_t kind = uniform(100);
    // kind 0 to 79 gives protocol 6, 80 to 96 gives 17, and 97 to 99 gives 1: an 80/17/3 percent
    // split.
    r.prot = kind < 80 ? 6 : kind < 97 ? 17 : 1;
    const int32_t service = servicePort();
    const int32_t ephemeral = static_cast<int32_t>(1024 + uniform(64511));
    r.srcport = outgoing ? ephemeral : service;
    r.dstport = outgoing ? service : ephemeral;
    // Protocol 1 records carry no ports.
    if (r.prot == 1) r.srcport = r.dstport = 0;
    r.dPkts = static_cast<int32_t>(1 + uniform(100));
    r.dOctets = static_cast<int32_t>(heavyTailedBytes());
    // The flow's first packet lies 0 to 299 seconds before its timestamp, and the last packet is
    // at the timestamp.
    r.First = timestamp - static_cast<int32_t>(uniform(300));
    r.Last = timestamp;
    r.tcp_flags = r.prot == 6 ? static_cast<int32_t>(uniform(64)) : 0;
    r.tos = 0;
    r.t_class = outgoing ? 2 : 1;
    // Both identifiers come from the same account draw, so account 0 always pairs slink_id 100000
    // with account_id 1.
    r.slink_id = static_cast<int32_t>(100000 + account);
    r.account_id = static_cast<int32_t>(1 + account);
    r.timestamp = timestamp;
    return r;
  }

 private:
  // Modulo of one 32-bit draw; n must not be zero.
  uint32_t uniform(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  // Zipf-like: low numbers are much more frequent.
  uint32_t skewed(uint32_t n) {
    // Adding 1 and dividing by 2^32+1 keeps u strictly between 0 and 1. Cubing it bunches results
    // near zero: u = 0.5 gives 625 of 5000, so half the draws fall in the lowest eighth.
    double u = (static_cast<double>(random_()) + 1) / 4294967297.0;
    return static_cast<uint32_t>(std::pow(u, 3.0) * n) % n;
  }
  int32_t servicePort() {
    uint32_t p = uniform(100);
    // Percent split of ports: 45 go to 443, 25 to 80, 15 to 53, and the remaining 15 spread over
    // the eight ports below.
    if (p < 45) return 443;
    if (p < 70) return 80;
    if (p < 85) return 53;
    static const int32_t others[] = {22, 25, 110, 123, 143, 993, 3389, 8080};
    return others[uniform(8)];
  }
  uint32_t heavyTailedBytes() {
    double u = (static_cast<double>(random_()) + 1) / 4294967297.0;
    // u near 1 gives about 64 bytes, and u = 0.001 gives about 32000. The smallest possible u
    // gives roughly 3e10, which the cap brings down to 4000000000.
    double bytes = 64.0 / std::pow(u, 0.9);  // Pareto
    return bytes > 4.0e9 ? 4000000000u : static_cast<uint32_t>(bytes);
  }

  std::mt19937 random_;
};

// Writes little-endian regardless of the host's byte order: 0x0A0000FE becomes FE 00 00 0A.
void putLe32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}
// Only the low 16 bits of v are kept.
void putLe16(unsigned char* p, int32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The 76-byte raw file layout of a flow record.
void encodeRaw(const iptraffic_raw& r, unsigned char* b) {
  // Zeroing first leaves the bytes the layout does not set (0-3, 16-19, 44-45, 50-51, 60-63 and
  // 72-75) as zero.
  std::memset(b, 0, 76);
  putLe32(b + 4, r.srcaddr);
  putLe32(b + 8, r.dstaddr);
  putLe32(b + 12, r.nexthop);
  putLe32(b + 20, r.dPkts);
  putLe32(b + 24, r.dOctets);
  putLe32(b + 28, r.First);
  putLe32(b + 32, r.Last);
  putLe16(b + 36, r.srcport);
  putLe16(b + 38, r.dstport);
  putLe16(b + 40, r.tcp_flags);
  b[42] = static_cast<unsigned char>(r.prot);
  b[43] = static_cast<unsigned char>(r.tos);
  putLe16(b + 46, r.src_as);
  putLe16(b + 48, r.dst_as);
  putLe32(b + 52, r.slink_id);
  putLe32(b + 56, r.account_id);
  putLe32(b + 64, r.t_class);
  putLe32(b + 68, r.timestamp);
}

// Returns false so callers can write "return fail(...)" or "ok || fail(...)".
bool fail(const std::string& what) {
  std::fprintf(stderr, "ostrel_datagen: %s\n", what.c_str());
  return false;
}

// Writes the raw records of one hour, compressed or plain.
bool writeRawHour(const std::string& path, const std::vector<iptraffic_raw>& records,
                  bool compress) {
  // Records are encoded in blocks of 4096 (311296 bytes). For example, 10000 records are written
  // as 4096, 4096 and 1808.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail("cannot create " + path);
  std::vector<unsigned char> block(76 * 4096);
  int bzError = BZ_OK;
  // The bzip2 block size is 9 (the largest), with verbosity 0 and workFactor 0, the library
  // default.
  BZFILE* bz = compress ? BZ2_bzWriteOpen(&bzError, file, 9, 0, 0) : nullptr;
  if (compress && bzError != BZ_OK) return fail("cannot compress " + path);
  bool ok = true;
  for (size_t i = 0; i < records.size(); i += 4096) {
    size_t n = std::min<size_t>(4096, records.size() - i);
    for (size_t j = 0; j < n; ++j) encodeRaw(records[i + j], block.data() + 76 * j);
    if (compress) {
      BZ2_bzWrite(&bzError, bz, block.data(), static_cast<int>(76 * n));
      // ok stays false once a write fails, but later blocks are still passed on.
      ok = ok && bzError == BZ_OK;
    } else {
      ok = ok && std::fwrite(block.data(), 76, n, file) == n;
    }
  }
  if (compress) {
    // Closing with abandon 0 flushes the stream's tail into file, so it must come before fclose.
    BZ2_bzWriteClose(&bzError, bz, 0, nullptr, nullptr);
    ok = ok && bzError == BZ_OK;
  }
  // fclose is evaluated first so the file is closed even when an earlier step failed.
  ok = (std::fclose(file) == 0) && ok;
  return ok || fail("cannot write " + path);
}

// Packs `from` into the bzip2 file `to`.
bool compressFile(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  int bzError = BZ_OK;
  BZFILE* bz = out != nullptr ? BZ2_bzWriteOpen(&bzError, out, 9, 0, 0) : nullptr;
  // A failed open of either file makes ok false and skips the loop. Whatever did open is still
  // closed below.
  bool ok = in != nullptr && bz != nullptr && bzError == BZ_OK;
  char chunk[65536];
  size_t n;
  while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    BZ2_bzWrite(&bzError, bz, chunk, static_cast<int>(n));
    ok = bzError == BZ_OK;
  }
  if (bz != nullptr) BZ2_bzWriteClose(&bzError, bz, 0, nullptr, nullptr);
  ok = ok && bzError == BZ_OK;
  if (in != nullptr) std::fclose(in);
  if (out != nullptr) ok = (std::fclose(out) == 0) && ok;
  return ok || fail("cannot compress " + from);
}

// Inserts all records of the hour and commits once. Store errors raised as dbException are handled
// in main.
bool writeDatabaseHour(const std::string& path, const std::vector<iptraffic_raw>& records) {
  std::unique_ptr<dbDatabase> db = makeWritingDatabase();
  if (!db->open(path.c_str(), 0, 0)) return fail("cannot create " + path);
  int32_t count = 0;
  for (const iptraffic_raw& r : records) insertAndCount(*db, r, count);
  db->commit();
  db->close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  FlowMaker maker(o.seed);
  std::vector<iptraffic_raw> records;
  long long made = 0;
  try {
    for (int h = 0; h < o.hours; ++h) {
      // Cumulative rounding makes the counts sum exactly to records. For 10 records over 3 hours:
      // 3, then 6 - 3 = 3, then 10 - 6 = 4.
      const long long count = o.records * (h + 1) / o.hours - made;
      made += count;
      const int32_t hourStart = o.start + h * 3600;
      records.clear();
      records.reserve(static_cast<size_t>(count));
      // count is positive inside this loop, so the division below is defined. With count 4 the
      // offsets are 0, 900, 1800 and 2700 seconds.
      for (long long i = 0; i < count; ++i) {
        // Timestamps spread evenly over the hour, ascending.
        records.push_back(maker.make(hourStart + static_cast<int32_t>(i * 3600 / count)));
      }
      // Picks hours whose index has the same remainder as 2: with K = 3 these are hours 2, 5 and
      // 8, and with K = 1 every hour.
      const bool asDatabase = o.dbsEvery > 0 && h % o.dbsEvery == 2 % o.dbsEvery;
      // With K = 4, hours 1, 5 and 9 are compressed.
      const bool compress = o.compressEvery == 1 || (o.compressEvery > 1 && h % o.compressEvery == 1);
      bool ok;
      if (asDatabase) {
        // Database files are named by the hour's end and raw files by its start. With start
        // 1200002400, hour 2's database is iptraffic_raw_1200013200.dbs.
        const std::string name =
            o.out + "iptraffic_raw_" + std::to_string(hourStart + 3600) + ".dbs";
        ok = writeDatabaseHour(name, records);
        if (ok && compress) {
          ok = compressFile(name, name + ".bz2");
          // The plain database is removed after compressing, leaving only the .dbs.bz2 file.
          platform::removeFile(name);
        }
      } else {
        const std::string name = o.out + "iptraffic_raw_" + std::to_string(hourStart) +
                                 (compress ? ".vrx.bz2" : ".vrx");
        ok = writeRawHour(name, records, compress);
      }
      // Stops at the first failed hour with status 1. Files already written stay in place.
      if (!ok) return 1;
    }
  } catch (const dbException& e) {
    fail(std::string("database error: ") + e.what());
    return 1;
  }
  std::printf("%lld records in %d hourly files in %s\n", made, o.hours, o.out.c_str());
  return 0;
}

// The small crafted data directory that most end-to-end tests run on, and
// the checks every run ends with.
//
// Seven flows over three hours of 1 January 2008 (UTC); times in seconds
// after kHour0, accounts, service links, addresses, ports, protocol, bytes
// and traffic class:
//   iptraffic_raw_<kHour0>.vrx
//     R7  1800  a1 s10  10.0.0.1 -> 192.168.1.1  1030 -> 80    TCP  1000     c1
//     R1    60  a1 s10  10.0.0.1 -> 192.168.1.1  1025 -> 80    TCP  1536     c1
//     R2   120  a2 s20  10.0.0.2 -> 192.168.1.1    53 -> 1030  UDP  1048576  c2
//   iptraffic_raw_<kHour0 + 3600>.vrx.bz2
//     R4  5400  a1 s11  10.0.0.1 -> 8.8.8.8      5000 -> 53    99   100      c1
//     R3  3630  a1 s10  10.0.0.1 -> 192.168.1.1  1026 -> 80    TCP  2048     c3
//   iptraffic_raw_<kHour0 + 10800>.dbs
//     R6  7320  a1 s10  10.0.0.1 -> 192.168.1.1  1028 -> 80    TCP  512      c2
//     R5  7260  a2 s20  10.0.0.1 -> 192.168.1.1  1027 -> 443   TCP  4096     c4
// The database file is named by the end of the hour it holds, the raw files
// by their start, as the billing system names them. R2 and R5 also fill the
// fields that only the dump and -stdout show.
#ifndef OSTREL_TESTS_E2E_SAMPLE_TRAFFIC_H
#define OSTREL_TESTS_E2E_SAMPLE_TRAFFIC_H

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace e2e {

constexpr int32_t kHour0 = 1199145600;  // 01.01.2008 00:00:00 UTC

// kHour0 + offset, as a command-line value.
std::string at(int32_t offset);

void addSampleTraffic(Sandbox& box);

// `lines` joined, each ended with CR LF, in code page 1251: a report file.
std::string reportFile(const std::vector<std::string>& lines);

// The timestamps of the record lines that -stdout wrote, as offsets from
// kHour0.
std::vector<int32_t> stdoutTimes(const std::string& out);

// Every run ends with exit code 0 and nothing left in TEMP.
void expectCleanExit(const Sandbox& box, const RunResult& result);

// What a sandbox holds before the program creates anything in it.
extern const std::vector<std::string> kOnlyInputs;

// The column row of the raw-record report, without the account column.
extern const char kRawColumns[];
// The dump of account 2 (R2 and R5), every field.
std::string dumpOfAccount2();
// The hourly report of account 1 from kHour0 + 1 to kHour0 + 10799, in
// kilobytes.
std::vector<std::string> hourlyReportOfAccount1();

}  // namespace e2e

#endif

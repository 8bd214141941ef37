/*
 * Builds the shared sample traffic the report tests run over: seven flows of accounts 1 and 2,
 * spread over a raw file, a compressed raw file and a database file. Alongside it are the expected
 * outputs for that traffic, namely the SQL dump of account 2 and the hourly report of account 1.
 * Helpers turn expected lines into CP1251 report bytes, pull record times out of standard output
 * and check that a run ended with exit code zero and no temporary files.
 */
#include "e2e/sample_traffic.h"

#include <gtest/gtest.h>

#include <sstream>

namespace e2e {
namespace {

// Value-initialises the record so every unset field is zero, then sets one packet; callers
// override the rest per flow.
iptraffic_raw flow(int32_t offset, int32_t account, int32_t link, int32_t src, int32_t dst,
                   int32_t srcPort, int32_t dstPort, int32_t protocol, int32_t bytes,
                   int32_t trafficClass) {
  iptraffic_raw r{};
  r.timestamp = kHour0 + offset;
  r.account_id = account;
  r.slink_id = link;
  r.srcaddr = src;
  r.dstaddr = dst;
  r.srcport = srcPort;
  r.dstport = dstPort;
  r.prot = protocol;
  r.dOctets = bytes;
  r.t_class = trafficClass;
  r.dPkts = 1;
  return r;
}

// Lines end in CRLF but stay UTF-8, unlike reportFile, which also converts them to CP1251.
std::string dumpFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

// The sandbox root before any output; a run that writes nothing must leave exactly these entries.
const std::vector<std::string> kOnlyInputs = {"TEMP", "bin", "data"};

const char kRawColumns[] =
    R"("Время";"Источник";"Получатель";"Протокол";"Порт источника";"Порт получателя";)"
    R"("Обьем трафика";"Класс трафика")";

std::string dumpOfAccount2() {
  return dumpFile({
      "CREATE TABLE IF NOT EXISTS iptraffic_raw (slink_id INT,srcaddr INT,dstaddr INT,"
      "nexthop INT,input INT,output INT,dPkts INT,dOctets INT,First INT,Last INT,srcport INT,"
      "dstport INT,pad INT,tcp_flags INT,prot INT,tos INT,src_as INT,dst_as INT,src_mask INT,"
      "dst_mask INT,t_class INT,account_id INT,timestamp INT);",
      "INSERT INTO iptraffic_raw VALUES "
      "(20,167772162,-1062731519,167772414,0,0,700,1048576,1199145700,1199145719,"
      "53,1030,0,0,17,8,65001,65002,0,0,2,2,1199145720),"
      "(20,167772161,-1062731519,167772414,3,4,9,4096,1199152850,1199152859,"
      "1027,443,0,24,6,0,0,0,24,16,4,2,1199152860);",
  });
}

// Bytes per hour shown in kilobytes: 1536 + 1000 = 2536 gives 2,477, 100 gives 0,098, and the
// total 5196 gives 5,074.
std::vector<std::string> hourlyReportOfAccount1() {
  return {
      R"("Начало периода";"01.01.2008 00:00:01";;)",
      R"("Конец периода";"01.01.2008 02:59:59";;)",
      R"(;;;)",
      R"("Время";"Источник";"Получатель";"Обьем трафика")",
      R"("01.01.2008 00:00:00";"10.0.0.1";"192.168.1.1";2,477)",
      R"("01.01.2008 01:00:00";"10.0.0.1";"192.168.1.1";2,000)",
      R"("01.01.2008 01:00:00";"10.0.0.1";"8.8.8.8";0,098)",
      R"("01.01.2008 02:00:00";"10.0.0.1";"192.168.1.1";0,500)",
      R"(;;;)",
      R"("Всего";;;5,074)",
  };
}

// Unix seconds as text for -bt and -et; for example, at(1800) is the time of flow r7.
std::string at(int32_t offset) { return std::to_string(kHour0 + offset); }

void addSampleTraffic(Sandbox& box) {
  const int32_t local1 = ip(10, 0, 0, 1), local2 = ip(10, 0, 0, 2);
  const int32_t server = ip(192, 168, 1, 1), dns = ip(8, 8, 8, 8);
  const int32_t tcp = 6, udp = 17;

  iptraffic_raw r1 = flow(60, 1, 10, local1, server, 1025, 80, tcp, 1536, 1);
  iptraffic_raw r2 = flow(120, 2, 20, local2, server, 53, 1030, udp, 1048576, 2);
  r2.nexthop = ip(10, 0, 0, 254);
  r2.dPkts = 700;
  r2.First = kHour0 + 100;
  r2.Last = kHour0 + 119;
  r2.tos = 8;
  r2.src_as = 65001;
  r2.dst_as = 65002;
  iptraffic_raw r7 = flow(1800, 1, 10, local1, server, 1030, 80, tcp, 1000, 1);
  iptraffic_raw r3 = flow(3630, 1, 10, local1, server, 1026, 80, tcp, 2048, 3);
  iptraffic_raw r4 = flow(5400, 1, 11, local1, dns, 5000, 53, 99, 100, 1);
  iptraffic_raw r5 = flow(7260, 2, 20, local1, server, 1027, 443, tcp, 4096, 4);
  // A database record carries the fields that a raw file has no room for.
  r5.nexthop = ip(10, 0, 0, 254);
  r5.input = 3;
  r5.output = 4;
  r5.dPkts = 9;
  r5.First = kHour0 + 7250;
  r5.Last = kHour0 + 7259;
  r5.tcp_flags = 24;
  r5.src_mask = 24;
  r5.dst_mask = 16;
  iptraffic_raw r6 = flow(7320, 1, 10, local1, server, 1028, 80, tcp, 512, 2);

  // Records within each file are out of time order, so every ordered output shows that the program
  // sorts them.
  box.addRawFile(kHour0, {r7, r1, r2});
  box.addRawFile(kHour0 + 3600, {r4, r3}, /*compressed=*/true);
  box.addDatabaseFile(kHour0 + 10800, {r6, r5});
}

std::string reportFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += cp1251(line) + "\r\n";
  return text;
}

// Record lines start with their time; std::stol reads it up to the tab, and subtracting kHour0
// gives offsets such as 120.
std::vector<int32_t> stdoutTimes(const std::string& out) {
  std::vector<int32_t> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;  // progress texts
    times.push_back(static_cast<int32_t>(std::stol(line)) - kHour0);
  }
  return times;
}

void expectCleanExit(const Sandbox& box, const RunResult& result) {
  // Both streams are attached to the exit-code check, so a failure shows what the program printed.
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(box.tempEntries(), std::vector<std::string>{}) << "temporary files left behind";
}

}  // namespace e2e

/*
 * Tests of iptraffic_raw_vrx, which reads fixed 76-byte little-endian records from a stdio stream
 * and turns each one into an iptraffic_raw through toRecord. Each test writes bytes into a
 * ScratchDir file with writeFile and opens that file through OpenFile, which closes it on scope
 * exit. The tests then call read once per record. read throws ioerror when a whole record can no
 * longer be read, so callers loop until that exception.
 */
#include "core/raw_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// 76 bytes: byte i of the record holds i + 1, except where a test puts its own.
std::string sampleRecord() {
  // Each byte holds a different value, so a decoded value shows which offset a field came from:
  // bytes 52..55 hold 53..56, and a field read there is 0x38373635.
  std::string bytes(76, '\0');
  for (int i = 0; i < 76; ++i) bytes[i] = static_cast<char>(i + 1);
  return bytes;
}

// Closes the stream only if fopen succeeded; the tests pass `stream` straight to read without
// checking it.
struct OpenFile {
  explicit OpenFile(const std::string& path) : stream(std::fopen(path.c_str(), "rb")) {}
  ~OpenFile() {
    if (stream) std::fclose(stream);
  }
  FILE* stream;
};

}  // namespace

TEST(RawReader, DecodesLittleEndianFieldsOfEveryWidth) {
  std::string bytes = sampleRecord();
  // srcaddr 01 02 00 00 -> 513; dstaddr FF FF FF FF -> -1; srcport 50 00 -> 80;
  // dstport FF FF -> 65535; prot FF -> 255.
  bytes.replace(4, 4, std::string("\x01\x02\x00\x00", 4));
  bytes.replace(8, 4, std::string("\xff\xff\xff\xff", 4));
  bytes.replace(36, 2, std::string("\x50\x00", 2));
  bytes.replace(38, 2, std::string("\xff\xff", 2));
  bytes[42] = '\xff';
  ScratchDir dir;
  writeFile(dir.file("one.vrx"), bytes);
  OpenFile file(dir.file("one.vrx"));
  iptraffic_raw_vrx raw;
  raw.read(file.stream);
  // spare_0 keeps the untouched bytes 01 02 03 04 from offset 0, assembled little-endian.
  EXPECT_EQ(raw.spare_0, 0x04030201);
  EXPECT_EQ(raw.srcaddr, 513);
  EXPECT_EQ(raw.dstaddr, -1);
  EXPECT_EQ(raw.srcport, 80);
  EXPECT_EQ(raw.dstport, 65535);
  EXPECT_EQ(raw.prot, 255);
  // tos is the single byte at offset 43, which holds 44.
  EXPECT_EQ(raw.tos, 44);
  EXPECT_EQ(raw.spare_72, 0x4c4b4a49);

  iptraffic_raw record;
  raw.toRecord(record);
  // record.dstport holds 65535 here, not -1, so the 16-bit raw value was widened without sign
  // before it was stored.
  EXPECT_EQ(record.dstport, 65535);  // zero-extended, never -1
  EXPECT_EQ(record.prot, 255);
  // The expected values show where toRecord takes each field from: slink_id from bytes 52..55,
  // account_id from 56..59, t_class from 64..67 and timestamp from 68..71.
  EXPECT_EQ(record.slink_id, 0x38373635);
  EXPECT_EQ(record.account_id, 0x3c3b3a39);
  EXPECT_EQ(record.t_class, 0x44434241);
  EXPECT_EQ(record.timestamp, 0x48474645);
  EXPECT_EQ(record.src_as, 0x302f);
  EXPECT_EQ(record.dst_as, 0x3231);
  // These record fields take no bytes from the raw record and come out zero.
  EXPECT_EQ(record.input, 0);
  EXPECT_EQ(record.output, 0);
  EXPECT_EQ(record.pad, 0);
  EXPECT_EQ(record.src_mask, 0);
  EXPECT_EQ(record.dst_mask, 0);
}

TEST(RawReader, YieldsWholeRecordsThenThrowsAtTheEnd) {
  struct Case {
    size_t size;
    int records;
  } cases[] = {{0, 0}, {76, 1}, {3 * 76, 3}, {2 * 76 + 1, 2}, {2 * 76 + 75, 2}};
  ScratchDir dir;
  for (const Case& c : cases) {
    std::string bytes;
    while (bytes.size() < c.size) bytes += sampleRecord();
    // resize cuts the last copy short, so a file of 2 * 76 + 75 bytes holds two whole records and
    // a 75-byte tail that counts as none.
    bytes.resize(c.size);
    writeFile(dir.file("f.vrx"), bytes);
    OpenFile file(dir.file("f.vrx"));
    iptraffic_raw_vrx raw;
    int records = 0;
    // The loop ends only through ioerror; an empty file throws on the first read, which gives zero
    // records.
    try {
      for (;;) {
        raw.read(file.stream);
        ++records;
      }
    } catch (const iptraffic_raw_vrx::ioerror&) {
    }
    EXPECT_EQ(records, c.records) << "file of " << c.size << " bytes";
  }
}

TEST(RawReader, PartialRecordKeepsOnlyCompleteFields) {
  ScratchDir dir;
  // 39 bytes: nine 4-byte fields and srcport complete, one byte of dstport.
  writeFile(dir.file("p.vrx"), sampleRecord().substr(0, 39));
  OpenFile file(dir.file("p.vrx"));
  iptraffic_raw_vrx raw;
  EXPECT_THROW(raw.read(file.stream), iptraffic_raw_vrx::ioerror);
  // Last is bytes 32..35, which hold 33..36; it was read in full before the input ran out.
  EXPECT_EQ(raw.Last, 0x24232221);
  EXPECT_EQ(raw.srcport, 0x2625);
  EXPECT_EQ(raw.dstport, 0);  // one byte of it arrived: not a value
  EXPECT_EQ(raw.timestamp, 0);
}

TEST(RawReader, KeepsNoStateBetweenFiles) {
  ScratchDir dir;
  std::string second = sampleRecord();
  second[68] = 9;
  // The three bytes after the record make the second read of a.vrx fail part-way, leaving a partly
  // filled object in `shared`.
  writeFile(dir.file("a.vrx"), sampleRecord() + "xyz");
  writeFile(dir.file("b.vrx"), second);
  iptraffic_raw_vrx shared;
  {
    OpenFile a(dir.file("a.vrx"));
    shared.read(a.stream);
    EXPECT_THROW(shared.read(a.stream), iptraffic_raw_vrx::ioerror);
  }
  OpenFile b(dir.file("b.vrx"));
  shared.read(b.stream);
  iptraffic_raw_vrx fresh;
  OpenFile b2(dir.file("b.vrx"));
  fresh.read(b2.stream);
  EXPECT_EQ(shared.timestamp, fresh.timestamp);
  EXPECT_EQ(shared.srcaddr, fresh.srcaddr);
  // Byte 68 is the low byte of timestamp, so a value of 9 shows that it came from b.vrx and not
  // from the earlier partial read.
  EXPECT_EQ(shared.timestamp & 0xff, 9);
}

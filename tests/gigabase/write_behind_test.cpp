// Writing a database file on a thread of its own: the writes land in the
// order they were queued, and a failed write is reported, not lost.
#include "gigabase/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_support.h"

using gigabase_internal::PooledBuffer;
using gigabase_internal::WriteBehind;
using testing_support::ScratchDir;

TEST(WriteBehind, WritesLandInQueueOrder) {
  testing_support::Watchdog watchdog(30, "WriteBehind.WritesLandInQueueOrder");
  ScratchDir dir;
  const std::string path = dir.file("f");
  platform::RandomAccessFile file;
  ASSERT_TRUE(file.open(path, platform::RandomAccessFile::ReadWriteCreate));
  {
    WriteBehind writer(file);
    writer.write(0, "aaaaaaaa", 8);
    PooledBuffer block(4);
    std::copy_n("bbbb", 4, block.data());
    writer.write(2, std::move(block), 4);  // overwrites part of the first write
    writer.write(20, "c", 1);
    writer.truncate(12);                   // cuts the last write off again
    writer.write(9, "d", 1);
    std::string error;
    EXPECT_TRUE(writer.drain(&error)) << error;
  }
  file.close();
  EXPECT_EQ(testing_support::readFile(path), std::string("aabbbbaa\0d\0\0", 12));
}

TEST(WriteBehind, AFailedWriteIsReported) {
  testing_support::Watchdog watchdog(30, "WriteBehind.AFailedWriteIsReported");
  ScratchDir dir;
  const std::string path = dir.file("f");
  testing_support::writeFile(path, "0123456789");
  platform::RandomAccessFile file;
  ASSERT_TRUE(file.open(path, platform::RandomAccessFile::ReadOnly));  // every write fails
  WriteBehind writer(file);
  writer.write(0, "x", 1);
  writer.truncate(2);
  std::string error;
  EXPECT_FALSE(writer.drain(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(writer.failed());
  EXPECT_EQ(testing_support::readFile(path), "0123456789");
}

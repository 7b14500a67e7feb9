/*
 * Drives the archive's paged byte streams over small in-memory blocks and a temporary file. The
 * read tests set a window on a block source, move to a position, read, and check both the value
 * and the position. The write tests go the other way, through a sink into a growing byte array
 * whose size is final only after Close. Byte values mostly equal their offsets, so a wrong block
 * or offset shows as a wrong number. Map counts show that blocks are given back, and error counts
 * that a failure is reported once, not on each later call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "core/archive/ArchiveReadStream.h"
#include "core/archive/ArchiveWriteStream.h"
#include "core/archive/PageProviders.h"
#include "ArchiveTestSupport.h"

namespace orrery::archive_stream_tests {
namespace {

using archive_test::ErrorCounter;
using archive_test::VectorPageSource;

// Byte i holds i modulo 256, because the uint8_t counter wraps: in Counting(1000), byte 255 is 255
// and byte 256 is 0 again. Below 256 bytes, a value names its own offset.
std::vector<uint8_t> Counting(size_t count) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

// With 8-byte blocks, the four bytes at 6 come half from block 0 (6, 7) and half from block 1 (8,
// 9). The lowest offset is the lowest byte of the value, hence 0x09080706.
TEST(ArchiveReadStream, AssemblesValueStraddlingTwoBlocksAndEndsInTheSecond) {
  VectorPageSource source(Counting(32), 8);
  ArchiveReadStream stream;
  stream.Open(source, 0, 32);
  stream.Seek(6);
  uint32_t value = 0;
  stream.ReadValue(value);
  EXPECT_EQ(value, 0x09080706u);
  EXPECT_EQ(stream.Position(), 10u);
  // The cursor now lies in the second block: the next read is a fast one
  // from it.
  uint8_t next = 0;
  stream.ReadValue(next);
  EXPECT_EQ(next, 10);
  // Only the block under the cursor is still held. Crossing into block 1 must release block 0, or
  // the count would be 2 here.
  EXPECT_EQ(source.mapped, 1);
  EXPECT_EQ(stream.Close(), 11u);
  EXPECT_EQ(source.mapped, 0);
}

TEST(ArchiveReadStream, CatchesReadPastWindowEndInsideTheFirstBlock) {
  ErrorCounter errors;
  VectorPageSource source(Counting(32), 16);
  ArchiveReadStream stream;
  stream.Open(source, 2, 4);  // window [2, 6) inside block 0
  uint32_t first = 0;
  stream.ReadValue(first);
  EXPECT_EQ(first, 0x05040302u);
  // Starts as all ones, so that the zero expected below can only come from the refused read
  // clearing its target.
  uint16_t beyond = 0xFFFF;
  stream.ReadValue(beyond);  // [6, 8) lies in the block but outside the window
  EXPECT_EQ(beyond, 0);
  EXPECT_TRUE(stream.IsOutOfRange());
  EXPECT_EQ(errors.Errors(), 1);
}

// The window ends at 20, in the middle of block 2 (bytes 16 to 23). The last read would find its
// bytes in the source, so the window has to stop it, not the block or the source length.
TEST(ArchiveReadStream, CatchesReadPastWindowEndInALaterBlock) {
  ErrorCounter errors;
  VectorPageSource source(Counting(64), 8);
  ArchiveReadStream stream;
  stream.Open(source, 0, 20);
  uint8_t buffer[16];
  stream.ReadBytes(buffer, 16);
  uint32_t value = 0;
  stream.ReadValue(value);  // [16, 20): fine
  EXPECT_EQ(value, 0x13121110u);
  EXPECT_FALSE(stream.IsOutOfRange());
  stream.ReadValue(value);  // [20, 24): past the window
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(stream.IsOutOfRange());
  EXPECT_EQ(errors.Errors(), 1);
}

// Reading four bytes at 14 needs [14, 18) of a 16-byte source. The refused read and the three
// after it leave the position alone, which is why Close answers 14 and not a later offset.
TEST(ArchiveReadStream, AfterFirstViolationReadsZerosSilentlyAndCloseGivesPosition) {
  ErrorCounter errors;
  VectorPageSource source(Counting(16), 8);
  ArchiveReadStream stream;
  stream.Open(source, 0, 16);
  stream.Seek(14);
  uint32_t value = 0xFFFFFFFF;
  stream.ReadValue(value);  // past the source end
  EXPECT_EQ(value, 0u);
  for (int i = 0; i < 3; ++i) {
    uint64_t wide = ~uint64_t{0};
    stream.ReadValue(wide);
    EXPECT_EQ(wide, 0u);
  }
  EXPECT_EQ(errors.Errors(), 1);
  EXPECT_EQ(stream.Close(), 14u);
}

// Positions count from the start of the source, not of the window: 4 lies before the window [16,
// 24). The seek alone marks the stream and reports, with no read needed.
TEST(ArchiveReadStream, ReadsBeforeTheWindowStartAreCaught) {
  ErrorCounter errors;
  VectorPageSource source(Counting(32), 8);
  ArchiveReadStream stream;
  stream.Open(source, 16, 8);
  stream.Seek(4);
  EXPECT_TRUE(stream.IsOutOfRange());
  EXPECT_EQ(errors.Errors(), 1);
}

// Align rounds up to the next multiple of four, so 13 becomes 16 while 4 and 8 stay put.
TEST(ArchiveReadStream, AlignMovesOnlyWhenNotAlreadyAligned) {
  VectorPageSource source(Counting(32), 8);
  ArchiveReadStream stream;
  stream.Open(source, 0, 32);
  const struct {
    uint32_t from;
    uint32_t to;
  } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {7, 8}, {8, 8}, {13, 16}};
  for (const auto& c : cases) {
    stream.Seek(c.from);
    stream.Align();
    EXPECT_EQ(stream.Position(), c.to) << "from " << c.from;
  }
  // Aligning to the block end leaves the cursor past the block: the next read
  // still finds the right byte.
  stream.Seek(6);
  stream.Align();
  uint8_t byte = 0;
  stream.ReadValue(byte);
  EXPECT_EQ(byte, 8);
}

// The 150 bytes from 3 cover many 16-byte blocks and start inside one. The count of direct reads
// proves that the bulk bypassed block mapping, and the single read afterwards that the cursor was
// still placed correctly, at 153.
TEST(ArchiveReadStream, LargeReadsGoStraightFromTheSource) {
  VectorPageSource source(Counting(200), 16);
  ArchiveReadStream stream;
  stream.Open(source, 0, 200);
  stream.Seek(3);
  std::vector<uint8_t> out(150);
  stream.ReadBytes(out.data(), 150);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i + 3));
  EXPECT_GT(source.directReads, 0);
  EXPECT_EQ(stream.Position(), 153u);
  uint8_t next = 0;
  stream.ReadValue(next);
  EXPECT_EQ(next, 153);
}

// From 8 in a 40-byte window, 8 items of 4 bytes fill the remaining 32 exactly, while 9 would need
// 36. One refused count damages the stream, so even a single byte is refused afterwards, without a
// second report.
TEST(ArchiveReadStream, CountsThatCannotFitAreRefused) {
  ErrorCounter errors;
  VectorPageSource source(Counting(64), 16);
  ArchiveReadStream stream;
  stream.Open(source, 0, 40);
  stream.Seek(8);
  EXPECT_TRUE(stream.CheckCount(8, 4));   // 32 bytes remain
  EXPECT_FALSE(stream.CheckCount(9, 4));
  EXPECT_EQ(errors.Errors(), 1);
  EXPECT_FALSE(stream.CheckCount(1, 1));  // damaged from now on
  EXPECT_EQ(errors.Errors(), 1);
}

TEST(ArchiveReadStream, FetchImageDataRefusesMissingImageAndOutsideRanges) {
  ErrorCounter errors;
  VectorPageSource source(Counting(16), 8);
  CompanionDataFile image;
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(image.BuildFromBytes("image.bin", bytes, 8));
  ArchiveReadStream stream;
  stream.Open(source, 0, 16);
  EXPECT_EQ(stream.FetchImageData(0, 4), nullptr);
  stream.AttachDataImages(&image, nullptr, nullptr);
  stream.SelectDataImage(0);
  // [4, 8) ends exactly at the end of the 8-byte image and is allowed; [6, 10) below is not. The
  // two errors counted are that one and the fetch made before an image was attached.
  const uint8_t* data = stream.FetchImageData(4, 4);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 5);
  EXPECT_EQ(stream.FetchImageData(6, 4), nullptr);
  EXPECT_EQ(errors.Errors(), 2);
}

// Lengths 0 to 7 meet each remainder of four twice: 5 written bytes get 3 zeros, 4 get none.
TEST(ArchiveWriteStream, AlignWithZerosWritesZeroToThreeBytes) {
  for (uint32_t written = 0; written < 8; ++written) {
    ArchiveByteArray array;
    ByteArrayPageSink sink(array);
    ArchiveWriteStream stream;
    ASSERT_TRUE(stream.Open(sink));
    for (uint32_t i = 0; i < written; ++i) stream.WriteValue(uint8_t{0xAA});
    stream.AlignWithZeros();
    EXPECT_EQ(stream.Position(), (written + 3) & ~3u);
    ASSERT_TRUE(stream.Close());
    ASSERT_EQ(array.Size(), (written + 3) & ~3u);
    for (uint32_t i = written; i < array.Size(); ++i) EXPECT_EQ(array.Data()[i], 0);
  }
}

// Filling a block to its last byte maps the next one at once, so the array is two blocks long
// while the position is only one. Close cuts the array back to the bytes written.
TEST(ArchiveWriteStream, WriteEndingExactlyAtBlockEndMapsTheNextBlock) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  ArchiveWriteStream stream;
  ASSERT_TRUE(stream.Open(sink));
  std::vector<uint8_t> block(kByteArrayBlockSize, 7);
  stream.WriteBytes(block.data(), kByteArrayBlockSize - 4);
  stream.WriteValue(uint32_t{0x01020304});  // ends exactly at the block end
  EXPECT_EQ(array.Size(), 2 * kByteArrayBlockSize);
  EXPECT_EQ(stream.Position(), kByteArrayBlockSize);
  stream.WriteValue(uint8_t{9});
  ASSERT_TRUE(stream.Close());
  ASSERT_EQ(array.Size(), kByteArrayBlockSize + 1);
  EXPECT_EQ(array.Data()[kByteArrayBlockSize], 9);
  // The last byte of the first block is the high byte of 0x01020304, as the value is stored low
  // byte first.
  EXPECT_EQ(array.Data()[kByteArrayBlockSize - 1], 0x01);
  EXPECT_EQ(sink.MapCount(), 0);
}

// The single leading byte shifts the long run by one, so it does not start on a block boundary
// when written or when read back.
TEST(ArchiveWriteStream, LongWritesSpanBlocksAndReadBack) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  ArchiveWriteStream stream;
  ASSERT_TRUE(stream.Open(sink));
  const std::vector<uint8_t> bytes = Counting(1000);
  stream.WriteValue(uint8_t{0xEE});
  stream.WriteBytes(bytes.data(), 1000);
  ASSERT_TRUE(stream.Close());
  ASSERT_EQ(array.Size(), 1001u);
  ByteArrayPageSource source(array);
  ArchiveReadStream reader;
  reader.Open(source, 0, array.Size());
  uint8_t first = 0;
  reader.ReadValue(first);
  std::vector<uint8_t> back(1000);
  reader.ReadBytes(back.data(), 1000);
  EXPECT_EQ(first, 0xEE);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(reader.Close(), 1001u);
  EXPECT_EQ(source.MapCount(), 0);
}

// [5, 25) touches four blocks of 8, the first and last only in part. [30, 50) runs past the 40
// bytes and is refused, and neither call leaves a block mapped.
TEST(ArchivePageSource, ReadRangeCopiesAcrossBlocksAndRefusesRangesPastTheEnd) {
  VectorPageSource source(Counting(40), 8);
  uint8_t out[20] = {};
  ASSERT_TRUE(ArchivePageSource::ReadRange(source, out, 5, 20));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], 5 + i);
  EXPECT_FALSE(ArchivePageSource::ReadRange(source, out, 30, 20));
  EXPECT_EQ(source.mapped, 0);
}

TEST(ArchivePageSource, ReadRangeZeroFillsWhatABlockDoesNotHold) {
  // The second block is missing although the source claims its bytes.
  const std::vector<uint8_t> first = Counting(16);
  MemoryBlockPageSource source({first.data(), nullptr}, 32, 16);
  // Filled with 0xAA so that the zeros expected in the last 8 bytes must have been written by the
  // failed read. The first 12 bytes come from block 0, offsets 4 to 15.
  std::vector<uint8_t> out(20, 0xAA);
  EXPECT_FALSE(ArchivePageSource::ReadRange(source, out.data(), 4, 20));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 4 + i);
  for (int i = 12; i < 20; ++i) EXPECT_EQ(out[i], 0);
}

// The length of 20, not the 16-byte buffer behind it, limits block 1 to 4 bytes. Block 2 lies past
// the end and maps to null, and the direct read of [12, 20) joins both blocks.
TEST(MemoryBlockPageSource, MapsEqualBlocksWithAShortLastBlock) {
  const std::vector<uint8_t> first = Counting(16);
  std::vector<uint8_t> second(16, 0x55);
  MemoryBlockPageSource source({first.data(), second.data()}, 20, 16);
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  source.MapBlock(1, start, end);
  EXPECT_EQ(start, second.data());
  EXPECT_EQ(end - start, 4);
  source.MapBlock(2, start, end);
  EXPECT_EQ(start, nullptr);
  uint8_t out[8];
  ASSERT_TRUE(source.ReadDirect(out, 12, 8));
  EXPECT_EQ(out[3], 15);
  EXPECT_EQ(out[4], 0x55);
}

// Gives each test a file of 100 bytes whose values equal their offsets. In blocks of 16 that makes
// blocks 0 to 6, the last holding only bytes 96 to 99.
class CachedFilePageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file per test: ctest runs the tests of this fixture at the same time.
    path_ = ::testing::TempDir() + "archive_cache_test_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> bytes = Counting(100);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

// The maximum of two cached blocks gives way to mapped ones, which cannot be dropped while in use.
// Releasing block 0 brings the cache back to two by evicting it; blocks 1 and 2 then fit and stay
// cached after their release.
TEST_F(CachedFilePageSourceTest, CacheGrowsWhileAllBlocksAreMappedAndShrinksAfter) {
  CachedFilePageSource source(LabeledString(path_.c_str()), 16, 2);
  ASSERT_TRUE(source.IsOpen());
  EXPECT_EQ(source.GetLength(), 100u);
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  for (int32_t block = 0; block < 3; ++block) source.MapBlock(block, start, end);
  EXPECT_EQ(source.CachedBlockCount(), 3u);  // past the maximum: every block is mapped
  source.UnmapBlock(0);
  EXPECT_EQ(source.CachedBlockCount(), 2u);
  EXPECT_FALSE(source.IsBlockCached(0));
  source.UnmapBlock(1);
  source.UnmapBlock(2);
  EXPECT_EQ(source.CachedBlockCount(), 2u);
  // The last block is short.
  source.MapBlock(6, start, end);
  EXPECT_EQ(end - start, 4);
  EXPECT_EQ(start[3], 99);
  source.UnmapBlock(6);
}

// Uses run 0, 1, 0, 2 in a cache of two. Block 2 pushes out block 1, although block 0 was loaded
// earlier, because mapping a cached block renews its age.
TEST_F(CachedFilePageSourceTest, EvictsTheLeastRecentlyUsedUnmappedBlock) {
  CachedFilePageSource source(LabeledString(path_.c_str()), 16, 2);
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  source.MapBlock(0, start, end);
  source.UnmapBlock(0);
  source.MapBlock(1, start, end);
  source.UnmapBlock(1);
  source.MapBlock(0, start, end);  // block 0 is now the most recent
  source.UnmapBlock(0);
  source.MapBlock(2, start, end);
  source.UnmapBlock(2);
  EXPECT_TRUE(source.IsBlockCached(0));
  EXPECT_FALSE(source.IsBlockCached(1));
  EXPECT_TRUE(source.IsBlockCached(2));
}

TEST_F(CachedFilePageSourceTest, BlocksReadInAnyOrderHoldTheirOwnBytes) {
  CachedFilePageSource source(LabeledString(path_.c_str()), 16, 2);
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  // Forwards, backwards, the short last block, blocks evicted and read
  // again, and direct reads in between.
  for (int32_t block : {0, 1, 2, 6, 0, 3, 2, 2, 5, 1, 4}) {
    source.MapBlock(block, start, end);
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(end - start, block == 6 ? 4 : 16);
    for (int i = 0; i < end - start; ++i) ASSERT_EQ(start[i], block * 16 + i) << "block " << block;
    source.UnmapBlock(block);
    uint8_t direct[8] = {};
    // Stays below 90, so the 8 bytes always end within the 100-byte file. Block 2 gives 74, a read
    // that crosses the block boundary at 80.
    const uint32_t position = static_cast<uint32_t>((block * 37) % 90);
    ASSERT_TRUE(source.ReadDirect(direct, position, 8));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(direct[i], position + i);
  }
  EXPECT_LE(source.CachedBlockCount(), 2u);
}

// The window [10, 90) starts and ends inside blocks and spans six of them, more than the cache's
// maximum of two. Close gives the source position 90, not the 80 bytes read.
TEST_F(CachedFilePageSourceTest, StreamReadsTheFileThroughTheCache) {
  CachedFilePageSource source(LabeledString(path_.c_str()), 16, 2);
  ArchiveReadStream stream;
  stream.Open(source, 10, 80);
  std::vector<uint8_t> out(80);
  stream.ReadBytes(out.data(), 80);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(out[i], 10 + i);
  EXPECT_EQ(stream.Close(), 90u);
}

// Uses plain TEST under another suite name, since a gtest suite cannot mix TEST with TEST_F.
// Asking a source that failed to open for its state and length adds no further error.
TEST(CachedFilePageSource, MissingFileIsReportedAndReadsAsEmpty) {
  ErrorCounter errors;
  CachedFilePageSource source(LabeledString("/nonexistent/archive/file.bin"), 16, 2);
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(source.GetLength(), 0u);
  EXPECT_EQ(errors.Errors(), 1);
}

}  // namespace
}  // namespace orrery::archive_stream_tests

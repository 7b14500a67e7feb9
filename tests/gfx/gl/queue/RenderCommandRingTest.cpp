// The command stream between the queued device and its render thread: a
// small threaded ring forces wraps at every kind of item (words, records,
// arrays, inline blocks, chunks of chunked blocks) and a chunked block
// larger than the whole ring; the reader, on its own thread, must read
// every byte in step. Also the ring's full and empty waits, and the size
// checks that keep hostile sizes out of the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gfx/gl/queue/RenderCommandStream.h"

namespace orrery::render_command_ring_test {
namespace {

// In bytes. The chunked block of a round alone takes 600 bytes or more, so no round fits: the
// writer can finish one only while a reader on another thread frees space.
constexpr uint32_t kSmallRing = 512;

// Seven 4-byte integers make 28 bytes, which does not divide 512, so records do not settle at the
// same few offsets of the ring.
struct Record28 {
  int32_t values[7];
};

// Wraps modulo 256: round 1, index 2 gives 31 + 14 + 1 = 46. As 7 is odd, values repeat only after
// 256 bytes, so a block read a few bytes off its place does not compare equal.
uint8_t PatternByte(int32_t round, uint32_t index) { return static_cast<uint8_t>(round * 31 + index * 7 + 1); }

std::vector<uint8_t> Pattern(int32_t round, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = PatternByte(round, i);
  return bytes;
}

// The sizes of one round: they shift from round to round so that the end of
// the ring falls on every kind of item in turn.
uint32_t ArrayBytes(int32_t round) { return static_cast<uint32_t>((round * 5) % 9) * 20u; }
// Runs through 0 to 100, since 37 and 101 share no factor: round 1 gives 37, round 3 gives 111 %
// 101 = 10. Many sizes are no multiple of 4, and round 0 gives an empty block.
uint32_t InlineBytes(int32_t round) { return static_cast<uint32_t>((round * 37) % 101); }
// From 600 to 616 bytes, so the block exceeds the ring in any round.
uint32_t ChunkedBytes(int32_t round) { return kSmallRing + 88u + static_cast<uint32_t>(round % 5) * 4u; }
// From 257 to 259 bytes: just past half the ring, where AdaptiveBlock changes from one inline item
// to chunks, though the block would still fit the ring whole.
uint32_t LargeAdaptiveBytes(int32_t round) { return kSmallRing / 2 + 1u + static_cast<uint32_t>(round % 3); }

// The stream carries no item types, and of the sizes only the array's is written. ReadRound must
// therefore take the same items in the same order and work out the block sizes from the same
// functions; change both together.
void WriteRound(CommandWriter& out, int32_t round) {
  out.Command(static_cast<RenderCommandId>(10001 + round % 100));
  // A run of words of varying length moves every later item around the ring.
  for (int32_t k = 0; k < (round * 7) % 61; ++k) out.Put<int32_t>(k);
  // The command word repeats after 100 rounds; this word tells such rounds apart.
  out.Put<int32_t>(round);
  Record28 record;
  for (int32_t i = 0; i < 7; ++i) record.values[i] = round * 10 + i;
  out.Put(record);
  const std::vector<uint8_t> array = Pattern(round, ArrayBytes(round));
  out.Put<uint32_t>(ArrayBytes(round));
  out.PutBytes(array.data(), ArrayBytes(round));
  // Each block is seeded with a different round offset (+1, +2, +3), so a block delivered in
  // another one's place fails the comparison.
  const std::vector<uint8_t> inlineBytes = Pattern(round + 1, InlineBytes(round));
  out.AdaptiveBlock(inlineBytes.data(), InlineBytes(round));
  const std::vector<uint8_t> chunked = Pattern(round + 2, ChunkedBytes(round));
  out.ChunkedBlock(chunked.data(), ChunkedBytes(round));
  const std::vector<uint8_t> large = Pattern(round + 3, LargeAdaptiveBytes(round));
  out.AdaptiveBlock(large.data(), LargeAdaptiveBytes(round));
  out.Commit();
}

// Reads one round, noting the kinds of item that wrapped to offset 0.
struct RoundReader {
  CommandReader in;
  // Not owned. The test sets it before the thread starts, because Note and ReadRound use it
  // without a check.
  RingBuffer* ring = nullptr;
  // Kinds seen to wrap at least once; the test looks at it after the join.
  std::set<std::string> wrapped;
  std::vector<uint8_t> staging;
  // Handed by reference to AdaptiveBlock, which may allocate it; stagingSize goes with it. It is
  // kept across rounds and freed with std::free, so a RoundReader must not be copied.
  uint8_t* stagingBlock = nullptr;
  uint32_t stagingSize = 0;
  std::string failure;

  ~RoundReader() { std::free(stagingBlock); }

  // The read position falls only when it goes back to the start: a record begun at 500 and read
  // from 0 ends at 28. An item longer than the ring can pass the end and still finish beyond its
  // start; that goes unnoted, which does no harm because one noted wrap per kind is enough.
  void Note(const char* kind, uint32_t before) {
    if (ring->GetReadPosition() < before) wrapped.insert(kind);
  }

  // Keeps the first failure and returns false, so that callers can return its result directly.
  bool Fail(const std::string& what) {
    if (failure.empty()) failure = what;
    return false;
  }

  bool ReadRound(int32_t round) {
    uint32_t before = ring->GetReadPosition();
    uint32_t id = 0;
    if (!in.Command(id) || id != static_cast<uint32_t>(10001 + round % 100)) return Fail("command word");
    Note("command", before);
    for (int32_t k = 0; k < (round * 7) % 61; ++k) {
      if (in.Get<int32_t>() != k) return Fail("filler word");
    }
    // Taken again after the filler, so that a wrap among the filler words is not credited to this
    // word.
    before = ring->GetReadPosition();
    if (in.Get<int32_t>() != round) return Fail("word");
    Note("word", before);
    before = ring->GetReadPosition();
    const Record28 record = in.Get<Record28>();
    for (int32_t i = 0; i < 7; ++i) {
      if (record.values[i] != round * 10 + i) return Fail("record");
    }
    Note("record", before);
    const uint32_t arrayBytes = in.Get<uint32_t>();
    if (arrayBytes != ArrayBytes(round)) return Fail("array count");
    before = ring->GetReadPosition();
    const uint8_t* array = in.Bytes(arrayBytes);
    // Even an empty array must give a pointer that is not null; only the comparison is skipped for
    // it.
    if (array == nullptr ||
        (arrayBytes != 0 && std::memcmp(array, Pattern(round, arrayBytes).data(), arrayBytes) != 0)) {
      return Fail("array");
    }
    if (arrayBytes != 0) Note("array", before);
    before = ring->GetReadPosition();
    const uint8_t* inlineBytes = in.AdaptiveBlock(InlineBytes(round), stagingBlock, stagingSize);
    if (inlineBytes == nullptr ||
        (InlineBytes(round) != 0 &&
         std::memcmp(inlineBytes, Pattern(round + 1, InlineBytes(round)).data(), InlineBytes(round)) != 0)) {
      return Fail("inline block");
    }
    if (InlineBytes(round) != 0) Note("inline block", before);
    before = ring->GetReadPosition();
    // Cleared first, so that bytes left from the round before cannot pass for new ones.
    staging.assign(ChunkedBytes(round), 0);
    if (!in.ChunkedBlock(staging.data(), ChunkedBytes(round)) || staging != Pattern(round + 2, ChunkedBytes(round))) {
      return Fail("chunked block");
    }
    // A block larger than the ring passes the end inside its chunks.
    Note("chunked block", before);
    const uint8_t* large = in.AdaptiveBlock(LargeAdaptiveBytes(round), stagingBlock, stagingSize);
    if (large == nullptr ||
        std::memcmp(large, Pattern(round + 3, LargeAdaptiveBytes(round)).data(), LargeAdaptiveBytes(round)) != 0) {
      return Fail("block larger than half the ring");
    }
    // Gives the round's space back to the writer. The chunked block cannot wait for this call:
    // being larger than the ring, it has to free space while it is being read.
    in.Release();
    return true;
  }
};

TEST(RenderCommandRing, EveryItemKindWrapsAndTheReaderKeepsStep) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, kSmallRing));
  // Longer than the longest cycle of sizes (101 rounds), so each size function runs through all
  // its values many times.
  constexpr int32_t kRounds = 1000;
  RoundReader reader;
  reader.ring = &ring;
  reader.in.SetBuffer(&ring, false);
  int32_t roundsRead = 0;
  std::thread renderThread([&] {
    for (int32_t round = 0; round < kRounds; ++round) {
      if (!reader.ReadRound(round)) break;
      ++roundsRead;
    }
  });
  CommandWriter out;
  out.SetBuffer(&ring, false);
  for (int32_t round = 0; round < kRounds; ++round) WriteRound(out, round);
  // The join comes before any look at roundsRead or the reader's fields, which are plain variables
  // written by the other thread.
  renderThread.join();
  EXPECT_EQ(roundsRead, kRounds) << "lost step at: " << reader.failure;
  for (const char* kind : {"command", "word", "record", "array", "inline block", "chunked block"}) {
    EXPECT_EQ(reader.wrapped.count(kind), 1u) << kind << " never wrapped";
  }
}

TEST(RenderCommandRing, ARecordingHoldsEveryBlockInlineAndPlaysBackInStep) {
  RingBuffer recording;
  ASSERT_TRUE(recording.Create(kRingBufferGrowable, 0));
  CommandWriter out;
  out.SetBuffer(&recording, true);
  // Larger than half of what the buffer holds at any time: still inline.
  const std::vector<uint8_t> big = Pattern(7, 20000);
  out.Command(kCmdLoadTexture2DData);
  out.AdaptiveBlock(big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_EQ(recording.GetUsedSize(), 4u + 20000u) << "one word and one inline item, no chunks";

  RingBuffer view;
  // The view covers just the used bytes and reads the recording's own storage, so the recording
  // must outlive it.
  view.InitView(recording.GetStorage(), recording.GetUsedSize());
  CommandReader in;
  in.SetBuffer(&view, true);
  uint32_t id = 0;
  ASSERT_TRUE(in.Command(id));
  EXPECT_EQ(id, static_cast<uint32_t>(kCmdLoadTexture2DData));
  uint8_t* staging = nullptr;
  uint32_t stagingSize = 0;
  const uint8_t* bytes = in.AdaptiveBlock(static_cast<uint32_t>(big.size()), staging, stagingSize);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, big.data(), big.size()), 0);
  EXPECT_EQ(staging, nullptr) << "a played recording is read in place";
  // On a view the end of the data gives false, where a threaded ring would wait for more.
  EXPECT_FALSE(in.Command(id)) << "nothing after the end of the recording";
}

TEST(RenderCommandRing, AFullRingHoldsTheWriterAndAnEmptyOneTheReader) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, kSmallRing));
  CommandWriter out;
  out.SetBuffer(&ring, false);
  CommandReader in;
  in.SetBuffer(&ring, false);
  constexpr int32_t kWords = 2000;  // 8000 bytes through a 512-byte ring
  int64_t sum = 0;
  std::thread renderThread([&] {
    // Starts late: the writer fills the ring and must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int32_t i = 0; i < kWords; ++i) {
      sum += in.Get<int32_t>();
      // Space goes back 16 words (64 bytes) at a time, an eighth of the ring.
      if (i % 16 == 15) in.Release();
    }
    in.Release();
    // Now empty: this read waits until the writer's last word arrives.
    sum += in.Get<int32_t>();
  });
  for (int32_t i = 0; i < kWords; ++i) {
    out.Put<int32_t>(i);
    if (i % 16 == 15) out.Commit();
  }
  out.Commit();
  // Gives the reader time to drain the ring and start waiting, so that the reader's wait time
  // below is above zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  out.Put<int32_t>(1000000);
  out.Commit();
  renderThread.join();
  // 0 + 1 + ... + 1999 = 1999000, plus the last word 1000000, makes 2999000. A word lost or read
  // twice changes the sum.
  EXPECT_EQ(sum, static_cast<int64_t>(kWords) * (kWords - 1) / 2 + 1000000);
  EXPECT_GT(ring.GetWriterWaitSeconds(), 0.0);
  EXPECT_GT(ring.GetReaderWaitSeconds(), 0.0);
}

struct SizeCase {
  const char* name;
  int64_t count;
  int64_t elementSize;
  bool fits;
};

class RenderCommandRingSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RenderCommandRingSizes, OnlySizesTheRingCanHoldAreAccepted) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, kSmallRing));
  CommandWriter out;
  out.SetBuffer(&ring, false);
  const SizeCase& c = GetParam();
  EXPECT_EQ(out.ArrayFits(c.count, c.elementSize), c.fits);
  // ItemFits takes a size in bytes, which equals the count only for elements of one byte.
  if (c.elementSize == 1) {
    EXPECT_EQ(out.ItemFits(c.count), c.fits);
  }
}

// The limit includes the ring's full size: 512 passes and 513 does not; 6 * 80 = 480 passes and 7
// * 80 = 560 does not. In the overflow case the true product is 2^64 - 16, which would wrap to a
// small or negative number if it were multiplied without a check.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderCommandRingSizes,
    ::testing::Values(SizeCase{"Empty", 0, 1, true}, SizeCase{"WholeRing", kSmallRing, 1, true},
                      SizeCase{"OneBytePastTheRing", kSmallRing + 1, 1, false},
                      SizeCase{"NegativeCount", -1, 16, false}, SizeCase{"NegativeSize", -4, 1, false},
                      SizeCase{"CountTimesSizeOverflows", INT64_MAX / 8, 16, false},
                      SizeCase{"RecordsOfEighty", 6, 80, true}, SizeCase{"TooManyRecords", 7, 80, false}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// BlockFits is bounded by INT32_MAX and not by the ring, because larger blocks go through in
// pieces: 256 bytes is half the ring, and 257 is the first size sent in chunks.
TEST(RenderCommandRing, BlocksOfAnySizeTravelChunkedButNotNegativeOnes) {
  RingBuffer ring;
  ASSERT_TRUE(ring.Create(kRingBufferThreaded, kSmallRing));
  CommandWriter out;
  out.SetBuffer(&ring, false);
  EXPECT_TRUE(out.BlockFits(0));
  EXPECT_TRUE(out.BlockFits(kSmallRing / 2));
  EXPECT_TRUE(out.UsesChunksFor(kSmallRing / 2 + 1));
  EXPECT_TRUE(out.BlockFits(INT32_MAX));
  EXPECT_FALSE(out.BlockFits(-1));
  // Widened before the addition, since INT32_MAX + 1 would overflow in 32 bits.
  EXPECT_FALSE(out.BlockFits(static_cast<int64_t>(INT32_MAX) + 1));
}

}  // namespace
}  // namespace orrery::render_command_ring_test

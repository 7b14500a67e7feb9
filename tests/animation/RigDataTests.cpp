// The rig data arena, its relocatable pointers, and the transfer of rig
// containers (blob arrays, pointer arrays, fixed arrays, records) in every
// archive kind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/clips/ClipRigData.h"
#include "animation/rig/BlobArena.h"
#include "animation/rig/RigArrays.h"
#include "animation/rig/RigRecords.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/CompanionDataFile.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/PageProviders.h"
#include "core/memory/RigAllocator.h"

namespace orrery::rig_data_tests {
namespace {

// ---- Arena ----

TEST(BlobArena, FirstAllocationOpensTheMinimumBlock) {
  BlobArena arena;
  void* first = arena.Allocate(64, 16);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(arena.FirstBlock(), nullptr);
  // The block's data already meets alignment 16, so the first allocation needs no padding and
  // starts at the very beginning. The 64 bytes asked for still open a block of 4096.
  EXPECT_EQ(first, arena.FirstBlock()->data);
  EXPECT_EQ(arena.FirstBlock()->capacity, 4096u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
}

TEST(BlobArena, ALargeRequestGetsABlockOfItsOwnSize) {
  BlobArena arena;
  void* large = arena.Allocate(10000, 16);
  ASSERT_NE(large, nullptr);
  // The first request opens the minimum block even though 10000 bytes cannot fit in it; the second
  // block is then made to the exact size. An arena whose first request is large therefore ends up
  // with two blocks.
  EXPECT_EQ(arena.BlockCount(), 2u);
  EXPECT_EQ(arena.FirstBlock()->capacity, 4096u);
  EXPECT_EQ(arena.CurrentBlock()->capacity, 10000u);
  EXPECT_EQ(large, arena.CurrentBlock()->data);
}

TEST(BlobArena, AnAllocationNeedsItsAlignmentSlackToFit) {
  BlobArena arena;
  // On an empty arena Reserve opens a block of just the size asked for, not the 4096 minimum. That
  // puts the end of the block within easy reach of this test.
  arena.Reserve(64);
  ASSERT_EQ(arena.BlockCount(), 1u);
  EXPECT_EQ(arena.FirstBlock()->capacity, 64u);
  // 60 bytes together with the slack of alignment 4 still stay within 64.
  EXPECT_NE(arena.Allocate(60, 4), nullptr);
  EXPECT_EQ(arena.BlockCount(), 1u);
  // 4 more bytes end exactly at the block's end: with the slack of
  // alignment 4 they do not fit.
  EXPECT_NE(arena.Allocate(4, 4), nullptr);
  EXPECT_EQ(arena.BlockCount(), 2u);
  // Reserving with blocks present appends a block of at least the minimum.
  arena.Reserve(100);
  EXPECT_EQ(arena.BlockCount(), 3u);
  EXPECT_EQ(arena.CurrentBlock()->capacity, 4096u);
  // Reserving nothing adds no block, even when blocks are present.
  arena.Reserve(0);
  EXPECT_EQ(arena.BlockCount(), 3u);
  arena.ReleaseAll();
  EXPECT_EQ(arena.BlockCount(), 0u);
  EXPECT_EQ(arena.Position(), nullptr);
}

TEST(BlobArena, RefusesRequestsItCannotServe) {
  BlobArena arena;
  // 3 is not a power of two. Both requests are refused before a block is opened, as the block
  // count of 0 shows.
  EXPECT_EQ(arena.Allocate(16, 3), nullptr);
  EXPECT_EQ(arena.Allocate(BlobArena::kLargestRequest + 1, 4), nullptr);
  EXPECT_EQ(arena.BlockCount(), 0u);
}

TEST(HeapRigAllocator, AlignsAndFreesItsBlocks) {
  HeapRigAllocator allocator(kLabelRigArena);
  for (size_t alignment : {size_t{1}, size_t{4}, size_t{16}, size_t{64}}) {
    SCOPED_TRACE(alignment);
    void* block = allocator.Allocate(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    // Filling the whole block before freeing it shows that Free relies on nothing stored inside
    // the 100 bytes handed out.
    std::memset(block, 0xAB, 100);
    allocator.Free(block);
  }
  // Freeing null is allowed and does nothing.
  allocator.Free(nullptr);
}

// ---- Relocatable pointers ----

struct Node {
  int32_t value = 0;
  // Stores a distance instead of an address, so the link survives when the record and its target
  // move together.
  OffsetPointer<Node> next;
  BlobArray<int32_t> numbers;
};

// Records linked by offset pointers resolve in a byte copy of their block
// at another address (the copy is 8-byte aligned like the arena).
TEST(OffsetPointer, ABlockCopiedAsBytesStillResolves) {
  BlobArena arena;
  Node* first = AllocateRigRecord<Node>(&arena);
  Node* second = AllocateRigRecord<Node>(&arena);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->value = 1;
  second->value = 2;
  first->next.Set(second);
  // The three numbers are taken from the same block as the records. The copy below covers the
  // first block alone, so whatever the records point to has to lie in it.
  ASSERT_TRUE(first->numbers.Allocate(&arena, 3));
  first->numbers[2] = 42;
  EXPECT_EQ(first->next.Get(), second);
  EXPECT_TRUE(second->next.IsNull());

  const uint8_t* start = arena.FirstBlock()->data;
  const size_t used = static_cast<size_t>(arena.Position() - start);
  // Words of 64 bits give the copy 8-byte alignment. The size is rounded up, 50 bytes needing 7
  // words for example, and two spare words follow.
  std::vector<uint64_t> copy((used + 7) / 8 + 2);
  std::memcpy(copy.data(), start, used);
  // The arena lets go of its blocks before the copy is read, so a link that still led to the old
  // address could not pass for a working one.
  arena.ReleaseAll();

  // The first record was the first allocation, so it lies at offset 0 of the copy.
  const Node* moved = reinterpret_cast<const Node*>(copy.data());
  EXPECT_EQ(moved->value, 1);
  ASSERT_NE(moved->next.Get(), nullptr);
  EXPECT_EQ(moved->next->value, 2);
  // The target must lie as far from the start of the copy as it did from the start of the arena's
  // block.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(moved->next.Get()),
            reinterpret_cast<const uint8_t*>(copy.data()) + (reinterpret_cast<const uint8_t*>(second) - start));
  EXPECT_EQ(moved->numbers.count, 3u);
  EXPECT_EQ(moved->numbers[2], 42);
  EXPECT_EQ(sizeof(OffsetPointer<Node>), 8u);
}

TEST(BlobArray, EmptyArraysAllocateNothing) {
  struct CountingAllocator final : RigAllocator {
    void* Allocate(size_t size, size_t alignment) override {
      ++allocations;
      return arena.Allocate(size, alignment);
    }
    // Nothing to do here: the memory belongs to the arena member and goes when that is destroyed.
    void Free(void*) override {}
    size_t RecordAllocation(size_t bytes, size_t, size_t, const char*) override {
      ++records;
      return bytes;
    }
    BlobArena arena;
    int allocations = 0;
    int records = 0;
  } allocator;
  BlobArray<IntQuartet> array;
  // An empty array counts as a success, yet it neither allocates nor records anything.
  EXPECT_TRUE(array.Allocate(&allocator, 0));
  EXPECT_EQ(array.count, 0u);
  EXPECT_TRUE(array.elements.IsNull());
  EXPECT_EQ(allocator.allocations + allocator.records, 0);
  EXPECT_TRUE(array.Allocate(&allocator, 2));
  EXPECT_EQ(allocator.allocations, 1);
  EXPECT_EQ(allocator.records, 1);
  // New descriptors start as (0, 0, 6, 0).
  EXPECT_EQ(array[1].valueType, kRigValueUnset);
  // The third argument asks for zeroed elements, so the type reads 0 here and not the unset value
  // that a plain Allocate gives.
  EXPECT_TRUE(array.Allocate(&allocator, 2, true));
  EXPECT_EQ(array[1].valueType, 0);
  // Without an allocator (or when it fails) the array is empty.
  EXPECT_FALSE(array.Allocate(nullptr, 5));
  EXPECT_EQ(array.count, 0u);
  EXPECT_TRUE(array.elements.IsNull());
}

// ---- Transfer ----

// A record with every kind of rig container.
struct Sample {
  static constexpr const char* kStoredTypeName = "RigSample";
  BlobArray<uint8_t> bytes;
  BlobArray<float> floats;
  BlobArray<SimdFloat4> vectors;
  BlobArray<FloatPair> pairs;
  RigPointerArray<RigTransformRecord> goals;
  OffsetPointer<RigFloatArrayRecord> dense;
  RigPoseRecord pose;
  RigTransformRecord fixed[4];
  int32_t tail = 0;

  // One function serves writing, reading and building the layout; the views adapt the containers
  // to it. The order of the calls is the order in the stored bytes, and SwapSample relies on the
  // byte array coming first.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<uint8_t> b{&bytes};
    BlobArrayView<float> f{&floats};
    BlobArrayView<SimdFloat4> v{&vectors};
    BlobArrayView<FloatPair> p{&pairs};
    RigPointerArrayView<RigTransformRecord> g{&goals};
    RigRecordPointer<RigFloatArrayRecord> d{&dense};
    transfer.Transfer(b, "bytes");
    transfer.Transfer(f, "floats");
    transfer.Transfer(v, "vectors");
    transfer.Transfer(p, "pairs");
    transfer.Transfer(g, "goals");
    transfer.Transfer(d, "dense");
    transfer.Transfer(pose, "pose");
    transfer.Transfer(fixed, "fixed");
    transfer.Transfer(tail, "tail");
  }
};

Sample* MakeSample(BlobArena& arena) {
  Sample* sample = AllocateRigRecord<Sample>(&arena);
  sample->bytes.Allocate(&arena, 3);
  sample->bytes[0] = 7;
  sample->bytes[2] = 9;
  sample->floats.Allocate(&arena, 2);
  sample->floats[1] = 2.5f;
  sample->vectors.Allocate(&arena, 1);
  sample->vectors[0] = SimdFloat4(1, 2, 3, 4);
  sample->pairs.Allocate(&arena, 2);
  sample->pairs[1] = FloatPair{5.0f, 6.0f};
  // This pointer array is put together by hand: the count, a table of 8-byte pointers from the
  // arena, and then one record for each entry.
  sample->goals.count = 3;
  auto* pointers = static_cast<OffsetPointer<RigTransformRecord>*>(arena.Allocate(3 * 8, 8));
  for (int i = 0; i < 3; ++i) {
    // The arena returns raw memory, so each pointer is constructed in its final place before Set
    // is called. Its stored distance depends on where the pointer itself lies.
    new (pointers + i) OffsetPointer<RigTransformRecord>();
    RigTransformRecord* goal = AllocateRigRecord<RigTransformRecord>(&arena);
    goal->second = static_cast<float>(i) + 0.5f;
    goal->transform.translation = SimdFloat4(static_cast<float>(i), 0, 0, 0);
    pointers[i].Set(goal);
  }
  sample->goals.elements.Set(pointers);
  RigFloatArrayRecord* dense = AllocateRigRecord<RigFloatArrayRecord>(&arena);
  dense->curveCount = 4;
  dense->samples.Allocate(&arena, 2);
  dense->samples[0] = -1.0f;
  sample->dense.Set(dense);
  // The values sit at high indices, with fixed[3] the last of its four, so a transfer that stopped
  // early would lose them.
  sample->pose.values[19] = 19.0f;
  sample->pose.extra[3] = 3.0f;
  sample->fixed[3].first = 0.125f;
  sample->tail = 77;
  return sample;
}

std::vector<uint8_t> Write(Sample& sample) {
  ArchiveByteArray bytes(kLabelTempScratch);
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer;
  EXPECT_TRUE(writer.Open(sink));
  writer.Transfer(sample, "sample");
  // The writer is closed before the bytes are copied out, so that everything it wrote has reached
  // the array.
  EXPECT_TRUE(writer.Close());
  return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
}

template <class Reader>
void Read(Sample& sample, const std::vector<uint8_t>& data, Reader& reader, RigAllocator& allocator) {
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(static_cast<uint32_t>(data.size()));
  bytes.Resize(static_cast<uint32_t>(data.size()));
  std::memcpy(bytes.Data(), data.data(), data.size());
  ByteArrayPageSource source(bytes);
  reader.Open(source, 0, bytes.Size());
  // The containers take their memory from this allocator while they are read, so it has to be set
  // before the transfer and must outlive the sample's use.
  reader.SetUserData(&allocator);
  reader.Transfer(sample, "sample");
  // Close returns the number of bytes consumed. Comparing it with the size catches a reader that
  // stops short even when the values look right.
  EXPECT_EQ(reader.Close(), data.size());
}

void ExpectSampleValues(const Sample& sample) {
  // Counts are asserted before elements are touched. In a helper function ASSERT leaves the helper
  // alone, and the calling test carries on.
  ASSERT_EQ(sample.bytes.count, 3u);
  EXPECT_EQ(sample.bytes[2], 9);
  ASSERT_EQ(sample.floats.count, 2u);
  EXPECT_EQ(sample.floats[1], 2.5f);
  ASSERT_EQ(sample.vectors.count, 1u);
  EXPECT_EQ(sample.vectors[0].W(), 4.0f);
  // The elements must be aligned to 16 in memory, whatever their position in the stored bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sample.vectors.Data()) % 16, 0u);
  ASSERT_EQ(sample.pairs.count, 2u);
  EXPECT_EQ(sample.pairs[1].second, 6.0f);
  ASSERT_EQ(sample.goals.count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_NE(sample.goals.At(i), nullptr);
    EXPECT_EQ(sample.goals.At(i)->second, static_cast<float>(i) + 0.5f);
    EXPECT_EQ(sample.goals.At(i)->transform.translation.X(), static_cast<float>(i));
  }
  ASSERT_NE(sample.dense.Get(), nullptr);
  EXPECT_EQ(sample.dense->curveCount, 4);
  EXPECT_EQ(sample.dense->samples[0], -1.0f);
  EXPECT_EQ(sample.pose.values[19], 19.0f);
  EXPECT_EQ(sample.pose.extra[3], 3.0f);
  EXPECT_EQ(sample.fixed[3].first, 0.125f);
  EXPECT_EQ(sample.tail, 77);
}

// Reverses every 32-bit word of a stored sample, except the three single
// bytes of its byte array (read as they are), then the alignment.
std::vector<uint8_t> SwapSample(std::vector<uint8_t> bytes) {
  auto swapWord = [&](size_t at) {
    std::swap(bytes[at], bytes[at + 3]);
    std::swap(bytes[at + 1], bytes[at + 2]);
  };
  swapWord(0);  // the byte count
  // The count takes bytes 0 to 3, the three elements 4 to 6 and the padding byte 7, so whole words
  // begin again at 8. This holds for the count of 3 that MakeSample uses; another count would move
  // the start.
  for (size_t at = 8; at + 4 <= bytes.size(); at += 4) swapWord(at);
  return bytes;
}

TEST(RigTransfer, NativeAndSwappedReadsGiveBackEveryContainer) {
  BlobArena written;
  Sample* sample = MakeSample(written);
  const std::vector<uint8_t> bytes = Write(*sample);
  {
    BlobArena arena;
    Sample* read = AllocateRigRecord<Sample>(&arena);
    BinaryObjectReader reader;
    Read(*read, bytes, reader, arena);
    ExpectSampleValues(*read);
    // Writing the sample that was read must give the same bytes again, which also covers elements
    // the value checks do not look at.
    EXPECT_EQ(Write(*read), bytes);
  }
  {
    BlobArena arena;
    Sample* read = AllocateRigRecord<Sample>(&arena);
    SwappedBinaryObjectReader reader;
    Read(*read, SwapSample(bytes), reader, arena);
    ExpectSampleValues(*read);
  }
}

TEST(RigTransfer, NamedReadsByTheLayout) {
  BlobArena written;
  Sample* sample = MakeSample(written);
  const std::vector<uint8_t> bytes = Write(*sample);
  FieldLayoutNode layout;
  // The layout is built from the sample that was written, since it has to describe the stored
  // bytes.
  BuildFieldLayoutOf(*sample, "RigSample", layout, 0);
  ArchiveByteArray array(kLabelTempScratch);
  array.Reserve(static_cast<uint32_t>(bytes.size()));
  array.Resize(static_cast<uint32_t>(bytes.size()));
  std::memcpy(array.Data(), bytes.data(), bytes.size());
  ByteArrayPageSource source(array);
  BlobArena arena;
  Sample* read = AllocateRigRecord<Sample>(&arena);
  NamedFieldReader reader;
  reader.Init(&layout, 0, array.Size(), 0);
  reader.Open(source);
  reader.SetUserData(static_cast<RigAllocator*>(&arena));
  // The root field is opened by hand because the record's Transfer is called directly below,
  // without the reader's own Transfer around it. Each BeginField needs its EndField.
  reader.BeginField(kRootFieldName, "RigSample", nullptr);
  read->Transfer(reader);
  reader.EndField();
  ExpectSampleValues(*read);
}

struct FixedTwenty {
  float values[20];
  // Stored right behind the array, so it reads correctly only if the reader has passed all the
  // stored elements, including those it dropped.
  int32_t after = 0;
  template <class T>
  void Transfer(T& transfer) {
    transfer.Transfer(values, "values");
    transfer.Transfer(after, "after");
  }
};

// A stored count above a fixed array's capacity reads the capacity and
// drops the rest; a smaller one leaves the other elements as they were;
// writing stores the capacity.
TEST(RigTransfer, FixedArraysClampTheStoredCount) {
  struct Case {
    uint32_t storedCount;
    float expectedLast;
  };
  for (const Case& c : {Case{25, 20.0f}, Case{3, -9.0f}}) {
    SCOPED_TRACE(c.storedCount);
    // A count word, the values and one trailing word: 25 values take 4 + 100 + 4 = 108 bytes, 3
    // values take 20.
    std::vector<uint8_t> bytes(4 + 4 * c.storedCount + 4);
    std::memcpy(bytes.data(), &c.storedCount, 4);
    for (uint32_t i = 0; i < c.storedCount; ++i) {
      const float value = static_cast<float>(i + 1);
      std::memcpy(bytes.data() + 4 + 4 * i, &value, 4);
    }
    const int32_t after = 1234;
    std::memcpy(bytes.data() + 4 + 4 * c.storedCount, &after, 4);
    FixedTwenty fixed;
    // The marker -9 differs from every stored value, so an element that still holds it was not
    // written. With 3 stored values, element 19 keeps it; with 25, it becomes 20.
    for (float& value : fixed.values) value = -9.0f;
    ArchiveByteArray array(kLabelTempScratch);
    array.Reserve(static_cast<uint32_t>(bytes.size()));
    array.Resize(static_cast<uint32_t>(bytes.size()));
    std::memcpy(array.Data(), bytes.data(), bytes.size());
    ByteArrayPageSource source(array);
    BinaryObjectReader reader;
    reader.Open(source, 0, array.Size());
    fixed.Transfer(reader);
    EXPECT_EQ(reader.Close(), bytes.size());
    EXPECT_EQ(fixed.values[0], 1.0f);
    EXPECT_EQ(fixed.values[19], c.expectedLast);
    EXPECT_EQ(fixed.after, 1234);
  }
}

// Counts from a file are checked against the bytes that remain before
// anything is allocated; the arrays then read as empty.
TEST(RigTransfer, CountsBeyondTheBytesAllocateNothing) {
  struct Case {
    const char* name;
    uint32_t count;
  };
  for (const Case& c : {Case{"Huge", 0xFFFFFFF0u}, Case{"JustTooMany", 3}}) {
    SCOPED_TRACE(c.name);
    // After the count 8 bytes remain, while 3 vectors of 16 bytes need 48. For the huge count the
    // byte size does not even fit in 32 bits, so the check must not wrap round.
    std::vector<uint8_t> bytes(4 + 8);
    std::memcpy(bytes.data(), &c.count, 4);
    ArchiveByteArray array(kLabelTempScratch);
    array.Reserve(static_cast<uint32_t>(bytes.size()));
    array.Resize(static_cast<uint32_t>(bytes.size()));
    std::memcpy(array.Data(), bytes.data(), bytes.size());
    ByteArrayPageSource source(array);
    BlobArena arena;
    BlobArray<SimdFloat4> vectors;
    BlobArrayView<SimdFloat4> view{&vectors};
    BinaryObjectReader reader;
    reader.Open(source, 0, array.Size());
    reader.SetUserData(static_cast<RigAllocator*>(&arena));
    view.Transfer(reader);
    reader.Close();
    EXPECT_TRUE(reader.Stream().IsOutOfRange());
    EXPECT_EQ(vectors.count, 0u);
    EXPECT_TRUE(vectors.elements.IsNull());
    // No block was opened, so the count was refused before the allocator was asked for memory.
    EXPECT_EQ(arena.BlockCount(), 0u);
  }
}

// In the data-image form a blob array reads its two words and keeps what
// it had; the next array reads normally.
TEST(RigTransfer, BlobArraysIgnoreTheDataImageForm) {
  const uint32_t words[] = {2, 0, 1, 0x40400000u};  // image form (2 at 0), then one float 3.0
  std::vector<uint8_t> bytes(sizeof(words));
  std::memcpy(bytes.data(), words, sizeof(words));
  ArchiveByteArray array(kLabelTempScratch);
  array.Reserve(static_cast<uint32_t>(bytes.size()));
  array.Resize(static_cast<uint32_t>(bytes.size()));
  std::memcpy(array.Data(), bytes.data(), bytes.size());
  ByteArrayPageSource source(array);
  // These values differ from the 3.0 in the stream, so taking data from the image by mistake would
  // be noticed.
  const float imageFloats[2] = {8.0f, 9.0f};
  CompanionDataFile image;
  ASSERT_TRUE(image.BuildFromBytes("image", imageFloats, sizeof(imageFloats)));
  BlobArena arena;
  BlobArray<float> first;
  BlobArray<float> second;
  BinaryObjectReader reader;
  reader.Open(source, 0, array.Size());
  reader.SetUserData(static_cast<RigAllocator*>(&arena));
  reader.Stream().AttachDataImages(&image, nullptr, nullptr);
  // Selected before the first array, which then reads its words as a count and an offset. The
  // second array reads its elements from the stream again.
  reader.Stream().SelectDataImage(0);
  BlobArrayView<float> firstView{&first};
  BlobArrayView<float> secondView{&second};
  firstView.Transfer(reader);
  secondView.Transfer(reader);
  // Both arrays together use up all 16 bytes: two words for the image form, then a count and one
  // float.
  EXPECT_EQ(reader.Close(), bytes.size());
  EXPECT_EQ(first.count, 0u);
  ASSERT_EQ(second.count, 1u);
  EXPECT_EQ(second[0], 3.0f);
}

TEST(RigTransfer, APointerArrayIsStoredAsItsRecords) {
  BlobArena arena;
  Sample* sample = MakeSample(arena);
  ArchiveByteArray bytes(kLabelTempScratch);
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer;
  ASSERT_TRUE(writer.Open(sink));
  RigPointerArrayView<RigTransformRecord> view{&sample->goals};
  // The view is transferred on its own, without the rest of the sample, so the size below is that
  // of the pointer array alone: 4 + 168 = 172 bytes.
  view.Transfer(writer);
  ASSERT_TRUE(writer.Close());
  // The count, then three records of a transform (12 floats) and two
  // floats: no pointer values.
  EXPECT_EQ(bytes.Size(), 4u + 3 * 56);
}

TEST(ClipRigSettings, StartWithEveryCurveIndexUnset) {
  ClipRigSettings settings;
  // Unset has to be -1 because 0 is the index of a real curve.
  for (int32_t index : settings.curveIndices) EXPECT_EQ(index, -1);
  EXPECT_EQ(settings.GetCurveData(), nullptr);
  ClipRigCurveData curves;
  EXPECT_FALSE(curves.HasCurves());
  // A curve count is enough for HasCurves; no samples have been allocated here.
  curves.dense.curveCount = 1;
  EXPECT_TRUE(curves.HasCurves());
}

}  // namespace
}  // namespace orrery::rig_data_tests

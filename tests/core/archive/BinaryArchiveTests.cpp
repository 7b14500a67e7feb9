/*
 * Small records with templated Transfer methods are written to byte vectors and read back, so one
 * Transfer drives both directions and the field order must be the same in each. Expected bytes are
 * built by hand with Put and compared exactly, which fixes the stored format as well as the round
 * trip. The reference tests add two hook functions over a shared map, which a fixture installs and
 * removes around each of its tests. Further tests run the same Transfer methods through a remapper
 * that visits references instead of storing bytes, and cover growable arrays, including one read
 * from a companion data image.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/objects/ObjectRef.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FileReferenceHooks.h"
#include "ArchiveTestSupport.h"

namespace orrery::binary_archive_tests {
namespace {

using archive_test::ErrorCounter;
using archive_test::Put;
using archive_test::ReadRecord;
using archive_test::WriteRecord;

struct ParentRecord {
  int32_t count = 0;
  uint8_t enabled = 0;
  float weight = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(count, "count");
    transfer.Transfer(enabled, "enabled");
    // The single byte before this ends at offset 5, so Align adds three bytes and the float starts
    // at 8. Without it the float would be stored at offset 5.
    transfer.Align();
    transfer.Transfer(weight, "weight");
  }
};

struct ChildRecord : ParentRecord {
  LabeledString name;
  std::vector<int16_t> values;
  double scale = 0;
  ObjectRef target;
  std::vector<LabeledString> tags;
  bool visible = false;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The parent's fields go first and take 12 bytes with their padding, so the name's count
    // starts at offset 12.
    ParentRecord::Transfer(transfer);
    transfer.Transfer(name, "name");
    transfer.Transfer(values, "values");
    transfer.Transfer(scale, "scale");
    transfer.Transfer(target, "target", kMetaDependency);
    transfer.Transfer(tags, "tags");
    transfer.Transfer(visible, "visible");
    transfer.Align();
  }
};

ChildRecord MakeChild() {
  ChildRecord child;
  child.count = -7;
  child.enabled = 1;
  child.weight = 2.5f;
  child.name = "hello";
  child.values = {1, -2, 300};
  child.scale = 0.125;
  child.target.instanceId = 42;
  child.tags = {LabeledString("a"), LabeledString("")};
  child.visible = true;
  return child;
}

// Alignment counts from the start of the object's bytes.
void PadTo4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// Builds the stored form of MakeChild without using the writer, so a mistake shared by writer and
// reader still shows. The parts start at: count 0, enabled 4, weight 8, name 12, values 24, scale
// 34, target 42, tags 50, visible 64; the last padding ends the record at 68 bytes. Only
// multi-byte values change with `swapped`; the padding and the characters are the same in both
// orders.
std::vector<uint8_t> ExpectedChildBytes(bool swapped) {
  std::vector<uint8_t> out;
  Put(out, int32_t{-7}, swapped);
  Put(out, uint8_t{1});
  PadTo4(out);
  Put(out, 2.5f, swapped);
  Put(out, uint32_t{5}, swapped);
  for (char c : std::string("hello")) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), 3, 0);  // a 5-byte string takes 4 + 5 + 3 bytes
  Put(out, uint32_t{3}, swapped);
  Put(out, int16_t{1}, swapped);
  Put(out, int16_t{-2}, swapped);
  Put(out, int16_t{300}, swapped);  // 16-bit arrays do not align: the double starts at 34
  Put(out, 0.125, swapped);
  Put(out, int32_t{42}, swapped);  // in-memory reference: the id, then 0
  Put(out, int32_t{0}, swapped);
  Put(out, uint32_t{2}, swapped);
  Put(out, uint32_t{1}, swapped);
  out.push_back('a');
  PadTo4(out);
  Put(out, uint32_t{0}, swapped);  // an empty string: the count alone
  out.push_back(1);
  PadTo4(out);
  return out;
}

// Exact comparison of the floating-point fields works because 2.5 and 0.125 have exact binary
// forms and are copied, not computed.
void ExpectSameChild(const ChildRecord& a, const ChildRecord& b) {
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.enabled, b.enabled);
  EXPECT_EQ(a.weight, b.weight);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.target.instanceId, b.target.instanceId);
  EXPECT_EQ(a.tags, b.tags);
  EXPECT_EQ(a.visible, b.visible);
}

// The consumed count must equal the whole size, so a reader that skips the final padding fails
// even when all the values match. Writing the copy again shows that nothing was lost in reading.
TEST(BinaryArchive, ParentFieldsComeFirstAndBytesAreExact) {
  ChildRecord child = MakeChild();
  const std::vector<uint8_t> bytes = WriteRecord(child);
  EXPECT_EQ(bytes, ExpectedChildBytes(false));

  ChildRecord back;
  EXPECT_EQ(ReadRecord<BinaryObjectReader>(bytes, back), bytes.size());
  ExpectSameChild(back, child);
  EXPECT_EQ(WriteRecord(back), bytes);
}

TEST(BinaryArchive, RoundTripsAcrossSmallBlocks) {
  ChildRecord child = MakeChild();
  const std::vector<uint8_t> bytes = WriteRecord(child);
  // The 68-byte record crosses block borders at each of these sizes. The double at bytes 34 to 41
  // touches three 4-byte blocks, or two of 8 or 12 bytes, so its value has to be joined from
  // pieces. With 64-byte blocks only the last four bytes fall in a second block.
  for (uint32_t blockSize : {4u, 8u, 12u, 64u}) {
    ChildRecord back;
    EXPECT_EQ(ReadRecord<BinaryObjectReader>(bytes, back, 0, blockSize), bytes.size()) << blockSize;
    ExpectSameChild(back, child);
  }
}

TEST(BinaryArchive, SwappedReaderReadsOtherByteOrderToTheSameValues) {
  const ChildRecord child = MakeChild();
  // The input comes from the hand-built bytes, because WriteRecord produces only the native order.
  const std::vector<uint8_t> swapped = ExpectedChildBytes(true);
  ChildRecord back;
  EXPECT_EQ(ReadRecord<SwappedBinaryObjectReader>(swapped, back, kArchiveSwapped), swapped.size());
  ExpectSameChild(back, child);
}

struct RawBlockRecord {
  uint32_t before = 0;
  std::vector<uint8_t> payload;
  bool skipPayload = false;
  uint32_t after = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(before, "before");
    uint32_t count = static_cast<uint32_t>(payload.size());
    transfer.TransferRawByteCount(count);
    // `count` is an in-out value: writing takes it from the payload, reading replaces it with the
    // stored one. The resize must therefore come after the count and before the bytes, so that the
    // buffer has room. With skipPayload the vector stays empty and the next line passes null
    // together with the stored count.
    if constexpr (TransferFunction::kIsReading) payload.resize(skipPayload ? 0 : count);
    transfer.TransferRawBytes(count, payload.empty() ? nullptr : payload.data());
    transfer.Transfer(after, "after");
  }
};

TEST(BinaryArchive, RawBlockWithNullBufferSkipsBytesAndStillAligns) {
  RawBlockRecord record;
  record.before = 11;
  record.payload = {1, 2, 3, 4, 5};
  record.after = 99;
  const std::vector<uint8_t> bytes = WriteRecord(record);
  // Four bytes for `before`, four for the count, five payload bytes padded to eight, and four for
  // `after` make 20.
  ASSERT_EQ(bytes.size(), 4u + 4 + 8 + 4);

  RawBlockRecord read;
  ReadRecord<BinaryObjectReader>(bytes, read);
  EXPECT_EQ(read.payload, record.payload);
  EXPECT_EQ(read.after, 99u);

  RawBlockRecord skipped;
  skipped.skipPayload = true;
  // Reading `after` as 99 and consuming all 20 bytes needs the null-buffer path to move past the
  // five bytes and also the three of padding.
  EXPECT_EQ(ReadRecord<BinaryObjectReader>(bytes, skipped), bytes.size());
  EXPECT_TRUE(skipped.payload.empty());
  EXPECT_EQ(skipped.after, 99u);
}


struct Hostile {
  LabeledString text;
  std::vector<uint64_t> numbers;
  std::vector<LabeledString> texts;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(text, "text");
    transfer.Transfer(numbers, "numbers");
    transfer.Transfer(texts, "texts");
  }
};

struct Flag {
  bool on = false;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(on, "on");
  }
};

TEST(BinaryArchive, HostileCountsAllocateNothingAndReadAsEmpty) {
  ErrorCounter errors;
  for (int field = 0; field < 3; ++field) {
    std::vector<uint8_t> bytes;
    // Each round gives one field a huge count and the other two zero, so the string, the number
    // array and the string array are tried in turn. Every round has to add exactly one error
    // report to reach the total of three.
    for (int i = 0; i < 3; ++i) Put(bytes, i == field ? uint32_t{0xFFFFFFF0} : uint32_t{0});
    Hostile value;
    ReadRecord<BinaryObjectReader>(bytes, value);
    EXPECT_TRUE(value.text.Empty());
    EXPECT_TRUE(value.numbers.empty());
    EXPECT_TRUE(value.texts.empty());
  }
  EXPECT_EQ(errors.Errors(), 3);

  RawBlockRecord raw;
  std::vector<uint8_t> bytes;
  Put(bytes, uint32_t{1});
  // The payload is resized to whatever count comes back, so an empty payload shows that a count
  // larger than the remaining data is returned as zero. This read comes after the error total is
  // checked and does not affect it.
  Put(bytes, uint32_t{0x7FFFFFFF});
  ReadRecord<BinaryObjectReader>(bytes, raw);
  EXPECT_TRUE(raw.payload.empty());
}

TEST(BinaryArchive, BoolBytesOtherThanOneReadAsTrue) {
  Flag flag;
  ReadRecord<BinaryObjectReader>(std::vector<uint8_t>{7}, flag);
  EXPECT_TRUE(flag.on);
}

// File references go through the manager's translation hooks.
std::map<std::pair<int32_t, int32_t>, InstanceId> gFileToId;
// A pair that is not in the map gives id 0, the same value as an empty reference.
InstanceId ResolveForTest(int32_t fileIndex, int32_t localId) {
  const auto it = gFileToId.find({fileIndex, localId});
  return it != gFileToId.end() ? it->second : 0;
}
// Searches the map by value, since its key is the file pair. An unknown id gives a default
// reference, stored as two zeros: id 20 becomes (2, 7), id 99 would become (0, 0).
FileReference ReferenceForTest(InstanceId id) {
  for (const auto& entry : gFileToId) {
    if (entry.second == id) return FileReference{entry.first.first, entry.first.second};
  }
  return FileReference{};
}

struct References {
  ObjectRef same;
  ObjectRef other;
  ObjectRef none;
  CachedObjectRef cached;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(same, "same");
    transfer.Transfer(other, "other", kMetaDependency);
    transfer.Transfer(none, "none");
    transfer.Transfer(cached, "cached", kMetaDependency);
  }
};

class FileReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFileToId = {{{0, 5}, 10}, {{2, 7}, 20}, {{0, 9}, 30}};
    SetFileReferenceHooks(&ResolveForTest, &ReferenceForTest);
  }
  // The hooks are global, so they are taken out again after each test; otherwise later tests would
  // still translate through gFileToId.
  void TearDown() override { SetFileReferenceHooks(nullptr, nullptr); }
};

TEST_F(FileReferenceTest, FileReferencesAreTranslatedBothWays) {
  References refs;
  refs.same.instanceId = 10;
  refs.other.instanceId = 20;
  refs.cached.SetInstanceId(30);
  const std::vector<uint8_t> bytes = WriteRecord(refs, kArchiveFileReferences);
  std::vector<uint8_t> expected;
  // Four references of two words each: id 10 as (0, 5), id 20 as (2, 7), the empty one as (0, 0),
  // and the cached id 30 as (0, 9).
  for (int32_t word : {0, 5, 2, 7, 0, 0, 0, 9}) Put(expected, word);
  EXPECT_EQ(bytes, expected);

  References back;
  ReadRecord<BinaryObjectReader>(bytes, back, kArchiveFileReferences);
  EXPECT_EQ(back.same.instanceId, 10);
  EXPECT_EQ(back.other.instanceId, 20);
  EXPECT_EQ(back.none.instanceId, 0);
  EXPECT_EQ(CachedObjectRefId(back.cached), 30);
  // Reading stores the id alone; the object behind it is not looked up yet.
  EXPECT_FALSE(back.cached.IsResolved());
}

TEST_F(FileReferenceTest, InMemoryCopiesStoreTheIdAndZero) {
  References refs;
  // Neither -12 nor 44 is in the hook map, so a translation by mistake would turn both into zeros.
  // The flags decide the form here, as the fixture's hooks are installed in this test too.
  refs.same.instanceId = -12;
  refs.cached.SetInstanceId(44);
  const std::vector<uint8_t> bytes = WriteRecord(refs, 0);
  std::vector<uint8_t> expected;
  for (int32_t word : {-12, 0, 0, 0, 0, 0, 44, 0}) Put(expected, word);
  EXPECT_EQ(bytes, expected);
  References back;
  // A value other than zero beforehand shows that a stored empty reference overwrites the field.
  back.none.instanceId = 3;
  ReadRecord<BinaryObjectReader>(bytes, back, 0);
  EXPECT_EQ(back.same.instanceId, -12);
  EXPECT_EQ(back.none.instanceId, 0);
  EXPECT_EQ(CachedObjectRefId(back.cached), 44);
}

// Uses no fixture, so no test hooks should be active. The inputs are a pair that SetUp maps, (0,
// 5) with id 10, so hooks left installed would give a different answer.
TEST(FileReferenceHooks, DefaultHooksMapNothing) {
  EXPECT_EQ(TranslateFileReferenceForRead(0, 5), 0);
  const FileReference reference = TranslateInstanceIdForWrite(10);
  EXPECT_EQ(reference.fileIndex, 0);
  EXPECT_EQ(reference.localId, 0);
}

class Renumber final : public ReferenceRemapFunctor {
 public:
  // Records empty references too but leaves them at 0, so that they do not turn into id 1000.
  InstanceId Remap(InstanceId id, uint32_t flags) override {
    seen.push_back({id, flags});
    return id == 0 ? 0 : id + 1000;
  }
  std::vector<std::pair<InstanceId, uint32_t>> seen;
};

struct Nested {
  std::vector<ObjectRef> list;
  int32_t plain = 5;
  References inner;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(list, "list", 0x10000);
    transfer.Transfer(plain, "plain");
    transfer.Transfer(inner, "inner");
  }
};

TEST(ReferenceRemapper, VisitsEveryReferenceWithItsFlagsAndWritesBack) {
  Nested nested;
  nested.list = {ObjectRef(2), ObjectRef(4)};
  nested.inner.same.instanceId = 6;
  nested.inner.cached.SetInstanceId(8);
  Renumber functor;
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&functor);
  nested.Transfer(remapper);
  // The order is that of the Transfer calls, and the plain integer is not visited. The list's
  // 0x10000 reaches both of its elements but not the references in `inner`, so flags pushed for
  // one field are removed before the next.
  const std::vector<std::pair<InstanceId, uint32_t>> expected = {
      {2, 0x10000}, {4, 0x10000}, {6, 0}, {0, kMetaDependency}, {0, 0}, {8, kMetaDependency}};
  EXPECT_EQ(functor.seen, expected);
  EXPECT_EQ(nested.list[1].instanceId, 1004);
  EXPECT_EQ(nested.inner.same.instanceId, 1006);
  EXPECT_EQ(CachedObjectRefId(nested.inner.cached), 1008);
  EXPECT_EQ(remapper.FlagDepth(), 1u);
}

TEST(ReferenceRemapper, WithoutWriteBackLeavesFieldsAndUnmatchedPopsKeepTheBottom) {
  Nested nested;
  nested.list = {ObjectRef(2)};
  Renumber functor;
  ReferenceRemapper remapper(0, false);
  remapper.SetFunctor(&functor);
  nested.Transfer(remapper);
  EXPECT_EQ(nested.list[0].instanceId, 2);
  remapper.PushFlags(0x40);
  remapper.PushFlags(0x1);
  // Pushed flags combine with those below them: 0x40 and 0x1 give 0x41.
  EXPECT_EQ(remapper.GetCurrentFlags(), 0x41u);
  remapper.PopFlags();
  remapper.PopFlags();
  // One pop more than there were pushes; the bottom entry has to stay, with its flags at 0.
  remapper.PopFlags();
  EXPECT_EQ(remapper.FlagDepth(), 1u);
  EXPECT_EQ(remapper.GetCurrentFlags(), 0u);
}

}  // namespace
}  // namespace orrery::binary_archive_tests

namespace orrery::binary_archive_tests {
namespace {

struct WithGrowable {
  GrowableArray<int32_t> numbers{kLabelDefault};
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(numbers, "numbers");
  }
};

TEST(BinaryArchive, GrowableArraysStoreLikeVectors) {
  WithGrowable value;
  for (int32_t n : {3, -1, 70000}) value.numbers.PushBack(n);
  const std::vector<uint8_t> bytes = WriteRecord(value);
  std::vector<uint8_t> expected;
  for (int32_t word : {3, 3, -1, 70000}) Put(expected, word);
  EXPECT_EQ(bytes, expected);
  WithGrowable back;
  ReadRecord<BinaryObjectReader>(bytes, back);
  ASSERT_EQ(back.numbers.Size(), 3u);
  EXPECT_EQ(back.numbers[2], 70000);
  WithGrowable swapped;
  std::vector<uint8_t> other;
  for (int32_t word : {3, 3, -1, 70000}) Put(other, word, true);
  ReadRecord<SwappedBinaryObjectReader>(other, swapped, kArchiveSwapped);
  EXPECT_EQ(swapped.numbers[1], -1);
}

TEST(BinaryArchive, DataImageArraysReferToTheImageAndClearTheImage) {
  // The stored offset 4 is in bytes, so it skips the first word and the three elements are 11, 22
  // and 33. `image` is declared before the arrays and outlives them, which matters because
  // `fromImage` points into it instead of owning a copy.
  const int32_t imageWords[4] = {0, 11, 22, 33};
  CompanionDataFile image;
  ASSERT_TRUE(image.BuildFromBytes("image.bin", imageWords, sizeof(imageWords)));
  std::vector<uint8_t> bytes;
  Put(bytes, uint32_t{3});   // element count
  Put(bytes, uint32_t{4});   // byte offset into the image
  Put(bytes, uint32_t{1});   // a following plain array: count, element
  Put(bytes, int32_t{5});
  archive_test::VectorPageSource source(bytes, 64);
  BinaryObjectReader reader(0);
  reader.Open(source, 0, static_cast<uint32_t>(bytes.size()));
  reader.Stream().AttachDataImages(&image, nullptr, nullptr);
  reader.Stream().SelectDataImage(0);
  WithGrowable fromImage;
  fromImage.Transfer(reader);
  // The selection lasts for one array only. Were it still active, the next array would take its
  // element 5 for an offset into the image.
  EXPECT_EQ(reader.Stream().ActiveImage(), nullptr);
  WithGrowable plain;
  plain.Transfer(reader);
  EXPECT_EQ(reader.Close(), bytes.size());
  ASSERT_EQ(fromImage.numbers.Size(), 3u);
  EXPECT_FALSE(fromImage.numbers.OwnsStorage());
  EXPECT_EQ(fromImage.numbers[0], 11);
  EXPECT_EQ(fromImage.numbers[2], 33);
  ASSERT_EQ(plain.numbers.Size(), 1u);
  EXPECT_EQ(plain.numbers[0], 5);
}

}  // namespace
}  // namespace orrery::binary_archive_tests

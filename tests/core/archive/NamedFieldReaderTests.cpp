/*
 * Checks that a record stored from one struct can be read into another by field name, using a
 * FieldLayoutNode tree that describes the stored bytes. The sample structs list their fields in a
 * Transfer template, which serves for building the layout, writing the bytes and reading them
 * back. A typical test makes layout and bytes from one struct, calls Init, Open and BeginField for
 * the root, lets a struct of the same or another shape ask for its fields, and closes with
 * EndField. Some tests instead ask whether the stored children already lie in the expected order,
 * so that a BinaryObjectReader can read them in place.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "core/objects/ObjectRef.h"
#include "core/archive/ArchiveKinds.h"
#include "ArchiveTestSupport.h"

namespace orrery::named_field_reader_tests {
namespace {

using archive_test::ErrorCounter;
using archive_test::Put;
using archive_test::VectorPageSource;
using archive_test::WriteRecord;

struct Point {
  // Types transferred as a field or an array element carry their stored type name here. Root
  // records such as Forward have none, because the test passes their name to BuildFieldLayoutOf
  // and BeginField.
  static constexpr const char* kStoredTypeName = "TestPoint";
  float x = 0;
  LabeledString label;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(x, "x");
    transfer.Transfer(label, "label");
  }
};

struct Forward {
  int32_t number = 0;
  uint8_t small = 0;
  LabeledString text;
  std::vector<int32_t> values;
  std::vector<LabeledString> names;
  std::vector<Point> points;
  double ratio = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(number, "number");
    transfer.Transfer(small, "small");
    // `number` fills bytes 0 to 3 and `small` byte 4, so three bytes of padding follow and the
    // count of `text` starts at 8. The layout keeps this as kMetaAlignAfter on `small`. The test
    // that damages a count writes to offset 8 and depends on it.
    transfer.Align();
    transfer.Transfer(text, "text");
    transfer.Transfer(values, "values");
    transfer.Transfer(names, "names");
    transfer.Transfer(points, "points");
    transfer.Transfer(ratio, "ratio");
  }
};

// The same fields asked for in reverse order.
struct Backward {
  int32_t number = 0;
  uint8_t small = 0;
  LabeledString text;
  std::vector<int32_t> values;
  std::vector<LabeledString> names;
  std::vector<Point> points;
  double ratio = 0;
  // No Align call follows `small` here. This struct is only read by name, where a field's place
  // comes from the stored layout and not from the field read before it.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // `ratio` is stored last, so this first request has to get past the six other fields, and
    // every later request lies before the one made just ahead of it.
    transfer.Transfer(ratio, "ratio");
    transfer.Transfer(points, "points");
    transfer.Transfer(names, "names");
    transfer.Transfer(values, "values");
    transfer.Transfer(text, "text");
    transfer.Transfer(small, "small");
    transfer.Transfer(number, "number");
  }
};

// Builds the shared sample record. The names and the points' labels differ in length, so the place
// of such an element cannot be computed from its index, while the elements of `values` lie 4 bytes
// apart.
Forward MakeForward() {
  Forward value;
  value.number = 123456;
  value.small = 9;
  value.text = "stored text";
  value.values = {5, -6, 7};
  value.names = {LabeledString("alpha"), LabeledString(""), LabeledString("a much longer element name")};
  value.points = {Point{1.5f, LabeledString("p")}, Point{-2.0f, LabeledString("second point")}};
  value.ratio = 0.75;
  return value;
}

// Writes `stored` with its layout and reads it back into `current` by name;
// returns the consumed byte count.
template <class Stored, class Current>
uint32_t ReadByName(Stored& stored, Current& current, const char* typeName, uint32_t flags = 0,
                    uint32_t blockSize = 16) {
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, typeName, layout, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  // With the default block size of 16 the sample record does not fit in one block: the characters
  // of `text` alone run from byte 12 to byte 22. Reading it therefore also covers values beyond or
  // across a block's end.
  VectorPageSource source(bytes, blockSize);
  NamedFieldReader reader;
  // The reader is handed the address of `layout`, so the node has to outlive the reading and must
  // not move meanwhile.
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), flags);
  reader.Open(source);
  // The root reports a variable size even for a record such as OldNamed, which holds a single
  // int32. The type name given here has to be the one the layout was built with.
  EXPECT_EQ(reader.BeginField(kRootFieldName, typeName, nullptr), NamedFieldReader::kFieldVariableSize);
  current.Transfer(reader);
  reader.EndField();
  // No open frame may be left once the root is closed. A BeginField or BeginArray inside Transfer
  // without its matching end would show up here.
  EXPECT_EQ(reader.CurrentFrame(), nullptr);
  return reader.Close();
}

template <class Read>
void ExpectSameAsStored(const Read& read, const Forward& stored) {
  EXPECT_EQ(read.number, stored.number);
  EXPECT_EQ(read.small, stored.small);
  EXPECT_EQ(read.text, stored.text);
  EXPECT_EQ(read.values, stored.values);
  EXPECT_EQ(read.names, stored.names);
  // The size is asserted because points[1] is indexed next. A failed ASSERT leaves only this
  // helper, so the calling test carries on.
  ASSERT_EQ(read.points.size(), 2u);
  // The second point is checked because it is reached only by stepping correctly over the first,
  // whose label has its own length.
  EXPECT_EQ(read.points[1].x, -2.0f);
  EXPECT_EQ(read.points[1].label, "second point");
  EXPECT_EQ(read.ratio, stored.ratio);
}

class NamedFieldReaderTest : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, so the registration has to bear being repeated within
  // one process.
  void SetUp() override { NamedFieldReader::RegisterPrimitiveConverters(); }
};

TEST_F(NamedFieldReaderTest, FieldsReadInStoredOrderAndInReverseOrderAreAllFound) {
  Forward stored = MakeForward();
  Forward forward;
  ReadByName(stored, forward, "Sample");
  Backward backward;
  ReadByName(stored, backward, "Sample");
  ExpectSameAsStored(forward, stored);
  ExpectSameAsStored(backward, stored);
}

// Fields the class added after the object was stored, asked for between
// stored ones (before, among and after fields of varying size), and stored
// fields asked for out of their order: the absent ones keep their values,
// every stored one is read from where it lies.
struct WithAddedFields {
  // The three added fields start at values other than zero or empty, so a reader that cleared an
  // absent field would be noticed.
  int32_t added = -1;
  int32_t number = 0;
  LabeledString addedText = LabeledString("kept");
  LabeledString text;
  std::vector<LabeledString> names;
  double ratio = 0;
  uint8_t small = 0;
  std::vector<int32_t> values;
  int32_t addedLast = -3;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(added, "added");
    transfer.Transfer(number, "number");
    transfer.Transfer(addedText, "addedText");
    transfer.Transfer(text, "text");
    transfer.Transfer(names, "names");
    // `points` is stored between `names` and `ratio` but is not asked for, so the reader must step
    // over it. The next two requests then go back, to `small` and `values`.
    transfer.Transfer(ratio, "ratio");
    transfer.Transfer(small, "small");
    transfer.Transfer(values, "values");
    transfer.Transfer(addedLast, "addedLast");
  }
};

TEST_F(NamedFieldReaderTest, FieldsTheStoredObjectLacksKeepTheirValuesAndTheOthersAreFoundAroundThem) {
  Forward stored = MakeForward();
  WithAddedFields read;
  ReadByName(stored, read, "Forward");
  EXPECT_EQ(read.added, -1);
  EXPECT_EQ(read.addedText, "kept");
  EXPECT_EQ(read.addedLast, -3);
  EXPECT_EQ(read.number, stored.number);
  EXPECT_EQ(read.text, stored.text);
  EXPECT_EQ(read.names, stored.names);
  EXPECT_EQ(read.ratio, stored.ratio);
  EXPECT_EQ(read.small, stored.small);
  EXPECT_EQ(read.values, stored.values);
}

TEST_F(NamedFieldReaderTest, FixedSizeElementsReportTwoAndLieAtIndexTimesSize) {
  Forward stored = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  // A vector is stored as a field that holds an Array node, which in turn holds the size and the
  // element. That is why BeginField and BeginArray are both needed to reach the elements, and
  // EndArray and EndField to leave them.
  ASSERT_EQ(reader.BeginField("values", kVectorTypeName, nullptr), NamedFieldReader::kFieldVariableSize);
  uint32_t count = 0;
  ASSERT_TRUE(reader.BeginArray(kArrayFieldName, kArrayTypeName, count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(reader.BeginField(kArrayElementFieldName, kInt32TypeName, nullptr), NamedFieldReader::kFieldFixedSize);
  // The position is taken while the first element is open. ReadAt takes a position in the same
  // terms, so the third int32 lies at first + 2 * 4 and gives 7 from {5, -6, 7} without opening
  // another element.
  const uint32_t first = reader.CurrentPosition();
  reader.EndField();
  EXPECT_EQ(reader.ReadAt<int32_t>(first + 2 * 4), 7);
  reader.EndArray();
  reader.EndField();
  // Variable-size elements: the third name is found by stepping from the
  // cached second.
  ASSERT_NE(reader.BeginField("names", kVectorTypeName, nullptr), NamedFieldReader::kFieldAbsent);
  ASSERT_TRUE(reader.BeginArray(kArrayFieldName, kArrayTypeName, count));
  EXPECT_EQ(count, 3u);
  LabeledString name;
  // Each Transfer under the element name moves on to the next element, so after three rounds
  // `name` holds the last one.
  for (int i = 0; i < 3; ++i) reader.Transfer(name, kArrayElementFieldName);
  EXPECT_EQ(name, "a much longer element name");
  reader.EndArray();
  reader.EndField();
  reader.EndField();
  reader.Close();
}

struct Renamed {
  int32_t count = -1;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(count, "count");
  }
};

struct OldNamed {
  int32_t oldCount = 31;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(oldCount, "oldCount");
  }
};

// An alias belongs to the type that contains the field. Under "AliasSample" the request for
// `count` finds the stored `oldCount` and gives 31, while under "OtherSample" the same bytes leave
// `count` at -1.
TEST_F(NamedFieldReaderTest, FormerFieldNamesApplyOnlyWithinTheirContainingType) {
  // The alias is registered through a static call and nothing here removes it, so the type name
  // should stay unique to this test. Another test using it would be affected by the order in which
  // tests run.
  NamedFieldReader::RegisterFieldNameAlias("AliasSample", "oldCount", "count");
  OldNamed stored;
  Renamed read;
  ReadByName(stored, read, "AliasSample");
  EXPECT_EQ(read.count, 31);
  Renamed other;
  ReadByName(stored, other, "OtherSample");
  EXPECT_EQ(other.count, -1);
}

struct StoredNumbers {
  // 1.25 and 2.5 are exact in both float and double, so the converted values can be compared with
  // plain equality.
  float single = 1.25f;
  int64_t wide = int64_t{1} << 40;
  int32_t negative = -3;
  uint16_t half = 0xBEEF;
  double precise = 2.5;
  LabeledString text = "not a number";
  int32_t whole = -12;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(single, "single");
    transfer.Transfer(wide, "wide");
    transfer.Transfer(negative, "negative");
    transfer.Transfer(half, "half");
    transfer.Transfer(precise, "precise");
    transfer.Transfer(text, "text");
    transfer.Transfer(whole, "whole");
  }
};

// Asks for the names of StoredNumbers under other types, and for `missing`, which is not stored.
// `text` and `missing` start at 77 and 55, and so show that neither a failed conversion nor an
// absent field writes anything.
struct ExpectedNumbers {
  double single = 0;
  bool wide = false;
  int64_t negative = 0;
  uint8_t half = 0;
  float precise = 0;
  int32_t text = 77;
  int32_t missing = 55;
  float whole = 0.5f;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(single, "single");
    transfer.Transfer(wide, "wide");
    transfer.Transfer(negative, "negative");
    transfer.Transfer(half, "half");
    transfer.Transfer(precise, "precise");
    transfer.Transfer(text, "text");
    transfer.Transfer(missing, "missing");
    transfer.Transfer(whole, "whole");
  }
};

TEST_F(NamedFieldReaderTest, DifferingStoredTypesAreConvertedOrLeftAtTheirDefault) {
  StoredNumbers stored;
  ExpectedNumbers read;
  ReadByName(stored, read, "Numbers");
  EXPECT_EQ(read.single, 1.25);           // widened
  EXPECT_TRUE(read.wide);                 // 64-bit non-zero gives true (its low bits are 0)
  EXPECT_EQ(read.negative, -3);           // sign-extended
  EXPECT_EQ(read.half, 0xEF);             // low 8 bits
  EXPECT_EQ(read.precise, 2.5f);          // rounded
  EXPECT_EQ(read.text, 77);               // no converter from a string
  EXPECT_EQ(read.missing, 55);            // absent
  EXPECT_EQ(read.whole, -12.0f);          // a stored Int32 (a script's int field) read as a float
}

// Looks up a converter for each ordered pair of the 11 integer type names, a name paired with
// itself included, which makes 11 * 11 = 121. A name added to the list changes that number.
TEST_F(NamedFieldReaderTest, ConverterTableServesEveryIntegerPair) {
  const char* const names[] = {kInt32TypeName, kSignedInt32TypeName, kUInt32TypeName, kUnsignedInt32TypeName,
                               kInt64TypeName, kUInt16TypeName,      kInt16TypeName,  kUInt8TypeName,
                               kInt8TypeName,  kCharTypeName,        kBoolTypeName};
  int pairs = 0;
  for (const char* stored : names) {
    for (const char* expected : names) pairs += NamedFieldReader::FindConverter(stored, expected) != nullptr;
  }
  EXPECT_EQ(pairs, 121);
  EXPECT_NE(NamedFieldReader::FindConverter(kSignedInt32TypeName, kFloat32TypeName), nullptr);
  EXPECT_NE(NamedFieldReader::FindConverter(kInt32TypeName, kFloat32TypeName), nullptr);
  // Conversion between Int32 and Float32 goes one way: a stored integer can be read as a float,
  // but a stored float has no converter to an integer.
  EXPECT_EQ(NamedFieldReader::FindConverter(kFloat32TypeName, kInt32TypeName), nullptr);
}

struct Stored16 {
  int16_t value = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(value, "value");
  }
};

// The swap has to come before the widening. -300 is 0xFED4, and if its bytes were taken unswapped
// as 0xD4FE, the widened result would be -11010.
TEST_F(NamedFieldReaderTest, SwappedSixteenBitValueConvertsWithItsSwappedValue) {
  // Supplies only the layout. Its value of 0 is never written, since the two record bytes are put
  // together by hand.
  Stored16 layoutSource;
  FieldLayoutNode layout;
  BuildFieldLayoutOf(layoutSource, "Swapped", layout, 0);
  std::vector<uint8_t> bytes;
  Put(bytes, int16_t{-300}, true);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, 2, kArchiveSwapped);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Swapped", nullptr);
  int32_t widened = 0;
  reader.Transfer(widened, "value");
  int16_t direct = 0;
  // The same field is asked for a second time, now with its stored type, so this read takes the
  // path without a converter and must find the field again.
  reader.Transfer(direct, "value");
  reader.EndField();
  EXPECT_EQ(widened, -300);
  EXPECT_EQ(direct, -300);
}

TEST_F(NamedFieldReaderTest, RootNameMismatchIsReportedAndReadingGoesOn) {
  ErrorCounter errors;
  Renamed stored;
  stored.count = 8;
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Root", layout, 0);
  // Only the root's field name is changed after the layout is built. The reader reports this once
  // but still opens the root, so `count` is read as 8. A missing layout, by contrast, makes
  // BeginField return kFieldAbsent.
  layout.fieldName = "otherRoot";
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  EXPECT_EQ(reader.BeginField(kRootFieldName, "Root", nullptr), NamedFieldReader::kFieldVariableSize);
  Renamed read;
  read.Transfer(reader);
  reader.EndField();
  EXPECT_EQ(read.count, 8);
  EXPECT_EQ(errors.Errors(), 1);
}

struct Versioned {
  static constexpr const char* kStoredTypeName = "Versioned";
  int32_t value = 0;
  bool storedVersionWasCurrent = false;
  bool storedAtMostTwo = false;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The version has to be set before the queries below, which compare it or a given limit with
    // the version in the stored layout. Here both sides are 3, so the stored version is current
    // and not at most 2.
    transfer.SetVersion(3);
    // The branch is dropped at compile time for transfer functions that do not read by name, so
    // those need not offer the version queries.
    if constexpr (TransferFunction::kIsNamedReading) {
      storedVersionWasCurrent = transfer.StoredVersionIsCurrent();
      storedAtMostTwo = transfer.StoredVersionAtMost(2);
    }
    transfer.Transfer(value, "value");
  }
};

// Holds Versioned as a named field, so the version queries run while `inner` is open and concern
// that field, not the root.
struct HoldsVersioned {
  Versioned inner;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(inner, "inner");
  }
};

TEST_F(NamedFieldReaderTest, VersionQueriesCompareTheStoredVersion) {
  HoldsVersioned stored;
  stored.inner.value = 4;
  HoldsVersioned read;
  ReadByName(stored, read, "Holder");
  EXPECT_EQ(read.inner.value, 4);
  EXPECT_TRUE(read.inner.storedVersionWasCurrent);
  EXPECT_FALSE(read.inner.storedAtMostTwo);
}

// Maps a pair of file index and local id to an instance id. It sits at namespace scope because the
// two hooks below are handed over as plain functions and have no other way to reach it.
std::map<std::pair<int32_t, int32_t>, InstanceId> gNamedFiles;
// The way taken on reading: a pair that is not in the table gives instance id 0.
InstanceId ResolveNamed(int32_t fileIndex, int32_t localId) {
  const auto it = gNamedFiles.find({fileIndex, localId});
  return it != gNamedFiles.end() ? it->second : 0;
}
// The way taken on writing. The table is keyed by file, so the id is searched for entry by entry,
// and an unknown id gives a default FileReference.
FileReference ReferenceNamed(InstanceId id) {
  for (const auto& entry : gNamedFiles) {
    if (entry.second == id) return FileReference{entry.first.first, entry.first.second};
  }
  return FileReference{};
}

struct WithReference {
  ObjectRef target;
  CachedObjectRef owner;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(target, "target");
    transfer.Transfer(owner, "owner");
  }
};

TEST_F(NamedFieldReaderTest, ReferencesAreReadByNameAndTranslated) {
  gNamedFiles = {{{1, 4}, 200}, {{0, 2}, 100}};
  // The hooks must be in place before WriteRecord, since writing already translates ids. The
  // target 200 goes out as {1, 4} and comes back as 200, and the owner 100 travels as {0, 2}.
  SetFileReferenceHooks(&ResolveNamed, &ReferenceNamed);
  WithReference stored;
  stored.target.instanceId = 200;
  stored.owner.SetInstanceId(100);
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Refs", layout, 0);
  EXPECT_EQ(layout.FindByPath("target")->byteSize, 8);
  EXPECT_EQ(layout.FindByPath("target.localId")->metaFlags, kMetaPlain);
  const std::vector<uint8_t> bytes = WriteRecord(stored, kArchiveFileReferences);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  // Writer and reader get the same kArchiveFileReferences flag. With only one of them translating,
  // the ids would not come back as they were stored.
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), kArchiveFileReferences);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Refs", nullptr);
  WithReference read;
  read.Transfer(reader);
  reader.EndField();
  // The hooks are global state, so they are taken out as soon as reading is done and do not reach
  // other tests.
  SetFileReferenceHooks(nullptr, nullptr);
  EXPECT_EQ(read.target.instanceId, 200);
  EXPECT_EQ(CachedObjectRefId(read.owner), 100);
}

TEST_F(NamedFieldReaderTest, EveryEquivalentPairReadsWithoutConversionOneStepOnly) {
  NamedFieldReader::RegisterPrimitiveConverters();
  struct Pair {
    const char* stored;
    const char* expected;
  };
  const Pair pairs[] = {
      {kStaticArrayTypeName, kVectorTypeName},       {kByteArrayTypeName, kVectorTypeName},
      {kFloatArrayTypeName, kVectorTypeName},        {kIndexArrayTypeName, kVectorTypeName},
      {kVertexArrayTypeName, kVectorTypeName},       {kBoneWeightArrayTypeName, kVectorTypeName},
      {kBindPoseArrayTypeName, kVectorTypeName},     {kVectorTypeName, kStaticArrayTypeName},
      {kVectorTypeName, kByteArrayTypeName},         {kVectorTypeName, kFloatArrayTypeName},
      {kRawBytesTypeName, kByteArrayTypeName},       {kVector3TypeName, kVector4TypeName},
      {kVector3TypeName, kVector2TypeName},          {kVector2TypeName, kVector3TypeName},
      {kVector4TypeName, kQuaternionTypeName},       {kVector4TypeName, kColorRGBATypeName},
      {kQuaternionTypeName, kVector4TypeName},       {kRectTypeName, kVector4TypeName},
      {"Text", kStringTypeName},                     {kStringTypeName, "Text"},
      {"BoundingBox", kCenterExtentBoxTypeName},     {kCenterExtentBoxTypeName, "BoundingBox"},
      {"Matrix44", kMatrix4x4TypeName},              {kMatrix4x4TypeName, "Matrix44"},
      {"ByteColor", kColorRGBA32TypeName},           {kColorRGBA32TypeName, "ByteColor"},
  };
  // Ties this list to the reader's own count of pairs, so adding or removing a pair there stops
  // the build until the list is brought in line.
  static_assert(sizeof(pairs) / sizeof(pairs[0]) == kEquivalentTypeNamePairCount);
  for (const Pair& pair : pairs)
    EXPECT_TRUE(NamedFieldReader::AreTypeNamesEquivalent(pair.stored, pair.expected))
        << pair.stored << " -> " << pair.expected;
  // One step only, and not every pair works backwards.
  EXPECT_FALSE(NamedFieldReader::AreTypeNamesEquivalent(kRawBytesTypeName, kVectorTypeName));
  // Direction matters, since the first name is the stored type and the second the expected one. A
  // stored index array can be read as a vector, but a stored vector is not accepted as an index
  // array.
  EXPECT_FALSE(NamedFieldReader::AreTypeNamesEquivalent(kVectorTypeName, kIndexArrayTypeName));
  EXPECT_FALSE(NamedFieldReader::AreTypeNamesEquivalent(kVector4TypeName, kRectTypeName));
  EXPECT_FALSE(NamedFieldReader::AreTypeNamesEquivalent(kColorRGBATypeName, kVector4TypeName));
}

TEST_F(NamedFieldReaderTest, AnyTwoReferenceTypesAreEquivalent) {
  EXPECT_TRUE(NamedFieldReader::AreTypeNamesEquivalent("Link(Texture)", kObjectRefTypeName));
  EXPECT_FALSE(NamedFieldReader::AreTypeNamesEquivalent("Texture", kObjectRefTypeName));
  EXPECT_TRUE(NamedFieldReader::AreTypeNamesEquivalent(kVector3TypeName, kVector4TypeName));
  // One step only.
  EXPECT_FALSE(NamedFieldReader::AreTypeNamesEquivalent(kVector2TypeName, kVector4TypeName));
}

struct RawHolder {
  std::vector<uint8_t> bytes;
  int32_t after = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    uint32_t count = static_cast<uint32_t>(bytes.size());
    // The count has to come before the bytes. When reading, it is replaced by the stored count,
    // the vector is resized to it, and only then is there room for the block. An empty block
    // passes a null pointer with a count of 0.
    transfer.TransferRawByteCount(count);
    if constexpr (TransferFunction::kIsReading) bytes.resize(count);
    transfer.TransferRawBytes(count, bytes.empty() ? nullptr : bytes.data());
    transfer.Transfer(after, "after");
  }
};

TEST_F(NamedFieldReaderTest, RawBlocksAreReadByName) {
  RawHolder stored;
  // Five bytes are not a multiple of four, so `after` comes out right only if the reader steps
  // over the block exactly as the writer laid it down.
  stored.bytes = {9, 8, 7, 6, 5};
  stored.after = -4;
  RawHolder read;
  ReadByName(stored, read, "Raw");
  EXPECT_EQ(read.bytes, stored.bytes);
  EXPECT_EQ(read.after, -4);
}

TEST_F(NamedFieldReaderTest, DamagedCountsReadAsEmptyWithoutAllocating) {
  ErrorCounter errors;
  Forward stored = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  std::vector<uint8_t> bytes = WriteRecord(stored);
  // The count of `text` sits after number (4) and small (1 + 3 padding).
  const uint32_t hostile = 0xFFFFFFF0u;
  // The count now claims nearly 4 GiB, far more than the record holds, while the layout itself
  // stays intact.
  std::memcpy(bytes.data() + 8, &hostile, 4);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  Forward read;
  read.number = 1;
  // A field with a damaged count is emptied, unlike an absent one, which keeps its value. The
  // preset text tells the two apart.
  read.text = "default";
  reader.Transfer(read.text, "text");
  // `number` lies before the damaged field but is asked for after it, which shows that the error
  // does not stop later requests.
  reader.Transfer(read.number, "number");
  reader.EndField();
  EXPECT_TRUE(read.text.Empty());
  EXPECT_EQ(read.number, 123456);
  EXPECT_GE(errors.Errors(), 1);
}

// Forward's fields after one the type no longer has.
struct Prefixed {
  int32_t retired = 77;
  Forward rest;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(retired, "retired");
    // Calling Transfer directly, without a field name, places Forward's fields beside `retired` as
    // children of the same node. As a named field they would sit one level deeper and could not
    // match Forward's own children.
    rest.Transfer(transfer);
  }
};

TEST_F(NamedFieldReaderTest, ChildrenStoredInTheExpectedOrderAreFoundAfterRetiredOnesAndReadInPlace) {
  Prefixed stored;
  stored.rest = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  Forward today;
  auto expected = std::make_shared<FieldLayoutNode>();
  BuildFieldLayoutOf(today, "Sample", *expected, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  uint32_t start = 0;
  uint32_t end = 0;
  // The range starts at 4, right behind the int32 `retired`, and runs to the record's end because
  // Forward's fields are the last ones stored.
  ASSERT_TRUE(reader.FindChildrenStoredAs(expected, start, end));
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(end, bytes.size());
  // What lies there reads as Forward's own order.
  BinaryObjectReader direct(0);
  direct.Open(source, start, end - start);
  Forward read;
  read.Transfer(direct);
  // Close gives a position within the whole record, not a length, so it equals `end` although
  // reading began at 4.
  EXPECT_EQ(direct.Close(), end);
  ExpectSameAsStored(read, stored.rest);
}

// Forward's fields before one the type no longer has.
struct Suffixed {
  Forward rest;
  int32_t retired = 77;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    rest.Transfer(transfer);
    transfer.Transfer(retired, "retired");
  }
};

// A walk in the expected order reads its fields and stops before the
// retired one, which a walk by name never asks for either.
TEST_F(NamedFieldReaderTest, ChildrenStoredInTheExpectedOrderBeforeRetiredOnesAreReadInPlace) {
  Suffixed stored;
  stored.rest = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  Forward today;
  auto expected = std::make_shared<FieldLayoutNode>();
  BuildFieldLayoutOf(today, "Sample", *expected, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  uint32_t start = 0;
  uint32_t end = 0;
  ASSERT_TRUE(reader.FindChildrenStoredAs(expected, start, end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, bytes.size());
  BinaryObjectReader direct(0);
  direct.Open(source, start, end - start);
  Forward read;
  read.Transfer(direct);
  // `end` bounds the range but need not be where the fields stop. It covers `retired` too, so
  // reading Forward's fields ends 4 bytes short of it.
  EXPECT_EQ(direct.Close(), end - 4u);
  ExpectSameAsStored(read, stored.rest);
}

// A change to one node of the stored layout of Forward.
struct LayoutChange {
  // Also used as the test name's suffix, so it must be unique in the table and consist of letters,
  // digits or underscores.
  const char* name;
  void (*apply)(FieldLayoutNode& root);
};

// Child indexes follow the order of Forward's Transfer: number 0, small 1, text 2, values 3, names
// 4, points 5, ratio 6. Reordering those fields means adapting these indexes and those in the
// table below.
FieldLayoutNode& PointsElementX(FieldLayoutNode& root) {
  // points: vector > Array > (size, element) > x
  return root.Child(5).Child(0).Child(1).Child(0);
}

// Each entry alters one aspect of the layout, at the top or deep inside, and each alone must be
// enough to make the comparison fail. The lambdas capture nothing, which lets them convert to the
// plain function pointer in LayoutChange.
const LayoutChange kLayoutChanges[] = {
    {"DeepType", [](FieldLayoutNode& r) { PointsElementX(r).typeName = "Float64"; }},
    {"DeepName", [](FieldLayoutNode& r) { PointsElementX(r).fieldName = "y"; }},
    {"ByteSize", [](FieldLayoutNode& r) { r.Child(0).byteSize = 8; }},
    {"Version", [](FieldLayoutNode& r) { r.Child(6).version = 2; }},
    {"ArrayMark", [](FieldLayoutNode& r) { r.Child(3).Child(0).isArray = 0; }},
    {"Alignment", [](FieldLayoutNode& r) { r.Child(1).metaFlags &= ~kMetaAlignAfter; }},
    {"ExtraChildBelow",
     [](FieldLayoutNode& r) {
       FieldLayoutNode* extra = r.Child(5).Child(0).Child(1).AddChild();
       extra->typeName = kInt32TypeName;
       extra->fieldName = "z";
       extra->byteSize = 4;
     }},
    {"RetiredChildNamedAsTheFirstField",
     [](FieldLayoutNode& r) {
       // Eight children result. The swaps carry the copy from index 7 down to 0 and keep the
       // others in order, giving number, number, small and so on. The search stops at the first
       // `number`, and the second then stands where `small` is expected.
       FieldLayoutNode* first = r.AddChild();
       *first = r.Child(0);
       // Moved to the front: a copy of `number` precedes the fields, and a
       // search for `number` stops there.
       for (size_t i = r.ChildCount() - 1; i > 0; --i) std::swap(r.Child(i), r.Child(i - 1));
     }},
};

// GoogleTest picks this up to show a parameter by its name in its messages.
void PrintTo(const LayoutChange& change, std::ostream* out) { *out << change.name; }

// Deriving from NamedFieldReaderTest keeps its SetUp. The parameter interface is added separately
// because that base is a plain Test.
class NamedFieldReaderLayoutChangeTest : public NamedFieldReaderTest,
                                         public ::testing::WithParamInterface<LayoutChange> {};

TEST_P(NamedFieldReaderLayoutChangeTest, ChildrenStoredOtherwiseAreLeftToTheSearchByName) {
  Forward stored = MakeForward();
  auto expected = std::make_shared<FieldLayoutNode>();
  BuildFieldLayoutOf(stored, "Sample", *expected, 0);
  // The change is made to a copy, so `expected` keeps describing Forward as it is. The bytes need
  // not fit the changed layout, because no field is read from them.
  FieldLayoutNode layout = *expected;
  GetParam().apply(layout);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  uint32_t start = 0;
  uint32_t end = 0;
  EXPECT_FALSE(reader.FindChildrenStoredAs(expected, start, end));
  // An unspent budget shows that the refusal came from the comparison itself and not from running
  // out of steps.
  EXPECT_FALSE(reader.IsBudgetExhausted());
}

INSTANTIATE_TEST_SUITE_P(Changes, NamedFieldReaderLayoutChangeTest, ::testing::ValuesIn(kLayoutChanges),
                         [](const ::testing::TestParamInfo<LayoutChange>& info) { return std::string(info.param.name); });

TEST_F(NamedFieldReaderTest, ChildrenBeforeWhereTheLastSearchEndedAreNotFoundInOrder) {
  Forward stored = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  double ratio = 0;
  // `ratio` is the last child, so the search now stands at the end. The in-order check looks only
  // onward from there and fails even against an identical layout, although single fields further
  // back could still be found by name.
  reader.Transfer(ratio, "ratio");
  uint32_t start = 0;
  uint32_t end = 0;
  EXPECT_FALSE(reader.FindChildrenStoredAs(std::make_shared<FieldLayoutNode>(layout), start, end));
}

TEST_F(NamedFieldReaderTest, ComparingLayoutsIsPaidFromTheBudget) {
  ErrorCounter errors;
  Forward stored = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
  // Five steps do not cover comparing this layout with its copy. The call then returns false,
  // marks the budget as exhausted and reports a single error, although the two layouts are alike.
  reader.LimitBudget(5);
  reader.Open(source);
  reader.BeginField(kRootFieldName, "Sample", nullptr);
  uint32_t start = 0;
  uint32_t end = 0;
  EXPECT_FALSE(reader.FindChildrenStoredAs(std::make_shared<FieldLayoutNode>(layout), start, end));
  EXPECT_TRUE(reader.IsBudgetExhausted());
  EXPECT_EQ(errors.Errors(), 1);
}

TEST_F(NamedFieldReaderTest, AKeptComparisonServesTheLaterObjectsOfAStoredLayoutUntilTheLayoutComparedWithChanges) {
  Prefixed stored;
  stored.rest = MakeForward();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, "Sample", layout, 0);
  Forward today;
  auto expected = std::make_shared<FieldLayoutNode>();
  BuildFieldLayoutOf(today, "Sample", *expected, 0);
  const std::vector<uint8_t> bytes = WriteRecord(stored);
  VectorPageSource source(bytes, 16);
  // Lives outside the readers and is shared by them, which is how the result of one comparison
  // reaches the reader of the next object.
  StoredLayoutMatch match;
  // Each object's own reader; `steps` limits what it may spend.
  auto find = [&](const std::shared_ptr<const FieldLayoutNode>& with, uint64_t steps) {
    NamedFieldReader reader;
    reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), 0);
    reader.SetLayoutMatch(&match);
    reader.LimitBudget(steps);
    reader.Open(source);
    reader.BeginField(kRootFieldName, "Sample", nullptr);
    uint32_t start = 0;
    uint32_t end = 0;
    const bool found = reader.FindChildrenStoredAs(with, start, end);
    // When nothing is found, `start` keeps the 0 it was given.
    EXPECT_EQ(start, found ? 4u : 0u);
    return found;
  };
  EXPECT_TRUE(find(expected, 1000));
  EXPECT_EQ(match.storedNode, &layout);
  EXPECT_TRUE(match.alike);
  // Stepping over `retired` is all the next object pays.
  EXPECT_TRUE(find(expected, 2));
  // Another layout is compared anew, and that comparison is kept.
  auto other = std::make_shared<FieldLayoutNode>(*expected);
  other->Child(6).version = 2;
  // The kept result belongs to the layout it was made with. The positive answer for `expected`
  // must not be reused for `other`, and further down the negative one for `other` must not be
  // reused for `expected`.
  EXPECT_FALSE(find(other, 1000));
  EXPECT_FALSE(match.alike);
  EXPECT_FALSE(find(other, 2));
  EXPECT_TRUE(find(expected, 1000));
}

// Records nested `kDepth` deep, each with a number before and after the
// record it holds.
template <int kDepth>
struct Nest {
  // Every depth carries the same type name and field names, so the levels can be told apart only
  // by where they lie.
  static constexpr const char* kStoredTypeName = "TestNest";
  int32_t before = 0;
  Nest<kDepth - 1> inner;
  int32_t after = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(before, "before");
    transfer.Transfer(inner, "inner");
    transfer.Transfer(after, "after");
  }
  // Gives each level its own pair of numbers, so a value read from the wrong level is noticed.
  // Nest<30> filled from 1 holds 1 and -1 outermost and 31 and -31 innermost.
  void Fill(int32_t base) {
    before = base;
    after = -base;
    inner.Fill(base + 1);
  }
  bool Same(const Nest& other) const { return before == other.before && after == other.after && inner.Same(other.inner); }
};
// Ends the recursion. It has no `inner`, and so `after` directly follows `before`.
template <>
struct Nest<0> {
  static constexpr const char* kStoredTypeName = "TestNest";
  int32_t before = 0;
  int32_t after = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(before, "before");
    transfer.Transfer(after, "after");
  }
  void Fill(int32_t base) {
    before = base;
    after = -base;
  }
  bool Same(const Nest& other) const { return before == other.before && after == other.after; }
};

// Fields and arrays nested deeper than the reader keeps open in itself, and
// a number after them that is found only when every one was closed again.
struct DeepObject {
  Nest<30> nest;
  std::vector<std::vector<std::vector<std::vector<std::vector<std::vector<int32_t>>>>>> arrays;
  int32_t last = 0;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(nest, "nest");
    transfer.Transfer(arrays, "arrays");
    transfer.Transfer(last, "last");
  }
};

TEST_F(NamedFieldReaderTest, FieldsAndArraysNestedDeepAreReadAndClosedInTurn) {
  DeepObject stored;
  stored.nest.Fill(1);
  // The arrays branch at different depths: {1, 2} and {3} share their direct parent, while {4, 5,
  // 6} and {7} part two levels further out. The reader thus has to close a varying number of
  // arrays before it opens the next.
  stored.arrays = {{{{{{1, 2}, {3}}}}}, {{{{{4, 5, 6}}}, {{{7}}}}}};
  stored.last = 77;
  DeepObject read;
  ReadByName(stored, read, "Deep");
  EXPECT_TRUE(read.nest.Same(stored.nest));
  EXPECT_EQ(read.arrays, stored.arrays);
  EXPECT_EQ(read.last, 77);
}

// With a null layout BeginField reports the root as absent, and it does so without a page source,
// since Open is never called.
TEST_F(NamedFieldReaderTest, NullLayoutFindsNothing) {
  NamedFieldReader reader;
  reader.Init(nullptr, 0, 0, 0);
  EXPECT_EQ(reader.BeginField(kRootFieldName, "Any", nullptr), NamedFieldReader::kFieldAbsent);
}

}  // namespace
}  // namespace orrery::named_field_reader_tests

/*
 * Checks how a transform is stored and restored: the binary words in order, reading in the native
 * and the swapped byte order, the field layout, and reading by field name. The fixture builds a
 * parent, a source transform and two children; the source is written to a byte array and read into
 * a separate copy. Links are stored as instance ids, so a copy that reads them points at the same
 * relatives as the source. Writing, reading and layout must use the same hierarchy flag, because
 * it decides which fields the bytes contain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/transform/TransformComponent.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "TransformTestSupport.h"

namespace transform_stored_form_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// Returns a copy of the bytes, taken after Close, since the array lives only for this call. The
// checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> WriteObject(ObjectBase& object, uint32_t flags) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(flags);
  EXPECT_TRUE(writer.Open(sink));
  object.TransferWrite(writer);
  EXPECT_TRUE(writer.Close());
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

// A failed ASSERT leaves only this helper; the caller carries on with the array as it stands.
void CopyToArray(const std::vector<uint8_t>& bytes, ArchiveByteArray& array) {
  ASSERT_TRUE(array.Reserve(static_cast<uint32_t>(bytes.size())));
  array.Resize(static_cast<uint32_t>(bytes.size()));
  std::memcpy(array.Data(), bytes.data(), bytes.size());
}

// The result of Close is the number of bytes consumed, which callers compare with the stored size
// to notice a field skipped or read twice. The flags must describe the bytes, since the binary
// form has no names to go by.
template <class Reader>
uint32_t ReadObject(ObjectBase& object, const std::vector<uint8_t>& bytes, uint32_t flags) {
  ArchiveByteArray array;
  CopyToArray(bytes, array);
  ByteArrayPageSource source(array);
  Reader reader(flags);
  reader.Open(source, 0, static_cast<uint32_t>(bytes.size()));
  // The choice is made at compile time because each transfer call takes its own reader type; the
  // branch not chosen is not instantiated.
  if constexpr (std::is_same_v<Reader, SwappedBinaryObjectReader>) {
    object.TransferReadSwapped(reader);
  } else {
    object.TransferRead(reader);
  }
  return reader.Close();
}

// The offset is in bytes. Copying the word out avoids an unaligned read, and the value is compared
// in the machine's own byte order.
void ExpectWord(const std::vector<uint8_t>& bytes, size_t offset, uint32_t expected) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + offset, 4);
  EXPECT_EQ(word, expected) << "at " << offset;
}

// Gives the float's bit pattern, so that stored floats are compared exactly as words.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

class TransformStoredFormTest : public TransformTest {
 protected:
  // The children are made in the order in which they must be stored. The source's scale has three
  // different magnitudes and one negative component, so both the non-uniform and the mirrored bit
  // are set.
  void SetUp() override {
    TransformTest::SetUp();
    parent_ = Bare();
    source_ = Bare(parent_);
    first_ = Bare(source_);
    second_ = Bare(source_);
    source_->SetLocalTRS({1, 2, 3}, AxisDegrees({0, 1, 0}, 30), {-2, 4, 0.5f});
  }

  // Floats must come back exactly, without tolerance. The scale kind is not among the stored
  // fields, so reading has to derive it again from the scale.
  void ExpectPoseOf(TransformComponent* t) {
    EXPECT_EQ(t->GetLocalPosition(), source_->GetLocalPosition());
    EXPECT_EQ(t->GetLocalRotation(), source_->GetLocalRotation());
    EXPECT_EQ(t->GetLocalScale(), source_->GetLocalScale());
    EXPECT_EQ(t->GetLocalScaleKind(), kScaleKindNonUniform | kScaleKindMirrored);
  }

  TransformComponent* parent_ = nullptr;
  TransformComponent* source_ = nullptr;
  TransformComponent* first_ = nullptr;
  TransformComponent* second_ = nullptr;
};

// A link takes two words, a float or the count one. The rotation thus starts at 2 * 4 = 8,
// position at 24, scale at 36, the count at 48, the children at 52 and 60 and the parent at 68,
// for 76 bytes in all. Only the first word of each link is compared.
TEST_F(TransformStoredFormTest, BinaryFormHoldsOwnerPoseChildrenAndParentInOrder) {
  const std::vector<uint8_t> bytes = WriteObject(*source_, 0);
  // owner (2 words), rotation (4), position (3), scale (3), child count and
  // two children (2 words each), parent (2).
  ASSERT_EQ(bytes.size(), (2 + 4 + 3 + 3 + 1 + 4 + 2) * 4u);
  ExpectWord(bytes, 0, 0);
  ExpectWord(bytes, 8, Bits(source_->GetLocalRotation().x));
  ExpectWord(bytes, 20, Bits(source_->GetLocalRotation().w));
  ExpectWord(bytes, 24, Bits(1.0f));
  ExpectWord(bytes, 36, Bits(-2.0f));
  ExpectWord(bytes, 48, 2);
  ExpectWord(bytes, 52, static_cast<uint32_t>(first_->GetInstanceId()));
  ExpectWord(bytes, 60, static_cast<uint32_t>(second_->GetInstanceId()));
  ExpectWord(bytes, 68, static_cast<uint32_t>(parent_->GetInstanceId()));
}

TEST_F(TransformStoredFormTest, BinaryRoundTripRestoresPoseAndLinks) {
  const std::vector<uint8_t> bytes = WriteObject(*source_, 0);
  TransformComponent* copy = Bare();
  EXPECT_EQ(ReadObject<BinaryObjectReader>(*copy, bytes, 0), bytes.size());
  ExpectPoseOf(copy);
  EXPECT_EQ(copy->GetParent(), parent_);
  ASSERT_EQ(copy->GetChildCount(), 2);
  EXPECT_EQ(copy->GetChild(0), first_);
  EXPECT_EQ(copy->GetChild(1), second_);
  // Not really their relative: neither lists the copy.
  copy->GetChildren().clear();
  EXPECT_TRUE(copy->SetParent(nullptr, 0));
}

// The flag drops the owner, the children and the parent, leaving ten floats, 40 bytes. The copy
// gets a parent of its own beforehand, to show that reading does not reset it.
TEST_F(TransformStoredFormTest, SkippingHierarchyLinksLeavesThemAlone) {
  const std::vector<uint8_t> bytes = WriteObject(*source_, kArchiveSkipHierarchy);
  EXPECT_EQ(bytes.size(), (4 + 3 + 3) * 4u);
  TransformComponent* other = Bare();
  TransformComponent* copy = Bare(other);
  EXPECT_EQ(ReadObject<BinaryObjectReader>(*copy, bytes, kArchiveSkipHierarchy), bytes.size());
  ExpectPoseOf(copy);
  EXPECT_EQ(copy->GetParent(), other);
  EXPECT_EQ(copy->GetChildCount(), 0);
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*source_, layout, kArchiveSkipHierarchy);
  EXPECT_EQ(layout.ChildCount(), 3u);
}

TEST_F(TransformStoredFormTest, SwappedReaderReadsTheOtherByteOrder) {
  std::vector<uint8_t> bytes = WriteObject(*source_, kArchiveSkipHierarchy);
  // Reverses each group of four bytes, 0 1 2 3 becoming 3 2 1 0. This imitates the other byte
  // order because the form without links consists of four-byte floats only.
  for (size_t i = 0; i < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 3]), std::swap(bytes[i + 1], bytes[i + 2]);
  TransformComponent* copy = Bare();
  EXPECT_EQ(ReadObject<SwappedBinaryObjectReader>(*copy, bytes, kArchiveSkipHierarchy | kArchiveSwapped),
            bytes.size());
  ExpectPoseOf(copy);
}

TEST_F(TransformStoredFormTest, LayoutNamesTheFieldsWithTheirTypesAndFlags) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*source_, layout, 0);
  EXPECT_EQ(layout.typeName, TransformComponent::GetLayoutTypeName());
  ASSERT_EQ(layout.ChildCount(), 6u);
  struct Expected {
    const char* type;
    uint32_t metaFlags;
  };
  // The order is that of the binary form: owner, rotation, position, scale, children, parent.
  const Expected expected[] = {{kObjectRefTypeName, kMetaOwnerEntityLink},
                               {kQuaternionTypeName, 0x800 | kMetaVectorRecord},
                               {kVector3TypeName, 0x800 | kMetaVectorRecord},
                               {kVector3TypeName, 0x800 | kMetaVectorRecord},
                               {kVectorTypeName, kMetaOwnerEntityLink},
                               {kObjectRefTypeName, kMetaParentLink}};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(layout.Child(i).typeName, expected[i].type) << i;
    EXPECT_EQ(layout.Child(i).metaFlags, expected[i].metaFlags) << i;
  }
  // The pose fields point into the transform itself.
  EXPECT_GE(layout.Child(1).byteOffset, 0);
  EXPECT_STREQ(TransformComponent::GetReferenceTypeName(), "Link(TransformComponent)");
}

// Here the layout says what the bytes hold, and the transform looks its fields up in it by name.
// The layout must therefore be built with the flags used for writing.
TEST_F(TransformStoredFormTest, NamedReadFindsFieldsByNameAndKeepsAbsentOnes) {
  const std::vector<uint8_t> bytes = WriteObject(*source_, 0);
  ArchiveByteArray array;
  CopyToArray(bytes, array);
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*source_, layout, 0);
  ByteArrayPageSource pages(array);
  NamedFieldReader reader;
  reader.Init(&layout, 0, array.Size(), 0);
  reader.Open(pages);
  TransformComponent* copy = Bare();
  ReadObjectByName(*copy, reader);
  reader.Close();
  ExpectPoseOf(copy);
  EXPECT_EQ(copy->GetParent(), parent_);
  EXPECT_EQ(copy->GetChildCount(), 2);
  copy->GetChildren().clear();
  EXPECT_TRUE(copy->SetParent(nullptr, 0));

  // Data stored without the hierarchy links: the links are absent and stay.
  const std::vector<uint8_t> poseOnly = WriteObject(*source_, kArchiveSkipHierarchy);
  ArchiveByteArray poseArray;
  CopyToArray(poseOnly, poseArray);
  FieldLayoutNode poseLayout;
  BuildObjectFieldLayout(*source_, poseLayout, kArchiveSkipHierarchy);
  ByteArrayPageSource posePages(poseArray);
  NamedFieldReader poseReader;
  poseReader.Init(&poseLayout, 0, poseArray.Size(), 0);
  poseReader.Open(posePages);
  // The pose layout has no parent field, so the target must keep this one while its pose is
  // replaced.
  TransformComponent* other = Bare();
  TransformComponent* target = Bare(other);
  ReadObjectByName(*target, poseReader);
  poseReader.Close();
  ExpectPoseOf(target);
  EXPECT_EQ(target->GetParent(), other);
}

}  // namespace

}  // namespace transform_stored_form_tests

// The heightfield collider's stored form: the base's fields, alignment, the
// terrain reference under the terrain data's reference type name, the
// one-byte flag and nothing after it; read back through every archive kind,
// and by name from files whose types differ.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TerrainTestSupport.h"
#include "content/ObjectStoreFileWriter.h"
#include "content/StoredObjectTestFiles.h"
#include "content/StoredValueCodec.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/archive/StoredNames.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/ClassRegistry.h"
#include "physics/PhysicsNames.h"
#include "terrain/HeightfieldCollider.h"

namespace orrery::terrain_test::heightfield_collider_stored_form_tests {
namespace {

using orrery::testing::ReportCapture;
using test::StoredKind;

// Live objects stand at local ids 10, 11, ... of the file.
std::vector<InstanceId>& KnownObjects() {
  // Both archive hooks are plain functions and carry no state of their own, so the list lives in a
  // function-local static that the fixture fills and clears.
  static std::vector<InstanceId> known;
  return known;
}
// The position in the list decides the stored id: the first known object is written as file 0,
// local id 10, the next as 11. An id that is not listed gives a default-constructed reference.
FileReference GetForTest(InstanceId id) {
  const auto& known = KnownObjects();
  for (size_t i = 0; i < known.size(); ++i)
    if (known[i] == id) return FileReference{0, static_cast<int32_t>(10 + i)};
  return FileReference{};
}
InstanceId ResolveForTest(int32_t fileIndex, int32_t localId) {
  const auto& known = KnownObjects();
  // Answers 0 for another file or an id outside the list. With one object known, 10 resolves and 9
  // and 11 do not; the test against 10 comes before the cast, so the subtraction cannot wrap.
  if (fileIndex != 0 || localId < 10 || static_cast<size_t>(localId - 10) >= known.size()) return 0;
  return known[static_cast<size_t>(localId - 10)];
}

// Depth first, the node itself before its children, so the earliest match in stored order wins.
// The result points into the tree passed in and lasts no longer than that tree does.
const FieldLayoutNode* FindField(const FieldLayoutNode& node, std::string_view name) {
  if (std::string_view(node.fieldName.CStr()) == name) return &node;
  for (size_t i = 0; i < node.ChildCount(); ++i)
    if (const FieldLayoutNode* found = FindField(node.Child(i), name)) return found;
  return nullptr;
}

class HeightfieldColliderStoredFormTest : public TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    // The hooks are global, so the former pair is kept before it is replaced and TearDown puts it
    // back for the tests that follow.
    GetFileReferenceHooks(savedResolve_, savedGet_);
    SetFileReferenceHooks(&ResolveForTest, &GetForTest);
    KnownObjects().clear();
  }
  void TearDown() override {
    SetFileReferenceHooks(savedResolve_, savedGet_);
    KnownObjects().clear();
    TerrainTest::TearDown();
  }
  // A collider (on no entity) naming a terrain, with both its flag and the
  // base's fields away from their defaults.
  HeightfieldCollider* FilledCollider() {
    TerrainDataAsset* terrain = Terrain(33);
    // The terrain must be listed before the collider is stored or read: GetForTest finds it here
    // and writes local id 10, and ResolveForTest turns 10 back into this same live terrain.
    KnownObjects().push_back(terrain->GetInstanceId());
    auto* collider = ProduceObjectOfClass<HeightfieldCollider>();
    collider->Reset();
    owned_.insert(owned_.begin(), collider);
    collider->terrainData = ObjectRef(terrain->GetInstanceId());
    collider->createTreeColliders = 0;
    collider->isTrigger = 1;
    return collider;
  }
  // Reads object 1 of a file held in memory; null when the file does not open, the object is not
  // read or it is of another class. The blocks point into the caller's bytes without a copy, so
  // those bytes must outlive the call. The last block may be short, which is why the total size is
  // passed as well.
  HeightfieldCollider* ReadFile(const std::vector<uint8_t>& bytes) {
    std::vector<const uint8_t*> blocks;
    for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(bytes.data() + offset);
    ObjectStoreFile file;
    if (!file.OpenFromMemory("collider test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0))
      return nullptr;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* stored = nullptr;
    bool converted = false;
    if (!file.ReadObject(1, 0, false, false, stored, converted, object)) return nullptr;
    // The class comes from the file, so it is checked before the static cast below relies on it.
    if (!IsKindOf(object, HeightfieldCollider::kClassId)) return nullptr;
    owned_.insert(owned_.begin(), object);
    return static_cast<HeightfieldCollider*>(object);
  }

  ResolveFileReferenceFunction savedResolve_ = nullptr;
  GetFileReferenceFunction savedGet_ = nullptr;
};

TEST_F(HeightfieldColliderStoredFormTest, IsRegisteredUnderTheColliderBaseWithItsDefaults) {
  const ClassRegistry& registry = GetClassRegistry();
  ASSERT_NE(registry.FindClassInfo(HeightfieldCollider::kClassId), nullptr);
  EXPECT_EQ(registry.GetParentClassId(HeightfieldCollider::kClassId), 56);
  EXPECT_EQ(registry.GetClassNameById(HeightfieldCollider::kClassId).View(), "HeightfieldCollider");
  EXPECT_FALSE(registry.FindClassInfo(HeightfieldCollider::kClassId)->isPlaceholder);
  auto* collider = ProduceObjectOfClass<HeightfieldCollider>();
  owned_.insert(owned_.begin(), collider);
  EXPECT_TRUE(collider->terrainData.IsNull());
  EXPECT_EQ(collider->createTreeColliders, 1);
  EXPECT_EQ(collider->GetInverseSize(), Vector3(1.0f, 1.0f, 1.0f));
  EXPECT_TRUE(collider->GetTreeActors().empty());
  EXPECT_EQ(collider->GetLinkedHeightfield(), nullptr);
}

TEST_F(HeightfieldColliderStoredFormTest, TheLayoutEndsWithTheAlignedTypedReferenceAndTheFlagByte) {
  HeightfieldCollider* collider = FilledCollider();
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*collider, layout, test::kStoredFileFlags);
  // Also guards the unsigned arithmetic: with fewer than two children, ChildCount() - 2 would wrap
  // to a huge index.
  ASSERT_GE(layout.ChildCount(), 2u);
  const FieldLayoutNode& reference = layout.Child(layout.ChildCount() - 2);
  const FieldLayoutNode& flag = layout.Child(layout.ChildCount() - 1);
  EXPECT_STREQ(reference.fieldName.CStr(), kHeightfieldColliderTerrainDataField);
  // The literal pins the spelling that goes into files; the next check ties the terrain data's own
  // type name to the same text, so changing either one alone fails.
  EXPECT_STREQ(reference.typeName.CStr(), "Link(TerrainDataAsset)");
  EXPECT_STREQ(reference.typeName.CStr(), TerrainDataRefTypeName());
  EXPECT_STREQ(flag.fieldName.CStr(), kHeightfieldColliderTreeCollidersField);
  EXPECT_EQ(flag.byteSize, 1);
  ASSERT_NE(FindField(layout, kColliderEnabledField), nullptr);
  // The bytes: the base's, aligned to 4, the reference's two words, the flag.
  const std::vector<uint8_t> bytes = test::StoredObjectBytes(*collider);
  // Nine bytes are the file index (4), the local id (4) and the flag (1). Counting back from the
  // end also shows that no padding follows the flag: three more bytes there would move every value
  // checked below.
  ASSERT_GE(bytes.size(), 9u);
  const size_t referenceAt = bytes.size() - 9;
  EXPECT_EQ(referenceAt % 4, 0u);
  int32_t fileIndex = -1, localId = -1;
  std::memcpy(&fileIndex, bytes.data() + referenceAt, 4);
  std::memcpy(&localId, bytes.data() + referenceAt + 4, 4);
  EXPECT_EQ(fileIndex, 0);
  EXPECT_EQ(localId, 10);
  // FilledCollider cleared the flag, whose default is 1, so a zero here is the stored value and
  // not a default.
  EXPECT_EQ(bytes.back(), 0);
}

// Takes over the fixture's hooks and helpers and runs once for each kind in kAllStoredKinds.
class HeightfieldColliderKindTest : public HeightfieldColliderStoredFormTest,
                                    public ::testing::WithParamInterface<StoredKind> {};

TEST_P(HeightfieldColliderKindTest, ReadsBackEveryStoredField) {
  HeightfieldCollider* original = FilledCollider();
  // Starts before the file is read, so that a complaint made during reading is counted.
  ReportCapture reports;
  HeightfieldCollider* read = ReadFile(test::WriteStoredObjectFile(*original, GetParam(), "notAColliderField", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(read->terrainData, original->terrainData);
  EXPECT_EQ(read->createTreeColliders, 0);
  EXPECT_EQ(read->isTrigger, 1);
  // Storing both again also compares the base's fields that have no check of their own above.
  EXPECT_EQ(test::StoredObjectBytes(*read), test::StoredObjectBytes(*original));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeightfieldColliderKindTest, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) {
                           // The kind's name becomes part of the test's name, which gtest requires
                           // to be unique within the suite.
                           return std::string(test::StoredKindName(info.param));
                         });

// A file whose stored layout gives the reference and the flag other types.
std::vector<uint8_t> WriteRetypedFile(HeightfieldCollider& object, const char* referenceType, const char* flagType) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(object, layout, test::kStoredFileFlags);
  // Both fields must be present in the layout, since the result is used without a null check.
  // Casting const away is allowed because the tree is a local, non-const object.
  const_cast<FieldLayoutNode*>(FindField(layout, kHeightfieldColliderTerrainDataField))->typeName = referenceType;
  const_cast<FieldLayoutNode*>(FindField(layout, kHeightfieldColliderTreeCollidersField))->typeName = flagType;
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(HeightfieldCollider::kClassId);
  entry.typeId = HeightfieldCollider::kClassId;
  // The bytes still come from the collider's real types; the changed type names alter the
  // description and not the data. They fit because the reference stays two words and the flag one
  // byte.
  entry.bytes = test::StoredObjectBytes(object);
  ObjectStoreFileWriter writer;
  writer.SetLayout(entry.typeId, layout);
  writer.AddObject(std::move(entry));
  std::vector<uint8_t> out;
  LabeledString error;
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a vector.
  EXPECT_TRUE(writer.Write(ObjectStoreWriteSettings{}, out, error)) << error.CStr();
  return out;
}

TEST_F(HeightfieldColliderStoredFormTest, TheNamedReadTakesAReferenceOfAnotherTypeAndTheFlagAsAByte) {
  HeightfieldCollider* original = FilledCollider();
  // Neither stored type name matches the collider's own layout now, so the fields have to be found
  // by name and their values carried over.
  HeightfieldCollider* read = ReadFile(WriteRetypedFile(*original, kObjectRefTypeName, kBoolTypeName));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->terrainData, original->terrainData);
  EXPECT_EQ(read->createTreeColliders, 0);
}

}  // namespace
}  // namespace orrery::terrain_test::heightfield_collider_stored_form_tests

/*
 * Checks that a small object class keeps its field values through the binary archive and that
 * references between objects are collected. The class lists its fields once in Transfer, and the
 * layout builder, the binary writer, the binary reader and the by-name reader are all tested
 * against that one list. The class is entered during static initialisation, before the fixture
 * asks for the object model, and the fixture owns the objects that a test registers by id.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "ArchiveTestSupport.h"
#include "core/objects/ObjectModelTestEnvironment.h"

namespace orrery::object_archive_tests {
namespace {

using archive_test::VectorPageSource;

// A hole of the class list, below the class count, so that the class is part
// of the derivation tables like every other registered class.
inline constexpr int32_t kArchiveTestObjectClassId = 209;

// Carries one field for each case the tests tell apart: a number, a reference marked as a
// dependency, a reference without the mark, and a string.
class ArchiveTestObject : public ObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(ArchiveTestObject, ObjectBase, kArchiveTestObjectClassId)
  ORRERY_DECLARE_TRANSFER(ArchiveTestObject)
 public:
  ArchiveTestObject() : ObjectBase(kLabelDefault, ObjectCreationMode::kDefault) {}

  int32_t value = 0;
  ObjectRef dependency;
  ObjectRef plain;
  LabeledString note;
};

// The order of the calls fixes the order of the layout's children: value is child 0 and dependency
// is child 1, which the layout test relies on. A new field changes the expected child count of
// four.
template <class TransferFunction>
void ArchiveTestObject::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(value, "value");
  transfer.Transfer(dependency, "dependency", kMetaDependency);
  transfer.Transfer(plain, "plain");
  transfer.Transfer(note, "note");
}

ORRERY_IMPLEMENT_TRANSFER(ArchiveTestObject)

void RegisterArchiveTestObject() {
  RegisterClassRecord(ClassRecord{kArchiveTestObjectClassId, 0, "ArchiveTestObject",
                                  static_cast<int32_t>(sizeof(ArchiveTestObject)), nullptr, false});
}

// Entered before any test runs: the registry takes no classes once its
// tables are built, and a class registered later would be known by name but
// missing from every derivation test.
const bool kArchiveClassEntered = [] {
  GetClassInitTable().Add(kArchiveTestObjectClassId, &RegisterArchiveTestObject, nullptr, nullptr, nullptr);
  return true;
}();

class ObjectArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kArchiveClassEntered;
    testing::EnsureObjectModel();
  }

  // An object registered under `id`.
  ArchiveTestObject* Make(InstanceId id) {
    // Held through unique_ptr so that growth of the vector moves only the pointers; the addresses
    // already registered and returned stay valid while the fixture lives.
    objects_.push_back(std::make_unique<ArchiveTestObject>());
    ArchiveTestObject* object = objects_.back().get();
    // The id goes onto the object first, because the registration call below receives nothing but
    // the object.
    object->SetInstanceId(id);
    RegisterObjectWithId(object);
    return object;
  }

  std::vector<std::unique_ptr<ArchiveTestObject>> objects_;
};

TEST_F(ObjectArchiveTest, ObjectLayoutIsRootedAtItsClassName) {
  ArchiveTestObject object;
  FieldLayoutNode root;
  BuildObjectFieldLayout(object, root, 0);
  EXPECT_EQ(root.fieldName, kRootFieldName);
  EXPECT_EQ(root.typeName, "ArchiveTestObject");
  ASSERT_EQ(root.ChildCount(), 4u);
  // The expected offset is measured from the start of the object, base part included, so it
  // follows the real class layout instead of a fixed number.
  EXPECT_EQ(root.Child(0).byteOffset, static_cast<int32_t>(reinterpret_cast<const uint8_t*>(&object.value) -
                                                             reinterpret_cast<const uint8_t*>(&object)));
  EXPECT_EQ(root.Child(1).metaFlags, kMetaDependency);
  EXPECT_EQ(root.Child(1).typeName, kObjectRefTypeName);
}

TEST_F(ObjectArchiveTest, ObjectWrittenInBinaryReadsBackByName) {
  ArchiveTestObject source;
  source.value = 17;
  source.dependency.instanceId = -20;
  source.note = "by name";
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(kArchiveSkipHierarchy);
  ASSERT_TRUE(writer.Open(sink));
  source.TransferWrite(writer);
  ASSERT_TRUE(writer.Close());

  FieldLayoutNode layout;
  // The by-name reader needs a description of what was written, so the layout is built from the
  // same object that filled the array.
  BuildObjectFieldLayout(source, layout, 0);
  ByteArrayPageSource pages(array);
  NamedFieldReader reader;
  reader.Init(&layout, 0, array.Size(), 0);
  reader.Open(pages);
  ArchiveTestObject target;
  ReadObjectByName(target, reader);
  EXPECT_LE(reader.Close(), array.Size());  // the named walk need not step over the final padding
  EXPECT_EQ(target.value, 17);
  EXPECT_EQ(target.dependency.instanceId, -20);
  EXPECT_EQ(target.note, "by name");

  ArchiveTestObject binary;
  BinaryObjectReader binaryReader(0);
  // A second pass over the same bytes, this time without a layout; it must end exactly at the
  // array size.
  binaryReader.Open(pages, 0, array.Size());
  binary.TransferRead(binaryReader);
  EXPECT_EQ(binaryReader.Close(), array.Size());
  EXPECT_EQ(binary.note, "by name");
}

TEST_F(ObjectArchiveTest, DependenciesAreCollectedThroughACycleOnceEach) {
  ArchiveTestObject* a = Make(1002);
  ArchiveTestObject* b = Make(1004);
  ArchiveTestObject* c = Make(1006);
  ArchiveTestObject* d = Make(1008);
  // The dependencies form a ring, 1002 to 1004 to 1006 and back to 1002, so the walk ends only if
  // visited objects are remembered. The starting object is itself part of the expected set.
  a->dependency.instanceId = b->GetInstanceId();
  b->dependency.instanceId = c->GetInstanceId();
  c->dependency.instanceId = a->GetInstanceId();
  a->plain.instanceId = d->GetInstanceId();      // passed through, not followed
  c->plain.instanceId = 999998;                  // resolves to nothing
  std::set<InstanceId> ids;
  CollectReferencedObjects(*a, ids);
  EXPECT_EQ(ids, (std::set<InstanceId>{1002, 1004, 1006}));
}

}  // namespace
}  // namespace orrery::object_archive_tests

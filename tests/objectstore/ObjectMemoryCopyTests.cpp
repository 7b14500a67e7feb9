/*
 * Checks copying the stored fields of one object to another, and the writing to and reading from a
 * byte array. A copy is made only between objects of the same class whose current field layouts
 * agree; otherwise it returns false with a report. The fixture keeps the objects made through Make
 * and destroys them after each test.
 */
#include <gtest/gtest.h>

#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "ObjectStoreTestClasses.h"

namespace orrery::object_memory_copy_tests {
namespace {

using store_test::StoreTestEmpty;
using store_test::StoreTestThing;
using store_test::StoreTestVariable;
using testing::ReportCapture;

class ObjectMemoryCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { store_test::EnsureStoreTestClasses(); }
  void TearDown() override {
    for (ObjectBase* object : objects_) DestroyObjectAndFree(object);
  }
  template <class T>
  T* Make() {
    T* object = ProduceObjectOfClass<T>();
    objects_.push_back(object);
    return object;
  }
  std::vector<ObjectBase*> objects_;
};

TEST_F(ObjectMemoryCopyTest, CopyMakesTheStoredFieldsEqualAndKeepsReferencesAsIds) {
  StoreTestThing* source = Make<StoreTestThing>();
  source->count = 3;
  source->label = "copied label longer than the inline buffer";
  source->values = {4, 5};
  source->names = {"x", "y"};
  // No object is made with these ids: finding them in the target shows that the reference was
  // carried over as a number, without needing a living object.
  source->target.instanceId = -44;
  source->cached = CachedObjectRef::FromInstanceId(-46);
  StoreTestThing* target = Make<StoreTestThing>();
  ASSERT_TRUE(CopyObjectData(*source, *target));
  EXPECT_EQ(target->count, 3);
  EXPECT_EQ(target->label, source->label);
  EXPECT_EQ(target->values, source->values);
  EXPECT_EQ(target->names, source->names);
  EXPECT_EQ(target->target.instanceId, -44);
  EXPECT_EQ(target->cached.GetInstanceId(), -46);
  EXPECT_NE(target->GetInstanceId(), source->GetInstanceId());
  // The copy ends with an after-load call on the target, in the mode for objects created at run
  // time.
  EXPECT_EQ(target->lastAfterLoadMode, kAfterLoadCreatedAtRuntime);
}

TEST_F(ObjectMemoryCopyTest, CopiedComponentKeepsItsOwnEntity) {
  EntityObject* firstOwner = Make<EntityObject>();
  EntityObject* secondOwner = Make<EntityObject>();
  ComponentBase* source = Make<ComponentBase>();
  ComponentBase* target = Make<ComponentBase>();
  source->SetEntity(firstOwner);
  target->SetEntity(secondOwner);
  ASSERT_TRUE(CopyObjectData(*source, *target));
  // Copying must leave the owner link out; otherwise both components would name firstOwner.
  EXPECT_EQ(target->GetEntity(), secondOwner);
  EXPECT_EQ(source->GetEntity(), firstOwner);
  // TearDown destroys in order of creation, so the entities go before the components; the links
  // are cleared first.
  source->SetEntity(nullptr);
  target->SetEntity(nullptr);
}

TEST_F(ObjectMemoryCopyTest, CopyBetweenDifferentClassesIsRefusedAndChangesNothing) {
  StoreTestThing* source = Make<StoreTestThing>();
  source->count = 9;
  StoreTestEmpty* other = Make<StoreTestEmpty>();
  ReportCapture reports;
  EXPECT_FALSE(CopyObjectData(*source, *other));
  EXPECT_EQ(reports.CountContaining("cannot take the fields"), 1u);
}

TEST_F(ObjectMemoryCopyTest, CopyBetweenObjectsOfDifferentVariableLayoutsIsRefused) {
  StoreTestVariable* source = Make<StoreTestVariable>();
  StoreTestVariable* target = Make<StoreTestVariable>();
  // The number of extras is part of this class's layout, so two extras against one count as
  // different fields although the class is the same. The refusal must come before anything is
  // written: base stays 8. With two on both sides the copy goes through.
  source->extraCount = 2;
  source->extras[0] = 5;
  target->extraCount = 1;
  target->base = 8;
  ReportCapture reports;
  EXPECT_FALSE(CopyObjectData(*source, *target));
  EXPECT_EQ(reports.CountContaining("different fields"), 1u);
  EXPECT_EQ(target->base, 8);
  target->extraCount = 2;
  EXPECT_TRUE(CopyObjectData(*source, *target));
  EXPECT_EQ(target->extras[0], 5);
}

TEST_F(ObjectMemoryCopyTest, ObjectWithoutFieldsWritesAnEmptyArrayAndReadsBack) {
  StoreTestEmpty* empty = Make<StoreTestEmpty>();
  ArchiveByteArray bytes;
  ASSERT_TRUE(WriteObjectToMemory(*empty, bytes, kArchiveSkipHierarchy));
  EXPECT_EQ(bytes.Size(), 0u);
  EXPECT_TRUE(ReadObjectFromMemory(*empty, bytes, kArchiveSkipHierarchy));
}

TEST_F(ObjectMemoryCopyTest, ReadingPastTheEndOfTheArrayIsReported) {
  StoreTestThing* thing = Make<StoreTestThing>();
  ArchiveByteArray bytes;
  ASSERT_TRUE(WriteObjectToMemory(*thing, bytes, 0));
  // Half the bytes end before the object's fields do, so the read must return false and report the
  // overrun.
  bytes.Resize(bytes.Size() / 2);
  ReportCapture reports;
  EXPECT_FALSE(ReadObjectFromMemory(*thing, bytes, 0));
  EXPECT_GE(reports.CountContaining("went past the end"), 1u);
}

}  // namespace
}  // namespace orrery::object_memory_copy_tests

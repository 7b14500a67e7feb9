// Transforms lie in a heap of their own: made between entities and other
// components, they still come from it, keep the label their creator gave
// them, and go back to it when destroyed, loaded or made in code.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "TransformTestSupport.h"

namespace transform_block_heap_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

class TransformBlockHeap : public TransformTest {};

TEST_F(TransformBlockHeap, TransformsOfAHierarchyComeFromTheTransformHeapAndGoBackToIt) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  AllocatorBase* heap = GetMemoryManager().GetAllocatorForLabel(kLabelTransformBlockHeap);
  ASSERT_NE(heap, nullptr);
  const int32_t before = heap->GetAllocationCount();
  // Two hierarchies with a listener on one entity: entities and other
  // components are made between the transforms.
  EntityObject* root = Make("HeapRoot");
  EntityObject* child = Make("HeapChild", root);
  Listen(child);
  EntityObject* grandchild = Make("HeapGrandchild", child);
  EntityObject* otherRoot = Make("HeapOtherRoot");
  TransformComponent* bare = Bare(T(otherRoot));
  const std::vector<TransformComponent*> transforms = {T(root), T(child), T(grandchild), T(otherRoot), bare};
  for (TransformComponent* t : transforms) {
    EXPECT_TRUE(ObjectBlockHeapContains(ObjectBlockHeap::kTransforms, t));
    EXPECT_EQ(t->GetLabel(), kLabelStoredObjects);
  }
  for (EntityObject* entity : {root, child, grandchild, otherRoot})
    EXPECT_FALSE(ObjectBlockHeapContains(ObjectBlockHeap::kTransforms, entity));
  EXPECT_EQ(heap->GetAllocationCount(), before + 5);

  // Still a working hierarchy.
  T(root)->SetLocalPosition(Vector3(1, 2, 3));
  EXPECT_NEAR(T(grandchild)->GetWorldPosition().x, 1.0f, 1e-5f);

  DestroyEntities(entities_);
  entities_.clear();
  for (TransformComponent* t : bare_) DestroyObjectAndFree(t);
  bare_.clear();
  EXPECT_EQ(heap->GetAllocationCount(), before);
}

}  // namespace

}  // namespace transform_block_heap_tests

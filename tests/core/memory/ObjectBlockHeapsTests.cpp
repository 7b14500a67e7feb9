// The heaps of the objects that frame code walks together: a block comes
// from its heap, is freed through the ordinary labelled free whatever label
// the object carries, and no block of the general heap is among them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/memory/ObjectBlockHeaps.h"

namespace orrery::object_block_heaps_tests {
namespace {

struct HeapCase {
  const char* name;
  ObjectBlockHeap heap;
  AllocationLabel registeredLabel;
  AllocationLabel objectLabel;  // the label the object itself carries
};

class ObjectBlockHeaps : public ::testing::TestWithParam<HeapCase> {};

TEST_P(ObjectBlockHeaps, BlocksComeFromTheirHeapAndGoBackThroughTheLabelledFree) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  const HeapCase& c = GetParam();
  PrepareObjectBlockHeaps();
  AllocatorBase* heap = GetMemoryManager().GetAllocatorForLabel(c.registeredLabel);
  ASSERT_NE(heap, nullptr);
  const int32_t before = heap->GetAllocationCount();
  // Sizes of real objects, with general-heap blocks of other kinds taken
  // between them, as entities and their other components are.
  std::vector<void*> blocks;
  std::vector<void*> others;
  for (size_t size : {240u, 424u, 240u, 368u, 240u}) {
    void* block = AllocateObjectBlock(c.heap, size, 16, c.objectLabel);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_TRUE(ObjectBlockHeapContains(c.heap, block));
    EXPECT_TRUE(heap->Contains(block));
    EXPECT_EQ(GetMemoryManager().FindOwningAllocator(block), heap);
    blocks.push_back(block);
    others.push_back(LabeledAllocAligned(144, 16, c.objectLabel, 0, __FILE__, __LINE__));
  }
  EXPECT_EQ(heap->GetAllocationCount(), before + 5);
  for (void* other : others) EXPECT_FALSE(heap->Contains(other));
  for (void* block : blocks) LabeledFree(block, c.objectLabel);
  for (void* other : others) LabeledFree(other, c.objectLabel);
  EXPECT_EQ(heap->GetAllocationCount(), before);
}

TEST_P(ObjectBlockHeaps, TheOtherHeapDoesNotClaimTheBlock) {
  if (kSystemMallocBuild) GTEST_SKIP() << "every block is the C runtime's in this build";
  const HeapCase& c = GetParam();
  const ObjectBlockHeap other =
      c.heap == ObjectBlockHeap::kTransforms ? ObjectBlockHeap::kRenderers : ObjectBlockHeap::kTransforms;
  void* block = AllocateObjectBlock(c.heap, 64, 16, c.objectLabel);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(ObjectBlockHeapContains(other, block));
  EXPECT_FALSE(GetMemoryManager().GetAllocatorForLabel(c.objectLabel)->Contains(block));
  LabeledFree(block, c.objectLabel);
}

INSTANTIATE_TEST_SUITE_P(
    Heaps, ObjectBlockHeaps,
    ::testing::Values(HeapCase{"Transforms", ObjectBlockHeap::kTransforms, kLabelTransformBlockHeap, kLabelStoredObjects},
                      HeapCase{"Renderers", ObjectBlockHeap::kRenderers, kLabelRendererBlockHeap, kLabelStoredObjects},
                      HeapCase{"Behaviours", ObjectBlockHeap::kBehaviours, kLabelBehaviourBlockHeap, kLabelStoredObjects},
                      HeapCase{"TransformsWithAnotherLabel", ObjectBlockHeap::kTransforms, kLabelTransformBlockHeap,
                               kLabelDefault}),
    [](const ::testing::TestParamInfo<HeapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::object_block_heaps_tests

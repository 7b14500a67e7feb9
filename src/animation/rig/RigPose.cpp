/*
 * Creates and frees the blocks behind poses, masks and index pairs. All allocations go through
 * RigAllocate, and composite records are built record first, then array, with the record released
 * again if the array fails.
 */
#include "animation/rig/RigPose.h"

#include <cstring>

namespace orrery {

void* RigAllocate(RigAllocator& allocator, uint64_t bytes, uint64_t count, size_t alignment) {
  // Rig sizes are 32-bit: a block the stored counts cannot describe is
  // refused before the allocator sees it.
  if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
  // Must stay directly before Allocate, with the same size and alignment.
  allocator.RecordAllocation(static_cast<size_t>(bytes), static_cast<size_t>(count), alignment, kRigAllocationText);
  return allocator.Allocate(static_cast<size_t>(bytes), alignment);
}

JointTransform* JointTransformArrayCreate(RigAllocator& allocator, uint32_t n, size_t alignment) {
  // The product is formed in 64 bits so that a large n cannot wrap to a small size that passes
  // RigAllocate's limit.
  void* block = RigAllocate(allocator, uint64_t{n} * sizeof(JointTransform), n, alignment < 16 ? 16 : alignment);
  if (block == nullptr) return nullptr;
  auto* typed = static_cast<JointTransform*>(block);
  for (uint32_t i = 0; i < n; ++i) new (typed + i) JointTransform();
  return typed;
}

int32_t* RigIndexPairArrayCreate(RigAllocator& allocator, uint32_t n) {
  void* block = RigAllocate(allocator, uint64_t{n} * 8, n, 4);
  if (block == nullptr) return nullptr;
  // Setting all bits makes each 32-bit word -1, the mark for no joint or channel.
  std::memset(block, 0xFF, size_t{n} * 8);
  return static_cast<int32_t*>(block);
}

JointPose* JointPoseCreate(uint32_t jointCount, RigAllocator& allocator) {
  void* block = RigAllocate(allocator, sizeof(JointPose), 1, alignof(JointPose));
  if (block == nullptr) return nullptr;
  auto* pose = new (block) JointPose();
  // Handled before the array call, whose null for 0 joints would look like a failure.
  if (jointCount == 0) return pose;
  JointTransform* transforms = JointTransformArrayCreate(allocator, jointCount);
  if (transforms == nullptr) {
    allocator.Free(pose);
    return nullptr;
  }
  // The count is set only once the array exists, so it never promises missing transforms.
  pose->count = jointCount;
  pose->transforms.Set(transforms);
  return pose;
}

void JointPoseFree(JointPose* pose, RigAllocator& allocator) {
  if (pose == nullptr) return;
  RigFree(allocator, pose->transforms.Get());
  allocator.Free(pose);
}

// The entries are not read when count is 0.
JointMask* JointMaskCopy(uint32_t count, const JointMaskEntry* entries, RigAllocator& allocator) {
  void* block = RigAllocate(allocator, sizeof(JointMask), 1, alignof(JointMask));
  if (block == nullptr) return nullptr;
  auto* mask = new (block) JointMask();
  if (count == 0) return mask;
  JointMaskEntry* copy = RigArrayCreate<JointMaskEntry>(allocator, count, 4);
  if (copy == nullptr) {
    allocator.Free(mask);
    return nullptr;
  }
  std::memcpy(copy, entries, size_t{count} * sizeof(JointMaskEntry));
  mask->count = count;
  mask->entries.Set(copy);
  return mask;
}

void JointMaskFree(JointMask* mask, RigAllocator& allocator) {
  // Null is accepted, and the array goes first because its reference lies inside the record.
  if (mask == nullptr) return;
  RigFree(allocator, mask->entries.Get());
  allocator.Free(mask);
}

}  // namespace orrery

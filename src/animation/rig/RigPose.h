// The skeleton and pose records of the character-rig runtime and the
// helpers that allocate rig arrays through a RigAllocator.
//
// Every create helper announces its block (RigAllocator::RecordAllocation,
// with the same size and alignment) immediately before allocating it, and
// allocates nothing for a count of 0: the reference stays null. Blocks that
// hold transforms or other four-float vectors are 16-byte aligned, byte
// arrays 1, everything else 4 (8 for arrays of relocatable pointers, which
// are 64-bit words here).
#pragma once

#include <cstdint>
#include <new>

#include "animation/rig/JointMath.h"
#include "animation/rig/OffsetPointer.h"
#include "core/memory/RigAllocator.h"

namespace orrery {

// The relocatable reference inside rig blocks: one signed 64-bit offset
// from the reference's own address (see docs/rig-data.md).
template <class T>
using RigOffsetPtr = OffsetPointer<T>;

// One joint of a skeleton: its parent's index (-1 for a root; always lower
// than the joint's own) and the index of its axes record (-1 for none).
struct RigSkeletonNode {
  int32_t parent = -1;
  int32_t axesIndex = -1;
};

struct JointAxes;

// A skeleton: joint count first, then the per-joint nodes, the joint ids
// (the CRC-32 of each joint's path) and the axes records of the joints
// that have them.
struct RigSkeleton {
  uint32_t jointCount = 0;
  RigOffsetPtr<RigSkeletonNode> nodes;
  RigOffsetPtr<uint32_t> ids;
  uint32_t axesCount = 0;
  RigOffsetPtr<JointAxes> axes;
};

// A pose: joint count and that many transforms (16-byte aligned).
struct alignas(16) JointPose {
  uint32_t count = 0;
  RigOffsetPtr<JointTransform> transforms;

  JointTransform* Data() const { return transforms.Get(); }
  JointTransform& operator[](uint32_t i) const { return transforms.Get()[i]; }
};

// One entry of a joint mask: the joint's index and its weight.
struct JointMaskEntry {
  int32_t joint = 0;
  float weight = 0.0f;
};
// A copied joint mask: count, then the entries.
struct JointMask {
  uint32_t count = 0;
  RigOffsetPtr<JointMaskEntry> entries;
};

// The per-joint flag word of one evaluation.
namespace joint_flags {
inline constexpr uint32_t kTranslationBound = 0x7;      // bits 0-2
inline constexpr uint32_t kRotationBound = 0xF0;        // bits 4-7
inline constexpr uint32_t kScaleBound = 0x700;          // bits 8-10
inline constexpr uint32_t kBoundChannels = 0x7F7;       // bits 0-10
inline constexpr uint32_t kDrivenChannels = 0x7F7000;   // bits 12-22
inline constexpr uint32_t kCentreChannels = 0x77F000;   // bits 12-18 and 20-22
inline constexpr uint32_t kInMask = 1u << 24;
inline constexpr uint32_t kLayerDrives = 1u << 25;
inline constexpr uint32_t kMaskedAndDriven = kInMask | kLayerDrives;
inline constexpr uint32_t DrivenChannelBit(uint32_t channel) { return 1u << (channel + 12); }
}  // namespace joint_flags

// The fixed text announced with every rig allocation.
inline constexpr const char* kRigAllocationText = "RigRuntime";

// An announced, aligned block of `bytes` from the allocator; null when the
// allocator fails or the size does not fit the 32-bit sizes rig data keeps.
void* RigAllocate(RigAllocator& allocator, uint64_t bytes, uint64_t count, size_t alignment);
inline void RigFree(RigAllocator& allocator, void* block) {
  if (block != nullptr) allocator.Free(block);
}

// n default transforms (zero translation, identity, unit scale); null for
// n = 0 or on failure.
JointTransform* JointTransformArrayCreate(RigAllocator& allocator, uint32_t n, size_t alignment = 16);
// n null references; null for n = 0 or on failure.
template <class T>
RigOffsetPtr<T>* RigReferenceArrayCreate(RigAllocator& allocator, uint32_t n) {
  void* block = RigAllocate(allocator, uint64_t{n} * sizeof(RigOffsetPtr<T>), n, alignof(RigOffsetPtr<T>));
  if (block == nullptr) return nullptr;
  auto* typed = static_cast<RigOffsetPtr<T>*>(block);
  for (uint32_t i = 0; i < n; ++i) new (typed + i) RigOffsetPtr<T>();
  return typed;
}
// n pairs of 32-bit words, both -1; null for n = 0 or on failure.
int32_t* RigIndexPairArrayCreate(RigAllocator& allocator, uint32_t n);
// n zeroed elements of a trivial type; null for n = 0 or on failure.
template <class T>
T* RigArrayCreate(RigAllocator& allocator, uint32_t n, size_t alignment = alignof(T)) {
  void* block = RigAllocate(allocator, uint64_t{n} * sizeof(T), n, alignment);
  if (block == nullptr) return nullptr;
  auto* typed = static_cast<T*>(block);
  for (uint32_t i = 0; i < n; ++i) new (typed + i) T();
  return typed;
}

// A pose over `jointCount` joints, every transform default; the record is
// null on failure, its array null for 0 joints.
JointPose* JointPoseCreate(uint32_t jointCount, RigAllocator& allocator);
inline JointPose* JointPoseCreate(const RigSkeleton& skeleton, RigAllocator& allocator) {
  return JointPoseCreate(skeleton.jointCount, allocator);
}
void JointPoseFree(JointPose* pose, RigAllocator& allocator);
// A copy of `count` mask entries; null on failure.
JointMask* JointMaskCopy(uint32_t count, const JointMaskEntry* entries, RigAllocator& allocator);
void JointMaskFree(JointMask* mask, RigAllocator& allocator);

}  // namespace orrery

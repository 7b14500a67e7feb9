// Cloning: a live copy of an object made at run time, of an entity with its
// components and its whole transform subtree, or of a single asset or other
// object. No class has copy code of its own: each source is written with its
// binary transfer into a buffer of 256-byte blocks and read back into a new
// object of the same class, then every reference inside the copies that
// points into the copied set is redirected to the matching copy (references
// to anything else stay shared). The hierarchy links (component list,
// component owners, transform parent and children) are skipped by the
// transfers (archive flag 0x4000) and built by the tree copy instead.
// Main thread only.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"
#include "core/memory/LabeledAllocator.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/archive/ArchivePages.h"

namespace orrery {

class ObjectBase;
class EntityObject;
class ComponentBase;
class TransformComponent;

// {source id, clone id}, kept sorted by source id.
struct ClonePair {
  InstanceId source;
  InstanceId clone;
};

class ClonePairMap {
 public:
  ClonePairMap();
  // Inserts at the sorted position; a source already present is skipped.
  void Insert(InstanceId source, InstanceId clone);
  // The clone id of a source, 0 when the source is not in the map.
  InstanceId FindClone(InstanceId source) const;
  void Sort();
  void Reserve(size_t count) { pairs_.reserve(count); }
  size_t Size() const { return pairs_.size(); }
  const LabeledVector<ClonePair>& Pairs() const { return pairs_; }

 private:
  LabeledVector<ClonePair> pairs_;
};

// One object's written form in 256-byte blocks: the writer's sink and then
// the reader's source.
class CloneBlockBuffer final : public ArchivePageSink, public ArchivePageSource {
 public:
  static constexpr uint32_t kBlockSize = 256;

  explicit CloneBlockBuffer(AllocationLabel blockLabel);
  ~CloneBlockBuffer() override;
  CloneBlockBuffer(const CloneBlockBuffer&) = delete;
  CloneBlockBuffer& operator=(const CloneBlockBuffer&) = delete;

  // Grows to at least index + 1 blocks; the block's bounds. False (bounds
  // null) when a block could not be allocated.
  bool MapBlockIndex(int32_t index, uint8_t*& start, uint8_t*& end);
  // Records n as the length and keeps n / 256 + 1 blocks.
  void SetLength(uint32_t length);
  // Frees blocks from the last down to position n, then allocates blocks for
  // new positions up to n. False when an allocation failed.
  bool SetBlockCount(uint32_t count);

  uint32_t GetByteLength() const { return byteLength_; }
  uint32_t GetMapCount() const { return mapCount_; }
  size_t GetBlockCount() const { return blocks_.size(); }

  // ArchivePageSink.
  bool Finish(uint32_t totalBytes) override;
  bool MapBlockForWrite(int32_t blockIndex, uint8_t*& start, uint8_t*& end) override;
  // ArchivePageSource.
  bool ReadDirect(void* destination, uint32_t position, uint32_t count) override;
  void MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) override;
  void UnmapBlock(int32_t blockIndex) override { (void)blockIndex; }
  uint32_t GetBlockSize() const override { return kBlockSize; }
  void GetPathText(LabeledString& text) const override;
  uint32_t GetLength() const override { return byteLength_; }

 private:
  uint32_t byteLength_ = 0;
  uint32_t mapCount_ = 0;
  AllocationLabel blockLabel_;
  LabeledVector<uint8_t*> blocks_;
};

// The text appended to a clone's name.
inline constexpr const char* kCloneNameSuffix = " (Copy)";

// Clones, renames (name + kCloneNameSuffix) and wakes; the clone of object.
ObjectBase* CloneObject(ObjectBase* object);
// Clones into the caller's map, renames and places the clone's transform
// (world position, then normalised world rotation). Does not wake.
ObjectBase* CloneObjectPlaced(ObjectBase* object, const Vector3& position, const Quaternion& rotation,
                              ClonePairMap& map);
// CloneObjectPlaced with a fresh map, then WakeClones.
ObjectBase* CloneObjectAt(ObjectBase* object, const Vector3& position, const Quaternion& rotation);
// Collects, copies and remaps; the clone of object (not renamed, not woken).
ObjectBase* CloneObjectSet(ObjectBase* object, ClonePairMap& map);
// Every clone gets SetObjectFlags(0) and AfterLoad(4), in loaded-object
// group order.
void WakeClones(const ClonePairMap& map);
// The copy set: the object's entity tree (the root entity, its components
// and its transform subtree) or the object alone, each with an empty copy.
void CollectCloneSet(ObjectBase* object, ClonePairMap& map);

// The object when its class derives from ComponentBase, else null.
ComponentBase* AsComponent(ObjectBase* object);

// Gives a cloned script behaviour its source's script (installed by the
// script bridge; without it the clone keeps none until its fields are read).
using CloneScriptAssetHook = void (*)(ComponentBase* source, ComponentBase* clone);
void SetCloneScriptAssetHook(CloneScriptAssetHook hook);

}  // namespace orrery

/*
 * Copies an object, or the whole entity tree under it, in stages. CollectCloneSet first creates
 * the empty copies, links their transforms and records source and clone ids in a sorted map.
 * CloneObjectSet then streams each source's fields through a memory buffer into its copy and
 * redirects references that point inside the set, which works only because the copies exist by
 * then. Renaming and placing follow, and WakeClones runs the after-load work last.
 * CloneObjectPlaced leaves that last stage to its caller, who passes the same map on.
 */
#include "core/objects/ObjectCloning.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ProduceObject.h"
#include "core/text/LabeledString.h"
#include "core/transform/TransformComponent.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"

namespace orrery {

namespace {

constexpr size_t kInitialPairRoom = 64;
constexpr size_t kInitialBlockPointerRoom = 256;
constexpr int32_t kScriptBehaviourClassId = 114;
// The pair map's and the block list's labels; the blocks take the buffer's.
constexpr AllocationLabel kLabelClonePairs = kLabelTempScratch;
constexpr AllocationLabel kLabelCloneBlocks = kLabelArchiveBlocks;

std::atomic<CloneScriptAssetHook> gCloneScriptAssetHook{nullptr};

// Compares a pair with a bare id, the form std::lower_bound needs to search the pairs by source.
bool PairLess(const ClonePair& pair, InstanceId source) { return pair.source < source; }

// A new object of the source's class with a run-time id (a script
// behaviour also gets the source's script).
ObjectBase* CreateEmptyCopy(ObjectBase* source) {
  ObjectBase* copy = ProduceObject(ProduceObjectRequest{source->GetClassId(), 0});
  if (copy != nullptr && source->GetClassId() == kScriptBehaviourClassId) {
    if (CloneScriptAssetHook hook = gCloneScriptAssetHook.load(std::memory_order_acquire))
      hook(ObjectCast<ComponentBase>(source), ObjectCast<ComponentBase>(copy));
  }
  return copy;
}

// Sets the parent link of a fresh transform without the notifications of
// SetParent (the clones are not awake yet): the link is the one reference
// the transform transfers with the parent-link meta flag, so a remapper
// visit rewrites exactly that field. The other references it visits are
// stored back as the same ids.
class ParentLinkWriter final : public ReferenceRemapFunctor {
 public:
  explicit ParentLinkWriter(InstanceId parentId) : parentId_(parentId) {}
  InstanceId Remap(InstanceId id, uint32_t flags) override {
    // Both flags are tested: a reference that carries the dependency flag as well keeps its id.
    const bool isParentLink = (flags & kMetaHierarchyLink) != 0 && (flags & kMetaDependency) == 0;
    return isParentLink ? parentId_ : id;
  }

 private:
  InstanceId parentId_;
};

void LinkCloneToParent(TransformComponent* child, TransformComponent* parent) {
  // The two directions of the link are set separately: first the parent's child list, then the
  // child's own parent field through the remapper.
  parent->AppendChild(child);
  ParentLinkWriter writer(parent->GetInstanceId());
  // Passes 0 where CloneObjectSet passes kArchiveSkipHierarchy, since the hierarchy link is the
  // very field this visit has to reach.
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&writer);
  child->TransferRemap(remapper);
}

// The entity's copy with copies of its components in order (registered in
// the map); null when the entity cannot be copied.
EntityObject* CloneEntityAndComponents(EntityObject* entity, ClonePairMap& map) {
  auto* copy = ObjectCast<EntityObject>(ProduceObject(ProduceObjectRequest{kEntityClassId, 0}));
  if (copy == nullptr) return nullptr;
  map.Insert(entity->GetInstanceId(), copy->GetInstanceId());
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (component == nullptr) continue;
    auto* componentCopy = ObjectCast<ComponentBase>(CreateEmptyCopy(component));
    // A component that cannot be produced is left out of the copy. It gets no pair in the map, so
    // references to it from other clones keep naming the source's component.
    if (componentCopy == nullptr) continue;
    copy->AddComponentEntry(componentCopy);
    map.Insert(component->GetInstanceId(), componentCopy->GetInstanceId());
  }
  return copy;
}

TransformComponent* TransformOfEntity(EntityObject* entity) {
  return ObjectCast<TransformComponent>(entity->FindComponentExactClass(kTransformClassId));
}

// Depth first: the entity, its components in order, then each child's tree
// in child order, with an explicit stack (the tree's depth costs no call
// stack). Returns the new transform (null when the source tree has none).
TransformComponent* CloneEntityTree(EntityObject* entity, ComponentBase* transform, ClonePairMap& map) {
  EntityObject* rootCopy = CloneEntityAndComponents(entity, map);
  if (rootCopy == nullptr) return nullptr;
  auto* sourceRoot = ObjectCast<TransformComponent>(transform);
  TransformComponent* copyRoot = TransformOfEntity(rootCopy);
  // The entity and its components are already copied and in the map at this point; null only means
  // that there are no children to walk.
  if (sourceRoot == nullptr || copyRoot == nullptr) return nullptr;
  // One level of the walk: a source transform, its copy, and the index of the next child to visit.
  struct Frame {
    TransformComponent* source;
    TransformComponent* copy;
    int32_t next;
  };
  std::vector<Frame> stack;
  copyRoot->GetChildren().reserve(static_cast<size_t>(sourceRoot->GetChildCount()));
  stack.push_back(Frame{sourceRoot, copyRoot, 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.source->GetChildCount()) {
      stack.pop_back();
      continue;
    }
    // Taken out of the frame because the push_back below may move the stack's storage; frame must
    // not be used after that push.
    TransformComponent* parentCopy = frame.copy;
    TransformComponent* child = frame.source->GetChild(frame.next++);
    EntityObject* childEntity = child != nullptr ? child->GetEntity() : nullptr;
    if (childEntity == nullptr) continue;
    EntityObject* childCopy = CloneEntityAndComponents(childEntity, map);
    TransformComponent* childCopyTransform = childCopy != nullptr ? TransformOfEntity(childCopy) : nullptr;
    // Skipping a child here also skips everything below it, as no frame is pushed for it.
    if (childCopyTransform == nullptr) continue;
    LinkCloneToParent(childCopyTransform, parentCopy);
    childCopyTransform->GetChildren().reserve(static_cast<size_t>(child->GetChildCount()));
    // The child's frame is now on top, so its subtree is finished before its next sibling. For A
    // with children B and C, and D under B, the order is A, B, D, C.
    stack.push_back(Frame{child, childCopyTransform, 0});
  }
  return copyRoot;
}

// Redirects references inside the cloned set and leaves the others alone. With the pairs 10 to -4
// and 12 to -6, a reference to 12 becomes -6, while one to 30, perhaps a shared asset, stays 30. A
// null reference stays null.
class CloneIdRemapper final : public ReferenceRemapFunctor {
 public:
  explicit CloneIdRemapper(const ClonePairMap& map) : map_(map) {}
  InstanceId Remap(InstanceId id, uint32_t flags) override {
    (void)flags;
    const InstanceId clone = id != 0 ? map_.FindClone(id) : 0;
    return clone != 0 ? clone : id;
  }

 private:
  const ClonePairMap& map_;
};

void RenameClone(ObjectBase* clone) {
  if (clone == nullptr) return;
  // Works on its own copy of the text, because GetName may return a pointer into the very string
  // that SetName overwrites.
  LabeledString name(clone->GetName());
  name += kCloneNameSuffix;
  clone->SetName(name.View());
}

// Finds the transform for a cloned entity or for the entity of a cloned component. Other objects
// have none and give null.
TransformComponent* TransformOfClone(ObjectBase* clone) {
  if (clone == nullptr) return nullptr;
  EntityObject* entity = nullptr;
  if (EntityObject* cloneEntity = ObjectCast<EntityObject>(clone)) {
    entity = cloneEntity;
  } else if (ComponentBase* component = AsComponent(clone)) {
    entity = component->GetEntity();
  }
  if (entity == nullptr) return nullptr;
  return TransformOfEntity(entity);
}

}  // namespace

// ---------------------------------------------------------------------------
// ClonePairMap

ClonePairMap::ClonePairMap() : pairs_(LabeledAllocator<ClonePair>(kLabelClonePairs)) {
  pairs_.reserve(kInitialPairRoom);
}

// Keeps the pairs sorted by source, which FindClone's binary search relies on: 7 goes between 3
// and 9. A source that is already present keeps its first clone.
void ClonePairMap::Insert(InstanceId source, InstanceId clone) {
  auto it = std::lower_bound(pairs_.begin(), pairs_.end(), source, PairLess);
  if (it != pairs_.end() && it->source == source) return;
  pairs_.insert(it, ClonePair{source, clone});
}

InstanceId ClonePairMap::FindClone(InstanceId source) const {
  auto it = std::lower_bound(pairs_.begin(), pairs_.end(), source, PairLess);
  return it != pairs_.end() && it->source == source ? it->clone : 0;
}

void ClonePairMap::Sort() {
  std::sort(pairs_.begin(), pairs_.end(), [](const ClonePair& a, const ClonePair& b) { return a.source < b.source; });
}

// ---------------------------------------------------------------------------
// CloneBlockBuffer

CloneBlockBuffer::CloneBlockBuffer(AllocationLabel blockLabel)
    : blockLabel_(blockLabel), blocks_(LabeledAllocator<uint8_t*>(kLabelCloneBlocks)) {
  // Reserves room for the block pointers only; the blocks themselves are allocated when they are
  // needed.
  blocks_.reserve(kInitialBlockPointerRoom);
}

// The vector holds raw pointers, so the blocks have to be freed explicitly.
CloneBlockBuffer::~CloneBlockBuffer() { SetBlockCount(0); }

// Frees blocks from the back or adds new ones until the count fits. When an allocation fails, the
// blocks gained so far stay in the list and are freed with the rest.
bool CloneBlockBuffer::SetBlockCount(uint32_t count) {
  while (blocks_.size() > count) {
    LabeledFree(blocks_.back(), blockLabel_);
    blocks_.pop_back();
  }
  // At least doubles the room, so that growing block by block does not move the pointer array each
  // time. Going from 256 to 257 blocks reserves 512.
  if (blocks_.capacity() < count) blocks_.reserve(std::max<size_t>(count, blocks_.capacity() * 2));
  while (blocks_.size() < count) {
    auto* block = static_cast<uint8_t*>(LabeledAllocAligned(kBlockSize, 4, blockLabel_, 0, __FILE__, __LINE__));
    if (block == nullptr) return false;
    blocks_.push_back(block);
  }
  return true;
}

void CloneBlockBuffer::SetLength(uint32_t length) {
  byteLength_ = length;
  // Holds one block more than the number of full ones: a length of 0 gives one block, and a length
  // of exactly two blocks gives three.
  SetBlockCount(length / kBlockSize + 1);
}

bool CloneBlockBuffer::MapBlockIndex(int32_t index, uint8_t*& start, uint8_t*& end) {
  start = nullptr;
  end = nullptr;
  if (index < 0) return false;
  ++mapCount_;
  const auto needed = static_cast<uint32_t>(index) + 1;
  if (blocks_.size() < needed && !SetBlockCount(needed)) return false;
  start = blocks_[static_cast<size_t>(index)];
  end = start + kBlockSize;
  return true;
}

bool CloneBlockBuffer::Finish(uint32_t totalBytes) {
  SetLength(totalBytes);
  // SetLength does not report a failed allocation, so success is judged by the number of blocks
  // actually held.
  return blocks_.size() == totalBytes / kBlockSize + 1;
}

bool CloneBlockBuffer::MapBlockForWrite(int32_t blockIndex, uint8_t*& start, uint8_t*& end) {
  return MapBlockIndex(blockIndex, start, end);
}

void CloneBlockBuffer::MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) {
  start = nullptr;
  end = nullptr;
  if (blockIndex < 0) return;
  // Computed in 64 bits so that a large block index cannot wrap round to a small offset and pass
  // the check below.
  const uint64_t blockStart = static_cast<uint64_t>(blockIndex) * kBlockSize;
  // Reading never grows the buffer: a block past the written bytes is empty.
  if (blockStart >= byteLength_ || static_cast<size_t>(blockIndex) >= blocks_.size()) return;
  ++mapCount_;
  start = blocks_[static_cast<size_t>(blockIndex)];
  // The last block ends at the written length: with one full block and 10 bytes written, block 1
  // spans just 10 bytes.
  end = start + std::min<uint64_t>(kBlockSize, byteLength_ - blockStart);
}

bool CloneBlockBuffer::ReadDirect(void* destination, uint32_t position, uint32_t count) {
  return ArchivePageSource::ReadRange(*this, destination, position, count);
}

void CloneBlockBuffer::GetPathText(LabeledString& text) const { text = "(object being cloned)"; }

// ---------------------------------------------------------------------------
// Cloning

ComponentBase* AsComponent(ObjectBase* object) {
  return ObjectCast<ComponentBase>(object);
}

void CollectCloneSet(ObjectBase* object, ClonePairMap& map) {
  map.Reserve(kInitialPairRoom);
  if (object == nullptr) return;
  EntityObject* root = nullptr;
  if (EntityObject* entity = ObjectCast<EntityObject>(object)) {
    root = entity;
  } else if (ComponentBase* component = AsComponent(object)) {
    // A component is never copied alone while it has an entity: the whole entity is cloned, with
    // its children.
    root = component->GetEntity();
  }
  if (root != nullptr) {
    CloneEntityTree(root, root->FindComponentExactClass(kTransformClassId), map);
  } else if (ObjectBase* copy = CreateEmptyCopy(object)) {
    // Reached by objects that belong to no entity, such as assets; the set is then a single pair.
    map.Insert(object->GetInstanceId(), copy->GetInstanceId());
  }
  map.Sort();
}

ObjectBase* CloneObjectSet(ObjectBase* object, ClonePairMap& map) {
  CollectCloneSet(object, map);
  CloneBlockBuffer buffer(kLabelCloneBlocks);
  CloneIdRemapper idRemapper(map);
  // The hierarchy was already built by CollectCloneSet, so the field transfer leaves it out. Only
  // children are linked there, so the topmost copy is given no parent.
  ReferenceRemapper remapper(kArchiveSkipHierarchy, true);
  remapper.SetFunctor(&idRemapper);
  for (const ClonePair& pair : map.Pairs()) {
    ObjectBase* source = ResolveHandle(pair.source);
    ObjectBase* clone = ResolveHandle(pair.clone);
    if (source == nullptr || clone == nullptr) continue;
    // The writer and the reader below must use the same flags, or they would disagree on which
    // fields are in the buffer.
    BinaryObjectWriter writer(kArchiveSkipHierarchy);
    if (!writer.Open(buffer)) continue;
    source->TransferWrite(writer);
    writer.Close();
    BinaryObjectReader reader(kArchiveSkipHierarchy);
    // The buffer is shared by all pairs, so the length must be read after the writer is closed,
    // when it describes this object.
    reader.Open(buffer, 0, buffer.GetByteLength());
    clone->TransferRead(reader);
    reader.Close();
    // After the read the clone still holds the source's reference ids; this turns those inside the
    // set into clone ids.
    clone->TransferRemap(remapper);
  }
  // Looks up the object that was passed in, so cloning a component returns the component's copy
  // and not its entity. A null object leaves the map empty and gives null.
  return object != nullptr ? ResolveHandle(map.FindClone(object->GetInstanceId())) : nullptr;
}

void WakeClones(const ClonePairMap& map) {
  LoadedObjectQueue queue;
  queue.ReserveEach(static_cast<uint32_t>(map.Size()));
  for (const ClonePair& pair : map.Pairs()) {
    ObjectBase* clone = ResolveHandle(pair.clone);
    if (clone == nullptr) continue;
    clone->SetObjectFlags(0);
    queue.Add(clone);
  }
  // Runs after the loop has queued the whole set, so a clone's after-load work can rely on the
  // other clones being filled and linked.
  queue.AwakeInOrder(kAfterLoadCreatedAtRuntime);
  queue.Release();
}

ObjectBase* CloneObject(ObjectBase* object) {
  ClonePairMap map;
  ObjectBase* clone = CloneObjectSet(object, map);
  // Only the returned object gets the suffix; the other clones in the set keep their sources'
  // names.
  RenameClone(clone);
  WakeClones(map);
  return clone;
}

ObjectBase* CloneObjectPlaced(ObjectBase* object, const Vector3& position, const Quaternion& rotation,
                              ClonePairMap& map) {
  ObjectBase* clone = CloneObjectSet(object, map);
  TransformComponent* transform = TransformOfClone(clone);
  RenameClone(clone);
  // Placement comes before waking, so after-load work already sees the final position and
  // rotation. A clone without a transform is returned unplaced.
  if (transform != nullptr) {
    transform->SetWorldPosition(position);
    transform->SetWorldRotationNormalized(rotation);
  }
  return clone;
}

ObjectBase* CloneObjectAt(ObjectBase* object, const Vector3& position, const Quaternion& rotation) {
  ClonePairMap map;
  ObjectBase* clone = CloneObjectPlaced(object, position, rotation, map);
  WakeClones(map);
  return clone;
}

void SetCloneScriptAssetHook(CloneScriptAssetHook hook) {
  gCloneScriptAssetHook.store(hook, std::memory_order_release);
}

}  // namespace orrery

// The object store's two-way map between instance ids of stored objects and
// where they are stored: (file index, local id in that file). Ids are handed
// out from a counter in steps of 2 (the first is 2), so every id is even and
// larger than every id handed out before it.
//
// One file at a time may own a contiguous block of ids: while a whole file is
// read in one batch, the id of its local id L is blockFirst + 2 * L, computed
// without entering either map, and the block maps back to the file until the
// batch ends.
//
// Guarded by the object store's manager lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/CoreTypes.h"
#include "core/memory/PooledNodeAllocator.h"

namespace orrery {

// Map nodes come from one pool shared by both maps (the element size is
// fixed by the first node allocated; larger nodes fall back to new).
template <class T>
using RemapNodeAllocator = PooledNodeAllocator<T>;
inline constexpr uint32_t kRemapNodeBlockBytes = 0x4000;
inline constexpr AllocationLabel kLabelRemapNodes = 44;

struct FileObjectKey {
  int32_t fileIndex = 0;
  int32_t localId = 0;
  friend bool operator<(const FileObjectKey& a, const FileObjectKey& b) {
    return a.fileIndex != b.fileIndex ? a.fileIndex < b.fileIndex : a.localId < b.localId;
  }
  friend bool operator==(const FileObjectKey& a, const FileObjectKey& b) = default;
};

class InstanceIdRemap {
 public:
  InstanceIdRemap();
  InstanceIdRemap(const InstanceIdRemap&) = delete;
  InstanceIdRemap& operator=(const InstanceIdRemap&) = delete;
  ~InstanceIdRemap();

  // File -1 gives 0. A mapped pair gets its mapped id; otherwise the owner
  // of the block gets blockFirst + 2 * local for a local id inside the
  // block, and every other pair a new
  // one (counter + 2) that both maps take. 0 (with an error report) when the
  // counter cannot advance without overflowing.
  InstanceId GetOrAssign(int32_t fileIndex, int32_t localId);
  // The pair of an id; false (file -1, local 0) for an id no map knows.
  bool Find(InstanceId id, int32_t& fileIndex, int32_t& localId) const;
  // The id the map gave the file's object outside any block; false when it
  // has none (nothing is assigned).
  bool FindMapped(int32_t fileIndex, int32_t localId, InstanceId& id) const;
  // Removes every pair of the file from both maps; their ids are appended to
  // `erased`.
  void EraseFile(int32_t fileIndex, std::vector<InstanceId>& erased);
  void Erase(InstanceId id);
  // The ids of the file's pairs whose objects are live.
  void CollectLiveIds(int32_t fileIndex, std::set<InstanceId>& ids) const;

  // Gives the file the block [counter + 2, counter + 2 + 2 * highestLocalId]
  // and moves the counter to its end. False (nothing changed) when the block
  // would overflow the id range.
  bool BeginBlock(int32_t fileIndex, int32_t highestLocalId);
  // The block no longer maps back to its file.
  void EndBlock();
  bool IsInBlock(InstanceId id) const { return blockOwner_ != -1 && id >= blockFirst_ && id <= blockLast_; }
  InstanceId BlockFirst() const { return blockFirst_; }
  InstanceId BlockLast() const { return blockLast_; }
  int32_t BlockOwner() const { return blockOwner_; }

  // The counter becomes at least `minimum` (rounded up to even).
  void RaiseCounter(InstanceId minimum);
  InstanceId Counter() const { return counter_; }
  // Pairs held by the maps (the block's are not counted).
  size_t MappedCount() const { return byInstanceId_.size(); }

 private:
  using ByFileObject = std::map<FileObjectKey, InstanceId, std::less<FileObjectKey>,
                                RemapNodeAllocator<std::pair<const FileObjectKey, InstanceId>>>;
  using ByInstanceId = std::map<InstanceId, FileObjectKey, std::less<InstanceId>,
                                RemapNodeAllocator<std::pair<const InstanceId, FileObjectKey>>>;

  // Declared first: both maps free their nodes into it.
  NodePool nodePool_{"instance id remap", kRemapNodeBlockBytes, kLabelRemapNodes, nullptr};
  ByFileObject byFileObject_;
  ByInstanceId byInstanceId_;
  InstanceId counter_ = 0;
  InstanceId blockFirst_ = 0;
  InstanceId blockLast_ = 0;
  int32_t blockOwner_ = -1;
  int32_t blockHighestLocal_ = 0;
};

}  // namespace orrery

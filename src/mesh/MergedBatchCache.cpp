/*
 * Keeps merged vertices and indices between draws, so that a batch with the same members need not
 * be merged again. PrepareMergedBatch picks a slot by leader, channel mask and topology; Refresh
 * then transforms only the members that moved, and Rebuild merges everything when the members or
 * their meshes differ. The returned view points into the slot's own arrays. After drawing,
 * FenceMergedBatch must run before the next prepare, so that later writes and releases wait for
 * the device. All slots, the use clock and the counters live in one process-wide table.
 */
#include "mesh/MergedBatchCache.h"

#include <cstring>

#include "core/memory/GrowableArray.h"
#include "mesh/MeshAsset.h"
#include "render/device/MergeIndexHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

namespace {

// Kept batches at most, and their bytes at most: a scene with more batches
// than this merges the least recently drawn ones again.
constexpr int32_t kMaxKeptBatches = 64;
// This is 33554432 bytes, held against array capacities; a single batch that needs more is
// refused.
constexpr size_t kMaxKeptBytes = size_t{32} << 20;

// Records what a member was when it was merged, for Refresh to compare with the current item. The
// mesh pointer is only compared, never followed, so it may outlive its mesh.
struct KeptMember {
  const MeshAsset* mesh;
  uint64_t dataStamp;
  uint32_t subMesh;
  // Where its vertices lie in the batch (count 0: refused when merged).
  int32_t firstVertex;
  int32_t vertexCount;
  // The matrix that the member's merged vertices were last transformed with.
  float world[16];
};

// One slot of the table. The leader is the renderer of the batch's first item and forms the key
// together with channelMask and topology; a null leader marks an empty slot.
struct KeptBatch {
  const RenderNodeData* leader = nullptr;
  // Value of the table's clock at the last successful prepare; 0 means empty, so SlotFor takes
  // such a slot before one in use.
  uint64_t lastUse = 0;
  uint32_t channelMask = 0;
  int32_t topology = -1;
  int32_t stride = 0;
  int32_t vertexCount = 0;
  int32_t indexCount = 0;
  // Counts the members that were merged, without the refused ones, so it can be lower than
  // members.Size().
  int32_t ranges = 0;
  int32_t fence = 0;
  // The fence number means something only while this is set.
  bool fencePending = false;
  GrowableArray<KeptMember> members{kLabelMeshArrays};
  GrowableArray<uint8_t> vertices{kLabelMeshVertexData};
  GrowableArray<uint16_t> indices{kLabelMeshIndexData};

  // Counts capacity, not size, since that is the memory the slot really holds.
  size_t Bytes() const {
    return static_cast<size_t>(members.Capacity()) * sizeof(KeptMember) + vertices.Capacity() +
           static_cast<size_t>(indices.Capacity()) * sizeof(uint16_t);
  }
};

struct BatchTable {
  KeptBatch batches[kMaxKeptBatches];
  uint64_t useClock = 0;
  // Points into the fixed array above, whose elements never move.
  KeptBatch* lastPrepared = nullptr;
  MergedBatchCounts counts;
};

// Kept for the life of the process, as the device's merge buffer is.
BatchTable& Table() {
  static BatchTable* table = new BatchTable;
  return *table;
}

// Needs a mesh with at least one sub-mesh, which both callers check first. With three sub-meshes,
// 1 stays 1, while -1 and 5 both give 2, the same rule as in DrawMeshSubsetWithBuffer.
uint32_t ClampedSubMesh(const MeshAsset& mesh, int32_t subMesh) {
  const uint32_t count = mesh.GetSubMeshCount();
  return static_cast<uint32_t>(subMesh) < count ? static_cast<uint32_t>(subMesh) : count - 1;
}

// Has to run before the processor overwrites or frees arrays that the device may still be reading.
// Without a device the flag is only cleared.
void WaitUntilUnread(RenderDevice* device, KeptBatch& batch) {
  if (batch.fencePending && device != nullptr) device->WaitForFence(batch.fence);
  batch.fencePending = false;
}

void Forget(RenderDevice* device, KeptBatch& batch) {
  // The wait comes before the releases, which would otherwise free memory still in use by a draw.
  WaitUntilUnread(device, batch);
  batch.members.Release();
  batch.vertices.Release();
  batch.indices.Release();
  batch.leader = nullptr;
  batch.vertexCount = 0;
  batch.indexCount = 0;
  batch.ranges = 0;
  batch.lastUse = 0;
}

// The batch this leader kept, else the slot it takes (an empty one, else
// the least recently used).
KeptBatch& SlotFor(BatchTable& table, const RenderNodeData* leader, uint32_t channelMask, int32_t topology) {
  KeptBatch* oldest = &table.batches[0];
  for (KeptBatch& batch : table.batches) {
    if (batch.leader == leader && batch.channelMask == channelMask && batch.topology == topology) return batch;
    // The strict comparison keeps the first of equals: last uses of 7, 0, 3 and 0 select the
    // second slot. The slot returned may still hold another leader's batch, so the caller has to
    // compare the key.
    if (batch.lastUse < oldest->lastUse) oldest = &batch;
  }
  return *oldest;
}

// Makes room for a batch of this size within the byte limit, forgetting
// the least recently used other batches; false when it cannot fit.
bool MakeRoom(RenderDevice& device, BatchTable& table, KeptBatch& slot, size_t wanted) {
  if (wanted > kMaxKeptBytes) return false;
  // Each round adds up the other slots and drops one batch. With 10 MiB wanted and 15 and 12 MiB
  // kept, the total of 37 exceeds 32; if the 15 MiB batch is the older, dropping it leaves 22,
  // which fits.
  for (;;) {
    size_t total = wanted;
    KeptBatch* oldest = nullptr;
    for (KeptBatch& batch : table.batches) {
      // The slot's own bytes do not count, because its content is about to be replaced.
      if (&batch == &slot) continue;
      const size_t bytes = batch.Bytes();
      total += bytes;
      // Slots without memory are passed over: their last use of 0 would win every round, and
      // forgetting them frees nothing, so the loop would not end.
      if (bytes != 0 && (oldest == nullptr || batch.lastUse < oldest->lastUse)) oldest = &batch;
    }
    if (total <= kMaxKeptBytes) return true;
    if (oldest == nullptr) return false;
    Forget(&device, *oldest);
  }
}

// Merges every item into the slot from the start.
bool Rebuild(RenderDevice& device, BatchTable& table, KeptBatch& slot, const DrawBatchEntry* items, int32_t count,
             BatchMeshOf meshOf, int32_t vertexTotal, int32_t indexTotal, uint32_t channelMask, int32_t topology) {
  const int32_t stride = VertexDefaultStride(channelMask);
  if (vertexTotal < 0 || indexTotal < 0 || stride <= 0) return false;
  const size_t vertexBytes = static_cast<size_t>(vertexTotal) * static_cast<size_t>(stride);
  // For 2 members, 100 vertices of 32 bytes and 300 indices this is 3200 + 600 bytes plus two
  // member records.
  const size_t wanted = static_cast<size_t>(count) * sizeof(KeptMember) + vertexBytes +
                        static_cast<size_t>(indexTotal) * sizeof(uint16_t);
  // Reserving may move the arrays and merging overwrites them, so the device must be done with the
  // old content first.
  WaitUntilUnread(&device, slot);
  if (!MakeRoom(device, table, slot, wanted) || !slot.members.Reserve(static_cast<uint32_t>(count)) ||
      !slot.vertices.Reserve(static_cast<uint32_t>(vertexBytes)) ||
      !slot.indices.Reserve(static_cast<uint32_t>(indexTotal))) {
    // Drops the slot entirely, so that arrays reserved only in part are not taken for a batch
    // later.
    Forget(&device, slot);
    return false;
  }
  // Only the member list relies on its size. Vertices and indices are written directly into
  // reserved memory, and their lengths are kept in the slot's vertexCount and indexCount.
  slot.members.Clear();
  MergeWriteTarget target;
  target.vertexWrite = slot.vertices.Data();
  target.indexWrite = slot.indices.Data();
  target.vertexCapacity = vertexTotal;
  target.indexCapacity = indexTotal;
  target.stride = stride;
  target.channelMask = channelMask;
  target.strip = topology == kTopologyTriangleStrip;
  int32_t ranges = 0;
  for (int32_t i = 0; i < count; ++i) {
    MeshAsset* mesh = meshOf(items[i]);
    // Skipped items leave no member record; Refresh skips by the same test, which keeps its member
    // index in step.
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0) continue;
    const uint32_t subMesh = ClampedSubMesh(*mesh, items[i].subsetIndex);
    const SubMeshRecord& sub = mesh->GetSubMesh(subMesh);
    const VertexUploadDesc upload = mesh->BuildVertexUploadDesc(channelMask);
    const IndexRange range = mesh->GetIndexDescription();
    // Read before the append moves the counter on: if the first member writes 24 vertices, the
    // second starts at 24.
    const int32_t first = target.verticesWritten;
    const int32_t written = range.indices == nullptr
                                ? -1
                                : AppendMeshRangeToMerge(target, upload, items[i].worldMatrix,
                                                         static_cast<int32_t>(sub.firstVertex),
                                                         static_cast<int32_t>(sub.vertexCount), range,
                                                         static_cast<int32_t>(sub.firstByte),
                                                         static_cast<int32_t>(sub.indexCount));
    KeptMember member;
    member.mesh = mesh;
    member.dataStamp = mesh->GetDataStamp();
    member.subMesh = subMesh;
    member.firstVertex = first;
    // A refused member is still recorded, with no vertices. Otherwise Refresh would find one
    // member too few and the batch would be merged again on every draw.
    member.vertexCount = written > 0 ? written : 0;
    std::memcpy(member.world, items[i].worldMatrix, sizeof(member.world));
    slot.members.PushBack(member);
    if (written >= 0) ++ranges;
  }
  slot.leader = items[0].renderer;
  slot.channelMask = channelMask;
  slot.topology = topology;
  slot.stride = stride;
  slot.vertexCount = target.verticesWritten;
  slot.indexCount = target.indicesWritten;
  slot.ranges = ranges;
  table.counts.transformedRanges += static_cast<uint64_t>(ranges);
  return true;
}

// Whether the slot holds the items' meshes (as they are now) and sub-meshes
// in order; members whose world matrix moved are transformed again in
// place. False when the batch must be merged from the start.
bool Refresh(RenderDevice& device, BatchTable& table, KeptBatch& slot, const DrawBatchEntry* items, int32_t count,
             BatchMeshOf meshOf) {
  if (slot.leader != items[0].renderer) return false;
  const uint32_t memberCount = slot.members.Size();
  KeptMember* members = slot.members.Data();
  uint32_t k = 0;
  uint64_t moved = 0;
  for (int32_t i = 0; i < count; ++i) {
    MeshAsset* mesh = meshOf(items[i]);
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0) continue;
    // More usable items than members: something was added, so the batch has to be merged anew.
    if (k >= memberCount) return false;
    KeptMember& member = members[k++];
    // The stamp catches a mesh whose data changed while its address stayed the same.
    if (member.mesh != mesh || member.dataStamp != mesh->GetDataStamp() ||
        member.subMesh != ClampedSubMesh(*mesh, items[i].subsetIndex)) {
      return false;
    }
    // Compares the bits, so 0 and -0 count as a move; that costs one more transform but gives no
    // wrong result.
    if (std::memcmp(member.world, items[i].worldMatrix, sizeof(member.world)) == 0) continue;
    std::memcpy(member.world, items[i].worldMatrix, sizeof(member.world));
    // A refused member has no vertices to update, but its new matrix is kept so that the next
    // comparison matches.
    if (member.vertexCount == 0) continue;
    // Waits once, just before the first write; a batch in which nothing moved never waits here.
    if (moved == 0) WaitUntilUnread(&device, slot);
    const SubMeshRecord& sub = mesh->GetSubMesh(member.subMesh);
    const VertexUploadDesc upload = mesh->BuildVertexUploadDesc(slot.channelMask);
    // The offset is in bytes: first vertex 24 with a stride of 32 starts at byte 768. Only
    // vertices are rewritten; the indices stay as merged.
    TransformMergedVertices(slot.vertices.Data() + static_cast<size_t>(member.firstVertex) *
                                                        static_cast<size_t>(slot.stride),
                            upload, member.world, static_cast<int32_t>(sub.firstVertex), member.vertexCount,
                            slot.channelMask);
    ++moved;
  }
  // Members left over mean that items have gone. The counters are touched only after this check,
  // so a failed refresh adds nothing and Rebuild does the counting.
  if (k != memberCount) return false;
  // With 5 ranges of which 2 moved, 2 are added as transformed and 3 as reused.
  table.counts.transformedRanges += moved;
  // Every moved member was merged, so it is one of the batch's ranges.
  table.counts.reusedRanges += static_cast<uint64_t>(slot.ranges) - moved;
  return true;
}

}  // namespace

bool PrepareMergedBatch(RenderDevice& device, const DrawBatchEntry* items, int32_t count, BatchMeshOf meshOf,
                        int32_t vertexTotal, int32_t indexTotal, uint32_t channelMask, int32_t topology,
                        MergedBatchView& view) {
  BatchTable& table = Table();
  // Cleared up front, so that after a failed prepare FenceMergedBatch does nothing instead of
  // marking an older batch.
  table.lastPrepared = nullptr;
  if (items == nullptr || count <= 0 || meshOf == nullptr) return false;
  KeptBatch& slot = SlotFor(table, items[0].renderer, channelMask, topology);
  // The key is compared again because SlotFor may have returned a slot to be replaced.
  const bool kept = slot.leader == items[0].renderer && slot.channelMask == channelMask &&
                    slot.topology == topology && Refresh(device, table, slot, items, count, meshOf);
  if (!kept && !Rebuild(device, table, slot, items, count, meshOf, vertexTotal, indexTotal, channelMask, topology)) {
    return false;
  }
  // Incremented before use, so a batch in use has at least 1 and never looks empty.
  slot.lastUse = ++table.useClock;
  table.lastPrepared = &slot;
  // The pointers are the slot's own and hold only until the slot is refreshed, rebuilt or
  // forgotten, which the next prepare may do.
  view.vertices = slot.vertices.Data();
  view.vertexCount = slot.vertexCount;
  view.indices = slot.indices.Data();
  view.indexCount = slot.indexCount;
  view.ranges = slot.ranges;
  return true;
}

// Call it after issuing the draw that reads the batch. A newer fence replaces the one stored
// before.
void FenceMergedBatch(int32_t fence) {
  KeptBatch* batch = Table().lastPrepared;
  if (batch == nullptr) return;
  batch->fence = fence;
  batch->fencePending = true;
}

// Returns a copy of running totals, which ReleaseMergedBatches does not reset.
MergedBatchCounts GetMergedBatchCounts() { return Table().counts; }

void ReleaseMergedBatches(RenderDevice* device) {
  BatchTable& table = Table();
  for (KeptBatch& batch : table.batches) Forget(device, batch);
  // Keeps a later FenceMergedBatch from marking a slot that has just been emptied.
  table.lastPrepared = nullptr;
}

}  // namespace orrery

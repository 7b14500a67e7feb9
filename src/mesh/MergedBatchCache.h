// The merged vertices and indices of the dynamic batches of earlier frames.
// A batch of small meshes is transformed into world space before it is
// drawn; when the same renderer leads a batch of the same meshes (by data
// stamp), sub-meshes and channels again, only the members whose world
// matrix changed are transformed again, and the batch is handed to the
// device as it was kept. Main thread only, as the batch draws are.
#pragma once

#include <cstdint>

#include "render/device/DrawBatcher.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

class MeshAsset;
class RenderDevice;

// The mesh an item draws (null: the item is skipped).
using BatchMeshOf = MeshAsset* (*)(const DrawBatchEntry& item);

// What a batch holds after PrepareMergedBatch: vertices in the merge layout
// of its channel mask, indices counting from its first vertex.
struct MergedBatchView {
  const uint8_t* vertices = nullptr;
  int32_t vertexCount = 0;
  const uint16_t* indices = nullptr;
  int32_t indexCount = 0;
  // Mesh ranges merged (refused ranges are not counted).
  int32_t ranges = 0;
};

// Brings the kept batch led by items[0] up to date with the items (their
// render meshes, sub-meshes and world matrices) and returns it; false when
// no batch can be kept (the caller merges into the device directly).
// vertexTotal and indexTotal bound what the items may add, as for the
// device's merge.
bool PrepareMergedBatch(RenderDevice& device, const DrawBatchEntry* items, int32_t count, BatchMeshOf meshOf,
                        int32_t vertexTotal, int32_t indexTotal, uint32_t channelMask, int32_t topology,
                        MergedBatchView& view);
// Records that device work up to `fence` reads the batch last prepared; it
// is not rewritten before the device has passed the fence.
void FenceMergedBatch(int32_t fence);

// Mesh ranges transformed into kept batches, and ranges reused as they
// were, since the process started (for tests and profiles).
struct MergedBatchCounts {
  uint64_t transformedRanges = 0;
  uint64_t reusedRanges = 0;
};
MergedBatchCounts GetMergedBatchCounts();
// Frees every kept batch (waiting for the device where it still reads one).
void ReleaseMergedBatches(RenderDevice* device);

}  // namespace orrery

// The device base's draw merging (index merging over one vertex buffer,
// vertex merging into the dynamic buffer) and software skinning batches.
#include <climits>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/JobQueue.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceClock.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/MergeIndexHelpers.h"
#include "render/device/MeshDeviceServices.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

// Turns many small mesh ranges into one draw call by two routes, and spreads skinning work over
// the job queue. Both merge routes run begin, append, draw: index merging gathers 16-bit indices
// in a private buffer while the vertices stay in their own buffer, and vertex merging writes
// vertices and indices into a chunk of the dynamic buffer. Skinning runs open, queue, close, and
// the destination streams stay mapped until the close. Each route keeps its progress in its own
// global between calls, so two merges of the same kind cannot overlap.
constexpr int32_t kIndexMergeBytes = 64000;

// Process-wide state of the merging operations: one instance for all
// devices, owned by the thread that drives the device.
struct IndexMergeState {
  uint16_t* buffer = nullptr;  // kept for the life of the process
  int32_t indexCount = 0;
  int32_t ranges = 0;
  int32_t vertexSum = 0;
  // Starts at the largest value so that the first appended range replaces it.
  uint32_t lowestFirstVertex = UINT_MAX;
  // Exclusive end, one past the last vertex of the ranges appended so far.
  uint32_t highestVertexEnd = 0;
  PrimitiveTopology topology = kTopologyTriangles;
  VertexBatchLayout layout;
  int64_t startTicks = 0;
  uint8_t open = 0;
};

// The write pointers and written counts move together, through TargetOf and Advance.
struct VertexMergeState {
  VertexBatchLayout layout;
  uint32_t channelMask = 0;
  int32_t vertexCapacity = 0;
  int32_t indexCapacity = 0;
  int32_t verticesWritten = 0;
  int32_t indicesWritten = 0;
  int32_t ranges = 0;
  int32_t topology = 0;
  int32_t stride = 0;
  uint8_t* vertexWrite = nullptr;
  uint16_t* indexWrite = nullptr;
  int64_t startTicks = 0;
  // True from a successful GetChunk until the draw; appends and the draw do nothing while it is
  // false.
  bool mapped = false;
};

// One queued skinning job and its destination buffer.
struct SkinningEntry {
  SkinningJob job;
  // Null when the job keeps the output it came with; otherwise this buffer's stream stays mapped
  // until CloseSkinningBatch.
  GpuVertexBuffer* destination;
};

struct SkinningState {
  // -1 means no job group, in which case QueueSkinnedMesh runs each job on the calling thread.
  int32_t group = -1;
  SkinningEntry* entries = nullptr;
  int32_t capacity = 0;
  int32_t openedJobs = 0;  // the count given to OpenSkinningBatch
  int32_t jobCount = 0;
  uint8_t batchOpen = 0;
};

IndexMergeState gIndexMerge;
VertexMergeState gVertexMerge;
SkinningState gSkinning;

// The skinned vertices go into the first stream of the destination.
constexpr int32_t kSkinningStream = 0;

int32_t RunSkinningEntry(void* userData) {
  GetMeshDeviceServices().runSkinningJob(static_cast<SkinningEntry*>(userData)->job);
  return 0;
}

// A merged draw counts as one draw call however many ranges it holds: five ranges add 1 to
// drawCalls and 5 to mergedObjects. The ticks run from the begin call, so they cover the appending
// as well as the draw.
void CountMergedDraw(DeviceFrameStats& stats, int32_t ranges, int64_t startTicks, int32_t primitives,
                     int32_t vertices) {
  if (stats.collecting == 0) return;
  stats.counters.drawCalls += 1;
  stats.counters.mergedObjects += ranges;
  stats.counters.mergeTicks += DeviceClockTicks() - startTicks;
  stats.counters.primitives += primitives;
  stats.counters.vertices += vertices;
}

}  // namespace

void RenderDevice::BeginIndexMerge(const VertexBatchLayout* layout, PrimitiveTopology topology) {
  IndexMergeState& merge = gIndexMerge;
  if (merge.buffer == nullptr) {
    merge.buffer = static_cast<uint16_t*>(ORRERY_ALLOC_ALIGNED(kIndexMergeBytes, 32, kLabelDeviceIndexData));
  }
  merge.startTicks = DeviceClockTicks();
  // A null layout keeps the one from the previous index merge.
  if (layout != nullptr) merge.layout = *layout;
  merge.indexCount = 0;
  merge.ranges = 0;
  merge.vertexSum = 0;
  merge.highestVertexEnd = 0;
  merge.lowestFirstVertex = UINT_MAX;
  merge.topology = topology;
  merge.open = 1;
}

// Adds one range's indices and widens the vertex span handed to the draw. Vertices 100 to 149
// followed by 300 to 319 give a lowest vertex of 100, an end of 320 and a vertex sum of 70. A
// refused range leaves the merge as it was, so later ranges can still be added.
void RenderDevice::AppendMergedIndices(int32_t firstVertex, int32_t vertexCount, const IndexBufferData* indexBuffer,
                                       int32_t byteOffset, int32_t indexCount) {
  IndexMergeState& merge = gIndexMerge;
  if (merge.buffer == nullptr || indexBuffer == nullptr || indexBuffer->indices == nullptr) return;
  // The collected indices must stay inside the merge buffer and be read from
  // inside the source buffer.
  const int64_t sourceEnd = static_cast<int64_t>(byteOffset) + static_cast<int64_t>(indexCount) * 2;
  // An odd offset would be rounded down by the division by 2 below and read from the wrong index.
  // With byteOffset 12 and indexCount 6 the range ends at byte 24, so the source needs at least 12
  // indices.
  if (indexCount < 0 || byteOffset < 0 || (byteOffset & 1) != 0 ||
      sourceEnd > static_cast<int64_t>(indexBuffer->indexCount) * 2) {
    ORRERY_ERROR("Merged index range lies outside its index buffer; range skipped");
    return;
  }
  // The strip join allowance is reserved for every topology, so lists reach the limit slightly
  // early too.
  if (merge.indexCount + indexCount + kStripJoinOverhead > MaxMergedIndices()) {
    ORRERY_ERROR("Index merge exceeds the merge buffer; range skipped");
    return;
  }
  merge.vertexSum += vertexCount;
  const uint32_t first = static_cast<uint32_t>(firstVertex);
  const uint32_t end = static_cast<uint32_t>(firstVertex + vertexCount);
  if (first < merge.lowestFirstVertex) merge.lowestFirstVertex = first;
  if (end > merge.highestVertexEnd) merge.highestVertexEnd = end;
  const uint16_t* source = indexBuffer->indices + byteOffset / 2;
  // The helper gets the address of indexCount, because joining strips can add more indices than
  // the range itself holds.
  AppendStripIndices16(merge.buffer, &merge.indexCount, source, indexCount, merge.topology == kTopologyTriangleStrip);
  merge.ranges += 1;
}

// All ranges share the one world matrix given here, unlike vertex merging, which takes a matrix
// per mesh. The matrix is set even when there is nothing to draw, and the result is then zero.
MergedDrawResult RenderDevice::DrawMergedIndices(GpuVertexBuffer* buffer, const float world[16],
                                                 int32_t transformType, int32_t) {
  IndexMergeState& merge = gIndexMerge;
  SetWorldMatrixAndType(world, transformType);
  MergedDrawResult result = {0, 0};
  if (buffer != nullptr && merge.indexCount > 0) {
    buffer->DrawCustomIndexed(merge.layout, merge.buffer, merge.indexCount, merge.topology, merge.lowestFirstVertex,
                              merge.highestVertexEnd, merge.vertexSum);
    result.primitiveCount = PrimitiveCountForTopology(merge.topology, merge.indexCount);
    result.vertexCount = merge.vertexSum;
    CountMergedDraw(GetFrameStats(), merge.ranges, merge.startTicks, result.primitiveCount, result.vertexCount);
  }
  merge.open = 0;
  return result;
}

// Reserves room for the largest expected merge and reports whether the chunk was obtained. All
// counters are reset before that, so after a failure the appends return 0 and the draw returns an
// empty result.
bool RenderDevice::BeginVertexMerge(const VertexBatchLayout* layout, int32_t channelMask, int32_t maxVertices,
                                    int32_t maxIndices, int32_t topology) {
  VertexMergeState& merge = gVertexMerge;
  merge.startTicks = DeviceClockTicks();
  if (layout != nullptr) merge.layout = *layout;
  merge.channelMask = static_cast<uint32_t>(channelMask);
  merge.vertexCapacity = maxVertices;
  merge.indexCapacity = maxIndices;
  merge.verticesWritten = 0;
  merge.indicesWritten = 0;
  merge.ranges = 0;
  merge.topology = topology;
  merge.stride = VertexDefaultStride(merge.channelMask);
  merge.vertexWrite = nullptr;
  merge.indexWrite = nullptr;
  merge.mapped = false;
  DynamicVertexBufferBase* dynamic = GetDynamicVertexBuffer();
  if (dynamic == nullptr) return false;
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  // Any topology other than a triangle strip is requested as indexed triangles.
  const int32_t kind = topology == kTopologyTriangleStrip ? kDynamicIndexedTriangleStrip : kDynamicIndexedTriangles;
  merge.mapped = dynamic->GetChunk(merge.channelMask, maxVertices, maxIndices, kind, &vertices, &indices);
  merge.vertexWrite = static_cast<uint8_t*>(vertices);
  merge.indexWrite = indices;
  return merge.mapped;
}

namespace {

// The append helpers work on this copy, so a failed append is undone simply by not calling
// Advance.
MergeWriteTarget TargetOf(const VertexMergeState& merge) {
  MergeWriteTarget target;
  target.vertexWrite = merge.vertexWrite;
  target.indexWrite = merge.indexWrite;
  target.vertexCapacity = merge.vertexCapacity;
  target.indexCapacity = merge.indexCapacity;
  target.verticesWritten = merge.verticesWritten;
  target.indicesWritten = merge.indicesWritten;
  target.stride = merge.stride;
  target.channelMask = merge.channelMask;
  target.strip = merge.topology == kTopologyTriangleStrip;
  return target;
}

void Advance(VertexMergeState& merge, const MergeWriteTarget& target, int32_t ranges) {
  merge.vertexWrite = target.vertexWrite;
  merge.indexWrite = target.indexWrite;
  merge.verticesWritten = target.verticesWritten;
  merge.indicesWritten = target.indicesWritten;
  merge.ranges += ranges;
}

}  // namespace

int32_t RenderDevice::AppendMergedMesh(const VertexBufferData* mesh, const float world[16], int32_t firstVertex,
                                       int32_t vertexCount, const IndexBufferData* indexBuffer, int32_t byteOffset,
                                       int32_t indexCount) {
  VertexMergeState& merge = gVertexMerge;
  if (!merge.mapped || mesh == nullptr || indexBuffer == nullptr || indexBuffer->indices == nullptr) return 0;
  MergeWriteTarget target = TargetOf(merge);
  const int32_t vertices =
      AppendMeshRangeToMerge(target, *mesh, world, firstVertex, vertexCount, *indexBuffer, byteOffset, indexCount);
  // A negative count means the helper refused the range; the next append then starts at the same
  // write position.
  if (vertices < 0) return 0;
  Advance(merge, target, 1);
  return vertices;
}

// Takes vertices without a world matrix, so they are drawn as given, under the identity matrix set
// by DrawMergedVertices. One call may stand for several objects, which is why the caller passes
// the number of ranges.
int32_t RenderDevice::AppendMergedVertices(const void* vertices, int32_t vertexCount, const uint16_t* indices,
                                           int32_t indexCount, int32_t ranges) {
  VertexMergeState& merge = gVertexMerge;
  if (!merge.mapped) return 0;
  MergeWriteTarget target = TargetOf(merge);
  const int32_t written =
      AppendMergedRangeToMerge(target, static_cast<const uint8_t*>(vertices), vertexCount, indices, indexCount);
  if (written < 0) return 0;
  Advance(merge, target, ranges > 0 ? ranges : 0);
  return written;
}

MergedDrawResult RenderDevice::DrawMergedVertices(int32_t transformType) {
  VertexMergeState& merge = gVertexMerge;
  MergedDrawResult result = {0, 0};
  DynamicVertexBufferBase* dynamic = GetDynamicVertexBuffer();
  if (!merge.mapped || dynamic == nullptr) return result;
  // The chunk is given back with the counts really written, which may be below the capacities
  // reserved, and this must come before DrawChunk.
  dynamic->ReleaseChunk(merge.verticesWritten, merge.indicesWritten);
  // Each mesh's own matrix was already passed in when it was appended, so applying another one
  // here would transform it twice.
  SetWorldMatrixAndType(Matrix4x4::Identity().m, transformType);
  dynamic->DrawChunk(merge.layout);
  result.primitiveCount = PrimitiveCountForTopology(merge.topology, merge.indicesWritten);
  result.vertexCount = merge.verticesWritten;
  CountMergedDraw(GetFrameStats(), merge.ranges, merge.startTicks, result.primitiveCount, result.vertexCount);
  merge.mapped = false;
  return result;
}

// Adds one draw call per call and, unlike CountMergedDraw, leaves mergeTicks alone.
void RenderDevice::AddMergeStatistics(int32_t primitives, int32_t vertices, int32_t mergedObjects) {
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting == 0) return;
  stats.counters.drawCalls += 1;
  stats.counters.primitives += primitives;
  stats.counters.vertices += vertices;
  stats.counters.mergedObjects += mergedObjects;
}

// Must not be called while jobs of an earlier batch are running, since growing the array can move
// entries they still use. The array is kept between batches and never shrinks.
void RenderDevice::OpenSkinningBatch(int32_t jobCount) {
  SkinningState& skinning = gSkinning;
  if (jobCount < 0) jobCount = 0;
  JobQueue* queue = GetJobQueue();
  skinning.group = queue != nullptr ? queue->BeginGroup(jobCount) : -1;
  if (jobCount > skinning.capacity) {
    void* grown = LabeledReallocAligned(skinning.entries, static_cast<size_t>(jobCount) * sizeof(SkinningEntry),
                                        alignof(SkinningEntry), kLabelSkinningJobs, 0, __FILE__, __LINE__);
    if (grown != nullptr) {
      skinning.entries = static_cast<SkinningEntry*>(grown);
      skinning.capacity = jobCount;
    }
  }
  // If growth failed, the batch is limited to the old capacity: with room for 4 and 10 requested,
  // the fifth job is refused.
  skinning.openedJobs = jobCount <= skinning.capacity ? jobCount : skinning.capacity;
  skinning.jobCount = 0;
  skinning.batchOpen = 1;
}

// Returns true once the job is queued or has already run here. On the failure paths after the null
// check, the job's output is released, so the caller must not release it again.
bool RenderDevice::QueueSkinnedMesh(const SkinningJob* job, GpuVertexBuffer* destination) {
  SkinningState& skinning = gSkinning;
  if (job == nullptr) return false;
  SkinningJob copy = *job;
  VertexStreamMapping mapping = {nullptr, 0, 0, 0};
  bool mapped = false;
  if (destination != nullptr) {
    mapped = destination->MapStream(mapping, kSkinningStream);
    if (!mapped) {
      GetMeshDeviceServices().releaseSkinningOutput(copy);
      return false;
    }
  }
  // Workers may be reading earlier entries, so the array never moves while
  // the batch is open: a job beyond the count given to OpenSkinningBatch is
  // refused.
  if (skinning.batchOpen == 0 || skinning.jobCount >= skinning.openedJobs) {
    ORRERY_ERROR("Skinning job beyond the batch's job count; job dropped");
    if (mapped) destination->UnmapStream(kSkinningStream);
    GetMeshDeviceServices().releaseSkinningOutput(copy);
    return false;
  }
  SkinningEntry& entry = skinning.entries[skinning.jobCount++];
  entry.job = copy;
  entry.destination = destination;
  // The output must point at the mapped stream before Submit, because a worker may start on the
  // entry at once.
  if (mapped) entry.job.output = mapping.data;
  JobQueue* queue = GetJobQueue();
  // Without a queue or group, or when Submit fails, the job runs here before the function returns.
  if (queue == nullptr || skinning.group < 0 || !queue->Submit(skinning.group, RunSkinningEntry, &entry)) {
    RunSkinningEntry(&entry);
  }
  return true;
}

void RenderDevice::CloseSkinningBatch() {
  SkinningState& skinning = gSkinning;
  JobQueue* queue = GetJobQueue();
  // Waiting comes first, because workers write into the mapped streams and read the entries that
  // are cleaned up below.
  if (queue != nullptr && skinning.group >= 0) queue->WaitForGroup(skinning.group);
  skinning.group = -1;
  for (int32_t i = 0; i < skinning.jobCount; ++i) {
    SkinningEntry& entry = skinning.entries[i];
    // A stored entry with a destination was mapped successfully, so each unmap here matches one
    // MapStream.
    if (entry.destination != nullptr) entry.destination->UnmapStream(kSkinningStream);
    GetMeshDeviceServices().releaseSkinningOutput(entry.job);
  }
  skinning.jobCount = 0;
  skinning.batchOpen = 0;
}

}  // namespace orrery

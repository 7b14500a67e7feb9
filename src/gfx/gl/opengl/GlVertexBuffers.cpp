/*
 * Feeds vertices and indices to OpenGL draws from three kinds of storage: buffer objects, plain
 * system memory, and a ring of stream segments for geometry that is rebuilt often. For the first
 * two, updates record the layout, the vertex count and the highest index, and indexed draws are
 * refused when an index reaches past the vertices. Dynamic geometry runs through GetChunk, the
 * caller's writes, ReleaseChunk, which does the same check, and then DrawChunk. Buffers are bound
 * through the device before the arrays are set, because GL reads an array pointer as an offset
 * into the buffer bound at that moment, or as a memory address when none is.
 */
#include "gfx/gl/opengl/GlVertexBuffers.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

namespace {

// Eight indices at a time in the lanes of a vector (a merged chunk holds
// tens of thousands), then the rest one by one.
uint32_t HighestIndex(const uint16_t* indices, int32_t count) {
  using IndexLanes = uint16_t __attribute__((vector_size(16)));
  // Starting from zero makes an empty list give 0, the same answer as a list of zeros, so callers
  // have to check the count separately.
  IndexLanes lanes = {};
  int32_t i = 0;
  // With 20 indices the vector loop takes 0 to 15 and the last loop takes 16 to 19.
  for (; i + 8 <= count; i += 8) {
    IndexLanes next;
    // A copy instead of a cast, because the indices need not be 16-byte aligned.
    std::memcpy(&next, indices + i, sizeof(next));
    lanes = next > lanes ? next : lanes;
  }
  uint32_t highest = 0;
  for (int32_t lane = 0; lane < 8; ++lane) highest = std::max<uint32_t>(highest, lanes[lane]);
  for (; i < count; ++i) highest = std::max<uint32_t>(highest, indices[i]);
  return highest;
}

// Indices that name vertices the buffer does not hold would make OpenGL
// read past the vertex data: such draws are refused.
bool IndicesFit(uint32_t highestIndex, uint32_t indexCount, uint32_t vertexCount) {
  // A highest index of 23 fits 24 vertices; 24 does not. With no indices, the highest is
  // meaningless and the test passes.
  return indexCount == 0 || highestIndex < vertexCount;
}

void ReportBadIndices() { ORRERY_ERROR("A mesh's indices name vertices it does not have; the draw is skipped"); }

// Calls fn(target, channel) for every target of the batch that a source
// channel feeds.
template <typename Fn>
void ForEachBoundTarget(const VertexBatchLayout& batch, Fn fn) {
  // Visits the set bits from the lowest up: mask 1010 gives target 1, then mask & (mask - 1)
  // leaves 1000 and gives target 3. The loop condition also keeps zero away from __builtin_ctz,
  // whose result is undefined there.
  uint32_t mask = batch.targetMask;
  while (mask != 0) {
    const int32_t target = __builtin_ctz(mask);
    mask &= mask - 1;
    // Bits come in rising order, so once one is past the slots the rest are too.
    if (target >= kBatchSlotCount) break;
    const uint8_t channel = batch.slots[target];
    if (channel < kVertexChannelCount) fn(target, channel);
  }
}

}  // namespace

// With an array buffer bound, base is null and the sums below are offsets into it; with none
// bound, base is the address of the vertices. Callers must therefore bind first. A channel of
// dimension 0 is not in the layout, and its target gets no array.
void SetArraysForLayout(OpenGLRenderDevice& device, const VertexBatchLayout& batch, const VertexChannelLayout& layout,
                        const uint8_t* base) {
  device.BeginArrays();
  ForEachBoundTarget(batch, [&](int32_t target, uint8_t channel) {
    const VertexChannelDesc& desc = layout.channels[channel];
    if (desc.dimension == 0) return;
    // The mask keeps the stream index within 0 to 3.
    const VertexStreamDesc& stream = layout.streams[desc.stream & 3];
    // A stream that starts at byte 1024 with the channel 12 bytes into each vertex gives base +
    // 1036; the stride then leads from vertex to vertex.
    device.SetArray(target, base + stream.offset + desc.offset, desc.dimension, desc.format, stream.stride);
  });
  device.ApplyArrayEnables();
  device.PrepareDraw(false);
}

// --- Buffer objects ---

GlBufferVertexBuffer::GlBufferVertexBuffer(OpenGLRenderDevice& device) : device_(device) {}

GlBufferVertexBuffer::~GlBufferVertexBuffer() {
  for (uint32_t* buffer : {&arrayBuffer_, &elementBuffer_}) {
    if (*buffer == 0) continue;
    // The device remembers bound names. GL may give a deleted name to a new buffer, and a stale
    // record would then pass for a bind that has not happened.
    device_.ForgetBoundBuffer(*buffer);
    gl::DeleteBuffers(1, buffer);
    *buffer = 0;
  }
}

// Replaces the whole store. Null data is allowed: the buffer gets its size but no contents, ready
// to be filled through MapStream.
void GlBufferVertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  layout_ = data.layout;
  for (int32_t i = 0; i < kVertexStreamCount; ++i) streams_[i] = data.layout.streams[i];
  uint32_t size = 0;
  for (int32_t i = 0; i < kVertexStreamCount; ++i) {
    if (data.layout.streams[i].channelMask == 0) continue;
    // The size is the farthest end of the used streams, not their sum: streams at 0 with 2400
    // bytes and at 2400 with 800 bytes give 3200.
    size = std::max<uint32_t>(size, data.layout.streams[i].offset + GetVertexStreamSize(data, i));
  }
  // Never read beyond the bytes the caller holds.
  const bool fits = data.data == nullptr || size <= data.dataSize;
  // Has to be decided before the name is generated below: a static stream's first upload is marked
  // static, and a later one, which shows that the data does change, is marked dynamic.
  const uint8_t mode = GetStreamMode(0);
  const GLenum usage =
      mode == kStreamDynamic || (mode == kStreamStatic && arrayBuffer_ != 0) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
  if (arrayBuffer_ == 0) gl::GenBuffers(1, &arrayBuffer_);
  device_.BindArrayBuffer(arrayBuffer_);
  if (!fits) {
    ORRERY_ERROR("Vertex data is shorter than its layout says; the mesh has no vertices");
    size = 0;
  }
  gl::BufferData(GL_ARRAY_BUFFER, size, fits ? data.data : nullptr, usage);
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  ++counters.vertexBufferUploads;
  counters.vertexBufferUploadBytes += size;
  vertexBytes_ = size;
  // Zero vertices after a refused upload make IndicesFit fail for a non-empty index list, so the
  // draws are skipped.
  vertexCount_ = size == 0 ? 0 : data.vertexCount;
}

// An empty update returns early and leaves the earlier indices in place.
void GlBufferVertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  const int32_t count = data.indices != nullptr ? std::max(data.indexCount, 0) : 0;
  const uint32_t size = static_cast<uint32_t>(count) * 2u;
  if (size == 0) return;
  GLenum usage = GL_DYNAMIC_DRAW;
  if (elementBuffer_ == 0) {
    gl::GenBuffers(1, &elementBuffer_);
    usage = GL_STATIC_DRAW;
  }
  device_.BindElementBuffer(elementBuffer_);
  // Allocating with null first gives the buffer fresh storage, so the map below need not wait for
  // draws that still read the old indices.
  gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, size, nullptr, usage);
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  ++counters.vertexBufferUploads;
  counters.vertexBufferUploadBytes += size;
  if (void* mapped = gl::MapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY)) {
    std::memcpy(mapped, data.indices, size);
    gl::UnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
  }
  indexBytes_ = size;
  indexCount_ = static_cast<uint32_t>(count);
  // Taken from the caller's copy, since the buffer was mapped for writing only. Keeping it spares
  // each DrawIndexed a scan.
  highestIndex_ = HighestIndex(data.indices, count);
}

// The caller settles the element buffer binding beforehand, and that decides whether indices is an
// offset into the buffer or an address in memory.
void GlBufferVertexBuffer::Draw(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                                PrimitiveTopology topology, int32_t vertexCount) {
  device_.BindArrayBuffer(arrayBuffer_);
  SetArraysForLayout(device_, layout, layout_, nullptr);
  device_.DrawIndexedChunks(topology, indexCount, indices, vertexCount);
}

void GlBufferVertexBuffer::DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset,
                                       int32_t indexCount, PrimitiveTopology topology, int32_t, int32_t vertexCount) {
  if (indexBytes_ == 0 || indexCount <= 0) return;
  // Summed in 64 bits so that a large offset cannot wrap: offset 12 with 6 indices needs 24 bytes.
  // The highest index is that of the whole buffer, so one bad index anywhere refuses all indexed
  // draws from it, even of ranges that do not use it.
  if (static_cast<uint64_t>(firstIndexByteOffset) + static_cast<uint64_t>(indexCount) * 2u > indexBytes_ ||
      !IndicesFit(highestIndex_, indexCount_, vertexCount_)) {
    ReportBadIndices();
    return;
  }
  device_.BindElementBuffer(elementBuffer_);
  Draw(layout, reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(firstIndexByteOffset)), indexCount, topology,
       vertexCount);
}

void GlBufferVertexBuffer::DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices,
                                             int32_t indexCount, PrimitiveTopology topology, uint32_t, uint32_t,
                                             int32_t vertexCountForStatistics) {
  if (indices == nullptr || indexCount <= 0) return;
  // The caller's indices can differ from call to call, so they are scanned each time.
  if (!IndicesFit(HighestIndex(indices, indexCount), static_cast<uint32_t>(indexCount), vertexCount_)) {
    ReportBadIndices();
    return;
  }
  // Without an element buffer GL reads the indices from the caller's memory; with one bound, the
  // address would be taken as an offset.
  device_.BindElementBuffer(0);
  Draw(layout, indices, indexCount, topology, vertexCountForStatistics);
}

// Gives the caller a pointer to one stream inside the shared buffer. UnmapStream must follow
// before the buffer is drawn from, as GL refuses draws that read a mapped buffer.
bool GlBufferVertexBuffer::MapStream(VertexStreamMapping& mapping, int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount || arrayBuffer_ == 0) return false;
  const VertexStreamDesc& desc = layout_.streams[stream];
  streamMapped_[stream] = 1;
  device_.BindArrayBuffer(arrayBuffer_);
  const uint32_t size = VertexStreamByteSize(desc, vertexCount_);
  bool otherStreams = false;
  for (int32_t i = 0; i < kVertexStreamCount; ++i) otherStreams = otherStreams || (i != stream && layout_.streams[i].channelMask != 0);
  const bool dynamic = GetStreamMode(stream) == kStreamDynamic;
  void* pointer = nullptr;
  if (GetGraphicsCapabilities().hasMapBufferRange != 0) {
    GLbitfield access = GL_MAP_WRITE_BIT;
    // Invalidating tells GL that the old bytes are not needed, so it need not wait for draws that
    // read them. The whole buffer may be dropped only when no other stream lives in it. A dynamic
    // stream keeps its contents.
    if (!dynamic) access |= otherStreams ? GL_MAP_INVALIDATE_RANGE_BIT : GL_MAP_INVALIDATE_BUFFER_BIT;
    pointer = gl::MapBufferRange(GL_ARRAY_BUFFER, desc.offset, size, access);
  } else {
    // The same idea without range maps: new storage replaces the old, but only when this stream is
    // the sole one, since the others' data would be lost.
    if (!dynamic && !otherStreams) gl::BufferData(GL_ARRAY_BUFFER, vertexBytes_, nullptr, GL_DYNAMIC_DRAW);
    // glMapBuffer maps from the start of the buffer, so the stream's offset is added by hand.
    if (void* base = gl::MapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY)) pointer = static_cast<uint8_t*>(base) + desc.offset;
  }
  if (pointer == nullptr) {
    streamMapped_[stream] = 0;
    return false;
  }
  mapping.data = static_cast<uint8_t*>(pointer);
  mapping.channelMask = desc.channelMask;
  mapping.stride = desc.stride;
  mapping.vertexCount = vertexCount_;
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  ++counters.vertexBufferUploads;
  counters.vertexBufferUploadBytes += size;
  return true;
}

void GlBufferVertexBuffer::UnmapStream(int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount) return;
  streamMapped_[stream] = 0;
  // glUnmapBuffer acts on the bound buffer, and other calls may have changed the binding since
  // MapStream.
  device_.BindArrayBuffer(arrayBuffer_);
  gl::UnmapBuffer(GL_ARRAY_BUFFER);
}

// --- System memory ---

void GlSystemMemoryVertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  CopyAllStreams(data);
  // Reads layout_ and not the argument, so it has to come after CopyAllStreams.
  for (int32_t i = 0; i < kVertexStreamCount; ++i) streams_[i] = layout_.streams[i];
}

void GlSystemMemoryVertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  const int32_t count = data.indices != nullptr ? std::max(data.indexCount, 0) : 0;
  // Cleared before anything can fail, so an empty update or a failed reservation leaves no
  // indices, and DrawIndexed then returns quietly.
  indices_.Clear();
  if (count == 0 || !indices_.Reserve(static_cast<uint32_t>(count))) return;
  indices_.Resize(static_cast<uint32_t>(count));
  std::memcpy(indices_.Data(), data.indices, static_cast<size_t>(count) * 2u);
  highestIndex_ = HighestIndex(data.indices, count);
}

void GlSystemMemoryVertexBuffer::DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset,
                                             int32_t indexCount, PrimitiveTopology topology, int32_t,
                                             int32_t vertexCount) {
  if (indices_.Empty() || indexCount <= 0 || data_ == nullptr) return;
  // The list's size is counted in indices, so it is doubled to compare with byte offsets.
  if (static_cast<uint64_t>(firstIndexByteOffset) + static_cast<uint64_t>(indexCount) * 2u >
          static_cast<uint64_t>(indices_.Size()) * 2u ||
      !IndicesFit(highestIndex_, indices_.Size(), vertexCount_)) {
    ReportBadIndices();
    return;
  }
  // Both bindings must be zero, or GL would take the memory addresses below as offsets into
  // whatever buffer was bound last.
  device_.BindArrayBuffer(0);
  device_.BindElementBuffer(0);
  SetArraysForLayout(device_, layout, layout_, data_);
  // The byte offset becomes an index count: 12 bytes skip 6 indices.
  device_.DrawIndexedChunks(topology, indexCount, indices_.Data() + firstIndexByteOffset / 2, vertexCount);
}

void GlSystemMemoryVertexBuffer::DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices,
                                                   int32_t indexCount, PrimitiveTopology topology, uint32_t, uint32_t,
                                                   int32_t vertexCountForStatistics) {
  // Needs only the vertices; the buffer's own index list may be empty, because the caller brings
  // the indices.
  if (indices == nullptr || indexCount <= 0 || data_ == nullptr) return;
  if (!IndicesFit(HighestIndex(indices, indexCount), static_cast<uint32_t>(indexCount), vertexCount_)) {
    ReportBadIndices();
    return;
  }
  device_.BindArrayBuffer(0);
  device_.BindElementBuffer(0);
  SetArraysForLayout(device_, layout, layout_, data_);
  device_.DrawIndexedChunks(topology, indexCount, indices, vertexCountForStatistics);
}

// --- Dynamic geometry ---

namespace {

// The smallest vertex stream: a frame of batched geometry fits a few times
// over, so a stream moves on to its next segment about once a frame.
constexpr uint32_t kMinStreamBytes = 4u << 20;
// The smallest index stream. A batched mesh's 16-bit indices take an eighth
// of its vertex bytes or less (a cube: 36 indices, 72 bytes, against 24
// vertices of 24 bytes or more), so segments of the vertex stream's size
// would hold tens of frames of indices: each of its three segments is
// storage the driver keeps (in system memory on a software rasterizer),
// every page of it touched once the ring has gone round.
constexpr uint32_t kMinIndexStreamBytes = 1u << 20;

// How long one wait for a stream segment's fence lasts before it is renewed.
constexpr GLuint64 kStreamFenceWaitNanoseconds = 100000000;

// Works only for powers of two: 20 aligned to 16 is 35 with its low four bits cleared, 32.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

GlDynamicVertexBuffer::~GlDynamicVertexBuffer() {
  DeleteStreams();
  if (vertices_ != nullptr) ORRERY_FREE(vertices_, kLabelVertexData);
  if (indices_ != nullptr) ORRERY_FREE(indices_, kLabelVertexData);
}

// Needs the context that made the names and fences to be alive; after a loss,
// RecreateAfterContextLoss drops them without GL calls. The streams end up as new ones and can be
// used again.
void GlDynamicVertexBuffer::DeleteStreams() {
  for (StreamBuffer* stream : {&vertexStream_, &indexStream_}) {
    for (StreamSegment& segment : stream->segments) {
      if (segment.fence != nullptr) gl::DeleteSync(static_cast<GLsync>(segment.fence));
      if (segment.name != 0) {
        device_.ForgetBoundBuffer(segment.name);
        gl::DeleteBuffers(1, &segment.name);
      }
    }
    *stream = StreamBuffer{};
  }
}

void GlDynamicVertexBuffer::RecreateAfterContextLoss() {
  // The names and fences died with the context: new streams are made on
  // first use.
  vertexStream_ = StreamBuffer{};
  indexStream_ = StreamBuffer{};
  // The mapped pointer went with the context, so ReleaseChunk must not try to unmap it.
  vertexMapped_ = false;
}

// Returns the byte offset of a free range of the given size and leaves its segment bound to
// target, which the maps and uploads that follow depend on. The range starts after what was handed
// out before, or at 0 in storage no running draw can still read.
uint32_t GlDynamicVertexBuffer::Reserve(StreamBuffer& stream, uint32_t target, uint32_t bytes) {
  auto bind = [&](uint32_t name) {
    if (target == GL_ARRAY_BUFFER) {
      device_.BindArrayBuffer(name);
    } else {
      device_.BindElementBuffer(name);
    }
  };
  const bool fences = GetGraphicsCapabilities().hasFenceSync != 0;
  const uint32_t smallest = target == GL_ELEMENT_ARRAY_BUFFER ? kMinIndexStreamBytes : kMinStreamBytes;
  StreamSegment* segment = &stream.segments[stream.current];
  // A range is not split: with 4194304 bytes in the segment and the offset at 4194000, a request
  // for 400 bytes moves on and the last 304 stay unused.
  if (segment->name != 0 && stream.offset + bytes <= segment->size) {
    bind(segment->name);
  } else if (!fences) {
    // New storage for the one segment: draws still reading the old storage
    // keep it until they end.
    if (segment->name == 0) gl::GenBuffers(1, &segment->name);
    bind(segment->name);
    // Rounds up to 64 KiB and doubles, so that similar requests fit later: 3000000 bytes become
    // 3014656, then 6029312. Requests are limited to 1 GiB by the callers, so the doubling stays
    // within 32 bits.
    if (bytes > segment->size) segment->size = std::max(smallest, AlignUp(bytes, 1u << 16) * 2u);
    gl::BufferData(target, segment->size, nullptr, GL_STREAM_DRAW);
    stream.offset = 0;
  } else {
    // Leave the current segment behind a fence that passes once every draw
    // issued so far (all that read it) has ended, and take the next one.
    if (segment->name != 0) {
      // An older fence is replaced, because the new one covers the later draws too.
      if (segment->fence != nullptr) gl::DeleteSync(static_cast<GLsync>(segment->fence));
      segment->fence = gl::FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      stream.current = (stream.current + 1) % kStreamSegments;
      segment = &stream.segments[stream.current];
    }
    if (segment->fence != nullptr) {
      // Normally long passed: the segment was left two chunks-fulls ago.
      while (gl::ClientWaitSync(static_cast<GLsync>(segment->fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                                kStreamFenceWaitNanoseconds) == GL_TIMEOUT_EXPIRED) {
      }
      gl::DeleteSync(static_cast<GLsync>(segment->fence));
      segment->fence = nullptr;
    }
    if (segment->name == 0) gl::GenBuffers(1, &segment->name);
    bind(segment->name);
    if (bytes > segment->size) {
      segment->size = std::max(smallest, AlignUp(bytes, 1u << 16) * 2u);
      // Storage is replaced only to grow it. Otherwise it is reused as it stands, which the wait
      // above has made possible.
      gl::BufferData(target, segment->size, nullptr, GL_STREAM_DRAW);
    }
    stream.offset = 0;
  }
  const uint32_t at = stream.offset;
  // The next range starts on a multiple of 16: 100 bytes at offset 0 put it at 112.
  stream.offset = AlignUp(at + bytes, 16);
  return at;
}

// Hands out room for a chunk, either inside the mapped stream or in memory that ReleaseChunk
// uploads later. The pointers are good until ReleaseChunk; what the caller finds in them is
// undefined, so it has to write each vertex and index it reports.
bool GlDynamicVertexBuffer::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount,
                                     int32_t primitiveKind, void** outVertices, uint16_t** outIndices) {
  locked_ = 1;
  channelMask_ = channelMask & 63u;
  primitiveKind_ = primitiveKind;
  stride_ = VertexDefaultStride(channelMask_);
  requestedVertices_ = std::max(vertexCount, 0);
  requestedIndices_ = IsIndexedDynamicKind(primitiveKind) ? std::max(indexCount, 0) : 0;
  // A count of zero or less still reserves 8 vertices, and the stride counts as at least 1, so the
  // map is not asked for an empty range.
  const uint64_t vertexBytes = static_cast<uint64_t>(vertexCount > 0 ? vertexCount : 8) * std::max(stride_, 1);
  // The 1 GiB limit lets the size be cast to 32 bits and keeps the sums in Reserve from
  // overflowing.
  if (vertexBytes > (1u << 30)) return false;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  streaming_ = caps.hasVertexBufferObjects != 0;
  void* vertices = nullptr;
  vertexMapped_ = false;
  if (streaming_ && caps.hasMapBufferRange != 0) {
    // The caller writes straight into the stream; nothing it wrote before
    // is overwritten, so the map need not wait for the GPU.
    chunkVertexOffset_ = Reserve(vertexStream_, GL_ARRAY_BUFFER, static_cast<uint32_t>(vertexBytes));
    vertices = gl::MapBufferRange(GL_ARRAY_BUFFER, chunkVertexOffset_, static_cast<GLsizeiptr>(vertexBytes),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    // A failed map falls through to the memory path, and ReleaseChunk then uploads from there.
    vertexMapped_ = vertices != nullptr;
  }
  if (!vertexMapped_) {
    // The memory only grows, and old contents are dropped, not copied. If the allocation fails,
    // the capacity goes to 0 so that the next call tries again.
    if (vertexBytes > vertexCapacity_) {
      if (vertices_ != nullptr) ORRERY_FREE(vertices_, kLabelVertexData);
      vertices_ = static_cast<uint8_t*>(ORRERY_ALLOC_ALIGNED(vertexBytes, 16, kLabelVertexData));
      vertexCapacity_ = vertices_ != nullptr ? static_cast<uint32_t>(vertexBytes) : 0;
    }
    vertices = vertices_;
  }
  // Indices stay in memory of ours: they are checked against the vertices
  // written before any draw reads them.
  if (requestedIndices_ > 0 && static_cast<uint32_t>(requestedIndices_) * 2u > indexCapacity_) {
    if (indices_ != nullptr) ORRERY_FREE(indices_, kLabelVertexData);
    indices_ = static_cast<uint16_t*>(ORRERY_ALLOC(static_cast<size_t>(requestedIndices_) * 2u, kLabelVertexData));
    indexCapacity_ = indices_ != nullptr ? static_cast<uint32_t>(requestedIndices_) * 2u : 0;
  }
  if (outVertices != nullptr) *outVertices = vertices;
  if (outIndices != nullptr) *outIndices = requestedIndices_ > 0 ? indices_ : nullptr;
  return vertices != nullptr && (requestedIndices_ == 0 || indices_ != nullptr);
}

// Ends the writing and makes the chunk ready to draw. An empty or refused chunk gets a channel
// mask of 0, which DrawChunk takes as nothing to draw; the unmap comes first so that those early
// returns do not leave the stream mapped.
void GlDynamicVertexBuffer::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  locked_ = 0;
  // Kept because the flag is cleared below, while the upload step still has to know whether the
  // vertices are already in the stream.
  const bool mapped = vertexMapped_;
  if (vertexMapped_) {
    device_.BindArrayBuffer(CurrentName(vertexStream_));
    gl::UnmapBuffer(GL_ARRAY_BUFFER);
    vertexMapped_ = false;
  }
  // The counts cannot exceed what GetChunk reserved, so a caller that reports too many does not
  // make the draw read past its range.
  vertexCount_ = std::clamp(verticesWritten, 0, requestedVertices_);
  indexCount_ = std::clamp(indicesWritten, 0, requestedIndices_);
  if (vertexCount_ == 0 || (IsIndexedDynamicKind(primitiveKind_) && indexCount_ == 0)) {
    channelMask_ = 0;
    return;
  }
  // Indices beyond the vertices written would read past them.
  if (IsIndexedDynamicKind(primitiveKind_) &&
      HighestIndex(indices_, indexCount_) >= static_cast<uint32_t>(vertexCount_)) {
    ReportBadIndices();
    channelMask_ = 0;
    return;
  }
  const uint8_t* pointer = vertices_;
  if (streaming_) {
    if (!mapped) {
      chunkVertexOffset_ = Upload(vertexStream_, GL_ARRAY_BUFFER, vertices_,
                                  static_cast<uint32_t>(vertexCount_) * static_cast<uint32_t>(stride_));
    }
    if (IsIndexedDynamicKind(primitiveKind_)) {
      chunkIndexOffset_ =
          Upload(indexStream_, GL_ELEMENT_ARRAY_BUFFER, indices_, static_cast<uint32_t>(indexCount_) * 2u);
    }
    // Recorded after the uploads, since Reserve may have moved either stream to another segment.
    // DrawChunk uses these names, so later moves do not affect it.
    chunkVertexBuffer_ = CurrentName(vertexStream_);
    chunkIndexBuffer_ = CurrentName(indexStream_);
    // Array pointers are offsets into the bound stream.
    pointer = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(chunkVertexOffset_));
  }
  // The channels of a vertex lie one after another in rising channel number. An absent channel
  // takes no room, so if channel 0 has 12 bytes and channel 1 is missing, channel 2 starts at byte
  // 12.
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    channelPointers_[channel] = nullptr;
    if ((channelMask_ & (1u << channel)) == 0) continue;
    channelPointers_[channel] = pointer;
    pointer += VertexChannelDefaultSize(channel);
  }
}

// The map is unsynchronized, meaning GL does not wait for running draws. That is allowed because
// Reserve hands out only bytes that no pending draw reads.
uint32_t GlDynamicVertexBuffer::Upload(StreamBuffer& stream, uint32_t target, const void* data, uint32_t bytes) {
  const uint32_t at = Reserve(stream, target, bytes);
  void* destination =
      GetGraphicsCapabilities().hasMapBufferRange != 0
          ? gl::MapBufferRange(target, at, bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT)
          : nullptr;
  if (destination != nullptr) {
    std::memcpy(destination, data, bytes);
    gl::UnmapBuffer(target);
  } else {
    gl::BufferSubData(target, at, bytes, data);
  }
  return at;
}

// Shares the vertex stream with the chunks, and Reserve may move it to another segment, so it must
// not run between GetChunk and ReleaseChunk. On refusal the offset is left unset.
bool GlDynamicVertexBuffer::StreamVertexBytes(const void* data, uint32_t bytes, uint32_t* offset) {
  if (GetGraphicsCapabilities().hasVertexBufferObjects == 0 || bytes == 0 || bytes > (1u << 30)) return false;
  *offset = Upload(vertexStream_, GL_ARRAY_BUFFER, data, bytes);
  return true;
}

void GlDynamicVertexBuffer::DrawChunk(const VertexBatchLayout& layout) {
  if (channelMask_ == 0) return;
  device_.BindArrayBuffer(streaming_ ? chunkVertexBuffer_ : 0);
  device_.BindElementBuffer(streaming_ ? chunkIndexBuffer_ : 0);
  // For a stream this is the byte offset in the bound index buffer dressed up as a pointer;
  // otherwise it is the real address.
  const uint16_t* indices =
      streaming_ ? reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(chunkIndexOffset_)) : indices_;
  device_.BeginArrays();
  ForEachBoundTarget(layout, [&](int32_t target, uint8_t channel) {
    // A target whose channel the chunk lacks gets no array.
    if ((channelMask_ & (1u << channel)) == 0) return;
    device_.SetArray(target, channelPointers_[channel], VertexChannelDefaultDimension(channel),
                     VertexChannelDefaultFormat(channel), stride_);
  });
  device_.ApplyArrayEnables();
  device_.PrepareDraw(false);
  switch (primitiveKind_) {
    case kDynamicTriangleStrip:
      gl::DrawArrays(GL_TRIANGLE_STRIP, 0, vertexCount_);
      // Each vertex after the first two adds a triangle: 6 vertices make 4.
      device_.CountDraw(vertexCount_ - 2, vertexCount_);
      break;
    case kDynamicQuads:
      gl::DrawArrays(GL_QUADS, 0, vertexCount_);
      // Four vertices make a quad, counted as two triangles, hence half the vertex count.
      device_.CountDraw(vertexCount_ / 2, vertexCount_);
      break;
    case kDynamicIndexedTriangleStrip:
      gl::DrawElements(GL_TRIANGLE_STRIP, indexCount_, GL_UNSIGNED_SHORT, indices);
      device_.CountDraw(indexCount_ - 2, vertexCount_);
      break;
    // Kinds not named above are drawn as indexed triangle lists, three indices each.
    default:
      gl::DrawElements(GL_TRIANGLES, indexCount_, GL_UNSIGNED_SHORT, indices);
      device_.CountDraw(indexCount_ / 3, vertexCount_);
      break;
  }
}

}  // namespace orrery

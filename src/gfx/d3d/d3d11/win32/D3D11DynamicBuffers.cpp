// Geometry written every frame on the Direct3D 11 device: the dynamic
// vertex buffer's chunks, the shared dynamic index buffer with the draws
// that go through it (converted strips and quads, caller index lists),
// stream mapping for skinning, and draws without vertex data.
#include "gfx/d3d/d3d11/win32/D3D11DynamicBuffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/d3d/d3d11/D3D11DrawTables.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GpuProgram.h"
#include "render/device/IndexHelpers.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/vertex/QuadIndices.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }
ID3D11Buffer* AsBuffer(void* buffer) { return static_cast<ID3D11Buffer*>(buffer); }

// Takes the pointer by reference and nulls it, so releasing the same slot twice does no harm and a
// null slot reads as "make it again".
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  object = nullptr;
}

// A chunk's bytes stay far below what doubling could overflow.
constexpr uint64_t kLargestChunkBytes = 0x3FFFFFFFu;

// Dynamic usage with CPU write access is what the discard and no-overwrite maps in MapRing
// require. The contents start undefined, and the caller owns the reference.
void* MakeDynamicBuffer(uint32_t bytes, UINT bind, const char* name) {
  ID3D11Device* device = Device();
  if (device == nullptr || bytes == 0) return nullptr;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  ID3D11Buffer* buffer = nullptr;
  const HRESULT result = device->CreateBuffer(&desc, nullptr, &buffer);
  if (FAILED(result)) {
    LogPrintf("Direct3D 11 could not make %s of %u bytes: 0x%08x\n", name, bytes, static_cast<unsigned>(result));
    return nullptr;
  }
  SetD3D11DebugName(buffer, name);
  return buffer;
}

// Maps a ring buffer for a write at the placement: discard starts it
// again, no-overwrite leaves what earlier draws still read. Null (one
// line) when Direct3D refuses.
uint8_t* MapRing(void* buffer, const d3d11::RingPlacement& placement, uint32_t bytes, const char* name) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || buffer == nullptr) return nullptr;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  const HRESULT result = context->Map(AsBuffer(buffer), 0,
                                      placement.discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE, 0,
                                      &mapped);
  if (FAILED(result) || mapped.pData == nullptr) {
    LogPrintf("Direct3D 11 could not map %s for %u bytes at %u: 0x%08x\n", name, bytes, placement.offset,
              static_cast<unsigned>(result));
    return nullptr;
  }
  // Map returns the start of the whole buffer, so the offset is added here. Callers write from the
  // returned pointer on and must stay within the bytes they asked for.
  return static_cast<uint8_t*>(mapped.pData) + placement.offset;
}

// A layout of the channels in the mask, each in its default format, one
// after the other on stream 0: the vertices of a chunk.
VertexChannelLayout DefaultLayoutForMask(uint32_t mask) {
  VertexChannelLayout layout{};
  uint32_t offset = 0;
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    if ((mask & (1u << channel)) == 0) continue;
    // Channels are packed in channel order without gaps. If the first channel present takes 12
    // bytes, the next one present starts at offset 12, and the final sum becomes the stride.
    layout.channels[channel] = VertexChannelDesc{0, static_cast<uint8_t>(offset),
                                                 static_cast<uint8_t>(VertexChannelDefaultFormat(channel)),
                                                 static_cast<uint8_t>(VertexChannelDefaultDimension(channel))};
    offset += static_cast<uint32_t>(VertexChannelDefaultSize(channel));
  }
  layout.streams[0].channelMask = mask & ((1u << kVertexChannelCount) - 1);
  layout.streams[0].stride = static_cast<uint8_t>(offset);
  return layout;
}

// Either stage is enough. SetPrimitiveTopology makes the same test, and the two have to agree for
// converted indices to match the topology they are drawn with.
bool Tessellating(D3D11RenderDevice& device) {
  return device.IsCapabilityEnabled(kGpuProgramHull) || device.IsCapabilityEnabled(kGpuProgramDomain);
}

}  // namespace

// --- The device's shared pieces ---

D3D11DynamicState::~D3D11DynamicState() {
  // The dynamic vertex buffer goes first; its destructor unmaps and releases its own buffers while
  // the context can still be reached.
  if (dynamic != nullptr) ORRERY_DELETE(dynamic, kLabelDeviceObjects);
  dynamic = nullptr;
  // A mapping left open has to be closed before the buffer is released.
  if (shared.mapped != 0 && shared.buffer != nullptr && Context() != nullptr) Context()->Unmap(AsBuffer(shared.buffer), 0);
  ReleaseInto(shared.buffer);
  ReleaseInto(ring);
  for (auto& entry : recordedLayouts) ReleaseInto(entry.second);
}

D3D11DynamicState& D3D11RenderDevice::DynamicGeometry() {
  if (dynamicState_ == nullptr) {
    // Made on first use, with all four components of the current colour at 255.
    dynamicState_ = new D3D11DynamicState;
    dynamicState_->current.colour[0] = dynamicState_->current.colour[1] = dynamicState_->current.colour[2] =
        dynamicState_->current.colour[3] = 255;
  }
  return *dynamicState_;
}

void D3D11RenderDevice::ReleaseDynamicGeometry() {
  delete dynamicState_;
  dynamicState_ = nullptr;
}

DynamicVertexBufferBase* D3D11RenderDevice::DynamicBuffer() {
  D3D11DynamicState& state = DynamicGeometry();
  // The state owns this buffer and deletes it with the same label it was allocated under.
  if (state.dynamic == nullptr) state.dynamic = ORRERY_NEW(D3D11DynamicVertexBuffer, kLabelDeviceObjects, *this);
  return state.dynamic;
}

// Shares appliedLayout with D3D11VertexBuffer::BindStreamsAndLayout, so either path can skip a
// layout the other has set. Null is a valid argument and clears the layout.
void D3D11RenderDevice::ApplyInputLayout(void* layout) {
  D3D11DrawState& state = ProgramDrawState();
  if (layout == state.appliedLayout || Context() == nullptr) return;
  Context()->IASetInputLayout(static_cast<ID3D11InputLayout*>(layout));
  state.appliedLayout = layout;
}

// Reserves space for up to count indices and returns where to write them. room receives how many
// fit, which can be fewer than count, and startIndex the position to draw from. Each successful
// call must be followed by UnmapSharedIndices before the next; a second call in between gets null.
uint16_t* D3D11RenderDevice::MapSharedIndices(int32_t count, int32_t* room, uint32_t* startIndex) {
  *room = 0;
  *startIndex = 0;
  D3D11SharedIndices& shared = DynamicGeometry().shared;
  const int32_t taken = d3d11::SharedIndexRequestCount(count);
  if (taken <= 0 || Context() == nullptr || shared.mapped != 0) return nullptr;
  const uint32_t bytes = 2u * static_cast<uint32_t>(taken);
  // The least size keeps a run of small requests from replacing the buffer each time it grows a
  // little.
  const uint32_t size = std::max<uint32_t>(bytes, d3d11::kSharedIndexLeastBytes);
  bool fresh = false;
  // The capacity and offset are reset before the new buffer is made, so a failure leaves an empty
  // state from which the next call starts over.
  if (shared.capacity < size) {
    ReleaseInto(shared.buffer);
    shared.capacity = 0;
    shared.offset = 0;
    shared.buffer = MakeDynamicBuffer(size, D3D11_BIND_INDEX_BUFFER, "the shared dynamic index buffer");
    if (shared.buffer == nullptr) return nullptr;
    shared.capacity = size;
    fresh = true;
  }
  d3d11::RingPlacement placement = d3d11::PlaceInRing(shared.offset, bytes, shared.capacity, 2);
  // A buffer just made is mapped with discard first.
  placement.discard = placement.discard || fresh;
  uint8_t* data = MapRing(shared.buffer, placement, bytes, "the shared dynamic index buffer");
  if (data == nullptr) return nullptr;
  // Holds the start of the reservation for now; UnmapSharedIndices moves it past the indices
  // really used. Placed at byte 100, the draw starts at index 50, and after 12 indices the offset
  // is 124.
  shared.offset = placement.offset;
  shared.mapped = bytes;
  shared.start = placement.offset / 2;
  *room = taken;
  *startIndex = shared.start;
  return reinterpret_cast<uint16_t*>(data);
}

// Closes the mapping and leaves the shared buffer bound as the index buffer, so callers draw
// without binding it. The binding uses offset 0 because the start index goes into the draw call.
void D3D11RenderDevice::UnmapSharedIndices(int32_t used) {
  D3D11SharedIndices& shared = DynamicGeometry().shared;
  if (shared.mapped == 0 || Context() == nullptr) return;
  Context()->Unmap(AsBuffer(shared.buffer), 0);
  Context()->IASetIndexBuffer(AsBuffer(shared.buffer), DXGI_FORMAT_R16_UINT, 0);
  // used is held between 0 and the bytes reserved, and the unused rest goes back to the ring for
  // the next request.
  shared.offset += std::min<uint32_t>(2u * static_cast<uint32_t>(std::max(used, 0)), shared.mapped);
  shared.mapped = 0;
}

// Logs the first cut draw and stays silent afterwards, so a draw repeated every frame does not
// flood the log.
void D3D11RenderDevice::ReportCutSharedIndices(int32_t wanted, int32_t drawn) {
  D3D11SharedIndices& shared = DynamicGeometry().shared;
  if (shared.reportedCut) return;
  shared.reportedCut = true;
  LogPrintf("Direct3D 11: a draw of %d indices through the shared index buffer draws only the whole primitives of "
            "its first %d\n",
            wanted, drawn);
}

// --- Dynamic chunks ---

D3D11DynamicVertexBuffer::~D3D11DynamicVertexBuffer() {
  // Open mappings have to be closed before their buffers are released.
  UnmapOpen();
  ReleaseInto(vertexBuffer_);
  ReleaseInto(indexBuffer_);
  ReleaseInto(quadIndices_);
}

// Serves the destructor, a GetChunk that fails halfway and ReleaseChunk. It clears the lock too,
// so a new chunk can be requested afterwards.
void D3D11DynamicVertexBuffer::UnmapOpen() {
  ID3D11DeviceContext* context = Context();
  if (vertexMapped_ && context != nullptr) context->Unmap(AsBuffer(vertexBuffer_), 0);
  if (indexMapped_ && context != nullptr) context->Unmap(AsBuffer(indexBuffer_), 0);
  vertexMapped_ = indexMapped_ = false;
  locked_ = 0;
}

// Opens a chunk for writing; the order is GetChunk, write, ReleaseChunk, DrawChunk. One chunk can
// be open at a time, and a call while another is open returns false. On failure both out pointers
// are null and nothing stays mapped.
bool D3D11DynamicVertexBuffer::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount,
                                        int32_t primitiveKind, void** outVertices, uint16_t** outIndices) {
  if (outVertices != nullptr) *outVertices = nullptr;
  if (outIndices != nullptr) *outIndices = nullptr;
  if (Context() == nullptr || locked_ != 0 || outVertices == nullptr) return false;
  const int32_t stride = VertexDefaultStride(channelMask);
  // A mask that gives no stride is refused here, before the stride is used as a divisor below.
  if (stride <= 0) return false;
  // A count of 0 or less asks for the default number of vertices, which the caller may fill partly
  // and report in ReleaseChunk.
  const uint32_t vertices = vertexCount <= 0 ? static_cast<uint32_t>(d3d11::kChunkDefaultVertexCount)
                                             : static_cast<uint32_t>(vertexCount);
  const uint64_t bytes64 = uint64_t{vertices} * static_cast<uint64_t>(stride);
  // Indices are reserved when the kind uses them and the count is positive; otherwise the index
  // half is left out.
  const bool indexed = IsIndexedDynamicKind(primitiveKind) && indexCount > 0;
  if (bytes64 > kLargestChunkBytes || (indexed && uint64_t{2} * static_cast<uint64_t>(indexCount) > kLargestChunkBytes)) {
    LogPrintf("Direct3D 11: a chunk of %u vertices of %d bytes and %d indices is more than the dynamic buffer takes\n",
              vertices, stride, indexCount);
    return false;
  }
  const uint32_t bytes = static_cast<uint32_t>(bytes64);
  if (vertexCapacity_ == 0) vertexCapacity_ = d3d11::kDynamicVertexBytes;
  // Growing drops the old buffer, and the null pointer then leads into the creation below. Draws
  // already issued from it are unaffected, since Direct3D keeps a released buffer alive while the
  // GPU needs it.
  if (vertexCapacity_ < bytes) {
    vertexCapacity_ = d3d11::GrownVertexCapacity(vertexCapacity_, bytes);
    ReleaseInto(vertexBuffer_);
  }
  bool freshVertices = false;
  if (vertexBuffer_ == nullptr) {
    vertexBuffer_ = MakeDynamicBuffer(vertexCapacity_, D3D11_BIND_VERTEX_BUFFER, "the dynamic vertex buffer");
    if (vertexBuffer_ == nullptr) return false;
    vertexOffset_ = 0;
    freshVertices = true;
  }
  d3d11::RingPlacement placement =
      d3d11::PlaceInRing(vertexOffset_, bytes, vertexCapacity_, static_cast<uint32_t>(stride));
  // A buffer just made is mapped with discard first.
  placement.discard = placement.discard || freshVertices;
  uint8_t* vertexData = MapRing(vertexBuffer_, placement, bytes, "the dynamic vertex buffer");
  if (vertexData == nullptr) return false;
  vertexMapped_ = true;
  vertexOffset_ = placement.offset;
  // The stride was passed to PlaceInRing as the alignment because the offset must divide evenly
  // here: byte 120 with a stride of 24 is vertex 5. A remainder would shift every vertex the draw
  // reads.
  firstVertex_ = placement.offset / static_cast<uint32_t>(stride);
  firstIndex_ = 0;
  usesIndices_ = indexed;
  if (indexed) {
    const uint32_t indexBytes = 2u * static_cast<uint32_t>(indexCount);
    if (indexCapacity_ == 0) indexCapacity_ = d3d11::kDynamicIndexBytes;
    if (indexCapacity_ < indexBytes) {
      indexCapacity_ = d3d11::GrownIndexCapacity(indexCapacity_, static_cast<uint32_t>(indexCount));
      ReleaseInto(indexBuffer_);
    }
    bool freshIndices = false;
    if (indexBuffer_ == nullptr) {
      indexBuffer_ = MakeDynamicBuffer(indexCapacity_, D3D11_BIND_INDEX_BUFFER, "the dynamic index buffer");
      indexOffset_ = 0;
      freshIndices = true;
    }
    d3d11::RingPlacement indexPlacement = d3d11::PlaceInRing(indexOffset_, indexBytes, indexCapacity_, 2);
    indexPlacement.discard = indexPlacement.discard || freshIndices;
    uint8_t* indexData =
        indexBuffer_ != nullptr ? MapRing(indexBuffer_, indexPlacement, indexBytes, "the dynamic index buffer") : nullptr;
    // The vertex buffer is mapped by now, so a failure in the index half has to close it again.
    // Otherwise the buffer would stay mapped without a lock, and the next request would map it
    // twice.
    if (indexData == nullptr) {
      UnmapOpen();
      return false;
    }
    indexMapped_ = true;
    indexOffset_ = indexPlacement.offset;
    firstIndex_ = indexPlacement.offset / 2;
    if (outIndices != nullptr) *outIndices = reinterpret_cast<uint16_t*>(indexData);
  }
  locked_ = 1;
  channelMask_ = channelMask;
  stride_ = stride;
  primitiveKind_ = primitiveKind;
  // ReleaseChunk limits the written counts to these reservations. The counts themselves start at
  // 0, so the chunk has nothing to draw until it is released.
  reservedVertices_ = vertices;
  reservedIndices_ = indexed ? static_cast<uint32_t>(indexCount) : 0;
  vertexCount_ = 0;
  indexCount_ = 0;
  *outVertices = vertexData;
  return true;
}

void D3D11DynamicVertexBuffer::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  if (locked_ == 0) return;
  UnmapOpen();
  // What was written cannot exceed what the chunk held.
  vertexCount_ = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(std::max(verticesWritten, 0)),
                                                         reservedVertices_));
  indexCount_ = usesIndices_ ? static_cast<int32_t>(std::min<uint32_t>(
                                   static_cast<uint32_t>(std::max(indicesWritten, 0)), reservedIndices_))
                             : 0;
  // An empty chunk leaves the offsets at its start, so the next one can take the same space.
  // DrawChunk sees a vertex count of 0 and does nothing.
  if (vertexCount_ == 0 || (usesIndices_ && indexCount_ == 0)) {
    vertexCount_ = indexCount_ = 0;
    return;
  }
  // Moves on by what was written, not by what was reserved. With 100 vertices reserved and 40
  // written at a stride of 24, the offset advances 960 bytes and the other 1440 are free again.
  vertexOffset_ += static_cast<uint32_t>(vertexCount_) * static_cast<uint32_t>(stride_);
  indexOffset_ += 2u * static_cast<uint32_t>(indexCount_);
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  counters.vertexBufferUploadBytes += static_cast<int64_t>(vertexCount_) * stride_ + 2 * int64_t{indexCount_};
}

// Made at the first quad chunk and kept from then on. After a failure the flag stops further
// attempts, and quad chunks are not drawn.
void* D3D11DynamicVertexBuffer::QuadIndexBuffer() {
  if (quadIndices_ != nullptr || quadIndicesFailed_ || Device() == nullptr) return quadIndices_;
  // Six indices of two bytes for each of 16,380 quads come to 196,560 bytes. They address 65,520
  // vertices, which still fits 16-bit indices.
  std::vector<uint16_t> indices(static_cast<size_t>(d3d11::kQuadIndexBufferQuads) * 6);
  d3d11::WriteQuadIndexBuffer(indices.data());
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = static_cast<UINT>(indices.size() * 2);
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
  D3D11_SUBRESOURCE_DATA data = {indices.data(), 0, 0};
  ID3D11Buffer* buffer = nullptr;
  const HRESULT result = Device()->CreateBuffer(&desc, &data, &buffer);
  if (FAILED(result)) {
    LogPrintf("Direct3D 11 could not make the quad index buffer of %u bytes: 0x%08x\n", desc.ByteWidth,
              static_cast<unsigned>(result));
    quadIndicesFailed_ = true;
    return nullptr;
  }
  SetD3D11DebugName(buffer, "the quad index buffer");
  quadIndices_ = buffer;
  return quadIndices_;
}

// Draws the chunk released last and can be called again for the same chunk. Nothing happens while
// a chunk is open, as its buffers are mapped.
void D3D11DynamicVertexBuffer::DrawChunk(const VertexBatchLayout&) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || locked_ != 0 || vertexCount_ == 0 || vertexBuffer_ == nullptr) return;
  ID3D11Buffer* buffers[1] = {AsBuffer(vertexBuffer_)};
  const UINT stride = static_cast<UINT>(stride_), offset = 0;
  // The buffer is bound from its beginning, and the draws below pass the chunk's first vertex
  // instead.
  context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  device_.SetFixedFunctionVertexLayout(DefaultLayoutForMask(channelMask_));
  device_.PrepareDraw(false);
  // Looked up after PrepareDraw, because the signature it depends on is that of the shaders in
  // use.
  device_.ApplyInputLayout(device_.InputLayoutFor(DefaultLayoutForMask(channelMask_)));
  const UINT first = firstVertex_;
  int32_t primitives = 0;
  int32_t draws = 0;
  switch (primitiveKind_) {
    case kDynamicTriangleStrip:
      if (!device_.SetPrimitiveTopology(kTopologyTriangleStrip)) return;
      context->Draw(static_cast<UINT>(vertexCount_), first);
      // A strip gives one triangle per vertex after the first two: 10 vertices make 8. Fewer than
      // three make none.
      primitives = std::max(vertexCount_ - 2, 0);
      draws = 1;
      break;
    case kDynamicIndexedTriangleStrip:
      if (indexBuffer_ == nullptr || !device_.SetPrimitiveTopology(kTopologyTriangleStrip)) return;
      context->IASetIndexBuffer(AsBuffer(indexBuffer_), DXGI_FORMAT_R16_UINT, 0);
      // The chunk's first vertex goes in as the base vertex, so the indices the caller wrote count
      // from 0 within the chunk.
      context->DrawIndexed(static_cast<UINT>(indexCount_), firstIndex_, static_cast<INT>(first));
      primitives = std::max(indexCount_ - 2, 0);
      draws = 1;
      break;
    case kDynamicQuads: {
      void* quads = QuadIndexBuffer();
      if (quads == nullptr || !device_.SetPrimitiveTopology(kTopologyTriangles)) return;
      context->IASetIndexBuffer(AsBuffer(quads), DXGI_FORMAT_R16_UINT, 0);
      // The quad index buffer holds 16,380 quads: a longer chunk is drawn
      // in parts, each from the vertex its first quad starts at.
      const int32_t total = vertexCount_ / 4;
      // For 20,000 quads the first pass draws 16,380 and the second the remaining 3,620, with a
      // base vertex 65,520 further on. Vertices left over after the last whole quad are not drawn.
      for (int32_t done = 0; done < total; done += d3d11::kQuadIndexBufferQuads) {
        const int32_t part = std::min(total - done, d3d11::kQuadIndexBufferQuads);
        context->DrawIndexed(static_cast<UINT>(part) * 6u, 0, static_cast<INT>(first + 4u * static_cast<UINT>(done)));
        ++draws;
      }
      primitives = total * 2;
      break;
    }
    // Kinds not named above are drawn as indexed triangle lists.
    default:
      if (indexBuffer_ == nullptr || !device_.SetPrimitiveTopology(kTopologyTriangles)) return;
      context->IASetIndexBuffer(AsBuffer(indexBuffer_), DXGI_FORMAT_R16_UINT, 0);
      context->DrawIndexed(static_cast<UINT>(indexCount_), firstIndex_, static_cast<INT>(first));
      primitives = indexCount_ / 3;
      draws = 1;
      break;
  }
  // A quad chunk with fewer than four vertices issues no draw and is not counted. A chunk drawn in
  // several parts is counted once.
  if (draws > 0) device_.CountDraw(primitives, vertexCount_);
}

// --- Draws through the shared index buffer ---

int32_t D3D11VertexBuffer::WriteConvertedIndices(const uint16_t* indices, int32_t indexCount, int32_t topology,
                                                 bool tessellating, int32_t* drawTopology, uint32_t* startIndex) {
  *drawTopology = topology;
  *startIndex = 0;
  // Quads become (a, b, c), (a, c, d) where no hull or domain program
  // takes them as patches; strips become lists where one does.
  const bool quads = topology == kTopologyQuads && !tessellating;
  const bool strip = topology == kTopologyTriangleStrip && tessellating;
  std::vector<uint16_t> converted;
  const uint16_t* source = indices;
  int32_t wanted = indexCount;
  if (quads) {
    // Each whole quad of 4 indices becomes 6: 8 indices give 12, and 9 give 12 as well because the
    // odd one is dropped.
    wanted = indexCount / 4 * 6;
  } else if (strip) {
    // The triangles are counted first because the conversion writes straight into the vector,
    // which must already have its full size.
    converted.resize(static_cast<size_t>(std::max(CountStripTriangles16(indices, indexCount), 0)) * 3);
    StripToTriangleList16(indices, indexCount, converted.data());
    source = converted.data();
    wanted = static_cast<int32_t>(converted.size());
    *drawTopology = kTopologyTriangles;
  }
  if (wanted <= 0) return 0;
  int32_t room = 0;
  // The strip is converted before this point, so the shared buffer is mapped just for the final
  // write. Quads are expanded directly into the mapped memory.
  uint16_t* target = device_.MapSharedIndices(wanted, &room, startIndex);
  if (target == nullptr) return 0;
  int32_t written = 0;
  if (quads) {
    // Limits the work to whole quads that fit: room for 20 indices holds 3 quads, or 18 indices.
    const int32_t fitting = std::min(indexCount / 4, room / 6);
    written = QuadsToTriangleIndices16(target, room * 2, indices, fitting);
  } else {
    // Only the whole primitives of what fits are drawn.
    written = room >= wanted ? wanted : d3d11::WholePrimitiveIndexCount(*drawTopology, room);
    std::memcpy(target, source, static_cast<size_t>(written) * 2u);
  }
  // Must run before the draw, since Direct3D cannot draw from a mapped buffer. It also binds the
  // shared buffer as the index buffer.
  device_.UnmapSharedIndices(written);
  if (written < wanted) device_.ReportCutSharedIndices(wanted, written);
  return written;
}

// Copies or converts the indices, then draws from where they landed in the ring. The streams and
// the layout must be bound already. False means nothing was drawn.
bool D3D11VertexBuffer::DrawThroughSharedIndices(const uint16_t* indices, int32_t indexCount,
                                                 PrimitiveTopology topology, int32_t vertexCount) {
  const bool tessellating = Tessellating(device_);
  int32_t drawTopology = topology;
  uint32_t start = 0;
  const int32_t written = WriteConvertedIndices(indices, indexCount, topology, tessellating, &drawTopology, &start);
  if (written <= 0 || !device_.SetPrimitiveTopology(drawTopology)) return false;
  // The base vertex is 0 because conversion keeps the vertex numbers of the source.
  Context()->DrawIndexed(static_cast<UINT>(written), start, 0);
  const int32_t primitives =
      drawTopology == kTopologyQuads ? written / 3 : d3d11::PrimitiveCountFor(drawTopology, written);
  device_.CountDraw(primitives, vertexCount);
  return true;
}

// Names the two cases WriteConvertedIndices converts, so both have to change together. Other
// topologies are drawn from the mesh's own index buffer.
bool D3D11VertexBuffer::NeedsConversion(int32_t topology) const {
  const bool tessellating = Tessellating(device_);
  return (topology == kTopologyQuads && !tessellating) || (topology == kTopologyTriangleStrip && tessellating);
}

// firstIndex counts indices, not bytes. The copy exists when the topology mask given to
// UpdateIndexData named strips or quads; for other meshes it is empty and the range check rejects
// the draw.
void D3D11VertexBuffer::DrawConverted(uint32_t firstIndex, int32_t indexCount, PrimitiveTopology topology,
                                      int32_t vertexCount) {
  // The conversion reads the CPU copy kept for strip and quad meshes.
  if (uint64_t{firstIndex} + static_cast<uint64_t>(indexCount) > cpuIndices_.size()) {
    LogPrintf("Direct3D 11 draw skipped: the mesh keeps no copy of the %d strip or quad indices it would convert\n",
              indexCount);
    return;
  }
  DrawThroughSharedIndices(cpuIndices_.data() + firstIndex, indexCount, topology, vertexCount);
}

// Draws the mesh's vertices with a caller's index list. The list always goes through the shared
// buffer, converted or not, so the mesh's own index buffer is not needed. The caller's array is
// read before this returns.
void D3D11VertexBuffer::DrawCustomIndexed(const VertexBatchLayout&, const uint16_t* indices, int32_t indexCount,
                                          PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                                          int32_t vertexCountForStatistics) {
  if (indices == nullptr || indexCount <= 0 || topology < kTopologyTriangles || topology > kTopologyPoints) return;
  if (apiStreams_[0] == nullptr || Context() == nullptr) {
    LogPrintf("Direct3D 11 draw skipped: the mesh has no vertex buffer on stream 0\n");
    return;
  }
  uint32_t highest = 0;
  // The real maximum is taken from the list instead of relying on the given range. An index of 100
  // in a mesh of 100 vertices is already one too many, hence the >= below.
  for (int32_t i = 0; i < indexCount; ++i) highest = std::max<uint32_t>(highest, indices[i]);
  if (highest >= vertexCount_ || lowestVertex > vertexEnd || vertexEnd > vertexCount_) {
    LogPrintf("Direct3D 11 draw skipped: %d indices up to vertex %u (range %u to %u) lie outside the mesh's %u "
              "vertices\n",
              indexCount, highest, lowestVertex, vertexEnd, vertexCount_);
    return;
  }
  if (!BindStreamsAndLayout()) return;
  // The last argument goes to the frame statistics and has no effect on what is drawn.
  DrawThroughSharedIndices(indices, indexCount, topology, vertexCountForStatistics);
}

// --- Stream mapping for skinning ---

bool D3D11VertexBuffer::MapStream(VertexStreamMapping& mapping, int32_t stream) {
  // A successful call must be paired with UnmapStream, which sends the data to the GPU. Mapping a
  // stream again before that returns false, as does a stream without buffers.
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || stream < 0 || stream >= kVertexStreamCount || staging_[stream] == nullptr ||
      streamMapped_[stream] != 0)
    return false;
  // The staging twin is written and copied into the stream on unmap.
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // A write map of a staging buffer keeps its earlier contents, so the caller may change part of
  // the stream. It can wait for a copy the GPU has not finished.
  const HRESULT result = context->Map(AsBuffer(staging_[stream]), 0, D3D11_MAP_WRITE, 0, &mapped);
  if (FAILED(result) || mapped.pData == nullptr) {
    LogPrintf("Direct3D 11 could not map stream %d of %u bytes: 0x%08x\n", stream, streamBytes_[stream],
              static_cast<unsigned>(result));
    return false;
  }
  streamMapped_[stream] = 1;
  mapping.data = static_cast<uint8_t*>(mapped.pData);
  // The layout comes from the last UpdateVertexData, and the caller steps through the vertices by
  // this stride.
  mapping.channelMask = layout_.streams[stream].channelMask;
  mapping.stride = layout_.streams[stream].stride;
  mapping.vertexCount = vertexCount_;
  return true;
}

void D3D11VertexBuffer::UnmapStream(int32_t stream) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || stream < 0 || stream >= kVertexStreamCount || streamMapped_[stream] == 0) return;
  streamMapped_[stream] = 0;
  // The staging buffer has to be unmapped before it can be the source of a copy. The copy takes
  // the whole stream, whatever part was written, and the byte counter below adds the full size
  // accordingly.
  context->Unmap(AsBuffer(staging_[stream]), 0);
  context->CopyResource(AsBuffer(apiStreams_[stream]), AsBuffer(staging_[stream]));
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  ++counters.vertexBufferUploads;
  counters.vertexBufferUploadBytes += streamBytes_[stream];
}

// --- Draws without vertex data ---

void D3D11RenderDevice::DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  // The vertex shader gets no vertex attributes here and has to build its output from system
  // values such as the vertex number.
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || vertexCount <= 0) return;
  ID3D11Buffer* none[1] = {nullptr};
  const UINT stride = 0, offset = 0;
  context->IASetVertexBuffers(0, 1, none, &stride, &offset);
  PrepareDraw(false);
  // With no vertex buffer there are no elements to describe. Going through ApplyInputLayout keeps
  // appliedLayout right, so the next mesh draw sets its layout again.
  ApplyInputLayout(nullptr);
  if (!SetPrimitiveTopology(topology)) return;
  // Neither draw is counted in the frame statistics.
  if (instanceCount < 2)
    context->Draw(static_cast<UINT>(vertexCount), 0);
  else
    context->DrawInstanced(static_cast<UINT>(vertexCount), static_cast<UINT>(instanceCount), 0, 0);
}

}  // namespace orrery

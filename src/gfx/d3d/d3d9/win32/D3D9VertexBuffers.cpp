// Direct3D 9 vertex and index buffers, the vertex-declaration cache, the
// shared auxiliary buffers (quad indices, white colour stream, shared
// dynamic index buffer), the per-frame geometry buffer and the draw calls
// with their statistics.
#include "gfx/d3d/d3d9/win32/D3D9VertexBuffers.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/vertex/QuadIndices.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

// Fetches the device from shared state on each call instead of keeping a copy. The result can be
// null, which is why the public entry points test it before they create, lock or bind anything.
IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }
IDirect3DVertexBuffer9* AsVertexBuffer(void* buffer) { return static_cast<IDirect3DVertexBuffer9*>(buffer); }
IDirect3DIndexBuffer9* AsIndexBuffer(void* buffer) { return static_cast<IDirect3DIndexBuffer9*>(buffer); }

// Gives up one COM reference and nulls the caller's pointer in the same step, so a second call on
// the same field does nothing. T must be the interface the pointer was stored as, because the void
// pointer carries no type.
template <typename T>
void ReleaseInto(void*& object) {
  if (object != nullptr) static_cast<T*>(object)->Release();
  object = nullptr;
}

// The engine's topologies to D3DPRIMITIVETYPE (quads are drawn as
// triangles).
constexpr D3DPRIMITIVETYPE kPrimitiveTypes[6] = {D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLELIST,
                                                  D3DPT_LINELIST,     D3DPT_LINESTRIP,     D3DPT_POINTLIST};
// Usage and usage index of each channel, in channel order: position,
// normal, colour, two coordinate sets, tangent.
constexpr BYTE kChannelUsages[kVertexChannelCount][2] = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_NORMAL, 0},
                                                         {D3DDECLUSAGE_COLOR, 0},    {D3DDECLUSAGE_TEXCOORD, 0},
                                                         {D3DDECLUSAGE_TEXCOORD, 1}, {D3DDECLUSAGE_TANGENT, 0}};
// Direct3D accepts the discard and no-overwrite lock flags only on buffers made with dynamic
// usage, so the buffers locked with those flags are created with this value. Write-only means the
// CPU must not read them back.
constexpr DWORD kDynamicUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

// Turns a channel's format and dimension into a Direct3D element type. Combinations without a
// match, such as a half-float channel of dimension 3, end as D3DDECLTYPE_UNUSED.
BYTE DeclarationType(const VertexChannelDesc& channel) {
  switch (channel.format) {
    case kVertexFormatFloat:
      // Relies on FLOAT1 to FLOAT4 being consecutive enum values: dimension 3 gives FLOAT1 + 2,
      // which is FLOAT3. The range test keeps the sum inside those four.
      if (channel.dimension >= 1 && channel.dimension <= 4) return static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + channel.dimension - 1);
      break;
    case kVertexFormatHalf:
      if (channel.dimension == 2) return D3DDECLTYPE_FLOAT16_2;
      if (channel.dimension == 4) return D3DDECLTYPE_FLOAT16_4;
      break;
    // The dimension is not looked at here, since a packed colour is a single 32-bit element
    // whatever the channel says.
    case kVertexFormatColor32:
      return D3DDECLTYPE_D3DCOLOR;
    default:
      break;
  }
  return D3DDECLTYPE_UNUSED;
}

int32_t PrimitiveCount(int32_t topology, int32_t count) { return PrimitiveCountForTopology(topology, count); }

// Locks a range and reports failure in one way for the callers: false, a log line and a null
// pointer. Offset 0 with size 0 asks Direct3D for the whole buffer. After true the caller owes an
// Unlock, also on its own error paths.
bool LockBuffer(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, DWORD flags, void** out, const char* what) {
  const HRESULT result = buffer->Lock(offset, size, out, flags);
  // A successful result with a null pointer counts as failure too, since callers write through the
  // pointer without a further test.
  if (FAILED(result) || *out == nullptr) {
    LogPrintf("Direct3D 9: %s of %u bytes at %u could not be locked: %s\n", what, size, offset, D3D9ErrorText(result));
    *out = nullptr;
    return false;
  }
  return true;
}
bool LockBuffer(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, DWORD flags, void** out, const char* what) {
  const HRESULT result = buffer->Lock(offset, size, out, flags);
  if (FAILED(result) || *out == nullptr) {
    LogPrintf("Direct3D 9: %s of %u bytes at %u could not be locked: %s\n", what, size, offset, D3D9ErrorText(result));
    *out = nullptr;
    return false;
  }
  return true;
}

// Creates a buffer with no FVF code, as the vertex format comes from a declaration at draw time.
// The caller owns the returned reference. It uses the device without a test, so callers must have
// checked it.
IDirect3DVertexBuffer9* MakeVertexBuffer(UINT size, DWORD usage, D3DPOOL pool, const char* what) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  const HRESULT result = Device()->CreateVertexBuffer(size, usage, 0, pool, &buffer, nullptr);
  if (FAILED(result) || buffer == nullptr) {
    LogPrintf("Direct3D 9: %s of %u bytes could not be made: %s\n", what, size, D3D9ErrorText(result));
    return nullptr;
  }
  return buffer;
}
// Index buffers are 16-bit here, so each index takes two bytes and no index can name a vertex
// above 65,535. The byte arithmetic in the rest of the code depends on that.
IDirect3DIndexBuffer9* MakeIndexBuffer(UINT size, DWORD usage, D3DPOOL pool, const char* what) {
  IDirect3DIndexBuffer9* buffer = nullptr;
  const HRESULT result = Device()->CreateIndexBuffer(size, usage, D3DFMT_INDEX16, pool, &buffer, nullptr);
  if (FAILED(result) || buffer == nullptr) {
    LogPrintf("Direct3D 9: %s of %u bytes could not be made: %s\n", what, size, D3D9ErrorText(result));
    return nullptr;
  }
  return buffer;
}

}  // namespace

// --- The device's shared pieces ---

GpuVertexBuffer* D3D9RenderDevice::CreateVertexBuffer() {
  D3D9VertexBuffer* buffer = ORRERY_NEW(D3D9VertexBuffer, kLabelDeviceObjects, *this);
  if (buffer != nullptr) RegisterVertexBuffer(buffer);
  return buffer;
}

// The buffer leaves the device's register before its destructor runs, so the register does not
// keep a pointer to a deleted object.
void D3D9RenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  UnregisterVertexBuffer(buffer);
  ORRERY_DELETE(buffer, kLabelDeviceObjects);
}

// Made on first use and then shared. The device owns it and deletes it in ReleaseSharedBuffers, so
// callers must not.
DynamicVertexBufferBase* D3D9RenderDevice::GetDynamicVertexBuffer() {
  if (dynamic_ == nullptr) dynamic_ = ORRERY_NEW(D3D9DynamicGeometry, kLabelDeviceObjects, *this);
  return dynamic_;
}

// Looks the layout up in a cache keyed by the raw bytes of its channel table and builds a
// declaration only on a miss. The cache holds the reference: callers borrow the pointer and must
// not release it. Null means that there is no device or that Direct3D refused the layout.
void* D3D9RenderDevice::DeclarationForLayout(const VertexChannelLayout& layout) {
  std::array<uint8_t, 24> key;
  // The key covers just the channel table. Two layouts that differ only in their stream
  // descriptions, such as the stride, share a declaration, because the stride is passed separately
  // when a stream is bound.
  std::memcpy(key.data(), layout.channels, key.size());
  auto found = declarations_.find(key);
  if (found != declarations_.end()) return found->second;
  if (Device() == nullptr) return nullptr;
  D3DVERTEXELEMENT9 elements[kVertexChannelCount + 1];
  int32_t count = 0;
  // Looping over streams outside and channels inside groups the elements by stream. The array has
  // one slot per channel plus one for the terminator, which suffices because a channel names a
  // single stream and so is added at most once.
  for (int32_t stream = 0; stream < kVertexStreamCount; ++stream) {
    for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
      const VertexChannelDesc& desc = layout.channels[channel];
      if (desc.stream != stream || desc.dimension == 0) continue;
      D3DVERTEXELEMENT9& element = elements[count++];
      element.Stream = static_cast<WORD>(stream);
      element.Offset = desc.offset;
      element.Type = DeclarationType(desc);
      element.Method = D3DDECLMETHOD_DEFAULT;
      element.Usage = kChannelUsages[channel][0];
      element.UsageIndex = kChannelUsages[channel][1];
    }
  }
  // This is Direct3D's end marker: stream 0xFF with an unused type. It is not included in count,
  // so the log line below names only real elements.
  elements[count] = D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  const HRESULT result = Device()->CreateVertexDeclaration(elements, &declaration);
  if (FAILED(result)) {
    LogPrintf("Direct3D 9: a vertex declaration of %d elements was refused: %s\n", count, D3D9ErrorText(result));
    declaration = nullptr;
  }
  // A refusal is cached as null as well. The next request for the same layout returns null at
  // once, without another attempt or another log line.
  declarations_[key] = declaration;
  return declaration;
}

// Describes vertices packed into stream 0, with the channels of the mask in channel order and in
// their default formats. Each chosen channel starts where the previous one ended, so the writer of
// the vertices must use the same order and sizes.
void* D3D9RenderDevice::DeclarationForMask(uint32_t channelMask) {
  VertexChannelLayout layout{};
  uint8_t offset = 0;
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel) {
    if ((channelMask & (1u << channel)) == 0) continue;
    VertexChannelDesc& desc = layout.channels[channel];
    desc.stream = 0;
    desc.offset = offset;
    desc.format = static_cast<uint8_t>(VertexChannelDefaultFormat(channel));
    desc.dimension = static_cast<uint8_t>(VertexChannelDefaultDimension(channel));
    offset = static_cast<uint8_t>(offset + VertexChannelDefaultSize(channel));
  }
  return DeclarationForLayout(layout);
}

// Supplies a constant white colour for meshes that have none. One buffer serves them all and is
// replaced by a larger one when a mesh has more vertices than it holds. False means that nothing
// was bound.
bool D3D9RenderDevice::BindWhiteColourStream(int32_t stream, uint32_t vertexCount) {
  if (Device() == nullptr) return false;
  // The stream grows to the largest mesh drawn with it, so that no draw
  // reads past it.
  const uint32_t needed = std::max(vertexCount, kD3D9WhiteStreamVertices);
  if (whiteStream_ != nullptr && whiteStreamVertices_ < needed) ReleaseInto<IDirect3DVertexBuffer9>(whiteStream_);
  if (whiteStream_ == nullptr) {
    IDirect3DVertexBuffer9* buffer = MakeVertexBuffer(needed * 4, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, "the white colour stream");
    if (buffer == nullptr) return false;
    void* data = nullptr;
    if (!LockBuffer(buffer, 0, 0, 0, &data, "the white colour stream")) {
      buffer->Release();
      return false;
    }
    // Four bytes of 0xFF per vertex read as the packed colour 0xFFFFFFFF, which is opaque white.
    // The fill is done once, as the managed pool keeps the contents through a device reset.
    std::memset(data, 0xFF, needed * 4);
    buffer->Unlock();
    whiteStream_ = buffer;
    whiteStreamVertices_ = needed;
  }
  BindStream(stream, whiteStream_, 4);
  return true;
}

// Hands out the next free piece of a dynamic index buffer used as a ring. The caller writes at
// most room indices, calls UnlockSharedIndices, then draws from startIndex. Room can be less than
// count, so the caller must cut its draw to match. On failure the result is null and room is 0.
uint16_t* D3D9RenderDevice::LockSharedIndices(int32_t count, int32_t* room, uint32_t* startIndex) {
  *room = 0;
  *startIndex = 0;
  if (Device() == nullptr || count <= 0) return nullptr;
  const int32_t taken = std::min(count, kD3D9SharedIndexLimit);
  const uint32_t bytes = static_cast<uint32_t>(taken) * 2u;
  const uint32_t size = std::max(bytes, kD3D9SharedIndexMinimumBytes);
  // Growing replaces the buffer instead of copying it. Its earlier contents served draws already
  // issued, so nothing in it has to be kept.
  if (sharedIndexBuffer_ != nullptr && sharedIndexBytes_ < size) {
    ReleaseInto<IDirect3DIndexBuffer9>(sharedIndexBuffer_);
    sharedIndexBytes_ = 0;
  }
  if (sharedIndexBuffer_ == nullptr) {
    sharedIndexBuffer_ = MakeIndexBuffer(size, kDynamicUsage, D3DPOOL_DEFAULT, "the shared index buffer");
    if (sharedIndexBuffer_ == nullptr) return nullptr;
    sharedIndexBytes_ = size;
    sharedIndexOffset_ = 0;
  }
  // No-overwrite promises Direct3D that bytes used by earlier draws stay untouched, so the lock
  // need not wait for the GPU. When the rest is too short, discard asks for fresh memory and
  // writing restarts at 0. With 1,000 bytes left, a request for 600 indices (1,200 bytes) takes
  // the discard path.
  DWORD flags = D3DLOCK_NOOVERWRITE;
  if (sharedIndexBytes_ - sharedIndexOffset_ < bytes) {
    flags = D3DLOCK_DISCARD;
    sharedIndexOffset_ = 0;
  }
  void* data = nullptr;
  if (!LockBuffer(AsIndexBuffer(sharedIndexBuffer_), sharedIndexOffset_, bytes, flags, &data, "the shared index buffer"))
    return nullptr;
  // Remembered for UnlockSharedIndices, where it marks that a lock is open and says how far to
  // move the offset.
  sharedIndexLocked_ = bytes;
  *room = taken;
  *startIndex = sharedIndexOffset_ / 2;
  return static_cast<uint16_t*>(data);
}

// Closes the lock, binds the buffer for the coming draw and moves the offset past the piece. The
// argument is ignored: the offset advances by the whole locked size, even if fewer indices were
// written. Without an open lock the call does nothing.
void D3D9RenderDevice::UnlockSharedIndices(int32_t) {
  if (sharedIndexBuffer_ == nullptr || sharedIndexLocked_ == 0) return;
  AsIndexBuffer(sharedIndexBuffer_)->Unlock();
  BindIndices(sharedIndexBuffer_);
  sharedIndexOffset_ += sharedIndexLocked_;
  sharedIndexLocked_ = 0;
}

// Builds once a fixed triangle list for quads whose vertices lie in sequence, four to a quad. The
// dynamic geometry draws with it and shifts it to its chunk through the base vertex. The device
// keeps ownership.
void* D3D9RenderDevice::QuadIndexBuffer() {
  if (quadIndexBuffer_ != nullptr || quadIndexFailed_ || Device() == nullptr) return quadIndexBuffer_;
  // Twelve bytes a quad: two triangles of three 16-bit indices.
  const UINT bytes = static_cast<UINT>(kD3D9QuadIndexBufferQuads) * 12u;
  IDirect3DIndexBuffer9* buffer = MakeIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, "the quad index buffer");
  void* data = nullptr;
  if (buffer == nullptr || !LockBuffer(buffer, 0, 0, 0, &data, "the quad index buffer")) {
    if (buffer != nullptr) buffer->Release();
    // Remembers the failure so that later draws do not try and log again. ReleaseSharedBuffers
    // clears the flag.
    quadIndexFailed_ = true;
    return nullptr;
  }
  auto* indices = static_cast<uint16_t*>(data);
  for (int32_t quad = 0; quad < kD3D9QuadIndexBufferQuads; ++quad) {
    // Quad 1 starts at vertex 4 and gets the triangles 5, 6, 4 and 6, 7, 4. Both share the edge
    // between its first and third vertex and keep the same winding, so face culling treats the
    // halves alike.
    const uint16_t a = static_cast<uint16_t>(4 * quad);
    uint16_t* out = indices + 6 * quad;
    out[0] = static_cast<uint16_t>(a + 1);
    out[1] = static_cast<uint16_t>(a + 2);
    out[2] = a;
    out[3] = static_cast<uint16_t>(a + 2);
    out[4] = static_cast<uint16_t>(a + 3);
    out[5] = a;
  }
  buffer->Unlock();
  quadIndexBuffer_ = buffer;
  return quadIndexBuffer_;
}

// Adds a draw to the frame's counters while statistics are being collected. Negative counts are
// taken as 0, so they cannot lower the totals.
void D3D9RenderDevice::CountDraw(int32_t primitives, int32_t vertices) {
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting == 0) return;
  ++stats.counters.drawCalls;
  stats.counters.primitives += std::max(primitives, 0);
  stats.counters.vertices += std::max(vertices, 0);
}

// Logs only the first cut draw of this device object. A mesh that is too large would otherwise
// fill the log in every frame.
void D3D9RenderDevice::ReportCutDraw(int32_t indexCount) {
  if (reportedCutDraw_) return;
  reportedCutDraw_ = true;
  LogPrintf(
      "Direct3D 9: a draw of %d indices through the shared index buffer draws only the whole primitives of its first "
      "%d indices\n",
      indexCount, kD3D9SharedIndexLimit);
}

// Skips the Direct3D call when the same buffer and stride are already bound. This holds only while
// streams are set through here: code that sets one directly must call ForgetBindings afterwards,
// or a later bind may be skipped wrongly.
void D3D9RenderDevice::BindStream(int32_t stream, void* buffer, uint32_t stride) {
  if (stream < 0 || stream >= 4 || Device() == nullptr) return;
  // A null buffer is passed on each time, because null in the record can also mean that the real
  // binding is unknown after ForgetBindings.
  if (boundStreams_[stream] == buffer && boundStrides_[stream] == stride && buffer != nullptr) return;
  Device()->SetStreamSource(static_cast<UINT>(stream), AsVertexBuffer(buffer), 0, stride);
  boundStreams_[stream] = buffer;
  boundStrides_[stream] = stride;
}

void D3D9RenderDevice::BindDeclaration(void* declaration) {
  if (Device() == nullptr || (declaration == boundDeclaration_ && declaration != nullptr)) return;
  Device()->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(declaration));
  boundDeclaration_ = declaration;
}

void D3D9RenderDevice::BindIndices(void* indices) {
  if (Device() == nullptr || (indices == boundIndices_ && indices != nullptr)) return;
  Device()->SetIndices(AsIndexBuffer(indices));
  boundIndices_ = indices;
}

// Clears only the record and leaves the device's own bindings alone. The next bind of each kind
// then reaches Direct3D, as a null entry does not count as a match.
void D3D9RenderDevice::ForgetBindings() {
  for (int32_t stream = 0; stream < 4; ++stream) {
    boundStreams_[stream] = nullptr;
    boundStrides_[stream] = 0;
  }
  boundDeclaration_ = nullptr;
  boundIndices_ = nullptr;
}

// Direct3D 9 refuses to reset a device while resources in the default pool exist. This frees the
// shared ones; mesh buffers give up their dynamic streams in OnDeviceReset. The managed white
// stream and quad indices stay. The buffers freed here are made again on their next use.
void D3D9RenderDevice::ReleaseDefaultPoolBuffers() {
  ForgetBindings();
  if (dynamic_ != nullptr) dynamic_->ReleaseBuffers();
  ReleaseInto<IDirect3DIndexBuffer9>(sharedIndexBuffer_);
  sharedIndexBytes_ = 0;
  sharedIndexOffset_ = 0;
  sharedIndexLocked_ = 0;
}

// Full teardown of what the device shares. The declarations die with the cache, so pointers
// obtained from DeclarationForLayout must not be used after this.
void D3D9RenderDevice::ReleaseSharedBuffers() {
  // Runs first because it still needs dynamic_, and because it clears the binding record before
  // the remaining buffers go.
  ReleaseDefaultPoolBuffers();
  if (dynamic_ != nullptr) ORRERY_DELETE(dynamic_, kLabelDeviceObjects);
  dynamic_ = nullptr;
  ReleaseInto<IDirect3DVertexBuffer9>(whiteStream_);
  whiteStreamVertices_ = 0;
  ReleaseInto<IDirect3DIndexBuffer9>(quadIndexBuffer_);
  quadIndexFailed_ = false;
  for (auto& entry : declarations_) ReleaseInto<IDirect3DVertexDeclaration9>(entry.second);
  declarations_.clear();
  ReleaseInto<IDirect3DVertexDeclaration9>(recordedDeclaration_);
}

// --- Mesh buffers ---

D3D9VertexBuffer::D3D9VertexBuffer(D3D9RenderDevice& device) : device_(device) {}

// Frees streams and indices but not the declarations, which belong to the device's cache. Removal
// from the device's register is done by DeleteVertexBuffer, not here.
D3D9VertexBuffer::~D3D9VertexBuffer() {
  for (int32_t stream = 0; stream < kVertexStreamCount; ++stream) ReleaseStream(stream);
  ReleaseIndices();
}

void D3D9VertexBuffer::ReleaseStream(int32_t stream) {
  ReleaseInto<IDirect3DVertexBuffer9>(streamBuffers_[stream]);
  streamSizes_[stream] = 0;
}

void D3D9VertexBuffer::ReleaseIndices() {
  ReleaseInto<IDirect3DIndexBuffer9>(indexBuffer_);
  indexBytes_ = 0;
  indexCount_ = 0;
}

// Takes over a new layout and fills one Direct3D buffer per used stream, reusing a buffer when its
// size and kind still match. With a null data pointer the buffers are made but left unfilled,
// ready for MapStream. Data shorter than its layout empties the mesh instead of being read past
// its end.
void D3D9VertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  if (Device() == nullptr) return;
  lost_ = false;
  uint32_t needed = 0;
  for (int32_t stream = 0; stream < kVertexStreamCount; ++stream) {
    const VertexStreamDesc& desc = data.layout.streams[stream];
    // The need is the furthest end of the used streams, not their sum. Streams of 1,200 bytes at
    // offset 0 and 400 bytes at offset 1,200 need 1,600 bytes.
    if (desc.channelMask != 0) needed = std::max<uint32_t>(needed, desc.offset + GetVertexStreamSize(data, stream));
  }
  // Never read beyond the bytes the caller holds.
  const bool fits = data.data == nullptr || needed <= data.dataSize;
  if (!fits) LogPrintf("Direct3D 9: vertex data of %u bytes is shorter than its layout's %u\n", data.dataSize, needed);
  for (int32_t stream = 0; stream < kVertexStreamCount; ++stream) {
    const VertexStreamDesc& desc = data.layout.streams[stream];
    streams_[stream] = desc;
    const uint32_t size = desc.channelMask != 0 && fits ? GetVertexStreamSize(data, stream) : 0;
    const uint8_t kind = GetStreamMode(stream);
    if (size == 0) {
      ReleaseStream(stream);
      continue;
    }
    // Usage and pool are fixed when a buffer is created, so a changed kind forces a new buffer
    // even if the size is the same.
    if (streamBuffers_[stream] == nullptr || streamSizes_[stream] != size || streamKinds_[stream] != kind) {
      ReleaseStream(stream);
      // Dynamic streams must live in the default pool, as Direct3D does not allow dynamic usage in
      // the managed one. The price is that they are lost at a device reset, while static streams
      // are restored by Direct3D.
      const bool dynamic = kind == kStreamDynamic;
      streamBuffers_[stream] = MakeVertexBuffer(size, dynamic ? kDynamicUsage : D3DUSAGE_WRITEONLY,
                                                dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, "a vertex stream");
      if (streamBuffers_[stream] == nullptr) continue;
      streamSizes_[stream] = size;
      streamKinds_[stream] = kind;
    }
    if (data.data != nullptr) {
      void* target = nullptr;
      // Discard lets a dynamic stream be refilled without waiting for draws that still use the old
      // contents. It suits this copy because the whole stream is rewritten. Static buffers cannot
      // take the flag.
      if (LockBuffer(AsVertexBuffer(streamBuffers_[stream]), 0, 0, kind == kStreamDynamic ? D3DLOCK_DISCARD : 0,
                     &target, "a vertex stream")) {
        std::memcpy(target, data.data + desc.offset, size);
        AsVertexBuffer(streamBuffers_[stream])->Unlock();
        DeviceDrawCounters& counters = device_.GetFrameStats().counters;
        ++counters.vertexBufferUploads;
        counters.vertexBufferUploadBytes += size;
      }
    }
  }
  layout_ = data.layout;
  declaration_ = device_.DeclarationForLayout(layout_);
  // The white-colour variant was derived from the previous layout, so it is dropped here and built
  // again by Bind when a draw needs it.
  colourDeclaration_ = nullptr;
  colourStream_ = -1;
  // With 0 vertices both indexed draw methods refuse the mesh, since even index 0 is then out of
  // range.
  vertexCount_ = fits ? data.vertexCount : 0;
}

// Copies the 16-bit indices into a managed buffer and records the highest one, which DrawIndexed
// later compares with the vertex count. A null index pointer counts as zero indices.
void D3D9VertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  if (Device() == nullptr) return;
  const int32_t count = data.indices != nullptr ? std::max(data.indexCount, 0) : 0;
  const uint32_t size = static_cast<uint32_t>(count) * 2u;
  // Quad meshes are read back to be turned into triangles.
  const bool quads = (data.topologyMask & (1u << kTopologyQuads)) != 0;
  // Readability is part of the match: a write-only buffer cannot serve a quad mesh, whose indices
  // DrawIndexed reads back, so a change between the two makes a new buffer.
  if (indexBuffer_ == nullptr || size != indexBytes_ || quads != indicesReadable_) {
    ReleaseIndices();
    indexBuffer_ = MakeIndexBuffer(size, quads ? 0 : D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, "an index buffer");
    if (indexBuffer_ == nullptr) return;
    indicesReadable_ = quads;
  }
  indexBytes_ = size;
  indexCount_ = static_cast<uint32_t>(count);
  highestIndex_ = 0;
  // Scanned once at upload so that a draw can check the indices with a single comparison instead
  // of reading the buffer.
  for (int32_t i = 0; i < count; ++i) highestIndex_ = std::max<uint32_t>(highestIndex_, data.indices[i]);
  if (size == 0) return;
  void* target = nullptr;
  if (LockBuffer(AsIndexBuffer(indexBuffer_), 0, 0, 0, &target, "an index buffer")) {
    std::memcpy(target, data.indices, size);
    AsIndexBuffer(indexBuffer_)->Unlock();
    DeviceDrawCounters& counters = device_.GetFrameStats().counters;
    ++counters.vertexBufferUploads;
    counters.vertexBufferUploadBytes += size;
  }
}

// Binds the streams and the matching declaration, adding white where the batch reads a colour the
// mesh lacks. It must run before PrepareDraw, because it updates the fixed-function key that
// PrepareDraw applies. False means there is no usable declaration and the draw must be dropped.
bool D3D9VertexBuffer::Bind(const VertexBatchLayout& layout) {
  int32_t freeStream = -1;
  for (int32_t stream = 0; stream < kVertexStreamCount; ++stream) {
    if (streamBuffers_[stream] != nullptr)
      device_.BindStream(stream, streamBuffers_[stream], layout_.streams[stream].stride);
    else
      freeStream = stream;
  }
  void* declaration = declaration_;
  if ((layout.sourceMask & (1u << kChannelColor)) != 0 && layout_.channels[kChannelColor].dimension == 0) {
    if (freeStream < 0) {
      LogPrintf("Direct3D 9: no stream is free for the white colour a program reads; it reads none\n");
    } else if (device_.BindWhiteColourStream(freeStream, vertexCount_)) {
      // The variant is kept with the stream it was built for, since the stream number is part of
      // the declaration. It is looked up again only if another stream is free this time.
      if (colourDeclaration_ == nullptr || colourStream_ != freeStream) {
        VertexChannelLayout withColour = layout_;
        withColour.channels[kChannelColor] = VertexChannelDesc{static_cast<uint8_t>(freeStream), 0,
                                                               kVertexFormatColor32, 4};
        colourDeclaration_ = device_.DeclarationForLayout(withColour);
        colourStream_ = freeStream;
      }
      declaration = colourDeclaration_;
    }
  }
  if (declaration == nullptr) return false;
  device_.BindDeclaration(declaration);
  // Passes the mesh's own layout, without the added white, so the fixed-function key does not
  // claim a vertex colour that the mesh does not have.
  device_.UpdateKeyFromLayout(layout_);
  return true;
}

// Draws a range of the mesh's own indices. It checks the range, binds, lets the device realise its
// state, then draws from the mesh's index buffer, or from the shared one for quads, which Direct3D
// 9 has no primitive type for. A range that fails the check is logged and skipped as a whole.
void D3D9VertexBuffer::DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset, int32_t indexCount,
                                   PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) {
  IDirect3DDevice9* device = Device();
  if (device == nullptr || device_.IsLost() || indexCount <= 0) return;
  bool anyStream = false;
  for (void* stream : streamBuffers_) anyStream = anyStream || stream != nullptr;
  if (indexBuffer_ == nullptr || !anyStream) {
    LogPrintf("Direct3D 9: a draw of a buffer without %s is skipped\n", indexBuffer_ == nullptr ? "indices" : "vertices");
    return;
  }
  // Outside ranges never reach Direct3D.
  const uint64_t firstIndex = firstIndexByteOffset / 2u;
  // The sums are made in 64 bits so that large values cannot wrap and pass. An odd byte offset
  // would fall inside a 16-bit index. The highest index is that of the whole buffer, so one index
  // out of range stops every draw of the mesh. The topology test also guards the lookup in
  // kPrimitiveTypes.
  if ((firstIndexByteOffset & 1u) != 0 || firstIndex + static_cast<uint64_t>(indexCount) > indexCount_ ||
      firstVertex < 0 || vertexCount < 0 ||
      static_cast<uint64_t>(firstVertex) + static_cast<uint64_t>(vertexCount) > vertexCount_ ||
      highestIndex_ >= vertexCount_ || topology < kTopologyTriangles || topology > kTopologyPoints) {
    LogPrintf("Direct3D 9: a draw of %d indices from %u and %d vertices from %d lies outside the buffer's %u indices "
              "and %u vertices; it is skipped\n",
              indexCount, static_cast<unsigned>(firstIndex), vertexCount, firstVertex, indexCount_, vertexCount_);
    return;
  }
  if (!Bind(layout)) return;
  // Comes after Bind, which sets the key it reads, and before the index binding and the draw call,
  // which need the state in place.
  device_.PrepareDraw(false);
  int32_t drawnIndices = indexCount;
  UINT startIndex = static_cast<UINT>(firstIndex);
  if (topology == kTopologyQuads) {
    // Quads become two triangles each, written into the shared buffer from
    // a read of the mesh's own indices.
    const int32_t quads = indexCount / 4;
    if (quads == 0) return;
    // Ten indices hold two whole quads; the last two are dropped. The mesh's buffer stays locked
    // while the shared one is written, so each exit from here on has to unlock it.
    void* source = nullptr;
    if (!LockBuffer(AsIndexBuffer(indexBuffer_), 0, 0, D3DLOCK_READONLY, &source, "an index buffer")) return;
    int32_t room = 0;
    uint32_t start = 0;
    uint16_t* target = device_.LockSharedIndices(quads * 6, &room, &start);
    if (target == nullptr) {
      AsIndexBuffer(indexBuffer_)->Unlock();
      return;
    }
    // The shared buffer may grant less than was asked. Six indices make a quad, so room for 100
    // indices takes 16 quads.
    const int32_t fitting = std::min(quads, room / 6);
    if (fitting < quads) device_.ReportCutDraw(quads * 6);
    // The second argument is the target's size in bytes: 12 for each quad. The result is the
    // number of indices to draw.
    drawnIndices = QuadsToTriangleIndices16(target, fitting * 12, static_cast<const uint16_t*>(source) + firstIndex,
                                            fitting);
    AsIndexBuffer(indexBuffer_)->Unlock();
    device_.UnlockSharedIndices(drawnIndices);
    // The converted indices sit somewhere inside the shared ring, so the caller's first index no
    // longer applies.
    startIndex = start;
  } else {
    device_.BindIndices(indexBuffer_);
  }
  const int32_t primitives =
      topology == kTopologyQuads ? drawnIndices / 3 : PrimitiveCount(topology, drawnIndices);
  if (primitives <= 0) return;
  const HRESULT result = device->DrawIndexedPrimitive(kPrimitiveTypes[topology], 0, static_cast<UINT>(firstVertex),
                                                      static_cast<UINT>(vertexCount), startIndex,
                                                      static_cast<UINT>(primitives));
  if (FAILED(result)) LogPrintf("Direct3D 9: DrawIndexedPrimitive failed: %s\n", D3D9ErrorText(result));
  device_.CountDraw(primitives, vertexCount);
}

// Draws with indices the caller supplies, copied into the shared index buffer for this one draw.
// The mesh provides only the vertices, so this works without an index buffer of its own. The
// caller's array is not needed after the return.
void D3D9VertexBuffer::DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices, int32_t indexCount,
                                         PrimitiveTopology topology, uint32_t lowestVertex, uint32_t vertexEnd,
                                         int32_t vertexCountForStatistics) {
  IDirect3DDevice9* device = Device();
  if (device == nullptr || device_.IsLost() || indices == nullptr || indexCount <= 0) return;
  if (topology < kTopologyTriangles || topology > kTopologyPoints) return;
  uint32_t highest = 0;
  // These indices are new for each call, so they are scanned every time. One that names a vertex
  // past the buffer drops the whole draw.
  for (int32_t i = 0; i < indexCount; ++i) highest = std::max<uint32_t>(highest, indices[i]);
  if (highest >= vertexCount_ || vertexEnd > vertexCount_ || lowestVertex > vertexEnd) {
    LogPrintf("Direct3D 9: a draw of %d indices names vertices beyond the buffer's %u; it is skipped\n", indexCount,
              vertexCount_);
    return;
  }
  if (!Bind(layout)) return;
  device_.PrepareDraw(false);
  // Counted in output indices: 10 quad indices are two whole quads and need 12, while other
  // topologies are copied one to one.
  const int32_t wanted = topology == kTopologyQuads ? (indexCount / 4) * 6 : indexCount;
  if (wanted <= 0) return;
  int32_t room = 0;
  uint32_t start = 0;
  uint16_t* target = device_.LockSharedIndices(wanted, &room, &start);
  if (target == nullptr) return;
  int32_t written = 0;
  if (topology == kTopologyQuads) {
    const int32_t quads = std::min(indexCount / 4, room / 6);
    written = QuadsToTriangleIndices16(target, quads * 12, indices, quads);
  } else {
    // Only whole primitives of what fits.
    written = std::min(indexCount, room);
    // A cut list is trimmed to whole primitives: with room for 1,000 indices a triangle list keeps
    // 999. Strips and points need no trimming, as a strip can end after any index.
    if (written < indexCount) {
      if (topology == kTopologyTriangles) written -= written % 3;
      if (topology == kTopologyLines) written -= written % 2;
    }
    std::memcpy(target, indices, static_cast<size_t>(written) * 2u);
  }
  if (wanted > room) device_.ReportCutDraw(wanted);
  device_.UnlockSharedIndices(written);
  const int32_t primitives = topology == kTopologyQuads ? written / 3 : PrimitiveCount(topology, written);
  if (primitives <= 0) return;
  // An empty range, such as 0 to 0, stands for no range given, and the mesh's full vertex count is
  // passed instead.
  const UINT spanned = vertexEnd > lowestVertex ? vertexEnd - lowestVertex : vertexCount_;
  const HRESULT result = device->DrawIndexedPrimitive(kPrimitiveTypes[topology], 0, lowestVertex, spanned, start,
                                                      static_cast<UINT>(primitives));
  if (FAILED(result)) LogPrintf("Direct3D 9: DrawIndexedPrimitive failed: %s\n", D3D9ErrorText(result));
  device_.CountDraw(primitives, vertexCountForStatistics);
}

// Lets the caller write a stream directly, with the layout details it needs to do so. It must be
// paired with UnmapStream before the stream is drawn. For a dynamic stream the old contents are
// discarded, so the caller has to write everything it wants to keep.
bool D3D9VertexBuffer::MapStream(VertexStreamMapping& mapping, int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount || streamBuffers_[stream] == nullptr) return false;
  void* data = nullptr;
  const bool dynamic = streamKinds_[stream] == kStreamDynamic;
  if (!LockBuffer(AsVertexBuffer(streamBuffers_[stream]), 0, 0, dynamic ? D3DLOCK_DISCARD : 0, &data, "a vertex stream"))
    return false;
  streamMapped_[stream] = 1;
  mapping.data = static_cast<uint8_t*>(data);
  mapping.channelMask = layout_.streams[stream].channelMask;
  mapping.stride = layout_.streams[stream].stride;
  mapping.vertexCount = vertexCount_;
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  ++counters.vertexBufferUploads;
  // How much the caller will write is not known here, so the whole stream is counted as uploaded.
  counters.vertexBufferUploadBytes += streamSizes_[stream];
  return true;
}

// Unlocks only a stream that MapStream has marked, so a repeated or unmatched call has no effect.
void D3D9VertexBuffer::UnmapStream(int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount || streamMapped_[stream] == 0) return;
  streamMapped_[stream] = 0;
  if (streamBuffers_[stream] != nullptr) AsVertexBuffer(streamBuffers_[stream])->Unlock();
}

// Gives up the dynamic streams, which live in the default pool and would block a device reset.
// Static streams and indices are managed and stay. Contents are not restored here: lost_ remains
// set until UpdateVertexData supplies them again.
int32_t D3D9VertexBuffer::OnDeviceReset() {
  for (int32_t stream = 0; stream < kVertexStreamCount; ++stream) {
    if (streamKinds_[stream] != kStreamDynamic || streamBuffers_[stream] == nullptr) continue;
    // A stream still mapped is unlocked before its release, and its mark is cleared so that a late
    // UnmapStream does nothing.
    if (streamMapped_[stream] != 0) {
      AsVertexBuffer(streamBuffers_[stream])->Unlock();
      streamMapped_[stream] = 0;
    }
    ReleaseStream(stream);
    lost_ = true;
  }
  return 0;
}

// --- Per-frame geometry ---

void D3D9DynamicGeometry::ReleaseBuffers() {
  // Closes open locks before the release. The capacities are kept, so the next chunk creates its
  // buffers at the size already reached.
  if (vertexLocked_ && vertexBuffer_ != nullptr) AsVertexBuffer(vertexBuffer_)->Unlock();
  if (indexLocked_ && indexBuffer_ != nullptr) AsIndexBuffer(indexBuffer_)->Unlock();
  vertexLocked_ = indexLocked_ = false;
  locked_ = 0;
  ReleaseInto<IDirect3DVertexBuffer9>(vertexBuffer_);
  ReleaseInto<IDirect3DIndexBuffer9>(indexBuffer_);
  vertexOffset_ = indexOffset_ = 0;
  channelMask_ = 0;
}

// Reserves space for one chunk of temporary geometry and returns pointers to write to. The order
// is GetChunk, ReleaseChunk, DrawChunk, with one chunk open at a time: a second request before
// ReleaseChunk fails. Both buffers are filled as rings. On failure the out pointers are null and
// nothing stays locked.
bool D3D9DynamicGeometry::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount,
                                   int32_t primitiveKind, void** outVertices, uint16_t** outIndices) {
  if (outVertices != nullptr) *outVertices = nullptr;
  if (outIndices != nullptr) *outIndices = nullptr;
  if (Device() == nullptr || device_.IsLost() || locked_ != 0 || outVertices == nullptr) return false;
  locked_ = 1;
  primitiveKind_ = primitiveKind;
  // A count of zero or less reserves eight vertices. ReleaseChunk later gives the number really
  // written.
  const uint32_t vertices = vertexCount <= 0 ? 8u : static_cast<uint32_t>(vertexCount);
  const int32_t stride = VertexDefaultStride(channelMask);
  if (stride <= 0) {
    locked_ = 0;
    return false;
  }
  stride_ = stride;
  channelMask_ = channelMask;
  // Consecutive chunks often share a format, so the declaration is looked up only when the mask
  // changes.
  if (channelMask != declarationMask_) {
    declaration_ = device_.DeclarationForMask(channelMask);
    declarationMask_ = channelMask;
  }
  // Twice the need must stay a size.
  const uint64_t wanted = static_cast<uint64_t>(vertices) * static_cast<uint64_t>(stride);
  if (wanted > 0x7FFFFFFFu / 2u) {
    LogPrintf("Direct3D 9: a chunk of %u vertices of %d bytes is more than the dynamic geometry takes\n", vertices,
              stride);
    locked_ = 0;
    return false;
  }
  const uint32_t needed = static_cast<uint32_t>(wanted);
  if (vertexCapacity_ < needed) {
    // Twice the need leaves room for a second chunk of the same size before the ring wraps. A need
    // of 3,000 bytes makes a 6,000-byte buffer: two such chunks fit, and the third takes the
    // discard path.
    vertexCapacity_ = needed * 2;
    if (vertexBuffer_ != nullptr) ReleaseInto<IDirect3DVertexBuffer9>(vertexBuffer_);
  }
  if (vertexBuffer_ == nullptr) {
    vertexBuffer_ = MakeVertexBuffer(vertexCapacity_, kDynamicUsage, D3DPOOL_DEFAULT, "the dynamic geometry's vertices");
    vertexOffset_ = 0;
    if (vertexBuffer_ == nullptr) {
      locked_ = 0;
      return false;
    }
  }
  const uint32_t strideBytes = static_cast<uint32_t>(stride);
  // Rounds up to a whole multiple of the stride, since the draw addresses the chunk by vertex
  // number. An offset of 960 with a 28-byte stride becomes 980, which is vertex 35.
  uint32_t offset = (vertexOffset_ + strideBytes - 1) / strideBytes * strideBytes;
  DWORD flags = D3DLOCK_NOOVERWRITE;
  if (offset + needed > vertexCapacity_) {
    flags = D3DLOCK_DISCARD;
    offset = 0;
  }
  void* vertexData = nullptr;
  if (!LockBuffer(AsVertexBuffer(vertexBuffer_), flags == D3DLOCK_DISCARD ? 0 : offset,
                  flags == D3DLOCK_DISCARD ? 0 : needed, flags, &vertexData, "the dynamic geometry's vertices")) {
    locked_ = 0;
    return false;
  }
  vertexLocked_ = true;
  vertexOffset_ = offset;
  baseVertex_ = static_cast<int32_t>(offset / strideBytes);
  startIndex_ = 0;
  if (IsIndexedDynamicKind(primitiveKind) && indexCount > 0) {
    const uint32_t indexBytes = static_cast<uint32_t>(indexCount) * 2u;
    // Twice the need must stay a size.
    if (indexBytes > 0x7FFFFFFFu) {
      LogPrintf("Direct3D 9: a chunk of %d indices is more than the dynamic geometry takes\n", indexCount);
      // The vertices are already locked here, so this exit must undo that as well as the chunk
      // mark. Otherwise every later GetChunk would be refused.
      AsVertexBuffer(vertexBuffer_)->Unlock();
      vertexLocked_ = false;
      locked_ = 0;
      return false;
    }
    if (indexCapacity_ < indexBytes) {
      indexCapacity_ = indexBytes * 2;
      if (indexBuffer_ != nullptr) ReleaseInto<IDirect3DIndexBuffer9>(indexBuffer_);
    }
    if (indexBuffer_ == nullptr) {
      indexBuffer_ = MakeIndexBuffer(indexCapacity_, kDynamicUsage, D3DPOOL_DEFAULT, "the dynamic geometry's indices");
      indexOffset_ = 0;
    }
    void* indexData = nullptr;
    DWORD indexFlags = D3DLOCK_NOOVERWRITE;
    uint32_t indexOffset = indexOffset_;
    if (indexOffset + indexBytes > indexCapacity_) {
      indexFlags = D3DLOCK_DISCARD;
      indexOffset = 0;
    }
    if (indexBuffer_ == nullptr ||
        !LockBuffer(AsIndexBuffer(indexBuffer_), indexFlags == D3DLOCK_DISCARD ? 0 : indexOffset,
                    indexFlags == D3DLOCK_DISCARD ? 0 : indexBytes, indexFlags, &indexData,
                    "the dynamic geometry's indices")) {
      AsVertexBuffer(vertexBuffer_)->Unlock();
      vertexLocked_ = false;
      locked_ = 0;
      return false;
    }
    indexLocked_ = true;
    indexOffset_ = indexOffset;
    // Counted in indices, as the draw call expects, while the offset is in bytes.
    startIndex_ = static_cast<int32_t>(indexOffset / 2);
    if (outIndices != nullptr) *outIndices = static_cast<uint16_t*>(indexData);
  }
  *outVertices = vertexData;
  vertexCount_ = 0;
  indexCount_ = 0;
  return true;
}

// Ends the writing and records how much was really written. Unused space goes back to the ring:
// after reserving 100 vertices of 24 bytes and writing 40, the offset moves by 960 bytes, not
// 2,400. The counts must not exceed what GetChunk reserved.
void D3D9DynamicGeometry::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  if (locked_ == 0) return;
  if (vertexLocked_) AsVertexBuffer(vertexBuffer_)->Unlock();
  if (indexLocked_) AsIndexBuffer(indexBuffer_)->Unlock();
  vertexCount_ = std::max(verticesWritten, 0);
  // Without an index lock the count is forced to 0, so a stray argument cannot move the index
  // offset.
  indexCount_ = indexLocked_ ? std::max(indicesWritten, 0) : 0;
  vertexLocked_ = indexLocked_ = false;
  locked_ = 0;
  vertexOffset_ += static_cast<uint32_t>(vertexCount_) * static_cast<uint32_t>(stride_);
  indexOffset_ += static_cast<uint32_t>(indexCount_) * 2u;
  DeviceDrawCounters& counters = device_.GetFrameStats().counters;
  counters.vertexBufferUploadBytes += static_cast<int64_t>(vertexCount_) * stride_ + indexCount_ * 2;
}

// Draws the chunk last released. The layout argument is ignored, since the chunk's channel mask
// already fixes the format. As with meshes, the key is updated before PrepareDraw and the draw
// call comes last.
void D3D9DynamicGeometry::DrawChunk(const VertexBatchLayout&) {
  IDirect3DDevice9* device = Device();
  if (device == nullptr || device_.IsLost() || vertexCount_ == 0 || vertexBuffer_ == nullptr ||
      declaration_ == nullptr)
    return;
  device_.BindStream(0, vertexBuffer_, static_cast<uint32_t>(stride_));
  device_.BindDeclaration(declaration_);
  // Only the dimensions are filled in, because UpdateKeyFromLayout looks at nothing else.
  VertexChannelLayout layout{};
  for (int32_t channel = 0; channel < kVertexChannelCount; ++channel)
    if ((channelMask_ & (1u << channel)) != 0)
      layout.channels[channel].dimension = static_cast<uint8_t>(VertexChannelDefaultDimension(channel));
  device_.UpdateKeyFromLayout(layout);
  device_.PrepareDraw(false);
  const UINT base = static_cast<UINT>(baseVertex_);
  const UINT vertices = static_cast<UINT>(vertexCount_);
  int32_t primitives = 0;
  HRESULT result = D3D_OK;
  switch (primitiveKind_) {
    case kDynamicTriangleStrip:
      // A strip of n vertices holds n - 2 triangles, so fewer than three give zero or less and
      // nothing is drawn.
      primitives = vertexCount_ - 2;
      if (primitives > 0) result = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, base, static_cast<UINT>(primitives));
      break;
    case kDynamicIndexedTriangleStrip:
      primitives = indexCount_ - 2;
      if (primitives > 0 && indexBuffer_ != nullptr) {
        device_.BindIndices(indexBuffer_);
        // The base vertex is added to each index by Direct3D, so the caller numbers a chunk's
        // vertices from 0 wherever the chunk lies in the buffer.
        result = device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, baseVertex_, 0, vertices,
                                              static_cast<UINT>(startIndex_), static_cast<UINT>(primitives));
      }
      break;
    case kDynamicQuads: {
      // Four vertices make two triangles, so 8 vertices give 4. The limit on the next lines keeps
      // the draw inside the fixed index buffer; quads beyond it are not drawn.
      primitives = vertexCount_ / 2;
      // The quad index buffer covers 16,380 quads.
      primitives = std::min(primitives, kD3D9QuadIndexBufferQuads * 2);
      void* quads = device_.QuadIndexBuffer();
      if (quads == nullptr || primitives <= 0) return;
      device_.BindIndices(quads);
      result = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex_, 0, vertices, 0,
                                            static_cast<UINT>(primitives));
      break;
    }
    default:
      // Other kinds are drawn as an indexed triangle list. A chunk without indices has a count of
      // 0 and draws nothing.
      primitives = indexCount_ / 3;
      if (primitives > 0 && indexBuffer_ != nullptr) {
        device_.BindIndices(indexBuffer_);
        result = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex_, 0, vertices,
                                              static_cast<UINT>(startIndex_), static_cast<UINT>(primitives));
      }
      break;
  }
  if (FAILED(result)) LogPrintf("Direct3D 9: a dynamic geometry draw failed: %s\n", D3D9ErrorText(result));
  if (primitives > 0) device_.CountDraw(primitives, vertexCount_);
}

}  // namespace orrery

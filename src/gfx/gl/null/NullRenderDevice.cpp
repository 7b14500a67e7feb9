/*
 * Implements a render device that draws nothing yet gives callers usable results: state and
 * combiner handles are addresses of static objects, target surfaces are null, and geometry goes
 * into heap blocks the caller can write. CreateNullRenderDevice fills the shared capability record
 * and then constructs the device. Dynamic geometry runs in the order GetChunk, writing,
 * ReleaseChunk, over blocks kept from one chunk to the next. Structured buffers pass through to
 * the buffers_ store, and shader-write slots hold handles checked against that store. An indirect
 * draw is recorded with its arguments instead of being issued.
 */
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/NoComputeHandles.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// The class's own state records and matrices, never written.
struct NullStateRecord {
  int32_t kind;
};
// A state handle is the address of one of these records, so it is non-null and valid for the life
// of the program. Two blend states made from different descriptions get the same handle and cannot
// be told apart by it.
const NullStateRecord kBlendRecord = {1};
const NullStateRecord kDepthRecord = {2};
const NullStateRecord kStencilRecord = {3};
const NullStateRecord kRasterRecord = {4};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kWorldMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kViewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kProjectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Frees the old block and takes one of exactly `bytes` when it is too small.
void* GrowBlock(void*& block, uint32_t& capacity, uint64_t bytes) {
  // Capacity is the size of the last block taken: after a request of 128 bytes, one of 96 gets the
  // same block and one of 160 replaces it. The old contents are not carried over to the new block.
  if (bytes > capacity) {
    // Refused before the free, so the old block and its capacity stay usable for a later, smaller
    // request.
    if (bytes > 0x7FFFFFFFu) return nullptr;
    if (block != nullptr) ORRERY_FREE(block, kLabelVertexData);
    block = ORRERY_ALLOC_ALIGNED(static_cast<size_t>(bytes), 32, kLabelVertexData);
    // After a failed allocation the capacity is 0, so the next non-zero request allocates again
    // instead of counting on a block already freed.
    capacity = block != nullptr ? static_cast<uint32_t>(bytes) : 0;
  }
  return block;
}

}  // namespace

NullDynamicVertexBuffer::~NullDynamicVertexBuffer() {
  if (vertexBlock_ != nullptr) ORRERY_FREE(vertexBlock_, kLabelVertexData);
  if (indexBlock_ != nullptr) ORRERY_FREE(indexBlock_, kLabelVertexData);
}

// Records the layout for ReleaseChunk, then sizes the vertex block and, for an indexed kind, the
// index block. The pointers handed out last until a larger request or the destructor frees the
// block behind them.
bool NullDynamicVertexBuffer::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount,
                                       int32_t primitiveKind, void** outVertices, uint16_t** outIndices) {
  locked_ = 1;
  channelMask_ = channelMask;
  primitiveKind_ = primitiveKind;
  stride_ = VertexDefaultStride(channelMask);
  // A count of zero or less still reserves room for 8 vertices; at a stride of 24 that is 192
  // bytes.
  if (vertexCount <= 0) vertexCount = 8;
  // Multiplied in 64 bits so that a huge count reaches the size limit in GrowBlock instead of
  // wrapping to a small number.
  const uint64_t vertexBytes = static_cast<uint64_t>(vertexCount) * static_cast<uint64_t>(stride_);
  void* vertices = GrowBlock(vertexBlock_, vertexCapacity_, vertexBytes);
  if (outVertices != nullptr) *outVertices = vertices;
  // A chunk without channels needs no bytes: it is granted (and draws
  // nothing). Only a block that could not be had refuses the chunk.
  if (vertexBytes != 0 && vertices == nullptr) return false;
  // For other kinds, or without indices, outIndices is not written and the caller's variable keeps
  // its value.
  if (indexCount > 0 && IsIndexedDynamicKind(primitiveKind)) {
    void* indices = GrowBlock(indexBlock_, indexCapacity_, static_cast<uint64_t>(indexCount) * 2u);
    if (outIndices != nullptr) *outIndices = static_cast<uint16_t*>(indices);
    if (indices == nullptr) return false;
  }
  return true;
}

void NullDynamicVertexBuffer::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  locked_ = 0;
  vertexCount_ = verticesWritten;
  indexCount_ = indicesWritten;
  // A zero mask marks the chunk as empty. For an indexed kind, vertices without indices count as
  // empty too; for other kinds the index count is ignored.
  if (verticesWritten == 0 || (IsIndexedDynamicKind(primitiveKind_) && indicesWritten == 0)) channelMask_ = 0;
}

NullRenderDevice::NullRenderDevice() : RenderDevice(kRendererNull) { SetClipSpaceFlags(false, false); }

NullRenderDevice::~NullRenderDevice() {
  // The device made this buffer itself on first use and owns it. Buffers from CreateVertexBuffer
  // are not deleted in this body; they go back through DeleteVertexBuffer.
  if (dynamicBuffer_ != nullptr) ORRERY_DELETE(dynamicBuffer_, kLabelDeviceObjects);
  dynamicBuffer_ = nullptr;
}

BlendStateHandle NullRenderDevice::CreateBlendState(const BlendStateDesc*) {
  return reinterpret_cast<BlendStateHandle>(&kBlendRecord);
}
DepthStateHandle NullRenderDevice::CreateDepthState(const DepthStateDesc*) {
  return reinterpret_cast<DepthStateHandle>(&kDepthRecord);
}
StencilStateHandle NullRenderDevice::CreateStencilState(const StencilStateDesc*) {
  return reinterpret_cast<StencilStateHandle>(&kStencilRecord);
}
RasterStateHandle NullRenderDevice::CreateRasterState(const RasterStateDesc*) {
  return reinterpret_cast<RasterStateHandle>(&kRasterRecord);
}

// Fills the caller's array with zeros, unlike the getters below, which return pointers to static
// identity matrices.
void NullRenderDevice::GetWorldViewMatrix(float out[16]) { std::memset(out, 0, 16 * sizeof(float)); }
const float* NullRenderDevice::GetWorldMatrix() { return kWorldMatrix; }
const float* NullRenderDevice::GetViewMatrix() { return kViewMatrix; }
const float* NullRenderDevice::GetProjectionMatrix() { return kProjectionMatrix; }
const float* NullRenderDevice::GetViewProjectionMatrix() { return kIdentity; }

TextureCombinerHandle NullRenderDevice::CreateTextureCombiners(TextureCombinerHandle* outHandle, int32_t,
                                                               const TextureCombinerStage*,
                                                               const MaterialPropertySheet*, bool, bool) {
  // Passes count as drawable when a set-up comes back, so the null device
  // hands out one shared placeholder set-up: shaders then compile on it as
  // on any device instead of all falling back.
  static int placeholder = 0;
  TextureCombinerHandle handle = reinterpret_cast<TextureCombinerHandle>(&placeholder);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

void NullRenderDevice::DestroyTextureCombiners(TextureCombinerHandle* combiners) {
  // Only the caller's handle is cleared: the set-up behind it is static and other callers hold the
  // same address.
  if (combiners != nullptr) *combiners = nullptr;
}

GpuVertexBuffer* NullRenderDevice::CreateVertexBuffer() {
  NullVertexBuffer* buffer = ORRERY_NEW(NullVertexBuffer, kLabelDeviceObjects);
  // DeleteVertexBuffer undoes this registration, so a buffer made here must be released there and
  // not deleted directly.
  RegisterVertexBuffer(buffer);
  return buffer;
}

void NullRenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  UnregisterVertexBuffer(buffer);
  ORRERY_DELETE(buffer, kLabelDeviceObjects);
}

DynamicVertexBufferBase* NullRenderDevice::GetDynamicVertexBuffer() {
  // Created on first use and then shared, so a new chunk may overwrite the data of the one before
  // it.
  if (dynamicBuffer_ == nullptr) dynamicBuffer_ = ORRERY_NEW(NullDynamicVertexBuffer, kLabelDeviceObjects);
  return dynamicBuffer_;
}

TargetSurfaceHandle NullRenderDevice::CreateColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t,
                                                               int32_t, int32_t, int32_t, int32_t, int32_t) {
  if (outHandle != nullptr) *outHandle = nullptr;
  return nullptr;
}

TargetSurfaceHandle NullRenderDevice::CreateDepthTargetSurface(TargetSurfaceHandle* outHandle, int32_t, int32_t,
                                                               int32_t, int32_t, int32_t) {
  if (outHandle != nullptr) *outHandle = nullptr;
  return nullptr;
}

void NullRenderDevice::DestroyTargetSurface(TargetSurfaceHandle* surface) {
  if (surface != nullptr) *surface = nullptr;
}

TargetSurfaceHandle NullRenderDevice::GetBoundColorTargetSurface(TargetSurfaceHandle* outHandle, int32_t) {
  if (outHandle != nullptr) *outHandle = nullptr;
  return nullptr;
}

TargetSurfaceHandle NullRenderDevice::GetBoundDepthTargetSurface(TargetSurfaceHandle* outHandle) {
  if (outHandle != nullptr) *outHandle = nullptr;
  return nullptr;
}

void NullRenderDevice::DestroyComputeProgram(ComputeProgramHandle* program) { ClearComputeProgramHandle(program); }

void NullRenderDevice::CreateComputeConstantBuffers(int32_t count, const int32_t[], ComputeConstantBufferHandle out[]) {
  ClearComputeConstantBufferHandles(count, out);
}

void NullRenderDevice::CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride,
                                              int32_t flags) {
  buffers_.Create(buffer, count, stride, flags);
}

void NullRenderDevice::ReleaseStructuredBuffer(StructuredBufferHandle buffer) {
  buffers_.Release(buffer);
  // A slot that kept the released handle would name a buffer that is gone, or a later one created
  // under the same handle.
  for (StructuredBufferHandle& bound : shaderWriteBuffers_) {
    if (bound == buffer) bound = 0;
  }
}

void NullRenderDevice::SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) {
  buffers_.Set(buffer, data, size);
}

void NullRenderDevice::GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) {
  buffers_.Get(buffer, out, size);
}

void NullRenderDevice::CopyStructuredBufferCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                                   int32_t byteOffset) {
  buffers_.CopyCounter(source, destination, byteOffset);
}

void NullRenderDevice::BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) {
  if (index < 0 || index >= static_cast<int32_t>(shaderWriteBuffers_.size())) return;
  // A handle the store does not know is stored as 0, which empties the slot instead of leaving the
  // earlier binding.
  shaderWriteBuffers_[static_cast<size_t>(index)] = buffers_.Has(buffer) ? buffer : 0;
}

void NullRenderDevice::DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                                     int32_t byteOffset) {
  // Counted before the arguments are checked, so a call with unusable arguments raises the count
  // too.
  ++indirectDrawCount_;
  // The early returns below leave this record as it is, with buffer 0 and zero counts, as the sign
  // that no arguments were read.
  lastIndirectDraw_ = IndirectDraw{topology, 0, byteOffset, {0, 0, 0, 0}};
  const KeptBuffer* found = buffers_.Find(argumentsBuffer);
  if (found == nullptr || byteOffset < 0 || (byteOffset & 3) != 0) return;
  const std::vector<uint8_t>& bytes = found->bytes;
  // The four counts take 16 bytes. In a 32-byte buffer offset 16 passes, as 16 + 16 is 32, and
  // offset 20 fails with 36.
  if (static_cast<size_t>(byteOffset) + sizeof(lastIndirectDraw_.counts) > bytes.size()) return;
  lastIndirectDraw_.buffer = argumentsBuffer;
  std::memcpy(lastIndirectDraw_.counts, bytes.data() + byteOffset, sizeof(lastIndirectDraw_.counts));
}

void NullDeviceFillCaps() {
  // This is the shared record, written in place. Fields not assigned below, maxDrawBuffers and
  // hasGlsl among them, keep the values they had before the call.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  caps.rendererName = kNullRendererName;
  caps.vendorName = kNullVendorName;
  caps.versionText = kNullVersionText;
  caps.versionDisplayText = kNullVersionDisplayText;
  caps.driverText = kNullDriverText;
  caps.videoMemoryMB = kNullVideoMemoryMB;
  caps.pciVendorId = 0;
  caps.pciDeviceId = 0;
  LogPrintf("Initializing the null graphics device\n");
  LogPrintf("    Version:  %s\n", caps.versionDisplayText.CStr());
  LogPrintf("    Renderer: %s\n", caps.rendererName.CStr());
  LogPrintf("    Vendor:   %s\n", caps.vendorName.CStr());
  // A constant, not derived from the fields below, so changing one of them does not move the
  // level.
  caps.shaderLevel = 5;
  caps.maxLights = 8;
  caps.maxAnisotropy = 0;
  caps.maxTextureImageUnits = 2;
  caps.maxTextureCoords = 2;
  caps.maxTextureUnits = 2;
  caps.maxTextureSize = 1024;
  caps.maxCubeMapSize = 0;
  caps.maxRenderTextureSize = 0;
  caps.hasAnisotropicFilter = 0;
  caps.hasLodBias = 0;
  caps.hasVertexPrograms = 0;
  caps.hasFragmentPrograms = 0;
  caps.hasMultisample = 0;
  caps.hasBlendFlag2 = 0;
  caps.hasBlendFuncSeparate = 0;
  caps.hasEdgeClamp = 0;
  caps.hasDxt = 0;
  caps.alwaysTrueFlag = 0;
  caps.hasMipmappedRenderTextures = 0;
  caps.hasMultitexture = 1;
  std::memset(caps.renderTextureFormats, 0, sizeof(caps.renderTextureFormats));
  caps.hasCubeMaps = 0;
  caps.has3DTextures = 0;
  caps.npotSupport = 0;
  caps.hasFramebufferObjects = 0;
  caps.hasCubeRenderTargets = 0;
  caps.hasPackedDepthStencil = 0;
  caps.renderTargetFlagA = 0;
  caps.renderTargetFlagB = 0;
  caps.hasTwoSidedStencil = 0;
  // Assigning a fresh value puts the separate compute record back to its defaults, so nothing an
  // earlier device detected remains in it.
  GetComputeCapabilities() = ComputeCapabilities();
  caps.hasNativeShadowMaps = 0;
  caps.hasShadows = 0;
  caps.hasCompactVertexFormats = 0;
}

RenderDevice* CreateNullRenderDevice() {
  // Filled first, so the profile is in place before the constructor runs; it also stays in place
  // when the allocation fails.
  NullDeviceFillCaps();
  return ORRERY_NEW(NullRenderDevice, kLabelDeviceObjects);
}

}  // namespace orrery

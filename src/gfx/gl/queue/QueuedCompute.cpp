// The queued device's compute calls: programs and constant buffers are
// client records whose real handles the render thread fills; structured
// buffers are the caller's ids (WorkerCompute.cpp performs the commands).
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"

namespace orrery {

// Carries compute calls to the real device in one of two ways: straight through real_ when nothing
// is queued, or as a command id in out_ followed by its record and, for bulk data, a block of
// bytes. The order of the writes is the format, so the id comes first and the payload last.
// Programs and constant buffers are known to callers by the address of a ComputeProxy, which lets
// later calls name an object before its real handle exists. Reading a buffer back is the one call
// here that waits for the render thread.
void QueuedRenderDevice::SetComputeOption(int32_t value) {
  if (!queuing_) return real_->SetComputeOption(value);
  out_.Command(kCmdSetComputeOption);
  out_.Put(value);
}

// The sign is checked only on the queued path, because the size is cast to unsigned for the block:
// -1 would become 4294967295 bytes. When forwarding, the real device gets the size as it came.
void QueuedRenderDevice::SetStructuredBufferData(StructuredBufferHandle buffer, const void* data, int32_t size) {
  if (!queuing_) return real_->SetStructuredBufferData(buffer, data, size);
  if (size < 0) {
    RefuseCall("SetStructuredBufferData", size);
    return;
  }
  MarkNotRecordable();
  out_.Command(kCmdSetStructuredBufferData);
  out_.Put(StructuredDataRecord{buffer, size});
  out_.ChunkedBlock(data, static_cast<uint32_t>(size));
}

// The record carries the caller's own pointer, so the call must not return before the command has
// been performed; otherwise out could be gone when it is written. RingScope sends the command to
// the ring even while a recording is open, since waiting on a recording would never end.
void QueuedRenderDevice::GetStructuredBufferData(StructuredBufferHandle buffer, void* out, int32_t size) {
  if (SyncDirect()) return real_->GetStructuredBufferData(buffer, out, size);
  if (size < 0) {
    RefuseCall("GetStructuredBufferData", size);
    return;
  }
  RingScope ring(*this);
  out_.Command(kCmdGetStructuredBufferData);
  out_.Put(StructuredReadRecord{buffer, size, out});
  CommitAndWait();
}

void QueuedRenderDevice::CopyStructuredBufferCounter(StructuredBufferHandle source,
                                                     StructuredBufferHandle destination, int32_t byteOffset) {
  if (!queuing_) return real_->CopyStructuredBufferCounter(source, destination, byteOffset);
  out_.Command(kCmdCopyStructuredBufferCounter);
  out_.Put(StructuredCopyRecord{source, destination, byteOffset});
}

void QueuedRenderDevice::BindShaderWriteTexture(int32_t index, int32_t textureId) {
  if (!queuing_) return real_->BindShaderWriteTexture(index, textureId);
  out_.Command(kCmdBindShaderWriteTexture);
  out_.Put(IndexedValueRecord{index, textureId});
}

void QueuedRenderDevice::BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) {
  if (!queuing_) return real_->BindShaderWriteBuffer(index, buffer);
  out_.Command(kCmdBindShaderWriteBuffer);
  // The handle is narrowed to 32 bits so that buffers can share the index-and-value record used
  // for textures; the command id tells the two apart.
  out_.Put(IndexedValueRecord{index, static_cast<int32_t>(buffer)});
}

void QueuedRenderDevice::ClearShaderWriteBindings() {
  if (!queuing_) return real_->ClearShaderWriteBindings();
  out_.Command(kCmdClearShaderWriteBindings);
}

// The result is null for refused arguments or when no proxy could be allocated. Null code is
// accepted only with a size of 0: null with 8 is refused, null with 0 goes on. When queuing, a
// non-null handle says only that the creation was written to the stream, not that the device made
// the program.
ComputeProgramHandle QueuedRenderDevice::CreateComputeProgram(ComputeProgramHandle* outHandle, const void* code,
                                                              int32_t codeSize) {
  // Cleared before any check, so that every early return leaves the caller with null instead of an
  // old handle.
  if (outHandle != nullptr) *outHandle = nullptr;
  if (codeSize < 0 || (code == nullptr && codeSize != 0)) {
    RefuseCall("CreateComputeProgram", codeSize);
    return nullptr;
  }
  auto* proxy = ORRERY_NEW(ComputeProxy, kLabelDeviceObjects);
  if (proxy == nullptr) return nullptr;
  if (queuing_) {
    // The program must exist before a replay could use it.
    MarkNotRecordable();
    out_.Command(kCmdCreateComputeProgram);
    out_.Put(ComputeProgramRecord{proxy, codeSize});
    out_.ChunkedBlock(code, static_cast<uint32_t>(codeSize));
  } else {
    ComputeProgramHandle real = nullptr;
    real_->CreateComputeProgram(&real, code, codeSize);
    if (real == nullptr) {
      // Forwarding, the caller can learn that the device made nothing.
      ORRERY_DELETE(proxy, kLabelDeviceObjects);
      return nullptr;
    }
    proxy->realHandle = real;
  }
  auto* handle = reinterpret_cast<ComputeProgramHandle>(proxy);
  if (outHandle != nullptr) *outHandle = handle;
  return handle;
}

// Clears the caller's handle at once on both paths. A null pointer or an already cleared handle is
// ignored, so a second call through the same variable does nothing.
void QueuedRenderDevice::DestroyComputeProgram(ComputeProgramHandle* program) {
  if (program == nullptr || *program == nullptr) return;
  ComputeProxy* proxy = AsComputeProxy(*program);
  *program = nullptr;
  // When queuing, the proxy must outlive this call: commands already in the stream may still hold
  // its address, and its real handle may not be filled yet.
  if (queuing_) {
    out_.Command(kCmdDestroyComputeProgram);
    out_.Put(PointerRecord{proxy});
    return;
  }
  auto real = static_cast<ComputeProgramHandle>(proxy->realHandle);
  real_->DestroyComputeProgram(&real);
  ORRERY_DELETE(proxy, kLabelDeviceObjects);
}

// All sizes go out in one record with room for 16 proxies, hence the limit on count. A proxy that
// cannot be allocated leaves null in its own slot, and the others keep their index.
void QueuedRenderDevice::CreateComputeConstantBuffers(int32_t count, const int32_t sizes[],
                                                      ComputeConstantBufferHandle out[]) {
  if (out == nullptr) return;
  if (count < 0 || count > 16 || (count > 0 && sizes == nullptr)) {
    // The count may itself be the bad argument, so the clearing clamps it: 20 clears out[0] to
    // out[15], and -1 clears nothing.
    ClearComputeSlots(count, out);
    RefuseCall("CreateComputeConstantBuffers", count);
    return;
  }
  ComputeBuffersRecord record = {};
  record.count = count;
  for (int32_t i = 0; i < count; ++i) {
    auto* proxy = ORRERY_NEW(ComputeProxy, kLabelDeviceObjects);
    // The requested size travels in the proxy, as the record itself holds only the count and the
    // proxies.
    if (proxy != nullptr) proxy->size = sizes[i];
    record.proxies[i] = proxy;
    out[i] = reinterpret_cast<ComputeConstantBufferHandle>(proxy);
  }
  if (queuing_) {
    out_.Command(kCmdCreateComputeConstantBuffers);
    out_.Put(record);
    return;
  }
  ComputeConstantBufferHandle real[16] = {};
  real_->CreateComputeConstantBuffers(count, sizes, real);
  // The real handles come back by index, so each goes into the proxy made for the same slot.
  for (int32_t i = 0; i < count; ++i) {
    if (record.proxies[i] != nullptr) record.proxies[i]->realHandle = real[i];
  }
}

void QueuedRenderDevice::ClearComputeSlots(int32_t count, ComputeConstantBufferHandle buffers[]) {
  for (int32_t i = 0; buffers != nullptr && i < ComputeSlots(count); ++i) buffers[i] = nullptr;
}

// Clamps an out-of-range count where creation refuses it: 20 destroys the first 16 entries and a
// negative count destroys none. Null entries are allowed and keep their place.
void QueuedRenderDevice::DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) {
  if (buffers == nullptr) return;
  const int32_t slots = ComputeSlots(count);
  ComputeBuffersRecord record = {};
  record.count = slots;
  for (int32_t i = 0; i < slots; ++i) record.proxies[i] = AsComputeProxy(buffers[i]);
  // Must follow the loop above, which saves the proxies; clearing first would lose the only
  // addresses this call has.
  ClearComputeSlots(slots, buffers);
  if (queuing_) {
    out_.Command(kCmdDestroyComputeConstantBuffers);
    out_.Put(record);
    return;
  }
  ComputeConstantBufferHandle real[16] = {};
  for (int32_t i = 0; i < slots; ++i) {
    if (record.proxies[i] == nullptr) continue;
    // The real handle is copied out before its proxy is deleted, so the real device can be called
    // once for the whole array afterwards.
    real[i] = static_cast<ComputeConstantBufferHandle>(record.proxies[i]->realHandle);
    ORRERY_DELETE(record.proxies[i], kLabelDeviceObjects);
  }
  real_->DestroyComputeConstantBuffers(slots, real);
}

void QueuedRenderDevice::CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride,
                                                int32_t flags) {
  if (!queuing_) return real_->CreateStructuredBuffer(buffer, count, stride, flags);
  out_.Command(kCmdCreateStructuredBuffer);
  out_.Put(StructuredBufferRecord{buffer, count, stride, flags});
}

void QueuedRenderDevice::ReleaseStructuredBuffer(StructuredBufferHandle buffer) {
  if (!queuing_) return real_->ReleaseStructuredBuffer(buffer);
  out_.Command(kCmdReleaseStructuredBuffer);
  out_.Put(buffer);
}

// The count is clamped to 0 to 16 before anything else, and the four arrays may be null only when
// it comes out as 0. A negative totalSize is refused on both paths. The mask, offsets and bind
// indices are passed on unchanged.
void QueuedRenderDevice::UpdateComputeConstantBuffers(int32_t bufferCount, ComputeConstantBufferHandle buffers[16],
                                                      uint32_t dirtyMask, int32_t totalSize, const void* data,
                                                      const int32_t sizes[16], const int32_t offsets[16],
                                                      const int32_t bindIndices[16]) {
  const int32_t count = ComputeSlots(bufferCount);
  if (totalSize < 0 || (count > 0 && (buffers == nullptr || sizes == nullptr || offsets == nullptr ||
                                      bindIndices == nullptr))) {
    RefuseCall("UpdateComputeConstantBuffers", totalSize);
    return;
  }
  if (!queuing_) {
    ComputeConstantBufferHandle real[16] = {};
    // Callers hold proxies, which the real device does not know, so each is exchanged for its real
    // handle; null stays null.
    for (int32_t i = 0; i < count; ++i) real[i] = RealConstantBuffer(buffers[i]);
    return real_->UpdateComputeConstantBuffers(count, real, dirtyMask, totalSize, data, sizes, offsets, bindIndices);
  }
  ConstantBufferUpdateRecord record = {};
  record.count = count;
  record.dirtyMask = dirtyMask;
  record.totalSize = totalSize;
  for (int32_t i = 0; i < count; ++i) {
    // The proxy is stored, not its real handle, because the creating command may still be waiting
    // in the stream and the handle inside may be null now.
    record.proxies[i] = AsComputeProxy(buffers[i]);
    record.sizes[i] = sizes[i];
    record.offsets[i] = offsets[i];
    record.bindIndices[i] = bindIndices[i];
  }
  out_.Command(kCmdUpdateComputeConstantBuffers);
  out_.Put(record);
  out_.ChunkedBlock(data, static_cast<uint32_t>(totalSize));
}

// When queuing, the four groups are packed into one fixed-size record, each count clamped to 16 so
// that the copies stay inside its arrays. When forwarding, counts and arrays go on as given.
void QueuedRenderDevice::SetComputeResources(int32_t textureCount, const int32_t textureIds[16],
                                             const int32_t textureBindIndices[16], int32_t samplerCount,
                                             const int32_t samplerWords[16], int32_t bufferCount,
                                             const StructuredBufferHandle bufferHandles[16],
                                             const int32_t bufferBindIndices[16], int32_t writableCount,
                                             const StructuredBufferHandle writableBuffers[16],
                                             const int32_t writableTextureIds[16],
                                             const int32_t writableBindIndices[16]) {
  if (!queuing_) {
    return real_->SetComputeResources(textureCount, textureIds, textureBindIndices, samplerCount, samplerWords,
                                      bufferCount, bufferHandles, bufferBindIndices, writableCount, writableBuffers,
                                      writableTextureIds, writableBindIndices);
  }
  // A null source leaves the target at the zeros of the cleared record while the count stays: a
  // textureCount of 3 with null textureIds records three ids of 0.
  auto copy = [](auto* target, const auto* source, int32_t count) {
    for (int32_t i = 0; source != nullptr && i < count; ++i) target[i] = source[i];
  };
  ComputeResourcesRecord record = {};
  record.textureCount = ComputeSlots(textureCount);
  copy(record.textureIds, textureIds, record.textureCount);
  copy(record.textureBindIndices, textureBindIndices, record.textureCount);
  record.samplerCount = ComputeSlots(samplerCount);
  copy(record.samplerWords, samplerWords, record.samplerCount);
  record.bufferCount = ComputeSlots(bufferCount);
  copy(record.bufferHandles, bufferHandles, record.bufferCount);
  copy(record.bufferBindIndices, bufferBindIndices, record.bufferCount);
  record.writableCount = ComputeSlots(writableCount);
  copy(record.writableBuffers, writableBuffers, record.writableCount);
  copy(record.writableTextureIds, writableTextureIds, record.writableCount);
  copy(record.writableBindIndices, writableBindIndices, record.writableCount);
  out_.Command(kCmdSetComputeResources);
  out_.Put(record);
}

// A null program is ignored on both paths. The queued record names the proxy, so the real handle
// is looked up only after the creating command ahead of it has run.
void QueuedRenderDevice::DispatchComputeProgram(ComputeProgramHandle program, int32_t groupsX, int32_t groupsY,
                                                int32_t groupsZ) {
  if (program == nullptr) return;
  if (!queuing_) return real_->DispatchComputeProgram(RealComputeProgram(program), groupsX, groupsY, groupsZ);
  out_.Command(kCmdDispatchComputeProgram);
  out_.Put(DispatchRecord{AsComputeProxy(program), groupsX, groupsY, groupsZ});
  // Comes after the complete record, so that the dispatch does not depend on a later call to
  // commit it.
  out_.Commit();
}

}  // namespace orrery

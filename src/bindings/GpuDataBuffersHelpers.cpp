/*
 * Creates, fills, reads, binds and releases the structured buffers that scripts own. A release on
 * the main thread happens at once, while one on another thread only puts the pointer in a queue
 * guarded by a mutex. Creating a buffer, moving bytes and releasing on the main thread drain that
 * queue first. The binding and drawing functions pass on the buffer's device handle and check
 * indices and offsets before the device sees them.
 */
#include "bindings/GpuDataBuffersHelpers.h"

#include <mutex>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "mesh/ImmediateDrawing.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptExceptions.h"
#include "bindings/RenderEnvironmentHelpers.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/MaterialPropertySheet.h"

namespace orrery {

namespace {

// The draw arguments an indirect procedural draw reads: vertex count,
// instance count, first vertex, first instance.
constexpr int64_t kIndirectArgumentBytes = 16;

// Guards gQueued, which any thread may append to. A buffer in the queue belongs to it and is
// deleted when the queue is drained.
std::mutex gQueuedMutex;
std::vector<StructuredBuffer*> gQueued;

// The device buffer is released before the object holding its handle is deleted.
void ReleaseNow(StructuredBuffer* buffer) {
  buffer->Release();
  delete buffer;
}

}  // namespace

void ReleaseQueuedGpuDataBuffers() {
  std::vector<StructuredBuffer*> queued;
  {
    std::lock_guard<std::mutex> lock(gQueuedMutex);
    if (gQueued.empty()) return;
    // Takes the whole list under the lock and releases it outside, so threads that queue more
    // buffers do not wait for the device work.
    queued.swap(gQueued);
  }
  for (StructuredBuffer* buffer : queued) ReleaseNow(buffer);
}

// The count is a snapshot; another thread may add to the queue as soon as the lock is dropped.
size_t QueuedGpuDataBufferReleases() {
  std::lock_guard<std::mutex> lock(gQueuedMutex);
  return gQueued.size();
}

StructuredBuffer* NewGpuDataBufferForScript(int32_t count, int32_t stride, int32_t kind) {
  // Draining first gives back device buffers that are already finished with before a new one is
  // requested.
  ReleaseQueuedGpuDataBuffers();
  auto* buffer = new StructuredBuffer;
  if (!buffer->Create(count, stride, kind)) {
    delete buffer;
    RaiseEngineScriptException("%s", kGpuDataBufferNoDeviceText);
    return nullptr;
  }
  return buffer;
}

// Takes ownership: the pointer must not be used or released again afterwards, even when the buffer
// is only queued. Null is ignored.
void ReleaseGpuDataBuffer(StructuredBuffer* buffer) {
  if (buffer == nullptr) return;
  if (IsMainThread()) {
    ReleaseQueuedGpuDataBuffers();
    ReleaseNow(buffer);
    return;
  }
  std::lock_guard<std::mutex> lock(gQueuedMutex);
  gQueued.push_back(buffer);
}

void SetGpuDataBufferBytes(StructuredBuffer& buffer, const void* elements, int32_t count, size_t elementSize) {
  ReleaseQueuedGpuDataBuffers();
  if (count <= 0) return;
  // Both factors are widened before multiplying, since 100,000,000 elements of 64 bytes make
  // 6,400,000,000 bytes, more than 32 bits hold.
  buffer.SetData(elements, static_cast<int64_t>(count) * static_cast<int64_t>(elementSize));
}

void GetGpuDataBufferBytes(StructuredBuffer& buffer, void* elements, int32_t count, size_t elementSize) {
  ReleaseQueuedGpuDataBuffers();
  if (count <= 0) return;
  buffer.GetData(elements, static_cast<int64_t>(count) * static_cast<int64_t>(elementSize));
}

void SetMaterialBufferForScript(MaterialAsset& material, const LabeledString& name, StructuredBuffer* buffer) {
  material.SetBuffer(PropertyIdForScript(name), static_cast<int32_t>(GpuDataBufferHandle(buffer)));
}

void SetGlobalBufferForScript(const LabeledString& name, StructuredBuffer* buffer) {
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) {
    sheet->SetBuffer(PropertyIdForScript(name), static_cast<int32_t>(GpuDataBufferHandle(buffer)));
  }
}

void SetRandomWriteBufferForScript(int32_t index, StructuredBuffer& buffer) {
  RenderDevice* device = GetRenderDevice();
  // Without a device the limit is 0, so the check below refuses every index and the device is not
  // null past it. With 8 targets offered, 0 to 7 pass.
  const int32_t offered = device != nullptr ? GetGraphicsCapabilities().maxShaderWriteTargets : 0;
  if (index < 0 || index >= offered) {
    ReportErrorString(FormatString(kGpuDataBufferWriteIndexText, offered, index), 0, __FILE__, __LINE__,
                      kReportError);
    return;
  }
  device->BindShaderWriteBuffer(index, buffer.handle);
}

void DrawProceduralIndirectForScript(int32_t topology, StructuredBuffer* buffer, int32_t argumentOffset) {
  if (GetRenderDevice() == nullptr) return;
  // The constant is 64-bit, so the sum cannot wrap for a large offset. In a 48-byte buffer offset
  // 32 passes, as 32 + 16 = 48, while 36 is refused because it would end at 52. A null buffer or a
  // zero handle skips this check.
  if (buffer != nullptr && buffer->handle != 0 &&
      (argumentOffset < 0 || argumentOffset % 4 != 0 || argumentOffset + kIndirectArgumentBytes > buffer->ByteSize())) {
    ReportErrorString(FormatString(kGpuDataBufferIndirectOffsetText, argumentOffset,
                                   static_cast<long long>(buffer->ByteSize())),
                      0, __FILE__, __LINE__, kReportError);
    return;
  }
  // The drawing code reports a device without indirect draws and a missing
  // buffer itself.
  DrawProceduralIndirect(topology, buffer != nullptr ? &buffer->handle : nullptr, argumentOffset);
}

void CopyGpuDataBufferCountForScript(StructuredBuffer* source, StructuredBuffer* destination, int32_t byteOffset) {
  if (source == nullptr || destination == nullptr || source->handle == 0 || destination->handle == 0 ||
      !source->KeepsCounter()) {
    return;
  }
  // The four counter bytes must fit whole: in a 16-byte destination offset 12 passes and 16 is
  // refused.
  if (byteOffset < 0 || byteOffset % 4 != 0 || byteOffset + int64_t{4} > destination->ByteSize()) {
    ReportErrorString(FormatString(kGpuDataBufferCounterOffsetText, byteOffset,
                                   static_cast<long long>(destination->ByteSize())),
                      0, __FILE__, __LINE__, kReportError);
    return;
  }
  CopyStructuredBufferCount(source, destination, byteOffset);
}

}  // namespace orrery

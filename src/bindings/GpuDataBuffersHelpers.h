// Native half of the scripts' GPU data buffers: making and releasing them
// (a release from the collector's thread waits for the main thread, where
// the device lives), moving bytes in and out of value arrays, and the
// entries that hand a buffer's device handle to materials, the global
// values, the random-write targets and the indirect draws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/LabeledString.h"
#include "shader/compute/StructuredBuffer.h"

namespace orrery {

class MaterialAsset;

// Messages of the refused buffer operations.
inline constexpr const char* kGpuDataBufferNoDeviceText = "A GPU data buffer needs a graphics device";
inline constexpr const char* kGpuDataBufferWriteIndexText =
    "Drawing.SetRandomWriteBuffer: the device offers %d random-write targets, so index %d cannot be set";
inline constexpr const char* kGpuDataBufferIndirectOffsetText =
    "Drawing.DrawProceduralIndirect: the draw arguments (16 bytes) at byte offset %d do not lie on a 4-byte "
    "boundary inside the buffer of %lld bytes";
inline constexpr const char* kGpuDataBufferCounterOffsetText =
    "GpuDataBuffer.CopyCount: the counter (4 bytes) at byte offset %d does not lie on a 4-byte boundary inside "
    "the destination of %lld bytes";

// A new buffer with a device buffer behind it; raises the engine's
// exception (and returns null) when the device cannot make it.
StructuredBuffer* NewGpuDataBufferForScript(int32_t count, int32_t stride, int32_t kind);
// Safe on any thread: on the main thread the device buffer goes at once,
// elsewhere it is queued for the main thread's next buffer operation.
void ReleaseGpuDataBuffer(StructuredBuffer* buffer);
// Releases what other threads queued (main thread only).
void ReleaseQueuedGpuDataBuffers();
// How many releases wait for the main thread.
size_t QueuedGpuDataBufferReleases();

// Element arrays in and out; the bytes moved follow StructuredBuffer's
// size rule.
void SetGpuDataBufferBytes(StructuredBuffer& buffer, const void* elements, int32_t count, size_t elementSize);
void GetGpuDataBufferBytes(StructuredBuffer& buffer, void* elements, int32_t count, size_t elementSize);

// The device handle a buffer argument hands on (0 for null).
inline StructuredBufferHandle GpuDataBufferHandle(const StructuredBuffer* buffer) {
  return buffer != nullptr ? buffer->handle : 0;
}
void SetMaterialBufferForScript(MaterialAsset& material, const LabeledString& name, StructuredBuffer* buffer);
void SetGlobalBufferForScript(const LabeledString& name, StructuredBuffer* buffer);
// Binds the buffer for random writes; an index the device does not offer
// is reported and nothing changes.
void SetRandomWriteBufferForScript(int32_t index, StructuredBuffer& buffer);
// The arguments must lie whole and aligned in the buffer; a refused draw
// is reported and draws nothing.
void DrawProceduralIndirectForScript(int32_t topology, StructuredBuffer* buffer, int32_t argumentOffset);
// Nothing without both buffers or when the source keeps no counter; an
// offset outside the destination is reported.
void CopyGpuDataBufferCountForScript(StructuredBuffer* source, StructuredBuffer* destination, int32_t byteOffset);

}  // namespace orrery

/*
 * Moves bytes between caller memory and device storage through a handle that is 0 while no buffer
 * exists. Create must succeed before SetData or GetData moves anything; both size their transfer
 * through TransferSize, so an oversized request is cut down, not refused. The shape fields outlive
 * Release, so the handle alone tells whether storage is held.
 */
#include "shader/compute/StructuredBuffer.h"

#include <algorithm>

#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

bool IsValidStructuredBufferShape(int32_t count, int32_t stride, int32_t kind) {
  if (count <= 0 || stride <= 0 || stride > kMaxStructuredBufferStride) return false;
  if ((kind & ~kStructuredBufferKinds) != 0) return false;
  // Widened before multiplying: 2,097,152 elements of 2048 bytes make 2^32, which overflows 32
  // bits and could slip under the limit.
  return static_cast<int64_t>(count) * stride <= kMaxStructuredBufferBytes;
}

bool StructuredBuffer::Create(int32_t newCount, int32_t newStride, int32_t newKind) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || !IsValidStructuredBufferShape(newCount, newStride, newKind)) return false;
  // Comes after the checks, so a refused call leaves the present buffer and its shape untouched.
  Release();
  count = newCount;
  stride = newStride;
  kind = newKind;
  RenderDevice::NewStructuredBufferHandle(&handle);
  device->CreateStructuredBuffer(handle, count, stride, kind);
  return true;
}

void StructuredBuffer::Release() {
  if (handle == 0) return;
  if (RenderDevice* device = GetRenderDevice()) device->ReleaseStructuredBuffer(handle);
  handle = 0;
}

int32_t StructuredBuffer::TransferSize(int64_t byteCount) const {
  if (handle == 0 || stride <= 0 || byteCount <= 0) return 0;
  const int64_t n = std::min(ByteSize(), byteCount);
  // With 10 elements of 12 bytes and a 50-byte request, min gives 50, 50 % 12 is 2, and 48 bytes
  // move.
  return static_cast<int32_t>(n - n % stride);
}

int32_t StructuredBuffer::SetData(const void* data, int64_t byteCount) {
  RenderDevice* device = GetRenderDevice();
  const int32_t n = data != nullptr ? TransferSize(byteCount) : 0;
  if (n == 0 || device == nullptr) return 0;
  device->SetStructuredBufferData(handle, data, n);
  return n;
}

int32_t StructuredBuffer::GetData(void* out, int64_t byteCount) {
  RenderDevice* device = GetRenderDevice();
  const int32_t n = out != nullptr ? TransferSize(byteCount) : 0;
  if (n == 0 || device == nullptr) return 0;
  device->GetStructuredBufferData(handle, out, n);
  return n;
}

bool CopyStructuredBufferCount(const StructuredBuffer* source, const StructuredBuffer* destination,
                               int32_t byteOffset) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || source == nullptr || destination == nullptr || source->handle == 0 ||
      destination->handle == 0 || !source->KeepsCounter()) {
    return false;
  }
  device->CopyStructuredBufferCounter(source->handle, destination->handle, byteOffset);
  return true;
}

}  // namespace orrery

// A GPU data buffer that scripts create, fill, read back and hand to
// programs: a count of elements of one stride, a kind, and the device
// handle of its storage. Every device operation goes to the current
// RenderDevice.
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

// Kind bits: raw (byte-addressed) storage, an append buffer and a buffer
// with a counter (both keep a hidden counter), and draw arguments.
inline constexpr int32_t kStructuredBufferRaw = 1;
inline constexpr int32_t kStructuredBufferAppend = 2;
inline constexpr int32_t kStructuredBufferCounter = 4;
inline constexpr int32_t kStructuredBufferDrawArguments = 0x100;
inline constexpr int32_t kStructuredBufferKinds =
    kStructuredBufferRaw | kStructuredBufferAppend | kStructuredBufferCounter | kStructuredBufferDrawArguments;
// Limits of one buffer: the element size a program can address and the
// bytes of the whole buffer.
inline constexpr int32_t kMaxStructuredBufferStride = 2048;
inline constexpr int64_t kMaxStructuredBufferBytes = int64_t{1} << 28;

// True for a count, stride and kind that Create accepts.
bool IsValidStructuredBufferShape(int32_t count, int32_t stride, int32_t kind);

struct StructuredBuffer {
  int32_t count = 0;
  int32_t stride = 0;
  int32_t kind = 0;
  StructuredBufferHandle handle = 0;  // 0 = none

  // Stores the shape, takes a new handle and creates the device buffer;
  // false (nothing made) for a shape IsValidStructuredBufferShape refuses
  // or without a device.
  bool Create(int32_t count, int32_t stride, int32_t kind);
  // Releases the device buffer; the handle becomes 0.
  void Release();
  // min(count x stride, byteCount) rounded down to whole strides; 0 for no
  // handle or no bytes.
  int32_t TransferSize(int64_t byteCount) const;
  // Upload and read-back of TransferSize(byteCount) bytes; nothing for no
  // data, no bytes or no handle. Return the bytes moved.
  int32_t SetData(const void* data, int64_t byteCount);
  int32_t GetData(void* out, int64_t byteCount);
  int64_t ByteSize() const { return static_cast<int64_t>(count) * stride; }
  bool KeepsCounter() const { return (kind & (kStructuredBufferAppend | kStructuredBufferCounter)) != 0; }
};

// Copies the source's hidden counter into the destination at the byte
// offset, when both exist with handles and the source keeps a counter;
// otherwise nothing (false).
bool CopyStructuredBufferCount(const StructuredBuffer* source, const StructuredBuffer* destination,
                               int32_t byteOffset);

}  // namespace orrery

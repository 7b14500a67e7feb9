/*
 * Backs each buffer handle with a zero-filled byte vector in one map. Create sizes the entry that
 * Set, Get and CopyCounter then work on, and Release drops it. Copies start at byte 0 and are cut
 * to the buffer's size.
 */
#include "gfx/gl/KeptDataBuffers.h"

#include <algorithm>
#include <cstring>

namespace orrery {

namespace {

// The most bytes kept for one buffer.
constexpr int64_t kMaxKeptBufferBytes = int64_t{1} << 28;

}  // namespace

void KeptDataBuffers::Create(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) {
  // The callers check the sizes; a size that is still not sane makes no
  // buffer rather than a huge one.
  const int64_t bytes = static_cast<int64_t>(count) * stride;
  // The product is taken in 64 bits, so 65536 * 65536 gives 4294967296, over the limit, instead of
  // wrapping to 0. A refused size leaves an earlier buffer of this handle as it was.
  if (buffer == 0 || count <= 0 || stride <= 0 || bytes > kMaxKeptBufferBytes) return;
  Buffer& kept = buffers_[buffer];
  kept.count = count;
  kept.stride = stride;
  kept.flags = flags;
  kept.bytes.assign(static_cast<size_t>(bytes), 0);
  kept.counter = 0;
}

void KeptDataBuffers::Release(StructuredBufferHandle buffer) { buffers_.erase(buffer); }

void KeptDataBuffers::Set(StructuredBufferHandle buffer, const void* data, int32_t size) {
  const auto found = buffers_.find(buffer);
  if (found == buffers_.end() || data == nullptr || size <= 0) return;
  const size_t n = std::min(static_cast<size_t>(size), found->second.bytes.size());
  std::memcpy(found->second.bytes.data(), data, n);
}

void KeptDataBuffers::Get(StructuredBufferHandle buffer, void* out, int32_t size) const {
  const auto found = buffers_.find(buffer);
  if (found == buffers_.end() || out == nullptr || size <= 0) return;
  // Bytes of out past the buffer's size are left unwritten.
  const size_t n = std::min(static_cast<size_t>(size), found->second.bytes.size());
  std::memcpy(out, found->second.bytes.data(), n);
}

void KeptDataBuffers::CopyCounter(StructuredBufferHandle source, StructuredBufferHandle destination,
                                  int32_t byteOffset) {
  const auto from = buffers_.find(source);
  const auto to = buffers_.find(destination);
  if (from == buffers_.end() || to == buffers_.end() || byteOffset < 0 || (byteOffset & 3) != 0) return;
  std::vector<uint8_t>& bytes = to->second.bytes;
  // The four bytes must fit whole: in a 16-byte buffer offset 12 passes and 16 is refused.
  if (static_cast<size_t>(byteOffset) + sizeof(uint32_t) > bytes.size()) return;
  std::memcpy(bytes.data() + byteOffset, &from->second.counter, sizeof(uint32_t));
}

// The pointer holds until the buffer is released or the map cleared; adding other buffers doesn't
// move it.
const KeptDataBuffers::Buffer* KeptDataBuffers::Find(StructuredBufferHandle buffer) const {
  const auto found = buffers_.find(buffer);
  return found != buffers_.end() ? &found->second : nullptr;
}

}  // namespace orrery

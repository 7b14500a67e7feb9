/*
 * Maintains a circular doubly linked list of vertex buffers and the per-stream mode and mapped
 * bytes. Each buffer embeds its own list node, which points back to it from construction on;
 * destruction takes the node out, so no neighbour keeps a link to dead memory.
 */
#include "render/device/GpuVertexBuffer.h"

#include <cstring>

namespace orrery {

void VertexBufferListNode::Unlink() {
  // A null link marks a node in no list, so unlinking twice is harmless.
  if (next == nullptr) return;
  previous->next = next;
  next->previous = previous;
  previous = nullptr;
  next = nullptr;
}

void VertexBufferListNode::InsertAfter(VertexBufferListNode* position) {
  // Leaves any old list first; `position` must itself be linked, because its next node is
  // dereferenced below.
  Unlink();
  previous = position;
  next = position->next;
  position->next->previous = this;
  position->next = this;
}

GpuVertexBuffer::GpuVertexBuffer() {
  listNode_.buffer = this;
  std::memset(streams_, 0, sizeof(streams_));
  std::memset(streamMode_, 0, sizeof(streamMode_));
  std::memset(streamMapped_, 0, sizeof(streamMapped_));
}

GpuVertexBuffer::~GpuVertexBuffer() { listNode_.Unlink(); }

void GpuVertexBuffer::SetStreamMode(int32_t stream, uint8_t mode) {
  if (stream >= 0 && stream < kVertexStreamCount) streamMode_[stream] = mode;
}

bool GpuVertexBuffer::IsStreamMapped(int32_t stream) const {
  return stream >= 0 && stream < kVertexStreamCount && streamMapped_[stream] != 0;
}

uint8_t GpuVertexBuffer::GetStreamMode(int32_t stream) const {
  return stream >= 0 && stream < kVertexStreamCount ? streamMode_[stream] : kStreamStatic;
}

int32_t DynamicVertexBufferBase::ChunkPrimitiveCount() const {
  if (channelMask_ == 0) return 0;
  int32_t count = 0;
  switch (primitiveKind_) {
    case kDynamicTriangleStrip: count = vertexCount_ - 2; break;
    case kDynamicQuads: count = vertexCount_ / 2; break;
    case kDynamicIndexedTriangleStrip: count = indexCount_ - 2; break;
    default: count = indexCount_ / 3; break;
  }
  // A strip of one vertex would give -1, which becomes 0.
  return count < 0 ? 0 : count;
}

}  // namespace orrery

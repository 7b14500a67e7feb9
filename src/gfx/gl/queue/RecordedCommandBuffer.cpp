#include "gfx/gl/queue/RecordedCommandBuffer.h"

#include "gfx/gl/queue/QueuedRenderDevice.h"

namespace orrery {

RecordedCommandBuffer::RecordedCommandBuffer(QueuedRenderDevice* device, const uint8_t* bytes, uint32_t size,
                                             std::vector<RecordedCommandBuffer*>&& heldBuffers,
                                             const PropertyPatchList& patches)
    : device_(device), bytes_(bytes, bytes + size), heldBuffers_(std::move(heldBuffers)), patches_(patches) {}

RecordedCommandBuffer::~RecordedCommandBuffer() {
  for (RecordedCommandBuffer* held : heldBuffers_) held->Release();
}

void RecordedCommandBuffer::Play() { device_->PlayRecording(this); }

void RecordedCommandBuffer::Release() {
  // The last reference may go on the render thread (after a replay) or on
  // the thread that owns the buffer.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace orrery

#include "gfx/gl/queue/RecordedCommandBuffer.h"

#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

RecordedCommandBuffer::RecordedCommandBuffer(QueuedRenderDevice* device, const uint8_t* bytes, uint32_t size,
                                             std::vector<RecordedCommandBuffer*>&& heldBuffers,
                                             const PropertyPatchList& patches)
    : device_(device), bytes_(bytes, bytes + size), heldBuffers_(std::move(heldBuffers)), patches_(patches) {}

namespace {

// Released buffers kept with their storage for the next recordings: passes
// recorded again every frame (recordings that cannot be kept, keys that
// change) then take no heap blocks. The last reference may go on the
// render thread: the list takes a lock. Beyond the cap buffers are freed.
constexpr size_t kKeptBufferCap = 256;

struct KeptBuffers {
  PlatformMutex lock;
  std::vector<RecordedCommandBuffer*> buffers;
};

KeptBuffers& GetKeptBuffers() {
  static KeptBuffers* kept = new KeptBuffers;  // lives for the whole run
  return *kept;
}

}  // namespace

RecordedCommandBuffer* RecordedCommandBuffer::Make(QueuedRenderDevice* device, const uint8_t* bytes, uint32_t size,
                                                   std::vector<RecordedCommandBuffer*>& heldBuffers,
                                                   const PropertyPatchList& patches) {
  RecordedCommandBuffer* buffer = nullptr;
  KeptBuffers& kept = GetKeptBuffers();
  kept.lock.Lock();
  if (!kept.buffers.empty()) {
    buffer = kept.buffers.back();
    kept.buffers.pop_back();
  }
  kept.lock.Unlock();
  if (buffer == nullptr) {
    buffer = new RecordedCommandBuffer(device, bytes, size, std::vector<RecordedCommandBuffer*>(), patches);
  } else {
    buffer->device_ = device;
    buffer->references_.store(1, std::memory_order_relaxed);
    buffer->bytes_.assign(bytes, bytes + size);
    buffer->patches_ = patches;
    buffer->fogMode = -1;
    buffer->programsSet = false;
    for (bool& bound : buffer->stageBound) bound = false;
  }
  buffer->heldBuffers_.swap(heldBuffers);
  return buffer;
}

void RecordedCommandBuffer::ReleaseHeldBuffers() {
  for (RecordedCommandBuffer* held : heldBuffers_) held->Release();
  heldBuffers_.clear();
}

RecordedCommandBuffer::~RecordedCommandBuffer() { ReleaseHeldBuffers(); }

void RecordedCommandBuffer::Play() { device_->PlayRecording(this); }

void RecordedCommandBuffer::Release() {
  // The last reference may go on the render thread (after a replay) or on
  // the thread that owns the buffer.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ReleaseHeldBuffers();
  KeptBuffers& kept = GetKeptBuffers();
  kept.lock.Lock();
  const bool keep = kept.buffers.size() < kKeptBufferCap;
  if (keep) kept.buffers.push_back(this);
  kept.lock.Unlock();
  if (!keep) delete this;
}

}  // namespace orrery

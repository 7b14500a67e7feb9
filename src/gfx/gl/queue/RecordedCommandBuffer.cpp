#include "gfx/gl/queue/RecordedCommandBuffer.h"

#include <algorithm>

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
  // Buffers alive that go back to the list when released.
  size_t made = 0;
  RecordedCommandBuffer::StorageSizes largest;
};

KeptBuffers& GetKeptBuffers() {
  static KeptBuffers* kept = new KeptBuffers;  // lives for the whole run
  return *kept;
}

}  // namespace

void RecordedCommandBuffer::ReserveStorage(const StorageSizes& sizes) {
  bytes_.reserve(sizes.bytes);
  heldBuffers_.reserve(sizes.held);
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
    patches_.Reserve(static_cast<PropertyPatchKind>(kind), sizes.patches[kind]);
}

RecordedCommandBuffer* RecordedCommandBuffer::Make(QueuedRenderDevice* device, const uint8_t* bytes, uint32_t size,
                                                   std::vector<RecordedCommandBuffer*>& heldBuffers,
                                                   const PropertyPatchList& patches) {
  RecordedCommandBuffer* buffer = nullptr;
  size_t spares = 0;
  KeptBuffers& kept = GetKeptBuffers();
  kept.lock.Lock();
  StorageSizes& largest = kept.largest;
  largest.bytes = std::max(largest.bytes, static_cast<size_t>(size));
  largest.held = std::max(largest.held, heldBuffers.size());
  for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
    largest.patches[kind] = std::max(largest.patches[kind], patches.Get(static_cast<PropertyPatchKind>(kind)).size());
  const StorageSizes sizes = largest;
  if (!kept.buffers.empty()) {
    buffer = kept.buffers.back();
    kept.buffers.pop_back();
  } else {
    // Every buffer made is in use: the replays queued for the render thread
    // hold more of them than before. As many again are made now (one at
    // least), so that the count in use can double before this happens
    // again.
    spares = std::min(std::max<size_t>(kept.made, 1), kKeptBufferCap - std::min(kKeptBufferCap, kept.made + 1));
    kept.made += 1 + spares;
    kept.buffers.reserve(std::min(kKeptBufferCap, kept.made));
  }
  kept.lock.Unlock();
  if (buffer == nullptr) {
    buffer = new RecordedCommandBuffer(device);
    for (size_t i = 0; i < spares; ++i) {
      auto* spare = new RecordedCommandBuffer(device);
      spare->ReserveStorage(sizes);
      spare->references_.store(0, std::memory_order_relaxed);
      kept.lock.Lock();
      kept.buffers.push_back(spare);
      kept.lock.Unlock();
    }
  }
  buffer->ReserveStorage(sizes);
  buffer->device_ = device;
  buffer->references_.store(1, std::memory_order_relaxed);
  buffer->bytes_.assign(bytes, bytes + size);
  buffer->patches_ = patches;
  buffer->fogMode = -1;
  buffer->programsSet = false;
  for (bool& bound : buffer->stageBound) bound = false;
  buffer->heldBuffers_.swap(heldBuffers);
  // The caller records its next buffers' plays into the list it got back.
  heldBuffers.reserve(sizes.held);
  return buffer;
}

size_t RecordedCommandBuffer::GetKeptBufferCount() {
  KeptBuffers& kept = GetKeptBuffers();
  kept.lock.Lock();
  const size_t count = kept.buffers.size();
  kept.lock.Unlock();
  return count;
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
  if (keep) {
    kept.buffers.push_back(this);
  } else if (kept.made > 0) {
    --kept.made;
  }
  kept.lock.Unlock();
  if (!keep) delete this;
}

}  // namespace orrery

// A recorded command buffer: device calls of the queued device recorded
// once (between BeginStateCapture and the end of the recording) and
// replayed on the real device as often as wanted, by the render thread or,
// without one, on the calling thread. The bytes are the command stream's own
// format and end with the end-of-recording command. Values the recording
// took from properties that can change are patched at every replay.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/gl/queue/PropertyPatchList.h"
#include "render/device/RecordedPassBuffers.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class QueuedRenderDevice;

class RecordedCommandBuffer final : public StateCaptureRecord {
 public:
  // The storage of a recording: the largest one made so far gives every
  // buffer its room.
  struct StorageSizes {
    size_t bytes = 0;
    size_t held = 0;
    size_t patches[kPatchKindCount] = {};
  };

  // Copies the bytes; takes over the references of the buffers the
  // recording plays (each stays alive as long as this one does).
  RecordedCommandBuffer(QueuedRenderDevice* device, const uint8_t* bytes, uint32_t size,
                        std::vector<RecordedCommandBuffer*>&& heldBuffers, const PropertyPatchList& patches);
  // The same from a released buffer kept for reuse when there is one (its
  // byte and patch storage taken over), else a new one. `heldBuffers` is
  // swapped with the buffer's emptied list, so the caller keeps storage too.
  // Every buffer, kept or new, gets room for the largest recording made so
  // far, and when no kept buffer is free as many spares again are made, so
  // that recordings made again every frame reach a point where they take
  // no heap blocks however the replays of the render thread fall.
  static RecordedCommandBuffer* Make(QueuedRenderDevice* device, const uint8_t* bytes, uint32_t size,
                                     std::vector<RecordedCommandBuffer*>& heldBuffers,
                                     const PropertyPatchList& patches);

  // Released buffers waiting for the next recordings (for tests and
  // diagnostics).
  static size_t GetKeptBufferCount();

  void Play() override;
  void Release() override;
  void AddReference() { references_.fetch_add(1, std::memory_order_relaxed); }
  int32_t GetReferenceCount() const { return references_.load(std::memory_order_acquire); }

  const uint8_t* Bytes() const { return bytes_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  const PropertyPatchList& GetPatches() const { return patches_; }

  // Writes the values of one replay (made by the patch list's
  // WriteCurrentValues) into the recorded bytes, right before they are
  // read; on the thread that executes the replay.
  void StoreReplayValues(const uint8_t* values, uint32_t valueBytes) {
    patches_.StoreValues(values, valueBytes, bytes_.data(), Size());
  }

  // What the client's caches must follow after a replay: the fog mode the
  // recording left (-1 = it set none), and the program stages it bound.
  int32_t fogMode = -1;
  bool programsSet = false;
  bool stageBound[kProgramStageCount] = {};

 private:
  explicit RecordedCommandBuffer(QueuedRenderDevice* device) : device_(device) {}
  ~RecordedCommandBuffer();
  void ReleaseHeldBuffers();
  void ReserveStorage(const StorageSizes& sizes);

  QueuedRenderDevice* device_;
  std::atomic<int32_t> references_{1};
  std::vector<uint8_t> bytes_;
  std::vector<RecordedCommandBuffer*> heldBuffers_;
  PropertyPatchList patches_;
};

}  // namespace orrery

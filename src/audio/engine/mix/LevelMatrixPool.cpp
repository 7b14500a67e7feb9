/*
 * Lends zeroed matrices from an array of slots that Acquire creates on demand. Acquire prefers an
 * idle matrix that is large enough over a new allocation, Release only marks a slot idle, and
 * FreeAll gives the memory back. Nothing here locks, so Acquire and Release on one pool must not
 * overlap.
 */
#include "audio/engine/mix/LevelMatrixPool.h"

#include <cstring>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {
constexpr int32_t kMaxMatrixChannels = 16;
// Slots beyond any channel count the system accepts.
constexpr int32_t kMaxSlots = 4096;
}  // namespace

AudioResult LevelMatrixPool::Acquire(float** matrix) {
  if (matrix == nullptr) return kAudioInvalidArgument;
  *matrix = nullptr;
  if (query_ == nullptr) return kAudioInvalidArgument;
  const LevelMatrixCounts counts = query_(system_);
  if (counts.rows < 1 || counts.rows > kMaxMatrixChannels || counts.columns < 1 ||
      counts.columns > kMaxMatrixChannels || counts.slots < 0 || counts.slots > kMaxSlots)
    return kAudioInvalidArgument;
  const int32_t floats = counts.rows * counts.columns;
  // The array is made once, with the count of that moment; later calls walk slotCount_ entries
  // even when the query reports another number. The search below reads the entries at once, so
  // they must come back from the allocation zeroed.
  if (slots_ == nullptr) {
    if (counts.slots == 0) return kAudioExhausted;
    slots_ = static_cast<Slot*>(GetEnginePool().Alloc(sizeof(Slot) * counts.slots, __FILE__, __LINE__,
                                                      kMemoryTypeChannels, true));
    if (slots_ == nullptr) return kAudioOutOfMemory;
    slotCount_ = counts.slots;
  }
  int32_t empty = -1;
  for (int32_t i = 0; i < slotCount_; ++i) {
    Slot& slot = slots_[i];
    if (slot.matrix == nullptr) {
      if (empty < 0) empty = i;
      continue;
    }
    if (slot.inUse != 0) continue;
    // With 2 rows and 6 columns floats is 12: an idle matrix of 8 floats is freed and its slot
    // counts as empty, while one of 16 is lent with its first 12 floats cleared and keeps its
    // recorded size of 16.
    if (slot.floats < floats) {
      // Made for smaller counts: a matrix too small is never lent.
      GetEnginePool().Free(slot.matrix, __FILE__, __LINE__);
      slot.matrix = nullptr;
      slot.floats = 0;
      if (empty < 0 || i < empty) empty = i;
      continue;
    }
    std::memset(slot.matrix, 0, sizeof(float) * floats);
    slot.inUse = 1;
    *matrix = slot.matrix;
    return kAudioOk;
  }
  if (empty < 0) return kAudioExhausted;
  float* block = static_cast<float*>(
      GetEnginePool().Alloc(sizeof(float) * floats, __FILE__, __LINE__, kMemoryTypeChannels, true));
  if (block == nullptr) return kAudioOutOfMemory;
  slots_[empty].matrix = block;
  slots_[empty].floats = floats;
  slots_[empty].inUse = 1;
  *matrix = block;
  return kAudioOk;
}

AudioResult LevelMatrixPool::Release(const float* matrix) {
  if (slots_ == nullptr || matrix == nullptr) return kAudioOk;
  for (int32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i].matrix == matrix) {
      slots_[i].inUse = 0;
      break;
    }
  }
  return kAudioOk;
}

// Matrices still on loan are freed too, so borrowed pointers are dead afterwards. The next Acquire
// makes a new array from the counts of that time.
AudioResult LevelMatrixPool::FreeAll() {
  if (slots_ == nullptr) return kAudioOk;
  for (int32_t i = 0; i < slotCount_; ++i)
    if (slots_[i].matrix != nullptr) GetEnginePool().Free(slots_[i].matrix, __FILE__, __LINE__);
  GetEnginePool().Free(slots_, __FILE__, __LINE__);
  slots_ = nullptr;
  slotCount_ = 0;
  return kAudioOk;
}

AudioResult LevelMatrixPool::GetMemoryUsed(MemoryUsageTracker* tracker) const {
  if (slots_ == nullptr) return kAudioOk;
  MemoryAdd(tracker, kMemoryTypeChannels, static_cast<int64_t>(sizeof(Slot)) * slotCount_);
  for (int32_t i = 0; i < slotCount_; ++i)
    if (slots_[i].matrix != nullptr)
      MemoryAdd(tracker, kMemoryTypeChannels, static_cast<int64_t>(sizeof(float)) * slots_[i].floats);
  return kAudioOk;
}

}  // namespace orrery

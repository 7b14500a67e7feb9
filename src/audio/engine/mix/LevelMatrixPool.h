// Float matrices that channels borrow to keep explicit input-to-speaker
// levels (one row per input channel): one slot per engine channel, each
// slot's matrix allocated on first use and kept for reuse.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class MemoryUsageTracker;

// The counts the pool reads from its system at every call: one slot per
// channel, rows = input channels, columns = output channels.
struct LevelMatrixCounts {
  int32_t slots;
  int32_t rows;
  int32_t columns;
};

class LevelMatrixPool {
 public:
  using CountsQuery = LevelMatrixCounts (*)(const void* system);

  LevelMatrixPool() = default;
  ~LevelMatrixPool() { FreeAll(); }
  LevelMatrixPool(const LevelMatrixPool&) = delete;
  LevelMatrixPool& operator=(const LevelMatrixPool&) = delete;

  // The system whose counts are read (through query) at each call.
  void SetSystem(const void* system, CountsQuery query) {
    system_ = system;
    query_ = query;
  }

  // A zeroed matrix of rows x columns floats. 33 when every slot holds a
  // matrix in use (also with no slots), 43 when memory runs out, 37 when the
  // counts are outside 1..16 or no system is set.
  AudioResult Acquire(float** matrix);
  // The slot holding matrix becomes free; 0 also when no slot holds it.
  AudioResult Release(const float* matrix);
  AudioResult FreeAll();
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker) const;

 private:
  struct Slot {
    uint8_t inUse;
    int32_t floats;  // size of matrix
    float* matrix;
  };

  const void* system_ = nullptr;
  CountsQuery query_ = nullptr;
  Slot* slots_ = nullptr;
  int32_t slotCount_ = 0;  // the slot count the array was made with
};

}  // namespace orrery

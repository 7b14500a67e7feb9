/*
 * Records which source channel feeds each shader input slot, and tracks whether every bound slot
 * still uses its default source. Bind and Unbind change the table; UpdateDefault works the flag
 * out again from it.
 */
#include "render/device/VertexBatchLayout.h"

#include <cstring>

namespace orrery {

VertexBatchLayout::VertexBatchLayout() : targetMask(0), sourceMask(0), isDefault(1) {
  std::memset(slots, kBatchSlotEmpty, sizeof(slots));
}

int32_t VertexBatchLayout::DefaultSourceForSlot(int32_t slot) {
  switch (slot) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    default: return -1;
  }
}

void VertexBatchLayout::Bind(int32_t source, int32_t slot) {
  if (slot < 0 || slot >= kBatchSlotCount || source < 0 || source >= 32) return;
  slots[slot] = static_cast<uint8_t>(source);
  targetMask |= 1u << slot;
  sourceMask |= 1u << source;
  // Bind can only lower the flag: for slot 6, source 4 keeps it and source 3 clears it. Binding
  // the default again does not raise it; that takes UpdateDefault.
  if (isDefault != 0 && DefaultSourceForSlot(slot) != source) isDefault = 0;
}

void VertexBatchLayout::Unbind(int32_t slot) {
  if (slot < 0 || slot >= kBatchSlotCount) return;
  targetMask &= ~(1u << slot);
  slots[slot] = kBatchSlotEmpty;
  UpdateDefault();
}

void VertexBatchLayout::UpdateDefault() {
  isDefault = 1;
  for (int32_t slot = 0; slot < kBatchSlotCount; ++slot) {
    if (slots[slot] == kBatchSlotEmpty) continue;
    if (DefaultSourceForSlot(slot) != slots[slot]) isDefault = 0;
  }
}

}  // namespace orrery

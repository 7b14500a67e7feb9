// Which source vertex channel feeds which vertex input of a shader. Held by
// every pass and program variant and handed to every draw of a device
// vertex buffer; the device base copies it without interpreting it.
#pragma once

#include <cstdint>

namespace orrery {

// Target slots with a fixed meaning; slot 5 + u is the texture coordinates
// of texture unit u, the devices number the rest for their own inputs.
inline constexpr int32_t kBatchSlotPosition = 1;
inline constexpr int32_t kBatchSlotColor = 2;
inline constexpr int32_t kBatchSlotNormal = 3;
inline constexpr int32_t kBatchSlotAllTexUnits = 4;
inline constexpr int32_t kBatchSlotTexUnit0 = 5;
inline constexpr int32_t kBatchSlotCount = 29;
inline constexpr uint8_t kBatchSlotEmpty = 255;

struct VertexBatchLayout {
  uint32_t targetMask;
  uint32_t sourceMask;
  uint8_t slots[kBatchSlotCount];
  uint8_t isDefault;

  // A fresh record: no slot bound, default.
  VertexBatchLayout();

  // The default source channel of a slot, or -1 when it has none.
  static int32_t DefaultSourceForSlot(int32_t slot);

  // The slot takes the source; both mask bits are set. Out-of-range slots
  // or sources change nothing.
  void Bind(int32_t source, int32_t slot);
  // Clears the slot's target bit and empties it; the source bit stays.
  void Unbind(int32_t slot);
  void UpdateDefault();
};

static_assert(sizeof(VertexBatchLayout) == 40, "the batch layout is the 40-byte record devices copy");

}  // namespace orrery

// The stored form of a layer filter: a record of layout version 2 holding
// one 32-bit field. A mask read by name from version-1 data with bit 5 set
// gains bits 16-31 (the layers that version did not have yet followed that
// bit).
#pragma once

#include <cstdint>

#include "core/math/LayerMask.h"

namespace orrery {

struct StoredLayerMask {
  static constexpr const char* kStoredTypeName = "LayerMask";
  static constexpr int32_t kVersion = 2;
  static constexpr uint32_t kBitsMetaFlags = 0x400001;
  LayerMask* value;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kVersion);
    transfer.Transfer(value->bits, "bits", kBitsMetaFlags);
    if constexpr (requires { transfer.StoredVersionAtMost(1); }) {
      if (transfer.StoredVersionAtMost(1) && (value->bits & 0x20u) != 0) value->bits |= 0xFFFF0000u;
    }
  }
};

}  // namespace orrery

// The checks a tile image passes before the mesh takes it: every count,
// index, range and header number the runtime later trusts.
#pragma once

#include <cstdint>

#include "navigation/runtime/NavStatus.h"

namespace orrery::nav {

// data: a native-order image of dataSize bytes whose magic and version have
// been checked. maxPolysInRef: how many polygons a reference's polygon field
// can address. Success, or Failure | InvalidParam with the reason in
// *outReason when given.
NavStatus ValidateTileImage(const uint8_t* data, int32_t dataSize, uint32_t maxPolysInRef,
                            const char** outReason);

}  // namespace orrery::nav

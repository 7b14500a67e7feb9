/*
 * Keeps one process-wide callback and asks it for the origin, so this code needs no knowledge of
 * cameras.
 */
#include "texture/TextureReadback.h"

namespace orrery {

namespace {
ReadbackOriginProvider gProvider = nullptr;
}  // namespace

void SetReadbackOriginProvider(ReadbackOriginProvider provider) { gProvider = provider; }

void GetReadbackOrigin(int32_t* x, int32_t* y) {
  *x = 0;
  *y = 0;
  // The zeros are written first, so a provider that leaves an output alone still yields 0.
  if (gProvider != nullptr) gProvider(x, y);
}

}  // namespace orrery

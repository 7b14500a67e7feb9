// Native half of the random-write target entry.
#pragma once

#include <cstdint>

#include "core/math/Vector2.h"

namespace orrery {

class RenderTargetTexture;

// Binds the texture's device texture (0 for null) to the index; an index
// the device does not offer is reported and nothing changes.
void SetRandomWriteTargetForScript(int32_t index, RenderTargetTexture* texture);
// Half the texel size on devices that need a half-pixel offset, else zero.
Vector2 RenderTargetTexelOffset(const RenderTargetTexture& texture);

}  // namespace orrery

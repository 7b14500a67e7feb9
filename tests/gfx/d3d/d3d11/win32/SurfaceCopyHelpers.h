// What the copy and read-back tests do to textures directly, beside the
// device: write 32-bit texels into a texture's first level, and make a
// multisampled 8-bit RGBA target cleared to a colour. No Win32 header.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::test {

// Writes width x height texels (rows top-down) into level 0.
bool WriteTexture2D(void* context, void* texture, const std::vector<uint32_t>& texels, uint32_t width);
// A render target of R8G8B8A8_UNORM with `samples` samples, cleared to
// the colour; null when Direct3D refuses. Released with ReleaseObject.
void* MakeMultisampledTarget(void* device, void* context, uint32_t width, uint32_t height, uint32_t samples,
                             const float colour[4]);
void ReleaseObject(void* object);

}  // namespace orrery::test

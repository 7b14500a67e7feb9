// What the live device has bound as render targets and depth surface,
// asked through Direct3D directly: the independent side of the
// render-target tests. No Win32 header here.
#pragma once

#include <cstdint>

namespace orrery::test {

// Whether render-target slot `slot` holds level 0 of the 2D texture (face
// -1) or the face of the cube texture.
bool RenderTargetIsTextureLevel(void* device, uint32_t slot, void* texture, int32_t face);
// Whether the slot holds exactly the surface (null: nothing bound there).
bool RenderTargetIsSurface(void* device, uint32_t slot, void* surface);
// Whether the slot holds the swap chain's back buffer.
bool RenderTargetIsBackBuffer(void* device, uint32_t slot);
// Whether the depth-stencil surface is exactly the surface (null: none).
bool DepthSurfaceIs(void* device, void* surface);
// The format and multisample type of a surface (0 when it has none).
uint32_t ReadSurfaceFormat(void* surface);
uint32_t ReadSurfaceSamples(void* surface);
// The format and usage of level 0 of a texture (2D or cube).
uint32_t ReadTextureFormat(void* texture);
uint32_t ReadTextureUsage(void* texture);
uint32_t ReadTextureType(void* texture);  // D3DRESOURCETYPE

}  // namespace orrery::test

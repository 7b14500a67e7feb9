// The peers of the Direct3D 9 draw benchmark: the same Direct3D 9 calls
// the device makes, written by hand in a loop on the same device, and the
// window the device is made for. No Win32 header.
#pragma once

#include <cstdint>

namespace orrery::bench {

void* CreatePeerWindow(int32_t width, int32_t height);
void DestroyPeerWindow(void* window);

// The peer's own buffers on the device (IDirect3DDevice9): a mesh of the
// vertices (position and normal, 24 bytes each) and 16-bit indices, its
// declaration, and a dynamic buffer for chunks. False when Direct3D refuses.
struct PeerBuffers {
  void* vertices = nullptr;
  void* indices = nullptr;
  void* declaration = nullptr;
  void* dynamic = nullptr;
  void* dynamicDeclaration = nullptr;
  uint32_t dynamicOffset = 0;
  int32_t vertexCount = 0;
  int32_t indexCount = 0;
};
bool MakePeerBuffers(void* device, const float* vertices, int32_t vertexCount, const uint16_t* indices,
                     int32_t indexCount, PeerBuffers& out);
void ReleasePeerBuffers(PeerBuffers& buffers);

// `count` draws of the mesh, each with its own world matrix (from
// `worlds`, 16 floats each, cycled over `worldCount`) and blend and depth
// states alternating between two settings.
void PeerDraws(void* device, PeerBuffers& buffers, int32_t count, const float* worlds, int32_t worldCount);
// `count` state changes cycling over four combinations of blend, depth,
// stencil and raster states, each followed by a draw.
void PeerStateChanges(void* device, PeerBuffers& buffers, int32_t count);
// `count` chunks of `vertices` positions appended to the dynamic buffer
// (no-overwrite locks, a discard when it wraps) and drawn as a strip.
void PeerChunks(void* device, PeerBuffers& buffers, int32_t count, int32_t vertices);
// `binds` texture binds by hand: bind i puts texture i % textureCount on
// sampler i % samplers with its eight sampler states (the values given).
void PeerTextureBinds(void* device, void* const* textures, int32_t textureCount, int32_t samplers, int32_t binds,
                      const uint32_t states[8]);

// `count` draws of the mesh alternating two combiner programs by hand: per
// draw the program's texture on sampler 0, its pixel shader and its
// constant colour in pixel register 0, the mesh's buffers, the draw.
void PeerCombinerDraws(void* device, PeerBuffers& buffers, int32_t count, void* const textures[2],
                       void* const shaders[2], const float colours[2][4]);

// `count` target switches by hand: switch i puts level 0 of texture i % 2
// in render-target slot 0 and depth surface i % 2 as the depth surface,
// then clears colour, depth and stencil. The back buffer is not bound
// again afterwards.
void PeerTargetSwitches(void* device, void* const textures[2], void* const depths[2], int32_t count);

// Returns when Direct3D has run every call made so far (an event query
// waited for; Wine's Direct3D runs calls on a thread of its own, so that
// the work of one timed loop would otherwise land in the next).
void PeerWaitForIdle(void* device);
// One DrawPrimitiveUP of a triangle list of `vertexCount` vertices of
// `stride` bytes from memory, with the declaration and state already set.
void PeerDrawFromMemory(void* device, const void* vertices, int32_t vertexCount, int32_t stride);

}  // namespace orrery::bench

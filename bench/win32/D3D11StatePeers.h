// The plain Direct3D 11 peer of the device's state changes: the same state
// objects made once and set by hand. No Win32 header.
#pragma once

#include <cstdint>

namespace orrery::bench {

struct D3D11StatePeer {
  void* blends[2] = {nullptr, nullptr};         // ID3D11BlendState
  void* depthStencils[4] = {};                  // ID3D11DepthStencilState
  void* rasters[2] = {nullptr, nullptr};        // ID3D11RasterizerState
};
// The objects of the four combinations the benchmark cycles over.
bool MakeD3D11StatePeer(void* device, D3D11StatePeer& peer);
void ReleaseD3D11StatePeer(D3D11StatePeer& peer);
// `count` changes: blend, depth-stencil with its reference, rasterizer,
// viewport and scissor rectangle per change, over the four combinations.
void PeerD3D11StateChanges(void* context, const D3D11StatePeer& peer, int32_t count, int32_t width, int32_t height);

// 16 textures cycled over 8 pixel slots with their samplers, by hand: the
// views and samplers given, `count` bindings.
void PeerD3D11TextureBinds(void* context, void* const* views, void* const* samplers, int32_t textures,
                           int32_t slots, int32_t count);

}  // namespace orrery::bench

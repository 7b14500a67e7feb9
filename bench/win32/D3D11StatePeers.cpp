/*
 * Cycles pipeline state and texture bindings on a context without drawing anything. The make step
 * prepares two blend, two rasterizer and four depth-stencil states, and the state loop steps
 * through four combinations of them along with slightly different viewports and scissor
 * rectangles. The binding loop is independent of the peer and uses views and samplers owned by the
 * caller.
 */
#include "win32/D3D11StatePeers.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery::bench {

// Stops at the first failure, with the states made so far already in the peer, so the release
// function can free them. The peer should come in empty.
bool MakeD3D11StatePeer(void* deviceObject, D3D11StatePeer& peer) {
  ID3D11Device* device = static_cast<ID3D11Device*>(deviceObject);
  if (device == nullptr) return false;
  for (int32_t i = 0; i < 2; ++i) {
    D3D11_BLEND_DESC blend = {};
    D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
    target.BlendEnable = i == 1;
    target.SrcBlend = i == 1 ? D3D11_BLEND_SRC_ALPHA : D3D11_BLEND_ONE;
    target.DestBlend = i == 1 ? D3D11_BLEND_INV_SRC_ALPHA : D3D11_BLEND_ZERO;
    target.BlendOp = D3D11_BLEND_OP_ADD;
    // Alpha uses the same factors as colour, so state 1 blends the alpha channel too.
    target.SrcBlendAlpha = target.SrcBlend;
    target.DestBlendAlpha = target.DestBlend;
    target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    ID3D11BlendState* made = nullptr;
    if (FAILED(device->CreateBlendState(&blend, &made))) return false;
    peer.blends[i] = made;
    D3D11_RASTERIZER_DESC raster = {};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = i == 0 ? D3D11_CULL_BACK : D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    // Without this the scissor rectangles set in the loop would have no effect on drawing.
    raster.ScissorEnable = TRUE;
    raster.MultisampleEnable = TRUE;
    ID3D11RasterizerState* rasterizer = nullptr;
    if (FAILED(device->CreateRasterizerState(&raster, &rasterizer))) return false;
    peer.rasters[i] = rasterizer;
  }
  for (int32_t c = 0; c < 4; ++c) {
    D3D11_DEPTH_STENCIL_DESC desc = {};
    desc.DepthEnable = TRUE;
    // Bit 1 of c picks the depth mode: 0 and 1 write depth and test for less, while 2 and 3 only
    // test, for less or equal. Stencil is on for 3 alone, so 0 and 1 have identical descriptions.
    desc.DepthWriteMask = ((c >> 1) & 1) == 0 ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = ((c >> 1) & 1) == 0 ? D3D11_COMPARISON_LESS : D3D11_COMPARISON_LESS_EQUAL;
    desc.StencilEnable = c == 3;
    desc.StencilReadMask = 0xFF;
    desc.StencilWriteMask = 0xFF;
    // With the comparison always passing, state 3 replaces the stencil value wherever the depth
    // test passes as well.
    D3D11_DEPTH_STENCILOP_DESC face = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                       c == 3 ? D3D11_STENCIL_OP_REPLACE : D3D11_STENCIL_OP_KEEP,
                                       D3D11_COMPARISON_ALWAYS};
    desc.FrontFace = face;
    desc.BackFace = face;
    ID3D11DepthStencilState* made = nullptr;
    if (FAILED(device->CreateDepthStencilState(&desc, &made))) return false;
    peer.depthStencils[c] = made;
  }
  return true;
}

// Handles are nulled as they are released, so this works on a partly made peer and can be called
// twice.
void ReleaseD3D11StatePeer(D3D11StatePeer& peer) {
  for (void*& blend : peer.blends)
    if (blend != nullptr) static_cast<ID3D11BlendState*>(blend)->Release(), blend = nullptr;
  for (void*& depth : peer.depthStencils)
    if (depth != nullptr) static_cast<ID3D11DepthStencilState*>(depth)->Release(), depth = nullptr;
  for (void*& raster : peer.rasters)
    if (raster != nullptr) static_cast<ID3D11RasterizerState*>(raster)->Release(), raster = nullptr;
}

void PeerD3D11StateChanges(void* contextObject, const D3D11StatePeer& peer, int32_t count, int32_t width,
                           int32_t height) {
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(contextObject);
  for (int32_t i = 0; i < count; ++i) {
    // The low two bits repeat 0, 1, 2, 3, so neighbouring steps always differ in at least the
    // depth-stencil state, the viewport and the scissor rectangle.
    const int32_t c = i & 3;
    context->OMSetBlendState(static_cast<ID3D11BlendState*>(peer.blends[c & 1]), nullptr, 0xFFFFFFFFu);
    // The reference value 1 matters only to state 3, the one that writes stencil.
    context->OMSetDepthStencilState(static_cast<ID3D11DepthStencilState*>(peer.depthStencils[c]), 1);
    // Combination 0 culls back faces and the other three cull nothing, so the rasterizer state
    // really changes only on entering and leaving 0.
    context->RSSetState(static_cast<ID3D11RasterizerState*>(peer.rasters[c == 0 ? 0 : 1]));
    // At a width of 800 the viewport is 800, 799, 798 and then 797 wide, while the scissor's left
    // edge moves from 0 to 3.
    const D3D11_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(width - c), static_cast<float>(height), 0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
    const D3D11_RECT scissor = {c, 0, width, height};
    context->RSSetScissorRects(1, &scissor);
  }
}

// Slots and textures advance by separate remainders, so with 2 slots and 3 textures, step 3 puts
// texture 0 in slot 1 after step 0 put it in slot 0. Both counts must be above zero, and both
// arrays need an entry for each texture.
void PeerD3D11TextureBinds(void* contextObject, void* const* views, void* const* samplers, int32_t textures,
                           int32_t slots, int32_t count) {
  ID3D11DeviceContext* context = static_cast<ID3D11DeviceContext*>(contextObject);
  for (int32_t i = 0; i < count; ++i) {
    const UINT slot = static_cast<UINT>(i % slots);
    ID3D11ShaderResourceView* view = static_cast<ID3D11ShaderResourceView*>(views[i % textures]);
    ID3D11SamplerState* sampler = static_cast<ID3D11SamplerState*>(samplers[i % textures]);
    context->PSSetShaderResources(slot, 1, &view);
    context->PSSetSamplers(slot, 1, &sampler);
  }
}

}  // namespace orrery::bench

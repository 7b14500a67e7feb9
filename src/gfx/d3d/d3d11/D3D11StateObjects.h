// The Direct3D 11 device's state-object rules: the engine's state
// descriptions turned into the fields of Direct3D's immutable blend,
// depth-stencil and rasterizer objects (plain records with Direct3D's
// numeric values), the keys the objects are cached by, and the winding
// rule. The Winelib state caches build the objects from these.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

// Direct3D 11's values (D3D11_BLEND, D3D11_BLEND_OP, D3D11_COMPARISON_FUNC,
// D3D11_STENCIL_OP, D3D11_FILL_MODE, D3D11_CULL_MODE).
namespace d3d11 {
inline constexpr uint32_t kBlendZero = 1, kBlendOne = 2, kBlendSourceColor = 3, kBlendInverseSourceColor = 4,
                          kBlendSourceAlpha = 5, kBlendInverseSourceAlpha = 6, kBlendDestinationAlpha = 7,
                          kBlendInverseDestinationAlpha = 8, kBlendDestinationColor = 9,
                          kBlendInverseDestinationColor = 10, kBlendSourceAlphaSaturate = 11;
inline constexpr uint32_t kBlendOpAdd = 1, kBlendOpSubtract = 2, kBlendOpReverseSubtract = 3, kBlendOpMin = 4,
                          kBlendOpMax = 5;
inline constexpr uint32_t kComparisonNever = 1, kComparisonLess = 2, kComparisonEqual = 3,
                          kComparisonLessEqual = 4, kComparisonGreater = 5, kComparisonNotEqual = 6,
                          kComparisonGreaterEqual = 7, kComparisonAlways = 8;
inline constexpr uint32_t kStencilOpKeep = 1, kStencilOpZero = 2, kStencilOpReplace = 3,
                          kStencilOpIncrementSaturate = 4, kStencilOpDecrementSaturate = 5, kStencilOpInvert = 6,
                          kStencilOpIncrement = 7, kStencilOpDecrement = 8;
inline constexpr uint32_t kFillWireframe = 2, kFillSolid = 3;
inline constexpr uint32_t kCullNone = 1, kCullFront = 2, kCullBack = 3;
inline constexpr uint32_t kDepthWriteZero = 0, kDepthWriteAll = 1;
// D3D11_CLEAR_DEPTH and D3D11_CLEAR_STENCIL.
inline constexpr uint32_t kClearDepth = 1, kClearStencil = 2;
}  // namespace d3d11

// The first render target's entry of a D3D11_BLEND_DESC and the two
// switches before it (the other seven entries stay zero).
struct D3D11BlendFields {
  bool alphaToCoverage = false;
  bool independentBlend = false;
  bool blendEnable = false;
  uint32_t sourceBlend = 0, destinationBlend = 0, blendOp = 0;
  uint32_t sourceBlendAlpha = 0, destinationBlendAlpha = 0, blendOpAlpha = 0;
  uint8_t writeMask = 0;  // D3D11_COLOR_WRITE_ENABLE bits (red 1 ... alpha 8)
};
D3D11BlendFields D3D11BlendFieldsFor(const BlendStateDesc& desc);

// A D3D11_DEPTH_STENCIL_DESC's fields.
struct D3D11DepthStencilFields {
  bool depthEnable = false;
  uint32_t depthWriteMask = 0;
  uint32_t depthFunction = 0;
  bool stencilEnable = false;
  uint8_t readMask = 0, writeMask = 0;
  // Fail, depth-fail, pass operation and function of the front, then the
  // back face.
  uint32_t front[4] = {0, 0, 0, 0};
  uint32_t back[4] = {0, 0, 0, 0};
};
// The key of a depth-stencil object: the current depth and stencil
// descriptions, each all zero when none is set.
struct D3D11DepthStencilKey {
  DepthStateDesc depth;
  StencilStateDesc stencil;
  bool operator<(const D3D11DepthStencilKey& other) const { return std::memcmp(this, &other, sizeof(*this)) < 0; }
};
D3D11DepthStencilKey MakeD3D11DepthStencilKey(const DepthStateDesc* depth, const StencilStateDesc* stencil);
D3D11DepthStencilFields D3D11DepthStencilFieldsFor(const DepthStateDesc* depth, const StencilStateDesc* stencil);

// The stored copies of new descriptions start from these defaults and are
// then overwritten with the key.
DepthStateDesc D3D11DefaultDepthDesc();
StencilStateDesc D3D11DefaultStencilDesc();
RasterStateDesc D3D11DefaultRasterDesc();

// The key of a rasterizer object and its D3D11_RASTERIZER_DESC fields.
struct D3D11RasterKey {
  int32_t cullMode;
  int32_t depthBias;
  float slopeBias;
  uint8_t frontCounterClockwise;
  uint8_t wireframe;
  uint8_t scissor;
  uint8_t padding;
  bool operator<(const D3D11RasterKey& other) const { return std::memcmp(this, &other, sizeof(*this)) < 0; }
};
struct D3D11RasterFields {
  uint32_t fillMode = 0;
  uint32_t cullMode = 0;
  bool frontCounterClockwise = false;
  int32_t depthBias = 0;
  float depthBiasClamp = 0.0f;
  float slopeScaledDepthBias = 0.0f;
  bool depthClipEnable = true;
  bool scissorEnable = false;
  bool multisampleEnable = true;
  bool antialiasedLineEnable = false;
};
// Front faces wind counter-clockwise when culling is on and an odd number
// of {projection flipped, mirrored transform, reverse winding} is set.
bool D3D11FrontCounterClockwise(int32_t cullMode, bool projectionFlipped, bool mirrored, bool reverseWinding);
D3D11RasterKey MakeD3D11RasterKey(const RasterStateDesc& desc, bool frontCounterClockwise, bool wireframe,
                                  bool scissor);
D3D11RasterFields D3D11RasterFieldsFor(const D3D11RasterKey& key);

// The translation tables, indexed by the engine's codes
// (RenderStateCodes.h); a code outside a table gives its first entry.
uint32_t D3D11ColourBlendFactor(int32_t code);
uint32_t D3D11AlphaBlendFactor(int32_t code);
uint32_t D3D11BlendOperation(int32_t code);
uint32_t D3D11Comparison(int32_t code);
uint32_t D3D11StencilOperation(int32_t code);

}  // namespace orrery

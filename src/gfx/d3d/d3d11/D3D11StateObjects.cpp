/*
 * Translates the engine's blend, depth, stencil and raster descriptions into Direct3D 11 field
 * values, and builds the keys that identify such states. Engine codes pass through lookup tables
 * that replace an unknown code with the table's first entry, so translation cannot fail. Keys are
 * compared as raw memory, which is why they are zeroed before being filled. Raster fields are
 * derived from the key itself, whereas depth-stencil fields come from the descriptions. No
 * Direct3D object is created here.
 */
#include "gfx/d3d/d3d11/D3D11StateObjects.h"

#include "render/device/RenderStateCodes.h"

namespace orrery {

namespace {

// The position in the table is the engine's code, so the order must follow RenderStateCodes.h and
// not Direct3D's own numbering. The alpha table below keeps the same order.
constexpr uint32_t kColourFactors[kBlendFactorCount] = {
    d3d11::kBlendZero,          d3d11::kBlendOne,
    d3d11::kBlendDestinationColor,     d3d11::kBlendSourceColor,
    d3d11::kBlendInverseDestinationColor, d3d11::kBlendSourceAlpha,
    d3d11::kBlendInverseSourceColor,   d3d11::kBlendDestinationAlpha,
    d3d11::kBlendInverseDestinationAlpha, d3d11::kBlendSourceAlphaSaturate,
    d3d11::kBlendInverseSourceAlpha};
// The alpha half takes no colour factors: each maps to its alpha
// counterpart.
constexpr uint32_t kAlphaFactors[kBlendFactorCount] = {
    d3d11::kBlendZero,          d3d11::kBlendOne,
    d3d11::kBlendDestinationAlpha, d3d11::kBlendSourceAlpha,
    d3d11::kBlendInverseDestinationAlpha, d3d11::kBlendSourceAlpha,
    d3d11::kBlendInverseSourceAlpha,   d3d11::kBlendDestinationAlpha,
    d3d11::kBlendInverseDestinationAlpha, d3d11::kBlendSourceAlphaSaturate,
    d3d11::kBlendInverseSourceAlpha};
// Add stands first and is therefore also the result for an unknown code.
constexpr uint32_t kOperations[orrery::kBlendOpCount] = {d3d11::kBlendOpAdd, d3d11::kBlendOpSubtract,
                                                         d3d11::kBlendOpReverseSubtract, d3d11::kBlendOpMin,
                                                         d3d11::kBlendOpMax};
// Code 0 stands for a test that is off: it passes always.
constexpr uint32_t kComparisons[kCompareCount] = {d3d11::kComparisonAlways,  d3d11::kComparisonNever,    d3d11::kComparisonLess,
                                                  d3d11::kComparisonEqual,   d3d11::kComparisonLessEqual, d3d11::kComparisonGreater,
                                                  d3d11::kComparisonNotEqual, d3d11::kComparisonGreaterEqual,
                                                  d3d11::kComparisonAlways};
// Both kinds of increment and decrement are present: the saturating ones stop at the ends of the
// stencil range, the plain ones wrap around.
constexpr uint32_t kStencilOperations[orrery::kStencilOpCount] = {
    d3d11::kStencilOpKeep,   d3d11::kStencilOpZero,   d3d11::kStencilOpReplace,   d3d11::kStencilOpIncrementSaturate,
    d3d11::kStencilOpDecrementSaturate, d3d11::kStencilOpInvert, d3d11::kStencilOpIncrement, d3d11::kStencilOpDecrement};

// The sign is tested before the cast, since a negative code would otherwise turn into a huge
// index. The fallback entries are zero for factors, add for operations, always for comparisons and
// keep for stencil operations.
template <size_t N>
uint32_t Lookup(const uint32_t (&table)[N], int32_t code) {
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : table[0];
}

}  // namespace

uint32_t D3D11ColourBlendFactor(int32_t code) { return Lookup(kColourFactors, code); }
uint32_t D3D11AlphaBlendFactor(int32_t code) { return Lookup(kAlphaFactors, code); }
uint32_t D3D11BlendOperation(int32_t code) { return Lookup(kOperations, code); }
uint32_t D3D11Comparison(int32_t code) { return Lookup(kComparisons, code); }
uint32_t D3D11StencilOperation(int32_t code) { return Lookup(kStencilOperations, code); }

// Colour and alpha halves are translated separately, the alpha factors through their own table
// because Direct3D rejects colour factors in the alpha half.
D3D11BlendFields D3D11BlendFieldsFor(const BlendStateDesc& desc) {
  D3D11BlendFields fields;
  fields.alphaToCoverage = desc.alphaToCoverage != 0;
  fields.independentBlend = desc.sourceBlendAlpha != desc.sourceBlend ||
                            desc.destinationBlendAlpha != desc.destinationBlend ||
                            desc.blendOperationAlpha != desc.blendOperation;
  // Source one with destination zero simply replaces the target, so blending is switched off when
  // both halves say so. The alpha source is compared with the colour source, which the first test
  // has already found to be one.
  fields.blendEnable = !(desc.sourceBlend == orrery::kBlendOne && desc.destinationBlend == orrery::kBlendZero &&
                         desc.sourceBlendAlpha == desc.sourceBlend && desc.destinationBlendAlpha == orrery::kBlendZero);
  fields.sourceBlend = D3D11ColourBlendFactor(desc.sourceBlend);
  fields.destinationBlend = D3D11ColourBlendFactor(desc.destinationBlend);
  fields.sourceBlendAlpha = D3D11AlphaBlendFactor(desc.sourceBlendAlpha);
  fields.destinationBlendAlpha = D3D11AlphaBlendFactor(desc.destinationBlendAlpha);
  fields.blendOp = D3D11BlendOperation(desc.blendOperation);
  fields.blendOpAlpha = D3D11BlendOperation(desc.blendOperationAlpha);
  const uint32_t mask = static_cast<uint32_t>(desc.colorWriteMask);
  // Reverses the four bits, because the engine keeps red in bit 3 and alpha in bit 0 while
  // Direct3D has red in bit 0 and alpha in bit 3. A mask of 8 (red only) becomes 1, and 14 (all
  // but alpha) becomes 7.
  fields.writeMask = static_cast<uint8_t>(((mask >> 3) & 1) | ((mask >> 1) & 2) | ((mask << 1) & 4) | ((mask << 3) & 8));
  return fields;
}

DepthStateDesc D3D11DefaultDepthDesc() {
  DepthStateDesc desc{};
  desc.depthWrite = 1;
  desc.compareFunction = orrery::kCompareLess;
  return desc;
}

// Even if enabled without further changes, these values alter nothing: the test always passes, and
// each outcome keeps the stored value.
StencilStateDesc D3D11DefaultStencilDesc() {
  StencilStateDesc desc{};
  desc.enabled = 0;
  desc.readMask = 0xFF;
  desc.writeMask = 0xFF;
  desc.front = StencilFaceDesc{kCompareAlways, orrery::kStencilKeep, orrery::kStencilKeep, orrery::kStencilKeep};
  desc.back = desc.front;
  return desc;
}

// Cull mode 2 is back-face culling, as D3D11RasterFieldsFor translates it; both biases are zero.
RasterStateDesc D3D11DefaultRasterDesc() { return RasterStateDesc{2, 0.0f, 0.0f}; }

D3D11DepthStencilKey MakeD3D11DepthStencilKey(const DepthStateDesc* depth, const StencilStateDesc* stencil) {
  D3D11DepthStencilKey key;
  // The ordering is a memcmp over the whole struct, padding included. Without the clearing,
  // leftover bytes could make equal states compare as different.
  std::memset(&key, 0, sizeof(key));
  if (depth != nullptr) {
    key.depth.depthWrite = depth->depthWrite;
    key.depth.compareFunction = depth->compareFunction;
  }
  if (stencil != nullptr) {
    key.stencil.enabled = stencil->enabled;
    key.stencil.readMask = stencil->readMask;
    key.stencil.writeMask = stencil->writeMask;
    key.stencil.front = stencil->front;
    key.stencil.back = stencil->back;
  }
  return key;
}

// A null description leaves its half at the defaults, so that test is disabled. A depth
// description that is present always enables the depth test, and a comparison code of 0 then lets
// everything pass.
D3D11DepthStencilFields D3D11DepthStencilFieldsFor(const DepthStateDesc* depth, const StencilStateDesc* stencil) {
  D3D11DepthStencilFields fields;
  if (depth != nullptr) {
    fields.depthEnable = true;
    fields.depthWriteMask = depth->depthWrite != 0 ? d3d11::kDepthWriteAll : d3d11::kDepthWriteZero;
    fields.depthFunction = D3D11Comparison(depth->compareFunction);
  }
  if (stencil != nullptr) {
    fields.stencilEnable = stencil->enabled != 0;
    fields.readMask = stencil->readMask;
    fields.writeMask = stencil->writeMask;
    // Pairs each engine face with its output array so that one loop fills both. The slot order is
    // fail, depth-fail, pass, then comparison.
    const StencilFaceDesc* faces[2] = {&stencil->front, &stencil->back};
    uint32_t* out[2] = {fields.front, fields.back};
    for (int32_t face = 0; face < 2; ++face) {
      out[face][0] = D3D11StencilOperation(faces[face]->failOperation);
      out[face][1] = D3D11StencilOperation(faces[face]->depthFailOperation);
      out[face][2] = D3D11StencilOperation(faces[face]->passOperation);
      out[face][3] = D3D11Comparison(faces[face]->compareFunction);
    }
  }
  return fields;
}

// Each of the three conditions reverses the winding, so two of them cancel out: flipped and
// mirrored gives false, all three give true. With culling off the answer is fixed at false, which
// keeps the winding from varying the raster key.
bool D3D11FrontCounterClockwise(int32_t cullMode, bool projectionFlipped, bool mirrored, bool reverseWinding) {
  if (cullMode == 0) return false;
  return ((projectionFlipped ? 1 : 0) + (mirrored ? 1 : 0) + (reverseWinding ? 1 : 0)) % 2 == 1;
}

D3D11RasterKey MakeD3D11RasterKey(const RasterStateDesc& desc, bool frontCounterClockwise, bool wireframe,
                                  bool scissor) {
  D3D11RasterKey key;
  // Clears the padding byte as well, since it takes part in the memcmp.
  std::memset(&key, 0, sizeof(key));
  key.cullMode = desc.cullMode;
  // The cast drops the fraction, because Direct3D 11 takes a whole-number depth bias. Biases of
  // 1.2 and 1.9 both become 1 and so share a key.
  key.depthBias = static_cast<int32_t>(desc.depthBias);
  key.slopeBias = desc.slopeScaledDepthBias;
  key.frontCounterClockwise = frontCounterClockwise ? 1 : 0;
  key.wireframe = wireframe ? 1 : 0;
  key.scissor = scissor ? 1 : 0;
  return key;
}

// Reads nothing but the key, so equal keys always describe the same object; any new setting that
// should affect the result must be added to the key too. The bias clamp, depth clip, multisample
// and line switches keep their defaults.
D3D11RasterFields D3D11RasterFieldsFor(const D3D11RasterKey& key) {
  D3D11RasterFields fields;
  fields.fillMode = key.wireframe != 0 ? d3d11::kFillWireframe : d3d11::kFillSolid;
  // Modes other than 1 and 2 give no culling.
  fields.cullMode = key.cullMode == 1 ? d3d11::kCullFront : key.cullMode == 2 ? d3d11::kCullBack : d3d11::kCullNone;
  fields.frontCounterClockwise = key.frontCounterClockwise != 0;
  fields.depthBias = key.depthBias;
  fields.slopeScaledDepthBias = key.slopeBias;
  fields.scissorEnable = key.scissor != 0;
  return fields;
}

}  // namespace orrery

// Every Direct3D 11 and DXGI value the plain code names, checked against
// Wine's headers when the Winelib library is compiled.
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11StateObjects.h"
#include "gfx/d3d/d3d11/D3D11TextureFormats.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace orrery::d3d11 {

// Both sides are cast to uint32_t so that a plain constant can be compared with an enum value or a
// macro without a mixed-type comparison. The constant's own name becomes the assert message, so a
// failed build says which one differs. The macro only lives until the #undef below.
#define ORRERY_SAME(ours, theirs) static_assert(static_cast<uint32_t>(ours) == static_cast<uint32_t>(theirs), #ours)

// Feature levels are ordered numbers, from 0x9100 for 9_1 up to 0xb000 for 11_0, so code may
// compare them by size as well as for equality.
ORRERY_SAME(kFeatureLevel9_1, D3D_FEATURE_LEVEL_9_1);
ORRERY_SAME(kFeatureLevel9_2, D3D_FEATURE_LEVEL_9_2);
ORRERY_SAME(kFeatureLevel9_3, D3D_FEATURE_LEVEL_9_3);
ORRERY_SAME(kFeatureLevel10_0, D3D_FEATURE_LEVEL_10_0);
ORRERY_SAME(kFeatureLevel10_1, D3D_FEATURE_LEVEL_10_1);
ORRERY_SAME(kFeatureLevel11_0, D3D_FEATURE_LEVEL_11_0);
ORRERY_SAME(kRuntimeSdkVersion, D3D11_SDK_VERSION);
ORRERY_SAME(kDriverTypeHardware, D3D_DRIVER_TYPE_HARDWARE);
ORRERY_SAME(kCreateDeviceSingleThreaded, D3D11_CREATE_DEVICE_SINGLETHREADED);
// The typeless, plain and sRGB forms of this format are neighbours, 27, 28 and 29. A constant that
// is off by one would still name a real format, and the mistake would show only as wrong colours
// or a failed view.
ORRERY_SAME(kFormatR8G8B8A8Typeless, DXGI_FORMAT_R8G8B8A8_TYPELESS);
ORRERY_SAME(kFormatR8G8B8A8Unorm, DXGI_FORMAT_R8G8B8A8_UNORM);
ORRERY_SAME(kFormatR8G8B8A8UnormSrgb, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
ORRERY_SAME(kFormatD24UnormS8Uint, DXGI_FORMAT_D24_UNORM_S8_UINT);
ORRERY_SAME(kFormatR32G32B32A32Float, DXGI_FORMAT_R32G32B32A32_FLOAT);
ORRERY_SAME(kFormatB5G6R5Unorm, DXGI_FORMAT_B5G6R5_UNORM);
ORRERY_SAME(kFormatA8Unorm, DXGI_FORMAT_A8_UNORM);
ORRERY_SAME(kFormatBC1Unorm, DXGI_FORMAT_BC1_UNORM);
ORRERY_SAME(kFormatBC1UnormSrgb, DXGI_FORMAT_BC1_UNORM_SRGB);
ORRERY_SAME(kFormatBC2Unorm, DXGI_FORMAT_BC2_UNORM);
ORRERY_SAME(kFormatBC2UnormSrgb, DXGI_FORMAT_BC2_UNORM_SRGB);
ORRERY_SAME(kFormatBC3Unorm, DXGI_FORMAT_BC3_UNORM);
ORRERY_SAME(kFormatBC3UnormSrgb, DXGI_FORMAT_BC3_UNORM_SRGB);
ORRERY_SAME(kFormatB8G8R8A8Unorm, DXGI_FORMAT_B8G8R8A8_UNORM);
ORRERY_SAME(kFormatB8G8R8A8UnormSrgb, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB);
ORRERY_SAME(kFormatB4G4R4A4Unorm, DXGI_FORMAT_B4G4R4A4_UNORM);
ORRERY_SAME(kSwapChainAllowModeSwitch, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
// This constant is a combined mask and not a single flag: 1 | 2 gives 3, so both bits have to be
// in our value.
ORRERY_SAME(kWindowAssociationFlags, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
ORRERY_SAME(kUsageShaderInput, DXGI_USAGE_SHADER_INPUT);
ORRERY_SAME(kUsageRenderTargetOutput, DXGI_USAGE_RENDER_TARGET_OUTPUT);
// Blend factors count from 1, not 0, so a zeroed descriptor does not mean "blend zero".
ORRERY_SAME(kBlendZero, D3D11_BLEND_ZERO);
ORRERY_SAME(kBlendOne, D3D11_BLEND_ONE);
ORRERY_SAME(kBlendSourceColor, D3D11_BLEND_SRC_COLOR);
ORRERY_SAME(kBlendInverseSourceColor, D3D11_BLEND_INV_SRC_COLOR);
ORRERY_SAME(kBlendSourceAlpha, D3D11_BLEND_SRC_ALPHA);
ORRERY_SAME(kBlendInverseSourceAlpha, D3D11_BLEND_INV_SRC_ALPHA);
// The order flips here: source colour (3) comes before source alpha (5), but destination alpha (7)
// comes before destination colour (9). Numbering the factors by analogy would swap the two
// destination pairs.
ORRERY_SAME(kBlendDestinationAlpha, D3D11_BLEND_DEST_ALPHA);
ORRERY_SAME(kBlendInverseDestinationAlpha, D3D11_BLEND_INV_DEST_ALPHA);
ORRERY_SAME(kBlendDestinationColor, D3D11_BLEND_DEST_COLOR);
ORRERY_SAME(kBlendInverseDestinationColor, D3D11_BLEND_INV_DEST_COLOR);
ORRERY_SAME(kBlendSourceAlphaSaturate, D3D11_BLEND_SRC_ALPHA_SAT);
ORRERY_SAME(kBlendOpAdd, D3D11_BLEND_OP_ADD);
ORRERY_SAME(kBlendOpSubtract, D3D11_BLEND_OP_SUBTRACT);
ORRERY_SAME(kBlendOpReverseSubtract, D3D11_BLEND_OP_REV_SUBTRACT);
ORRERY_SAME(kBlendOpMin, D3D11_BLEND_OP_MIN);
ORRERY_SAME(kBlendOpMax, D3D11_BLEND_OP_MAX);
ORRERY_SAME(kComparisonNever, D3D11_COMPARISON_NEVER);
ORRERY_SAME(kComparisonLess, D3D11_COMPARISON_LESS);
ORRERY_SAME(kComparisonEqual, D3D11_COMPARISON_EQUAL);
ORRERY_SAME(kComparisonLessEqual, D3D11_COMPARISON_LESS_EQUAL);
ORRERY_SAME(kComparisonGreater, D3D11_COMPARISON_GREATER);
ORRERY_SAME(kComparisonNotEqual, D3D11_COMPARISON_NOT_EQUAL);
ORRERY_SAME(kComparisonGreaterEqual, D3D11_COMPARISON_GREATER_EQUAL);
ORRERY_SAME(kComparisonAlways, D3D11_COMPARISON_ALWAYS);
ORRERY_SAME(kStencilOpKeep, D3D11_STENCIL_OP_KEEP);
ORRERY_SAME(kStencilOpZero, D3D11_STENCIL_OP_ZERO);
ORRERY_SAME(kStencilOpReplace, D3D11_STENCIL_OP_REPLACE);
// The saturating pair is 4 and 5 and the wrapping pair is 7 and 8, with invert between them at 6.
ORRERY_SAME(kStencilOpIncrementSaturate, D3D11_STENCIL_OP_INCR_SAT);
ORRERY_SAME(kStencilOpDecrementSaturate, D3D11_STENCIL_OP_DECR_SAT);
ORRERY_SAME(kStencilOpInvert, D3D11_STENCIL_OP_INVERT);
ORRERY_SAME(kStencilOpIncrement, D3D11_STENCIL_OP_INCR);
ORRERY_SAME(kStencilOpDecrement, D3D11_STENCIL_OP_DECR);
ORRERY_SAME(kFillWireframe, D3D11_FILL_WIREFRAME);
ORRERY_SAME(kFillSolid, D3D11_FILL_SOLID);
ORRERY_SAME(kCullNone, D3D11_CULL_NONE);
ORRERY_SAME(kCullFront, D3D11_CULL_FRONT);
ORRERY_SAME(kCullBack, D3D11_CULL_BACK);
ORRERY_SAME(kDepthWriteAll, D3D11_DEPTH_WRITE_MASK_ALL);
// The clear flags are bits, 1 and 2, which may be combined to clear depth and stencil in one call.
ORRERY_SAME(kClearDepth, D3D11_CLEAR_DEPTH);
ORRERY_SAME(kClearStencil, D3D11_CLEAR_STENCIL);

#undef ORRERY_SAME

}  // namespace orrery::d3d11

namespace orrery {
namespace {
// The sampler tables' filter and address values.
constexpr D3D11SamplerKey Key(uint8_t filter, uint8_t wrap, uint8_t anisotropy, uint8_t flags) {
  // The fields are assigned by name because all four have the same type in the parameter list;
  // reordering the struct's members therefore cannot silently swap two of them.
  D3D11SamplerKey key;
  key.filter = filter;
  key.wrap = wrap;
  key.anisotropy = anisotropy;
  key.flags = flags;
  return key;
}
}  // namespace
// Unlike the asserts above, this check runs when it is called. It tests the results of the sampler
// mapping and not named constants, stops at the first mismatch and returns false without saying
// which one failed.
bool D3D11SamplerValuesMatch() {
  // The second argument stays 5 throughout, so only the key varies. Filter 0, 1 and 2 must give
  // point, linear with point mips, and fully linear. Key(2, 0, 4, 0) differs from Key(2, 0, 1, 0)
  // only in anisotropy, and that alone must select the anisotropic filter. Flags of 2 must select
  // the comparison form of the same three filters, and wrap 0 or 1 must give wrap or clamp
  // addressing.
  return D3D11SamplerFieldsFor(Key(0, 0, 1, 0), 5).filter == D3D11_FILTER_MIN_MAG_MIP_POINT &&
         D3D11SamplerFieldsFor(Key(1, 0, 1, 0), 5).filter == D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT &&
         D3D11SamplerFieldsFor(Key(2, 0, 1, 0), 5).filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR &&
         D3D11SamplerFieldsFor(Key(2, 0, 4, 0), 5).filter == D3D11_FILTER_ANISOTROPIC &&
         D3D11SamplerFieldsFor(Key(0, 0, 1, 2), 5).filter == D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT &&
         D3D11SamplerFieldsFor(Key(1, 0, 1, 2), 5).filter == D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT &&
         D3D11SamplerFieldsFor(Key(2, 0, 1, 2), 5).filter == D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR &&
         D3D11SamplerFieldsFor(Key(0, 0, 1, 0), 5).address == D3D11_TEXTURE_ADDRESS_WRAP &&
         D3D11SamplerFieldsFor(Key(0, 1, 1, 0), 5).address == D3D11_TEXTURE_ADDRESS_CLAMP;
}
}  // namespace orrery

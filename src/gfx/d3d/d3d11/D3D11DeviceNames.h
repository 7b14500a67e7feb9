// The Direct3D 11 device's own chosen texts and constants, and the values
// of Direct3D 11 and DXGI it decides with (as plain constants, so that the
// deciding code needs no Win32 header).
#pragma once

#include <cstdint>

namespace orrery::d3d11 {

// The runtime module and its entry point, loaded by name.
inline constexpr const char* kRuntimeModuleName = "d3d11.dll";
inline constexpr const char* kRuntimeEntryPointName = "D3D11CreateDevice";
// D3D11_SDK_VERSION.
inline constexpr uint32_t kRuntimeSdkVersion = 7;
// The HLSL compiler library, loaded only below feature level 10_0 (the
// fixed-function emulation compiles its programs there), and its five
// entry points; the first (compile) and the third must exist.
inline constexpr const char* kCompilerModuleName = "d3dcompiler_47.dll";
inline constexpr int32_t kCompilerEntryPointCount = 5;
inline constexpr const char* kCompilerEntryPointNames[kCompilerEntryPointCount] = {
    "D3DCompile", "D3DStripShader", "D3DReflect", "D3DDisassemble", "D3DGetBlobPart"};
inline constexpr int32_t kCompilerCompileEntry = 0;
inline constexpr int32_t kCompilerStripEntry = 1;
inline constexpr int32_t kCompilerRequiredEntry = 2;

// Feature levels (D3D_FEATURE_LEVEL values).
inline constexpr uint32_t kFeatureLevel9_1 = 0x9100;
inline constexpr uint32_t kFeatureLevel9_2 = 0x9200;
inline constexpr uint32_t kFeatureLevel9_3 = 0x9300;
inline constexpr uint32_t kFeatureLevel10_0 = 0xA000;
inline constexpr uint32_t kFeatureLevel10_1 = 0xA100;
inline constexpr uint32_t kFeatureLevel11_0 = 0xB000;
// The three feature levels asked for, best first: the runtime takes the
// first one the adapter offers. 10_1 adds nothing this device uses over
// 10_0, and 9_3 is the lowest level with four render targets and the
// 16-bit and float texture formats.
inline constexpr int32_t kFeatureLevelCount = 3;
inline constexpr uint32_t kFeatureLevels[kFeatureLevelCount] = {kFeatureLevel11_0, kFeatureLevel10_0,
                                                                 kFeatureLevel9_3};

// D3D_DRIVER_TYPE_HARDWARE and D3D11_CREATE_DEVICE_SINGLETHREADED.
inline constexpr uint32_t kDriverTypeHardware = 1;
inline constexpr uint32_t kCreateDeviceSingleThreaded = 0x1;

// DXGI formats the device names.
inline constexpr uint32_t kFormatR8G8B8A8Typeless = 27;
inline constexpr uint32_t kFormatR8G8B8A8Unorm = 28;
inline constexpr uint32_t kFormatR8G8B8A8UnormSrgb = 29;
inline constexpr uint32_t kFormatD24UnormS8Uint = 45;

// Swap chains: DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH, and the window
// association flags DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER
// (the player handles its window and full-screen key itself).
inline constexpr uint32_t kSwapChainAllowModeSwitch = 2;
inline constexpr uint32_t kWindowAssociationFlags = 3;
// DXGI_USAGE_SHADER_INPUT and DXGI_USAGE_RENDER_TARGET_OUTPUT.
inline constexpr uint32_t kUsageShaderInput = 0x10;
inline constexpr uint32_t kUsageRenderTargetOutput = 0x20;
// The depth-format code of the back buffer's depth surface: 24-bit depth
// with 8-bit stencil.
inline constexpr int32_t kBackBufferDepthFormat = 2;

// The sample counts the multisample masks are asked for (bit n of a mask:
// count n has a quality level); a request is lowered to one of them.
inline constexpr int32_t kSampleCountCandidateCount = 3;
inline constexpr int32_t kSampleCountCandidates[kSampleCountCandidateCount] = {2, 4, 8};

// The driver text of the capability record (eight characters): Direct3D 11
// reports no driver version.
inline constexpr const char* kDriverText = "dxgi 1.0";
// The API version text: the feature level's two digits and the driver text.
inline constexpr const char* kApiVersionFormat = "Direct3D 11 at level %u.%u [%s]";
// The vendor name of an id missing from the table.
inline constexpr const char* kUnknownVendorFormat = "vendor 0x%04x";
// The header of the device's log lines.
inline constexpr const char* kLogHeader = "Direct3D 11 device:";

// The report of an operation whose group this device does not offer yet
// ("%s" is the group).
inline constexpr const char* kPendingGroupFormat = "Direct3D 11 device: %s are not available on this device yet";

}  // namespace orrery::d3d11

namespace orrery::d3d11 {
// The names of the groups of operations later work gives the device.
inline constexpr const char* kPendingGroupNames[] = {
    "GPU programs and constant buffers",
    "vertex buffers and draws",
    "fixed-function lighting, fog, combiners and recorded primitives",
    "textures and samplers",
    "render surfaces and read-back",
    "compute programs and random-write bindings",
};
}  // namespace orrery::d3d11

namespace orrery::d3d11 {
// A program's layout that cannot be written (reported once per program):
// a value outside its constant buffer ("%d" the property id, then the
// bytes, the offset and the buffer's size), or a buffer the device was
// never told about ("%d" its name id and size).
inline constexpr const char* kProgramValueOutsideFormat =
    "Direct3D 11: a program's value %d (%u bytes at %d) lies outside its constant buffer of %u bytes; it is skipped";
inline constexpr const char* kProgramBufferUnknownFormat =
    "Direct3D 11: a program's constant buffer %d of %d bytes was never made; its values are skipped";
}  // namespace orrery::d3d11

namespace orrery::d3d11 {
// Texture uploads and bindings refused or cut ("%d" the texture id first).
inline constexpr const char* kTextureDimensionRefusedFormat = "Direct3D 11: texture %d: 2D data of dimension %d is refused";
inline constexpr const char* kTextureSizeRefusedFormat = "Direct3D 11: texture %d: a size of %d x %d is refused";
inline constexpr const char* kTextureFormatRefusedFormat = "Direct3D 11: texture %d: format %d is refused";
inline constexpr const char* kTextureDataShortFormat =
    "Direct3D 11: texture %d: %d bytes hold %d of its %d levels; the others are left out";
inline constexpr const char* kTextureCreateFailedFormat =
    "Direct3D 11: texture %d: no %d x %d texture of %d levels in format %u could be made (0x%08x)";
inline constexpr const char* kTextureUnitRefusedFormat =
    "Direct3D 11: texture unit %d (sampler %d) of stage %d is beyond the 16 of a stage";
inline constexpr const char* kTextureRegionRefusedFormat =
    "Direct3D 11: texture %d: the region %d, %d, %d x %d of level %d lies outside the level or its data";
// Sides beyond what any level chain addresses.
inline constexpr int32_t kLargestTextureSide = 1 << 24;
// A mip bias no caller gives: the texture keeps the bias it has.
inline constexpr float kNoMipBias = -1.0e30f;
}  // namespace orrery::d3d11

namespace orrery::d3d11 {
// A recorded coordinate for a unit beyond the eight ("%d" the unit).
inline constexpr const char* kRecordedUnitRefusedFormat =
    "Direct3D 11: a recorded texture coordinate for unit %d is beyond the eight units; it is ignored";
}  // namespace orrery::d3d11

namespace orrery::d3d11 {
// A bound render surface destroyed: the back buffer is bound instead.
inline constexpr const char* kBoundSurfaceDestroyedText =
    "Direct3D 11: a render surface was destroyed while bound; the back buffer is bound instead";
inline constexpr const char* kSurfaceCreateFailedFormat =
    "Direct3D 11: no %d x %d render surface of format %d could be made (0x%08x)";
inline constexpr const char* kResolveCreateFailedFormat =
    "Direct3D 11: no %d x %d resolve texture of DXGI format %u could be made (0x%08x); the copy is skipped";
// The framebuffer copy between formats of other widths, when the
// destination has no colour view or the source no 2D shader view.
inline constexpr const char* kCopyQuadRefusedFormat =
    "Direct3D 11: the framebuffer cannot be drawn into the %d x %d render texture; nothing is copied";
// Read-back refusals: a rectangle outside the bound target, a destination
// image too small for it, a target format that is not 8-bit RGBA.
inline constexpr const char* kReadbackRectangleRefusedFormat =
    "Direct3D 11: read-back of %d,%d %d x %d lies outside the %d x %d target";
inline constexpr const char* kReadbackDestinationRefusedFormat =
    "Direct3D 11: a %d x %d image has no room at %d,%d for %d x %d pixels";
inline constexpr const char* kReadbackFormatRefusedFormat =
    "Direct3D 11: the bound target's DXGI format %u is not read back (8-bit RGBA only)";
// A random-write slot outside 0-3 ("%d" the slot).
inline constexpr const char* kWriteSlotRefusedFormat =
    "Direct3D 11: random-write slot %d is refused (slots 0 to 3)";
// DXGI formats of the render surfaces.
inline constexpr uint32_t kFormatR16G16B16A16Typeless = 9;
inline constexpr uint32_t kFormatR16G16B16A16Float = 10;
inline constexpr uint32_t kFormatR24G8Typeless = 44;
inline constexpr uint32_t kFormatR24UnormX8Typeless = 46;
inline constexpr uint32_t kFormatR16Typeless = 53;
inline constexpr uint32_t kFormatD16Unorm = 55;
inline constexpr uint32_t kFormatR16Unorm = 56;
}  // namespace orrery::d3d11

namespace orrery::d3d11 {
// Compute bindings come from content and scripts: the slots Direct3D 11
// offers a compute program at 11_0, and the groups one dispatch may ask for
// along each axis.
inline constexpr int32_t kComputeShaderViewSlots = 128;
inline constexpr int32_t kComputeSamplerSlots = 16;
inline constexpr int32_t kComputeConstantBufferSlots = 14;
inline constexpr int32_t kComputeWriteSlots = 8;
inline constexpr int32_t kComputeMaxGroups = 65535;
// Structured buffers: the structure stride Direct3D accepts, and the most
// bytes one buffer may take (Direct3D's 128 MiB resource limit).
inline constexpr int32_t kStructuredMaxStride = 2048;
inline constexpr int64_t kStructuredMaxBytes = 128ll * 1024 * 1024;
// The flags of a structured buffer: raw, append and counter (they become
// the random-write view's flags) and the draw-argument buffer.
inline constexpr int32_t kStructuredViewFlagMask = 7;
inline constexpr int32_t kStructuredRawFlag = 1;
inline constexpr int32_t kStructuredIndirectArgumentsFlag = 0x100;
// The bytes of one instanced draw's arguments (vertex count, instances,
// first vertex, first instance).
inline constexpr int32_t kIndirectDrawArgumentBytes = 16;
// A texture entry's word: the shader-view slot in the low 16 bits, the
// sampler slot in the high 16 (this value: none); a built-in sampler's word:
// the slot low, the kind high.
inline constexpr uint32_t kNoComputeSampler = 0xFFFF;
// Refusals ("%s" what was refused, then the value and the limit).
inline constexpr const char* kComputeSlotRefusedFormat =
    "Direct3D 11: a compute %s slot %d is outside 0-%d; the bindings of this call are refused";
inline constexpr const char* kComputeConstantRangeFormat =
    "Direct3D 11: compute constant buffer %d: %d bytes at %d lie outside the %d bytes given; the update is refused";
inline constexpr const char* kComputeGroupsRefusedFormat =
    "Direct3D 11: a dispatch of %d x %d x %d groups is outside 1-%d per axis; it is refused";
inline constexpr const char* kStructuredBufferRefusedFormat =
    "Direct3D 11: a structured buffer of %d elements of %d bytes is refused";
inline constexpr const char* kStructuredBufferFailedFormat =
    "Direct3D 11: no structured buffer of %d elements of %d bytes could be made (0x%08x)";
}  // namespace orrery::d3d11

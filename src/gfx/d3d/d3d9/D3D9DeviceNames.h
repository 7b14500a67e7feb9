// The Direct3D 9 device's own chosen texts and constants.
#pragma once

#include <cstdint>

namespace orrery::d3d9 {

// The runtime module loaded by name.
inline constexpr const char* kRuntimeModuleName = "d3d9.dll";
// The runtime's entry point and the interface version handed to it.
inline constexpr const char* kRuntimeEntryPointName = "Direct3DCreate9";
inline constexpr uint32_t kRuntimeSdkVersion = 32;
// A text in the last adapter's description that asks for the reference
// rasteriser on that adapter (at most seven characters).
inline constexpr const char* kReferenceAdapterMarker = "REFDEV";
// The renderer name with the reference device type ("%s" is the adapter's
// description).
inline constexpr const char* kReferenceRendererFormat = "%s (reference rasteriser)";
// The 15 characters before the driver version in the API version text.
inline constexpr const char* kApiVersionPrefix = "Direct3D 9.0c [";
// Video memory assumed of adapters with pixel shader 2.0 at the least, and
// of older adapters; older adapters with at most the small-memory amount
// get the small-memory limits.
inline constexpr float kVideoMemoryFloorShaderModel2MB = 64.0f;
inline constexpr float kVideoMemoryFloorOlderMB = 32.0f;
inline constexpr float kVideoMemorySmallOlderMB = 32.0f;
// Video memory assumed with the reference device type.
inline constexpr float kReferenceVideoMemoryMB = 128.0f;
// The longest the present throttle waits for one frame's event query; a
// query that never completes would otherwise hang the player there.
inline constexpr int32_t kFrameQueryWaitLimitMilliseconds = 2000;
// The largest back-buffer side asked of Direct3D: window sizes come from
// settings and the command line, and a huge one would have the runtime try
// to allocate a surface of that size (Wine's largest texture side).
inline constexpr int32_t kLargestBackBufferSide = 16384;
// Modes smaller than this are not enumerated.
inline constexpr uint32_t kSmallestModeWidth = 512;
inline constexpr uint32_t kSmallestModeHeight = 384;

// Texture uploads refused or cut ("%d" the texture id first).
inline constexpr const char* kTextureDimensionRefusedFormat =
    "Direct3D 9: texture %d: 2D data of dimension %d is refused";
inline constexpr const char* kTextureFormatRefusedFormat =
    "Direct3D 9: texture %d: format %d has no Direct3D 9 format here; it is not uploaded";
inline constexpr const char* kTextureSizeRefusedFormat = "Direct3D 9: texture %d: a size of %d x %d is refused";
inline constexpr const char* kTextureDataShortFormat =
    "Direct3D 9: texture %d: %d bytes of data hold %d of the %d levels claimed; the rest is not uploaded";
inline constexpr const char* kTextureCreateFailedFormat =
    "Direct3D 9: texture %d (%d x %d, %d levels, format %u) could not be created: %s";
inline constexpr const char* kTextureLockFailedFormat = "Direct3D 9: texture %d level %d could not be locked: %s";
inline constexpr const char* kCubeFaceLockFailedFormat =
    "Direct3D 9: texture %d face %d level %d could not be locked: %s";
// A region update outside its level, or with too little data or another
// format ("%d" the id, the level, x, y, width, height).
inline constexpr const char* kTextureRegionRefusedFormat =
    "Direct3D 9: texture %d: the region update of level %d at %d, %d (%d x %d) is refused";
// A sampler unit beyond the stage's samplers ("%d" the stage, the unit).
inline constexpr const char* kSamplerUnitRefusedFormat =
    "Direct3D 9: stage %d has no sampler %d; the texture is not bound";
// A read-back whose rectangle leaves the bound target or whose destination
// offset and size leave the image ("%d" x, y, width, height, then the
// target's width and height).
inline constexpr const char* kReadbackRectangleRefusedFormat =
    "Direct3D 9: read-back of %d, %d (%d x %d) from a target of %d x %d is refused";
inline constexpr const char* kReadbackDestinationRefusedFormat =
    "Direct3D 9: read-back into an image of %d x %d at %d, %d (%d x %d) is refused";
// A bound target of a format read-back does not convert ("%u" the format).
inline constexpr const char* kReadbackFormatRefusedFormat =
    "Direct3D 9: read-back from a target of format %u is not available";
// Target surfaces refused or failed: colour ("%d" the texture id, width,
// height, then the render-texture format and dimension), depth ("%d" the
// texture id, width, height, then the depth kind and flags); a Direct3D
// failure names the call and its error text.
inline constexpr const char* kColourTargetRefusedFormat =
    "Direct3D 9: colour target %d (%d x %d) of render-texture format %d and dimension %d is refused";
inline constexpr const char* kDepthTargetRefusedFormat =
    "Direct3D 9: depth target %d (%d x %d) of depth kind %d with flags 0x%x is refused";
inline constexpr const char* kTargetCreateFailedFormat =
    "Direct3D 9: %s of a %d x %d target surface failed: %s";
// A handle that is not a live target surface of this device ("%s" the
// operation).
inline constexpr const char* kTargetHandleRefusedFormat =
    "Direct3D 9: %s was given a handle that is no target surface of this device";
// A depth record in a colour slot, or a colour record as the depth.
inline constexpr const char* kTargetKindRefusedText =
    "Direct3D 9: a binding names a depth surface as a colour target or a colour surface as the depth; it is refused";
// A binding of more colour targets than there are slots ("%d" the count).
inline constexpr const char* kTargetCountRefusedFormat =
    "Direct3D 9: a binding of %d colour targets is refused (four at most)";
// A Direct3D failure while binding ("%s" the call, "%d" the slot, then the
// error text).
inline constexpr const char* kTargetBindFailedFormat = "Direct3D 9: %s for slot %d failed: %s";
// A target surface destroyed while bound.
inline constexpr const char* kBoundTargetDestroyedText =
    "Direct3D 9: a target surface was destroyed while bound; the back buffer is bound in its place";
// A copy from the bound target whose rectangle leaves it ("%d" x, y,
// width, height, then the target's width and height).
inline constexpr const char* kTargetCopyRefusedFormat =
    "Direct3D 9: a copy of %d, %d (%d x %d) from a target of %d x %d is refused";
// The value of D3DRS_POINTSIZE that makes the driver resolve the bound
// multisampled depth buffer into the depth texture at sampler 0.
inline constexpr uint32_t kDepthResolveCode = 0x7FA05000u;
// A recorded coordinate for a unit beyond the eight ("%d" the unit).
inline constexpr const char* kRecordedUnitRefusedFormat =
    "Direct3D 9: a recorded texture coordinate for unit %d is beyond the eight units; it is ignored";
// The most vertices recorded before what is recorded is drawn (at the next
// primitive boundary above it).
inline constexpr int32_t kRecordedBatchThreshold = 8187;
// A light index beyond the eight light slots ("%d" the index).
inline constexpr const char* kLightIndexRefusedFormat =
    "Direct3D 9: light %d is beyond the eight lights the device has; it is ignored";
// The D3DX module and its assembler's entry point.
inline constexpr const char* kAssemblerModuleName = "d3dx9_43.dll";
inline constexpr const char* kAssemblerEntryPointName = "D3DXAssembleShader";
// A program text the assembler refused ("%s" its first line, then the
// assembler's message).
inline constexpr const char* kProgramAssemblyFailedFormat =
    "Direct3D 9: the program \"%s\" did not assemble: %s";
// A program whose parameter table names registers beyond the 256 constant
// registers ("%s" its first line).
inline constexpr const char* kProgramRegistersRefusedFormat =
    "Direct3D 9: the program \"%s\" names constant registers beyond the 256 there are; it is not used";
// The generated combiner shaders: the version line, the sampling line of a
// stage (its number follows), the result modifier that clamps a stage's
// result for the next, the line that adds the specular colour, and the
// constant register that holds the primary colour when the pass neither
// lights nor colours its vertices (SetColor writes it).
inline constexpr const char* kCombinerShaderVersionLine = "ps_1_1\n";
inline constexpr const char* kCombinerSamplePrefix = "tex t";
inline constexpr const char* kCombinerSaturateModifier = "_sat";
inline constexpr const char* kCombinerSpecularLine = "add r0.rgb, r0, v1";
inline constexpr const char* kCombinerPrimaryConstant = "c4";
// A combiner setup this device cannot make ("%d" the stage count, "%s" what
// was wrong, then the stage and its colour and alpha words).
inline constexpr const char* kCombinerSetupRefusedFormat =
    "Direct3D 9: a setup of %d texture stages is refused: %s (stage %d, words 0x%08x, 0x%08x)";
// A generated combiner shader that did not assemble or was refused ("%s"
// the reason, then the text).
inline constexpr const char* kCombinerShaderFailedFormat =
    "Direct3D 9: the combiner shader could not be made (%s); its stages go to Direct3D's texture stages:\n%s";

// The report of a reset that failed for another reason than device loss
// ("%s" is the error text).
inline constexpr const char* kResetFailedFormat = "Direct3D 9: the device could not be reset: %s";
// The start-up error when the reference rasteriser's device cannot be made.
inline constexpr const char* kReferenceDeviceFailedText =
    "Direct3D 9: the device of the reference rasteriser could not be created";

// The parameter names of texture matrices 6 and 7, which the built-in
// binding table (six texture matrices) has no entries for: a vertex
// program that names them as parameters gets the matrices there.
inline constexpr const char* kExtraTextureMatrixNames[2] = {"orr_MatrixTexture6", "orr_MatrixTexture7"};
inline constexpr int32_t kExtraTextureMatrixFirstUnit = 6;

}  // namespace orrery::d3d9

// The names the OpenGL ES 2 device writes into its generated programs and
// binds its vertex inputs and samplers by, and the texts of its log lines
// and reports. The uniform names of the built-in values are the render
// pipeline's built-in vector names (render/device/BuiltinNameData.h), so
// that a program's uniforms are recognised as built-ins.
#pragma once

#include <cstdint>

namespace orrery::gles2_names {

// Built-in matrix slots of a program (16): 0 projection x world-view,
// 1 world-view, 2 world, 3 inverse world, 4 transpose of the world-view,
// 5 transpose of the inverse world-view, 6-13 texture matrices of units
// 0-7, 14 the world-view's upper 3 x 3, 15 the object-scale vector.
inline constexpr int32_t kMatrixSlotCount = 16;
inline constexpr const char* kMatrixSlotNames[kMatrixSlotCount] = {
    "orr_MatrixMVP",      "orr_MatrixMV",       "orr_ObjectToWorld",  "orr_WorldToObject",
    "orr_MatrixTMV",      "orr_MatrixITMV",     "orr_MatrixTexture0", "orr_MatrixTexture1",
    "orr_MatrixTexture2", "orr_MatrixTexture3", "orr_MatrixTexture4", "orr_MatrixTexture5",
    "orr_MatrixTexture6", "orr_MatrixTexture7", "orr_MatrixMV3",      "orr_ObjectScale"};

// Vertex inputs and their fixed locations: 0 position, 1 colour, 2 normal,
// 3 + i texture coordinates of unit i, 11 the tangent.
inline constexpr int32_t kAttributeCount = 12;
inline constexpr const char* kAttributeNames[kAttributeCount] = {
    "orr_Vertex",     "orr_Color",      "orr_Normal",     "orr_TexCoord0", "orr_TexCoord1", "orr_TexCoord2",
    "orr_TexCoord3",  "orr_TexCoord4",  "orr_TexCoord5",  "orr_TexCoord6", "orr_TexCoord7", "orr_Tangent"};
inline constexpr int32_t kAttributeLocations[kAttributeCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Sampler of unit i: the pattern followed by the unit number.
inline constexpr const char* kSamplerPrefix = "orr_StageTexture";
// Varyings.
inline constexpr const char* kColorVarying = "orr_vColor";
inline constexpr const char* kFogVarying = "orr_vFog";
inline constexpr const char* kTexCoordVaryingPrefix = "orr_vTexCoord";

// Log lines and reports.
inline constexpr const char* kDeviceCreated = "OpenGL ES 2.0 device created";
inline constexpr const char* kCompileFailedHeading = "An OpenGL ES 2.0 fixed-function shader did not compile:";
inline constexpr const char* kInfoLogFormat = "Compiler log: %s\n";
inline constexpr const char* kLinkFailedFormat = "An OpenGL ES 2.0 fixed-function program did not link: %s\n";
inline constexpr const char* kColorMaterialFormat = "OpenGL ES 2.0: colour-material mode %d is not one the device knows";
inline constexpr const char* kTexGenModeFormat = "OpenGL ES 2.0: texture-coordinate generation mode %d is not one the device knows";
inline constexpr const char* kThreeOperandFormText =
    "OpenGL ES 2.0: the multiply-then-signed-add combiner is drawn as an interpolation";
inline constexpr const char* kOperationFormat = "OpenGL ES 2.0: combiner operation %d is not one the device knows";
inline constexpr const char* kSourceFormat = "OpenGL ES 2.0: combiner source %d is not one the device knows\n";
inline constexpr const char* kMissingEntryFormat = "The OpenGL ES 2.0 device is not available: the libraries do not provide %s";
inline constexpr const char* kNoWindowText = "The OpenGL ES 2.0 device has no main window to draw in";
inline constexpr const char* kPresentingFormat = "OpenGL ES 2.0 frames are presented in a %s of %d x %d\n";
inline constexpr const char* kTexCoordUnitFormat = "Recorded texture coordinates for unit %d: the device has 8";
inline constexpr const char* kTextureUnitFormat = "The OpenGL ES 2.0 device has texture units 0-7, not %d";
inline constexpr const char* kVolumeText = "The OpenGL ES 2.0 device has no volume textures";
inline constexpr const char* kDimensionFormat = "The OpenGL ES 2.0 device uploads 2D textures here, not dimension %d";
inline constexpr const char* kFormatFormat = "The OpenGL ES 2.0 device cannot upload texture format %d";
inline constexpr const char* kTextureSizeFormat = "Texture of %d x %d is larger than the OpenGL ES 2.0 device's largest (%d)";
inline constexpr const char* kCopyFormatFormat =
    "The OpenGL ES 2.0 device copies into non-power-of-two render textures of format 0 only (format %d)";
inline constexpr const char* kBoundSurfaceText = "A bound render-target surface was destroyed";
inline constexpr const char* kVertexFormatFormat = "The OpenGL ES 2.0 device cannot draw vertex format %d";
inline constexpr const char* kMipmapLine = "OpenGL ES 2.0: mip maps of a render texture are made when it is left\n";
inline constexpr const char* kDecompressFormat = "The OpenGL ES 2.0 context cannot take format %d: it is decompressed for upload\n";

// Renderer texts of the quirk flags (A 6, B 7 and C 4 characters).
inline constexpr const char* kRendererTextA = "PixArt";
inline constexpr const char* kRendererTextB = "Mosaic3";
inline constexpr const char* kRendererTextC = "Tile";

}  // namespace orrery::gles2_names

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

// The vertex channel each input reads (VertexChannelNames.h), empty for
// none; the tangent is bound by its own rule.
inline constexpr const char* kAttributeChannels[kAttributeCount] = {
    "VERTEX", "COLOR", "NORMAL", "TEXCOORD", "TEXCOORD1", "", "", "", "", "", "", ""};
// The batch slot each input is fed from (VertexBatchLayout.h).
inline constexpr int32_t kAttributeTargetSlots[kAttributeCount] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 0};
inline constexpr int32_t kTangentAttribute = 11;
// A program text that names the tangent input at least twice (declared and
// read) gets it on the first free coordinate input.
inline constexpr const char* kTangentMarker = "orr_Tangent";
inline constexpr int32_t kTangentFirstSlot = 7;
inline constexpr int32_t kTangentLastSlot = 11;

// GLSL ES has none of desktop GLSL's built-in uniforms: a program declares
// these names instead and gets the render pipeline's value of the property
// beside it.
struct BuiltinUniformName {
  const char* uniform;
  const char* property;
};
inline constexpr int32_t kBuiltinUniformCount = 31;
inline constexpr BuiltinUniformName kBuiltinUniforms[kBuiltinUniformCount] = {
    {"orr_ModelViewProjectionMatrix", "orr_MatrixMVP"},
    {"orr_ModelViewMatrix", "orr_MatrixMV"},
    {"orr_ViewMatrix", "orr_MatrixV"},
    {"orr_ProjectionMatrix", "orr_MatrixP"},
    {"orr_ViewProjectionMatrix", "orr_MatrixVP"},
    {"orr_ModelViewMatrixTranspose", "orr_MatrixTMV"},
    {"orr_NormalMatrixFull", "orr_MatrixITMV"},
    {"orr_ModelMatrix", "orr_ObjectToWorld"},
    {"orr_ModelMatrixInverse", "orr_WorldToObject"},
    {"orr_TextureMatrix0", "orr_MatrixTexture0"},
    {"orr_TextureMatrix1", "orr_MatrixTexture1"},
    {"orr_TextureMatrix2", "orr_MatrixTexture2"},
    {"orr_TextureMatrix3", "orr_MatrixTexture3"},
    {"orr_LightSourceColor0", "orr_LightColor0"},
    {"orr_LightSourceColor1", "orr_LightColor1"},
    {"orr_LightSourceColor2", "orr_LightColor2"},
    {"orr_LightSourceColor3", "orr_LightColor3"},
    {"orr_LightSourcePosition0", "orr_LightPosition0"},
    {"orr_LightSourcePosition1", "orr_LightPosition1"},
    {"orr_LightSourcePosition2", "orr_LightPosition2"},
    {"orr_LightSourcePosition3", "orr_LightPosition3"},
    {"orr_LightModelAmbient", "orr_AmbientColor"},
    {"orr_FrontMaterialEmission", "orr_MaterialEmission"},
    {"orr_FrontMaterialAmbient", "orr_MaterialAmbient"},
    {"orr_FrontMaterialDiffuse", "orr_MaterialDiffuse"},
    {"orr_FrontMaterialSpecular", "orr_MaterialSpecular"},
    {"orr_FrontMaterialShininess", "orr_MaterialShininess"},
    {"orr_ConstantColor", "orr_FixedColor"},
    {"orr_AlphaTestReference", "orr_AlphaReference"},
    {"orr_CameraWorldPosition", "orr_CameraPosition"},
    {"orr_ObjectScaleValue", "orr_ObjectScale"},
};
// Uniforms of the reserved prefix belong to GL.
inline constexpr const char* kReservedPrefix = "gl_";
// The fragment stage's default float precision, put before its text.
inline constexpr const char* kFragmentPrecisionPrefix = "precision mediump float;\n";
inline constexpr int32_t kMaxArrayElements = 99;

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

// GLSL programs of shader definitions.
inline constexpr const char* kGlslCompileFailedFormat = "An OpenGL ES 2.0 %s shader of a shader definition did not compile:\n";
inline constexpr const char* kGlslLinkFailedFormat = "An OpenGL ES 2.0 program of a shader definition did not link: %s\n";
inline constexpr const char* kGlslSourceHeadingFormat = "The %s shader's source:\n";
inline constexpr const char* kGlslAttributeFormat =
    "OpenGL ES 2.0: the program's input %s needs attribute %d, but the device has %d";
inline constexpr const char* kGlslArrayFormat = "OpenGL ES 2.0: uniform array %s has %d elements; the first 99 are bound";
inline constexpr const char* kGlslSamplersFormat =
    "OpenGL ES 2.0: the program samples %d textures, but the device has %d texture units";
inline constexpr const char* kGlslFogVariantFormat =
    "OpenGL ES 2.0: the fog variant %d of a program could not be made; it draws without fog";
inline constexpr const char* kGlslNameTooLongFormat = "OpenGL ES 2.0: a program's uniform name is longer than %d bytes";

// Renderer texts of the quirk flags (A 6, B 7 and C 4 characters).
inline constexpr const char* kRendererTextA = "PixArt";
inline constexpr const char* kRendererTextB = "Mosaic3";
inline constexpr const char* kRendererTextC = "Tile";

}  // namespace orrery::gles2_names

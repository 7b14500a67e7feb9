// Name data of the built-in name tables: the shader language's built-in
// property and parameter names. Only the device layer includes it.
#pragma once

#include <cstdint>

namespace orrery {
namespace builtin_names {

struct BuiltinNameAlias {
  const char* name;
  int32_t index;
};

// A: built-in matrix parameters of a program (binding-table entries 0-14).
constexpr const char* kMatrixParamNames[] = {
    "orr_MatrixMVP", "orr_MatrixMV", "orr_MatrixV", "orr_MatrixP", "orr_MatrixVP", "orr_MatrixTMV",
    "orr_MatrixITMV", "orr_ObjectToWorld", "orr_WorldToObject", "orr_MatrixTexture0", "orr_MatrixTexture1",
    "orr_MatrixTexture2", "orr_MatrixTexture3", "orr_MatrixTexture4", "orr_MatrixTexture5",
};

// B: the one built-in vector parameter (binding-table entry 15).
constexpr const char* kVectorParamNames[] = {
    "orr_ObjectScale",
};

// C: built-in vectors 0-117 (0-31 the per-light values, 32 the ambient light).
constexpr const char* kVectorNames[] = {
    "_LightColor0", "_LightColor1", "_LightColor2", "_LightColor3", "_LightColor4", "_LightColor5",
    "_LightColor6", "_LightColor7", "_LightAtten0", "_LightAtten1", "_LightAtten2", "_LightAtten3",
    "_LightAtten4", "_LightAtten5", "_LightAtten6", "_LightAtten7", "_LightPosition0", "_LightPosition1",
    "_LightPosition2", "_LightPosition3", "_LightPosition4", "_LightPosition5", "_LightPosition6",
    "_LightPosition7", "_LightSpotDirection0", "_LightSpotDirection1", "_LightSpotDirection2",
    "_LightSpotDirection3", "_LightSpotDirection4", "_LightSpotDirection5", "_LightSpotDirection6",
    "_LightSpotDirection7", "_AmbientLight", "_WorldSpaceCameraPos", "_ProjectionParams", "_ScreenParams",
    "_ZBufferParams", "_Time", "_SinTime", "_CosTime", "_DeltaTime", "_WorldSpaceLightPos0",
    "_LightPositionRange", "_LightShadowData", "_LightColor", "_ShadowOffsets0", "_ShadowOffsets1",
    "_ShadowOffsets2", "_ShadowOffsets3", "_LightSplitsNear", "_LightSplitsFar", "_LightShadowBias", "_SHAr",
    "_SHAg", "_SHAb", "_SHBr", "_SHBg", "_SHBb", "_SHC", "_FogParams", "_FogColor", "_TapOffsets",
    "_BlurFade", "_ObjectScale", "_LightDirection0", "_LightDirection1", "_LightDirection2",
    "_LightDirection3", "_VertexLightPosX", "_VertexLightPosY", "_VertexLightPosZ", "_VertexLightAtten",
    "_LightmapTex_ST", "_LightmapFade", "_ShadowFadeCenterAndType", "_CameraDepthTexture_TexelSize",
    "_DepthTexture_TexelSize", "_ScreenCopyTexelSize", "_FlareParams", "_HaloParams", "_LODFade",
    "_ScreenEdgeFade", "_CameraClipPlanes", "_DeferredLightParams", "_LightBufferParams", "_HdrParams",
    "_GlowParams", "_TerrainParams", "_TreeParams", "_WindParams", "_ParticleParams", "_SpriteParams",
    "_GuiClipRect", "_GuiColor", "_ProjectorParams", "_ProbeBoundsMin", "_ProbeBoundsMax",
    "_ReflectionParams", "_DetailParams", "_OcclusionParams", "_LightProbeWeights", "_AmbientSky",
    "_AmbientEquator", "_AmbientGround", "_LightIndices", "_ReservedVector105", "_ReservedVector106",
    "_ReservedVector107", "_ReservedVector108", "_ReservedVector109", "_ReservedVector110",
    "_ReservedVector111", "_ReservedVector112", "_ReservedVector113", "_ReservedVector114",
    "_ReservedVector115", "_ReservedVector116", "_ReservedVector117",
};

constexpr BuiltinNameAlias kVectorAliases[] = {
    {"glstate_lightmodel_ambient", 32},
    {"_WorldSpaceCameraPosition", 33},
    {"_ScreenSize", 35},
    {"_Time0", 37},
    {"_LightPos0", 41},
    {"_ShadowData", 43},
    {"_LightmapScaleOffset", 72},
    {"_LightColorMain", 0},
    {"_LightAttenMain", 8},
    {"_SH0r", 52},
    {"_SH0g", 53},
    {"_SH0b", 54},
};

// D: built-in matrices 0-14 (0 view, 1 projection, 2 their product).
constexpr const char* kMatrixNames[] = {
    "_ViewMatrix", "_ProjectionMatrix", "_ViewProjectionMatrix", "_CameraToWorld", "_WorldToCamera",
    "_LightMatrix0", "_WorldToShadow0", "_WorldToShadow1", "_WorldToShadow2", "_WorldToShadow3",
    "_CameraProjection", "_CameraInvProjection", "_ProjectorMatrix", "_ProjectorClipMatrix",
    "_TextureMatrixBuiltin",
};

constexpr BuiltinNameAlias kMatrixAliases[] = {
    {"glstate_matrix_view", 0},
    {"glstate_matrix_projection", 1},
    {"glstate_matrix_viewprojection", 2},
    {"_Object2CameraToWorld", 3},
    {"_ShadowMatrix", 6},
};

// E: built-in textures 0-13 (9-11 the lightmap set).
constexpr const char* kTextureNames[] = {
    "_LightTexture0", "_LightTextureB0", "_ShadowMapTexture", "_CameraDepthTexture",
    "_CameraDepthNormalsTexture", "_LightBuffer", "_FlareTexture", "_GrabTexture", "_GlowTexture",
    "_LightmapTex", "_LightmapInd", "_LightmapThird", "_DepthTexture", "_SpotCookie",
};

}  // namespace builtin_names
}  // namespace orrery

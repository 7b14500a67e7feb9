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
// A name made of a texture's name and a companion suffix (the scale-offset
// "_uv", the texel-size "_texeldims") is that texture's companion vector.
constexpr const char* kVectorNames[] = {
    "orr_LightColor0", "orr_LightColor1", "orr_LightColor2", "orr_LightColor3", "orr_LightColor4",
    "orr_LightColor5", "orr_LightColor6", "orr_LightColor7", "orr_LightAttenuation0", "orr_LightAttenuation1",
    "orr_LightAttenuation2", "orr_LightAttenuation3", "orr_LightAttenuation4", "orr_LightAttenuation5",
    "orr_LightAttenuation6", "orr_LightAttenuation7", "orr_LightPosition0", "orr_LightPosition1",
    "orr_LightPosition2", "orr_LightPosition3", "orr_LightPosition4", "orr_LightPosition5",
    "orr_LightPosition6", "orr_LightPosition7", "orr_SpotDirection0", "orr_SpotDirection1",
    "orr_SpotDirection2", "orr_SpotDirection3", "orr_SpotDirection4", "orr_SpotDirection5",
    "orr_SpotDirection6", "orr_SpotDirection7", "orr_AmbientColor", "orr_CameraPosition",
    "orr_ProjectionInfo", "orr_ScreenInfo", "orr_DepthBufferInfo", "orr_TimeValues", "orr_TimeSine",
    "orr_TimeCosine", "orr_FrameDelta", "orr_MainLightPosition", "orr_LightPositionAndRange",
    "orr_ShadowInfo", "orr_MainLightColor", "orr_ShadowSampleOffset0", "orr_ShadowSampleOffset1",
    "orr_ShadowSampleOffset2", "orr_ShadowSampleOffset3", "orr_CascadeNear", "orr_CascadeFar",
    "orr_ShadowBias", "orr_IrradianceLinearR", "orr_IrradianceLinearG", "orr_IrradianceLinearB",
    "orr_IrradianceQuadR", "orr_IrradianceQuadG", "orr_IrradianceQuadB", "orr_IrradianceQuadFinal",
    "orr_FogInfo", "orr_FogColor", "orr_SampleOffsets", "orr_BlurFade", "orr_ObjectScaleVector",
    "orr_LightDirection0", "orr_LightDirection1", "orr_LightDirection2", "orr_LightDirection3",
    "orr_VertexLightX", "orr_VertexLightY", "orr_VertexLightZ", "orr_VertexLightAttenuation",
    "orr_Lightmap_uv", "orr_LightmapFade", "orr_ShadowFadeCenter", "orr_CameraDepth_texeldims",
    "orr_DepthTexture_texeldims", "orr_ScreenCopy_texeldims", "orr_FlareInfo", "orr_HaloInfo",
    "orr_DetailFade", "orr_ScreenEdgeFade", "orr_CameraClipPlanes", "orr_DeferredLightInfo",
    "orr_LightBufferInfo", "orr_HdrInfo", "orr_GlowInfo", "orr_TerrainInfo", "orr_TreeInfo", "orr_WindInfo",
    "orr_ParticleInfo", "orr_SpriteInfo", "orr_GuiClipRect", "orr_GuiColor", "orr_ProjectorInfo",
    "orr_ProbeBoundsMin", "orr_ProbeBoundsMax", "orr_ReflectionInfo", "orr_DetailInfo", "orr_OcclusionInfo",
    "orr_ProbeWeights", "orr_AmbientSky", "orr_AmbientHorizon", "orr_AmbientGround", "orr_LightIndices",
    "orr_ReservedVector105", "orr_ReservedVector106", "orr_ReservedVector107", "orr_ReservedVector108",
    "orr_ReservedVector109", "orr_ReservedVector110", "orr_ReservedVector111", "orr_ReservedVector112",
    "orr_ReservedVector113", "orr_ReservedVector114", "orr_ReservedVector115", "orr_ReservedVector116",
    "orr_ReservedVector117",
};

constexpr BuiltinNameAlias kVectorAliases[] = {
    {"orr_Ambient", 32},
    {"orr_EyePosition", 33},
    {"orr_ScreenSize", 35},
    {"orr_Time", 37},
    {"orr_Light0Position", 41},
    {"orr_ShadowData", 43},
    {"orr_LightmapTransform", 72},
    {"orr_FirstLightColor", 0},
    {"orr_FirstLightAttenuation", 8},
    {"orr_IrradianceR", 52},
    {"orr_IrradianceG", 53},
    {"orr_IrradianceB", 54},
};

// D: built-in matrices 0-14 (0 view, 1 projection, 2 their product).
constexpr const char* kMatrixNames[] = {
    "orr_ViewMatrix", "orr_ProjectionMatrix", "orr_ViewProjectionMatrix", "orr_CameraToWorld",
    "orr_WorldToCamera", "orr_LightSpaceMatrix", "orr_ShadowMatrix0", "orr_ShadowMatrix1",
    "orr_ShadowMatrix2", "orr_ShadowMatrix3", "orr_CameraProjection", "orr_CameraInverseProjection",
    "orr_ProjectorMatrix", "orr_ProjectorClipMatrix", "orr_TextureMatrix",
};

constexpr BuiltinNameAlias kMatrixAliases[] = {
    {"orr_View", 0},
    {"orr_Projection", 1},
    {"orr_ViewProjection", 2},
    {"orr_CameraToWorldMatrix", 3},
    {"orr_ShadowMatrix", 6},
};

// E: built-in textures 0-13 (9-11 the lightmap set).
constexpr const char* kTextureNames[] = {
    "orr_LightTexture", "orr_LightFalloffTexture", "orr_ShadowMap", "orr_CameraDepth",
    "orr_CameraDepthNormals", "orr_LightBuffer", "orr_FlareTexture", "orr_ScreenCopy", "orr_GlowTexture",
    "orr_Lightmap", "orr_LightmapDirectional", "orr_LightmapThird", "orr_DepthTexture", "orr_SpotCookie",
};

}  // namespace builtin_names
}  // namespace orrery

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

// C: built-in vectors 0-117. The numbering is the one the render pipeline
// writes: 0-31 the fixed-function lights (colour, view-space position,
// spot direction, attenuation of lights 0-7; the forward path also keeps
// its four vertex-light colours in 0-3), 32 the ambient light, 33 and 34
// the light of the pass being drawn, 39-55 the shadow values, 56-62 the
// spherical-harmonic lighting, 68-71 the vertex-light positions and
// attenuations, 72 the lightmap scale and offset, 73-82 the camera's
// values, 85-100 the texel sizes of the built-in textures and 101-117 the
// fixed-function values of devices that draw only with programs. A name
// made of a texture's name and a companion suffix (the scale-offset "_uv",
// the texel-size "_texeldims") is that texture's companion vector.
// docs/builtin-resources.md lists what each holds for shader writers.
constexpr const char* kVectorNames[] = {
    // 0-31
    "orr_LightColor0", "orr_LightColor1", "orr_LightColor2", "orr_LightColor3", "orr_LightColor4",
    "orr_LightColor5", "orr_LightColor6", "orr_LightColor7", "orr_LightPosition0", "orr_LightPosition1",
    "orr_LightPosition2", "orr_LightPosition3", "orr_LightPosition4", "orr_LightPosition5",
    "orr_LightPosition6", "orr_LightPosition7", "orr_SpotDirection0", "orr_SpotDirection1",
    "orr_SpotDirection2", "orr_SpotDirection3", "orr_SpotDirection4", "orr_SpotDirection5",
    "orr_SpotDirection6", "orr_SpotDirection7", "orr_LightAttenuation0", "orr_LightAttenuation1",
    "orr_LightAttenuation2", "orr_LightAttenuation3", "orr_LightAttenuation4", "orr_LightAttenuation5",
    "orr_LightAttenuation6", "orr_LightAttenuation7",
    // 32-40
    "orr_AmbientColor", "orr_PassLightPosition", "orr_PassLightColor", "orr_ReservedVector35",
    "orr_ReservedVector36", "orr_ReservedVector37", "orr_ReservedVector38", "orr_PointLightRange",
    "orr_SceneAmbient",
    // 41-55: shadows
    "orr_ShadowFade", "orr_ShadowSampleOffset0", "orr_ShadowSampleOffset1", "orr_ShadowSampleOffset2",
    "orr_ShadowSampleOffset3", "orr_ShadowStrength", "orr_ShadowBias", "orr_CascadeNear", "orr_CascadeFar",
    "orr_CascadeSphere0", "orr_CascadeSphere1", "orr_CascadeSphere2", "orr_CascadeSphere3",
    "orr_CascadeSphereRadii", "orr_ShadowSphere",
    // 56-62: spherical-harmonic lighting
    "orr_IrradianceLinearR", "orr_IrradianceLinearG", "orr_IrradianceLinearB", "orr_IrradianceQuadR",
    "orr_IrradianceQuadG", "orr_IrradianceQuadB", "orr_IrradianceQuadFinal",
    // 63-72
    "orr_ObjectScaleVector", "orr_LightDirection0", "orr_LightDirection1", "orr_LightDirection2",
    "orr_LightDirection3", "orr_VertexLightX", "orr_VertexLightY", "orr_VertexLightZ",
    "orr_VertexLightAttenuation", "orr_Lightmap_uv",
    // 73-84: the camera
    "orr_CameraPosition", "orr_ProjectionInfo", "orr_ScreenInfo", "orr_DepthBufferInfo", "orr_TimeValues",
    "orr_TimeSine", "orr_TimeCosine", "orr_TimeWrapped", "orr_FrameDelta", "orr_ColorSpaceGrey",
    "orr_ReservedVector83", "orr_ReservedVector84",
    // 85-100: texel sizes of the built-in textures
    "white_texeldims", "black_texeldims", "red_texeldims", "grey_texeldims", "orr_CameraDepthNormals_texeldims",
    "orr_LightBuffer_texeldims", "orr_FlareTexture_texeldims", "flat_normal_texeldims",
    "orr_GlowTexture_texeldims", "orr_Lightmap_texeldims", "orr_LightmapDirectional_texeldims",
    "orr_LightmapThird_texeldims", "orr_ReservedVector97", "orr_ReservedVector98", "dither_volume_texeldims",
    "random_rotation_texeldims",
    // 101-117: fixed-function values of program-only devices
    "orr_FixedColor", "orr_StageColor0", "orr_StageColor1", "orr_StageColor2", "orr_StageColor3",
    "orr_StageColor4", "orr_StageColor5", "orr_StageColor6", "orr_StageColor7", "orr_MaterialEmission",
    "orr_MaterialAmbient", "orr_MaterialDiffuse", "orr_MaterialSpecular", "orr_MaterialShininess",
    "orr_AlphaReference", "orr_FogColor", "orr_FogValues",
};

constexpr BuiltinNameAlias kVectorAliases[] = {
    {"orr_Ambient", 32},
    {"orr_EyePosition", 73},
    {"orr_ScreenSize", 75},
    {"orr_Time", 77},
    {"orr_LightVector", 33},
    {"orr_ShadowData", 46},
    {"orr_LightmapTransform", 72},
    {"orr_FirstLightColor", 0},
    {"orr_FirstLightPosition", 8},
    {"orr_IrradianceR", 56},
    {"orr_IrradianceG", 57},
    {"orr_IrradianceB", 58},
};

// D: built-in matrices 0-15 (0 view, 1 projection, 2 their product, 3 and
// 4 the camera's transforms, 5-8 the shadow matrices of cascades 0-3, 11
// and 12 a texture projector's texture and clip matrices, 13 the GUI's clip
// matrix, 14 the light matrix of the pass being drawn, 15 the projector's
// distance matrix).
constexpr const char* kMatrixNames[] = {
    "orr_ViewMatrix", "orr_ProjectionMatrix", "orr_ViewProjectionMatrix", "orr_CameraToWorld",
    "orr_WorldToCamera", "orr_ShadowMatrix0", "orr_ShadowMatrix1", "orr_ShadowMatrix2",
    "orr_ShadowMatrix3", "orr_CameraProjection", "orr_CameraInverseProjection", "orr_ProjectorMatrix",
    "orr_ProjectorClipMatrix", "orr_GuiClipMatrix", "orr_LightMatrix", "orr_ProjectorDistanceMatrix",
};

constexpr BuiltinNameAlias kMatrixAliases[] = {
    {"orr_View", 0},
    {"orr_Projection", 1},
    {"orr_ViewProjection", 2},
    {"orr_CameraToWorldMatrix", 3},
    {"orr_ShadowMatrix", 5},
};

// E: built-in textures 0-13, bound at start-up to the built-in textures
// (texture/BuiltinTextures.cpp): 0 white, 1 transparent black, 2 red with
// zero alpha, 3 and 4 grey, 5 and 6 a grey ramp, 7 a flat normal map, 8-11
// transparent black (the lightmap set 9-11), 12 a dither volume, 13 a
// random-rotation noise. Shaders name the first ones as property defaults
// ("white", "black", "grey", "flat_normal").
constexpr const char* kTextureNames[] = {
    "white", "black", "red", "grey", "orr_CameraDepthNormals", "orr_LightBuffer", "orr_FlareTexture",
    "flat_normal", "orr_GlowTexture", "orr_Lightmap", "orr_LightmapDirectional", "orr_LightmapThird",
    "dither_volume", "random_rotation",
};

}  // namespace builtin_names
}  // namespace orrery

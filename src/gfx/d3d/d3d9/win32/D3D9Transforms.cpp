// The world, view and projection matrices, lights, material, colour
// material, normalisation, fog and texture-coordinate transforms of the
// Direct3D 9 device: stored by the setters, realised before each draw by
// Direct3D 9's fixed-function pipeline (PrepareDraw).
//
// Direct3D gets world x view as its world matrix, a fixed view matrix that
// turns the engine's right-handed view space (looking down -z) into
// Direct3D's (looking down +z), and the device projection with its third
// row negated to undo that turn: together they give the engine's own
// transform, and the projection stays "W-friendly", so that Direct3D's fog
// reads the distance along the view direction.
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"
#include "render/device/RenderStateCodes.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

using namespace d3d9;

namespace {

// The z scale of the fixed view matrix (see above).
constexpr float kViewZScale = -1.0f;
// The material's shininess is 0..1; Direct3D's power is OpenGL's range.
constexpr float kShininessBound = 1.0f;
constexpr float kSpecularPowerScale = 128.0f;
// A spot light's inner cone (theta) as a part of its outer cone (phi).
constexpr float kSpotInnerConeFactor = 0.5f;
// The first component of the shader attenuation vector.
constexpr float kShaderAttenuationConstant = 1.0f;
// No range: Direct3D's largest.
constexpr float kUnlimitedRange = 1.8446726e19f;  // sqrt(FLT_MAX)
constexpr float kHalfTurn = 3.14159265358979f;

// Engine light types (spot 0, directional 1, point 2) to D3DLIGHTTYPE.
constexpr D3DLIGHTTYPE kLightTypes[3] = {D3DLIGHT_SPOT, D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT};
constexpr int32_t kEngineLightDirectional = 1;
// The engine's fog modes to D3DFOGMODE.
constexpr D3DFOGMODE kFogModes[4] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
// Coordinate sources (key codes) to D3DTSS_TEXCOORDINDEX flags: the two
// vertex sets, then the generation modes sphere map, object linear
// (camera-space position, turned into object space by the texture matrix),
// eye linear, reflection map, normal map.
constexpr DWORD kCoordinateIndices[8] = {0,
                                         1,
                                         D3DTSS_TCI_SPHEREMAP,
                                         D3DTSS_TCI_CAMERASPACEPOSITION,
                                         D3DTSS_TCI_CAMERASPACEPOSITION,
                                         D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR,
                                         D3DTSS_TCI_CAMERASPACENORMAL,
                                         0};
constexpr int32_t kSourceObjectLinear = 3;
// The count flags of each transform kind.
constexpr DWORD kTransformCountFlags[4] = {D3DTTFF_DISABLE, D3DTTFF_COUNT2, D3DTTFF_COUNT3, D3DTTFF_COUNT4};

// The pixel constant register of the colour in generated fixed-function
// pixel shaders.
constexpr int32_t kCombinerColourRegister = 4;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Starting vectors of a light slot (each with w 1).
constexpr float kInitialLightPosition[4] = {0, 0, 1, 1};
constexpr float kInitialLightDirection[4] = {0, 0, 1, 1};
constexpr float kInitialLightColour[4] = {1, 1, 1, 1};

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

void SetState(D3DRENDERSTATETYPE state, DWORD value) {
  if (IDirect3DDevice9* device = Device()) device->SetRenderState(state, value);
}
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }
float Clamp01(float value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }
D3DCOLOR PackColour(const float colour[4]) {
  auto channel = [](float value) { return static_cast<DWORD>(Clamp01(value) * 255.0f + 0.5f); };
  return D3DCOLOR_ARGB(channel(colour[3]), channel(colour[0]), channel(colour[1]), channel(colour[2]));
}
D3DCOLORVALUE ColourValue(const float colour[4]) {
  D3DCOLORVALUE value;
  value.r = colour[0];
  value.g = colour[1];
  value.b = colour[2];
  value.a = colour[3];
  return value;
}

// Column-major a x b.
void Multiply(const float a[16], const float b[16], float out[16]) {
  float result[16];
  for (int32_t column = 0; column < 4; ++column)
    for (int32_t row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int32_t k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      result[column * 4 + row] = sum;
    }
  std::memcpy(out, result, sizeof(result));
}

void SetMatrix(D3DTRANSFORMSTATETYPE type, const float matrix[16]) {
  if (IDirect3DDevice9* device = Device()) device->SetTransform(type, reinterpret_cast<const D3DMATRIX*>(matrix));
}

}  // namespace

void D3D9RenderDevice::ResetFixedFunctionState(bool keepStored) {
  D3D9FixedFunctionState& f = fixed_;
  if (!keepStored) {
    std::memcpy(f.deviceProjection, kIdentity, sizeof(kIdentity));
    std::memcpy(f.worldView, kIdentity, sizeof(kIdentity));
    for (float* matrix : f.textureMatrices) std::memcpy(matrix, kIdentity, sizeof(kIdentity));
    f.projectiveUnits = 0;
    f.key = 0;
    for (FixedLightDesc& light : f.lights) {
      std::memcpy(light.position, kInitialLightPosition, sizeof(light.position));
      std::memcpy(light.spotDirection, kInitialLightDirection, sizeof(light.spotDirection));
      std::memcpy(light.color, kInitialLightColour, sizeof(light.color));
      light.attenuation = 0.0f;
      light.spotAngle = 0.0f;
      light.lightType = kEngineLightDirectional;
    }
    f.lightsInUse = 0;
    std::memset(f.material, 0, sizeof(f.material));
    f.specularPower = 0.0f;
    std::memset(f.ambient, 0, sizeof(f.ambient));
    f.normalizationMode = 0;
    f.softwareReasons = 0;
    std::memset(f.shaderLights, 0, sizeof(f.shaderLights));
  }
  f.software = false;
  f.fullResend = true;
  f.appliedKey = ~uint64_t{0};
  f.appliedColorMaterial = -1;
  f.appliedAmbientValid = false;
  for (bool& enabled : f.lightEnabled) enabled = false;
  f.appliedUnits = 0;
  f.lightsChanged = 0xFF;
  f.materialChanged = true;
  f.appliedWorldValid = false;
  f.fogMode = -1;
  f.fogEnabled = -1;
  f.fogValuesValid = false;
  f.fogTableSent = -1;
  ResetGeneratedPathCache();
}

void D3D9RenderDevice::SetWorldMatrix(const float world[16]) { StoreWorldMatrix(world); }

void D3D9RenderDevice::SetViewMatrix(const float view[16]) {
  StoreViewMatrix(view);
  GetWorldViewMatrix(fixed_.worldView);
}

void D3D9RenderDevice::GetWorldViewMatrix(float out[16]) {
  Multiply(StoredViewMatrix(), StoredWorldMatrix(), out);
}

void D3D9RenderDevice::ApplyDeviceProjection() {
  float sent[16];
  std::memcpy(sent, fixed_.deviceProjection, sizeof(sent));
  for (int32_t i = 8; i < 12; ++i) sent[i] = -sent[i];
  SetMatrix(D3DTS_PROJECTION, sent);
}

void D3D9RenderDevice::SetProjectionMatrix(const float projection[16]) {
  StoreProjectionMatrix(projection);
  std::memcpy(fixed_.deviceProjection, projection, sizeof(fixed_.deviceProjection));
  ConvertProjectionForDevice(fixed_.deviceProjection, false, flipProjectionY_);
  ApplyDeviceProjection();
}

void D3D9RenderDevice::SetFlipProjectionY(bool flip) {
  if (flip == flipProjectionY_) return;
  flipProjectionY_ = flip;
  RecomputeCullTable();
  // The y scale and the y offset.
  fixed_.deviceProjection[5] = -fixed_.deviceProjection[5];
  fixed_.deviceProjection[13] = -fixed_.deviceProjection[13];
  ApplyDeviceProjection();
}

void D3D9RenderDevice::SetNormalizationMode(int32_t mode, bool flipFaces) {
  fixed_.normalizationMode = mode;
  fixed_.key = WithBit(fixed_.key, kKeyNormalizeBit, mode == 2);
  if (flipFaces != flipFaces_) {
    flipFaces_ = flipFaces;
    RecomputeCullTable();
  }
}

void D3D9RenderDevice::SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) {
  uint64_t key = WithBit(fixed_.key, kKeyLightingBit, lighting);
  key = WithBit(key, kKeySeparateSpecularBit, separateSpecular);
  fixed_.key = WithColorMaterial(key, colorMaterialMode);
}

void D3D9RenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                   const float emissive[4], float shininess) {
  std::memcpy(fixed_.material[0], ambient, 4 * sizeof(float));
  std::memcpy(fixed_.material[1], diffuse, 4 * sizeof(float));
  std::memcpy(fixed_.material[2], specular, 4 * sizeof(float));
  std::memcpy(fixed_.material[3], emissive, 4 * sizeof(float));
  const float bounded = shininess > kShininessBound ? 1.0f : shininess < 0.0f ? 0.0f : shininess;
  fixed_.specularPower = bounded * kSpecularPowerScale;
  fixed_.materialChanged = true;
}

void D3D9RenderDevice::SetColor(const float color[4]) {
  // The colour the fixed-function pixel stages read as their constant
  // (the texture factor); programs have their own constants.
  if (pixelProgramBound_) return;
  SetState(D3DRS_TEXTUREFACTOR, PackColour(color));
  // The generated fixed-function pixel shaders read it from c4.
  if (GetGraphicsCapabilities().hasPixelShader11 != 0) pixelShadow_.Write(kCombinerColourRegister, color, 1);
}

void D3D9RenderDevice::SetAmbientLight(const float color[4]) {
  float clamped[4];
  for (int32_t i = 0; i < 4; ++i) clamped[i] = Clamp01(color[i]);
  std::memcpy(fixed_.ambient, clamped, sizeof(clamped));
}

void D3D9RenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  if (light == nullptr) return;
  if (index < 0 || index >= 8) {
    // Eight light slots: a larger index would write past them.
    if (!reportedLightIndex_) {
      reportedLightIndex_ = true;
      ReportError(FormatString(kLightIndexRefusedFormat, index).CStr(), 0, __FILE__, __LINE__, kReportError);
    }
    return;
  }
  FixedLightDesc& slot = fixed_.lights[index];
  slot = *light;
  const float* view = StoredViewMatrix();
  auto rotate = [&](const float v[4], float out[4]) {
    for (int32_t row = 0; row < 3; ++row) out[row] = view[row] * v[0] + view[4 + row] * v[1] + view[8 + row] * v[2];
    out[3] = 0.0f;
  };
  float direction[4];
  if (light->lightType == kEngineLightDirectional) {
    // The engine gives a directional light's direction (from the light) in
    // its position.
    rotate(light->position, direction);
    std::memset(slot.position, 0, sizeof(slot.position));
  } else {
    float position[4];
    for (int32_t row = 0; row < 3; ++row)
      position[row] = view[row] * light->position[0] + view[4 + row] * light->position[1] +
                      view[8 + row] * light->position[2] + view[12 + row];
    position[3] = 1.0f;
    std::memcpy(slot.position, position, sizeof(position));
    rotate(light->spotDirection, direction);
  }
  std::memcpy(slot.spotDirection, direction, sizeof(direction));
  fixed_.lightsChanged |= 1u << index;
  if (index + 1 > fixed_.lightsInUse) fixed_.lightsInUse = index + 1;
  if (index < 4) {
    float(&shader)[3][4] = fixed_.shaderLights[index];
    std::memcpy(shader[0], light->color, sizeof(shader[0]));
    if (light->lightType == kEngineLightDirectional) {
      for (int32_t i = 0; i < 3; ++i) shader[1][i] = -direction[i];
      shader[1][3] = 0.0f;
    } else {
      std::memcpy(shader[1], slot.position, sizeof(shader[1]));
    }
    shader[2][0] = kShaderAttenuationConstant;
    shader[2][1] = 1.0f;
    shader[2][2] = light->attenuation;
    // The light description carries no range: unlimited.
    shader[2][3] = kUnlimitedRange;
  }
}

void D3D9RenderDevice::TurnOffLightsFrom(int32_t first) {
  const int32_t from = first < 0 ? 0 : first > 8 ? 8 : first;
  fixed_.lightsInUse = from;
  for (int32_t i = from; i < 4; ++i) std::memset(fixed_.shaderLights[i][0], 0, sizeof(fixed_.shaderLights[i][0]));
}

void D3D9RenderDevice::ConfigureFog(const FogDesc* fog) {
  if (fog == nullptr) return;
  D3D9FixedFunctionState& f = fixed_;
  const int32_t mode = fog->mode >= 0 && fog->mode < 4 ? fog->mode : 0;
  SetFogMode(mode);
  std::memcpy(fogColour_, fog->color, sizeof(fogColour_));
  fogStart_ = fog->start;
  fogEnd_ = fog->end;
  fogDensity_ = fog->density;
  if (mode != f.fogMode) {
    // Mode 0 is no fog: with fog enabled and no table mode Direct3D would
    // fog by the vertices' own fog values, which vertex programs need not
    // write (they would draw fully fogged).
    if (mode != kFogNone) ApplyFogTableMode(kFogModes[mode]);
    f.fogMode = mode;
    ApplyFogSwitch();
  }
  if (!f.fogValuesValid || !SameFloat(fog->start, f.fogStart)) SetState(D3DRS_FOGSTART, FloatBits(fog->start));
  if (!f.fogValuesValid || !SameFloat(fog->end, f.fogEnd)) SetState(D3DRS_FOGEND, FloatBits(fog->end));
  if (!f.fogValuesValid || !SameFloat(fog->density, f.fogDensity)) SetState(D3DRS_FOGDENSITY, FloatBits(fog->density));
  const D3DCOLOR colour = PackColour(fog->color);
  if (!f.fogValuesValid || colour != f.fogColor) SetState(D3DRS_FOGCOLOR, colour);
  f.fogStart = fog->start;
  f.fogEnd = fog->end;
  f.fogDensity = fog->density;
  f.fogColor = colour;
  f.fogValuesValid = true;
}

void D3D9RenderDevice::TurnOffFog() {
  fixed_.fogMode = 0;
  ApplyFogSwitch();
  SetFogMode(0);
}

void D3D9RenderDevice::SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                                            const float matrix[16]) {
  if (unit < 0 || unit >= kKeyUnitCount || matrix == nullptr) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  D3D9FixedFunctionState& f = fixed_;
  f.softwareReasons &= ~2u;
  float* stored = f.textureMatrices[unit];
  std::memcpy(stored, matrix, 16 * sizeof(float));
  // Without a shader vertex path the fixed-function camera space has z
  // flipped (the fixed view matrix): generated coordinates of eye linear,
  // reflection and normal maps get it flipped back. The generated z is the
  // matrix's third input, its third column (elements 8-11 column-major),
  // as for object-linear coordinates below.
  bool isIdentity = identity;
  if ((texGenMode == 3 || texGenMode == 4 || texGenMode == 5) && !UsesGeneratedVertexPath()) {
    for (int32_t row = 0; row < 4; ++row) stored[8 + row] = -stored[8 + row];
    isIdentity = false;
  }
  const bool projectedTextures = caps.alwaysTrueFlag != 0;
  const TexTransformChoice choice = ChooseTexTransformKind(dimension, texGenMode, isIdentity, stored, projectedTextures,
                                                           caps.vendorFlagNoProjectiveTexTransform != 0,
                                                           caps.hasCubeMaps != 0);
  const bool generated = texGenMode >= 2 && texGenMode <= 5 && (projectedTextures || caps.hasCubeMaps != 0);
  if (GetD3D9DeviceState().mixedVertexProcessing && choice.projective && generated &&
      caps.vendorFlagSoftwareProjectedTexGen != 0)
    f.softwareReasons |= 2u;
  f.key = WithTexKind(f.key, unit, choice.kind);
  if (choice.kind == kTexKindProjective)
    f.projectiveUnits |= 1u << unit;
  else
    f.projectiveUnits &= ~(1u << unit);
  if (texGenMode != 0) f.key = WithTexSource(f.key, unit, texGenMode + 1);
  else if (TexSource(f.key, unit) > 1) f.key = WithTexSource(f.key, unit, 0);
  if (texGenMode == 1 && !VertexProgramBound() && GetD3D9DeviceState().mixedVertexProcessing &&
      (GetD3D9DeviceState().adapterCaps.vertexProcessingCaps & D3DVTXPCAPS_TEXGEN_SPHEREMAP) == 0)
    f.softwareReasons |= 2u;
}

void D3D9RenderDevice::UpdateKeyFromLayout(const VertexChannelLayout& layout) {
  if (VertexProgramBound()) return;
  uint64_t key = fixed_.key;
  const int32_t units = UnitsInUse(key);
  for (int32_t unit = 0; unit < units; ++unit) {
    const int32_t source = TexSource(key, unit);
    if (source > 1) continue;
    // A unit reads the first coordinate set when the layout has it, else
    // the second.
    if (layout.channels[kChannelTexCoord0].dimension != 0)
      key = WithTexSource(key, unit, 0);
    else if (layout.channels[kChannelTexCoord1].dimension != 0)
      key = WithTexSource(key, unit, 1);
  }
  fixed_.key = WithBit(key, kKeyVertexColorBit, layout.channels[kChannelColor].dimension != 0);
}

void D3D9RenderDevice::UpdateSoftwareVertexProcessing() {
  if (!GetD3D9DeviceState().mixedVertexProcessing || Device() == nullptr) return;
  D3D9FixedFunctionState& f = fixed_;
  if (f.softwareReasons != 0 && !f.software) {
    Device()->SetSoftwareVertexProcessing(TRUE);
    f.software = true;
  } else if (f.softwareReasons == 0 && f.software) {
    Device()->SetSoftwareVertexProcessing(FALSE);
    f.software = false;
  }
}

void D3D9RenderDevice::PrepareDraw(bool recordedPrimitives) {
  if (Device() == nullptr || lost_) return;
  const bool generated = UsesGeneratedVertexPath() && !recordedPrimitives;
  if (generated != fixed_.lastPathGenerated) {
    // Each path sends everything it sets once after the other has drawn.
    fixed_.lastPathGenerated = generated;
    fixed_.fullResend = true;
    ResetGeneratedPathCache();
  }
  GetWorldViewMatrix(fixed_.worldView);
  if (generated) {
    ApplyGeneratedVertexPath();
  } else {
    ApplyFixedFunctionPath(recordedPrimitives);
  }
  // Programs and the fixed-function path fog by Direct3D's table fog.
  if ((!generated || VertexProgramBound()) && fixed_.fogMode > 0) ApplyFogTableMode(kFogModes[fixed_.fogMode]);
  UpdateSoftwareVertexProcessing();
  WriteProgramBuiltins();
  WritePropertyOverrides();
  FlushConstants();
}

void D3D9RenderDevice::ApplyFixedFunctionPath(bool recordedPrimitives) {
  IDirect3DDevice9* device = Device();
  D3D9FixedFunctionState& f = fixed_;
  const bool program = VertexProgramBound();
  if (f.fullResend) {
    f.fullResend = false;
    SetMatrix(D3DTS_WORLD, f.worldView);
    std::memcpy(f.appliedWorld, f.worldView, sizeof(f.appliedWorld));
    f.appliedWorldValid = true;
    f.lightsChanged = 0xFF;
    f.materialChanged = true;
    float view[16];
    std::memcpy(view, kIdentity, sizeof(view));
    view[10] = kViewZScale;
    SetMatrix(D3DTS_VIEW, view);
    ApplyDeviceProjection();
    SetState(D3DRS_COLORVERTEX, 0);
    for (DWORD i = 0; i < 8; ++i) device->LightEnable(i, FALSE);
    SetState(D3DRS_AMBIENT, 0);
    SetState(D3DRS_LIGHTING, 0);
    SetState(D3DRS_SPECULARENABLE, 0);
    for (DWORD stage = 0; stage < 8; ++stage) {
      device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
      device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    f.appliedKey = 0;
    f.appliedColorMaterial = 0;
    f.appliedAmbient = 0;
    f.appliedAmbientValid = true;
    for (bool& enabled : f.lightEnabled) enabled = false;
    f.appliedUnits = 0;
  }
  // The view is folded into the world matrix.
  if (!program && (!f.appliedWorldValid || std::memcmp(f.appliedWorld, f.worldView, sizeof(f.appliedWorld)) != 0)) {
    SetMatrix(D3DTS_WORLD, f.worldView);
    std::memcpy(f.appliedWorld, f.worldView, sizeof(f.appliedWorld));
    f.appliedWorldValid = true;
  }
  const uint64_t key = f.key;
  const int32_t colorMaterial = ColorMaterial(key);
  if (colorMaterial != f.appliedColorMaterial) {
    if (colorMaterial == kColorMaterialOff) {
      SetState(D3DRS_COLORVERTEX, 0);
    } else if (colorMaterial == kColorMaterialEmission || colorMaterial == kColorMaterialAmbientDiffuse) {
      const bool ambientDiffuse = colorMaterial == kColorMaterialAmbientDiffuse;
      SetState(D3DRS_AMBIENTMATERIALSOURCE, ambientDiffuse ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
      SetState(D3DRS_DIFFUSEMATERIALSOURCE, ambientDiffuse ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
      SetState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
      SetState(D3DRS_EMISSIVEMATERIALSOURCE, ambientDiffuse ? D3DMCS_MATERIAL : D3DMCS_COLOR1);
      SetState(D3DRS_COLORVERTEX, 1);
    } else {
      // No such mode: the rest of the state stays as it was for this draw.
      return;
    }
    f.appliedColorMaterial = colorMaterial;
  }
  const bool lighting = KeyBit(key, kKeyLightingBit);
  if (!program && lighting && f.materialChanged) {
    f.materialChanged = false;
    D3DMATERIAL9 material;
    material.Ambient = ColourValue(f.material[0]);
    material.Diffuse = ColourValue(f.material[1]);
    material.Specular = ColourValue(f.material[2]);
    material.Emissive = ColourValue(f.material[3]);
    material.Power = f.specularPower;
    device->SetMaterial(&material);
  }
  for (int32_t i = 0; i < 8; ++i) {
    const bool active = i < f.lightsInUse;
    if (active && (f.lightsChanged & (1u << i)) != 0) {
      f.lightsChanged &= ~(1u << i);
      const FixedLightDesc& slot = f.lights[i];
      D3DLIGHT9 light;
      std::memset(&light, 0, sizeof(light));
      light.Type = slot.lightType >= 0 && slot.lightType < 3 ? kLightTypes[slot.lightType] : D3DLIGHT_POINT;
      light.Diffuse = ColourValue(slot.color);
      light.Specular = ColourValue(slot.color);
      light.Position.x = slot.position[0];
      light.Position.y = slot.position[1];
      light.Position.z = slot.position[2];
      light.Direction.x = slot.spotDirection[0];
      light.Direction.y = slot.spotDirection[1];
      light.Direction.z = slot.spotDirection[2];
      if (light.Type != D3DLIGHT_DIRECTIONAL && light.Direction.x == 0.0f && light.Direction.y == 0.0f &&
          light.Direction.z == 0.0f)
        light.Direction.z = 1.0f;  // Direct3D refuses a zero direction
      light.Range = kUnlimitedRange;
      light.Falloff = 1.0f;
      light.Attenuation0 = 1.0f;
      light.Attenuation1 = 0.0f;
      light.Attenuation2 = slot.attenuation;
      const float phi = slot.spotAngle > 0.0f ? slot.spotAngle * kHalfTurn / 180.0f : 0.0f;
      light.Phi = phi > kHalfTurn ? kHalfTurn : phi;
      light.Theta = light.Phi * kSpotInnerConeFactor;
      const HRESULT result = device->SetLight(static_cast<DWORD>(i), &light);
      if (FAILED(result)) LogPrintf("Direct3D 9: light %d was refused: %s\n", i, D3D9ErrorText(result));
    }
    if (active && !f.lightEnabled[i]) {
      device->LightEnable(static_cast<DWORD>(i), TRUE);
      f.lightEnabled[i] = true;
    } else if (!active && f.lightEnabled[i]) {
      device->LightEnable(static_cast<DWORD>(i), FALSE);
      f.lightEnabled[i] = false;
    }
  }
  const D3DCOLOR ambient = PackColour(f.ambient);
  if (!f.appliedAmbientValid || ambient != f.appliedAmbient) {
    SetState(D3DRS_AMBIENT, ambient);
    f.appliedAmbient = ambient;
    f.appliedAmbientValid = true;
  }
  const uint64_t changed = key ^ f.appliedKey;
  if (KeyBit(changed, kKeyLightingBit)) SetState(D3DRS_LIGHTING, lighting ? 1 : 0);
  if (KeyBit(changed, kKeySeparateSpecularBit)) SetState(D3DRS_SPECULARENABLE, KeyBit(key, kKeySeparateSpecularBit));
  if (KeyBit(changed, kKeyNormalizeBit)) SetState(D3DRS_NORMALIZENORMALS, KeyBit(key, kKeyNormalizeBit));
  const int32_t units = UnitsInUse(key);
  for (int32_t unit = 0; unit < units; ++unit) {
    const DWORD stage = static_cast<DWORD>(unit);
    const int32_t source = TexSource(key, unit);
    DWORD index = stage;
    if (!program) {
      index = source <= 1 ? (recordedPrimitives ? stage : static_cast<DWORD>(source))
                          : kCoordinateIndices[source & 7] | stage;
    }
    device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, index);
    DWORD flags = 0;
    if (!program) {
      flags = kTransformCountFlags[TexKind(key, unit)];
      if ((f.projectiveUnits & (1u << unit)) != 0) flags |= D3DTTFF_PROJECTED;
    }
    device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    if (!program) {
      const auto type = static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + unit);
      if (source == kSourceObjectLinear) {
        // Object-linear coordinates come from the camera-space position:
        // the inverse of world-view (with the fixed view's z turn) brings
        // them back into object space first.
        Matrix4x4 worldView;
        std::memcpy(worldView.m, f.worldView, sizeof(worldView.m));
        Matrix4x4 inverse;
        if (!InvertMatrix4x4Full(worldView, inverse)) std::memcpy(inverse.m, kIdentity, sizeof(kIdentity));
        for (int32_t row = 0; row < 4; ++row) inverse.m[8 + row] = -inverse.m[8 + row];
        float combined[16];
        Multiply(f.textureMatrices[unit], inverse.m, combined);
        SetMatrix(type, combined);
      } else {
        SetMatrix(type, f.textureMatrices[unit]);
      }
    }
  }
  for (int32_t unit = units; unit < f.appliedUnits; ++unit) {
    device->SetTextureStageState(static_cast<DWORD>(unit), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(unit));
    device->SetTextureStageState(static_cast<DWORD>(unit), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  f.appliedUnits = units;
  if (!program && currentVertexShader_ != nullptr) {
    device->SetVertexShader(nullptr);
    currentVertexShader_ = nullptr;
  }
  f.appliedKey = key;
}

}  // namespace orrery

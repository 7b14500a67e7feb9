// The generated-vertex-shader path of the Direct3D 9 device: before a draw
// without a vertex program, the fixed-function vertex state (its key) is
// realised by a vertex shader linked from the fragment library, assembled
// by D3DX and kept per key, with the constants its fragments read written
// through the vertex constant shadow. The pixel stages stay Direct3D's
// fixed-function ones: they add the specular colour and fog by the
// shader's fog factor.
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "gfx/d3d/d3d9/D3D9FixedFunctionKey.h"
#include "gfx/d3d/d3d9/D3D9VertexFragments.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderStateCodes.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

using namespace d3d9;

namespace {

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

constexpr int32_t kEngineSpot = 0;
constexpr int32_t kEngineDirectional = 1;
constexpr float kHalfTurn = 3.14159265358979f;
// A spot cone whose inner and outer cones meet: a hard edge.
constexpr float kHardConeScale = 1.0e6f;
constexpr float kLog2E = 1.4426950408889634f;

// A column-major matrix as the four registers of its rows.
void WriteRows(D3D9ConstantShadow& shadow, int32_t first, const float m[16]) {
  float rows[16];
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t column = 0; column < 4; ++column) rows[row * 4 + column] = m[column * 4 + row];
  shadow.Write(first, rows, 4);
}

void Normalise3(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 0.0f) {
    for (int32_t i = 0; i < 3; ++i) v[i] /= length;
  } else {
    v[0] = v[1] = 0.0f;
    v[2] = 1.0f;
  }
}

// The light groups of the shaders: 0 directional, 1 point, 2 spot (any
// other type lights as a point light, as the fixed-function path does).
int32_t LightGroup(int32_t type) { return type == kEngineDirectional ? 0 : type == kEngineSpot ? 2 : 1; }

}  // namespace

bool D3D9RenderDevice::UsesGeneratedVertexPath() const {
  return GetGraphicsCapabilities().hasShaderVertexPath != 0 && shaderVertexPathAllowed_;
}

void D3D9RenderDevice::ResetGeneratedPathCache() {
  fixed_.generatedSpecular = -1;
  fixed_.generatedUnits = -1;
  std::memset(fixed_.generatedStageFlags, 0, sizeof(fixed_.generatedStageFlags));
  fixed_.generatedLoopsValid = false;
}

void D3D9RenderDevice::ReleaseGeneratedShaders() {
  for (auto& entry : generatedShaders_) {
    if (entry.second == currentVertexShader_) currentVertexShader_ = nullptr;
    if (entry.second != nullptr) static_cast<IDirect3DVertexShader9*>(entry.second)->Release();
  }
  generatedShaders_.clear();
}

void D3D9RenderDevice::ApplyFogTableMode(uint32_t mode) {
  if (fixed_.fogTableSent == static_cast<int32_t>(mode) || Device() == nullptr) return;
  Device()->SetRenderState(D3DRS_FOGTABLEMODE, mode);
  fixed_.fogTableSent = static_cast<int32_t>(mode);
}

void* D3D9RenderDevice::GeneratedVertexShaderForKey(uint64_t key) {
  const auto found = generatedShaders_.find(key);
  if (found != generatedShaders_.end()) return found->second;
  void* shader = nullptr;
  const D3D9LinkedShader linked = LinkVertexShaderForKey(key);
  if (linked.linked)
    shader = CreateD3D9VertexShaderFromText(linked.text);
  else
    LogPrintf("Direct3D 9: no vertex shader for the fixed-function state %016llx: %s\n",
              static_cast<unsigned long long>(key), linked.error.c_str());
  // A failure is kept too: the key is never tried again, and its draws go
  // on without a vertex shader.
  generatedShaders_[key] = shader;
  return shader;
}

void D3D9RenderDevice::ApplyGeneratedVertexPath() {
  IDirect3DDevice9* device = Device();
  D3D9FixedFunctionState& f = fixed_;
  // A vertex program draws with its own shader and constants; the pixel
  // stages below are set for it too.
  const bool program = VertexProgramBound();
  uint64_t key = f.key;
  if (!program) {
    if (KeyBit(key, kKeyLightingBit)) {
      uint32_t types = 0;
      for (int32_t i = 0; i < f.lightsInUse; ++i) {
        const int32_t group = LightGroup(f.lights[i].lightType);
        types |= group == 0 ? kGenDirectionalBit : group == 1 ? kGenPointBit : kGenSpotBit;
      }
      key = WithLightTypes(key, types);
    } else {
      key = WithLightTypes(key, 0);
    }
    f.key = key;
    void* shader = GeneratedVertexShaderForKey(key);
    if (shader != currentVertexShader_) {
      device->SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader));
      currentVertexShader_ = shader;
    }
    WriteGeneratedConstants(key);
  }
  // The pixel stages add the specular colour the shader writes.
  const int32_t specular = KeyBit(key, kKeySeparateSpecularBit) ? 1 : 0;
  if (specular != f.generatedSpecular) {
    device->SetRenderState(D3DRS_SPECULARENABLE, static_cast<DWORD>(specular));
    f.generatedSpecular = specular;
  }
  // The shader writes each unit's coordinates to its own output, already
  // transformed; a projective transform is divided by the pixel stage.
  const int32_t units = UnitsInUse(key);
  const bool first = f.generatedUnits < 0;
  for (int32_t unit = 0; unit < 8; ++unit) {
    // A program's coordinates are its own: never divided here.
    const uint32_t flags = !program && unit < units && TexKind(key, unit) == kTexKindProjective
                               ? (D3DTTFF_COUNT4 | D3DTTFF_PROJECTED)
                               : D3DTTFF_DISABLE;
    if (first) device->SetTextureStageState(static_cast<DWORD>(unit), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(unit));
    if (first || flags != f.generatedStageFlags[unit])
      device->SetTextureStageState(static_cast<DWORD>(unit), D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    f.generatedStageFlags[unit] = flags;
  }
  f.generatedUnits = units;
  // The shader fogs: Direct3D takes its factor (no table fog).
  if (!program && f.fogMode > 0) ApplyFogTableMode(D3DFOG_NONE);
}

void D3D9RenderDevice::WriteGeneratedConstants(uint64_t key) {
  D3D9FixedFunctionState& f = fixed_;
  D3D9ConstantShadow& shadow = vertexShadow_;
  Matrix4x4 worldView, deviceProjection, product;
  std::memcpy(worldView.m, f.worldView, sizeof(worldView.m));
  std::memcpy(deviceProjection.m, f.deviceProjection, sizeof(deviceProjection.m));
  MultiplyMatrix4x4(deviceProjection, worldView, product);
  WriteRows(shadow, kGenModelViewProjection, product.m);
  WriteRows(shadow, kGenModelView, worldView.m);
  const float numbers[4] = {0.0f, 1.0f, 0.5f, 2.0f};
  shadow.Write(kGenNumbers, numbers, 1);
  // Fog: the weights of the configured formula and its factors.
  float power[4] = {f.specularPower, 0.0f, 0.0f, 0.0f};
  if (f.fogMode >= 1 && f.fogMode <= 3) power[f.fogMode] = 1.0f;
  const float range = fogEnd_ - fogStart_;
  const float fog[4] = {range != 0.0f ? -1.0f / range : 0.0f, range != 0.0f ? fogEnd_ / range : 1.0f,
                        fogDensity_ * kLog2E, fogDensity_ * std::sqrt(kLog2E)};
  shadow.Write(kGenPowerAndFogWeights, power, 1);
  shadow.Write(kGenFogFactors, fog, 1);
  if (KeyBit(key, kKeyLightingBit)) {
    // The normal matrix: the inverse of world-view, transposed (its rows
    // are the inverse's columns); in normalisation mode 1 (a uniform world
    // scale) times the length of the world's first axis, so that normals
    // keep their length.
    Matrix4x4 inverse;
    if (!InvertMatrix4x4Affine(worldView, inverse)) inverse = Matrix4x4::Identity();
    float scale = 1.0f;
    if (f.normalizationMode == 1) {
      const float* w = StoredWorldMatrix();
      scale = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    }
    float normal[12];
    for (int32_t row = 0; row < 3; ++row) {
      for (int32_t column = 0; column < 3; ++column) normal[row * 4 + column] = inverse.m[row * 4 + column] * scale;
      normal[row * 4 + 3] = 0.0f;
    }
    shadow.Write(kGenNormalMatrix, normal, 3);
    const float ambient[4] = {f.ambient[0], f.ambient[1], f.ambient[2], 0.0f};
    shadow.Write(kGenGlobalAmbient, ambient, 1);
    shadow.Write(kGenMaterialAmbient, f.material[0], 1);
    shadow.Write(kGenMaterialDiffuse, f.material[1], 1);
    shadow.Write(kGenMaterialSpecular, f.material[2], 1);
    shadow.Write(kGenMaterialEmissive, f.material[3], 1);
    // The lights by group, each group's registers one after another.
    int32_t counts[3] = {0, 0, 0};
    for (int32_t i = 0; i < f.lightsInUse; ++i) ++counts[LightGroup(f.lights[i].lightType)];
    int32_t next[3] = {kGenLights, kGenLights + kGenRegistersPerLight * counts[0],
                       kGenLights + kGenRegistersPerLight * (counts[0] + counts[1])};
    int32_t loops[12];
    for (int32_t group = 0; group < 3; ++group) {
      loops[group * 4 + 0] = counts[group];
      loops[group * 4 + 1] = next[group];
      loops[group * 4 + 2] = kGenRegistersPerLight;
      loops[group * 4 + 3] = 0;
    }
    for (int32_t i = 0; i < f.lightsInUse; ++i) {
      const FixedLightDesc& slot = f.lights[i];
      const int32_t group = LightGroup(slot.lightType);
      float block[kGenRegistersPerLight][4] = {};
      std::memcpy(block[0], slot.color, sizeof(block[0]));
      std::memcpy(block[1], slot.position, 3 * sizeof(float));
      block[1][3] = 1.0f;
      float direction[3] = {slot.spotDirection[0], slot.spotDirection[1], slot.spotDirection[2]};
      Normalise3(direction);
      // A directional light's vector points towards the light.
      const float sign = group == 0 ? -1.0f : 1.0f;
      for (int32_t k = 0; k < 3; ++k) block[2][k] = sign * direction[k];
      block[3][0] = 1.0f;
      block[3][2] = slot.attenuation;
      // The cones as the fixed-function path gives them: the outer cone
      // the spot angle, the inner one a part of it.
      float phi = slot.spotAngle > 0.0f ? slot.spotAngle * kHalfTurn / 180.0f : 0.0f;
      if (phi > kHalfTurn) phi = kHalfTurn;
      const float theta = phi * 0.5f;
      const float cosOuter = std::cos(phi * 0.5f), cosInner = std::cos(theta * 0.5f);
      block[4][0] = cosOuter;
      block[4][1] = cosInner - cosOuter > 1.0e-6f ? 1.0f / (cosInner - cosOuter) : kHardConeScale;
      shadow.Write(next[group], block[0], kGenRegistersPerLight);
      next[group] += kGenRegistersPerLight;
    }
    if (!f.generatedLoopsValid || std::memcmp(loops, f.generatedLoops, sizeof(loops)) != 0) {
      Device()->SetVertexShaderConstantI(0, loops, 3);
      std::memcpy(f.generatedLoops, loops, sizeof(loops));
      f.generatedLoopsValid = true;
    }
  }
  const int32_t units = UnitsInUse(key);
  for (int32_t unit = 0; unit < units; ++unit)
    WriteRows(shadow, kGenTextureMatrices + 4 * unit, f.textureMatrices[unit]);
}

}  // namespace orrery

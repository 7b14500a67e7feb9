// Binding the Direct3D 9 device's programs to the vertex and pixel stages
// (the fog variant of the current fog mode), their values and the
// built-in matrices written through the two constant shadows, and the
// flush of the shadows before each draw.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ProgramText.h"
#include "gfx/d3d/d3d9/win32/D3D9Programs.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/ResolvedValueWalk.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

constexpr int32_t kStageVertex = 1;
constexpr int32_t kStagePixel = 2;
// Entries of the built-in binding tables (as the OpenGL devices read
// them).
constexpr int32_t kParamMvp = 0;
constexpr int32_t kParamMv = 1;
constexpr int32_t kParamView = 2;
constexpr int32_t kParamProjection = 3;
constexpr int32_t kParamViewProjection = 4;
constexpr int32_t kParamWorldViewAsStored = 5;
constexpr int32_t kParamInverseWorldView = 6;
constexpr int32_t kParamWorld = 7;
constexpr int32_t kParamInverseWorld = 8;
constexpr int32_t kParamTexture0 = 9;
constexpr int32_t kParamTextureCount = 6;

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

D3D9Program* AsProgram(GpuProgram* program) {
  return program != nullptr && (program->kind == kGpuProgramVertex || program->kind == kGpuProgramFragment)
             ? static_cast<D3D9Program*>(program)
             : nullptr;
}

// A column-major matrix as the four registers of its rows.
void WriteMatrix(D3D9ConstantShadow& shadow, int32_t first, const float m[16]) {
  float rows[16];
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t column = 0; column < 4; ++column) rows[row * 4 + column] = m[column * 4 + row];
  shadow.Write(first, rows, 4);
}

// A matrix as stored: its four columns as the registers.
void WriteColumns(D3D9ConstantShadow& shadow, int32_t first, const float m[16]) { shadow.Write(first, m, 4); }

}  // namespace

bool D3D9RenderDevice::IsCapabilityEnabled(int32_t stage) {
  return (stage == kStageVertex && vertexProgramBound_) || (stage == kStagePixel && pixelProgramBound_);
}

void D3D9RenderDevice::ForgetProgram(const D3D9Program* program) {
  if (program == nullptr) return;
  for (D3D9Program*& bound : boundPrograms_)
    if (bound == program) bound = nullptr;
  ApplyFogSwitch();
  if (program->Owns(currentVertexShader_)) currentVertexShader_ = nullptr;
  if (program->Owns(currentPixelShader_)) currentPixelShader_ = nullptr;
}

void D3D9RenderDevice::SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                                              void* const values[kProgramStageCount]) {
  IDirect3DDevice9* device = Device();
  if (device == nullptr) return;
  int32_t fogMode = std::max(GetFogMode(), 0);
  D3D9Program* vertex = AsProgram(programs[kStageVertex]);
  D3D9Program* pixel = AsProgram(programs[kStagePixel]);
  if (vertex != nullptr && (vertex->failed != 0 || !vertex->IsVertex())) vertex = nullptr;
  if (pixel != nullptr && (pixel->failed != 0 || pixel->IsVertex())) pixel = nullptr;
  // A pixel program whose fog variant cannot be made draws without fog.
  bool fogOff = false;
  void* pixelShader = pixel != nullptr ? pixel->ShaderForFogMode(fogMode, &fogOff) : nullptr;
  if (fogOff) {
    fogMode = 0;
    SetFogMode(0);
  }
  if (vertex != nullptr) {
    bool vertexFogOff = false;
    void* shader = vertex->ShaderForFogMode(fogMode, &vertexFogOff);
    if (shader != currentVertexShader_) {
      device->SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader));
      if (!vertexShaderSetBefore_) {
        // Programs read their coordinates untransformed, each stage its own.
        for (DWORD stage = 0; stage < 8; ++stage) {
          device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
          device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        }
        vertexShaderSetBefore_ = true;
        ResetGeneratedPathCache();
      }
      currentVertexShader_ = shader;
    }
    // The fixed-function path sets its own ambient again.
    fixed_.appliedAmbientValid = false;
    vertexProgramBound_ = true;
    if (GetD3D9DeviceState().mixedVertexProcessing) fixed_.softwareReasons |= 1u;
  } else {
    if (currentVertexShader_ != nullptr) {
      device->SetVertexShader(nullptr);
      currentVertexShader_ = nullptr;
    }
    vertexProgramBound_ = false;
    fixed_.softwareReasons &= ~1u;
  }
  if (pixelShader != currentPixelShader_) {
    device->SetPixelShader(static_cast<IDirect3DPixelShader9*>(pixelShader));
    currentPixelShader_ = pixelShader;
    // A combiner program's shader is no longer the one set.
    appliedCombinerSerial_ = 0;
  }

  pixelProgramBound_ = pixel != nullptr;
  boundPrograms_[kStageVertex] = vertex;
  boundPrograms_[kStagePixel] = pixel;
  ApplyFogSwitch();
  D3D9Program* bound[3] = {nullptr, vertex, pixel};
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    D3D9Program* program = stage == kStageVertex || stage == kStagePixel ? bound[stage] : nullptr;
    if (program == nullptr) {
      SetStageParamTable(stage, nullptr);
      continue;
    }
    // The fog variants keep the program's registers: every mode uses the
    // layout of mode 0.
    GpuProgramParamLayout* layout = program->GetParamLayout(0);
    if (layout == nullptr) continue;
    D3D9ConstantShadow& shadow = stage == kStageVertex ? vertexShadow_ : pixelShadow_;
    WalkValueBlock(
        *layout, static_cast<const uint8_t*>(values[stage]),
        [&](const GpuValueParam& param, const float* vector) { shadow.Write(param.registerIndex, vector, 1); },
        [&](const GpuValueParam& param, const float* m) { WriteMatrix(shadow, param.registerIndex, m); },
        [&](const GpuTextureParam&, const DeviceTextureRecord&, int32_t) {
          // Binding the program's textures to samplers is the textures'
          // work (SetTexture).
        });
    if (stage == kStagePixel && fogMode > 0 && program->HasFogVariant(fogMode)) {
      float constants[8];
      d3d9::D3D9FogConstants(fogMode, fogColour_, fogStart_, fogEnd_, fogDensity_, constants);
      shadow.Write(program->FogConstantRegister(), constants, 2);
    }
    SetStageParamTable(stage, &layout->GetBuiltinBindings());
  }
}

void D3D9RenderDevice::PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) {
  D3D9Program* d3d9Program = AsProgram(program);
  if (d3d9Program == nullptr || variant < 0 || variant >= kGpuProgramVariantCount) return;
  GpuProgramParamLayout* layout = d3d9Program->GetParamLayout(variant);
  if (layout == nullptr) return;
  // The fog variants keep the program's registers: they use its layout.
  if (variant > 0 && layout->GetValueParams().empty() && layout->GetTextureParams().empty()) {
    if (const GpuProgramParamLayout* base = d3d9Program->GetParamLayout(0)) *layout = *base;
  }
  layout->BuildLookup();
  // Texture matrices 6 and 7 have no built-in entries: found by their names
  // among the parameters.
  for (int32_t i = 0; i < 2; ++i) {
    d3d9Program->extraTextureMatrixRegisters[i] = -1;
    if (GetDeviceShaderServices().makePropertyId == nullptr) continue;
    const int32_t id = GetDeviceShaderServices().makePropertyId(d3d9::kExtraTextureMatrixNames[i]);
    for (const GpuValueParam& param : layout->GetValueParams())
      if (param.id == id && param.rows == 4) d3d9Program->extraTextureMatrixRegisters[i] = param.registerIndex;
  }
  // A parameter table is content: registers beyond the 256 of the shadow
  // would be written past it. Such a program is refused, with one report.
  auto fits = [](int32_t reg, int32_t count) {
    return reg < 0 || (count > 0 && reg <= D3D9ConstantShadow::kRegisterCount - count);
  };
  bool inRange = true;
  auto check = [&](const std::vector<GpuValueParam>& list) {
    for (const GpuValueParam& param : list) {
      const int32_t registers = param.rows != 1 || param.arraySize > 1 ? 4 : 1;
      inRange = inRange && fits(param.registerIndex, registers);
    }
  };
  check(layout->GetValueParams());
  for (const auto& buffer : layout->GetConstantBuffers()) check(buffer.params);
  for (const BuiltinParamBinding& entry : layout->GetBuiltinBindings().entries)
    inRange = inRange && fits(entry.registerIndex, 4);
  if (!inRange && d3d9Program->failed == 0) {
    d3d9Program->failed = 1;
    ReportError(FormatString(d3d9::kProgramRegistersRefusedFormat, d3d9Program->Name().c_str()).CStr(), 0, __FILE__,
                __LINE__, kReportError);
  }
}

void D3D9RenderDevice::WriteProgramBuiltins() {
  const bool stages[3] = {false, vertexProgramBound_, pixelProgramBound_};
  if (!stages[kStageVertex] && !stages[kStagePixel]) return;
  Matrix4x4 world, worldView, deviceProjection, product;
  std::memcpy(world.m, StoredWorldMatrix(), sizeof(world.m));
  std::memcpy(worldView.m, fixed_.worldView, sizeof(worldView.m));
  std::memcpy(deviceProjection.m, fixed_.deviceProjection, sizeof(deviceProjection.m));
  MultiplyMatrix4x4(deviceProjection, worldView, product);
  Matrix4x4 scaled = world;
  if (fixed_.normalizationMode == 1) {
    const float scale = GetBuiltinValues().inverseUniformScale[3];
    for (int32_t column = 0; column < 3; ++column)
      for (int32_t row = 0; row < 3; ++row) scaled.m[column * 4 + row] *= scale;
  }
  Matrix4x4 inverseWorld;
  if (!InvertMatrix4x4Affine(scaled, inverseWorld)) inverseWorld = Matrix4x4::Identity();
  // The inverse of world-view; in normalisation mode 1 (a uniform world
  // scale) its upper 3 x 3 times the length of the world's first axis, so
  // that normals keep their length.
  Matrix4x4 inverseWorldView;
  if (!InvertMatrix4x4Full(worldView, inverseWorldView)) inverseWorldView = Matrix4x4::Identity();
  if (fixed_.normalizationMode == 1) {
    const float* w = StoredWorldMatrix();
    const float axis = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int32_t column = 0; column < 3; ++column)
      for (int32_t row = 0; row < 3; ++row) inverseWorldView.m[column * 4 + row] *= axis;
  }
  Matrix4x4 viewProjection;
  Matrix4x4 view;
  std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
  MultiplyMatrix4x4(deviceProjection, view, viewProjection);
  for (int32_t stage = kStageVertex; stage <= kStagePixel; ++stage) {
    if (!stages[stage]) continue;
    D3D9ConstantShadow& shadow = stage == kStageVertex ? vertexShadow_ : pixelShadow_;
    const BuiltinParamBinding* entries = GetStageParamTable(stage)->entries;
    auto write = [&](int32_t entry, const float* m) {
      if (entries[entry].registerIndex >= 0) WriteMatrix(shadow, entries[entry].registerIndex, m);
    };
    write(kParamMvp, product.m);
    write(kParamMv, worldView.m);
    write(kParamView, view.m);
    write(kParamProjection, deviceProjection.m);
    write(kParamViewProjection, viewProjection.m);
    write(kParamWorld, world.m);
    write(kParamInverseWorld, inverseWorld.m);
    if (entries[kParamWorldViewAsStored].registerIndex >= 0)
      WriteColumns(shadow, entries[kParamWorldViewAsStored].registerIndex, worldView.m);
    if (entries[kParamInverseWorldView].registerIndex >= 0)
      WriteColumns(shadow, entries[kParamInverseWorldView].registerIndex, inverseWorldView.m);
    // The texture matrices go to vertex programs only: 0-5 by the table,
    // 6 and 7 by their parameter names.
    if (stage == kStageVertex) {
      for (int32_t unit = 0; unit < kParamTextureCount; ++unit) write(kParamTexture0 + unit, fixed_.textureMatrices[unit]);
      const D3D9Program* program = boundPrograms_[kStageVertex];
      for (int32_t i = 0; program != nullptr && i < 2; ++i) {
        const int32_t reg = program->extraTextureMatrixRegisters[i];
        if (reg >= 0 && reg <= D3D9ConstantShadow::kRegisterCount - 4)
          WriteMatrix(shadow, reg, fixed_.textureMatrices[d3d9::kExtraTextureMatrixFirstUnit + i]);
      }
    }
    const BuiltinParamBinding& vector = entries[kBuiltinVectorParamSlot];
    if (vector.registerIndex >= 0) shadow.Write(vector.registerIndex, GetBuiltinValues().inverseUniformScale, 1);
  }
}

void D3D9RenderDevice::SetPropertyOverrides(const PropertyValueBlock* block) {
  if (block == nullptr)
    overrides_.Clear();
  else
    overrides_.CopyFrom(*block);
}

void D3D9RenderDevice::WritePropertyOverrides() {
  const uint32_t count = overrides_.GetEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    const PropertyValueEntry& entry = overrides_.GetEntry(i);
    const float* values = overrides_.GetValues(entry);
    for (int32_t stage = kStageVertex; stage <= kStagePixel; ++stage) {
      D3D9Program* program = boundPrograms_[stage];
      if (program == nullptr) continue;
      GpuProgramParamLayout* layout = program->GetParamLayout(0);
      if (layout == nullptr) continue;
      if (layout->GetLookupState() != kLookupBuilt) layout->BuildLookup();
      const GpuValueParam* param = layout->FindValueParam(entry.id);
      if (param == nullptr) continue;
      D3D9ConstantShadow& shadow = stage == kStageVertex ? vertexShadow_ : pixelShadow_;
      if (entry.rows == 4) {
        WriteMatrix(shadow, param->registerIndex, values);
      } else if (entry.rows == 1) {
        float vector[4] = {values[0], 0.0f, 0.0f, 0.0f};
        if (entry.columns == 4) std::memcpy(vector, values, sizeof(vector));
        shadow.Write(param->registerIndex, vector, 1);
      }
    }
  }
  overrides_.Clear();
}

void D3D9RenderDevice::ApplyFogSwitch() {
  // A model-3 pixel program fogs itself (its variant): Direct3D's own fog
  // stays off for it, as Direct3D 9 defines. (Wine would fog it once more,
  // by a fog value that model-3 vertex programs do not write.)
  const D3D9Program* pixel = boundPrograms_[kStagePixel];
  const bool ownFog = pixel != nullptr && pixel->ModelKind() == 3;
  const int32_t enabled = fixed_.fogMode > 0 && !ownFog ? 1 : 0;
  if (enabled == fixed_.fogEnabled || Device() == nullptr) return;
  Device()->SetRenderState(D3DRS_FOGENABLE, static_cast<DWORD>(enabled));
  fixed_.fogEnabled = enabled;
}

void D3D9RenderDevice::FlushConstants() {
  IDirect3DDevice9* device = Device();
  if (device == nullptr) return;
  vertexShadow_.Flush([&](int32_t first, const float* values, int32_t count) {
    device->SetVertexShaderConstantF(static_cast<UINT>(first), values, static_cast<UINT>(count));
  });
  pixelShadow_.Flush([&](int32_t first, const float* values, int32_t count) {
    device->SetPixelShaderConstantF(static_cast<UINT>(first), values, static_cast<UINT>(count));
  });
}

}  // namespace orrery

// The Direct3D 11 device's program parameters: the constant buffers
// programs declare made when the program is made, each stage's values
// written into them at the offsets of its layout, its textures and buffer
// views bound, and before each draw the built-in matrices, the float array
// and the per-draw values written where the stages' programs read them.
//
// Matrices go into a buffer as their rows, one 16-byte register per row
// (the register order of the Direct3D 9 device's constants), so that a
// program's mul(v, M) with the compiler's default packing, or mul(M, v)
// with row_major, computes M v as the OpenGL devices' programs do. A
// matrix parameter of n rows fills n registers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

// Entries of the built-in binding tables (the order of the built-in
// matrix parameter names).
constexpr int32_t kParamMvp = 0;
constexpr int32_t kParamMv = 1;
constexpr int32_t kParamView = 2;
constexpr int32_t kParamProjection = 3;
constexpr int32_t kParamViewProjection = 4;
constexpr int32_t kParamTransposedMv = 5;
constexpr int32_t kParamInverseTransposedMv = 6;
constexpr int32_t kParamWorld = 7;
constexpr int32_t kParamInverseScaledWorld = 8;
constexpr int32_t kParamTexture0 = 9;
constexpr int32_t kParamTextureCount = 6;
constexpr int32_t kParamEntries = kBuiltinParamBindingCount;
// The float array: the scale vector, the fog mode, colour, start, end and
// density.
constexpr int32_t kFloatArrayElements = 12;

ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

int32_t MatrixRegisters(int32_t rows) { return std::clamp(rows, 1, 4); }

// The first `registers` rows of a column-major matrix, row after row.
void RowsOf(const float m[16], int32_t registers, float out[16]) {
  for (int32_t row = 0; row < registers; ++row)
    for (int32_t column = 0; column < 4; ++column) out[row * 4 + column] = m[column * 4 + row];
}

void LoadMatrix(const float m[16], Matrix4x4& out) { std::memcpy(out.m, m, sizeof(out.m)); }

void SetStageBufferView(ID3D11DeviceContext* context, int32_t stage, UINT slot, ID3D11ShaderResourceView* view) {
  ID3D11ShaderResourceView* views[1] = {view};
  switch (stage) {
    case kGpuProgramVertex: context->VSSetShaderResources(slot, 1, views); break;
    case kGpuProgramFragment: context->PSSetShaderResources(slot, 1, views); break;
    case kGpuProgramGeometry: context->GSSetShaderResources(slot, 1, views); break;
    case kGpuProgramHull: context->HSSetShaderResources(slot, 1, views); break;
    case kGpuProgramDomain: context->DSSetShaderResources(slot, 1, views); break;
    default: break;
  }
}

int32_t PropertyIdOf(const char* name) {
  const DeviceShaderServices& services = GetDeviceShaderServices();
  return services.makePropertyId != nullptr ? services.makePropertyId(name) : kNoPropertyId;
}

// The layout's constant buffer of a name id (the one a built-in entry
// names), or null.
const GpuProgramParamLayout::ConstantBuffer* BufferNamed(const GpuProgramParamLayout& layout, int32_t nameId) {
  for (const GpuProgramParamLayout::ConstantBuffer& buffer : layout.GetConstantBuffers())
    if (buffer.nameId == nameId) return &buffer;
  return nullptr;
}

}  // namespace

void D3D11RenderDevice::CreateProgramConstantBlock(int32_t nameId, int32_t byteSize) {
  if (byteSize <= 0) return;
  ProgramDrawState().constantBuffers.Register(nameId, static_cast<uint32_t>(byteSize));
}

// Buffers live until the device goes: nothing is released one by one.
void D3D11RenderDevice::ReleaseProgramConstantBlock(ProgramConstantBlockHandle) {}

void D3D11RenderDevice::PrepareGpuProgramLayout(GpuProgram* program, int32_t variant) {
  if (program == nullptr || variant < 0 || variant >= kGpuProgramVariantCount) return;
  // Every fog variant keeps the program's buffers: variant 0's layout is
  // the one applied.
  if (GpuProgramParamLayout* layout = program->GetParamLayout(variant)) layout->BuildLookup();
}

void D3D11RenderDevice::SetPropertyOverrides(const PropertyValueBlock* block) {
  if (block == nullptr)
    perDrawValues_.Clear();
  else
    perDrawValues_.CopyFrom(*block);
}

void D3D11RenderDevice::SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                                             const float matrix[16]) {
  // The coordinate source and projected bit of the fixed-function key
  // (16 units), and the matrices of the eight drawn units.
  fixed_.SetTexCoordTransform(unit, dimension, texGenMode, identity, matrix);
  if (unit < 0 || unit >= 8) return;
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(textureMatrices_[unit], identity || matrix == nullptr ? kIdentity : matrix, sizeof(textureMatrices_[unit]));
}


void D3D11RenderDevice::ForgetProgram(const D3D11Program* program) {
  if (program == nullptr || drawState_ == nullptr) return;
  for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage) {
    if (drawState_->programs[stage] != program) continue;
    drawState_->programs[stage] = nullptr;
    drawState_->constantBuffers.ClearStage(stage);
    stageLayouts_[stage] = nullptr;
    std::fill(std::begin(builtinBuffers_[stage]), std::end(builtinBuffers_[stage]), -1);
  }
}

void D3D11RenderDevice::SetResolvedGpuPrograms(GpuProgram* const programs[kProgramStageCount],
                                               void* const values[kProgramStageCount]) {
  D3D11DrawState& state = ProgramDrawState();
  for (int32_t stage = 1; stage < 6; ++stage) {
    GpuProgram* program = programs != nullptr ? programs[stage] : nullptr;
    state.programs[stage] = program != nullptr && program->kind == stage && program->failed == 0
                                ? static_cast<D3D11Program*>(program)
                                : nullptr;
  }
  // Without both a vertex and a pixel program the set is only stored: the
  // draw is the fixed-function emulation's.
  if (state.programs[kGpuProgramVertex] == nullptr || state.programs[kGpuProgramFragment] == nullptr) return;
  for (int32_t stage = 1; stage < 6; ++stage)
    ApplyProgramStage(stage, state.programs[stage],
                      values != nullptr ? static_cast<const uint8_t*>(values[stage]) : nullptr);
}

void D3D11RenderDevice::ApplyProgramStage(int32_t stage, D3D11Program* program, const uint8_t* values) {
  d3d11::ConstantBufferSet& buffers = ProgramDrawState().constantBuffers;
  buffers.ClearStage(stage);
  std::fill(std::begin(builtinBuffers_[stage]), std::end(builtinBuffers_[stage]), -1);
  stageLayouts_[stage] = nullptr;
  if (stage == kGpuProgramVertex)
    for (auto& extra : extraTextureMatrices_) extra[0] = -1;
  SetStageParamTable(stage, nullptr);
  if (program == nullptr) return;
  GpuProgramParamLayout* layout = program->GetParamLayout(0);
  if (layout == nullptr) return;
  // Values are laid out in the lookup's order (each list sorted by id).
  layout->BuildLookup();
  stageLayouts_[stage] = layout;
  SetStageParamTable(stage, &layout->GetBuiltinBindings());

  auto report = [&](const LabeledString& message) {
    if (program->TakeLayoutReport()) ReportError(message.CStr(), 0, __FILE__, __LINE__, kReportError);
  };
  // The block: the layout's own values (which no buffer holds on this
  // device), then each buffer's, then the texture records, then the
  // buffer handles.
  int32_t offset = 0;
  auto paramBytes = [](const GpuValueParam& param) {
    return param.rows != 1 || param.arraySize > 1 ? kResolvedMatrixBytes : kResolvedVectorBytes;
  };
  for (const GpuValueParam& param : layout->GetValueParams()) offset += paramBytes(param);
  for (const GpuProgramParamLayout::ConstantBuffer& buffer : layout->GetConstantBuffers()) {
    const int32_t index = buffers.Find(buffer.nameId, stage, buffer.bindIndex, static_cast<uint32_t>(buffer.byteSize));
    if (index < 0 && !buffer.params.empty())
      report(FormatString(d3d11::kProgramBufferUnknownFormat, buffer.nameId, buffer.byteSize));
    for (const GpuValueParam& param : buffer.params) {
      const int32_t at = offset;
      offset += paramBytes(param);
      if (index < 0 || values == nullptr) continue;
      float data[16] = {};
      uint32_t bytes = 0;
      if (param.rows != 1 || param.arraySize > 1) {
        // A count of usable floats, then the floats of a column-major
        // matrix (the rest zero).
        int32_t count = 0;
        std::memcpy(&count, values + at, sizeof(count));
        float matrix[16] = {};
        std::memcpy(matrix, values + at + 4, static_cast<size_t>(std::clamp(count, 0, 16)) * sizeof(float));
        const int32_t registers = MatrixRegisters(param.rows);
        RowsOf(matrix, registers, data);
        bytes = static_cast<uint32_t>(registers) * 16;
      } else {
        std::memcpy(data, values + at, 4 * sizeof(float));
        bytes = static_cast<uint32_t>(std::clamp<int32_t>(param.columns, 1, 4)) * 4;
      }
      if (param.registerIndex < 0 ||
          !buffers.SetValue(index, static_cast<uint32_t>(param.registerIndex), data, bytes))
        report(FormatString(d3d11::kProgramValueOutsideFormat, param.id, bytes, param.registerIndex,
                            buffers.SizeOf(index)));
    }
  }

  // Built-in entries: the buffer each one's offset is in.
  const BuiltinParamBinding* entries = layout->GetBuiltinBindings().entries;
  for (int32_t entry = 0; entry < kParamEntries; ++entry) {
    if (entries[entry].registerIndex < 0) continue;
    const GpuProgramParamLayout::ConstantBuffer* buffer = BufferNamed(*layout, entries[entry].constantBuffer);
    if (buffer == nullptr) continue;
    builtinBuffers_[stage][entry] =
        buffers.Find(buffer->nameId, stage, buffer->bindIndex, static_cast<uint32_t>(buffer->byteSize));
  }
  if (stage == kGpuProgramVertex) {
    // Texture matrices 6 and 7 have no table entries: found by name.
    for (int32_t i = 0; i < 2; ++i) {
      int32_t bufferIndex = -1;
      const GpuValueParam* param = layout->FindValueParam(PropertyIdOf(d3d9::kExtraTextureMatrixNames[i]), &bufferIndex);
      if (param == nullptr || bufferIndex < 0 || param->rows == 1) continue;
      const GpuProgramParamLayout::ConstantBuffer& buffer = layout->GetConstantBuffers()[static_cast<size_t>(bufferIndex)];
      extraTextureMatrices_[i][0] =
          buffers.Find(buffer.nameId, stage, buffer.bindIndex, static_cast<uint32_t>(buffer.byteSize));
      extraTextureMatrices_[i][1] = param->registerIndex;
      extraTextureMatrices_[i][2] = param->rows;
    }
  }

  if (values == nullptr) return;
  for (const GpuTextureParam& param : layout->GetTextureParams()) {
    DeviceTextureRecord record;
    std::memcpy(&record, values + offset, sizeof(record));
    offset += kResolvedTextureBytes;
    if (stage == kGpuProgramFragment) {
      // As the shared texture-record operation binds a pixel texture: the
      // texture with its bias, and the unit's coordinate transform.
      SetTexture(kGpuProgramFragment, param.textureUnit, param.samplerUnit, record.textureId, record.Dimension(),
                 record.mipBias);
      if (param.textureUnit >= 0 && param.textureUnit < 8)
        SetTexCoordTransform(param.textureUnit, record.Dimension(), record.TexGenMode(), record.IsIdentity(),
                             record.matrix);
    } else {
      SetTexture(stage, param.textureUnit, param.samplerUnit, record.textureId, record.Dimension(), 0.0f);
    }
  }
  ID3D11DeviceContext* context = Context();
  for (const GpuIntegerParam& param : layout->GetIntegerParams()) {
    uint32_t handle = 0;
    std::memcpy(&handle, values + offset, sizeof(handle));
    offset += kResolvedIntegerBytes;
    // The stage's resource slots (content's index, checked).
    if (param.bindPoint < 0 || param.bindPoint >= D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) continue;
    if (context != nullptr)
      SetStageBufferView(context, stage, static_cast<UINT>(param.bindPoint),
                         static_cast<ID3D11ShaderResourceView*>(StructuredBufferShaderView(handle)));
    if (param.bindPoint < kD3D11StageSlots) boundTextures_[stage][param.bindPoint] = 0;
  }
}

void D3D11RenderDevice::WriteProgramBuiltIns() {
  d3d11::ConstantBufferSet& buffers = ProgramDrawState().constantBuffers;
  uint32_t used = 0;
  for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage) {
    if (stageLayouts_[stage] == nullptr) continue;
    for (int32_t entry = 0; entry < kParamEntries; ++entry)
      if (builtinBuffers_[stage][entry] >= 0) used |= 1u << entry;
  }
  const bool extras = extraTextureMatrices_[0][0] >= 0 || extraTextureMatrices_[1][0] >= 0;
  if (used == 0 && !extras) return;

  // Each value computed once, only when some stage reads it.
  auto uses = [&](int32_t entry) { return (used & (1u << entry)) != 0; };
  Matrix4x4 world, view, projection, modelView, values[kParamTexture0];
  LoadMatrix(StoredWorldMatrix(), world);
  LoadMatrix(StoredViewMatrix(), view);
  LoadMatrix(deviceProjection_, projection);
  const float s = GetBuiltinValues().inverseUniformScale[3];
  if (uses(kParamMvp) || uses(kParamMv) || uses(kParamTransposedMv) || uses(kParamInverseTransposedMv))
    MultiplyMatrix4x4(view, world, modelView);
  if (uses(kParamMvp)) MultiplyMatrix4x4(projection, modelView, values[kParamMvp]);
  if (uses(kParamMv)) values[kParamMv] = modelView;
  if (uses(kParamView)) values[kParamView] = view;
  if (uses(kParamProjection)) values[kParamProjection] = projection;
  if (uses(kParamViewProjection)) MultiplyMatrix4x4(projection, view, values[kParamViewProjection]);
  if (uses(kParamTransposedMv)) TransposeMatrix4x4(modelView, values[kParamTransposedMv]);
  if (uses(kParamInverseTransposedMv)) {
    Matrix4x4 inverse;
    if (!InvertMatrix4x4Full(modelView, inverse)) inverse = Matrix4x4::Identity();
    const float* w = world.m;
    const float axis = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int32_t column = 0; column < 3; ++column)
      for (int32_t row = 0; row < 3; ++row) inverse.Get(row, column) *= axis;
    TransposeMatrix4x4(inverse, values[kParamInverseTransposedMv]);
  }
  if (uses(kParamWorld)) values[kParamWorld] = world;
  if (uses(kParamInverseScaledWorld)) {
    Matrix4x4 scaled = world;
    for (int32_t column = 0; column < 3; ++column)
      for (int32_t row = 0; row < 3; ++row) scaled.Get(row, column) *= s;
    if (!InvertMatrix4x4Affine(scaled, values[kParamInverseScaledWorld]))
      values[kParamInverseScaledWorld] = Matrix4x4::Identity();
  }
  float floatArray[kFloatArrayElements];
  if (uses(kBuiltinVectorParamSlot)) {
    std::memcpy(floatArray, GetBuiltinValues().inverseUniformScale, 4 * sizeof(float));
    const int32_t mode = GetFogMode();
    std::memcpy(&floatArray[4], &mode, sizeof(mode));
    std::memcpy(&floatArray[5], fogValues_, 7 * sizeof(float));
  }

  auto writeMatrix = [&](int32_t index, int32_t at, int32_t rows, const float* m) {
    const int32_t registers = MatrixRegisters(rows);
    float data[16];
    RowsOf(m, registers, data);
    if (at >= 0) buffers.SetValue(index, static_cast<uint32_t>(at), data, static_cast<uint32_t>(registers) * 16);
  };
  for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage) {
    if (stageLayouts_[stage] == nullptr) continue;
    const BuiltinParamBinding* entries = stageLayouts_[stage]->GetBuiltinBindings().entries;
    for (int32_t entry = 0; entry < kParamTexture0; ++entry) {
      const int32_t index = builtinBuffers_[stage][entry];
      if (index >= 0) writeMatrix(index, entries[entry].registerIndex, entries[entry].rows, values[entry].m);
    }
    // Texture matrices go to vertex programs only.
    if (stage == kGpuProgramVertex) {
      for (int32_t unit = 0; unit < kParamTextureCount; ++unit) {
        const int32_t index = builtinBuffers_[stage][kParamTexture0 + unit];
        if (index >= 0)
          writeMatrix(index, entries[kParamTexture0 + unit].registerIndex, entries[kParamTexture0 + unit].rows,
                      textureMatrices_[unit]);
      }
      for (int32_t i = 0; i < 2; ++i)
        if (extraTextureMatrices_[i][0] >= 0)
          writeMatrix(extraTextureMatrices_[i][0], extraTextureMatrices_[i][1], extraTextureMatrices_[i][2],
                      textureMatrices_[d3d9::kExtraTextureMatrixFirstUnit + i]);
    }
    const int32_t arrayBuffer = builtinBuffers_[stage][kBuiltinVectorParamSlot];
    if (arrayBuffer >= 0) {
      // As many elements as the program declared, at most the state's.
      const BuiltinParamBinding& entry = entries[kBuiltinVectorParamSlot];
      const int32_t elements = std::clamp<int32_t>(entry.rows, 1, kFloatArrayElements);
      if (entry.registerIndex >= 0)
        buffers.SetValue(arrayBuffer, static_cast<uint32_t>(entry.registerIndex), floatArray,
                         static_cast<uint32_t>(elements) * 4);
    }
  }
}

void D3D11RenderDevice::WritePerDrawValues() {
  d3d11::ConstantBufferSet& buffers = ProgramDrawState().constantBuffers;
  const uint32_t count = perDrawValues_.GetEntryCount();
  const uint32_t floatCount = perDrawValues_.GetFloatCount();
  for (uint32_t i = 0; i < count; ++i) {
    const PropertyValueEntry& entry = perDrawValues_.GetEntry(i);
    const bool matrix = entry.rows == 4;
    if (!matrix && entry.rows != 1) continue;
    // The entry's floats must lie inside the block.
    const uint32_t needed = matrix ? 16u : entry.columns == 4 ? 4u : 1u;
    if (entry.first < 0 || static_cast<uint32_t>(entry.first) > floatCount ||
        floatCount - static_cast<uint32_t>(entry.first) < needed)
      continue;
    const float* source = perDrawValues_.GetValues(entry);
    for (int32_t stage = 1; stage < kD3D11ShaderStages; ++stage) {
      GpuProgramParamLayout* layout = stageLayouts_[stage];
      if (layout == nullptr) continue;
      int32_t bufferIndex = -1;
      const GpuValueParam* param = layout->FindValueParam(entry.id, &bufferIndex);
      if (param == nullptr || bufferIndex < 0 || param->registerIndex < 0) continue;
      const GpuProgramParamLayout::ConstantBuffer& buffer = layout->GetConstantBuffers()[static_cast<size_t>(bufferIndex)];
      const int32_t index = buffers.Find(buffer.nameId, stage, buffer.bindIndex, static_cast<uint32_t>(buffer.byteSize));
      if (index < 0) continue;
      float data[16] = {};
      uint32_t bytes = 0;
      if (matrix) {
        const int32_t registers = MatrixRegisters(param->rows);
        RowsOf(source, registers, data);
        bytes = static_cast<uint32_t>(registers) * 16;
      } else {
        // Four components as they are; fewer: the first, then zeros.
        std::memcpy(data, source, needed * sizeof(float));
        bytes = static_cast<uint32_t>(std::clamp<int32_t>(param->columns, 1, 4)) * 4;
      }
      buffers.SetValue(index, static_cast<uint32_t>(param->registerIndex), data, bytes);
    }
  }
  perDrawValues_.Clear();
}

}  // namespace orrery

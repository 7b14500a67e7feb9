/*
 * Keeps CPU copies of shader constants and sends them to Direct3D through a backend, and computes
 * the fog and matrix values programs read. Register makes a record, Find ties it to a stage's
 * slot, the setters change its shadow, and Upload updates and binds what the stages use. Indices
 * are positions in one list that only grows until Clear, which invalidates them all. The fog and
 * matrix functions touch none of this state.
 */
#include "gfx/d3d/d3d11/D3D11ConstantBuffers.h"

#include <cmath>
#include <cstring>

#include "core/math/Matrix4x4.h"

namespace orrery::d3d11 {

int32_t ConstantBufferSet::IndexOf(int32_t nameId, uint32_t size) const {
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].nameId == nameId && records_[i].size == size) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t ConstantBufferSet::Register(int32_t nameId, uint32_t size) {
  if (size == 0 || size > kConstantBufferMostBytes) return -1;
  const int32_t existing = IndexOf(nameId, size);
  if (existing >= 0) return existing;
  Record record;
  record.nameId = nameId;
  record.size = size;
  // The shadow starts zeroed and a record starts dirty, so the first Upload that uses it sends
  // defined bytes even if no value was set.
  record.shadow.assign(size, 0);
  record.buffer = backend_ != nullptr ? backend_->CreateBuffer(nameId, size) : nullptr;
  records_.push_back(std::move(record));
  return static_cast<int32_t>(records_.size() - 1);
}

int32_t ConstantBufferSet::Find(int32_t nameId, int32_t stage, int32_t slot, uint32_t size) {
  const int32_t index = IndexOf(nameId, size);
  if (index < 0 || slot < 0 || stage <= 0 || stage >= kConstantBufferStages) return index;
  // An index is still returned, but nothing is recorded: Upload indexes applied_ with the stored
  // slot, so it must stay below 16.
  if (slot >= kConstantBufferSlots) return index;
  records_[index].slots[stage] = slot;
  records_[index].stageMask |= 1u << stage;
  return index;
}

// Leaves applied_ alone, so a buffer that returns to the same slot needs no new bind.
void ConstantBufferSet::ClearStage(int32_t stage) {
  if (stage <= 0 || stage >= kConstantBufferStages) return;
  for (Record& record : records_) {
    record.slots[stage] = -1;
    record.stageMask &= ~(1u << stage);
  }
}

bool ConstantBufferSet::SetValue(int32_t index, uint32_t offset, const void* data, uint32_t size) {
  if (!Valid(index) || data == nullptr) return false;
  Record& record = records_[index];
  // Subtracting instead of adding offset and size avoids unsigned wrap-around. In a 64-byte
  // buffer, 32 bytes at 48 fail because only 16 remain.
  if (offset > record.size || size > record.size - offset) return false;
  uint8_t* at = record.shadow.data() + offset;
  if (std::memcmp(at, data, size) == 0) return true;
  std::memcpy(at, data, size);
  record.dirty = true;
  return true;
}

bool ConstantBufferSet::SetValueByName(int32_t nameId, uint32_t offset, const void* data, uint32_t size) {
  for (size_t i = 0; i < records_.size(); ++i) {
    // The search ends at the first match, even when the range is refused there; a same-named
    // buffer of another size is not tried.
    if (records_[i].nameId == nameId) return SetValue(static_cast<int32_t>(i), offset, data, size);
  }
  return false;
}

void ConstantBufferSet::Upload() {
  for (Record& record : records_) {
    // An unused record stays dirty, so its changes wait until a stage uses it.
    if (record.stageMask == 0) continue;
    if (record.dirty) {
      if (backend_ != nullptr && record.buffer != nullptr)
        backend_->UpdateBuffer(record.buffer, record.shadow.data(), record.size);
      record.dirty = false;
    }
    for (int32_t stage = 1; stage < kConstantBufferStages; ++stage) {
      const int32_t slot = record.slots[stage];
      if (slot < 0 || applied_[stage][slot] == record.buffer) continue;
      applied_[stage][slot] = record.buffer;
      if (backend_ != nullptr) backend_->BindBuffer(stage, slot, record.buffer);
    }
  }
}

void ConstantBufferSet::ForgetApplied() { std::memset(applied_, 0, sizeof(applied_)); }

void ConstantBufferSet::Clear() {
  // A later buffer could get a released one's address, and a stale entry would then make Upload
  // skip its bind.
  ForgetApplied();
  for (Record& record : records_) {
    if (backend_ != nullptr && record.buffer != nullptr) backend_->ReleaseBuffer(record.buffer);
  }
  records_.clear();
}

void ComputeFogConstants(int32_t mode, const float colour[4], float start, float end, float density, float out[8]) {
  std::memcpy(out, colour, 4 * sizeof(float));
  const float distance = end - start;
  // For start 10 and end 60 the scale is 0.02, giving -0.02 and 1.2; at z = 35, z x -0.02 + 1.2 is
  // 0.5. The epsilon keeps a near-zero distance from being a divisor.
  const float scale = mode == 1 && std::fabs(distance) > kFogEpsilon ? 1.0f / distance : 0.0f;
  out[4] = density * (mode == 3 ? kFogExponentK2 : kFogExponentK1);
  out[5] = density * kFogExponentK2;
  out[6] = -scale;
  out[7] = end * scale;
}

namespace {

Matrix4x4 Load(const float m[16]) {
  Matrix4x4 out;
  std::memcpy(out.m, m, sizeof(out.m));
  return out;
}

void Store(const Matrix4x4& m, float out[16]) { std::memcpy(out, m.m, sizeof(m.m)); }

}  // namespace

void ComputeBuiltInMatrices(const float world[16], const float view[16], const float deviceProjection[16],
                            float scale, BuiltInMatrices* out) {
  const Matrix4x4 w = Load(world);
  const Matrix4x4 v = Load(view);
  const Matrix4x4 p = Load(deviceProjection);
  Matrix4x4 modelView, mvp;
  MultiplyMatrix4x4(v, w, modelView);
  MultiplyMatrix4x4(p, modelView, mvp);
  Store(mvp, out->modelViewProjection);
  Store(modelView, out->modelView);
  Store(w, out->world);

  // Only the three axis columns are scaled; the translation stays as it is.
  Matrix4x4 scaled = w;
  for (int32_t column = 0; column < 3; ++column)
    for (int32_t row = 0; row < 3; ++row) scaled.Get(row, column) *= scale;
  Matrix4x4 inverseScaled;
  InvertMatrix4x4Affine(scaled, inverseScaled);
  Store(inverseScaled, out->inverseScaledWorld);

  Matrix4x4 transposed;
  TransposeMatrix4x4(modelView, transposed);
  Store(transposed, out->transposedModelView);

  Matrix4x4 inverse;
  InvertMatrix4x4Full(modelView, inverse);
  // Cancels a uniform world scale: with scale 2 and a rigid view, the inverse's 3 x 3 part is
  // halved, and multiplying by 2 restores unit length.
  const float firstColumn = std::sqrt(w.m[0] * w.m[0] + w.m[1] * w.m[1] + w.m[2] * w.m[2]);
  for (int32_t column = 0; column < 3; ++column)
    for (int32_t row = 0; row < 3; ++row) inverse.Get(row, column) *= firstColumn;
  Matrix4x4 inverseTransposed;
  TransposeMatrix4x4(inverse, inverseTransposed);
  Store(inverseTransposed, out->inverseTransposedModelView);
}

}  // namespace orrery::d3d11

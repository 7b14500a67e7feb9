// A pass applied once and then replayed: on devices that do not record
// command buffers, a material keeps, per pass, where every value of the
// pass's render state lives (the material's sheet, the global sheet or the
// device's built-in values) and which program variants the enabled keywords
// chose, so that applying the pass again makes the same device calls with
// the current values without looking any property up. A value whose
// property was not found anywhere reads the default, until an entry is added
// to either sheet. The owner drops the replay whenever the
// material's values, its shader, the keywords or the fog mode change.
#pragma once

#include <cstdint>

#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderDeviceTypes.h"
#include "shader/properties/MaterialPropertySheet.h"

namespace orrery {

class GpuProgram;
class MaterialPropertySheet;
class RenderDevice;
class ShaderPass;
struct VertexBatchLayout;

// Where a value lives. Once its replay is recorded, storage always points
// somewhere: at the property, or at the value's own literal, so that reading
// takes no branch.
struct ReplayValue {
  const float* storage = nullptr;  // null until bound: the literal
  float literal = 0.0f;

  void BindLiteral() {
    if (storage == nullptr) storage = &literal;
  }
  float Read() const { return *storage; }
};

struct ReplayVector {
  const float* storage = nullptr;  // the whole vector; null: per component
  ReplayValue components[4];
  // The components' literals side by side, when all four are literals.
  float literals[4] = {};

  void BindLiteral() {
    if (storage != nullptr) return;
    bool allLiterals = true;
    for (int i = 0; i < 4; ++i) allLiterals = allLiterals && components[i].storage == nullptr;
    if (allLiterals) {
      for (int i = 0; i < 4; ++i) literals[i] = components[i].literal;
      storage = literals;
      return;
    }
    for (int i = 0; i < 4; ++i) components[i].BindLiteral();
  }
  void Read(float out[4]) const {
    if (storage != nullptr) {
      out[0] = storage[0];
      out[1] = storage[1];
      out[2] = storage[2];
      out[3] = storage[3];
      return;
    }
    for (int i = 0; i < 4; ++i) out[i] = components[i].Read();
  }
  // The vector where it lives, or read into scratch (kGather: it may be
  // read component by component).
  template <bool kGather>
  const float* Get(float scratch[4]) const {
    if (!kGather || storage != nullptr) return storage;
    Read(scratch);
    return scratch;
  }
};

class PassReplay {
 public:
  PassReplay() = default;
  // The values point into the replay itself.
  PassReplay(const PassReplay&) = delete;
  PassReplay& operator=(const PassReplay&) = delete;

  // Applies the pass (ShaderPass::Apply) and remembers how; false (and the
  // pass applied all the same) when the pass cannot be replayed.
  bool Record(ShaderPass& pass, const MaterialPropertySheet* sheet, const VertexBatchLayout** result);
  // The same device calls with the current values; the Record result.
  const VertexBatchLayout* Play(const MaterialPropertySheet* sheet) const;
  // Whether the device and the sheets are still those recorded with, and no
  // entry was added to either sheet since (a property that was not found
  // may be found now).
  // Inline: it runs before every replay.
  bool IsCurrent(const MaterialPropertySheet* sheet) const {
    const MaterialPropertySheet* global = GetGlobalPropertySheet();
    return device_ == GetRenderDevice() && global == globalSheet_ && sheet == sheet_ &&
           (global == nullptr || global->GetLayoutVersion() == globalLayout_) &&
           (sheet == nullptr || sheet->GetLayoutVersion() == sheetLayout_);
  }

 private:
  // kGather: some vector is read component by component (else every vector
  // lives in one place and is passed as it is).
  template <bool kGather>
  const VertexBatchLayout* PlayWith(const MaterialPropertySheet* sheet) const;

  RenderDevice* device_ = nullptr;
  bool gathers_ = false;
  const MaterialPropertySheet* globalSheet_ = nullptr;
  const MaterialPropertySheet* sheet_ = nullptr;
  uint32_t globalLayout_ = 0;
  uint32_t sheetLayout_ = 0;
  const VertexBatchLayout* result_ = nullptr;
  int32_t fogMode_ = 0;
  ReplayValue fogStart_, fogEnd_, fogDensity_;
  ReplayVector fogColor_;
  GpuProgram* programs_[kProgramStageCount] = {};
  bool lighting_ = false;
  bool separateSpecular_ = false;
  bool sendMaterial_ = false;
  int32_t colorMaterial_ = 0;
  ReplayVector ambient_, diffuse_, specular_, emission_;
  ReplayValue shininess_;
  ReplayVector color_;
  BlendStateHandle blend_ = nullptr;
  ReplayValue alphaReference_;
  DepthStateHandle depth_ = nullptr;
  RasterStateHandle raster_ = nullptr;
  TextureCombinerHandle combiners_ = nullptr;
};

}  // namespace orrery

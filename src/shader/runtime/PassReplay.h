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

#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class GpuProgram;
class MaterialPropertySheet;
class RenderDevice;
class ShaderPass;
struct VertexBatchLayout;

struct ReplayValue {
  const float* storage = nullptr;  // null: the literal
  float literal = 0.0f;

  float Read() const { return storage != nullptr ? *storage : literal; }
};

struct ReplayVector {
  const float* storage = nullptr;  // the whole vector; null: per component
  ReplayValue components[4];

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
  // The vector where it lives, or read into scratch.
  const float* Get(float scratch[4]) const {
    if (storage != nullptr) return storage;
    Read(scratch);
    return scratch;
  }
};

class PassReplay {
 public:
  // Applies the pass (ShaderPass::Apply) and remembers how; false (and the
  // pass applied all the same) when the pass cannot be replayed.
  bool Record(ShaderPass& pass, const MaterialPropertySheet* sheet, const VertexBatchLayout** result);
  // The same device calls with the current values; the Record result.
  const VertexBatchLayout* Play(const MaterialPropertySheet* sheet) const;
  // Whether the device and the sheets are still those recorded with, and no
  // entry was added to either sheet since (a property that was not found
  // may be found now).
  bool IsCurrent(const MaterialPropertySheet* sheet) const;

 private:
  RenderDevice* device_ = nullptr;
  const MaterialPropertySheet* globalSheet_ = nullptr;
  const MaterialPropertySheet* sheet_ = nullptr;
  uint32_t globalLayout_ = 0;
  uint32_t sheetLayout_ = 0;
  const VertexBatchLayout* result_ = nullptr;
  int32_t fogMode_ = 0;
  ReplayValue fogStart_, fogEnd_, fogDensity_;
  ReplayVector fogColor_;
  GpuProgram* programs_[kProgramStageCount] = {};
  uint8_t lighting_ = 0;
  uint8_t separateSpecular_ = 0;
  uint8_t sendMaterial_ = 0;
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

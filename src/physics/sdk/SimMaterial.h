// A surface material of a scene (SimulationLayer.h describes the layer).
#pragma once

#include <cstdint>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimMaterial {
 public:
  uint16_t GetIndex() const { return index_; }
  // False (reported, nothing changes) for a descriptor with values that are
  // not finite, negative frictions or combine modes outside 0..3.
  bool LoadFromDesc(const SimMaterialDesc& desc);
  void SaveToDesc(SimMaterialDesc& desc) const { desc = desc_; }

  void SetDynamicFriction(float value);
  float GetDynamicFriction() const { return desc_.dynamicFriction; }
  void SetStaticFriction(float value);
  float GetStaticFriction() const { return desc_.staticFriction; }
  // Clamped to [0, 1].
  void SetRestitution(float value);
  float GetRestitution() const { return desc_.restitution; }
  void SetDynamicFrictionV(float value);
  float GetDynamicFrictionV() const { return desc_.dynamicFrictionV; }
  void SetStaticFrictionV(float value);
  float GetStaticFrictionV() const { return desc_.staticFrictionV; }
  void SetAnisotropyDirection(const Vector3& direction);
  Vector3 GetAnisotropyDirection() const { return desc_.anisotropyDirection; }
  void SetFlags(uint32_t flags);
  uint32_t GetFlags() const { return desc_.flags; }
  void SetFrictionCombineMode(int32_t mode);
  int32_t GetFrictionCombineMode() const { return desc_.frictionCombineMode; }
  void SetRestitutionCombineMode(int32_t mode);
  int32_t GetRestitutionCombineMode() const { return desc_.restitutionCombineMode; }

 private:
  friend class SimScene;
  SimMaterial(SimScene* scene, uint16_t index) : scene_(scene), index_(index) {}
  SimScene* scene_;
  uint16_t index_;
  SimMaterialDesc desc_;
};

}  // namespace orrery

// SurfaceMaterial (class 134, an asset): how surfaces slide and bounce:
// dynamic and static friction, bounciness, how two materials' values combine
// at a contact, and an optional direction along which other frictions apply.
// Each one owns a material of the main scene from its first after-load on;
// colliders put that material's index into their shapes. The physics
// world's default material is copied into the scene's material 0, which
// every shape without a material of its own uses.
//
// Values from content that the engine cannot take (not finite, negative
// frictions, combine modes outside 0..3) are repaired when the material
// hands them over, with one report naming the material; the stored fields
// keep what was read. The bounciness reaches the engine clamped to [0, 1].
//
// The simulation layer has one friction coefficient per contact (see
// sdk/SimulationLayer.h): static friction acts while a contact sticks, the
// dynamic one while it slides; the frictions along the anisotropy direction
// are kept and read back.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "physics/PhysicsNames.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimMaterial;
class SimScene;

class SurfaceMaterial : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(SurfaceMaterial, NamedAssetBase, 134)
  ORRERY_DECLARE_TRANSFER(SurfaceMaterial)
 public:
  // The default friction, and the shortest anisotropy direction that counts.
  static constexpr float kDefaultFriction = 0.6f;
  static constexpr float kMinAnisotropyLength = 0.001f;
  static constexpr int32_t kNoSdkMaterial = -1;

  SurfaceMaterial(AllocationLabel label, ObjectCreationMode mode);
  // Releases the scene material.
  ~SurfaceMaterial() override;

  static void InitClass();

  void Reset() override;
  // Creates the scene material, or loads the values into it again.
  void AfterLoad(int32_t mode) override;

  // Setters store the field and hand the value to the scene material when
  // it exists; the ones that say so also refresh the scene's material 0
  // when this is the world's default material.
  void SetDynamicFriction(float value);
  void SetStaticFriction(float value);
  void SetBounciness(float value);               // refreshes
  void SetDynamicFriction2(float value);         // refreshes
  void SetStaticFriction2(float value);          // refreshes
  void SetFrictionCombine(int32_t mode);         // refreshes
  void SetBounceCombine(int32_t mode);           // refreshes
  void SetAnisotropyDirection(const Vector3& direction);  // refreshes

  // The collider's own copy of `shared` (made on first use; later changes
  // of the shared material do not reach it); without `shared`, a new
  // material with the Reset values. Without a collider, the shared material
  // itself when it is nobody's copy.
  static SurfaceMaterial* GetInstanceForCollider(SurfaceMaterial* shared, ObjectBase* collider);

  // The scene material's descriptor as this material gives it (repaired
  // values, anisotropy applied).
  SimMaterialDesc BuildDesc() const;
  // Loads this material's values into the scene's material 0.
  void CopyToSceneDefault();
  // Whether the physics world names this material as its default.
  bool IsWorldDefault() const;

  int32_t GetSdkMaterialIndex() const { return sdkMaterialIndex; }
  SimMaterial* GetSdkMaterial() const { return sdkMaterial; }

  // Level unload: the scene material is released (its values kept) and
  // made again in the new main scene.
  void ReleaseSdkMaterialForSceneRebuild();
  void RecreateSdkMaterialAfterSceneRebuild();

  // --- Fields ---
  Vector3Field anisotropyDirection = Vector3::Zero();
  int32_t frictionCombine = 0;
  int32_t bounceCombine = 0;
  float dynamicFriction = 0.0f;
  float staticFriction = 0.0f;
  float bounciness = 0.0f;
  float dynamicFriction2 = 0.0f;
  float staticFriction2 = 0.0f;
  int32_t sdkMaterialIndex = kNoSdkMaterial;
  SimMaterial* sdkMaterial = nullptr;
  InstanceId ownerColliderId = 0;

 private:
  // Puts the anisotropy direction into the scene material.
  void ApplyAnisotropy();
  // After a setter that refreshes.
  void RefreshSceneDefault();
  // Reports once what BuildDesc had to repair.
  void ReportRepairs() const;

  // The scene the material was created in, and the values it was saved
  // with while the scenes are rebuilt.
  SimScene* sdkScene_ = nullptr;
  SimMaterialDesc savedDesc_;
  bool saved_ = false;
};

template <class TransferFunction>
void SurfaceMaterial::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(dynamicFriction, kMaterialDynamicFrictionField, kPhysicsValueMetaFlags);
  transfer.Transfer(staticFriction, kMaterialStaticFrictionField, kPhysicsValueMetaFlags);
  transfer.Transfer(bounciness, kMaterialBouncinessField, kPhysicsValueMetaFlags);
  transfer.Transfer(frictionCombine, kMaterialFrictionCombineField);
  transfer.Transfer(bounceCombine, kMaterialBounceCombineField);
  transfer.Transfer(anisotropyDirection, kMaterialAnisotropyField);
  transfer.Transfer(dynamicFriction2, kMaterialDynamicFrictionAlongField);
  transfer.Transfer(staticFriction2, kMaterialStaticFrictionAlongField);
}

}  // namespace orrery

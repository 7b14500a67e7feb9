// TextureProjector (class 119): a behaviour that projects its material onto
// the renderers inside its frustum. Stored form (every archive kind, layout
// version 2): the behaviour part, nearClip, farClip, fieldOfView (0x800
// each), aspectRatio, orthographic (1 byte, then aligned to 4),
// orthographicSize, material (0x800), excludedLayers (a layer-mask record).
// While attached it is registered with the camera registry at its
// material's render queue (2000 becomes 2501; 2501 without a material).
#pragma once

#include <cstdint>

#include "core/math/LayerMask.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "render/StoredLayerMask.h"
#include "render/camera/CameraRegistry.h"

namespace orrery {

struct ClassInitEntry;
class MaterialAsset;

// Stored names.
inline constexpr const char* kProjectorNearClipField = "nearClip";
inline constexpr const char* kProjectorFarClipField = "farClip";
inline constexpr const char* kProjectorFieldOfViewField = "fieldOfView";
inline constexpr const char* kProjectorAspectRatioField = "aspectRatio";
inline constexpr const char* kProjectorOrthographicField = "orthographic";
inline constexpr const char* kProjectorOrthographicSizeField = "orthographicSize";
inline constexpr const char* kProjectorMaterialField = "material";
inline constexpr const char* kProjectorExcludedLayersField = "excludedLayers";
// What the two orthographic fields were once called; still read by name.
inline constexpr const char* kProjectorFormerOrthographicField = "isOrthographic";
inline constexpr const char* kProjectorFormerOrthographicSizeField = "orthographicHalfHeight";
inline constexpr int32_t kProjectorStoredVersion = 2;

// Defaults.
inline constexpr float kProjectorDefaultNearClip = 0.1f;
inline constexpr float kProjectorDefaultFarClip = 100.0f;
inline constexpr float kProjectorDefaultFieldOfView = 60.0f;
inline constexpr float kProjectorDefaultAspectRatio = 1.0f;
inline constexpr float kProjectorDefaultOrthographicSize = 2.0f;
// The consistency check: the smallest clip distance (and orthographic clip
// range), the separation a too-close far plane is moved to, and the
// magnitude below which the field of view, aspect and orthographic size are
// replaced by that magnitude (keeping the sign).
inline constexpr float kProjectorMinimumClip = 0.01f;
inline constexpr float kProjectorClipSeparation = 0.01f;
// ... or this fraction of the near distance where that is more (2^-16: well
// above the spacing of floats, 2^-23 of a value).
inline constexpr float kProjectorRelativeSeparation = 1.0f / 65536.0f;
inline constexpr float kProjectorSmallMagnitude = 1e-5f;
inline constexpr float kProjectorReplacementMagnitude = 1e-5f;
// Stored numbers beyond this (or not finite) are content faults: repaired
// to their defaults with a report.
inline constexpr float kProjectorLargestMagnitude = 1e7f;
// Render queues.
inline constexpr int32_t kProjectorGeometryQueue = 2000;
inline constexpr int32_t kProjectorDefaultQueue = 2501;

class TextureProjector : public BehaviourBase, public RenderQueueHook {
  ORRERY_DECLARE_OBJECT_CLASS(TextureProjector, BehaviourBase, 119)
  ORRERY_DECLARE_TRANSFER(TextureProjector)
 public:
  TextureProjector(AllocationLabel label, ObjectCreationMode mode);
  ~TextureProjector() override;
  static void InitClass();

  void Reset() override;
  bool CheckConsistency() const override;
  void AttachToManager() override;
  void DetachFromManager() override;
  // The queue callback: the camera being rendered draws the projection.
  void DrawAtQueue() override { RenderProjector(); }
  void RenderProjector();

  Matrix4x4 GetProjectionMatrix() const;
  // The material (class MaterialAsset) or null: a reference to anything else
  // counts as none.
  MaterialAsset* GetMaterial() const;
  void SetMaterial(ObjectBase* material);
  // The queue the projector registers at.
  int32_t GetQueue() const;

  float GetNearClip() const { return nearClip_; }
  float GetFarClip() const { return farClip_; }
  float GetFieldOfView() const { return fieldOfView_; }
  float GetAspectRatio() const { return aspectRatio_; }
  bool IsOrthographic() const { return orthographic_ != 0; }
  float GetOrthographicSize() const { return orthographicSize_; }
  LayerMask GetExcludedLayers() const { return excludedLayers_; }
  void SetNearClip(float v) { nearClip_ = v; }
  void SetFarClip(float v) { farClip_ = v; }
  void SetFieldOfView(float v) { fieldOfView_ = v; }
  void SetAspectRatio(float v) { aspectRatio_ = v; }
  void SetOrthographic(bool v) { orthographic_ = v ? 1 : 0; }
  void SetOrthographicSize(float v) { orthographicSize_ = v; }
  void SetExcludedLayers(LayerMask mask) { excludedLayers_ = mask; }

  // Repairs stored numbers that are not finite or too large (one report
  // per field), then applies the clip and magnitude rules.
  void RepairSettings();

 private:
  float nearClip_ = kProjectorDefaultNearClip;
  float farClip_ = kProjectorDefaultFarClip;
  float fieldOfView_ = kProjectorDefaultFieldOfView;
  float aspectRatio_ = kProjectorDefaultAspectRatio;
  uint8_t orthographic_ = 0;
  float orthographicSize_ = kProjectorDefaultOrthographicSize;
  LayerMask excludedLayers_;
  ObjectRef material_;
  bool registered_ = false;
};

template <class TransferFunction>
void TextureProjector::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kProjectorStoredVersion);
  transfer.Transfer(nearClip_, kProjectorNearClipField, 0x800);
  transfer.Transfer(farClip_, kProjectorFarClipField, 0x800);
  transfer.Transfer(fieldOfView_, kProjectorFieldOfViewField, 0x800);
  transfer.Transfer(aspectRatio_, kProjectorAspectRatioField);
  transfer.Transfer(orthographic_, kProjectorOrthographicField);
  transfer.Align();
  transfer.Transfer(orthographicSize_, kProjectorOrthographicSizeField);
  transfer.Transfer(material_, kProjectorMaterialField, 0x800);
  StoredLayerMask layers{&excludedLayers_};
  transfer.Transfer(layers, kProjectorExcludedLayersField);
}

bool GetTextureProjectorClassEntry(ClassInitEntry& entry);

}  // namespace orrery

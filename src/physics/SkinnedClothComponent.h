// SkinnedClothComponent (class 163): turns the output of the skinned-mesh
// renderer on its entity into cloth. Every rendered frame the renderer's
// cloth pass hands it the skinned vertices, which become the constraint
// targets of an engine cloth in one of the world's cloth scenes: each
// vertex may leave its target by its coefficient's maximum distance. The
// cloth feels the motion of the renderer's root as drag and inertia, and
// after the cloth scene's step its vertices are written back into the
// renderer's skinned stream before the renderer uploads it.
//
// The simulation runs in the frame of the skinned stream (world axes, the
// root's position at the origin); the write-back turns the vertices into
// the root's own axes.
//
// Stored form: the base's fields, worldVelocityScale,
// worldAccelerationScale, coefficients (a count, then maxDistance,
// maxDistanceBias, collisionSphereRadius, collisionSphereDistance each).
// The mesh is not stored: it is the renderer's.
//
// Main thread, but for the write-back, which runs on the cloth scene's job.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Quaternion.h"
#include "mesh/SkinnedClothSink.h"
#include "physics/ClothComponentBase.h"

namespace orrery {

class SkinnedRendererComponent;

inline constexpr const char* kClothWorldVelocityScaleField = "worldVelocityScale";
inline constexpr const char* kClothWorldAccelerationScaleField = "worldAccelerationScale";
inline constexpr const char* kClothCoefficientsField = "coefficients";

// How far a skinned cloth vertex may leave its skinned place.
struct ClothConstraintCoefficient {
  float maxDistance = 0.0f;
  float maxDistanceBias = 0.0f;
  float collisionSphereRadius = 0.0f;
  float collisionSphereDistance = 0.0f;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(maxDistance, "maxDistance");
    transfer.Transfer(maxDistanceBias, "maxDistanceBias");
    transfer.Transfer(collisionSphereRadius, "collisionSphereRadius");
    transfer.Transfer(collisionSphereDistance, "collisionSphereDistance");
  }
};

class SkinnedClothComponent : public ClothComponentBase, public SkinnedClothSink {
  ORRERY_DECLARE_OBJECT_CLASS(SkinnedClothComponent, ClothComponentBase, 163)
  ORRERY_DECLARE_TRANSFER(SkinnedClothComponent)
 public:
  // The default world velocity scale (the simulated cloth's friction).
  static constexpr float kDefaultWorldVelocityScale = 0.5f;
  // Seconds over which enabling fades the constraints in.
  static constexpr float kDefaultBlendTime = 0.1f;
  // A new coefficient's maximum distance.
  static constexpr float kDefaultMaxDistance = 0.05f;

  SkinnedClothComponent(AllocationLabel label, ObjectCreationMode mode);
  ~SkinnedClothComponent() override;

  void Reset() override;
  void SetEnabled(bool enabled) override;
  void AttachToManager() override;
  void DetachFromManager() override;
  // The per-frame step (late-update registry).
  void TickLate() override;
  void CreateCloth() override;
  void ReleaseCloth() override;

  // ---- SkinnedClothSink ----
  void SetSkinnedVertices(uint8_t* positions, uint8_t* normals, uint8_t* tangents, uint32_t stride,
                          uint32_t vertexCount) override;
  void AddPauseReason(bool add) override { ClothComponentBase::AddPauseReason(add); }
  int32_t GetPauseReasonCount() const override { return pauseCount_; }

  // Enabling first enables the behaviour; the constraints fade to the
  // target weight over `time` seconds.
  void SetBlend(bool enable, float time);
  // Copies records over the existing coefficients (as many as there are).
  void SetCoefficients(const ClothConstraintCoefficient* records, size_t count);
  void ApplyCoefficients();
  // The write-back into the renderer's stream (after the cloth's step).
  void WriteBack();

  float GetBlendWeight() const { return blendWeight_; }
  float GetBlendTarget() const { return blendTarget_; }
  SkinnedRendererComponent* FindRenderer() const;

  float worldVelocityScale = kDefaultWorldVelocityScale;
  float worldAccelerationScale = 1.0f;
  std::vector<ClothConstraintCoefficient> coefficients;

 private:
  Vector3 RootPosition() const;

  float blendWeight_ = 0.0f;
  float blendTarget_ = 1.0f;
  float blendTime_ = kDefaultBlendTime;
  uint8_t pushPositions_ = 1;
  uint8_t* streamPositions_ = nullptr;
  uint8_t* streamNormals_ = nullptr;
  uint8_t* streamTangents_ = nullptr;
  uint32_t streamStride_ = 0;
  uint32_t streamVertexCount_ = 0;
  Quaternion rootInverseRotation_ = Quaternion::Identity();
  Vector3 previousRootPosition_ = Vector3::Zero();
  Vector3 previousRootVelocity_ = Vector3::Zero();
  BehaviourCallbackNode lateNode_;
};

template <class TransferFunction>
void SkinnedClothComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(worldVelocityScale, kClothWorldVelocityScaleField);
  transfer.Transfer(worldAccelerationScale, kClothWorldAccelerationScaleField);
  transfer.Transfer(coefficients, kClothCoefficientsField);
}

}  // namespace orrery

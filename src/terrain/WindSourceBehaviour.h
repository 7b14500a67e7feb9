// WindSourceBehaviour (class 182): a source of wind placed in the scene.
// A directional source (mode 0) blows along its entity's forward axis
// everywhere; any other mode is spherical and blows outward from the
// entity's position, fading to nothing at `radius`. Sources are linked into
// the process-wide wind source list exactly while they are enabled on an
// active entity; SampleWind sums them at a box. The same sources reach the
// particle force zones through the particles' hook, which the terrain's
// class start-up installs.
//
// Stored form: the behaviour's fields, then mode (int32), radius,
// strength, turbulence, gustAmplitude, gustRate (float32 each).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector4.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectTransfer.h"
#include "terrain/TerrainNames.h"

namespace orrery {

struct ClassInitEntry;
class TransformComponent;
class WindSourceBehaviour;

// A source's membership in the wind source list.
struct WindSourceListNode {
  WindSourceListNode* previous = nullptr;
  WindSourceListNode* next = nullptr;
  WindSourceBehaviour* owner = nullptr;
  bool linked = false;
  bool IsLinked() const { return linked; }
};

class WindSourceBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(WindSourceBehaviour, BehaviourBase, 182)
  ORRERY_DECLARE_TRANSFER(WindSourceBehaviour)
 public:
  WindSourceBehaviour(AllocationLabel label, ObjectCreationMode mode);
  ~WindSourceBehaviour() override;

  // Installs the particles' wind source hook, and takes it out again.
  static void InitClass();
  static void CleanupClass();
  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

  void Reset() override;
  // A loaded source's values that are not finite are set to their defaults
  // (one report naming the file and the fields).
  void AfterLoad(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;

  bool IsInWindList() const { return listNode_.IsLinked(); }
  // The entity's world matrix (the identity without a transform).
  Matrix4x4 GetWorldMatrix() const;
  const WindSourceListNode& GetListNode() const { return listNode_; }

  int32_t mode = 0;
  float radius = kDefaultWindRadius;
  float strength = kDefaultWindStrength;
  float turbulence = kDefaultWindTurbulence;
  float gustAmplitude = kDefaultWindGustAmplitude;
  float gustRate = kDefaultWindGustRate;

 private:
  WindSourceListNode listNode_;
  // The entity's transform as last found, valid while the entities'
  // component layout count stands (sampling reads it for every box).
  mutable TransformComponent* cachedTransform_ = nullptr;
  mutable uint32_t cachedEpoch_ = 0;
  mutable uint8_t cachedValid_ = 0;
};

template <class TransferFunction>
void WindSourceBehaviour::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(mode, kWindModeField);
  transfer.Transfer(radius, kWindRadiusField);
  transfer.Transfer(strength, kWindStrengthField);
  transfer.Transfer(turbulence, kWindTurbulenceField);
  transfer.Transfer(gustAmplitude, kWindGustAmplitudeField);
  transfer.Transfer(gustRate, kWindGustRateField);
}

// The first source of the list (null when empty) and the number linked.
WindSourceListNode* GetWindSourceListHead();
int32_t GetWindSourceCount();

// The wind at a box at time t: the sum over the list, in list order, of
// each source's contribution; (0, 0, 0, 0) with no source.
Vector4 SampleWind(const CenterExtentBox& box, double t);
// SampleWind at the level time of the frame clock.
Vector4 SampleWind(const CenterExtentBox& box);
// One source's contribution at the box at time t.
Vector4 EvaluateWindSource(WindSourceBehaviour& source, const CenterExtentBox& box, double t);
// The pulse of a source at a sample point: the wave scaled by the gust
// amplitude, plus the base.
float WindPulse(float gustRate, float gustAmplitude, const Vector3& samplePoint, double t);

}  // namespace orrery

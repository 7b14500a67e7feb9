// NavAgentComponent (class 195): makes its entity walk on the level's
// navigation mesh. While it is enabled on an active entity and a mesh is
// loaded it owns one agent of the navigation manager's crowd, which plans,
// steers and avoids; once per frame (after the crowd) it reads its agent
// back, brakes or replans, and moves and turns the entity's transform so
// that the transform's feet point (its local point (0, -footOffset, 0))
// stands on the agent.
//
// The component's own moves are not heard back as transform changes; a move
// by anything else puts the agent where the feet point went, a rotation
// makes the next turn start from it and a scale change resizes the agent.
//
// Values from content are repaired as they are read: a radius, height,
// foot offset, speed, acceleration, turning speed or stopping distance that
// is not finite gets its default, an avoidance preset outside 0..7 the
// nearest one, each with one report naming the object and the field.
// Main thread only.
#pragma once

#include <cstdint>
#include <limits>

#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectTransfer.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/CrowdSimulation.h"

namespace orrery {

class TransformComponent;
struct NavPath;
struct NavHit;

// A link an agent stands on or will reach.
struct OffMeshLinkData {
  int32_t valid = 0;
  int32_t activated = 0;
  int32_t ownerId = 0;
  int32_t linkType = 0;
  Vector3 start = Vector3::Zero();
  Vector3 end = Vector3::Zero();
};
static_assert(sizeof(OffMeshLinkData) == 40, "the link record scripts see is 40 bytes");

class NavAgentComponent : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(NavAgentComponent, BehaviourBase, 195)
  ORRERY_DECLARE_TRANSFER(NavAgentComponent)
 public:
  // stateFlags bits.
  static constexpr uint8_t kUpdatePosition = 0x01;
  static constexpr uint8_t kUpdateRotation = 0x02;
  static constexpr uint8_t kWithinStoppingDistance = 0x04;
  static constexpr uint8_t kStoppedByCommand = 0x08;
  static constexpr uint8_t kUpdatesSuspended = 0x10;
  static constexpr uint32_t kNoPolygon = 0xFFFFFFFFu;
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  NavAgentComponent(AllocationLabel label, ObjectCreationMode mode);
  ~NavAgentComponent() override;

  // Registers the transform-changed handler.
  static void InitClass();

  void Reset() override;
  // Fits radius, height and foot offset to the entity's bounds in its own
  // frame.
  void AfterReset() override;
  // Clamps (see ApplyLimits), attaches or detaches, then pushes the
  // parameters to the crowd.
  void AfterLoad(int32_t mode) override;
  // True when the stored values are within their limits.
  bool CheckConsistency() const override;
  // The limits: priority into 0..99, speed into 0..max, stopping distance,
  // acceleration and turning speed at least 0, radius and height not above
  // the minimum size become the substitute size, an avoidance preset
  // outside 0..7 the nearest one (reported).
  void ApplyLimits();

  void AttachToManager() override;
  void DetachFromManager() override;

  // The per-frame step after the crowd's update (the manager calls it).
  void Update(float dt);
  // The transform-changed message (mask of TransformChangeMask bits).
  void OnTransformChanged(int32_t mask);

  // --- Stored properties ---
  float GetRadius() const { return radius_; }
  float GetHeight() const { return height_; }
  float GetBaseOffset() const { return baseOffset_; }
  float GetSpeed() const { return speed_; }
  float GetAngularSpeed() const { return angularSpeed_; }
  float GetAcceleration() const { return acceleration_; }
  float GetStoppingDistance() const { return stoppingDistance_; }
  int32_t GetAvoidanceQuality() const { return avoidanceQuality_; }
  uint32_t GetWalkableAreaMask() const { return walkableAreaMask_; }
  int32_t GetAvoidancePriority() const { return avoidancePriority_; }
  bool GetAutoTraverseLinks() const { return autoTraverseLinks_ != 0; }
  bool GetAutoRepath() const { return autoRepath_ != 0; }
  bool GetUpdatePosition() const { return (stateFlags_ & kUpdatePosition) != 0; }
  bool GetUpdateRotation() const { return (stateFlags_ & kUpdateRotation) != 0; }
  uint8_t GetStateFlags() const { return stateFlags_; }

  void SetRadius(float value);
  void SetHeight(float value);
  void SetSpeed(float value);
  void SetAvoidancePriority(int32_t value);
  void SetAngularSpeed(float value);
  void SetAcceleration(float value);
  void SetAvoidanceQuality(int32_t value);
  void SetAutoTraverseLinks(bool value);
  void SetWalkableAreaMask(uint32_t mask);
  void SetStoppingDistance(float value) { stoppingDistance_ = value; }
  void SetAutoRepath(bool value) { autoRepath_ = value ? 1 : 0; }
  void SetBaseOffset(float value);

  // --- Crowd state ---
  int32_t GetCrowdAgentIndex() const { return crowdAgentIndex_; }
  nav::NavPolyRef GetTargetPolygon() const { return targetPolygon_; }
  float GetFacingYaw() const { return facingYaw_; }
  // The parameter record the crowd gets.
  nav::CrowdAgentParams BuildParams() const;
  // The world position of the feet point.
  Vector3 FeetPoint() const;

  // --- Commands and queries ---
  bool SetDestination(const Vector3& target);
  Vector3 GetDestination() const;
  void ResetPath();
  void Stop(bool stopUpdates);
  void Resume();
  void Move(const Vector3& offset);
  void SetNextPosition(const Vector3& position);
  Vector3 GetNextPosition() const;
  Vector3 GetSteeringTarget() const;
  Vector3 GetPathEndPosition() const;
  Vector3 GetVelocity() const;
  void SetVelocity(const Vector3& velocity);
  Vector3 GetDesiredVelocity() const;
  void SetUpdatePosition(bool on);
  void SetUpdateRotation(bool on);

  float GetRemainingDistance() const;
  bool HasPath() const;
  bool IsPathPending() const;
  bool IsPathStale() const;
  int32_t GetPathStatus() const;
  bool SetPath(const NavPath& path);
  void CopyPathTo(NavPath& path) const;

  bool IsOnOffMeshLink() const;
  bool GetCurrentOffMeshLinkData(OffMeshLinkData& data) const;
  bool GetNextOffMeshLinkData(OffMeshLinkData& data) const;
  void ActivateCurrentOffMeshLink(bool activated);
  void CompleteOffMeshLink();

  int32_t CalculatePath(const Vector3& target, NavPath& path) const;
  bool FindClosestEdge(NavHit& hit) const;
  bool Raycast(const Vector3& target, NavHit& hit) const;
  bool SamplePathPosition(uint32_t areaMask, float maxDistance, NavHit& hit) const;
  void SetAreaCost(int32_t index, float cost);
  float GetAreaCost(int32_t index) const;

 private:
  template <class TransferFunction>
  void RepairStored();
  TransformComponent* GetTransformComponent() const;
  nav::CrowdSimulation* Crowd() const;
  const nav::CrowdAgent* Agent() const;
  // Reports that the named operation needs the agent in the crowd.
  void ReportNotInCrowd(const char* operation) const;
  void PushParameters();
  // Moves the transform so that the feet point lands on the agent.
  void MoveTransformOntoAgent();
  void Turn(float dt, TransformComponent& transform);
  float RemainingDistanceOf(const nav::CrowdAgent& agent) const;
  bool HasPathOf(const nav::CrowdAgent& agent) const;
  void FillLinkRecord(nav::NavPolyRef link, OffMeshLinkData& data) const;
  uint32_t CurrentPolygonMask(const nav::CrowdAgent& agent, int index) const;
  void RepairNonFinite(float& value, float fallback, const char* field, bool report);

  Vector3 destination_{kInfinity, kInfinity, kInfinity};
  float radius_ = nav::kAgentDefaultRadius;
  float height_ = nav::kAgentDefaultHeight;
  float baseOffset_ = 0.0f;
  float speed_ = nav::kAgentDefaultSpeed;
  float angularSpeed_ = nav::kAgentDefaultAngularSpeed;
  float facingYaw_ = kInfinity;
  float acceleration_ = nav::kAgentDefaultAcceleration;
  float stoppingDistance_ = 0.0f;
  int32_t crowdAgentIndex_ = -1;
  nav::NavPolyRef targetPolygon_ = kNoPolygon;
  int32_t avoidanceQuality_ = nav::kAgentDefaultAvoidanceQuality;
  uint32_t walkableAreaMask_ = 0xFFFFFFFFu;
  int32_t avoidancePriority_ = nav::kAgentDefaultPriority;
  uint8_t autoTraverseLinks_ = 1;
  uint8_t autoRepath_ = 1;
  uint8_t stateFlags_ = kUpdatePosition | kUpdateRotation;
};

template <class TransferFunction>
void NavAgentComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(radius_, kNavAgentRadiusField);
  transfer.Transfer(speed_, kNavAgentSpeedField);
  transfer.Transfer(acceleration_, kNavAgentAccelerationField);
  transfer.Transfer(avoidancePriority_, kNavAgentPriorityField);
  transfer.Transfer(angularSpeed_, kNavAgentTurnSpeedField);
  transfer.Transfer(stoppingDistance_, kNavAgentBrakeDistanceField);
  transfer.Transfer(autoTraverseLinks_, kNavAgentCrossLinksField);
  transfer.Transfer(autoRepath_, kNavAgentReplanField);
  transfer.Align();
  transfer.Transfer(height_, kNavAgentHeightField);
  transfer.Transfer(baseOffset_, kNavAgentFootOffsetField);
  transfer.Transfer(walkableAreaMask_, kNavAgentAreaMaskField);
  transfer.Transfer(avoidanceQuality_, kNavAgentAvoidanceField);
  if constexpr (TransferFunction::kIsReading) RepairStored<TransferFunction>();
}

template <class TransferFunction>
void NavAgentComponent::RepairStored() {
  RepairNonFinite(radius_, nav::kAgentDefaultRadius, kNavAgentRadiusField, true);
  RepairNonFinite(height_, nav::kAgentDefaultHeight, kNavAgentHeightField, true);
  RepairNonFinite(baseOffset_, 0.0f, kNavAgentFootOffsetField, true);
  RepairNonFinite(speed_, nav::kAgentDefaultSpeed, kNavAgentSpeedField, true);
  RepairNonFinite(acceleration_, nav::kAgentDefaultAcceleration, kNavAgentAccelerationField, true);
  RepairNonFinite(angularSpeed_, nav::kAgentDefaultAngularSpeed, kNavAgentTurnSpeedField, true);
  RepairNonFinite(stoppingDistance_, 0.0f, kNavAgentBrakeDistanceField, true);
  ApplyLimits();
}

}  // namespace orrery

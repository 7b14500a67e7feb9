// An actor of a scene (SimulationLayer.h describes the layer).
#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimActor {
 public:
  SimScene& GetScene() const { return *scene_; }
  bool IsDynamic() const { return body_ != nullptr; }
  void* userData = nullptr;

  // Pose (of the actor's frame, not of its mass frame).
  SimPose GetGlobalPose() const;
  Vector3 GetGlobalPosition() const { return GetGlobalPose().position; }
  Quaternion GetGlobalOrientation() const { return GetGlobalPose().rotation; }
  // Teleports: no velocity results. Non-finite values are refused.
  void SetGlobalPose(const SimPose& pose);
  void SetGlobalPosition(const Vector3& position);
  void SetGlobalOrientation(const Quaternion& rotation);
  // Kinematic bodies: move there during the next step (their velocity
  // follows); others: as SetGlobalPose.
  void MoveGlobalPose(const SimPose& pose);
  void MoveGlobalPosition(const Vector3& position);
  void MoveGlobalOrientation(const Quaternion& rotation);

  // Null (reported) for an invalid descriptor or a plane on a dynamic actor.
  SimShape* CreateShape(const SimShapeDesc& desc);
  void ReleaseShape(SimShape* shape);
  uint32_t GetShapeCount() const { return static_cast<uint32_t>(shapes_.size()); }
  SimShape* const* GetShapes() const { return shapes_.data(); }

  uint16_t GetGroup() const { return group_; }
  void SetGroup(uint16_t group);

  void RaiseActorFlag(uint32_t flag) { SetActorFlags(actorFlags_ | flag); }
  void ClearActorFlag(uint32_t flag) { SetActorFlags(actorFlags_ & ~flag); }
  bool ReadActorFlag(uint32_t flag) const { return (actorFlags_ & flag) != 0; }
  // Static actors have no body flags (nothing happens, reads give false).
  void RaiseBodyFlag(uint32_t flag) { SetBodyFlags(bodyFlags_ | flag); }
  void ClearBodyFlag(uint32_t flag) { SetBodyFlags(bodyFlags_ & ~flag); }
  bool ReadBodyFlag(uint32_t flag) const { return IsDynamic() && (bodyFlags_ & flag) != 0; }

  // Mass properties (dynamic actors; static ones answer 0 / identity).
  void SetMass(float mass);
  float GetMass() const { return mass_; }
  void SetMassSpaceInertiaTensor(const Vector3& inertia);
  Vector3 GetMassSpaceInertiaTensor() const { return inertia_; }
  void SetMassLocalPose(const SimPose& pose);
  SimPose GetMassLocalPose() const { return massLocalPose_; }
  Vector3 GetMassGlobalPosition() const;
  // Mass, centre and inertia from the non-trigger shapes: with totalMass
  // above 0 the shapes share it by volume (or their own mass); otherwise
  // each weighs its volume x its own density (1 when it has none) x the
  // argument (when above 0). False, and nothing changes, when no shape has
  // volume.
  bool UpdateMassFromShapes(float density, float totalMass);

  void SetLinearDamping(float damping);
  float GetLinearDamping() const { return linearDamping_; }
  void SetAngularDamping(float damping);
  float GetAngularDamping() const { return angularDamping_; }

  void SetLinearVelocity(const Vector3& velocity);
  Vector3 GetLinearVelocity() const;
  void SetAngularVelocity(const Vector3& velocity);
  Vector3 GetAngularVelocity() const;
  Vector3 GetPointVelocity(const Vector3& worldPoint) const;
  Vector3 GetLocalPointVelocity(const Vector3& localPoint) const;

  // Forces wake the body; kinematic and static actors ignore them.
  void AddForce(const Vector3& force, int32_t mode);
  void AddLocalForce(const Vector3& force, int32_t mode);
  void AddForceAtPosition(const Vector3& force, const Vector3& worldPoint, int32_t mode);
  void AddTorque(const Vector3& torque, int32_t mode);
  void AddLocalTorque(const Vector3& torque, int32_t mode);

  // Negative values follow the engine's defaults.
  void SetSleepLinearVelocity(float speed);
  float GetSleepLinearVelocity() const;
  void SetSleepAngularVelocity(float speed);
  float GetSleepAngularVelocity() const;
  void SetMaxAngularVelocity(float speed);
  float GetMaxAngularVelocity() const;
  void WakeUp();
  void PutToSleep();
  bool IsSleeping() const;

  // Clamped to 1..255.
  void SetSolverIterationCount(int32_t count);
  int32_t GetSolverIterationCount() const { return solverIterations_; }
  void SetContinuousMotionThreshold(float speed);

  // Moves every solid shape of the actor by `motion` through its scene
  // (the actor itself stays) and collects what they would touch: shapes of
  // other actors their groups collide with (the group matrix and the shape
  // pair flags), trigger shapes only without kSimShapeDisableRaycasting.
  // One hit per shape touched (the nearest), nearest first, at most
  // maxHits; the count is returned. Not finite motions sweep nothing.
  uint32_t LinearSweep(const Vector3& motion, uint32_t maxHits, std::vector<SimSweepHit>& hits) const;

  // The body's state as a descriptor (false for static actors).
  bool SaveBodyToDesc(SimBodyDesc& desc) const;

 private:
  friend class SimJoint;
  friend class SimScene;
  friend class SimShape;
  friend struct SimInternals;
  SimActor(SimScene* scene, const SimActorDesc& desc);
  ~SimActor();
  void SetActorFlags(uint32_t flags);
  void SetBodyFlags(uint32_t flags);
  // Puts the Bullet object in step with the shapes (after any change of
  // the solid shapes, their poses or the mass frame).
  void RebuildCollisionShape();
  // The broadphase group and mask of the actor's object from its solid
  // shapes; a changed filter refreshes the object's proxy.
  void ComputeFilter(int& group, int& mask) const;
  void UpdateBroadphase();
  void ApplySleepThresholds();
  void ApplyContinuousCollision();
  bool RefuseShapeDesc(const SimShapeDesc& desc) const;
  void CreateSensor(SimShape* shape);
  void RemoveSensor(SimShape* shape);
  void ApplyMassToBody();
  void SyncSensors();
  // Whether contacts need the material callback, and the values Bullet
  // combines itself when they do not.
  void ApplyMaterials();

  SimScene* scene_;
  uint16_t group_;
  uint32_t actorFlags_;
  uint32_t bodyFlags_ = 0;
  std::vector<SimShape*> shapes_;
  // The non-trigger shapes, in the order of the compound's children.
  std::vector<SimShape*> solidShapes_;
  btCollisionObject* object_ = nullptr;
  btRigidBody* body_ = nullptr;  // the same object, for dynamic actors
  btCompoundShape* compound_ = nullptr;
  SimPose massLocalPose_;
  bool massPoseIsIdentity_ = true;
  // A static actor whose only solid shape is a heightfield holds Bullet's
  // heightfield shape itself: its object stands at pose x staticOffset_
  // (the shape's local pose and the placement that undoes Bullet's
  // centring), so that queries and contacts meet no compound.
  SimPose staticOffset_;
  bool hasStaticOffset_ = false;
  float mass_ = 0.0f;
  Vector3 inertia_ = Vector3::Zero();
  float linearDamping_ = 0.0f;
  float angularDamping_ = 0.0f;
  float sleepLinearVelocity_ = -1.0f;
  float sleepAngularVelocity_ = -1.0f;
  float maxAngularVelocity_ = -1.0f;
  int32_t solverIterations_ = 4;
  float continuousMotionThreshold_ = 0.0f;
  bool inWorld_ = false;
  int32_t dynamicIndex_ = -1;   // place in the scene's list of dynamic actors
  uint32_t trackedPairs_ = 0;   // contact pairs the scene tracks for this actor
  uint32_t sensorCount_ = 0;
};

}  // namespace orrery

// A scene of the engine (SimulationLayer.h describes the layer).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimScene {
 public:
  SimEngine& GetEngine() const { return *engine_; }
  uint32_t GetFlags() const { return flags_; }

  // Non-finite gravity is refused (reported).
  void SetGravity(const Vector3& gravity);
  Vector3 GetGravity() const { return gravity_; }
  void SetTiming(float maxTimestep, int32_t maxSubSteps, SimTimingMode mode);
  void GetTiming(float& maxTimestep, int32_t& maxSubSteps, SimTimingMode& mode) const;

  // Null (reported) for an invalid descriptor.
  SimActor* CreateActor(const SimActorDesc& desc);
  void ReleaseActor(SimActor* actor);
  // A test seam: after `count` more actors are made, every creation is
  // refused (reported) as the engine refuses an invalid one; a negative
  // count (the default) refuses nothing.
  void RefuseActorsAfter(int32_t count) { actorsBeforeRefusal_ = count; }
  uint32_t GetActorCount() const { return static_cast<uint32_t>(actors_.size()); }
  uint32_t GetJointCount() const { return static_cast<uint32_t>(joints_.size()); }
  // Whether the joint is one of this scene's (not released).
  bool HoldsJoint(const SimJoint* joint) const;
  // --- Joints (SimJoint.cpp) ---
  // Null (reported) for an invalid descriptor: two equal actors or none,
  // actors of another scene, frames or values that are not finite, limits
  // out of order, break limits not above 0.
  SimJoint* CreateJoint(const SimJointDesc& desc);
  void ReleaseJoint(SimJoint* joint);
  uint32_t GetClothCount() const { return static_cast<uint32_t>(cloths_.size()); }
  // The scene's cloths, in the order made (SimCloth.h).
  const std::vector<SimCloth*>& GetCloths() const { return cloths_; }

  // Materials: index 0 always exists (the default); CreateMaterial gives
  // the lowest free index, kSimNoMaterial when it refuses.
  uint16_t CreateMaterial(const SimMaterialDesc& desc);
  void ReleaseMaterial(uint16_t index);
  // Null for an index without a material.
  SimMaterial* GetMaterial(uint16_t index) const;
  uint32_t GetMaterialCount() const;

  // Whether shapes of groups a and b collide (symmetric; all do at first).
  void SetGroupCollisionFlag(uint16_t a, uint16_t b, bool collide);
  bool GetGroupCollisionFlag(uint16_t a, uint16_t b) const;
  // All 32 rows at once (bit b of row a: groups a and b collide), made
  // symmetric from their upper halves (row a, groups a and above); the
  // proxies are refreshed once when anything changed.
  void SetGroupCollisionRows(const uint32_t (&rows)[kSimGroupCount]);
  // Which SimContactEvent bits pairs of actors of groups a and b report.
  void SetActorGroupPairFlags(uint16_t a, uint16_t b, uint32_t flags);
  uint32_t GetActorGroupPairFlags(uint16_t a, uint16_t b) const;
  // Flag 1: the two shapes never collide.
  void SetShapePairFlags(SimShape* a, SimShape* b, uint32_t flags);
  uint32_t GetShapePairFlags(SimShape* a, SimShape* b) const;

  void SetTriggerReport(SimTriggerReport* report) { triggerReport_ = report; }
  SimTriggerReport* GetTriggerReport() const { return triggerReport_; }
  void SetContactReport(SimContactReport* report);
  SimContactReport* GetContactReport() const { return contactReport_; }
  void SetJointBreakReport(SimJointBreakReport* report) { jointBreakReport_ = report; }
  SimJointBreakReport* GetJointBreakReport() const { return jointBreakReport_; }

  // Starts a step of `elapsed` seconds. A time that is not finite or is
  // negative is reported and taken as 0; 0 refreshes contacts without
  // moving anything. False while a step is pending.
  bool Simulate(float elapsed);
  void FlushStream() {}
  // Runs the pending step and the reports; false when none is pending.
  bool FetchResults(uint32_t status, bool block);
  void FlushCaches() {}
  // Seconds simulated by the last step (0 for a zero-length one).
  float GetLastStepTime() const { return lastStepTime_; }

  // The Bullet world, for the layer's own tests and the benchmark's peer.
  btDiscreteDynamicsWorld* GetBulletWorld() const { return world_; }
  // Step hooks run in the order added (SimWheel.cpp).
  void AddStepHook(SimStepHook* hook);
  void RemoveStepHook(SimStepHook* hook);

  // --- Scene queries (SimQuery.cpp) ---
  // Queries may run on several threads at once while the scene is not
  // stepping or changing: the sweeps, overlaps and bounds queries take the
  // scene's query lock around Bullet's broadphase, whose own walks keep
  // scratch in the broadphase; ray casts walk it with scratch of their
  // thread. Rays go from `from` to `to`; points that are not finite find
  // nothing. A caller that has the ray's unit direction passes it as
  // `direction` (the walk then does not find it again from the two points).
  // The nearest hit.
  bool RaycastClosest(const Vector3& from, const Vector3& to, const SimQueryFilter& filter, SimRayHit& hit,
                      const Vector3* direction = nullptr) const;
  // Whether anything is hit (stops at the first hit found).
  bool RaycastAny(const Vector3& from, const Vector3& to, const SimQueryFilter& filter,
                  const Vector3* direction = nullptr) const;
  // Every shape the ray strikes, one hit per shape (its nearest), in the
  // order Bullet finds them; the count is returned.
  uint32_t RaycastAll(const Vector3& from, const Vector3& to, const SimQueryFilter& filter,
                      std::vector<SimRayHit>& hits, const Vector3* direction = nullptr) const;
  // Whether any shape overlaps the volume.
  bool CheckOverlap(const SimQueryVolume& volume, const SimQueryFilter& filter) const;
  // The shapes that overlap the volume, each once.
  uint32_t OverlapShapes(const SimQueryVolume& volume, const SimQueryFilter& filter,
                         std::vector<SimShape*>& shapes) const;
  // Moves the volume by `motion`: one hit per shape touched (its nearest),
  // nearest first, at most maxHits. Not finite motions sweep nothing.
  uint32_t SweepVolume(const SimQueryVolume& volume, const Vector3& motion, const SimQueryFilter& filter,
                       uint32_t maxHits, std::vector<SimSweepHit>& hits) const;
  // Shapes whose world bounds overlap the box [minimum, maximum]: at most
  // `capacity` written to `shapes`; the count written is returned.
  uint32_t ShapesInBounds(const Vector3& minimum, const Vector3& maximum, const SimQueryFilter& filter,
                          SimShape** shapes, uint32_t capacity) const;
  // The same search without a cap: `shapes` is emptied, then takes every
  // shape found (Bullet's broadphase finds them; their bounds are checked).
  void ShapesInBounds(const Vector3& minimum, const Vector3& maximum, const SimQueryFilter& filter,
                      std::vector<SimShape*>& shapes) const;

 private:
  friend class SimJoint;
  friend class SimEngine;
  friend class SimActor;
  friend class SimShape;
  friend class SimMaterial;
  friend struct SimInternals;
  SimScene(SimEngine* engine, const SimSceneDesc& desc);
  ~SimScene();

  // Contact and trigger states carried from one step to the next, the
  // shape pair flags and the report scratch (SimScene.cpp).
  struct Tables;
  int32_t actorsBeforeRefusal_ = -1;

  void ApplyEngineParameter(int32_t number);
  // Material 0 changed: the objects that carry its values take them again.
  void ApplyDefaultMaterialToObjects();
  // Whether any two actors of the scene are in groups whose pair reports
  // contacts.
  bool AnyContactReportsWanted() const;
  void UpdateSolverIterations();
  void AddDynamicActor(SimActor* actor);
  void RemoveDynamicActor(SimActor* actor);
  // Sizes the step's report scratch, and lets the contact report size its
  // queues, for kSimContactPairsPerMovingActor pairs per moving actor.
  void ReserveContactReports();
  void RefreshAllProxies();
  void ForgetActorPairs(SimActor* actor);
  void ForgetShape(SimShape* shape);
  void BeforeInternalStep(float timeStep);
  void ReportContacts();
  void ReportTriggers();

  SimEngine* engine_;
  uint32_t flags_;
  Vector3 gravity_;
  float maxTimestep_;
  int32_t maxSubSteps_;
  SimTimingMode timingMode_;
  int32_t defaultSolverIterations_;

  btDefaultCollisionConfiguration* configuration_ = nullptr;
  btCollisionDispatcher* dispatcher_ = nullptr;
  btDbvtBroadphase* broadphase_ = nullptr;
  btSequentialImpulseConstraintSolver* solver_ = nullptr;
  btDiscreteDynamicsWorld* world_ = nullptr;
  btOverlapFilterCallback* filter_ = nullptr;

  std::vector<SimActor*> actors_;
  std::vector<SimActor*> dynamicActors_;
  std::vector<SimJoint*> joints_;
  void BeforeJointsStep();
  void ReportBrokenJoints();
  void DetachJoints(SimActor* actor);
  std::vector<SimMaterial*> materials_;  // by index; null = free
  uint32_t groupCollisionRows_[kSimGroupCount];
  uint32_t actorGroupPairFlags_[kSimGroupCount][kSimGroupCount] = {};
  int32_t solverIterationCounts_[256] = {};
  int32_t groupActorCounts_[kSimGroupCount] = {};
  uint32_t sensorCount_ = 0;
  // The touching pairs the report scratch and the contact report were
  // sized for.
  size_t reservedContactPairs_ = 0;

  SimTriggerReport* triggerReport_ = nullptr;
  SimContactReport* contactReport_ = nullptr;
  SimJointBreakReport* jointBreakReport_ = nullptr;

  bool stepPending_ = false;
  float pendingTime_ = 0.0f;
  float lastStepTime_ = 0.0f;
  uint32_t stepSerial_ = 0;
  Tables* tables_ = nullptr;
  // Serialises the walks of the broadphase that use its own scratch stack
  // (every query but the ray casts, SimQuery.cpp).
  mutable std::mutex queryLock_;
  std::vector<SimStepHook*> stepHooks_;
  friend class SimCloth;
  std::vector<SimCloth*> cloths_;
};

}  // namespace orrery

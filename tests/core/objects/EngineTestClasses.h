// Test classes of the transform, behaviour and timer tests, registered in
// class-id holes next to the object model's test classes: a component that
// listens to transform changes, and a behaviour that joins the per-frame
// registries and records its calls. Their class-table entries are added
// while the test program starts, before the object model is set up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/AttachNew.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery::testing {

inline constexpr int32_t kTransformListenerClassId = 216;
inline constexpr int32_t kTickingBehaviourClassId = 217;

// Records every transform-changed message it receives.
class TransformListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(TransformListener, ComponentBase, 216)
 public:
  TransformListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

  std::vector<int32_t> masks;
  // World matrices read by the handler when it received each message.
  std::vector<Matrix4x4> matricesSeen;
  bool readWorldMatrix = false;
  // Run by the handler after it noted the message.
  std::function<void(TransformListener*)> onChange;
};

// Which registries a ticking behaviour joins.
inline constexpr uint32_t kJoinUpdate = 1;
inline constexpr uint32_t kJoinFixedUpdate = 2;
inline constexpr uint32_t kJoinLateUpdate = 4;
inline constexpr uint32_t kJoinPreRender = 8;

// The calls of all ticking behaviours, in order: "<label>:<kind>".
std::vector<std::string>& TickLog();

class TickingBehaviour : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(TickingBehaviour, BehaviourBase, 217)
 public:
  TickingBehaviour(AllocationLabel label, ObjectCreationMode mode);

  void TickFrame() override;
  void TickFixed() override;
  void TickLate() override;
  void AttachToManager() override;
  void DetachFromManager() override;

  std::string label = "behaviour";
  uint32_t joins = kJoinUpdate;
  int32_t orderKey = kBuiltInBehaviourOrderKey;
  int attachCount = 0;
  int detachCount = 0;
  // Run after the call is logged (once per call), and when the behaviour
  // leaves its manager.
  std::function<void()> onTick;
  std::function<void()> onDetach;

  BehaviourCallbackNode updateNode;
  BehaviourCallbackNode fixedNode;
  BehaviourCallbackNode lateNode;
  BehaviourCallbackNode preRenderNode;

 private:
  void Record(const char* kind);
};

// Starts the object model (with these classes) and installs the transform
// hooks, which other tests may have replaced.
void EnsureEngineTestSetup();

// An entity with a reset transform, active unless asked otherwise.
EntityObject* MakeEntityWithTransform(const char* name, bool active = true);
TransformComponent* TransformOf(EntityObject* entity);
// Destroys the entities and their components.
void DestroyEntities(const std::vector<EntityObject*>& entities);

}  // namespace orrery::testing

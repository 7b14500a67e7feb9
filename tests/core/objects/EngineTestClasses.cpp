/*
 * Supplies two component classes for tests, one that records transform messages and one that logs
 * its update calls, with helpers that make and destroy entities. Both classes enter the class
 * table during static initialisation, and EnsureEngineTestSetup must run after that and before
 * objects are produced. A ticking behaviour links one node per chosen registry when it is
 * attached; a registry run then comes back through the Tick methods to Record, which writes to the
 * shared log and runs the test's own action.
 */
#include "core/objects/EngineTestClasses.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelTestEnvironment.h"

namespace orrery::testing {

namespace {

// Records the message's integer, or -1 when there is no argument. If asked, it also reads the
// world matrix while the message is being handled, so a test can see what a listener gets at that
// moment.
int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  auto* listener = static_cast<TransformListener*>(receiver);
  listener->masks.push_back(argument != nullptr ? argument->GetInt() : -1);
  if (listener->readWorldMatrix) {
    if (auto* transform = static_cast<TransformComponent*>(
            listener->GetEntity()->FindComponentExactClass(kTransformClassId)))
      listener->matricesSeen.push_back(transform->GetLocalToWorldMatrix());
  }
  if (listener->onChange) listener->onChange(listener);
  return 1;
}

void RegisterListenerHandlers() {
  RegisterMessageHandler(kTransformListenerClassId, kTransformChangedMessage, &HandleTransformChanged,
                         kMessageArgumentInt);
}

// Added to the class table while the program starts, before any test sets
// up the object model.
const bool kRegistered = [] {
  ClassInitTable& table = GetClassInitTable();
  // The second function is the init hook, where the message handler is registered. The ticking
  // behaviour handles no messages and needs none.
  table.Add(kTransformListenerClassId, &TransformListener::RegisterClass, &RegisterListenerHandlers, nullptr,
            nullptr);
  table.Add(kTickingBehaviourClassId, &TickingBehaviour::RegisterClass, nullptr, nullptr, nullptr);
  return true;
}();

}  // namespace

void TransformListener::RegisterClass() { RegisterConcreteClass<TransformListener>(); }
void TickingBehaviour::RegisterClass() { RegisterConcreteClass<TickingBehaviour>(); }

std::vector<std::string>& TickLog() {
  // Created on the first call, so it does not depend on the order in which static objects are
  // initialised.
  static std::vector<std::string> log;
  return log;
}

// Each node gets this object as its owner, which is how a registry finds what to call; a node
// without an owner is passed over.
TickingBehaviour::TickingBehaviour(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode), updateNode(this), fixedNode(this), lateNode(this), preRenderNode(this) {}

void TickingBehaviour::Record(const char* kind) {
  // Logged before the action runs, so a behaviour that disables itself in onTick still shows up
  // for this call.
  TickLog().push_back(label + ":" + kind);
  if (onTick) {
    // A copy: the action may replace itself.
    std::function<void()> action = onTick;
    action();
  }
}

// Serves both the update and the pre-render registry, so the log shows "frame" for either.
void TickingBehaviour::TickFrame() { Record("frame"); }
void TickingBehaviour::TickFixed() { Record("fixed"); }
void TickingBehaviour::TickLate() { Record("late"); }

void TickingBehaviour::AttachToManager() {
  ++attachCount;
  if ((joins & kJoinUpdate) != 0) GetUpdateRegistry()->Add(updateNode, orderKey);
  if ((joins & kJoinFixedUpdate) != 0) GetFixedUpdateRegistry()->Add(fixedNode, orderKey);
  if ((joins & kJoinLateUpdate) != 0) GetLateUpdateRegistry()->Add(lateNode, orderKey);
  if ((joins & kJoinPreRender) != 0) GetPreRenderUpdateRegistry()->Add(preRenderNode, orderKey);
}

void TickingBehaviour::DetachFromManager() {
  ++detachCount;
  // All four nodes are removed whatever joins says now, because it may have changed since
  // attaching and removing an unlinked node does nothing. onDetach comes last and sees the
  // behaviour already out of the registries.
  BehaviourCallbackRegistry::Remove(updateNode);
  BehaviourCallbackRegistry::Remove(fixedNode);
  BehaviourCallbackRegistry::Remove(lateNode);
  BehaviourCallbackRegistry::Remove(preRenderNode);
  if (onDetach) onDetach();
}

void EnsureEngineTestSetup() {
  (void)kRegistered;
  // The object model comes first, as it registers the classes that the transform setup builds on.
  EnsureObjectModel();
  TransformComponent::InitializeClass();
}

EntityObject* MakeEntityWithTransform(const char* name, bool active) {
  EnsureEngineTestSetup();
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  // Attached before activation, so the activation pass finds the transform already in place.
  AttachNew<TransformComponent>(entity);
  if (active) entity->Activate();
  return entity;
}

TransformComponent* TransformOf(EntityObject* entity) {
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

void DestroyEntities(const std::vector<EntityObject*>& entities) {
  for (EntityObject* entity : entities) DestroyEntityWithComponents(entity);
}

}  // namespace orrery::testing

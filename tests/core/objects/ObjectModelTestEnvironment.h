// The object model as the tests see it: started once per process, the way
// the core runtime's start-up does it (classes registered with the class
// list plus the test classes below, tables built, message ids assigned,
// manager table and name lists set up, init hooks run, dispatch table
// built). Test classes live in class-id holes of the class list; the rigid
// body (54) and script behaviour (114) entries are replaced by recording
// test classes, as their subsystems will replace the placeholders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/objects/BehaviourBase.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "ReportCapture.h"

namespace orrery::testing {

inline constexpr int32_t kRecordingComponentClassId = 210;
inline constexpr int32_t kDerivedComponentClassId = 211;
inline constexpr int32_t kOverridingComponentClassId = 212;
inline constexpr int32_t kRecordingBehaviourClassId = 213;
inline constexpr int32_t kDefaultHandlerComponentClassId = 214;
inline constexpr int32_t kMismatchComponentClassId = 215;
inline constexpr int32_t kTestRigidBodyClassId = 54;
inline constexpr int32_t kTestScriptBehaviourClassId = 114;

// Messages declared by the tests (in this order).
extern MessageIdentifier kTestZetaMessage;    // declared before Alpha
extern MessageIdentifier kTestAlphaMessage;
extern MessageIdentifier kTestPingMessage;    // no argument; handled by the recording component
extern MessageIdentifier kTestIntMessage;     // int argument; handled by the recording component
extern MessageIdentifier kTestOverriddenMessage;  // recording component, overridden by 212
extern MessageIdentifier kTestMismatchMessage;    // int argument; 215 declares bool
extern MessageIdentifier kTestScriptMessage;      // default handlers may answer it
extern MessageIdentifier kTestSpawnMessage;       // the handler attaches a component
extern MessageIdentifier kTestTwinMessage;        // declared twice alike
extern MessageIdentifier kTestTwinAgainMessage;
extern MessageIdentifier kTestPendingMessage;     // numbered by the pending-call manager

// What the recording classes saw, in order: "<event>:<label>[:<detail>]".
std::vector<std::string>& Events();

// The recording part shared by the test classes.
template <class Base>
class Recorder : public Base {
 public:
  Recorder(AllocationLabel label, ObjectCreationMode mode) : Base(label, mode) {}

  void AfterLoad(int32_t mode) override { Events().push_back("AfterLoad:" + label + ":" + std::to_string(mode)); }
  void Deactivate(int32_t mode) override {
    Events().push_back("Deactivate:" + label + ":" + std::to_string(mode));
    if (activateOnDeactivate) {
      if (EntityObject* entity = this->GetEntity()) entity->Activate();
    }
  }
  void OnEntityDestroying() override { Events().push_back("Destroying:" + label); }
  uint32_t GetEventMask() const override { return eventMask; }
  void OnEntityEventMaskChanged(uint32_t mask) override {
    Events().push_back("MaskChanged:" + label + ":" + std::to_string(mask));
  }

  std::string label = "component";
  uint32_t eventMask = 0;
  // Set to activate the entity from Deactivate (re-entrant activation).
  bool activateOnDeactivate = false;
};

class RecordingComponent : public Recorder<ComponentBase> {
  ORRERY_DECLARE_OBJECT_CLASS(RecordingComponent, ComponentBase, 210)
 public:
  RecordingComponent(AllocationLabel label, ObjectCreationMode mode) : Recorder(label, mode) {}

  int pings = 0;
  int lastInt = 0;
  int overriddenByBase = 0;
  int overriddenByOwn = 0;
  // Attached to the entity by the spawn handler when set.
  ComponentBase* spawnOnMessage = nullptr;
};

class DerivedComponent : public RecordingComponent {
  ORRERY_DECLARE_OBJECT_CLASS(DerivedComponent, RecordingComponent, 211)
 public:
  DerivedComponent(AllocationLabel label, ObjectCreationMode mode) : RecordingComponent(label, mode) {}
};

class OverridingComponent : public RecordingComponent {
  ORRERY_DECLARE_OBJECT_CLASS(OverridingComponent, RecordingComponent, 212)
 public:
  OverridingComponent(AllocationLabel label, ObjectCreationMode mode) : RecordingComponent(label, mode) {}
};

class RecordingBehaviour : public Recorder<BehaviourBase> {
  ORRERY_DECLARE_OBJECT_CLASS(RecordingBehaviour, BehaviourBase, 213)
 public:
  RecordingBehaviour(AllocationLabel label, ObjectCreationMode mode) : Recorder(label, mode) {}
  void SetEnabled(bool enabled) override {
    Events().push_back(std::string("SetEnabled:") + label + ":" + (enabled ? "1" : "0"));
    BehaviourBase::SetEnabled(enabled);
  }
};

class DefaultHandlerComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(DefaultHandlerComponent, ComponentBase, 214)
 public:
  DefaultHandlerComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  bool acceptsMessages = false;
  int received = 0;
};

class MismatchComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(MismatchComponent, ComponentBase, 215)
 public:
  MismatchComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  int received = 0;
};

// Stand-ins for the rigid body and the script behaviour (registered under
// their names, replacing the placeholders), whose wake order
// the activation tests observe.
class RigidBodyComponent : public Recorder<ComponentBase> {
  ORRERY_DECLARE_OBJECT_CLASS(RigidBodyComponent, ComponentBase, 54)
 public:
  RigidBodyComponent(AllocationLabel label, ObjectCreationMode mode) : Recorder(label, mode) {}
};

class ScriptBehaviourComponent : public Recorder<BehaviourBase> {
  ORRERY_DECLARE_OBJECT_CLASS(ScriptBehaviourComponent, BehaviourBase, 114)
 public:
  ScriptBehaviourComponent(AllocationLabel label, ObjectCreationMode mode) : Recorder(label, mode) {}
  int32_t executionOrder = 0;
};

// Starts the object model once per process.
void EnsureObjectModel();
// The reports raised while it started.
const std::vector<ReportCapture::Report>& StartupReports();

// A transform hierarchy for the tests: placeholder transforms (class 4)
// linked through the transform hooks.
class TestHierarchy {
 public:
  TestHierarchy();
  ~TestHierarchy();
  // An entity with a transform (and the given name).
  EntityObject* MakeEntity(const char* name, bool activeSelf = true);
  // Makes `child`'s transform a child of `parent`'s.
  void SetParent(EntityObject* child, EntityObject* parent);
  // Destroys every entity made here and its components.
  void DestroyAll();

  static ComponentBase* ParentOf(ComponentBase* transform);
  static int32_t ChildCountOf(ComponentBase* transform);
  static ComponentBase* ChildOf(ComponentBase* transform, int32_t index);

 private:
  std::vector<EntityObject*> entities_;
};

// Destroys an entity's components and then the entity.
void DestroyEntityWithComponents(EntityObject* entity);

}  // namespace orrery::testing

/*
 * Starts the object model for the test process and gives the tests recording handlers and a
 * transform hierarchy to watch it with. Constructing a TestHierarchy runs EnsureObjectModel, which
 * fills the class init table, builds the tables and the message dispatch, and keeps the reports
 * raised meanwhile. After that the handlers leave their traces in the shared Events() log or in
 * counters on the receiving component. The parent and child links live in function-level statics
 * shared by all TestHierarchy objects, so only one should be alive at a time: destroying one
 * clears the links and removes the transform hooks for the others too.
 */
#include "ObjectModelTestEnvironment.h"

#include <algorithm>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/NameLists.h"
#include "core/objects/PlaceholderClass.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ScriptBindingHooks.h"
#include "core/objects/TransformLinks.h"
#include "core/threads/ThreadIds.h"

namespace orrery::testing {

// Zeta comes before Alpha, so declaration order and alphabetical order differ and a test can tell
// which of them decided the ids.
MessageIdentifier kTestZetaMessage("TestZeta", 0, kMessageArgumentNone);
MessageIdentifier kTestAlphaMessage("TestAlpha", 0, kMessageArgumentNone);
MessageIdentifier kTestPingMessage("TestPing", 0, kMessageArgumentNone);
MessageIdentifier kTestIntMessage("TestInt", 0, kMessageArgumentInt);
MessageIdentifier kTestOverriddenMessage("TestOverridden", 0, kMessageArgumentNone);
MessageIdentifier kTestMismatchMessage("TestMismatch", 0, kMessageArgumentInt);
MessageIdentifier kTestScriptMessage("TestScript", kMessageFlagDefaultHandler, kMessageArgumentNone);
MessageIdentifier kTestSpawnMessage("TestSpawn", 0, kMessageArgumentNone);
// The two TestTwin declarations agree in every argument, unlike the TestConflict ones below.
MessageIdentifier kTestTwinMessage("TestTwin", 0, kMessageArgumentNone, 7);
MessageIdentifier kTestTwinAgainMessage("TestTwin", 0, kMessageArgumentNone, 7);
// Conflicting declarations: reported when the ids are assigned.
MessageIdentifier kTestConflictMessage("TestConflict", 0, kMessageArgumentNone);
// Differs from the first TestConflict only in the argument kind; the next one differs from the
// first only in the flags. Each therefore shows a single kind of disagreement.
MessageIdentifier kTestConflictKindMessage("TestConflict", 0, kMessageArgumentInt);
MessageIdentifier kTestConflictFlagsMessage("TestConflict", kMessageFlagDefaultHandler, kMessageArgumentNone);
// A pending-call message: numbered by the pending-call manager, not here.
MessageIdentifier kTestPendingMessage("TestPending", kMessageFlagPendingCall, kMessageArgumentNone);

// A function-level static is built on first use, so the log can be used whatever the order of
// static initialisation. It is shared by all tests and emptied when a TestHierarchy is
// constructed.
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

namespace {

// Empty until EnsureObjectModel copies the captured reports here at its end.
std::vector<ReportCapture::Report> gStartupReports;

// The cast is unchecked. It holds for class 210 and the classes derived from it (211 and 212), but
// not for RecordingBehaviour, which shares only the Recorder template.
RecordingComponent* AsRecording(ObjectBase* object) { return static_cast<RecordingComponent*>(object); }

int32_t HandlePing(ObjectBase* receiver, int32_t, MessageArgument*) {
  RecordingComponent* component = AsRecording(receiver);
  ++component->pings;
  Events().push_back("Ping:" + component->label);
  return 1;
}

int32_t HandleInt(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  // -1 marks a missing argument and differs from the field's initial 0, which means the handler
  // has not run.
  AsRecording(receiver)->lastInt = argument != nullptr ? argument->GetInt() : -1;
  return 1;
}

int32_t HandleOverriddenInBase(ObjectBase* receiver, int32_t, MessageArgument*) {
  ++AsRecording(receiver)->overriddenByBase;
  return 1;
}

// Counts in another field than the base-class handler, so a test sending TestOverridden to an
// OverridingComponent sees which of the two ran.
int32_t HandleOverriddenInOwnClass(ObjectBase* receiver, int32_t, MessageArgument*) {
  ++AsRecording(receiver)->overriddenByOwn;
  return 2;
}

int32_t HandleSpawn(ObjectBase* receiver, int32_t, MessageArgument*) {
  RecordingComponent* component = AsRecording(receiver);
  Events().push_back("Spawn:" + component->label);
  if (component->spawnOnMessage != nullptr) {
    // The field is cleared before the attach, so a TestSpawn that arrives during the attach, or
    // later, finds nothing and the component is not attached twice.
    ComponentBase* spawned = component->spawnOnMessage;
    component->spawnOnMessage = nullptr;
    component->GetEntity()->AttachComponent(spawned);
  }
  return 1;
}

int32_t HandleComponentAdded(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  auto* added = argument != nullptr ? static_cast<ComponentBase*>(argument->GetObject()) : nullptr;
  // The class id is compared exactly before the cast. A plain RecordingComponent labelled "b"
  // added beside "a" gives "Added:a:b"; a null argument or another class, even the derived 211,
  // gives "Added:a:?".
  Events().push_back("Added:" + AsRecording(receiver)->label + ":" +
                     (added != nullptr && added->GetClassId() == kRecordingComponentClassId
                          ? AsRecording(added)->label
                          : std::string("?")));
  return 1;
}

int32_t HandleMismatch(ObjectBase* receiver, int32_t, MessageArgument*) {
  ++static_cast<MismatchComponent*>(receiver)->received;
  return 1;
}

int32_t HandleAnyMessage(ObjectBase* receiver, int32_t, MessageArgument*) {
  ++static_cast<DefaultHandlerComponent*>(receiver)->received;
  return 1;
}

// Ignores the message id: the component's own flag decides for all messages, so a test can switch
// acceptance per component at run time.
bool AcceptsMessage(ObjectBase* component, int32_t) {
  return static_cast<DefaultHandlerComponent*>(component)->acceptsMessages;
}

void RegisterTestHandlers() {
  RegisterMessageHandler(kRecordingComponentClassId, kTestPingMessage, &HandlePing, 0);
  RegisterMessageHandler(kRecordingComponentClassId, kTestIntMessage, &HandleInt, kMessageArgumentInt);
  RegisterMessageHandler(kRecordingComponentClassId, kTestOverriddenMessage, &HandleOverriddenInBase, 0);
  // Class 212 derives from 210, which already handles this message, so the two entries compete for
  // an OverridingComponent.
  RegisterMessageHandler(kOverridingComponentClassId, kTestOverriddenMessage, &HandleOverriddenInOwnClass, 0);
  RegisterMessageHandler(kRecordingComponentClassId, kTestSpawnMessage, &HandleSpawn, 0);
  RegisterMessageHandler(kRecordingComponentClassId, kComponentAddedMessage, &HandleComponentAdded,
                         kComponentClassId);
  RegisterMessageHandler(kMismatchComponentClassId, kTestMismatchMessage, &HandleMismatch, kMessageArgumentBool);
  SetDefaultMessageHandler(kDefaultHandlerComponentClassId, &HandleAnyMessage, &AcceptsMessage);
}

// Compares the class id before casting, so null and objects of other classes get order 0.
int32_t TestExecutionOrder(ObjectBase* object) {
  if (object != nullptr && object->GetClassId() == kTestScriptBehaviourClassId)
    return static_cast<ScriptBehaviourComponent*>(object)->executionOrder;
  return 0;
}

// Only one hook is filled in; the others keep the defaults of ScriptBindingHooks.
// EnsureObjectModel hands over the address of this object, so it needs static storage.
const ScriptBindingHooks kTestBindingHooks = [] {
  ScriptBindingHooks hooks;
  hooks.getScriptExecutionOrder = &TestExecutionOrder;
  return hooks;
}();

// Stands in for the navigation module: adds the entries of its six classes.
#define ORRERY_TEST_NAVIGATION_CLASSES(X)                       \
  X(126, 6, NavAreaTableManager, GlobalManagerBase, false)      \
  X(194, 130, NavigationMeshDataAsset, NamedAssetBase, false)   \
  X(195, 8, NavAgentComponent, BehaviourBase, false)            \
  X(196, 3, LevelNavigationMeshSettings, LevelManagerBase, false) \
  X(191, 2, NavLinkComponent, ComponentBase, false)             \
  X(208, 8, NavObstacleComponent, BehaviourBase, false)

// The id, base class and abstract flag are template arguments because MakePlaceholderInfo needs
// them at compile time; the name and the parent id are passed at run time.
template <int32_t kId, class Base, bool kAbstract>
void RegisterTestNavigationClass(const char* name, int32_t parent) {
  RegisterPlaceholderClass(MakePlaceholderInfo<kId, Base, kAbstract>(parent, name));
}

// The init table takes function pointers without arguments, so each list entry gets its own
// function. X(195, 8, NavAgentComponent, BehaviourBase, false) becomes
// RegisterTestNavigationNavAgentComponent, which calls RegisterTestNavigationClass<195,
// BehaviourBase, false>("NavAgentComponent", 8).
#define ORRERY_TEST_NAVIGATION_REGISTRATION(id, parent, Name, Base, abstract) \
  void RegisterTestNavigation##Name() { RegisterTestNavigationClass<id, Base, abstract>(#Name, parent); }
ORRERY_TEST_NAVIGATION_CLASSES(ORRERY_TEST_NAVIGATION_REGISTRATION)
#undef ORRERY_TEST_NAVIGATION_REGISTRATION

void RunTestModules() {
// Expands the same list a second time, so a class added to the list gets both its function and its
// table entry.
#define ORRERY_TEST_NAVIGATION_ENTRY(id, parent, Name, Base, abstract) \
  GetClassInitTable().Add(id, &RegisterTestNavigation##Name, nullptr, nullptr, nullptr);
  ORRERY_TEST_NAVIGATION_CLASSES(ORRERY_TEST_NAVIGATION_ENTRY)
#undef ORRERY_TEST_NAVIGATION_ENTRY
}

}  // namespace

// These functions are not called directly here: EnsureObjectModel puts their addresses in the
// class init table.
void RecordingComponent::RegisterClass() { RegisterConcreteClass<RecordingComponent>(); }
void DerivedComponent::RegisterClass() { RegisterConcreteClass<DerivedComponent>(); }
void OverridingComponent::RegisterClass() { RegisterConcreteClass<OverridingComponent>(); }
void RecordingBehaviour::RegisterClass() { RegisterConcreteClass<RecordingBehaviour>(); }
void DefaultHandlerComponent::RegisterClass() { RegisterConcreteClass<DefaultHandlerComponent>(); }
void MismatchComponent::RegisterClass() { RegisterConcreteClass<MismatchComponent>(); }
void RigidBodyComponent::RegisterClass() { RegisterConcreteClass<RigidBodyComponent>(); }
void ScriptBehaviourComponent::RegisterClass() { RegisterConcreteClass<ScriptBehaviourComponent>(); }

// The flag is set before the work begins, so a call made while the model is starting returns at
// once instead of registering everything again.
void EnsureObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  // Lives until the function returns and so covers the whole start-up. It takes over the report
  // listener, so a ReportCapture the caller made before the first call receives nothing more.
  ReportCapture capture;
  SetMainThreadId(GetCurrentThreadId());
  // Set before RegisterAllClasses, so the runner is in place when the classes are registered.
  SetModuleClassRegistrationRunner(&RunTestModules);
  RegisterAllClasses();
  ClassInitTable& table = GetClassInitTable();
  // RegisterTestHandlers goes in with the entry of class 210 but also covers 212, 214 and 215,
  // which is why the other test entries carry no second function.
  table.Add(kRecordingComponentClassId, &RecordingComponent::RegisterClass, &RegisterTestHandlers, nullptr, nullptr);
  table.Add(kDerivedComponentClassId, &DerivedComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kOverridingComponentClassId, &OverridingComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kRecordingBehaviourClassId, &RecordingBehaviour::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kDefaultHandlerComponentClassId, &DefaultHandlerComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kMismatchComponentClassId, &MismatchComponent::RegisterClass, nullptr, nullptr, nullptr);
  // Replacing the placeholders, as their subsystems will (each reported).
  table.Add(kTestRigidBodyClassId, &RigidBodyComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kTestScriptBehaviourClassId, &ScriptBehaviourComponent::RegisterClass, nullptr, nullptr, nullptr);
  // The order matters from here on: the tables are built after the last Add so that they can take
  // in the test classes, and the dispatch table follows the init hooks so that handlers registered
  // there are known to it.
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
  SetScriptBindingHooks(&kTestBindingHooks);
  // Copied, because the capture and its reports end with this function.
  gStartupReports = capture.Reports();
}

const std::vector<ReportCapture::Report>& StartupReports() { return gStartupReports; }

// ---------------------------------------------------------------------------
// Hierarchy

namespace {

// Maps a child transform to its parent. The pointers do not own the transforms, so the entries
// must go when the transforms are destroyed.
std::map<ComponentBase*, ComponentBase*>& Parents() {
  static std::map<ComponentBase*, ComponentBase*> parents;
  return parents;
}

// Maps a parent transform to its children, in the order of the SetParent calls; ChildOf indexes
// into that order.
std::map<ComponentBase*, std::vector<ComponentBase*>>& Children() {
  static std::map<ComponentBase*, std::vector<ComponentBase*>> children;
  return children;
}

const TransformLinkHooks kTestTransformHooks = [] {
  TransformLinkHooks hooks;
  hooks.getParent = &TestHierarchy::ParentOf;
  hooks.getChildCount = &TestHierarchy::ChildCountOf;
  hooks.getChild = &TestHierarchy::ChildOf;
  return hooks;
}();

}  // namespace

ComponentBase* TestHierarchy::ParentOf(ComponentBase* transform) {
  // Uses find rather than operator[], so asking about a root transform returns null without adding
  // an entry for it.
  auto it = Parents().find(transform);
  return it != Parents().end() ? it->second : nullptr;
}

int32_t TestHierarchy::ChildCountOf(ComponentBase* transform) {
  auto it = Children().find(transform);
  return it != Children().end() ? static_cast<int32_t>(it->second.size()) : 0;
}

ComponentBase* TestHierarchy::ChildOf(ComponentBase* transform, int32_t index) {
  auto it = Children().find(transform);
  // The sign is tested before the conversion to size_t, where a negative index would turn into a
  // huge one. With two children, indexes 0 and 1 give a child, while -1 and 2 give null.
  if (it == Children().end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return nullptr;
  return it->second[static_cast<size_t>(index)];
}

// The log is cleared last, so events from start-up or from an earlier test do not show up in this
// one.
TestHierarchy::TestHierarchy() {
  EnsureObjectModel();
  SetTransformLinkHooks(&kTestTransformHooks);
  Events().clear();
}

TestHierarchy::~TestHierarchy() {
  // Runs while the transform hooks are still set, so the links can be followed during destruction.
  DestroyAll();
  SetTransformLinkHooks(nullptr);
}

// The transform is entered before the activation, so an active entity already has it when it
// wakes. The entity is remembered for DestroyAll, so a test must not destroy it on its own; the
// stored pointer would be used again.
EntityObject* TestHierarchy::MakeEntity(const char* name, bool activeSelf) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* transform = static_cast<ComponentBase*>(ProduceObject(ProduceObjectRequest{kTransformClassId, 0}));
  entity->AddComponentEntry(transform);
  if (activeSelf) entity->Activate();
  entities_.push_back(entity);
  return entity;
}

// Both entities need a transform, as MakeEntity gives them. Link each child at most once, since
// nothing here takes it out of an earlier parent's list.
void TestHierarchy::SetParent(EntityObject* child, EntityObject* parent) {
  ComponentBase* childTransform = child->FindComponentExactClass(kTransformClassId);
  ComponentBase* parentTransform = parent->FindComponentExactClass(kTransformClassId);
  Parents()[childTransform] = parentTransform;
  Children()[parentTransform].push_back(childTransform);
}

void TestHierarchy::DestroyAll() {
  // Entities go in creation order, parents not being treated specially. The links are cleared only
  // afterwards, so they can still be looked up while objects are being destroyed.
  for (EntityObject* entity : entities_) DestroyEntityWithComponents(entity);
  entities_.clear();
  Parents().clear();
  Children().clear();
}

void DestroyEntityWithComponents(EntityObject* entity) {
  // The pointers are gathered first, because destroying a component may change the entity's list
  // and count during the loop. The entity goes last, so that it still exists while its components
  // are destroyed.
  std::vector<ComponentBase*> components;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
    if (ComponentBase* component = entity->GetComponentAt(i)) components.push_back(component);
  for (ComponentBase* component : components) DestroyObjectAndFree(component);
  DestroyObjectAndFree(entity);
}

}  // namespace orrery::testing

/*
 * Binds a script object to a native component and calls its methods by index as the component
 * loads, attaches, ticks, detaches and is destroyed. BindScriptAsset takes the method table from
 * the script asset and points methods_ into it; role calls then go through GetRoleMethod, where a
 * null record means the script has no such method. A script call can free the component, so
 * callers keep the script object in a local and ask IsStillBound about it before using a member
 * again. audioMethod_ and audioTarget_ are shared with the mixer thread under audioLock_, which
 * must be taken before the object table's lock and not inside it.
 */
#include "script/ScriptBehaviourComponent.h"

#include <cstdio>

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TimerScheduler.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptStrings.h"
#include "script/ScriptThreads.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ScriptBehaviourComponent)

namespace {

ScriptBehaviourServices gServices;
// A count and not a flag: when one constructor leads to another binding on the same thread, the
// outer constructor still counts after the inner one ends.
thread_local int32_t tConstructorDepth = 0;

constexpr int32_t kCameraClassId = 20;
// The start pair is scheduled for the fixed step, the frame and after the
// input update, whichever comes first.
constexpr int32_t kStartMethodStages = 7;
// Messages of the event mask: a contact began or ended (bit value 2) and a
// contact continues (1), which physics reads to choose the contact reports
// of the entity's bodies and static colliders; pause (0x10); the pose
// driver's root-motion and goal messages (0x40, 0x80), which the driver
// reads to hand those steps to the entity's scripts.
constexpr const char* kEventMaskMessages[6] = {kContactBeganMessageName, kContactEndedMessageName,
                                               kContactContinuesMessageName, "PauseChanged",
                                               kPoseRootMotionMessageName, kPoseGoalsMessageName};
// Entry i belongs to name i above, so the two arrays change together. Began and ended share a bit:
// a script with either one gives 2, and with the continuing message as well 3.
constexpr uint32_t kEventMaskBits[6] = {2, 2, 1, 0x10, kPoseRootMotionEventBit, kPoseGoalsEventBit};

// Stays quiet outside play and off the main thread, so the binding code can call it without
// testing either.
void WarnWhilePlaying(const LabeledString& text, InstanceId id) {
  if (IsRuntimePlaying() && IsMainThread()) ReportErrorString(text, 0, __FILE__, __LINE__, kReportWarning, id);
}

// Answers 0 for an object that is no script behaviour or whose asset does not resolve.
// RegisterCallbacks falls back to the same 0 for its key, so both agree on the order.
int32_t ExecutionOrderOf(ObjectBase* object) {
  auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(object);
  ScriptAsset* asset = behaviour != nullptr ? behaviour->ResolveScriptAsset() : nullptr;
  return asset != nullptr ? asset->GetExecutionOrder() : 0;
}

}  // namespace

// Replaces the whole set: an entry left null in the new struct drops the one installed before.
void SetScriptBehaviourServices(const ScriptBehaviourServices& services) { gServices = services; }
const ScriptBehaviourServices& GetScriptBehaviourServices() { return gServices; }
int32_t GetScriptConstructorDepth() { return tConstructorDepth; }

// --- Class ---

ScriptBehaviourComponent::ScriptBehaviourComponent(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode) {}

void ScriptBehaviourComponent::RegisterClass() { RegisterConcreteClass<ScriptBehaviourComponent>(); }

// Leaves the entry untouched and answers false for another class's id.
bool ScriptBehaviourComponent::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&ScriptBehaviourComponent::RegisterClass, &ScriptBehaviourComponent::InitializeClass, nullptr,
                         nullptr};
  return true;
}

void ScriptBehaviourComponent::InitializeClass() {
  SetDefaultMessageHandler(kClassId, &ScriptBehaviourComponent::OnMessage, &ScriptBehaviourComponent::HandlesMessage);
  SetScriptExecutionOrderHook(&ExecutionOrderOf);
}

ScriptBehaviourComponent::~ScriptBehaviourComponent() {
  // The destructor runs with the object table locked, which a running audio
  // call may be waiting for while it holds the behaviour's audio lock and
  // the mixer's: every destruction that notifies has stopped the calls and
  // given the filter back already (OnDestroying), without the table's lock.
  // Only a behaviour freed without the notification still has them; the
  // fields are written on this thread only, so reading them needs no lock.
  if (audioMethod_ != nullptr || audioTarget_ != nullptr) StopAudioCalls();
  {
    InstanceIdTableLock lock;
    // The script object can outlive the component. Clearing its native pointer before the
    // component lets go of it is what makes IsStillBound answer false in a caller further up the
    // stack.
    if (ScriptObject* object = GetBoundScriptObject()) WriteWrapperBinding(object, 0, nullptr);
    ClearBinding();
    StopAllCoroutines(this);
  }
  if (guiRecord_ != nullptr && gServices.releaseGuiRecord != nullptr) gServices.releaseGuiRecord(guiRecord_);
  if (audioFilter_ != nullptr && gServices.destroyAudioFilter != nullptr) gServices.destroyAudioFilter(audioFilter_);
  // The two list flags are still set here when DetachFromManager has not run since the last
  // registration; without the removal the lists would keep a pointer to freed memory.
  if (inGuiList_ && gServices.removeGuiBehaviour != nullptr) gServices.removeGuiBehaviour(this);
  if (inCameraList_ && gServices.removeCameraCallBehaviour != nullptr) gServices.removeCameraCallBehaviour(this);
  UnlinkAllCoroutines(this);
}

// --- Names ---

const char* ScriptBehaviourComponent::GetName() const {
  // ownName_ serves a script object without an entity. On an entity both the getter and the setter
  // go to the base class, and ownName_ keeps its old value.
  if (GetEntity() != nullptr) return Super::GetName();
  return ownName_.CStr();
}

bool ScriptBehaviourComponent::SetName(std::string_view name) {
  if (GetEntity() != nullptr) return Super::SetName(name);
  ownName_ = name;
  return true;
}

// --- Binding ---

ScriptAsset* ScriptBehaviourComponent::ResolveScriptAsset() const {
  if (scriptAsset_.instanceId == 0) return nullptr;
  ObjectBase* object = ResolveHandleAnyThread(scriptAsset_.instanceId);
  // The id may resolve to an object of some other class, so the class is checked before the static
  // cast.
  return object != nullptr && IsClassDerivedFrom(object->GetClassId(), ScriptAsset::kClassId)
             ? static_cast<ScriptAsset*>(object)
             : nullptr;
}

// Static, and given the script object instead of the component, so it can be asked after the
// component is gone. It reads the wrapper's native pointer, which UnbindScriptObject and the
// destructor set to null. The object must have been fetched before the script call.
bool ScriptBehaviourComponent::IsStillBound(ScriptObject* scriptObject) {
  return scriptObject != nullptr && ReadWrapperNativeObject(scriptObject) != nullptr;
}

void ScriptBehaviourComponent::StopAudioCalls() {
  // The audio filter's call holds the lock: a running call ends first, and
  // none starts after. Never under the object table's lock: the mixer
  // thread holds this one while the script it calls reaches objects through
  // the table.
  PlatformMutexLock lock(audioLock_);
  audioMethod_ = nullptr;
  audioTarget_ = nullptr;
}

// Drops the component's side of the binding. Callers clear the wrapper first, because the script
// object can no longer be found from here afterwards. methods_ points into table_, so both go
// together, and the unresolved state lets AfterLoad or BindForReference bind again.
void ScriptBehaviourComponent::ClearBinding() {
  // The callers stopped the audio calls before taking the table's lock.
  if (GetScriptObject() != nullptr) SetScriptObject(nullptr);
  scriptClass_ = nullptr;
  table_.reset();
  methods_ = nullptr;
  methodCount_ = 0;
  scriptState_ = kScriptStateUnresolved;
}

// The audio calls end before the table's lock is taken; the other order could deadlock with a
// mixer thread that waits for the table. Wrapper and component are then cleared under one hold of
// the lock, so a thread that takes it does not meet a half-cleared pair.
void ScriptBehaviourComponent::UnbindScriptObject() {
  StopAudioCalls();
  InstanceIdTableLock lock;
  if (ScriptObject* object = GetBoundScriptObject()) WriteWrapperBinding(object, 0, nullptr);
  ClearBinding();
}

void ScriptBehaviourComponent::SetScriptAsset(InstanceId asset, ScriptObject* scriptObject) {
  if (asset != scriptAsset_.instanceId) {
    scriptAsset_.instanceId = asset;
    // Detaching comes first, while the old object is still bound, so that its disable roles run on
    // it and its callback nodes leave the registries. Attaching afterwards registers the methods
    // of the new script.
    const bool added = IsAddedToManager();
    if (added) DetachFromManager();
    BindScriptAsset(scriptObject);
    if (added) AttachToManager();
    return;
  }
  if (asset == 0) WarnWhilePlaying(kNoScriptText, GetInstanceId());
}

// Replaces the current binding with one to the present asset. A script object passed in is adopted
// and its constructor is not run; with null a new one is made and constructed here. When no usable
// class is found, the component stays unbound with the asset's state code.
void ScriptBehaviourComponent::BindScriptAsset(ScriptObject* scriptObject) {
  UnbindScriptObject();
  ScriptAsset* asset = ResolveScriptAsset();
  // An asset read in the same load resolves on the main thread.
  if (asset != nullptr && asset->GetStateCode() == kScriptStateUnresolved && IsMainThread()) asset->ResolveScriptClass();
  const int32_t code = asset != nullptr ? asset->GetStateCode() : kScriptStateUnresolved;
  if (asset == nullptr) {
    WarnWhilePlaying(kNoScriptText, GetInstanceId());
  } else if (code == kScriptStateClassMissing || code == kScriptStateNeither) {
    // Assets made at run time have no name: their class's stands in.
    const char* name = asset->GetName()[0] != '\0' ? asset->GetName() : asset->GetScriptClassName().CStr();
    WarnWhilePlaying(FormatString(kScriptNotFoundFormat, name), GetInstanceId());
  } else if (code == kScriptStateAbstract || code == kScriptStateUnresolved) {
    WarnWhilePlaying(FormatString(kScriptNotUsableFormat, asset->GetScriptClassName().CStr()), GetInstanceId());
  }
  // Stored before the test below, so a failed binding keeps its reason. With a missing class, for
  // example, AfterLoad sees a state other than unresolved and does not try again.
  scriptState_ = code;
  if (code != kScriptStateBehaviour && code != kScriptStateStandalone) return;
  table_ = asset->GetMethodTable();
  scriptClass_ = table_->scriptClass;
  if (scriptObject != nullptr) {
    BindScriptObject(scriptObject, this);
  } else {
    ScriptObject* created = NewScriptObject(scriptClass_);
    if (created == nullptr) {
      WarnWhilePlaying(FormatString(kScriptObjectNotMadeFormat, asset->GetScriptClassName().CStr()), GetInstanceId());
      table_.reset();
      scriptClass_ = nullptr;
      return;
    }
    // Bound before the constructor runs, so script code in the constructor can already reach its
    // component.
    BindScriptObject(created, this);
    ++tConstructorDepth;
    ScriptObject* exception = nullptr;
    RunParameterlessConstructor(created, &exception);
    --tConstructorDepth;
    // A constructor that raises is logged, but the object stays bound and keeps its methods.
    if (exception != nullptr) LogScriptException(exception, GetScriptObjectInstanceId(created), LabeledString());
  }
  // methods_ is filled after the constructor returns: until then GetRoleMethod answers null, so no
  // role runs on a half-constructed object. table_ is tested again because script code in the
  // constructor may have led to an unbinding, which resets it.
  if (table_ != nullptr && !table_->methods.empty()) {
    methods_ = table_->methods.data();
    methodCount_ = table_->methods.size();
  }
}

// A state other than unresolved means a binding was already tried, so further references to a
// behaviour whose script failed do not repeat the attempt and its warning.
void ScriptBehaviourComponent::BindForReference() {
  if (GetBoundScriptObject() == nullptr && scriptAsset_.instanceId != 0 && scriptState_ == kScriptStateUnresolved &&
      IsMainThread())
    BindScriptAsset(nullptr);
}

ScriptFieldOwner ScriptBehaviourComponent::FieldOwner() const {
  ScriptFieldOwner owner;
  owner.instanceId = GetInstanceId();
  owner.className = scriptClass_ != nullptr ? ::orrery::GetScriptClassName(scriptClass_) : "";
  return owner;
}

void ScriptBehaviourComponent::ApplyPendingFields() {
  // The fields are moved out below before they are applied, so a second call finds nothing and
  // they are freed on return whether or not an object took them.
  if (pendingFields_ == nullptr) return;
  ScriptObject* object = GetBoundScriptObject();
  // Fields whose script never binds are dropped with it.
  std::unique_ptr<PendingScriptFields> pending = std::move(pendingFields_);
  if (object != nullptr) ApplyPendingScriptFields(*pending, object, scriptClass_, FieldOwner());
}

// One index space covers both kinds of method: roles come first, and message id n sits at
// kBehaviourRoleCount + n. A negative index, one past the end or an unbound component gives null,
// which callers treat as a method the script does not have.
const ScriptMethodRecord* ScriptBehaviourComponent::GetRoleMethod(int32_t index) const {
  return methods_ != nullptr && index >= 0 && static_cast<size_t>(index) < methodCount_ ? methods_[index] : nullptr;
}

LabeledString ScriptBehaviourComponent::GetScriptClassName() const {
  ScriptAsset* asset = ResolveScriptAsset();
  return asset != nullptr ? asset->GetScriptClassName() : LabeledString();
}

LabeledString ScriptBehaviourComponent::GetScriptFullClassName() const {
  ScriptAsset* asset = ResolveScriptAsset();
  return asset != nullptr ? asset->GetFullClassName() : LabeledString();
}

// Hands the reflection type of the bound class to the engine's lookup method and returns its
// answer; null when no class is bound or the manager has no such method.
ScriptObject* ScriptBehaviourComponent::GetScriptTypeLookupObject() const {
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* lookup = manager != nullptr ? manager->GetEngineMethod(kEngineTypeLookupMethod) : nullptr;
  if (scriptClass_ == nullptr || lookup == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptMethodCall call(lookup);
  call.AddObjectArgument(reinterpret_cast<ScriptObject*>(
      api.ScriptApiTypeGetReflectionObject(api.ScriptApiDomainGet(), api.ScriptApiClassGetType(scriptClass_))));
  return call.Invoke();
}

// --- Calls ---

void ScriptBehaviourComponent::CallMethod(const ScriptMethodRecord* record) {
  ScriptObject* object = GetBoundScriptObject();
  if (record == nullptr || object == nullptr) return;
  ScriptMethodCall call(record);
  call.target = object;
  ObjectBase* native = ReadWrapperNativeObject(object);
  // A wrapper without a native pointer may still carry an instance id, so the context is looked up
  // by that.
  if (native == nullptr) native = ResolveHandle(ReadWrapperInstanceId(object));
  call.context = native;
  call.arguments.ClampCountToSignature(record);
  call.InvokeChecked();
}

bool ScriptBehaviourComponent::CallRoleIfPresent(int32_t index) {
  const ScriptMethodRecord* record = GetRoleMethod(index);
  // An absent role counts as success: no script ran, so nothing can have been unbound.
  if (record == nullptr) return true;
  // Fetched before the call, since this component may not exist after it.
  ScriptObject* object = GetBoundScriptObject();
  CallMethod(record);
  return IsStillBound(object);
}

void ScriptBehaviourComponent::CallMethodIfActive(int32_t index) {
  ScriptObject* object = GetBoundScriptObject();
  const ScriptMethodRecord* record = GetRoleMethod(index);
  if (object == nullptr || record == nullptr) return;
  EntityObject* entity = GetEntity();
  // A script object without an entity never gets past this test, so the roles called through here
  // reach behaviours on active entities alone.
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return;
  ScriptMethodCall call(record);
  call.target = object;
  call.context = this;
  call.Invoke();
}

// Runs the start pair once, kRoleBeforeFirstFrame and then kRoleFirstFrame. The timer from
// AttachToManager, an update, a camera call and the GUI all come through here, and whichever is
// first wins.
void ScriptBehaviourComponent::EnsureStarted() {
  if (startCalled_ != 0) return;
  // Set before the calls, so a start method that leads back here does not run the pair twice.
  startCalled_ = 1;
  ScriptObject* object = GetBoundScriptObject();
  for (int32_t role : {kRoleBeforeFirstFrame, kRoleFirstFrame}) {
    const ScriptMethodRecord* record = GetRoleMethod(role);
    if (record == nullptr) continue;
    // Goes through the call that can return a coroutine, unlike the plain role calls.
    CallMethodWithArgument(record, nullptr);
    if (!IsStillBound(object)) return;
  }
}

void ScriptBehaviourComponent::RunUpdateRole(int32_t role) {
  ScriptObject* object = GetBoundScriptObject();
  if (object == nullptr) return;
  // An update may come before the scheduled start call; the pair then runs now, so a script's
  // update method does not run before its start methods.
  if (startCalled_ == 0) {
    EnsureStarted();
    if (!IsStillBound(object)) return;
  }
  CallMethodIfActive(role);
}

void ScriptBehaviourComponent::OnCameraCall() {
  ScriptObject* object = GetBoundScriptObject();
  if (object == nullptr) return;
  EnsureStarted();
  if (!IsStillBound(object)) return;
  CallMethodIfActive(kRoleBeforeCull);
}

void ScriptBehaviourComponent::OnCameraImage(ScriptBehaviourComponent* component, ObjectBase* source,
                                             ObjectBase* destination) {
  // Unlike the update roles, this path does not test whether the entity is active. It relies on
  // DetachFromManager to take the callback off the camera.
  ScriptObject* object = component->GetBoundScriptObject();
  if (object == nullptr) return;
  component->EnsureStarted();
  if (!IsStillBound(object)) return;
  const ScriptMethodRecord* record = component->GetRoleMethod(kRoleCameraImage);
  if (record == nullptr) return;
  ScriptMethodCall call(record);
  call.target = object;
  call.context = component;
  call.AddObjectArgument(GetOrCreateScriptObject(source));
  call.AddObjectArgument(GetOrCreateScriptObject(destination));
  call.Invoke();
}

// Runs one GUI event: push a clip, begin the record, call the engine's begin method, the script's
// GUI method and the engine's end method, then undo the record and the clip. True means the
// current event was used up.
bool ScriptBehaviourComponent::OnGui(int32_t a, int32_t b) {
  ScriptObject* object = GetBoundScriptObject();
  const ScriptMethodRecord* gui = GetRoleMethod(kRoleGui);
  if (object == nullptr || gui == nullptr) return false;
  EnsureStarted();
  if (!IsStillBound(object)) return false;
  if (gServices.pushGuiClip != nullptr) gServices.pushGuiClip();
  void* record = GetGuiRecord();
  if (gServices.beginGuiBehaviour != nullptr) gServices.beginGuiBehaviour(record);
  ScriptManager* manager = GetScriptManager();
  if (const ScriptMethodRecord* begin = manager != nullptr ? manager->GetEngineMethod(kEngineGuiBeginMethod) : nullptr) {
    ScriptMethodCall call(begin);
    call.AddIntArgument(b);
    call.AddIntArgument(GetInstanceId());
    call.AddIntArgument(a);
    call.Invoke();
  }
  ScriptMethodCall call(gui);
  call.target = object;
  call.context = this;
  // Logging is off because an exception may be the script's deliberate way to leave the pass; the
  // branch below finds out and logs the others itself.
  call.logExceptions = 0;
  ScriptObject* exception = nullptr;
  call.InvokeWithException(&exception);
  // Read from the script object and not from this component, which the GUI method may have
  // destroyed. From here on no member is used, just locals and the services.
  const InstanceId id = GetScriptObjectInstanceId(object);
  if (exception != nullptr) {
    void* arguments[1] = {exception};
    const bool leaving = IsBoxedTrue(InvokeStaticMethodByClassName(kGuiPassClassName, kGuiExitTestMethodName, arguments));
    // The method may have raised between pushing and popping clips of its own, so the clip stack
    // is reset instead of popped once.
    if (gServices.resetGuiClip != nullptr) gServices.resetGuiClip();
    if (gServices.endGuiBehaviour != nullptr) gServices.endGuiBehaviour();
    if (!leaving) {
      LogScriptException(exception, id, LabeledString());
      return false;
    }
  } else {
    if (const ScriptMethodRecord* end = manager != nullptr ? manager->GetEngineMethod(kEngineGuiEndMethod) : nullptr) {
      ScriptMethodCall endCall(end);
      endCall.AddIntArgument(a);
      endCall.Invoke();
    }
    if (gServices.endGuiBehaviour != nullptr) gServices.endGuiBehaviour();
    if (gServices.popGuiClip != nullptr) gServices.popGuiClip();
  }
  // Asked after the script ran, because the method itself may have turned the event into a used
  // one. A deliberate exit from the pass also gets here.
  return gServices.currentGuiEventType != nullptr && gServices.currentGuiEventType() == kGuiUsedEventType;
}

// --- Lifecycle ---

void ScriptBehaviourComponent::AfterLoad(int32_t mode) {
  // The order below matters: bind, update the entity's mask, put the stored fields into the
  // object, then let the script run. Called earlier, the script would see its default values
  // instead of the stored ones.
  EntityObject* entity = GetEntity();
  // A behaviour read before its asset resolved binds now.
  if (GetBoundScriptObject() == nullptr && scriptAsset_.instanceId != 0 && scriptState_ == kScriptStateUnresolved)
    BindScriptAsset(nullptr);
  // The messages the entity hears follow the methods of the script bound
  // now (a mask taken before the binding would miss them all).
  if (entity != nullptr) entity->UpdateEventMask();
  ApplyPendingFields();
  ScriptObject* object = GetBoundScriptObject();
  if (object == nullptr) {
    UpdateAddedState();
    return;
  }
  // Bit 1 of the mode suppresses the loaded role: mode 0 calls it, modes 1 and 3 do not. A
  // behaviour script also needs its entity, while a standalone one is called without.
  if ((mode & 1) == 0 && GetRoleMethod(kRoleLoaded) != nullptr &&
      (scriptState_ != kScriptStateBehaviour || entity != nullptr)) {
    if (!CallRoleIfPresent(kRoleLoaded)) return;
  }
  const bool entityActive = entity != nullptr && entity->IsActiveInHierarchy();
  if (!IsEnabled() || !entityActive) {
    // An enabled behaviour on an active entity gets its created role in AttachToManager. Here it
    // goes to a disabled behaviour on an active entity, and to a standalone object, which gets the
    // enabled role as well. A behaviour on an inactive entity gets neither yet.
    const bool disabledOnActive = awakeCalled_ == 0 && entityActive;
    const bool standalone = awakeCalled_ == 0 && scriptState_ == kScriptStateStandalone;
    if (disabledOnActive || standalone) {
      // Set before the call so that the created role runs once, even if the script causes another
      // load step or an attachment.
      awakeCalled_ = 1;
      if (!CallRoleIfPresent(kRoleCreated)) return;
      if (standalone && !CallRoleIfPresent(kRoleEnabled)) return;
    }
  }
  UpdateAddedState();
}

void ScriptBehaviourComponent::Reset() {
  Super::Reset();
  // The script's own reset method runs outside play alone.
  if (GetBoundScriptObject() == nullptr || IsRuntimePlaying() || scriptClass_ == nullptr) return;
  ScriptManager* manager = GetScriptManager();
  if (manager == nullptr) return;
  // A class without a reset method gives a null record, which CallMethod ignores.
  CallMethod(manager->GetMethodCache().FindInClass(scriptClass_, kBehaviourResetMethodName, kMethodFilterRejectParameters));
}

uint32_t ScriptBehaviourComponent::GetEventMask() const {
  if (GetBoundScriptObject() == nullptr) return 0;
  const MessageHandlerTable& messages = GetMessageHandlerTable();
  uint32_t mask = 0;
  for (int i = 0; i < 6; ++i) {
    const int32_t id = messages.FindMessageId(kEventMaskMessages[i]);
    // A negative id means the message is not registered. Otherwise its method sits behind the
    // roles: id 5 is looked up at kBehaviourRoleCount + 5.
    if (id >= 0 && GetRoleMethod(kBehaviourRoleCount + id) != nullptr) mask |= kEventMaskBits[i];
  }
  return mask;
}

void ScriptBehaviourComponent::Deactivate(int32_t mode) {
  // Mode 1 leaves the coroutines alone; any other mode stops them before the component is removed.
  if (mode != 1) StopAllCoroutines(this);
  RemoveIfAdded(mode);
}

// A script joins a list when it has the method for it, so one without a frame method costs nothing
// per frame. The two flags prevent a second entry and tell DetachFromManager and the destructor
// what to remove.
void ScriptBehaviourComponent::RegisterCallbacks() {
  ScriptAsset* asset = ResolveScriptAsset();
  const int32_t key = asset != nullptr ? asset->GetExecutionOrder() : 0;
  if (GetRoleMethod(kRoleFrame) != nullptr && GetUpdateRegistry() != nullptr) GetUpdateRegistry()->Add(updateNode_, key);
  if (GetRoleMethod(kRoleFixedStep) != nullptr && GetFixedUpdateRegistry() != nullptr)
    GetFixedUpdateRegistry()->Add(fixedUpdateNode_, key);
  if (GetRoleMethod(kRoleLateFrame) != nullptr && GetLateUpdateRegistry() != nullptr)
    GetLateUpdateRegistry()->Add(lateUpdateNode_, key);
  if (GetRoleMethod(kRoleBeforeCull) != nullptr && gServices.addCameraCallBehaviour != nullptr && !inCameraList_) {
    gServices.addCameraCallBehaviour(this);
    inCameraList_ = true;
  }
  if (GetRoleMethod(kRoleGui) != nullptr && gServices.addGuiBehaviour != nullptr && !inGuiList_) {
    gServices.addGuiBehaviour(this);
    inGuiList_ = true;
  }
}

ComponentBase* ScriptBehaviourComponent::FindCamera() {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? entity->FindComponentExactClass(kCameraClassId) : nullptr;
}

void ScriptBehaviourComponent::AttachCameraAndAudioHooks() {
  if (const ScriptMethodRecord* image = GetRoleMethod(kRoleCameraImage)) {
    ComponentBase* camera = FindCamera();
    ScriptManager* manager = GetScriptManager();
    if (camera != nullptr && manager != nullptr && gServices.addCameraImageCallback != nullptr) {
      // The parameters are toLowRange and then afterOpaque, so the second attribute is passed
      // first. Swapping the two lines would still compile.
      gServices.addCameraImageCallback(camera, this,
                                       HasMethodAttribute(image, manager->GetEngineClass(kEngineSecondImageAttribute)),
                                       HasMethodAttribute(image, manager->GetEngineClass(kEngineFirstImageAttribute)));
    }
  }
  // The first attachment creates the filter here; later ones find it and just end the bypass that
  // DetachFromManager set.
  if (void* unit = GetAudioFilterUnit(); unit != nullptr && gServices.setAudioUnitBypass != nullptr)
    gServices.setAudioUnitBypass(unit, false);
}

void ScriptBehaviourComponent::RunStartMethodsScheduled(ObjectBase* target, void*) {
  auto* component = dynamic_cast<ScriptBehaviourComponent*>(target);
  // The script may have been unbound between scheduling and this call.
  if (component != nullptr && component->GetBoundScriptObject() != nullptr) component->EnsureStarted();
}

// Schedules the start pair and registers the callbacks, then runs the created role on first
// attachment and the enabled role. The camera and audio hooks come last, so a script that disables
// or destroys itself in either role does not get them.
void ScriptBehaviourComponent::AttachToManager() {
  ScriptObject* object = GetBoundScriptObject();
  if (object == nullptr) return;
  if (GetRoleMethod(kRoleFirstFrame) != nullptr || GetRoleMethod(kRoleBeforeFirstFrame) != nullptr) {
    TimerScheduler::Schedule(&ScriptBehaviourComponent::RunStartMethodsScheduled, GetInstanceId(), kStartMethodsDelay,
                             nullptr, 0.0f, nullptr, kStartMethodStages);
  }
  RegisterCallbacks();
  if (awakeCalled_ == 0) {
    awakeCalled_ = 1;
    // The order of the test matters: IsEnabled is not reached when the call left the object
    // unbound.
    if (!CallRoleIfPresent(kRoleCreated) || !IsEnabled()) return;
  }
  if (GetRoleMethod(kRoleEnabled) != nullptr) {
    CallMethodIfActive(kRoleEnabled);
    if (!IsStillBound(object) || !IsEnabled()) return;
  }
  AttachCameraAndAudioHooks();
}

void ScriptBehaviourComponent::DetachFromManager() {
  // Nodes, lists and the camera callback all go before the first script call below, since the
  // disable roles may destroy the component and end this method early.
  updateNode_.Unlink();
  fixedUpdateNode_.Unlink();
  lateUpdateNode_.Unlink();
  if (inCameraList_ && gServices.removeCameraCallBehaviour != nullptr) gServices.removeCameraCallBehaviour(this);
  if (inGuiList_ && gServices.removeGuiBehaviour != nullptr) gServices.removeGuiBehaviour(this);
  inCameraList_ = false;
  inGuiList_ = false;
  ScriptObject* object = GetBoundScriptObject();
  if (object != nullptr && GetRoleMethod(kRoleCameraImage) != nullptr && gServices.removeCameraImageCallback != nullptr) {
    if (ComponentBase* camera = FindCamera()) gServices.removeCameraImageCallback(camera, this);
  }
  if (object == nullptr) return;
  if (!CallRoleIfPresent(kRoleDisabled)) return;
  if (!CallRoleIfPresent(kRoleAfterDisabled)) return;
  // A start pair that has not run yet must not fire while detached. The next attachment schedules
  // it again, and startCalled_ keeps it from running twice.
  if (GetRoleMethod(kRoleFirstFrame) != nullptr || GetRoleMethod(kRoleBeforeFirstFrame) != nullptr) {
    if (TimerScheduler* timers = GetTimerScheduler())
      timers->CancelMatching(GetInstanceId(), &ScriptBehaviourComponent::RunStartMethodsScheduled, nullptr, nullptr);
  }
  // Bypassed and not destroyed, so the filter is ready for the next attachment. The lookup does
  // not create a filter, as GetAudioFilterUnit might.
  if (void* unit = GetExistingAudioFilterUnit(); unit != nullptr && gServices.setAudioUnitBypass != nullptr)
    gServices.setAudioUnitBypass(unit, true);
}

void ScriptBehaviourComponent::ReleaseAudioRole() {
  // The calls stop before the filter is destroyed, so the mixer is not inside the script method at
  // that moment. With audioFilter_ cleared, a repeated release does not destroy it twice.
  StopAudioCalls();
  if (audioFilter_ != nullptr && gServices.destroyAudioFilter != nullptr) {
    gServices.destroyAudioFilter(audioFilter_);
    audioFilter_ = nullptr;
  }
}

void ScriptBehaviourComponent::OnDestroying() {
  // Before the freeing takes the object table's lock (see the destructor).
  ReleaseAudioRole();
  // A second notification is reported and runs no script roles again.
  if (destroying_ != 0) {
    ReportError(kSecondDestroyText, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  destroying_ = 1;
  // A script that never got its created role gets no destroyed role either.
  if (GetBoundScriptObject() == nullptr || awakeCalled_ == 0) return;
  // A standalone object got its enabled role from AfterLoad, so the matching disable pair is
  // called here, ahead of the destroyed role.
  if (scriptState_ == kScriptStateStandalone) {
    if (!CallRoleIfPresent(kRoleDisabled)) return;
    if (!CallRoleIfPresent(kRoleAfterDisabled)) return;
  }
  CallRoleIfPresent(kRoleDestroyed);
}

// Applies to standalone objects whose asset still resolves; for the rest there is nothing to call,
// and the answer is true.
bool ScriptBehaviourComponent::DisableBeforeUnload() {
  if (GetBoundScriptObject() == nullptr || ResolveScriptAsset() == nullptr || scriptState_ != kScriptStateStandalone)
    return true;
  if (!CallRoleIfPresent(kRoleDisabled)) return false;
  return CallRoleIfPresent(kRoleAfterDisabled);
}

// --- GUI and audio ---

void* ScriptBehaviourComponent::GetGuiRecord() {
  if (guiRecord_ == nullptr && gServices.createGuiRecord != nullptr) guiRecord_ = gServices.createGuiRecord();
  return guiRecord_;
}

void* ScriptBehaviourComponent::GetExistingAudioFilterUnit() {
  return audioFilter_ != nullptr && gServices.getAudioFilterUnit != nullptr ? gServices.getAudioFilterUnit(audioFilter_)
                                                                            : nullptr;
}

void* ScriptBehaviourComponent::GetAudioFilterUnit() {
  if (audioFilter_ == nullptr) {
    EntityObject* entity = GetEntity();
    const ScriptMethodRecord* method = GetRoleMethod(kRoleAudioSamples);
    if (method == nullptr || entity == nullptr || !entity->IsActiveInHierarchy() || gServices.createAudioFilter == nullptr)
      return nullptr;
    audioFilter_ = gServices.createAudioFilter(this);
  }
  {
    // What the mixer thread calls, published under the lock.
    PlatformMutexLock lock(audioLock_);
    // Published again on each call, not just at creation: a rebinding clears both fields while the
    // filter stays, and the new script's method has to reach the mixer.
    audioMethod_ = GetRoleMethod(kRoleAudioSamples);
    audioTarget_ = GetBoundScriptObject();
  }
  return GetExistingAudioFilterUnit();
}

bool InvokeBehaviourAudioFilter(ScriptBehaviourComponent* behaviour, float* samples, int32_t count, int32_t channels,
                                int32_t framesPerSecond) {
  if (behaviour == nullptr || samples == nullptr || count < 0) return false;
  // Declared before the lock, so the lock is released first and the thread is detached after that.
  ScriptThreadScope attachment;
  if (!attachment.IsAttached()) return false;
  PlatformMutexLock lock(behaviour->audioLock_);
  const ScriptMethodRecord* method = behaviour->audioMethod_;
  ScriptObject* target = behaviour->audioTarget_;
  ScriptManager* manager = GetScriptManager();
  ScriptClass* floatClass = manager != nullptr ? manager->GetEngineClass(kEngineSingleClass) : nullptr;
  if (method == nullptr || target == nullptr || floatClass == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The script works on an array of its own, and the samples are copied back after a call that did
  // not raise. That is how a raising method leaves the mixer's buffer unchanged.
  ScriptArray* array = api.ScriptApiArrayNew(api.ScriptApiDomainGet(), floatClass, static_cast<uintptr_t>(count));
  if (array == nullptr) return false;
  auto* elements = reinterpret_cast<float*>(api.ScriptApiArrayElementAddress(array, sizeof(float), 0));
  std::memcpy(elements, samples, sizeof(float) * static_cast<size_t>(count));
  int32_t channelCount = channels;
  // The array is passed as the object itself, the integer by its address.
  void* arguments[2] = {array, &channelCount};
  ScriptObject* exception = nullptr;
  InvokeScriptMethodRecord(method, target, arguments, &exception);
  // Sound time, not wall time: a mixer that runs ahead or behind the clock
  // reports by the sound it made.
  behaviour->audioFramesSinceReport_ += channels > 0 ? count / channels : count;
  if (exception != nullptr) {
    // Every block raises again: one report at once, then at most one a
    // second of sound, each with the count it stands for, instead of a
    // stack trace per block.
    ++behaviour->audioRaisesUnreported_;
    const int64_t second = framesPerSecond > 0 ? framesPerSecond : kAudioFilterDefaultRate;
    // At 44100 frames per second and 512 per block, a method that raises in each block is reported
    // at the first with a count of 1. The next report comes 87 blocks later, when 87 * 512 = 44544
    // passes 44100, with a count of 87.
    if (!behaviour->audioRaiseReported_ || behaviour->audioFramesSinceReport_ >= second) {
      char prefix[128];
      std::snprintf(prefix, sizeof(prefix), kAudioFilterRaisedFormat, behaviour->audioRaisesUnreported_);
      LogScriptException(exception, behaviour->GetInstanceId(), LabeledString(prefix));
      behaviour->audioRaiseReported_ = true;
      behaviour->audioRaisesUnreported_ = 0;
      behaviour->audioFramesSinceReport_ = 0;
    }
    return false;
  }
  std::memcpy(samples, elements, sizeof(float) * static_cast<size_t>(count));
  return true;
}

}  // namespace orrery

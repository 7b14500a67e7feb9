// ScriptBehaviourComponent (class 114): the native half of every script
// object that content code defines, a behaviour on an entity or a standalone
// script object without one. It names a ScriptAsset, binds one script object
// of the asset's class and calls that object's role methods
// (EngineScriptContract.h, kBehaviourRoleMethodNames) at fixed points of the
// frame and of its own lifecycle; messages and calls by name reach the
// methods by name (ScriptBehaviourMessages.cpp), coroutines run through
// ScriptCoroutine.h.
//
// Any script call may destroy the component (the script destroys its own
// object): every sequence below stops at the first call after which its
// script object is no longer bound, without touching the component again.
//
// Main thread only, except InvokeBehaviourAudioFilter.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/archive/ArchiveFlags.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "script/ScriptAsset.h"
#include "script/ScriptFieldTransfer.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

struct ClassInitEntry;
struct ScriptCoroutine;
struct ScriptMethodRecord;
class ScriptBehaviourComponent;

// What a script behaviour asks of the GUI (subsystem 16), the cameras
// (subsystem 4) and the audio engine (subsystem 13), which are installed by
// those subsystems; an empty entry is skipped (answers: none, 0).
struct ScriptBehaviourServices {
  // GUI: the behaviour's GUI record, the GUI pass's list, the clip stack,
  // the current behaviour record and the current event's type.
  void* (*createGuiRecord)() = nullptr;
  void (*releaseGuiRecord)(void* record) = nullptr;
  void (*addGuiBehaviour)(ScriptBehaviourComponent* behaviour) = nullptr;
  void (*removeGuiBehaviour)(ScriptBehaviourComponent* behaviour) = nullptr;
  void (*pushGuiClip)() = nullptr;
  void (*popGuiClip)() = nullptr;
  void (*resetGuiClip)() = nullptr;
  void (*beginGuiBehaviour)(void* record) = nullptr;
  void (*endGuiBehaviour)() = nullptr;
  int32_t (*currentGuiEventType)() = nullptr;
  // Cameras: the camera registry's list of behaviours for the camera call,
  // and a camera component's image callbacks.
  void (*addCameraCallBehaviour)(ScriptBehaviourComponent* behaviour) = nullptr;
  void (*removeCameraCallBehaviour)(ScriptBehaviourComponent* behaviour) = nullptr;
  // The two flags come from the image method's attributes: the effect
  // turns a high-range picture into a low-range one, and the effect runs
  // after the opaque geometry.
  void (*addCameraImageCallback)(ComponentBase* camera, ScriptBehaviourComponent* behaviour, bool toLowRange,
                                 bool afterOpaque) = nullptr;
  void (*removeCameraImageCallback)(ComponentBase* camera, ScriptBehaviourComponent* behaviour) = nullptr;
  // Audio: the behaviour's script audio filter and its DSP unit.
  void* (*createAudioFilter)(ScriptBehaviourComponent* behaviour) = nullptr;
  void (*destroyAudioFilter)(void* filter) = nullptr;
  void* (*getAudioFilterUnit)(void* filter) = nullptr;
  void (*setAudioUnitBypass)(void* unit, bool bypass) = nullptr;
};
void SetScriptBehaviourServices(const ScriptBehaviourServices& services);
const ScriptBehaviourServices& GetScriptBehaviourServices();

class ScriptBehaviourComponent final : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScriptBehaviourComponent, BehaviourBase, 114)
  ORRERY_DECLARE_TRANSFER(ScriptBehaviourComponent)
 public:
  // The GUI event type for which OnGui answers true.
  static constexpr int32_t kGuiUsedEventType = 12;

  ScriptBehaviourComponent(AllocationLabel label, ObjectCreationMode mode);
  ~ScriptBehaviourComponent() override;

  // --- Lifecycle (the object model's slots) ---
  void AfterLoad(int32_t mode) override;
  void Reset() override;
  const char* GetName() const override;
  bool SetName(std::string_view name) override;
  // The layout depends on the bound script.
  bool HasVariableLayout() const override { return true; }
  uint32_t GetEventMask() const override;
  // The notification that the component is being destroyed.
  void OnEntityDestroying() override { OnDestroying(); }
  void OnDestroying();
  // Freed without the notification: the audio role stops and its filter
  // goes before the caller takes the object table's lock.
  void StopCallsFromOtherThreads() override { ReleaseAudioRole(); }
  void Deactivate(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;
  void TickFrame() override { RunUpdateRole(kRoleFrame); }
  void TickLate() override { RunUpdateRole(kRoleLateFrame); }
  void TickFixed() override { RunUpdateRole(kRoleFixedStep); }
  void OnCameraCall();
  bool OnGui(int32_t a, int32_t b);
  // The camera's image callback.
  static void OnCameraImage(ScriptBehaviourComponent* component, ObjectBase* source, ObjectBase* destination);
  // False only when the calls left the object unbound.
  bool DisableBeforeUnload();

  // --- Binding ---
  void SetScriptAsset(InstanceId asset, ScriptObject* scriptObject);
  void BindScriptAsset(ScriptObject* scriptObject);
  void UnbindScriptObject();
  static bool IsStillBound(ScriptObject* scriptObject);
  // Binds the script of a behaviour read in the same load when another
  // object's stored field refers to it before its own after-load step (its
  // stored fields still wait for that step). Main thread.
  void BindForReference();
  // Stored fields read before the script was bound, waiting for it.
  bool HasPendingScriptFields() const { return pendingFields_ != nullptr; }
  InstanceId GetScriptAssetReference() const { return scriptAsset_.instanceId; }
  ScriptAsset* ResolveScriptAsset() const;
  ScriptObject* GetBoundScriptObject() const { return static_cast<ScriptObject*>(GetScriptObject()); }
  ScriptClass* GetScriptClass() const { return scriptClass_; }
  int32_t GetScriptState() const { return scriptState_; }
  LabeledString GetScriptClassName() const;
  LabeledString GetScriptFullClassName() const;
  ScriptObject* GetScriptTypeLookupObject() const;
  const ScriptMethodRecord* GetRoleMethod(int32_t index) const;
  bool WasAwakeCalled() const { return awakeCalled_ != 0; }
  bool WasStartCalled() const { return startCalled_ != 0; }

  // --- Calls ---
  // The record with target = the bound object and context = its native
  // object, argument count clamped, checked; exceptions are logged.
  void CallMethod(const ScriptMethodRecord* record);
  // Method `index` when bound, present and the entity is active.
  void CallMethodIfActive(int32_t index);
  void EnsureStarted();

  // --- Calls by name and messages (ScriptBehaviourMessages.cpp) ---
  const ScriptMethodRecord* FindMethodByName(std::string_view name) const;
  ScriptObject* InvokeWithOptionalArgument(const ScriptMethodRecord* record, ScriptObject* argument,
                                           ScriptObject** exceptionSlot);
  ScriptCoroutine* CallMethodWithArgument(const ScriptMethodRecord* record, ScriptObject* argument);
  ScriptCoroutine* StartCoroutineByName(std::string_view name, ScriptObject* argument);
  bool CallMethodByName(const char* name);
  static int32_t OnMessage(ObjectBase* receiver, int32_t messageId, MessageArgument* argument);
  static bool HandlesMessage(ObjectBase* component, int32_t messageId);

  // --- GUI and audio ---
  void* GetGuiRecord();
  void SetUseGuiLayout(bool use) { useGuiLayout_ = use ? 1 : 0; }
  bool GetUseGuiLayout() const { return useGuiLayout_ != 0; }
  void* GetAudioFilterUnit();
  void* GetExistingAudioFilterUnit();

  // The component's coroutines (ScriptCoroutine.h).
  ScriptCoroutine*& CoroutineListHead() { return coroutines_; }

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);
  static void InitializeClass();

  // The role indices the component calls by name.
  static constexpr int32_t kRoleFrame = 0;
  static constexpr int32_t kRoleLateFrame = 1;
  static constexpr int32_t kRoleFixedStep = 2;
  static constexpr int32_t kRoleCreated = 3;
  static constexpr int32_t kRoleBeforeCull = 6;
  static constexpr int32_t kRoleEnabled = 7;
  static constexpr int32_t kRoleDisabled = 8;
  static constexpr int32_t kRoleAfterDisabled = 9;
  static constexpr int32_t kRoleFirstFrame = 10;
  static constexpr int32_t kRoleBeforeFirstFrame = 11;
  static constexpr int32_t kRoleCameraImage = 12;
  static constexpr int32_t kRoleGui = 14;
  static constexpr int32_t kRoleLoaded = 15;
  static constexpr int32_t kRoleDestroyed = 18;
  static constexpr int32_t kRoleAudioSamples = 19;

 private:
  friend bool InvokeBehaviourAudioFilter(ScriptBehaviourComponent* behaviour, float* samples, int32_t count,
                                         int32_t channels, int32_t framesPerSecond);
  void RunUpdateRole(int32_t role);
  ScriptFieldOwner FieldOwner() const;
  // The script object's stored fields, per archive kind (ScriptFieldTransfer.h).
  template <class TransferFunction>
  void TransferBoundScriptFields(TransferFunction& transfer);
  void ApplyPendingFields();
  // Calls a role method when present; false when the call left the object
  // unbound (the component may be gone: touch nothing then).
  bool CallRoleIfPresent(int32_t index);
  void RegisterCallbacks();
  void AttachCameraAndAudioHooks();
  // Takes the audio role's call away from the mixer thread (not under the
  // object table's lock), then the binding (under it).
  void StopAudioCalls();
  // Stops the audio calls and gives the filter back (never under the table's lock).
  void ReleaseAudioRole();
  void ClearBinding();
  static void RunStartMethodsScheduled(ObjectBase* target, void* userData);
  ComponentBase* FindCamera();

  ObjectRef scriptAsset_;
  LabeledString ownName_{kLabelString};
  ScriptClass* scriptClass_ = nullptr;
  // The asset's table this component runs (kept while the asset resolves
  // again); methods_ points into it.
  std::shared_ptr<const ScriptMethodTable> table_;
  const ScriptMethodRecord* const* methods_ = nullptr;
  size_t methodCount_ = 0;
  ScriptCoroutine* coroutines_ = nullptr;
  BehaviourCallbackNode updateNode_{this};
  BehaviourCallbackNode fixedUpdateNode_{this};
  BehaviourCallbackNode lateUpdateNode_{this};
  bool inGuiList_ = false;
  bool inCameraList_ = false;
  int32_t scriptState_ = kScriptStateUnresolved;
  uint8_t awakeCalled_ = 0;
  uint8_t startCalled_ = 0;
  uint8_t useGuiLayout_ = 1;
  uint8_t destroying_ = 0;
  void* guiRecord_ = nullptr;
  // The audio filter and the lock that keeps its method while the mixer
  // thread calls it (InvokeBehaviourAudioFilter).
  void* audioFilter_ = nullptr;
  PlatformMutex audioLock_;
  const ScriptMethodRecord* audioMethod_ = nullptr;
  ScriptObject* audioTarget_ = nullptr;
  // The reports of a raising audio filter method (under audioLock_): raises
  // since the last report, frames mixed since it, whether one was made.
  int32_t audioRaisesUnreported_ = 0;
  int64_t audioFramesSinceReport_ = 0;
  bool audioRaiseReported_ = false;
  std::unique_ptr<PendingScriptFields> pendingFields_;
};

template <class TransferFunction>
void ScriptBehaviourComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  ObjectRef asset = scriptAsset_;
  transfer.Transfer(asset, "script");
  transfer.Transfer(ownName_, "ownName");
  transfer.Align();
  if constexpr (TransferFunction::kIsReading) {
    SetScriptAsset(asset.instanceId, nullptr);
  } else if constexpr (TransferFunction::kIsRemapping) {
    if (asset.instanceId != scriptAsset_.instanceId) SetScriptAsset(asset.instanceId, nullptr);
  }
  // The script object's own fields follow.
  TransferBoundScriptFields(transfer);
}

template <class TransferFunction>
void ScriptBehaviourComponent::TransferBoundScriptFields(TransferFunction& transfer) {
  ScriptObject* object = GetBoundScriptObject();
  if constexpr (TransferFunction::kIsReading) {
    pendingFields_.reset();
    if (object == nullptr) {
      // Kept until the script is bound (a behaviour read before its script
      // asset resolved binds in its after-load step).
      pendingFields_ = KeepPendingScriptFields(transfer);
      return;
    }
  }
  if constexpr (TransferFunction::kIsWriting) {
    // Fields still waiting for their script are written as they were read
    // when that form is this one (a copy in memory of such a behaviour).
    if (object == nullptr && pendingFields_ != nullptr && pendingFields_->layout == nullptr &&
        !pendingFields_->swapped && (pendingFields_->flags & kArchiveFileReferences) == 0 &&
        (transfer.GetFlags() & kArchiveFileReferences) == 0) {
      if (pendingFields_->bytes.Size() != 0)
        transfer.Stream().WriteBytes(pendingFields_->bytes.Data(), pendingFields_->bytes.Size());
      return;
    }
  }
  if (object != nullptr) TransferScriptFields(transfer, object, scriptClass_, FieldOwner());
}

// The component's thread-local count of script constructors that binding is
// running.
int32_t GetScriptConstructorDepth();

// The mixer thread's call of the audio role (samples interleaved, count
// samples in all): the method runs on the thread attached for the call. A
// reload or the component's destruction waits for a running call and no
// call starts after it. False when nothing was called or the method
// raised (the samples are then left as they were). A method that raises is
// reported at once, then at most once per framesPerSecond frames of sound
// while it keeps raising, each report with the count of raises it stands
// for (48 kHz when the rate is not known).
bool InvokeBehaviourAudioFilter(ScriptBehaviourComponent* behaviour, float* samples, int32_t count,
                                int32_t channels, int32_t framesPerSecond = 0);

// The script object of a physics contact record, the argument of the
// contact messages (kind 100004). Physics sits above the bridge, so its
// binding installs the maker at start-up; without one (or when the maker
// answers none) the message is not delivered.
using ContactScriptObjectMaker = ScriptObject* (*)(const void* record);
void SetContactScriptObjectMaker(ContactScriptObjectMaker maker);
ScriptObject* MakeContactScriptObject(const void* record);

// The script objects of other message argument kinds of subsystems above
// the bridge (a record the message's argument points at): the maker and
// the engine script class a method's parameter may name. A behaviour's
// method of such a message hears nothing while no maker is installed or
// the maker answers none. Installing a null maker removes the kind.
using MessageObjectMaker = ScriptObject* (*)(const void* record);
void SetMessageObjectMaker(int32_t argumentKind, MessageObjectMaker maker, const char* scriptClassName);
MessageObjectMaker FindMessageObjectMaker(int32_t argumentKind);
// The engine script class name installed for the kind; null for none.
const char* FindMessageObjectClassName(int32_t argumentKind);

// Sends a message by name to the script behaviours of an entity (and its
// descendants, or its ancestors); true when any method was called.
bool SendMessageToEntityScripts(EntityObject* entity, std::string_view name, ScriptObject* argument);
bool BroadcastMessageToEntityScripts(EntityObject* entity, std::string_view name, ScriptObject* argument);
bool SendMessageUpwardsToEntityScripts(EntityObject* entity, std::string_view name, ScriptObject* argument);

// Delayed and repeated calls by name. A repeat interval that is not 0 must
// be above kMinimumRepeatInterval: a smaller one (negative included) raises
// the engine exception and schedules nothing.
void ScheduleInvokeByName(ScriptBehaviourComponent* component, const char* name, float delay, float repeat);
void RunScheduledInvoke(ObjectBase* component, void* name);
void CancelInvokeByName(ScriptBehaviourComponent* component, const char* name);
void CancelAllInvokes(ScriptBehaviourComponent* component);
bool IsAnyInvokePending(ScriptBehaviourComponent* component);
bool IsInvokePending(ScriptBehaviourComponent* component, const char* name);
// The engine's script object for a coroutine started by name, or none.
ScriptObject* StartCoroutineByNameFromScript(ScriptBehaviourComponent* component, std::string_view name,
                                             ScriptObject* argument);

// A boxed number converted to the kind asked for (8 integer, 12 float, 13
// double), or none.
ScriptObject* ConvertBoxedNumber(ScriptObject* value, int32_t wantedKind);

}  // namespace orrery

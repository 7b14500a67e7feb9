/*
 * Implements the root object's teardown, its tie to a script object and two process-wide hooks.
 * The tie is a handle plus an atomic pointer: both set means a strong binding, a handle alone a
 * weak one. Switching between these states goes through ReleaseScriptBinding, which drops a strong
 * binding but leaves a weak handle alone. The script runtime's hooks may be absent, so they are
 * checked before use.
 */
#include "core/objects/ObjectBase.h"

#include <atomic>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"

namespace orrery {

namespace {

std::atomic<ObjectHook> gEntityRenamedHook{nullptr};
std::atomic<ObjectHook> gObjectQueryHook{nullptr};

const ScriptBindingHooks* BindingHooks() { return GetScriptBindingHooks(); }

}  // namespace

ObjectBase::ObjectBase(AllocationLabel label, ObjectCreationMode mode) : label_(label) {
  (void)mode;
  stateBits_ &= ~kStatePersistentBit;
  objectFlags_ &= ~(kObjectFlagBits | kObjectMarkBits);
}

ObjectBase::~ObjectBase() {
  // Runs first, while instanceId_ still holds the id that has to leave the table.
  UnregisterDestroyedObject(this);
  ReleaseScriptBinding();
  // A weak handle left by MakeScriptReferenceWeak is released as well.
  if (scriptHandle_ != 0) {
    const ScriptBindingHooks* hooks = BindingHooks();
    if (hooks != nullptr && hooks->freeHandle != nullptr) hooks->freeHandle(scriptHandle_);
    scriptHandle_ = 0;
  }
  instanceId_ = 0;
}

void ObjectBase::RegisterClass() {
  RegisterClassRecord(ClassRecord{kClassId, -1, GetClassNameStatic(), static_cast<int32_t>(sizeof(ObjectBase)),
                                  nullptr, true});
}

void ObjectBase::TransferNamedRead(NamedFieldReader&) {}
void ObjectBase::TransferReadSwapped(SwappedBinaryObjectReader&) {}
void ObjectBase::TransferFieldLayout(FieldLayoutBuilder&) {}
void ObjectBase::TransferRemap(ReferenceRemapper&) {}
void ObjectBase::TransferRead(BinaryObjectReader&) {}
void ObjectBase::TransferWrite(BinaryObjectWriter&) {}

void ObjectBase::ReleaseScriptBinding() {
  void* bound = scriptObject_.load(std::memory_order_relaxed);
  // A weak handle has no published pointer, so it survives this call and the caller has to deal
  // with it.
  if (bound == nullptr) return;
  // Withdrawn first: a reader that still finds it may use it only as long
  // as the handle below keeps it, which is the unbinder's to order (the
  // instance-id table lock).
  scriptObject_.store(nullptr, std::memory_order_release);
  const ScriptBindingHooks* hooks = BindingHooks();
  if (hooks != nullptr) {
    // The native pointer is cleared while the handle still keeps the script object alive; freeing
    // the handle first could let it be collected.
    if (hooks->clearNativePointer != nullptr) hooks->clearNativePointer(bound);
    if (hooks->freeHandle != nullptr && scriptHandle_ != 0) hooks->freeHandle(scriptHandle_);
  }
  scriptHandle_ = 0;
}

void ObjectBase::SetScriptObject(void* scriptObject) {
  if (scriptObject == nullptr) {
    ReleaseScriptBinding();
    return;
  }
  const ScriptBindingHooks* hooks = BindingHooks();
  // Checked before anything is released, so a missing runtime leaves the existing binding intact.
  if (hooks == nullptr || hooks->newStrongHandle == nullptr) {
    ReportError("A script object cannot be bound: the script runtime is not available", 0, __FILE__, __LINE__,
                kReportError, instanceId_);
    return;
  }
  // A previous binding is released first so that its handle is not lost.
  ReleaseScriptBinding();
  // Still nonzero here only when the previous handle was weak.
  if (scriptHandle_ != 0 && hooks->freeHandle != nullptr) hooks->freeHandle(scriptHandle_);
  const ScriptHandle handle = hooks->newStrongHandle(scriptObject, true);
  if (handle == 0) return;  // the runtime refused: nothing is bound
  scriptHandle_ = handle;
  // Published last with release order, which pairs with the acquire load in GetScriptObject: a
  // thread that sees the pointer also sees what was written before it.
  scriptObject_.store(scriptObject, std::memory_order_release);
}

void ObjectBase::MakeScriptReferenceWeak() {
  if (scriptHandle_ == 0 || GetScriptObject() == nullptr) return;  // nothing bound, or already weak
  const ScriptBindingHooks* hooks = BindingHooks();
  if (hooks == nullptr || hooks->getHandleTarget == nullptr || hooks->newWeakHandle == nullptr) return;
  void* target = hooks->getHandleTarget(scriptHandle_);
  // The weak handle is made before the strong one is freed, so the target cannot be collected in
  // between.
  const ScriptHandle weak = hooks->newWeakHandle(target, true);
  ReleaseScriptBinding();
  scriptHandle_ = weak;
}

bool ObjectBase::MakeScriptReferenceStrong() {
  if (scriptHandle_ == 0) return false;
  if (GetScriptObject() != nullptr) return true;  // already strong
  const ScriptBindingHooks* hooks = BindingHooks();
  if (hooks == nullptr || hooks->getHandleTarget == nullptr) return false;
  void* target = hooks->getHandleTarget(scriptHandle_);
  if (hooks->freeHandle != nullptr) hooks->freeHandle(scriptHandle_);
  // Zeroed so that SetScriptObject below does not free the same handle a second time.
  scriptHandle_ = 0;
  if (target == nullptr) return false;
  SetScriptObject(target);
  // Binding can fail when the runtime refuses a handle, so the result is read back from the
  // published pointer.
  return GetScriptObject() != nullptr;
}

void ContentObjectBase::RegisterClass() { RegisterConcreteClass<ContentObjectBase>(); }

ObjectBase* RefuseAbstractInstance(AllocationLabel, ObjectCreationMode) {
  ReportError("An abstract class cannot be instantiated", 0, __FILE__, __LINE__, kReportError);
  return nullptr;
}

void SetEntityRenamedHook(ObjectHook hook) { gEntityRenamedHook.store(hook, std::memory_order_release); }
void SetObjectQueryHook(ObjectHook hook) { gObjectQueryHook.store(hook, std::memory_order_release); }

int32_t CallEntityRenamedHook(ObjectBase* object) {
  // Loaded once into a local, so a hook cleared by another thread between the test and the call
  // cannot turn into a null call.
  ObjectHook hook = gEntityRenamedHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(object) : 0;
}

int32_t CallObjectQueryHook(ObjectBase* object) {
  ObjectHook hook = gObjectQueryHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(object) : 0;
}

InstanceId GetObjectInstanceId(const ObjectBase* object) {
  return object != nullptr ? object->GetInstanceId() : 0;
}

}  // namespace orrery

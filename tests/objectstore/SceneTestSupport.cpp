/*
 * Enters the scene tests' component, manager and asset classes in the class table and gives tests
 * the means to make, look up and destroy objects. The entries and the scene services go in during
 * static initialization; EnsureSceneTestSetup then brings up the object model that uses them. The
 * rest is an in-memory script runtime whose constructor points the script hooks at static
 * functions. Those reach the live instance through one shared pointer, so only one runtime may
 * exist at a time, and the hooks work only during its lifetime.
 */
#include "SceneTestSupport.h"

#include "ObjectStoreTestClasses.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ScriptBindingHooks.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneScriptHooks.h"
#include "objectstore/SceneServices.h"

namespace orrery::scene_test {

ORRERY_IMPLEMENT_TRANSFER(HolderComponent)
ORRERY_IMPLEMENT_TRANSFER(HolderManager)
ORRERY_IMPLEMENT_TRANSFER(TestAsset)

void HolderComponent::RegisterClass() { RegisterConcreteClass<HolderComponent>(); }

// While this is null, destructors record nothing. A test that sets it must reset it before its
// vector goes away, because each later holder destructor would still append to it.
std::vector<const ObjectBase*>* HolderComponent::transformsSeenWhenDestroyed = nullptr;

// Null is appended both for a holder without an entity and for one whose entity no longer has a
// transform.
HolderComponent::~HolderComponent() {
  if (transformsSeenWhenDestroyed == nullptr) return;
  EntityObject* entity = GetEntity();
  transformsSeenWhenDestroyed->push_back(entity != nullptr ? entity->FindComponentOfClass(kTransformClassId) : nullptr);
}
void HolderManager::RegisterClass() { RegisterConcreteClass<HolderManager>(); }
void TestAsset::RegisterClass() { RegisterConcreteClass<TestAsset>(); }

namespace {

// Entered while the program starts, before any test sets up the object
// model.
const bool kClassesEntered = [] {
  InstallSceneServices();
  ClassInitTable& table = GetClassInitTable();
  table.Add(kHolderComponentClassId, &HolderComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kHolderManagerClassId, &HolderManager::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(kTestAssetClassId, &TestAsset::RegisterClass, nullptr, nullptr, nullptr);
  return true;
}();

}  // namespace

void EnsureSceneTestSetup() {
  (void)kClassesEntered;
  store_test::EnsureStoreTestClasses();
}

// MakeObject only produces the object, so the set-up steps follow here. The caller has to see to
// its destruction, for example through DestroyIfAlive.
EntityObject* MakeEntity(const char* name) {
  auto* entity = MakeObject<EntityObject>();
  entity->Reset();
  entity->SetName(name);
  entity->AfterLoad(kAfterLoadCreatedAtRuntime);
  entity->Activate();
  return entity;
}

// Takes an id and not a pointer, so it can be asked after the object has been freed. Id 0 means no
// object and is answered without a lookup.
bool IsAlive(InstanceId id) { return id != 0 && FindObjectByIdLocked(id) != nullptr; }

void DestroyIfAlive(const std::vector<InstanceId>& ids) {
  for (InstanceId id : ids) {
    // Each id is looked up only when its turn comes, because destroying an entity tree may already
    // have taken objects listed later. Those, and repeated ids, come back null and are skipped.
    ObjectBase* object = FindObjectByIdLocked(id);
    if (object == nullptr) continue;
    if (IsClassDerivedFrom(object->GetClassId(), kEntityClassId)) {
      DestroyEntityTree(static_cast<EntityObject*>(object));
    } else {
      DestroyObjectAndFree(object);
    }
  }
}

// ---------------------------------------------------------------------------
// FakeScriptRuntime

FakeScriptRuntime* FakeScriptRuntime::current_ = nullptr;

// As a friend of the runtime, this offers its private state through plain static functions, whose
// addresses fit the hook tables.
struct FakeScriptRuntimeAccess {
  static FakeScriptRuntime& Runtime() { return *FakeScriptRuntime::current_; }
  // A handle is the position in the list plus one: the first is 1, stored at index 0. That leaves
  // 0 free to mean no handle.
  static ScriptHandle NewHandle(void* target, bool weak) {
    auto& handles = Runtime().handles_;
    handles.push_back({target, weak});
    return static_cast<ScriptHandle>(handles.size());
  }
  static ScriptHandle NewStrong(void* target, bool) { return NewHandle(target, false); }
  static ScriptHandle NewWeak(void* target, bool) { return NewHandle(target, true); }
  // Only the target is cleared and the entry stays, since erasing it would shift the numbers of
  // all later handles. Handle 0 and numbers past the end are ignored.
  static void Free(ScriptHandle handle) {
    auto& handles = Runtime().handles_;
    if (handle != 0 && handle <= handles.size()) handles[handle - 1].target = nullptr;
  }
  static void* Target(ScriptHandle handle) {
    auto& handles = Runtime().handles_;
    return handle != 0 && handle <= handles.size() ? handles[handle - 1].target : nullptr;
  }
  // Script objects here are bare numbers with no memory behind them, so there is no native pointer
  // to clear.
  static void ClearNative(void*) {}
  static void Collect() { Runtime().Collect(); }
};

namespace {

const ScriptBindingHooks kFakeBindingHooks = [] {
  ScriptBindingHooks hooks;
  hooks.newStrongHandle = &FakeScriptRuntimeAccess::NewStrong;
  hooks.newWeakHandle = &FakeScriptRuntimeAccess::NewWeak;
  hooks.freeHandle = &FakeScriptRuntimeAccess::Free;
  hooks.getHandleTarget = &FakeScriptRuntimeAccess::Target;
  hooks.clearNativePointer = &FakeScriptRuntimeAccess::ClearNative;
  return hooks;
}();

const SceneScriptHooks kFakeSceneScriptHooks = [] {
  SceneScriptHooks hooks;
  hooks.collectGarbage = &FakeScriptRuntimeAccess::Collect;
  return hooks;
}();

}  // namespace

// The instance pointer is set before the hooks go in, because each hook that reaches the runtime
// dereferences it unchecked.
FakeScriptRuntime::FakeScriptRuntime() {
  current_ = this;
  SetScriptBindingHooks(&kFakeBindingHooks);
  SetSceneScriptHooks(&kFakeSceneScriptHooks);
}

// Reverse order of the constructor: the hooks are taken out first, so none can run once the
// instance pointer is null.
FakeScriptRuntime::~FakeScriptRuntime() {
  SetSceneScriptHooks(nullptr);
  SetScriptBindingHooks(nullptr);
  current_ = nullptr;
}

// Hands out distinct addresses 16 apart, 0x1000, 0x1010 and so on. They serve only as identities
// and must never be dereferenced.
void* FakeScriptRuntime::NewScriptObject(bool held) {
  void* object = reinterpret_cast<void*>(nextObject_);
  nextObject_ += 16;
  if (held) held_.insert(object);
  return object;
}

// Strong targets are gathered in a pass of their own, because a strong handle may stand after a
// weak one to the same object. With weak handle 1 and strong handle 2 on one object, a single pass
// would clear handle 1 too early.
void FakeScriptRuntime::Collect() {
  std::set<void*> strong;
  for (const Handle& handle : handles_)
    if (!handle.weak && handle.target != nullptr) strong.insert(handle.target);
  for (Handle& handle : handles_)
    if (handle.weak && handle.target != nullptr && held_.count(handle.target) == 0 && strong.count(handle.target) == 0)
      handle.target = nullptr;
}

}  // namespace orrery::scene_test

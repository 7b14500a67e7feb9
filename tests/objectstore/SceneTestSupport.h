// Classes and helpers of the scene tests (composition, destruction,
// unloading, built-in resources). The test classes take class-id holes of
// the class list and are entered in the class table while the program
// starts, so they are registered with the object model (before its
// derivation tables are built); the scene services are installed the same
// way, as the object world's start-up installs them.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/objects/ProduceObject.h"

namespace orrery::scene_test {

inline constexpr int32_t kHolderComponentClassId = 174;
inline constexpr int32_t kHolderManagerClassId = 175;
inline constexpr int32_t kTestAssetClassId = 176;

// A component that references another object.
class HolderComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(HolderComponent, ComponentBase, kHolderComponentClassId)
  ORRERY_DECLARE_TRANSFER(HolderComponent)
 public:
  HolderComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  ~HolderComponent() override;
  ObjectRef target;
  // Set by a test: each holder's destructor appends the transform its
  // entity still hands out (null when there is none).
  static std::vector<const ObjectBase*>* transformsSeenWhenDestroyed;
};

// A manager that references another object.
class HolderManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(HolderManager, GlobalManagerBase, kHolderManagerClassId)
  ORRERY_DECLARE_TRANSFER(HolderManager)
 public:
  HolderManager(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {}
  ObjectRef target;
};

// An asset that may reference another object; with `leaf` set the reference
// scans stop at it.
class TestAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(TestAsset, NamedAssetBase, kTestAssetClassId)
  ORRERY_DECLARE_TRANSFER(TestAsset)
 public:
  TestAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}
  bool IsReferenceLeaf() const override { return leaf; }
  ObjectRef target;
  int32_t value = 0;
  bool leaf = false;
};

template <class TransferFunction>
void HolderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(target, "target");
}

template <class TransferFunction>
void HolderManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(target, "target");
}

template <class TransferFunction>
void TestAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(target, "target");
  transfer.Transfer(value, "value");
}

// The object model with the scene services and these classes.
void EnsureSceneTestSetup();

// An entity made at run time (Reset, named, AfterLoad(4), activated).
EntityObject* MakeEntity(const char* name);
// Destroys what is still alive of the ids (entities with their trees).
void DestroyIfAlive(const std::vector<InstanceId>& ids);
bool IsAlive(InstanceId id);
template <class T>
T* MakeObject() {
  return static_cast<T*>(ProduceObject(ProduceObjectRequest{T::kClassId, 0}));
}

// A script runtime stand-in for the binding hooks: script objects are
// integers; a collection clears every weak handle whose object no script
// variable holds.
class FakeScriptRuntime {
 public:
  FakeScriptRuntime();
  ~FakeScriptRuntime();
  FakeScriptRuntime(const FakeScriptRuntime&) = delete;
  FakeScriptRuntime& operator=(const FakeScriptRuntime&) = delete;

  // A new script object (held by a script variable when `held`).
  void* NewScriptObject(bool held);
  void Collect();

 private:
  struct Handle {
    void* target;
    bool weak;
  };
  static FakeScriptRuntime* current_;
  std::vector<Handle> handles_;
  std::set<void*> held_;
  uintptr_t nextObject_ = 0x1000;

  friend struct FakeScriptRuntimeAccess;
};

}  // namespace orrery::scene_test


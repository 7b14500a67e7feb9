// Classes of the object-world tests (awakening order, manager table,
// integration). They take class-id holes of the class list and are entered
// in the class table while the program starts, so that they are registered
// before the derivation tables are built and sort into their queue groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/ComponentBase.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery::world_test {

inline constexpr int32_t kRecordingManagerClassId = 177;
inline constexpr int32_t kRecordingComponentClassId = 178;
inline constexpr int32_t kRecordingAssetClassId = 179;

// What the recording classes saw: "<event>:<class id>:<instance id>:<mode>".
std::vector<std::string>& Events();

// A global manager that records Reset, AfterLoad and SetName.
class RecordingManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(RecordingManager, GlobalManagerBase, kRecordingManagerClassId)
  ORRERY_DECLARE_TRANSFER(RecordingManager)
 public:
  RecordingManager(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {}
  void Reset() override;
  void AfterLoad(int32_t mode) override;
  const char* GetName() const override { return name.c_str(); }
  bool SetName(std::string_view text) override {
    name = text;
    return true;
  }
  int32_t value = 0;
  std::string name;
};

class RecordingComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(RecordingComponent, ComponentBase, kRecordingComponentClassId)
  ORRERY_DECLARE_TRANSFER(RecordingComponent)
 public:
  RecordingComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  void AfterLoad(int32_t mode) override;
};

class RecordingAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(RecordingAsset, NamedAssetBase, kRecordingAssetClassId)
  ORRERY_DECLARE_TRANSFER(RecordingAsset)
 public:
  RecordingAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}
  void AfterLoad(int32_t mode) override;
  // Destroys this object from its AfterLoad.
  InstanceId destroyOnAfterLoad = 0;
};

template <class TransferFunction>
void RecordingManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(value, "value");
}

template <class TransferFunction>
void RecordingComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

template <class TransferFunction>
void RecordingAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

// The object model with the store's test classes and these (once).
void EnsureWorldTestClasses();

}  // namespace orrery::world_test

// The level's baked visibility: a stored per-level manager (class 29,
// manager slot 18) holding the level's baked data with the lists that tie
// the data's objects to the level's renderers and its gates to visibility
// area boxes. When it has loaded, the renderer scene binds to its data at
// the next camera (LevelVisibilityBinding.h); destroying it while the scene
// uses its data unbinds the scene at once. Main thread only.
#pragma once

#include <cstdint>

#include "core/memory/AllocationLabel.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "visibility/VisibilityNames.h"
#include "visibility/query/BakedVisibilityData.h"

namespace orrery {

struct ClassInitEntry;

class LevelVisibilityManager final : public LevelManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(LevelVisibilityManager, LevelManagerBase, 29)
  ORRERY_DECLARE_TRANSFER(LevelVisibilityManager)
 public:
  LevelVisibilityManager(AllocationLabel label, ObjectCreationMode mode);
  ~LevelVisibilityManager() override;

  // The query flags a manager starts with: precomputed visible sets only.
  static constexpr int32_t kDefaultQueryFlags = 1;

  // Asks the renderer scene to bind to this level's data at the next camera
  // (whatever it was bound to is dropped at once).
  void AfterLoad(int32_t mode) override;

  // The checked in-memory data, or null (no bytes, or bytes refused).
  const BakedVisibilityData* GetData() const { return data_; }
  int32_t GetQueryFlags() const { return queryFlags_; }
  const LabeledVector<ObjectRef>& GetRendererRefs() const { return rendererRefs_; }
  const LabeledVector<ObjectRef>& GetGateRefs() const { return gateRefs_; }

  // Replaces the data with the given bytes (checked; refused bytes leave no
  // data and are reported with the manager's level). True when accepted or
  // empty.
  bool SetDataBytes(const uint8_t* bytes, size_t count);
  void SetQueryFlags(int32_t flags) { queryFlags_ = flags; }
  LabeledVector<ObjectRef>& MutableRendererRefs() { return rendererRefs_; }
  LabeledVector<ObjectRef>& MutableGateRefs() { return gateRefs_; }

 private:
  void DestroyData();
  // One warning for the data's objects and gates whose references name no
  // renderer (no area box): a user index past the list, or an object of
  // another class. They are bound to nothing: placeholders, open gates.
  void ReportUnboundReferences() const;

  BakedVisibilityData* data_ = nullptr;
  int32_t queryFlags_ = kDefaultQueryFlags;
  LabeledVector<ObjectRef> rendererRefs_{LabeledAllocator<ObjectRef>(kLabelLoadedObjectQueue)};
  LabeledVector<ObjectRef> gateRefs_{LabeledAllocator<ObjectRef>(kLabelLoadedObjectQueue)};
};

// The manager in slot 18, or null when the level has none.
LevelVisibilityManager* GetLevelVisibilityManager();

bool GetLevelVisibilityManagerClassEntry(ClassInitEntry& entry);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void LevelVisibilityManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  // The data goes through a byte array: a reader hands the bytes to the
  // check, a writer takes the in-memory form (which the reader accepts as
  // it is).
  LabeledVector<uint8_t> bytes{LabeledAllocator<uint8_t>(kLabelLoadedObjectQueue)};
  if constexpr (TransferFunction::kIsWriting) {
    if (const BakedVisibilityData* data = data_; data != nullptr)
      bytes.assign(ContainerBytes(data), ContainerBytes(data) + ContainerSize(data));
  }
  transfer.Transfer(bytes, kVisibilityManagerDataField);
  transfer.Align();
  if constexpr (TransferFunction::kIsReading) SetDataBytes(bytes.data(), bytes.size());
  transfer.Transfer(queryFlags_, kVisibilityManagerFlagsField);
  // Each reference is read as its stored (file, local id) pair and
  // translated to the instance id of this load, never borrowed as raw words
  // from a data image: words in a file are no instance ids of this run, and
  // the remapper writes ids back into these arrays.
  transfer.Transfer(rendererRefs_, kVisibilityManagerRenderersField);
  transfer.Transfer(gateRefs_, kVisibilityManagerGatesField);
}

}  // namespace orrery

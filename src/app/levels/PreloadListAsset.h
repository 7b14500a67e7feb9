// PreloadListAsset (class 150): an asset that lists objects (of any class)
// to load before a content file's own objects. A content load reads the
// list from local id 1 of its content file.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

struct ClassInitEntry;

class PreloadListAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(PreloadListAsset, NamedAssetBase, 150)
  ORRERY_DECLARE_TRANSFER(PreloadListAsset)
 public:
  PreloadListAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

  const std::vector<ObjectRef>& GetObjects() const { return objects_; }
  std::vector<ObjectRef>& MutableObjects() { return objects_; }

 private:
  std::vector<ObjectRef> objects_;
};

template <class TransferFunction>
void PreloadListAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(objects_, "objects");
}

// The class list entries of the loader's classes (class 150); false for any
// other id.
bool GetLoaderClassEntry(int32_t classId, ClassInitEntry& entry);
// Adds GetLoaderClassEntry to the class list's sources (before the classes
// are registered).
void InstallLoaderClassEntries();

}  // namespace orrery

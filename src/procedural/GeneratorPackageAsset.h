// GeneratorPackageAsset (class 184): the bytes of one procedural-material
// package as the content stores them. Generated materials name it and hand
// exactly these bytes to the package linker.
//
// The bytes are kept under label 44 (the core's loaded-data label, the same
// as the loaded objects' queue): they are loaded data the player keeps for
// linking, not engine memory. An array whose bytes lie in a file's data
// image (not owned) frees nothing.
#pragma once

#include <cstdint>

#include "core/memory/AllocationLabel.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class GeneratorPackageAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(GeneratorPackageAsset, NamedAssetBase, 184)
  ORRERY_DECLARE_TRANSFER(GeneratorPackageAsset)
 public:
  GeneratorPackageAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}
  ~GeneratorPackageAsset() override;

  // The first package byte and the byte count.
  void GetData(const uint8_t*& data, uint32_t& size) const {
    data = packageData_.Data();
    size = static_cast<uint32_t>(packageData_.Size());
  }
  GrowableArray<uint8_t>& MutablePackageData() { return packageData_; }
  const GrowableArray<uint8_t>& PackageData() const { return packageData_; }

 private:
  GrowableArray<uint8_t> packageData_{kLabelLoadedObjectQueue};
};

// Stored form: the name, the package bytes (count and bytes, or count and
// data-image offset for a reader with an attached image), aligned, and
// aligned once more.
template <class TransferFunction>
void GeneratorPackageAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(packageData_, "packageData");
  transfer.Align();
  transfer.Align();
}

}  // namespace orrery

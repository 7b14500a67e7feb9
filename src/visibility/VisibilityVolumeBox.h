// A box of the level's visibility layout with two flags and a whole-number
// setting (class 192): stored and restored with the level for the tools
// that bake visibility; nothing reads it while the level plays.
#pragma once

#include <cstdint>

#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Vector3.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"
#include "visibility/VisibilityNames.h"

namespace orrery {

struct ClassInitEntry;

class VisibilityVolumeBox final : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(VisibilityVolumeBox, ComponentBase, 192)
  ORRERY_DECLARE_TRANSFER(VisibilityVolumeBox)
 public:
  static constexpr int32_t kStoredVersion = 2;

  VisibilityVolumeBox(AllocationLabel label, ObjectCreationMode mode);
  static void InitClass();

  // Size (1, 1, 1), centre 0, setting 0, both flags set.
  void Reset() override;

  const Vector3& GetSize() const { return size_; }
  const Vector3& GetCenter() const { return center_; }
  int32_t GetSetting() const { return setting_; }
  bool GetFirstFlag() const { return firstFlag_ != 0; }
  bool GetSecondFlag() const { return secondFlag_ != 0; }
  void SetSize(const Vector3& size) { size_ = size; }
  void SetCenter(const Vector3& center) { center_ = center; }

 private:
  // The factory leaves both vectors zero; Reset gives the defaults.
  Vector3 size_{0.0f, 0.0f, 0.0f};
  Vector3 center_{0.0f, 0.0f, 0.0f};
  int32_t setting_ = 0;
  uint8_t firstFlag_ = 1;
  uint8_t secondFlag_ = 1;
};

bool GetVisibilityVolumeBoxClassEntry(ClassInitEntry& entry);

template <class TransferFunction>
void VisibilityVolumeBox::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  StoredVector3Record size{&size_};
  transfer.Transfer(size, kVolumeSizeField);
  StoredVector3Record center{&center_};
  transfer.Transfer(center, kVolumeCenterField);
  transfer.Transfer(firstFlag_, kVolumeFirstFlagField);
  transfer.Transfer(secondFlag_, kVolumeSecondFlagField);
  transfer.Align();
  transfer.Transfer(setting_, kVolumeSettingField);
}

}  // namespace orrery

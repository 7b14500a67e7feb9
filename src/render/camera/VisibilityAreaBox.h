// VisibilityAreaBox (class 41): a component that stands for one area of
// the level's baked visibility data. It keeps the state the level and
// scripts want for its area (open or closed) and the box the area covers,
// and writes its effective state into the renderer scene's bit for the
// area once the scene has linked it to an area (when the scene rebuilds
// its baked part, LinkVisibilityAreaBoxes) and whenever the state is set
// or the component is loaded. A box on an inactive entity, or on none,
// keeps its area open. Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/archive/StoredMathRecordViews.h"

namespace orrery {

inline constexpr const char* kAreaIndexOutOfRangeText =
    "Visibility area %d does not exist in the level's visibility data (%d areas); nothing changes";
inline constexpr const char* kAreaOpenFieldName = "open";
inline constexpr const char* kAreaCenterFieldName = "center";
inline constexpr const char* kAreaSizeFieldName = "size";

class VisibilityAreaBox : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(VisibilityAreaBox, ComponentBase, 41)
  ORRERY_DECLARE_TRANSFER(VisibilityAreaBox)
 public:
  VisibilityAreaBox(AllocationLabel label, ObjectCreationMode mode);

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  // The entity left the active hierarchy: a linked box's area opens.
  void Deactivate(int32_t mode) override;

  // Stores the wanted state; a linked box refreshes its area's bit.
  void SetOpen(bool open);
  bool IsOpen() const { return open_ != 0; }
  // The wanted state on an entity active in the hierarchy, else open.
  bool GetEffectiveOpen() const;
  // Links the box to an area of the scene (-1: none) and sets its bit.
  void LinkToArea(int32_t areaIndex);
  // A linked box sets its area open again (the box is going away).
  void ReopenArea();

  int32_t GetAreaIndex() const { return areaIndex_; }
  const Vector3& GetCenter() const { return center_; }
  const Vector3& GetSize() const { return size_; }
  void SetCenter(const Vector3& center) { center_ = center; }
  void SetSize(const Vector3& size) { size_ = size; }

 private:
  Vector3 center_{0.0f, 0.0f, 0.0f};
  Vector3 size_{1.0f, 1.0f, 1.0f};
  int32_t areaIndex_ = -1;
  uint8_t open_ = 1;
};

// The scene's rebuild from the level's visibility data: area i belongs to
// the object `areaObjects[i]`; every one that is a visibility area box is
// linked to area i and sets its bit. The scene's area count becomes
// `count`.
void LinkVisibilityAreaBoxes(const InstanceId* areaObjects, int32_t count);

template <class TransferFunction>
void VisibilityAreaBox::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(open_, kAreaOpenFieldName);
  transfer.Align();
  StoredVector3Record center{&center_};
  transfer.Transfer(center, kAreaCenterFieldName);
  StoredVector3Record size{&size_};
  transfer.Transfer(size, kAreaSizeFieldName);
}

}  // namespace orrery

// SkeletonMapAsset (class 90): the skeleton a pose driver animates. One
// relocatable block of rig data in the asset's own arena holds the skeleton
// (joint parents, axes and name hashes), its reference pose, a human
// description (24 body bones and two hands of 15 finger bones mapped onto
// joints of its own human skeleton; a rig that is not human has one whose
// skeleton has no joints), the human joints' skeleton joints and the root
// joint. A table maps each joint's name hash to its name, by which a pose
// driver finds the transforms it binds.
//
// The stored block size lets a reader take the whole block from one arena
// block; it comes from a file, so a reader reserves no more than a few times
// the bytes that remain. A map whose counts, indices or parents do not hold
// together is refused with one error naming it, and the asset is left empty.
//
// Loaded on the background loader thread (transfer only); everything else
// on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "animation/SkeletonMapRecords.h"
#include "animation/rig/BlobArena.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

struct ClassInitEntry;

// Stored field names and report texts of the skeleton map.
inline constexpr const char* kSkeletonMapBlockSizeField = "blockSize";
inline constexpr const char* kSkeletonMapRootField = "root";
inline constexpr const char* kSkeletonMapNamesField = "names";
inline constexpr const char* kSkeletonMapRefusedText = "Skeleton map '%s' is refused: %s";

// One stored entry of the name table: a joint's name hash and its name.
struct SkeletonName {
  static constexpr const char* kStoredTypeName = "SkeletonName";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  uint32_t hash = 0;
  std::string name;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(hash, "hash");
    transfer.Transfer(name, "name");
  }
};

// Name hash to name, ordered by hash.
class SkeletonNameTable {
 public:
  // The name of the hash; empty when the table lacks it.
  std::string Find(uint32_t hash) const;
  // Adds the entry unless the hash is present (the first name stays).
  bool Insert(uint32_t hash, std::string_view name);
  void Clear() { names_.clear(); }
  size_t Count() const { return names_.size(); }
  const std::map<uint32_t, std::string>& Entries() const { return names_; }

 private:
  std::map<uint32_t, std::string> names_;
};

class SkeletonMapAsset final : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(SkeletonMapAsset, NamedAssetBase, 90)
  ORRERY_DECLARE_TRANSFER(SkeletonMapAsset)
 public:
  SkeletonMapAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

  // The root when it exists and its skeleton has at least one joint, else
  // null.
  const SkeletonMapRoot* GetRoot() const;
  bool IsValid() const { return GetRoot() != nullptr; }
  // The root (created in the arena with its records when missing; null only
  // when the arena cannot give them). For code that builds maps.
  SkeletonMapRoot* MutableRoot();
  RigAllocator* GetAllocator() { return &arena_; }
  const BlobArena& GetArena() const { return arena_; }
  uint32_t GetBlockSize() const { return blockSize_; }

  const SkeletonNameTable& GetNameTable() const { return names_; }
  SkeletonNameTable& MutableNameTable() { return names_; }

  bool IsHuman() const;
  // The joint of the human skeleton that plays a human bone (0..23 body,
  // 24..38 the first hand's fingers, 39..53 the second's); -1 for another
  // value, an unmapped bone or a map that is not human.
  int32_t GetHumanoidBoneNode(int32_t bone) const;
  // Sets tuning value 0..6 of the human description (twists of the arms
  // and legs, arm and leg stretch, side offset); anything else changes
  // nothing.
  void SetTuningValue(int32_t index, float value);
  float GetTuningValue(int32_t index) const;
  // Sets one axis of the limits of the joint that drives a degree of
  // freedom (0..91), in degrees; anything that does not lead to a joint
  // with axes changes nothing.
  void SetDofRange(int32_t dof, float minimumDegrees, float maximumDegrees);

  // After code built or edited the map through MutableRoot: the rig
  // definition names the human description only when it has joints.
  void FinishEditing() {
    if (root_ != nullptr) root_->SyncHuman();
  }
  // Empties the asset.
  void ResetContents();

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

 private:
  template <class TransferFunction>
  void TransferRoot(TransferFunction& transfer);
  template <class TransferFunction>
  void FinishRead(TransferFunction& transfer, const std::string& storedProblem);
  uint32_t MeasureBlockSize() const;
  HumanDescription* MutableHuman();

  BlobArena arena_{4096};
  SkeletonMapRoot* root_ = nullptr;
  SkeletonNameTable names_;
  uint32_t blockSize_ = 0;
};

// The degree of freedom of a human bone's axis (0..2), -1 when that axis
// has none.
int32_t BoneAxisToDof(int32_t bone, int32_t axis);
// The human bone a degree of freedom belongs to, -1 for none.
int32_t DofToBone(int32_t dof);
// Degrees to the radians joint limits are kept in.
inline constexpr float kDofRangeUnit = 0.01745329252f;

// Adds the class entry source (before RegisterAllClasses).
void InstallSkeletonMapClassEntries();

}  // namespace orrery

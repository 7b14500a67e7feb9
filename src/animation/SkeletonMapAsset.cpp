/*
 * Reads, checks, edits and stores a block of rig data in the asset's arena, along with a table of
 * joint names by hash. A read fills the root through the stored views, then FinishRead either
 * accepts the result or empties the asset. Code that builds a map calls MutableRoot, fills the
 * records and ends with FinishEditing, because the human queries depend on the link that SyncHuman
 * sets. Queries start from GetRoot, which treats a map without joints as absent.
 */
#include "animation/SkeletonMapAsset.h"

#include <algorithm>
#include <vector>

#include "animation/rig/HumanRetarget.h"
#include "animation/rig/HumanValidation.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"

namespace orrery {

std::string SkeletonNameTable::Find(uint32_t hash) const {
  const auto found = names_.find(hash);
  // An entry stored with an empty name cannot be told apart from a missing one here.
  return found != names_.end() ? found->second : std::string();
}

bool SkeletonNameTable::Insert(uint32_t hash, std::string_view name) {
  return names_.emplace(hash, std::string(name)).second;
}

template <class TransferFunction>
void SkeletonMapAsset::Transfer(TransferFunction& transfer) {
  using TF = TransferFunction;
  Super::Transfer(transfer);
  // The size comes before the root in the stored order, so it is measured by a trial run before
  // the root is written.
  if constexpr (TF::kIsWriting) blockSize_ = MeasureBlockSize();
  transfer.Transfer(blockSize_, kSkeletonMapBlockSizeField);
  std::string storedProblem;
  if constexpr (TF::kIsReading) {
    if (root_ == nullptr) {
      // One block for the whole data, but never more than the bytes that
      // remain could justify: the size is the file's word.
      uint64_t bound = uint64_t{1} << 20;
      // With 1000 bytes left the bound is 1000 * 4 + 4096 = 8096, so a stored size of one million
      // still reserves only 8096. A named reader takes the fixed bound of 1 MiB instead.
      if constexpr (!TF::kIsNamedReading) bound = uint64_t{transfer.Stream().RemainingBytes()} * 4 + 4096;
      arena_.Reserve(static_cast<size_t>(std::min<uint64_t>(uint64_t{blockSize_} + 27, bound)));
    }
    SkeletonMapReadContext context(arena_);
    void* previous = transfer.GetUserData();
    // The views allocate through this pointer and note count mismatches on the context behind it.
    // It passes through void*, so it is cast to the base type the views expect. The context is
    // local to this block, so the previous pointer must be put back before the block ends.
    transfer.SetUserData(static_cast<RigAllocator*>(&context));
    if (root_ == nullptr) root_ = AllocateRigRecord<SkeletonMapRoot>(&context);
    TransferRoot(transfer);
    transfer.SetUserData(previous);
    storedProblem = context.Problem();
  } else if constexpr (!TF::kIsRemapping) {
    if constexpr (TF::kIsWriting) {
      if (root_ == nullptr) MutableRoot();
    }
    TransferRoot(transfer);
  }
  // The name table, stored as (hash, name) entries in hash order.
  std::vector<SkeletonName> entries;
  if constexpr (!TF::kIsReading) {
    for (const auto& [hash, name] : names_.Entries()) entries.push_back(SkeletonName{hash, name});
  }
  transfer.Transfer(entries, kSkeletonMapNamesField);
  if constexpr (TF::kIsReading) {
    // Clearing first makes a repeated read replace the old names. If the stored entries repeat a
    // hash, Insert keeps the first.
    names_.Clear();
    for (const SkeletonName& entry : entries) names_.Insert(entry.hash, entry.name);
  }
  transfer.Align();
  if constexpr (TF::kIsReading) FinishRead(transfer, storedProblem);
}

template <class TransferFunction>
void SkeletonMapAsset::TransferRoot(TransferFunction& transfer) {
  if (root_ != nullptr) {
    StoredSkeletonMapRoot view{root_};
    transfer.Transfer(view, kSkeletonMapRootField);
  } else {
    // Nothing could be allocated: a stand-in keeps the stream in step.
    alignas(16) SkeletonMapRoot standIn;
    StoredSkeletonMapRoot view{&standIn};
    transfer.Transfer(view, kSkeletonMapRootField);
  }
}

namespace {

// What a pose driver and the rig runtime rely on beyond the rig check.
const char* CheckMapExtras(const SkeletonMapRoot& root) {
  const RigDefinition& d = root.definition;
  // This test comes first because the later ones dereference the skeleton.
  if (d.skeleton.Get() == nullptr) return "it has no skeleton";
  const RigSkeleton& skeleton = *d.skeleton;
  if (skeleton.jointCount != 0 && skeleton.ids.IsNull()) return "its joints have no names";
  if (d.defaultPose.Get() == nullptr || d.defaultPose->count != skeleton.jointCount) {
    return "its default pose does not cover its skeleton";
  }
  // -1 is accepted as no root joint; with 20 joints the accepted range is -1 to 19.
  if (d.rootJoint < -1 || d.rootJoint >= static_cast<int32_t>(skeleton.jointCount)) {
    return "its root joint lies outside its skeleton";
  }
  if (d.humanJointCount != 0 && d.humanJoints.IsNull()) return "its human joint list is missing";
  for (uint32_t i = 0; i < d.humanJointCount; ++i) {
    const int32_t joint = d.humanJoints[i];
    if (joint < -1 || joint >= static_cast<int32_t>(skeleton.jointCount)) {
      return "a human joint names a joint outside its skeleton";
    }
  }
  return nullptr;
}

}  // namespace

template <class TransferFunction>
void SkeletonMapAsset::FinishRead(TransferFunction& transfer, const std::string& storedProblem) {
  // Each check runs only while no problem is known, so the earliest one found is the one reported.
  // The order matters too: ValidateRigSkeleton dereferences the skeleton, whose presence
  // CheckMapExtras has just established.
  std::string problem = storedProblem;
  if constexpr (!TransferFunction::kIsNamedReading) {
    if (problem.empty() && transfer.Stream().IsOutOfRange()) {
      problem = "its stored data ends early or holds a count that cannot be right";
    }
  }
  if (problem.empty() && root_ != nullptr) {
    if (const char* extra = CheckMapExtras(*root_)) problem = extra;
  }
  if (problem.empty() && root_ != nullptr) problem = ValidateRigSkeleton(*root_->definition.skeleton);
  if (problem.empty() && root_ != nullptr) {
    // The rig check reports with its own text; a human description that
    // names no joints is the form every map that is not human takes.
    const std::string rig = ValidateRigDefinition(root_->definition, GetName());
    if (!rig.empty()) {
      ReportError(rig.c_str(), 0, __FILE__, __LINE__, kReportError, GetInstanceId());
      ResetContents();
      return;
    }
  }
  if (problem.empty()) return;
  ReportError(FormatString(kSkeletonMapRefusedText, GetName(), problem.c_str()).CStr(), 0, __FILE__, __LINE__,
              kReportError, GetInstanceId());
  ResetContents();
}

const SkeletonMapRoot* SkeletonMapAsset::GetRoot() const {
  if (root_ == nullptr) return nullptr;
  const RigSkeleton* skeleton = root_->definition.skeleton.Get();
  return skeleton != nullptr && skeleton->jointCount != 0 ? root_ : nullptr;
}

SkeletonMapRoot* SkeletonMapAsset::MutableRoot() {
  // Only missing records are created, so repeated calls keep earlier edits. Null is returned only
  // for a missing root; a record below it that could not be allocated stays null, so callers check
  // those pointers themselves.
  if (root_ == nullptr) root_ = AllocateRigRecord<SkeletonMapRoot>(&arena_);
  if (root_ == nullptr) return nullptr;
  RigDefinition& d = root_->definition;
  if (d.skeleton.Get() == nullptr) d.skeleton.Set(AllocateRigRecord<RigSkeleton>(&arena_));
  if (d.defaultPose.Get() == nullptr) d.defaultPose.Set(AllocateRigRecord<JointPose>(&arena_));
  MutableHuman();
  return root_;
}

HumanDescription* SkeletonMapAsset::MutableHuman() {
  if (root_ == nullptr) return nullptr;
  if (root_->humanRecord.Get() == nullptr) root_->humanRecord.Set(AllocateRigRecord<HumanDescription>(&arena_));
  HumanDescription* human = root_->humanRecord.Get();
  if (human == nullptr) return nullptr;
  if (human->skeleton.Get() == nullptr) human->skeleton.Set(AllocateRigRecord<RigSkeleton>(&arena_));
  if (human->referencePose.Get() == nullptr) human->referencePose.Set(AllocateRigRecord<JointPose>(&arena_));
  for (RigOffsetPtr<HandDescription>& hand : human->hands) {
    if (hand.Get() == nullptr) {
      HandDescription* fresh = AllocateRigRecord<HandDescription>(&arena_);
      // Initialising leaves the fingers unmapped, the same state a reader gives a fresh hand.
      if (fresh != nullptr) HandDescriptionInit(*fresh);
      hand.Set(fresh);
    }
  }
  return human;
}

bool SkeletonMapAsset::IsHuman() const {
  const SkeletonMapRoot* root = GetRoot();
  return root != nullptr && root->definition.IsHuman();
}

int32_t SkeletonMapAsset::GetHumanoidBoneNode(int32_t bone) const {
  if (!IsHuman()) return -1;
  const HumanDescription& human = *GetRoot()->definition.human;
  if (bone >= 0 && bone < kHumanBodySlotCount) return human.slots[bone];
  // Bone 40 belongs to hand 1 and reads finger 40 - 24 - 15 = 1; bone 30 belongs to hand 0 and
  // reads finger 6. Values outside both hands also get a hand number here, but the next line
  // rejects them before it is used.
  const int32_t hand = bone < kHumanBodySlotCount + kHumanFingerSlotCount ? 0 : 1;
  if (bone < kHumanBodySlotCount || bone >= kHumanBodySlotCount + 2 * kHumanFingerSlotCount) return -1;
  const HandDescription* description = human.hands[hand].Get();
  if (description == nullptr) return -1;
  return description->fingerJoints[bone - kHumanBodySlotCount - hand * kHumanFingerSlotCount];
}

namespace {
// Setter and getter share this mapping, which follows the order of the stored tuning fields.
float* TuningSlot(HumanDescription& human, int32_t index) {
  switch (index) {
    case 0: case 1: case 2: case 3: return &human.twist[index];
    case 4: return &human.armStretch;
    case 5: return &human.legStretch;
    case 6: return &human.sideOffset;
    default: return nullptr;
  }
}
}  // namespace

void SkeletonMapAsset::SetTuningValue(int32_t index, float value) {
  // This looks at humanRecord, not definition.human, so a map with joints keeps its tuning values
  // even when it is not human.
  if (GetRoot() == nullptr || root_->humanRecord.Get() == nullptr) return;
  if (float* slot = TuningSlot(*root_->humanRecord, index)) *slot = value;
}

float SkeletonMapAsset::GetTuningValue(int32_t index) const {
  if (GetRoot() == nullptr || root_->humanRecord.Get() == nullptr) return 0.0f;
  const float* slot = TuningSlot(*root_->humanRecord, index);
  return slot != nullptr ? *slot : 0.0f;
}

void SkeletonMapAsset::SetDofRange(int32_t dof, float minimumDegrees, float maximumDegrees) {
  // The path runs from degree of freedom to bone, to joint of the human skeleton, to that joint's
  // axes entry. Any gap along it ends the call with nothing changed.
  const int32_t bone = DofToBone(dof);
  if (bone < 0) return;
  const int32_t node = GetHumanoidBoneNode(bone);
  if (node < 0) return;
  // SyncHuman links a human description only when its skeleton exists and has joints, which is
  // what this dereference rests on.
  const RigSkeleton& skeleton = *root_->definition.human->skeleton;
  if (static_cast<uint32_t>(node) >= skeleton.jointCount || skeleton.nodes.IsNull()) return;
  const int32_t axesIndex = skeleton.nodes[static_cast<uint32_t>(node)].axesIndex;
  if (axesIndex < 0 || static_cast<uint32_t>(axesIndex) >= skeleton.axesCount || skeleton.axes.IsNull()) return;
  for (int32_t axis = 0; axis < 3; ++axis) {
    // DofToBone gives the bone but not the axis, so the axis is found by mapping each of the three
    // back.
    if (BoneAxisToDof(bone, axis) != dof) continue;
    JointAxes& axes = skeleton.axes[static_cast<uint32_t>(axesIndex)];
    // Limits are kept in radians: 90 degrees becomes about 1.5708. They belong to the axes entry,
    // so joints with the same axes index share them.
    axes.limitMin.v[axis] = minimumDegrees * kDofRangeUnit;
    axes.limitMax.v[axis] = maximumDegrees * kDofRangeUnit;
    return;
  }
}

int32_t BoneAxisToDof(int32_t bone, int32_t axis) { return HumanSlotToValue(bone, axis); }
int32_t DofToBone(int32_t dof) { return HumanValueToSlot(dof); }

void SkeletonMapAsset::ResetContents() {
  // The root lives in the arena, so the pointer is dropped together with the memory. Pointers
  // obtained earlier from GetRoot or MutableRoot are invalid after this.
  root_ = nullptr;
  arena_.ReleaseAll();
  blockSize_ = 0;
  names_.Clear();
}

uint32_t SkeletonMapAsset::MeasureBlockSize() const {
  // The root is written to a memory buffer and read back into a scratch arena, whose usage is the
  // answer. That counts what a reader will allocate, not what arena_ happens to hold. Failure
  // gives 0, which only makes the reader's reservation small and does not stop the save.
  if (root_ == nullptr) return 0;
  ArchiveByteArray bytes(kLabelTempScratch);
  {
    // The inner scope ends the writer and its sink before the buffer is read.
    ByteArrayPageSink sink(bytes);
    BinaryObjectWriter writer;
    if (!writer.Open(sink)) return 0;
    StoredSkeletonMapRoot view{root_};
    writer.Transfer(view, kSkeletonMapRootField);
    if (!writer.Close()) return 0;
  }
  BlobArena scratch(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bytes.Size()} * 4 + 4096, UINT32_MAX)));
  SkeletonMapRoot* root = AllocateRigRecord<SkeletonMapRoot>(&scratch);
  if (root == nullptr) return 0;
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader;
  reader.Open(source, 0, bytes.Size());
  // The scratch arena is passed directly, without a SkeletonMapReadContext, so problems noted by
  // the views are dropped in this trial read.
  reader.SetUserData(static_cast<RigAllocator*>(&scratch));
  StoredSkeletonMapRoot view{root};
  reader.Transfer(view, kSkeletonMapRootField);
  reader.Close();
  return static_cast<uint32_t>(std::min<size_t>(scratch.BytesInUse() + 15, UINT32_MAX));
}

ORRERY_IMPLEMENT_TRANSFER(SkeletonMapAsset)

void SkeletonMapAsset::RegisterClass() { RegisterConcreteClass<SkeletonMapAsset>(); }

bool SkeletonMapAsset::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  // Returning false leaves the entry untouched for a class id that belongs elsewhere.
  if (classId != SkeletonMapAsset::kClassId) return false;
  entry = ClassInitEntry{&SkeletonMapAsset::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

void InstallSkeletonMapClassEntries() { AddClassEntrySource(&SkeletonMapAsset::GetClassEntry); }

}  // namespace orrery

// The stored forms of the rig records a skeleton map holds: its skeleton,
// poses, human description with body points and volumes, and the root
// record that ties them together. The rig runtime's records carry no
// transfer of their own; the views here read and write them in every
// archive kind, allocating from the RigAllocator the archive's user pointer
// names (the asset's arena while it reads).
//
// Counts come from files: each is checked against the bytes that remain
// before anything is allocated. Where two arrays share one count in memory
// (a skeleton's nodes and ids) a stored pair of counts that differ is noted
// as a problem for the asset to refuse, never left as a count larger than
// either array.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "animation/rig/HumanPose.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/RigArrays.h"
#include "animation/rig/RigRuntimeRecords.h"

namespace orrery {

// A point of the human body: where it sits and the two joints it hangs on.
struct alignas(16) HumanoidPoint {
  static constexpr const char* kStoredTypeName = "HumanoidPoint";
  static constexpr uint32_t kMinimumStoredBytes = 14 * 4;
  JointTransform transform;
  int32_t first = -1;
  int32_t second = -1;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(transform, "transform");
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

// A volume of the human body (for contact shapes): where it sits, its kind,
// a mode per axis and four sizes.
struct alignas(16) HumanoidVolume {
  static constexpr const char* kStoredTypeName = "HumanoidVolume";
  static constexpr uint32_t kMinimumStoredBytes = 20 * 4;
  JointTransform transform;
  int32_t kind = 1;
  int32_t axisModes[3] = {};
  float sizes[4] = {};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(transform, "transform");
    transfer.Transfer(kind, "kind");
    transfer.Transfer(axisModes[0], "modeX");
    transfer.Transfer(axisModes[1], "modeY");
    transfer.Transfer(axisModes[2], "modeZ");
    transfer.Transfer(sizes[0], "size0");
    transfer.Transfer(sizes[1], "size1");
    transfer.Transfer(sizes[2], "size2");
    transfer.Transfer(sizes[3], "size3");
  }
};

// The root record of a skeleton map's data: what the rig runtime reads
// (skeleton, default pose, human description, the human joints' skeleton
// joints, the root joint), the root transform, and the body points and
// volumes of the human description.
struct alignas(16) SkeletonMapRoot {
  static constexpr const char* kStoredTypeName = "SkeletonMapRoot";
  RigDefinition definition;
  JointTransform rootTransform;
  BlobArray<HumanoidPoint> points;
  BlobArray<HumanoidVolume> volumes;
  // The human description as stored: always present. The definition names
  // it only when its skeleton has joints (the rig runtime takes a
  // definition with a human description to be a human rig).
  RigOffsetPtr<HumanDescription> humanRecord;

  void SyncHuman() {
    HumanDescription* human = humanRecord.Get();
    const bool isHuman = human != nullptr && human->skeleton.Get() != nullptr && human->skeleton->jointCount != 0;
    definition.human.Set(isHuman ? human : nullptr);
  }
};

// The allocator a skeleton map reads through: the arena, plus the first
// problem met on the way that the stored form alone shows.
class SkeletonMapReadContext final : public RigAllocator {
 public:
  explicit SkeletonMapReadContext(RigAllocator& arena) : arena_(arena) {}
  void* Allocate(size_t size, size_t alignment) override { return arena_.Allocate(size, alignment); }
  void Free(void* pointer) override { arena_.Free(pointer); }
  size_t RecordAllocation(size_t bytes, size_t count, size_t alignment, const char* typeName) override {
    return arena_.RecordAllocation(bytes, count, alignment, typeName);
  }
  void NoteProblem(const char* problem) {
    if (problem_.empty()) problem_ = problem;
  }
  const std::string& Problem() const { return problem_; }

 private:
  RigAllocator& arena_;
  std::string problem_;
};

namespace skeleton_map_detail {

template <class TransferFunction>
void NoteProblem(TransferFunction& transfer, const char* problem) {
  if constexpr (TransferFunction::kIsReading) {
    if (auto* context = dynamic_cast<SkeletonMapReadContext*>(ArchiveRigAllocator(transfer))) context->NoteProblem(problem);
  }
}

// n default elements from the allocator (announced first); null for 0 or
// on failure.
template <class T>
T* AllocateElements(RigAllocator* allocator, uint32_t n) {
  if (allocator == nullptr || n == 0) return nullptr;
  const uint64_t bytes = uint64_t{n} * sizeof(T);
  if (bytes > (uint64_t{1} << 31)) return nullptr;
  allocator->RecordAllocation(static_cast<size_t>(bytes), n, alignof(T), RigElementTypeName<T>());
  void* memory = allocator->Allocate(static_cast<size_t>(bytes), alignof(T));
  if (memory == nullptr) return nullptr;
  T* typed = static_cast<T*>(memory);
  for (uint32_t i = 0; i < n; ++i) new (typed + i) T();
  return typed;
}

}  // namespace skeleton_map_detail

// One element of a counted array, transferred through its view type.
template <class T>
struct RigElementView;

template <>
struct RigElementView<int32_t> {
  template <class TF>
  static void Transfer(TF& transfer, int32_t& value) { transfer.Transfer(value, kArrayElementFieldName); }
};
template <>
struct RigElementView<uint32_t> {
  template <class TF>
  static void Transfer(TF& transfer, uint32_t& value) { transfer.Transfer(value, kArrayElementFieldName); }
};
template <>
struct RigElementView<JointTransform> {
  static constexpr uint32_t kMinimumStoredBytes = 48;
  template <class TF>
  static void Transfer(TF& transfer, JointTransform& value) { transfer.Transfer(value, kArrayElementFieldName); }
};

// A skeleton node, stored as {parent, axes index}.
struct StoredSkeletonNode {
  static constexpr const char* kStoredTypeName = "SkeletonNode";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  RigSkeletonNode* node;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(node->parent, "parent");
    transfer.Transfer(node->axesIndex, "axes");
  }
};
template <>
struct RigElementView<RigSkeletonNode> {
  static constexpr uint32_t kMinimumStoredBytes = 8;
  template <class TF>
  static void Transfer(TF& transfer, RigSkeletonNode& value) {
    StoredSkeletonNode view{&value};
    transfer.Transfer(view, kArrayElementFieldName);
  }
};

// Joint axes, stored as five four-float values, the length and the kind
// (22 words).
struct StoredJointAxes {
  static constexpr const char* kStoredTypeName = "JointAxes";
  static constexpr uint32_t kMinimumStoredBytes = 88;
  JointAxes* axes;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(axes->preRotation, "preRotation");
    transfer.Transfer(axes->postRotation, "postRotation");
    transfer.Transfer(axes->sign, "sign");
    transfer.Transfer(axes->limitMin, "limitMin");
    transfer.Transfer(axes->limitMax, "limitMax");
    transfer.Transfer(axes->length, "length");
    transfer.Transfer(axes->kind, "kind");
  }
};
template <>
struct RigElementView<JointAxes> {
  static constexpr uint32_t kMinimumStoredBytes = 88;
  template <class TF>
  static void Transfer(TF& transfer, JointAxes& value) {
    StoredJointAxes view{&value};
    transfer.Transfer(view, kArrayElementFieldName);
  }
};
template <>
struct RigElementView<HumanoidPoint> {
  static constexpr uint32_t kMinimumStoredBytes = HumanoidPoint::kMinimumStoredBytes;
  template <class TF>
  static void Transfer(TF& transfer, HumanoidPoint& value) { transfer.Transfer(value, kArrayElementFieldName); }
};
template <>
struct RigElementView<HumanoidVolume> {
  static constexpr uint32_t kMinimumStoredBytes = HumanoidVolume::kMinimumStoredBytes;
  template <class TF>
  static void Transfer(TF& transfer, HumanoidVolume& value) { transfer.Transfer(value, kArrayElementFieldName); }
};

template <class T>
constexpr uint32_t RigElementMinimumBytes() {
  if constexpr (requires { RigElementView<T>::kMinimumStoredBytes; }) {
    return RigElementView<T>::kMinimumStoredBytes;
  } else {
    return sizeof(T);
  }
}

// An array held as a count somewhere and a relocatable pointer: stored as
// the count and the elements (a vector in layouts). A reader allocates the
// elements from the archive's allocator; a failed allocation leaves the
// array empty (count 0, null). With `count` null the count read is handed
// back in `readCount` and nothing stores it (the second of two arrays that
// share one count).
template <class T>
struct RigCountedArrayView {
  static constexpr const char* kStoredTypeName = kVectorTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 4;

  uint32_t* count;
  OffsetPointer<T>* elements;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    using View = RigElementView<T>;
    if constexpr (TransferFunction::kIsNamedReading) {
      uint32_t n = 0;
      if (!transfer.BeginArray(kArrayFieldName, kArrayTypeName, n)) return;
      Store(skeleton_map_detail::AllocateElements<T>(ArchiveRigAllocator(transfer), n), n);
      T* data = elements->Get();
      for (uint32_t i = 0; data != nullptr && i < *count && !transfer.IsBudgetExhausted(); ++i) {
        View::Transfer(transfer, data[i]);
      }
      transfer.EndArray();
    } else if constexpr (TransferFunction::kIsReading) {
      if (rig_detail::SkipDataImageForm(transfer)) return;
      uint32_t n = 0;
      transfer.ReadNumber(n);
      if (!transfer.Stream().CheckCount(n, RigElementMinimumBytes<T>())) n = 0;
      T* data = skeleton_map_detail::AllocateElements<T>(ArchiveRigAllocator(transfer), n);
      Store(data, n);
      for (uint32_t i = 0; i < n; ++i) {
        if (data != nullptr) {
          View::Transfer(transfer, data[i]);
        } else {
          T dropped{};
          View::Transfer(transfer, dropped);
        }
      }
    } else if constexpr (TransferFunction::kIsWriting) {
      T* data = elements->Get();
      uint32_t n = data == nullptr ? 0 : *count;
      transfer.Transfer(n, kArraySizeFieldName);
      for (uint32_t i = 0; i < n; ++i) View::Transfer(transfer, data[i]);
    } else if constexpr (TransferFunction::kIsBuildingLayout) {
      transfer.BeginArray(kArrayFieldName, kArrayTypeName, nullptr, kMetaPlain);
      T element{};
      View::Transfer(transfer, element);
      transfer.EndArray();
    }
    // Remapping: rig data holds no object references.
  }

  uint32_t readCount = 0;

 private:
  void Store(T* data, uint32_t n) {
    if (data == nullptr) n = 0;
    readCount = n;
    elements->Set(data);
    if (count != nullptr) *count = n;
  }
};

// The transfer of a record reached through an OffsetPointer, stored
// inline; a reader allocates a default record when the pointer is null.
// `View` wraps the record: View{T*}.Transfer(transfer).
template <class T, class View>
struct RigPointedRecordView {
  static constexpr const char* kStoredTypeName = View::kStoredTypeName;
  OffsetPointer<T>* pointer;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    T* target = pointer->Get();
    if constexpr (TransferFunction::kIsReading) {
      if (target == nullptr) {
        target = AllocateRigRecord<T>(ArchiveRigAllocator(transfer));
        if constexpr (requires { View::Initialise(target); }) {
          if (target != nullptr) View::Initialise(target);
        }
        pointer->Set(target);
      }
    }
    if (target != nullptr) {
      View view{target};
      view.Transfer(transfer);
    } else if constexpr (!TransferFunction::kIsRemapping) {
      T standIn{};
      View view{&standIn};
      view.Transfer(transfer);
    }
  }
};

// A skeleton: node count and nodes, id count and ids (the two counts must
// agree), axes count and axes.
struct StoredRigSkeleton {
  static constexpr const char* kStoredTypeName = "RigSkeleton";
  RigSkeleton* skeleton;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    RigCountedArrayView<RigSkeletonNode> nodes{&skeleton->jointCount, &skeleton->nodes};
    transfer.Transfer(nodes, "nodes");
    uint32_t idCount = skeleton->jointCount;
    RigCountedArrayView<uint32_t> ids{&idCount, &skeleton->ids};
    transfer.Transfer(ids, "ids");
    if constexpr (TransferFunction::kIsReading) {
      if (idCount != skeleton->jointCount || (idCount != 0 && skeleton->ids.IsNull())) {
        skeleton_map_detail::NoteProblem(transfer, "a skeleton's node and name counts differ");
        // Neither array may be walked further than the shorter one.
        skeleton->jointCount = std::min(idCount, skeleton->jointCount);
      }
    }
    RigCountedArrayView<JointAxes> axes{&skeleton->axesCount, &skeleton->axes};
    transfer.Transfer(axes, "axes");
  }
};

// A pose: count and transforms.
struct StoredJointPose {
  static constexpr const char* kStoredTypeName = "RigPose";
  JointPose* pose;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    RigCountedArrayView<JointTransform> transforms{&pose->count, &pose->transforms};
    transfer.Transfer(transforms, "transforms");
  }
};

// A hand: 15 finger joints, stored with their count.
struct StoredHumanoidHand {
  static constexpr const char* kStoredTypeName = "HumanoidHand";
  HandDescription* hand;

  // A fresh hand has no finger joints.
  static void Initialise(HandDescription* fresh) { HandDescriptionInit(*fresh); }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(hand->fingerJoints, "fingers");
  }
};

// The human description of a skeleton map with its body points and
// volumes (which live in the root record).
struct StoredHumanoid {
  static constexpr const char* kStoredTypeName = "HumanoidDescription";
  HumanDescription* human;
  SkeletonMapRoot* root;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(human->transform, "bodyTransform");
    RigPointedRecordView<RigSkeleton, StoredRigSkeleton> skeleton{&human->skeleton};
    transfer.Transfer(skeleton, "skeleton");
    RigPointedRecordView<JointPose, StoredJointPose> pose{&human->referencePose};
    transfer.Transfer(pose, "skeletonPose");
    RigPointedRecordView<HandDescription, StoredHumanoidHand> left{&human->hands[0]};
    transfer.Transfer(left, "leftHand");
    RigPointedRecordView<HandDescription, StoredHumanoidHand> right{&human->hands[1]};
    transfer.Transfer(right, "rightHand");
    RigCountedArrayView<HumanoidPoint> points{&root->points.count, &root->points.elements};
    transfer.Transfer(points, "points");
    RigCountedArrayView<HumanoidVolume> volumes{&root->volumes.count, &root->volumes.elements};
    transfer.Transfer(volumes, "volumes");
    transfer.Transfer(human->slots, "boneNode");
    transfer.Transfer(human->massWeights, "boneWeight");
    transfer.Transfer(human->furtherJoints, "boneVolume");
    transfer.Transfer(human->scale, "scale");
    transfer.Transfer(human->twist[0], "tuning0");
    transfer.Transfer(human->twist[1], "tuning1");
    transfer.Transfer(human->twist[2], "tuning2");
    transfer.Transfer(human->twist[3], "tuning3");
    transfer.Transfer(human->armStretch, "tuning4");
    transfer.Transfer(human->legStretch, "tuning5");
    transfer.Transfer(human->sideOffset, "tuning6");
    transfer.Transfer(human->hasHand[0], "leftHandFlag");
    transfer.Transfer(human->hasHand[1], "rightHandFlag");
    transfer.Align();
  }
};

// The root: skeleton, default pose, human description, human joints, root
// joint and root transform.
struct StoredSkeletonMapRoot {
  static constexpr const char* kStoredTypeName = SkeletonMapRoot::kStoredTypeName;
  SkeletonMapRoot* root;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    RigDefinition& d = root->definition;
    RigPointedRecordView<RigSkeleton, StoredRigSkeleton> skeleton{&d.skeleton};
    transfer.Transfer(skeleton, "skeleton");
    RigPointedRecordView<JointPose, StoredJointPose> pose{&d.defaultPose};
    transfer.Transfer(pose, "defaultPose");
    HumanDescription* human = root->humanRecord.Get();
    if constexpr (TransferFunction::kIsReading) {
      if (human == nullptr) {
        human = AllocateRigRecord<HumanDescription>(ArchiveRigAllocator(transfer));
        root->humanRecord.Set(human);
      }
    }
    HumanDescription standIn;
    StoredHumanoid humanoid{human != nullptr ? human : &standIn, root};
    transfer.Transfer(humanoid, "humanoid");
    RigCountedArrayView<int32_t> humanJoints{&d.humanJointCount, &d.humanJoints};
    transfer.Transfer(humanJoints, "humanoidNodes");
    transfer.Transfer(d.rootJoint, "rootNodeIndex");
    transfer.Transfer(root->rootTransform, "rootTransform");
    if constexpr (TransferFunction::kIsReading) root->SyncHuman();
  }
};

}  // namespace orrery

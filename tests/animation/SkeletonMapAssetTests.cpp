// The skeleton map asset stored and read back in every archive kind, its
// human bone and tuning queries, and maps whose stored data does not hold
// together refused with one error naming them.
#include <gtest/gtest.h>

#include <cstring>

#include "AnimationTestSupport.h"
#include "animation/SkeletonMapFixture.h"
#include "animation/rig/HumanRetarget.h"
#include "content/StoredObjectTestFiles.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"

namespace orrery::skeleton_map_asset_tests {
namespace {

using animation_test::ErrorCapture;
using skeleton_test::MapPtr;
using skeleton_test::NewHumanoidMap;
using skeleton_test::NewMap;
using test::StoredKind;

// Stores test skeleton maps, reads them back, and checks that the result matches the original, or
// that a spoiled map comes back empty with one error. ReadMapFile splits the stored bytes into
// blocks that point into the caller's vector, opens them as an object store and hands the object
// over in a MapPtr; null means that the file or the object could not be read. Maps come from
// NewHumanoidMap or NewMap, and edits to the root are followed by FinishEditing before the map is
// written or queried. The parameterised suites run one body over stored kinds, bones or ways to
// spoil a map.
MapPtr ReadMapFile(const std::vector<uint8_t>& bytes, int32_t localId = 1) {
  std::vector<const uint8_t*> blocks;
  // The last block may be shorter than the step; the total size passed to OpenFromMemory marks
  // where the data ends.
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
  ObjectStoreFile file;
  if (!file.OpenFromMemory("skeleton map test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
  if (object == nullptr) return nullptr;
  // An EXPECT, because an ASSERT returns without a value and cannot be used in a function that
  // returns a pointer.
  EXPECT_EQ(object->GetClassId(), SkeletonMapAsset::kClassId);
  return MapPtr(static_cast<SkeletonMapAsset*>(object));
}

class SkeletonMapStorage : public ::testing::TestWithParam<StoredKind> {};

TEST_P(SkeletonMapStorage, ReadsBackTheSkeletonPoseHumanAndNames) {
  MapPtr original = NewHumanoidMap("Walker");
  ASSERT_NE(original, nullptr);
  ASSERT_TRUE(original->IsValid());
  // Set after the fixture has finished the map, so the round trip also covers an edit made later.
  original->SetTuningValue(4, 0.125f);
  ErrorCapture errors;
  MapPtr read = ReadMapFile(test::WriteStoredObjectFile(*original, GetParam(), "notAMapField", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_TRUE(read->IsValid());
  // Writing both maps again and comparing the bytes covers all stored fields at once. The checks
  // below pin single values, which would also show a field that both writings lose alike.
  EXPECT_EQ(test::StoredObjectBytes(*read), test::StoredObjectBytes(*original));
  const SkeletonMapRoot& root = *read->GetRoot();
  const RigSkeleton& skeleton = *root.definition.skeleton;
  ASSERT_EQ(skeleton.jointCount, uint32_t{HumanTestRig::kCount});
  EXPECT_EQ(skeleton.nodes[HumanTestRig::kLowerArm2].parent, HumanTestRig::kUpperArm2);
  EXPECT_EQ(skeleton.ids[HumanTestRig::kHead], NameCrc32("Head"));
  EXPECT_EQ(skeleton.axesCount, HumanTestRig().skeleton.axesCount);
  EXPECT_FLOAT_EQ(root.definition.defaultPose->Data()[HumanTestRig::kLowerLeg1].translation[1], -0.45f);
  EXPECT_EQ(root.definition.rootJoint, HumanTestRig::kHips);
  // This offset, the human scale of 1.1, the points and the volume are the values FillHumanoidMap
  // writes; a change there has to be made here too.
  EXPECT_FLOAT_EQ(root.rootTransform.translation[1], 0.02f);
  EXPECT_TRUE(read->IsHuman());
  EXPECT_FLOAT_EQ(root.definition.human->scale, 1.1f);
  EXPECT_FLOAT_EQ(read->GetTuningValue(4), 0.125f);
  ASSERT_EQ(root.points.count, 2u);
  EXPECT_EQ(root.points[1].second, HumanTestRig::kNeck);
  ASSERT_EQ(root.volumes.count, 1u);
  EXPECT_EQ(root.volumes[0].kind, 2);
  EXPECT_FLOAT_EQ(root.volumes[0].sizes[0], 0.25f);
  EXPECT_EQ(read->GetNameTable().Find(NameCrc32("Hand.R")), "Hand.R");
  // A hash that belongs to no joint gives an empty string, not an error.
  EXPECT_EQ(read->GetNameTable().Find(NameCrc32("Tail")), "");
  // Only the native kind is held to a single arena block, whose recorded size has to cover all the
  // bytes in use.
  if (GetParam() == StoredKind::kNative) {
    EXPECT_EQ(read->GetArena().BlockCount(), 1u);
    EXPECT_GE(read->GetBlockSize(), read->GetArena().BytesInUse());
  }
}

TEST_P(SkeletonMapStorage, AMapThatIsNotHumanKeepsAHumanRecordWithoutJoints) {
  // With false, FillHumanoidMap stops after the skeleton and the names, so the human record exists
  // but receives no joints.
  MapPtr original = NewHumanoidMap("Crate", false);
  ErrorCapture errors;
  MapPtr read = ReadMapFile(test::WriteStoredObjectFile(*original, GetParam(), "x", 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_TRUE(read->IsValid());
  EXPECT_FALSE(read->IsHuman());
  // Two pointers tell the cases apart: the definition's human is null for such a map, while the
  // root's own record is still there after reading.
  EXPECT_EQ(read->GetRoot()->definition.human.Get(), nullptr);
  ASSERT_NE(read->GetRoot()->humanRecord.Get(), nullptr);
  EXPECT_EQ(read->GetHumanoidBoneNode(0), -1);
}

// The test name is built from the kind, so a failure shows which stored form broke.
INSTANTIATE_TEST_SUITE_P(Kinds, SkeletonMapStorage, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) {
                           return std::string(test::StoredKindName(info.param));
                         });

TEST(SkeletonMapNames, ADuplicateHashKeepsTheFirstName) {
  MapPtr original = NewHumanoidMap("Names");
  // Stored entries come in hash order, so a second entry of a hash can only
  // come from a file: edit the stored names.
  std::vector<uint8_t> bytes = test::WriteStoredObjectFile(*original, StoredKind::kNative, "x", 0);
  const std::string head = "Head";
  const uint32_t headHash = NameCrc32("Head");
  const std::string neck = "Neck";
  // Rename the hash of "Neck" to the hash of "Head" in the table.
  const uint32_t neckHash = NameCrc32("Neck");
  // Steps byte by byte, so the table is found at whatever alignment it has. An entry has its hash
  // first and its text 8 bytes on. The text is compared too because the skeleton's ids hold the
  // same hash, and those must stay as they are. The bound of 12 keeps the four text bytes inside
  // the buffer.
  for (size_t i = 0; i + 12 <= bytes.size(); ++i) {
    uint32_t word;
    std::memcpy(&word, &bytes[i], 4);
    if (word == neckHash && std::memcmp(&bytes[i + 8], neck.data(), 4) == 0) std::memcpy(&bytes[i], &headHash, 4);
  }
  ErrorCapture errors;
  MapPtr read = ReadMapFile(bytes);
  ASSERT_NE(read, nullptr);
  // The fixture inserts one name per joint; two of them now share a hash, so one is dropped.
  EXPECT_EQ(read->GetNameTable().Count(), size_t{HumanTestRig::kCount - 1});
  // Entries are stored in hash order: whichever of the two came first stays.
  const std::string kept = read->GetNameTable().Find(headHash);
  EXPECT_TRUE(kept == head || kept == neck) << kept;
  // No entry carries the old hash any more, whichever of the two names was kept.
  EXPECT_EQ(read->GetNameTable().Find(neckHash), "");
}

// ---------------------------------------------------------------------------
// Queries

struct BoneCase {
  // A bone number and the joint it should lead to, where -1 means that there is none.
  const char* name;
  int32_t bone;
  int32_t node;
};

class SkeletonMapBones : public ::testing::TestWithParam<BoneCase> {};

TEST_P(SkeletonMapBones, GiveTheHumanJointOfABone) {
  MapPtr map = NewHumanoidMap("Bones");
  EXPECT_EQ(map->GetHumanoidBoneNode(GetParam().bone), GetParam().node);
}

// The finger cases count from 24, three bones to a finger and fifteen to a hand: 27 = 24 + 3 is
// the base of the first index finger, 29 its tip, 39 = 24 + 15 the start of the second hand, and
// 54 = 24 + 30 lies past the end. Both ends of the range are tried, as well as bones inside it
// without a joint.
INSTANTIATE_TEST_SUITE_P(Bones, SkeletonMapBones,
                         ::testing::Values(BoneCase{"Hips", 0, HumanTestRig::kHips},
                                           BoneCase{"SecondHand", 18, HumanTestRig::kHand2},
                                           BoneCase{"MissingToes", 19, -1},
                                           BoneCase{"FirstThumbUnmapped", 24, -1},
                                           BoneCase{"FirstIndexBase", 27, HumanTestRig::kIndex1a},
                                           BoneCase{"FirstIndexTip", 29, HumanTestRig::kIndex1c},
                                           BoneCase{"SecondHandHasNoFingers", 39, -1},
                                           BoneCase{"PastTheLastBone", 54, -1},
                                           BoneCase{"Negative", -1, -1}),
                         [](const ::testing::TestParamInfo<BoneCase>& info) { return std::string(info.param.name); });

TEST(SkeletonMapQueries, AnEmptySkeletonMakesTheMapInvalidAndEveryQueryFail) {
  MapPtr map = NewMap("Empty");
  // Creates the root without adding a joint, so FinishEditing has a map to judge but finds it
  // unusable.
  map->MutableRoot();
  map->FinishEditing();
  EXPECT_FALSE(map->IsValid());
  EXPECT_EQ(map->GetRoot(), nullptr);
  EXPECT_EQ(map->GetHumanoidBoneNode(0), -1);
  // The value must be dropped, not kept for later: the getter answers 0 although 3 was set.
  map->SetTuningValue(0, 3.0f);
  EXPECT_EQ(map->GetTuningValue(0), 0.0f);
}

TEST(SkeletonMapQueries, TuningValuesZeroToSixAreSetAndOthersChangeNothing) {
  MapPtr map = NewHumanoidMap("Tuning");
  const float before5 = map->GetTuningValue(5);
  // 9 serves as a marker no tuning value holds beforehand, so finding it at any index would mean
  // that a write outside the range had landed on a real value.
  map->SetTuningValue(7, 9.0f);
  map->SetTuningValue(-1, 9.0f);
  for (int i = 0; i <= 6; ++i) EXPECT_NE(map->GetTuningValue(i), 9.0f) << i;
  // 6 is the last valid index; its neighbour 5 is compared with the value read before the first
  // write.
  map->SetTuningValue(6, 0.75f);
  EXPECT_EQ(map->GetTuningValue(6), 0.75f);
  EXPECT_EQ(map->GetTuningValue(5), before5);
}

TEST(SkeletonMapQueries, ADofRangeChangesOnlyItsAxisOfTheBonesJoint) {
  MapPtr map = NewHumanoidMap("Ranges");
  // The human skeleton is a separate copy from the definition's own skeleton, and it is the one
  // whose limits SetDofRange changes.
  const RigSkeleton& skeleton = *map->GetRoot()->definition.human->skeleton;
  const int32_t bone = human_slot::kUpperLeg1;
  const int32_t dof = BoneAxisToDof(bone, 1);
  // An ASSERT, since the rest of the test means nothing without a valid degree of freedom. The
  // next check confirms that the mapping also leads back to the bone.
  ASSERT_GE(dof, 0);
  EXPECT_EQ(DofToBone(dof), bone);
  // A reference into the live map, so it shows the change made below; the copy after it keeps the
  // old limits for comparison.
  const JointAxes& axes = skeleton.axes[static_cast<uint32_t>(skeleton.nodes[HumanTestRig::kUpperLeg1].axesIndex)];
  const JointAxes before = axes;
  map->SetDofRange(dof, -30.0f, 60.0f);
  // Limits are stored as the given range times kDofRangeUnit, in the lane of the chosen axis.
  EXPECT_NEAR(axes.limitMin[1], -30.0f * kDofRangeUnit, 1e-6);
  EXPECT_NEAR(axes.limitMax[1], 60.0f * kDofRangeUnit, 1e-6);
  // Lane 1 is the axis that was set, so the other three must match the copy exactly.
  for (int lane : {0, 2, 3}) {
    EXPECT_EQ(axes.limitMin[lane], before.limitMin[lane]) << lane;
    EXPECT_EQ(axes.limitMax[lane], before.limitMax[lane]) << lane;
  }
  // Degrees of freedom that lead to no joint with axes change nothing.
  map->SetDofRange(92, 1, 2);
  map->SetDofRange(-1, 1, 2);
  map->SetDofRange(BoneAxisToDof(24, 1), 1, 2);  // the first thumb is unmapped
  EXPECT_NEAR(axes.limitMax[1], 60.0f * kDofRangeUnit, 1e-6);
}

// ---------------------------------------------------------------------------
// Bad maps

struct BadMap {
  const char* name;
  // A plain function pointer; the lambdas in the table capture nothing and so convert to it.
  void (*spoil)(SkeletonMapAsset& map);
  // A piece of the error text that the refusal has to contain.
  const char* problem;
};

// The definition's skeleton and, below, the root's human record are separate data, so a case has
// to pick the one whose check it means to trip.
RigSkeleton& Skeleton(SkeletonMapAsset& m) { return *m.MutableRoot()->definition.skeleton; }
HumanDescription& Human(SkeletonMapAsset& m) { return *m.MutableRoot()->humanRecord; }

// Each case breaks one thing in an otherwise good map. A parent must come before its joint, so
// joint 3 under 7 and joint 1 under itself both fail. Root joint 25 is the nearest value past the
// end, as the joints run from 0 to 24. A missing bone is normally allowed, but missing hips are
// not.
const BadMap kBadMaps[] = {
    {"ParentAfterItsJoint", [](SkeletonMapAsset& m) { Skeleton(m).nodes[3].parent = 7; }, "is refused"},
    {"ParentLoop", [](SkeletonMapAsset& m) { Skeleton(m).nodes[1].parent = 1; }, "is refused"},
    {"AxesPastTheSkeleton", [](SkeletonMapAsset& m) { Skeleton(m).nodes[2].axesIndex = 900; }, "is refused"},
    {"NamesMissing", [](SkeletonMapAsset& m) { Skeleton(m).ids.Set(nullptr); }, "node and name counts differ"},
    {"ShortDefaultPose", [](SkeletonMapAsset& m) { m.MutableRoot()->definition.defaultPose->count = 3; },
     "default pose does not cover"},
    {"RootJointPastTheSkeleton", [](SkeletonMapAsset& m) { m.MutableRoot()->definition.rootJoint = 25; },
     "root joint lies outside"},
    {"HumanJointPastTheSkeleton", [](SkeletonMapAsset& m) { m.MutableRoot()->definition.humanJoints[4] = 4000; },
     "human joint names a joint outside"},
    {"HumanJointNegative", [](SkeletonMapAsset& m) { m.MutableRoot()->definition.humanJoints[4] = -9; },
     "human joint names a joint outside"},
    {"HumanListShort", [](SkeletonMapAsset& m) { m.MutableRoot()->definition.humanJointCount = 5; },
     "human joints are not all tied"},
    {"BoneNodePastTheHumanSkeleton", [](SkeletonMapAsset& m) { Human(m).slots[human_slot::kHead] = 300; },
     "is refused"},
    {"MissingHips", [](SkeletonMapAsset& m) { Human(m).slots[human_slot::kHips] = -1; }, "is refused"},
    {"FingerPastTheHumanSkeleton", [](SkeletonMapAsset& m) { Human(m).hands[0]->fingerJoints[3] = 77; },
     "is refused"},
    {"HumanPoseShort", [](SkeletonMapAsset& m) { Human(m).referencePose->count = 2; }, "is refused"},
};

class SkeletonMapRefused : public ::testing::TestWithParam<BadMap> {};

TEST_P(SkeletonMapRefused, WithOneErrorNamingItAndTheAssetLeftEmpty) {
  MapPtr original = NewHumanoidMap("Spoiled");
  GetParam().spoil(*original);
  // Ends the edit made by the case; the spoiled data stays in the map and is what gets stored.
  original->FinishEditing();
  for (StoredKind kind : test::kAllStoredKinds) {
    // Made anew for each kind, so the count of one applies to each read separately.
    ErrorCapture errors;
    MapPtr read = ReadMapFile(test::WriteStoredObjectFile(*original, kind, "x", 0));
    // A refused map still comes back as an object; it is its content that is rejected.
    ASSERT_NE(read, nullptr) << test::StoredKindName(kind);
    ASSERT_EQ(errors.Count(), 1u) << test::StoredKindName(kind) << errors.All();
    EXPECT_TRUE(errors.Contains("'Spoiled'")) << errors.All();
    EXPECT_TRUE(errors.Contains(GetParam().problem)) << errors.All();
    EXPECT_FALSE(read->IsValid());
    // Nothing half read may remain: the arena gives up its blocks and the name table is emptied
    // along with the root.
    EXPECT_EQ(read->GetArena().BlockCount(), 0u);
    EXPECT_EQ(read->GetNameTable().Count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SkeletonMapRefused, ::testing::ValuesIn(kBadMaps),
                         [](const ::testing::TestParamInfo<BadMap>& info) { return std::string(info.param.name); });

TEST(SkeletonMapRefused, AFileCutShortOrAHugeCountIsRefused) {
  MapPtr original = NewHumanoidMap("Cut");
  const std::vector<uint8_t> whole = test::StoredObjectBytes(*original);
  // Every cut of the stored object: the reader never reads past the object
  // and refuses it (or reads it whole).
  for (size_t cut = 8; cut < whole.size(); cut += 37) {
    std::vector<uint8_t> shortBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    MapPtr map = NewMap("Cut");
    ErrorCapture errors;
    ArchiveByteArray array(kLabelTempScratch);
    array.Reserve(static_cast<uint32_t>(shortBytes.size()));
    array.Resize(static_cast<uint32_t>(shortBytes.size()));
    std::memcpy(array.Data(), shortBytes.data(), shortBytes.size());
    ByteArrayPageSource source(array);
    BinaryObjectReader reader(kArchiveFileReferences | kArchiveObjectStoreFile);
    // The reader's range ends at the cut, so the missing tail is out of its reach.
    reader.Open(source, 0, array.Size());
    // Reads straight into the map, without the object store file around it, so the transfer code
    // itself has to notice the short data.
    map->TransferRead(reader);
    reader.Close();
    EXPECT_FALSE(map->IsValid()) << cut;
    // A count read from damaged data must not lead to a huge allocation. For a stored object of
    // 2000 bytes the arena may reach 16192 bytes and no more.
    EXPECT_LE(map->GetArena().TotalCapacity(), whole.size() * 4 + 8192) << cut;
  }
}

}  // namespace
}  // namespace orrery::skeleton_map_asset_tests

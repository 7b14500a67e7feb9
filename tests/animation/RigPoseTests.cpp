// Rig pose records (created through the allocator interface, relocatable)
// and the whole-pose operations, against double-precision references.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "animation/RigTestAllocator.h"
#include "animation/RigTestReference.h"
#include "animation/rig/BlobArena.h"
#include "animation/rig/PoseOperations.h"

namespace orrery::rig_pose_tests {
namespace {

using namespace rig_reference;

// A skeleton whose nodes and ids live in the test.
struct TestSkeleton {
  // The skeleton below points into the storage of these two vectors, so neither may grow or be
  // replaced once the constructor has run.
  std::vector<RigSkeletonNode> nodes;
  std::vector<uint32_t> ids;
  RigSkeleton skeleton;

  explicit TestSkeleton(std::vector<int32_t> parents) {
    for (int32_t p : parents) nodes.push_back({p, -1});
    // Ids are spaced by 7 from 1000 (1000, 1007, 1014, 1021), so an id can't be mistaken for a
    // joint index when a lookup returns one.
    for (size_t i = 0; i < parents.size(); ++i) ids.push_back(1000 + static_cast<uint32_t>(i) * 7);
    skeleton.jointCount = static_cast<uint32_t>(parents.size());
    // Set only after both loops: a push_back may reallocate a vector and leave a pointer taken
    // earlier dangling.
    skeleton.nodes.Set(nodes.data());
    skeleton.ids.Set(ids.data());
  }
};

struct RigPose : ::testing::Test {
  RecordingRigAllocator allocator;
  // The fixed seed gives the engine the same sequence in every run. Each test gets a new fixture,
  // so its draws don't depend on which tests ran before it.
  std::mt19937 random{31};

  // The pose comes from the fixture's allocator and belongs to the caller, who must return it to
  // that same allocator with JointPoseFree.
  JointPose* RandomPose(uint32_t n) {
    JointPose* pose = JointPoseCreate(n, allocator);
    for (uint32_t i = 0; i < n; ++i) (*pose)[i] = RandomTransform(random);
    return pose;
  }
  // Runs after each test of this fixture. The live count is not checked here, so a test about
  // leaks has to compare it in its own body.
  void TearDown() override {
    EXPECT_EQ(allocator.Unannounced(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
    EXPECT_EQ(allocator.Misaligned(), 0u);
  }
};

TEST_F(RigPose, CreatedPosesHoldDefaultTransformsAndFreeEveryBlock) {
  JointPose* pose = JointPoseCreate(5, allocator);
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->count, 5u);
  // The transforms hold four-float SIMD values, which need 16-byte alignment.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pose->Data()) % 16, 0u);
  // A tolerance of 0.0 asks for the exact default values, not close ones.
  for (uint32_t i = 0; i < 5; ++i) ExpectTransformNear((*pose)[i], JointTransform{}, 0.0);
  EXPECT_EQ(allocator.LastText(), kRigAllocationText);
  JointPoseFree(pose, allocator);
  EXPECT_EQ(allocator.Live(), 0u);

  // No joints: no transform array, and only the record is allocated.
  JointPose* empty = JointPoseCreate(0, allocator);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->transforms.IsNull());
  EXPECT_EQ(allocator.Live(), 1u);
  JointPoseFree(empty, allocator);
  // Freeing a null pose must be accepted; the live count after it shows that nothing else was
  // released or left over.
  JointPoseFree(nullptr, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST_F(RigPose, AFailedArrayAllocationGivesNoPoseAndLeaksNothing) {
  // Lets one allocation succeed and fails the next: the record is obtained, its transform array is
  // not. The create must then give the record back, which the live count of 0 shows.
  allocator.FailAfter(1);
  EXPECT_EQ(JointPoseCreate(4, allocator), nullptr);
  EXPECT_EQ(allocator.Live(), 0u);
  EXPECT_EQ(JointTransformArrayCreate(allocator, 0), nullptr);
  int32_t* pairs = nullptr;
  // A negative count switches the failures off again, so the pair array below can be allocated.
  allocator.FailAfter(-1);
  pairs = RigIndexPairArrayCreate(allocator, 3);
  ASSERT_NE(pairs, nullptr);
  // Three pairs are six integers, and every one starts at -1 rather than 0, since 0 would be a
  // usable index.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pairs[i], -1);
  allocator.Free(pairs);
}

TEST_F(RigPose, APoseBlockCopiedAsBytesResolvesInsideTheCopy) {
  BlobArena arena;
  // The arena stands in as the allocator. The pose is not freed by itself, because its memory
  // belongs to the arena.
  JointPose* pose = JointPoseCreate(3, arena);
  (*pose)[2].translation = SimdFloat4(1, 2, 3, 0);
  // The record and its array lie in the arena's first block: copy it all.
  BlobArena::Block* block = arena.FirstBlock();
  // The copy needs the same 16-byte alignment as the original, or the transforms inside it would
  // be misaligned.
  alignas(16) static uint8_t copy[8192];
  const size_t used = static_cast<size_t>(arena.Position() - block->data);
  ASSERT_LE(used, sizeof(copy));
  std::memcpy(copy, block->data, used);
  // The record keeps its offset from the start of the block, so the same offset leads to it in the
  // copy.
  auto* moved = reinterpret_cast<JointPose*>(copy + (reinterpret_cast<uint8_t*>(pose) - block->data));
  EXPECT_EQ(moved->count, 3u);
  // A stored absolute address would still lead into the arena's block and fail these two bounds. A
  // reference that moves with its record lands inside the copied bytes.
  EXPECT_GE(reinterpret_cast<uint8_t*>(moved->Data()), copy);
  EXPECT_LT(reinterpret_cast<uint8_t*>(moved->Data()), copy + used);
  EXPECT_EQ((*moved)[2].translation[1], 2.0f);
}

TEST_F(RigPose, LocalToGlobalComposesDownTheHierarchy) {
  // Two branches, joints not in depth-first order.
  TestSkeleton s({-1, 0, 0, 1, 2, 3, 1});
  JointPose* local = RandomPose(7);
  JointPose* global = JointPoseCreate(7, allocator);
  PoseLocalToGlobal(s.skeleton, *local, *global);
  // A single pass in index order is enough because each parent here has a lower index than its
  // child. Joint 5, for example, hangs from 3, 3 from 1 and 1 from 0, so expected[3] is finished
  // before joint 5 needs it.
  std::vector<JointTransform> expected(7);
  for (uint32_t i = 0; i < 7; ++i) {
    const int32_t p = s.nodes[i].parent;
    expected[i] = p < 0 ? (*local)[i] : ReferenceCompose(expected[p], (*local)[i]);
  }
  // The tolerance is wider than for a single composition because rounding builds up along the
  // chain: joint 5 is the result of three compositions.
  for (uint32_t i = 0; i < 7; ++i) ExpectTransformNear((*global)[i], expected[i], 1e-4);
  JointPoseFree(local, allocator);
  JointPoseFree(global, allocator);
}

TEST_F(RigPose, ParentsThatAreNotBelowTheirJointAreTreatedAsRoots) {
  // Joint 1 names the later joint 5, which is also past the end, joint 3 names 99 and joint 4
  // names -7, so all three count as roots. Joint 2 has the valid parent 1.
  TestSkeleton s({-1, 5, 1, 99, -7});
  JointPose* local = RandomPose(5);
  JointPose* global = JointPoseCreate(5, allocator);
  PoseLocalToGlobal(s.skeleton, *local, *global);
  ExpectTransformNear((*global)[1], (*local)[1], 0.0);
  // Joint 1 counts as a root, so its global transform equals its local one and can serve directly
  // as the parent here.
  ExpectTransformNear((*global)[2], ReferenceCompose((*local)[1], (*local)[2]), 1e-5);
  ExpectTransformNear((*global)[3], (*local)[3], 0.0);
  ExpectTransformNear((*global)[4], (*local)[4], 0.0);
  // The id is 1000 + 21 = 1021, which belongs to joint 3. The next lookup uses 5, which is no
  // joint's id, and gets -1.
  EXPECT_EQ(FindJointById(s.skeleton, 1000 + 3 * 7), 3);
  EXPECT_EQ(FindJointById(s.skeleton, 5), -1);
  JointPoseFree(local, allocator);
  JointPoseFree(global, allocator);
}

TEST_F(RigPose, CopiesTakeTheShorterCountAndFlaggedJointsOnly) {
  JointPose* a = RandomPose(4);
  JointPose* b = JointPoseCreate(2, allocator);
  // The source has four joints and the target two, so only the first two are copied.
  JointPoseCopy(*a, *b);
  ExpectTransformNear((*b)[1], (*a)[1], 0.0);
  JointPose* c = JointPoseCreate(4, allocator);
  // Joints 0 and 2 carry kInMask and are copied. Joint 1 has no flags and joint 3 only
  // kLayerDrives, so both must keep the default transform.
  const uint32_t flags[4] = {joint_flags::kInMask, 0, joint_flags::kInMask | 1, joint_flags::kLayerDrives};
  JointPoseCopyFlagged(*a, *c, flags);
  ExpectTransformNear((*c)[0], (*a)[0], 0.0);
  ExpectTransformNear((*c)[1], JointTransform{}, 0.0);
  ExpectTransformNear((*c)[2], (*a)[2], 0.0);
  ExpectTransformNear((*c)[3], JointTransform{}, 0.0);
  // Entry 0 sends b's joint 0 to joint 3 of c. Index 40 has no joint in c, so that entry has
  // nowhere to land. As b's joint 0 was copied from a, the check compares with a.
  const int32_t indices[2] = {3, 40};
  JointPoseScatter(*b, *c, 2, indices);
  ExpectTransformNear((*c)[3], (*a)[0], 0.0);
  for (JointPose* p : {a, b, c}) JointPoseFree(p, allocator);
}

TEST_F(RigPose, BlendMatchesTheWeightedReferenceAndFillsMissingWeightWithIdentity) {
  JointPose* a = RandomPose(6);
  JointPose* b = RandomPose(6);
  JointPose* out = JointPoseCreate(6, allocator);
  const JointPose* poses[2] = {a, b};
  // The weights add up to 0.75, so the remaining 0.25 has to come from the identity.
  const float weights[2] = {0.3f, 0.45f};
  PoseBlend(*out, poses, weights, 2);
  for (uint32_t i = 0; i < 6; ++i) {
    const JointTransform pair[2] = {(*a)[i], (*b)[i]};
    ExpectTransformNear((*out)[i], ReferenceAverage(pair, weights, 2), 3e-5);
  }
  const float one[1] = {1.0f};
  PoseBlend(*out, poses, one, 1);
  for (uint32_t i = 0; i < 6; ++i) ExpectTransformNear((*out)[i], (*a)[i], 2e-6);
  const float half[1] = {0.5f};
  PoseBlend(*out, poses, half, 1);
  // Half of each rotation comes from the identity on its own side.
  for (uint32_t i = 0; i < 6; ++i) {
    const SimdFloat4 q = (*a)[i].rotation;
    // q and -q are the same rotation, so the identity is taken with the sign of q's w. With w =
    // -0.6 the sum is -0.3 - 0.5 = -0.8; adding +0.5 would give 0.2 and turn the blend the long
    // way round.
    const float identity = q[3] < 0.0f ? -0.5f : 0.5f;
    ExpectRotationNear((*out)[i].rotation,
                       ReferenceNormalize(SimdFloat4(0.5f * q[0], 0.5f * q[1], 0.5f * q[2], 0.5f * q[3] + identity)),
                       2e-6);
  }
  // No poses: identity everywhere, never 0 / 0.
  PoseBlend(*out, poses, weights, 0);
  ExpectTransformNear((*out)[3], JointTransform{}, 1e-6);
  for (JointPose* p : {a, b, out}) JointPoseFree(p, allocator);
}

// Weights summing below 1 fill with the identity on the side of the
// weighted sum: one pose at the case's weight, and the same turn split over
// two poses stored with opposite signs.
struct RigPoseIdentityFill : ::testing::TestWithParam<IdentityFillCase> {
  // This suite doesn't derive from RigPose and so has no shared TearDown; the test checks the
  // allocator itself at its end.
  RecordingRigAllocator allocator;
};

TEST_P(RigPoseIdentityFill, MatchesSlerpFromTheIdentityForEitherSign) {
  const IdentityFillCase& c = GetParam();
  const SimdFloat4 turn = StoredTurn(c);
  // Negating all four components gives the same rotation stored with the other sign.
  const SimdFloat4 opposite(-turn[0], -turn[1], -turn[2], -turn[3]);
  JointPose* a = JointPoseCreate(3, allocator);
  JointPose* b = JointPoseCreate(3, allocator);
  JointPose* out = JointPoseCreate(3, allocator);
  for (uint32_t j = 0; j < 3; ++j) {
    (*a)[j].rotation = turn;
    (*a)[j].translation = SimdFloat4(1.0f + j, 0.5f, -2.0f, 0.0f);
    (*b)[j].rotation = opposite;
    (*b)[j].translation = (*a)[j].translation;
  }
  const JointPose* one[1] = {a};
  const float weight[1] = {c.weight};
  PoseBlend(*out, one, weight, 1);
  for (uint32_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    ExpectIdentityFill((*out)[j].rotation, c);
  }
  const JointPose* split[2] = {a, b};
  // The halves add up to the case's weight, so the result must equal the single-pose blend. Adding
  // turn and its negation without aligning their signs would cancel to zero and leave only the
  // identity.
  const float halves[2] = {0.5f * c.weight, 0.5f * c.weight};
  PoseBlend(*out, split, halves, 2);
  for (uint32_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    ExpectIdentityFill((*out)[j].rotation, c);
  }
  for (JointPose* p : {a, b, out}) JointPoseFree(p, allocator);
  EXPECT_EQ(allocator.Unannounced(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Turns, RigPoseIdentityFill, ::testing::ValuesIn(kIdentityFillCases), IdentityFillCaseName);

TEST_F(RigPose, MaskedLerpAndAddTouchOnlyMaskedDrivenJoints) {
  JointPose* base = RandomPose(3);
  JointPose* source = RandomPose(3);
  // Joint 1 is in the mask but not driven, so it has to stay at its base value in every step
  // below.
  const uint32_t flags[3] = {joint_flags::kMaskedAndDriven, joint_flags::kInMask, joint_flags::kMaskedAndDriven};
  JointPose* d = JointPoseCreate(3, allocator);
  JointPoseCopy(*base, *d);
  PoseLerpMasked(*d, *source, 1.0f, flags);
  ExpectTransformNear((*d)[0], (*source)[0], 0.0);
  ExpectTransformNear((*d)[1], (*base)[1], 0.0);
  // The lerp writes into d, so d is reset to the base before each new weight.
  JointPoseCopy(*base, *d);
  PoseLerpMasked(*d, *source, 0.25f, flags);
  ExpectTransformNear((*d)[2], ReferenceInterpolate((*base)[2], (*source)[2], 0.25), 2e-5);
  JointPoseCopy(*base, *d);
  PoseLerpMasked(*d, *source, 0.0f, flags);
  ExpectTransformNear((*d)[0], (*base)[0], 0.0);
  // The lerp at weight 0 left d equal to the base, so the add can start from it without another
  // copy.
  PoseAddMasked(*d, *source, 0.5f, flags);
  // The scaled source is applied on the right of the base, in the base joint's own space; swapping
  // the two would give a different result.
  ExpectTransformNear((*d)[0], ReferenceCompose((*base)[0], ReferenceScale((*source)[0], 0.5)), 3e-5);
  ExpectTransformNear((*d)[1], (*base)[1], 0.0);
  for (JointPose* p : {base, source, d}) JointPoseFree(p, allocator);
}

TEST_F(RigPose, RelativeOfAPoseToItselfIsIdentity) {
  JointPose* a = RandomPose(4);
  JointPose* out = JointPoseCreate(4, allocator);
  PoseRelative(*out, *a, *a);
  for (uint32_t i = 0; i < 4; ++i) ExpectTransformNear((*out)[i], JointTransform{}, 2e-6);
  JointPoseFree(a, allocator);
  JointPoseFree(out, allocator);
}

TEST_F(RigPose, CentreAveragesSelectedJointsWithinTheDepthLimit) {
  TestSkeleton s({-1, 0, 1, 2});
  JointPose* pose = JointPoseCreate(4, allocator);
  for (uint32_t i = 0; i < 4; ++i) (*pose)[i].translation = SimdFloat4(float(i), 2.0f * i, 0, 0);
  const uint32_t flags[4] = {joint_flags::DrivenChannelBit(0), joint_flags::DrivenChannelBit(7) /* not counted */,
                             joint_flags::DrivenChannelBit(10), joint_flags::DrivenChannelBit(4)};
  // Without a limit, joints 0, 2 and 3 count: x = (0 + 2 + 3) / 3 = 5/3 and y = (0 + 4 + 6) / 3 =
  // 10/3. Joint 1 is left out because its only bit is channel 7.
  ExpectNear3(PoseCentre(s.skeleton, *pose, flags, -1), SimdFloat4(5.0f / 3, 10.0f / 3, 0, 0), 1e-6);
  // A limit of 3 also drops joint 3, the deepest in the chain. Joints 0 and 2 remain and average
  // to (1, 2).
  ExpectNear3(PoseCentre(s.skeleton, *pose, flags, 3), SimdFloat4(1, 2, 0, 0), 1e-6);
  const uint32_t none[4] = {};
  // With no joint selected there is nothing to divide by, and the result must be the default
  // vector, not NaN.
  ExpectNear4(PoseCentre(s.skeleton, *pose, none, -1), SimdFloat4(), 0.0);
  JointPoseFree(pose, allocator);
}

}  // namespace
}  // namespace orrery::rig_pose_tests

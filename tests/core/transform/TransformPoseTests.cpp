/*
 * Checks the pose arithmetic of transform hierarchies: scale kinds, local and world matrices,
 * their inverses, and the calls that move, turn, aim, align and snap a transform. Apart from the
 * classification table, the tests build small parent chains from bare transforms, set local values
 * and read world results back. Expected values come from products composed separately with the
 * test helpers, from hand-worked numbers, or from undoing one call with its opposite. World
 * matrices are cached and rebuilt on reading, so the order of writes and reads matters in the
 * tests that change a parent between two queries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/math/RotationConversions.h"
#include "core/transform/TransformComponent.h"
#include "TransformTestSupport.h"

namespace transform_pose_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// The kinds are bits: 0 is unit, 1 uniform, 2 non-uniform, and 4 is added for mirroring, so 6
// reads as non-uniform and mirrored.
TEST(TransformScaleKind, ClassifiesLocalScales) {
  struct Case {
    Vector3 scale;
    uint8_t kind;
  };
  // An odd number of negative components mirrors: {-1, -2, 3} has two, which cancel to plain 2.
  // Three equal negatives such as {-2, -2, -2} give 6, not uniform, although the components match.
  // A deviation of 0.000001 from one still counts as unit.
  const Case cases[] = {{{1, 1, 1}, 0},        {{2, 2, 2}, 1},   {{-2, -2, -2}, 6}, {{1, 2, 3}, 2},
                        {{-1, 2, 3}, 6},       {{-1, -2, 3}, 2}, {{1, 1, 1.000001f}, 0}, {{-1, -1, -1}, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyScale(c.scale), c.kind) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
}

// The matrix getter returns the scale kind along with the matrix. Comparison is by bits, so a unit
// scale must give exactly what SetTR gives, with no rounding from a multiplication by one.
TEST_F(TransformTest, UnitScaleBuildsTheLocalMatrixWithoutScale) {
  TransformComponent* t = Bare();
  const Quaternion q = AxisDegrees({0, 1, 0}, 30);
  t->SetLocalPositionAndRotation({1, 2, 3}, q);
  Matrix4x4 local;
  EXPECT_EQ(t->GetLocalMatrix(local), kScaleKindUnit);
  Matrix4x4 expected;
  expected.SetTR({1, 2, 3}, q);
  EXPECT_TRUE(SameBits(local, expected));
  t->SetLocalScale({2, 2, 2});
  EXPECT_EQ(t->GetLocalMatrix(local), kScaleKindUniform);
  EXPECT_TRUE(SameBits(local, TRS({1, 2, 3}, q, {2, 2, 2})));
}

// The mirrored bit toggles along the chain instead of accumulating. The parent flips x and the
// child flips y, so the child's world matrix keeps its handedness and reports non-uniform alone,
// while the parent still reports the mirroring.
TEST_F(TransformTest, TwoMirroringsCancelAlongTheChain) {
  TransformComponent* parent = Bare();
  TransformComponent* child = Bare(parent);
  parent->SetLocalScale({-1, 1, 1});
  child->SetLocalScale({1, -1, 1});
  Matrix4x4 world;
  EXPECT_EQ(parent->GetWorldMatrix(world), kScaleKindNonUniform | kScaleKindMirrored);
  EXPECT_EQ(child->GetWorldMatrix(world), kScaleKindNonUniform);
  Vector3 p;
  Quaternion q;
  EXPECT_EQ(child->GetWorldPositionRotationAndScaleKind(p, q), kScaleKindNonUniform);
  // A uniform child under a uniform parent stays uniform; under a
  // non-uniform parent it is non-uniform only.
  child->SetLocalScale({3, 3, 3});
  // The child's world matrix has already been read, so each parent write here must also make the
  // child's cached result stale. With 3 under 2 the world scale is 6 on every axis, hence uniform.
  parent->SetLocalScale({2, 2, 2});
  EXPECT_EQ(child->GetWorldMatrix(world), kScaleKindUniform);
  parent->SetLocalScale({1, 2, 1});
  EXPECT_EQ(child->GetWorldMatrix(world), kScaleKindNonUniform);
}

// Parents multiply from the left: root times middle times leaf. Reading the leaf rebuilds and
// validates its stale ancestors too, and a later change invalidates only the changed transform and
// what hangs below it.
TEST_F(TransformTest, WorldMatrixIsTheChainProductAndIsRebuiltOnlyAfterChanges) {
  TransformComponent* root = Bare();
  TransformComponent* middle = Bare(root);
  TransformComponent* leaf = Bare(middle);
  root->SetLocalTRS({1, 0, 0}, AxisDegrees({0, 0, 1}, 90), {2, 2, 2});
  middle->SetLocalTRS({0, 3, 0}, AxisDegrees({1, 0, 0}, 45), {1, 1, 1});
  leaf->SetLocalTRS({0, 0, 5}, AxisDegrees({0, 1, 0}, 10), {1, 2, 3});
  // Reads the local values at each call, so the same lambda yields the new expectation after the
  // middle transform has moved.
  auto expected = [&] {
    return Product(Product(TRS(root->GetLocalPosition(), root->GetLocalRotation(), root->GetLocalScale()),
                           TRS(middle->GetLocalPosition(), middle->GetLocalRotation(), middle->GetLocalScale())),
                   TRS(leaf->GetLocalPosition(), leaf->GetLocalRotation(), leaf->GetLocalScale()));
  };
  Matrix4x4 world;
  EXPECT_EQ(leaf->GetWorldMatrix(world), kScaleKindNonUniform);
  ExpectMatrixNear(world, expected(), 1e-4f);
  EXPECT_TRUE(root->IsWorldMatrixValid() && middle->IsWorldMatrixValid() && leaf->IsWorldMatrixValid());
  ExpectVectorNear(world.GetPosition(), leaf->GetWorldPosition(), 1e-4f);

  // Moving the middle transform leaves the root's cache usable, while the leaf goes stale although
  // none of its own local values changed.
  middle->SetLocalPosition({0, -3, 1});
  EXPECT_TRUE(root->IsWorldMatrixValid());
  EXPECT_FALSE(middle->IsWorldMatrixValid());
  EXPECT_FALSE(leaf->IsWorldMatrixValid());
  leaf->GetWorldMatrix(world);
  ExpectMatrixNear(world, expected(), 1e-4f);
}

// One read caches at most 32 levels of a stale chain. The levels above still contribute to the
// result but stay stale, so correctness must not depend on every ancestor having become valid.
TEST_F(TransformTest, DeepStaleChainRebuildsTheLowestThirtyTwoLevels) {
  std::vector<TransformComponent*> chain;
  for (int i = 0; i < 40; ++i) {
    chain.push_back(Bare(chain.empty() ? nullptr : chain.back()));
    // Every fourth level scales by 1.01 and the others by one, so the whole chain stays uniform,
    // with a total of 1.01 to the tenth power, about 1.105.
    chain.back()->SetLocalTRS({0.1f, 0.2f * (i % 3), 0.05f},
                              AxisDegrees(NormalizeVector3(Vector3(1.0f, static_cast<float>(i % 5), 2.0f)), 3.0f),
                              i % 4 == 0 ? Vector3(1.01f, 1.01f, 1.01f) : Vector3(1, 1, 1));
  }
  Matrix4x4 expected = TRS(chain[0]->GetLocalPosition(), chain[0]->GetLocalRotation(), chain[0]->GetLocalScale());
  for (int i = 1; i < 40; ++i)
    expected = Product(expected,
                       TRS(chain[i]->GetLocalPosition(), chain[i]->GetLocalRotation(), chain[i]->GetLocalScale()));
  Matrix4x4 world;
  EXPECT_EQ(chain.back()->GetWorldMatrix(world), kScaleKindUniform);
  ExpectMatrixNear(world, expected, 1e-4f);
  // Of 40 levels the lowest 32 are cached: 40 - 32 = 8, so indices 0 to 7 remain stale and 8 to 39
  // are valid.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(chain[i]->IsWorldMatrixValid(), i >= 8) << i;
  // The valid part answers from its cache from now on.
  chain.back()->GetWorldMatrix(world);
  ExpectMatrixNear(world, expected, 1e-4f);
}

// Three paths must agree for unit, uniform, non-uniform and mirrored scales: the point functions,
// the world matrix and the full inverse matrix.
TEST_F(TransformTest, InverseTransformPointUndoesTransformPoint) {
  const Vector3 scales[] = {{1, 1, 1}, {2, 2, 2}, {1, 2, 3}, {-1, 2, 0.5f}, {-3, -3, -3}};
  for (const Vector3& scale : scales) {
    TransformComponent* parent = Bare();
    TransformComponent* child = Bare(parent);
    parent->SetLocalTRS({4, -1, 2}, AxisDegrees({0, 1, 0}, 35), scale);
    // The child takes the parent's scale with its components rotated, {1, 2, 3} becoming {3, 1,
    // 2}, so a mix-up of axes or of levels shows in the result.
    child->SetLocalTRS({1, 2, 3}, AxisDegrees({1, 0, 0}, -60), Vector3(scale.z, scale.x, scale.y));
    const Vector3 point(0.5f, -7, 3);
    ExpectVectorNear(child->InverseTransformPoint(child->TransformPoint(point)), point, 1e-4f);
    Matrix4x4 world;
    child->GetWorldMatrix(world);
    ExpectVectorNear(child->TransformPoint(point), world.MultiplyPoint3(point), 1e-4f);
    // The full world-to-local matrix inverts the world matrix.
    Matrix4x4 inverse;
    child->GetWorldToLocalMatrix(inverse);
    ExpectMatrixNear(Product(inverse, world), Matrix4x4::Identity(), 1e-4f);
  }
}

// A zero scale component is inverted to zero instead of being divided by. World x of 5 therefore
// becomes 0, while y, with scale one, keeps its 5.
TEST_F(TransformTest, ZeroScaleDoesNotSendPointsToInfinity) {
  TransformComponent* t = Bare();
  t->SetLocalScale({0, 1, 1});
  const Vector3 local = t->InverseTransformPoint({5, 5, 5});
  EXPECT_EQ(local.x, 0.0f);
  EXPECT_EQ(local.y, 5.0f);
}

// Setters in world space have to solve for the local value under the current parent, so the checks
// read the local result as well as the world one.
TEST_F(TransformTest, WorldRotationAndDirectionsFollowTheParents) {
  TransformComponent* parent = Bare();
  TransformComponent* child = Bare(parent);
  parent->SetLocalRotation(AxisDegrees({0, 0, 1}, 90));
  child->SetLocalRotation(AxisDegrees({0, 0, 1}, 90));
  ExpectSameRotation(child->GetWorldRotation(), AxisDegrees({0, 0, 1}, 180));
  ExpectVectorNear(child->TransformDirection({1, 0, 0}), {-1, 0, 0});
  ExpectVectorNear(child->InverseTransformDirection({-1, 0, 0}), {1, 0, 0});
  // The parent is turned 90 degrees about z, so a world identity needs the opposite turn, -90, as
  // local rotation.
  child->SetWorldRotation(Quaternion::Identity());
  ExpectSameRotation(child->GetLocalRotation(), AxisDegrees({0, 0, 1}, -90));
  // The parent's turn carries local x onto world y, so world (0, 5, 0) is stored as local (5, 0,
  // 0).
  child->SetWorldPosition({0, 5, 0});
  ExpectVectorNear(child->GetLocalPosition(), {5, 0, 0});
  ExpectVectorNear(child->GetWorldPosition(), {0, 5, 0});
}

// For a non-uniform chain the world matrix is split so that rigid times scale gives it back. The
// child is turned 20 degrees about x under a parent stretched in y, so the second factor carries
// shear and is not merely diagonal.
TEST_F(TransformTest, NonUniformWorldScaleSplitsIntoARigidAndAScaleMatrix) {
  TransformComponent* parent = Bare();
  TransformComponent* child = Bare(parent);
  parent->SetLocalTRS({1, 2, 3}, AxisDegrees({0, 1, 0}, 30), {1, 3, 1});
  child->SetLocalTRS({0, 1, 0}, AxisDegrees({1, 0, 0}, 20), {2, 2, 2});
  Matrix4x4 rigid;
  Matrix4x4 scale;
  float uniform = 0;
  EXPECT_EQ(child->ComputeWorldMatrixAndScaleFlags(rigid, scale, uniform), kScaleKindNonUniform);
  // The uniform factor is one for a non-uniform chain, since the scale matrix already holds the
  // whole scale. In the uniform case below it is 3 * 2 = 6 and the scale matrix is identity
  // instead.
  EXPECT_EQ(uniform, 1.0f);
  Matrix4x4 world;
  child->GetWorldMatrix(world);
  ExpectMatrixNear(Product(rigid, scale), world, 1e-4f);
  Matrix4x4 shear;
  child->GetWorldScaleShearMatrix(shear);
  ExpectMatrixNear(shear, scale, 1e-4f);
  // Uniform chains keep the matrix whole and report the product of scales.
  parent->SetLocalScale({3, 3, 3});
  EXPECT_EQ(child->ComputeWorldMatrixAndScaleFlags(rigid, scale, uniform), kScaleKindUniform);
  EXPECT_FLOAT_EQ(uniform, 6.0f);
  EXPECT_TRUE(scale.IsIdentity());
  ExpectVectorNear(child->GetApproximateWorldScale(), {6, 6, 6}, 1e-4f);
}

// The target is the parent's rotation with a world scale of 6. Under a parent scaled by 2 this
// leaves a local scale of 6 / 2 = 3, and the stored scale kind must follow.
TEST_F(TransformTest, WorldRotationScaleSetsTheLocalScale) {
  TransformComponent* parent = Bare();
  TransformComponent* child = Bare(parent);
  parent->SetLocalTRS({0, 0, 0}, AxisDegrees({0, 1, 0}, 40), {2, 2, 2});
  Matrix3x3 target = QuaternionToMatrix3x3(parent->GetWorldRotation());
  Matrix3x3 s;
  s.SetScale({6, 6, 6});
  target.MultiplyInPlace(s);
  child->SetWorldRotationScale(target);
  ExpectVectorNear(child->GetLocalScale(), {3, 3, 3}, 1e-4f);
  EXPECT_EQ(child->GetLocalScaleKind(), kScaleKindUniform);
  // A singular parent inverts to zeros, and so does the scale.
  parent->SetLocalScale({0, 0, 0});
  child->SetWorldRotationScale(target);
  ExpectVectorNear(child->GetLocalScale(), {0, 0, 0});
}

// Turns about world and parent axes multiply from the left, onto the world and the local rotation
// respectively. An axis that is too short to normalise, such as one of length 0.0001, leaves the
// rotation exactly as it was.
TEST_F(TransformTest, RotationsAboutParentAndWorldAxes) {
  TransformComponent* parent = Bare();
  TransformComponent* child = Bare(parent);
  parent->SetLocalRotation(AxisDegrees({0, 1, 0}, 90));
  child->RotateAroundWorldAxis({0, 0, 2}, kPi / 2);  // normalised first
  ExpectSameRotation(child->GetWorldRotation(),
                     MultiplyQuaternion(AxisDegrees({0, 0, 1}, 90), AxisDegrees({0, 1, 0}, 90)));
  const Quaternion before = child->GetLocalRotation();
  child->RotateAroundParentAxis({0, 0, 0}, 1.0f);  // degenerate: nothing
  child->RotateAroundWorldAxis({0, 1e-4f, 0}, 1.0f);
  EXPECT_EQ(child->GetLocalRotation(), before);
  child->RotateAroundParentAxis({3, 0, 0}, kPi);
  ExpectSameRotation(child->GetLocalRotation(), MultiplyQuaternion(AxisDegrees({1, 0, 0}, 180), before));
}

// A turn about an own axis multiplies from the right, after the existing rotation, unlike the
// parent and world variants.
TEST_F(TransformTest, RotationsAboutOwnAxesApplyInTheTransformsFrame) {
  TransformComponent* t = Bare();
  t->SetLocalRotation(AxisDegrees({0, 1, 0}, 90));
  const Quaternion before = t->GetLocalRotation();
  t->RotateAroundLocalAxis({0, 0, 0}, 1.0f);  // degenerate: nothing
  EXPECT_EQ(t->GetLocalRotation(), before);
  t->RotateAroundLocalAxis({4, 0, 0}, kPi / 2);  // normalised first
  ExpectSameRotation(t->GetLocalRotation(), MultiplyQuaternion(before, AxisDegrees({1, 0, 0}, 90)));
  // Up turns about the own x axis onto the own z axis, which the quarter
  // turn about y has laid along the world's x.
  ExpectVectorNear(t->TransformDirection({0, 1, 0}), {1, 0, 0}, 1e-5f);
}

TEST_F(TransformTest, LookingAtAPointTurnsTheForwardAxisTowardsIt) {
  struct Case {
    const char* name;
    Vector3 target, up, forward;
  };
  // The transform stands at (0, 1, 0), so the directions are (5, 0, 0), (0, 0, -3) and (0, 8, 0).
  // The last is parallel to the up vector, which then cannot fix the roll, yet forward must still
  // point at the target.
  const Case cases[] = {
      {"along x", {5, 1, 0}, {0, 1, 0}, {1, 0, 0}},
      {"behind", {0, 1, -3}, {0, 1, 0}, {0, 0, -1}},
      {"straight up (fallback)", {0, 9, 0}, {0, 1, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransformComponent* parent = Bare();
    // A tilted parent makes sure that the world-space aim is converted into the local rotation.
    parent->SetLocalRotation(AxisDegrees({0, 0, 1}, 30));
    TransformComponent* t = Bare(parent);
    t->SetWorldPosition({0, 1, 0});
    t->LookAtWorldPoint(c.target, c.up);
    ExpectVectorNear(t->TransformDirection({0, 0, 1}), c.forward, 1e-5f);
  }
  TransformComponent* t = Bare();
  t->SetLocalRotation(AxisDegrees({1, 0, 0}, 20));
  const Quaternion before = t->GetLocalRotation();
  t->LookAtWorldPoint(t->GetWorldPosition(), {0, 1, 0});  // no direction: nothing
  EXPECT_EQ(t->GetLocalRotation(), before);
}

TEST_F(TransformTest, EulerAnglesAreDegrees) {
  TransformComponent* t = Bare();
  t->SetLocalEulerAngles({0, 90, 0});
  ExpectSameRotation(t->GetLocalRotation(), AxisDegrees({0, 1, 0}, 90));
  ExpectVectorNear(t->GetLocalEulerAngles(), {0, 90, 0}, 1e-3f);
}

// The local point (1, 0, 0) is scaled to 2 and turned onto y, an offset of (0, 2, 0). To bring it
// to (10, 0, 0) the transform must stand at (10, -2, 0).
TEST_F(TransformTest, AligningALocalPointMovesTheTransform) {
  TransformComponent* t = Bare();
  t->SetLocalTRS({1, 1, 1}, AxisDegrees({0, 0, 1}, 90), {2, 2, 2});
  const Vector3 target(10, 0, 0);
  const Vector3 expected = t->ComputeAlignedWorldPosition(target, {1, 0, 0});
  EXPECT_EQ(t->GetLocalPosition(), Vector3(1, 1, 1));  // computing changes nothing
  t->AlignLocalPointToWorld(target, {1, 0, 0});
  ExpectVectorNear(t->GetWorldPosition(), expected);
  ExpectVectorNear(t->TransformPoint({1, 0, 0}), target, 1e-5f);
}

// The scaled local point is (1, -3, -1), and the turn about y keeps its y. The position's y is
// therefore 7 + 3 = 10; a mirrored, non-uniform scale must be applied before the rotation.
TEST_F(TransformTest, ThePositionForALocalPointPutsThatPointOnTheTarget) {
  TransformComponent* t = Bare();
  t->SetLocalTRS({1, 2, 3}, AxisDegrees({0, 1, 0}, 30), {2, 3, -4});
  const Vector3 target(-5, 7, 11);
  const Vector3 local(0.5f, -1.0f, 0.25f);
  const Vector3 position = t->PositionForLocalPointAt(target, local);
  EXPECT_EQ(t->GetLocalPosition(), Vector3(1, 2, 3));  // computing changes nothing
  t->SetWorldPosition(position);
  ExpectVectorNear(t->TransformPoint(local), target, 1e-4f);
}

TEST_F(TransformTest, SnappingRemovesFloatNoise) {
  struct Case {
    float in, out;
  };
  // Only values very near a whole number are rounded, on either side and for either sign; 2.5 and
  // 0.3 stay. At 16777216, which is 2 to the 24th, floats have no fraction left and the value must
  // pass through unchanged.
  const Case cases[] = {{2.00001f, 2.0f}, {2.99999f, 3.0f}, {-2.99999f, -3.0f}, {2.5f, 2.5f},
                        {1e-8f, 0.0f},     {-1e-8f, 0.0f},  {16777216.0f, 16777216.0f}, {0.3f, 0.3f}};
  for (const Case& c : cases) {
    TransformComponent* t = Bare();
    t->SetLocalPosition({c.in, 0, 0});
    t->SetLocalScale({c.in, 1, 1});
    t->SnapPositionAndScale();
    EXPECT_EQ(t->GetLocalPosition().x, c.out) << c.in;
    EXPECT_EQ(t->GetLocalScale().x, c.out) << c.in;
    // The scale kind is kept beside the scale, so it must match a fresh classification after
    // snapping.
    EXPECT_EQ(t->GetLocalScaleKind(), ClassifyScale(t->GetLocalScale()));
  }
}

// Leaving out scale concerns the child's axes, not its position: the parent's factor 5 still moves
// the child to (3, 5, 0). The rigid matrix getter nevertheless returns the scale kind of the
// chain, here uniform.
TEST_F(TransformTest, WorldToLocalWithoutScaleInvertsTheRigidPose) {
  TransformComponent* parent = Bare();
  TransformComponent* child = Bare(parent);
  parent->SetLocalTRS({3, 0, 0}, AxisDegrees({0, 1, 0}, 60), {5, 5, 5});
  child->SetLocalPositionAndRotation({0, 1, 0}, AxisDegrees({1, 0, 0}, 30));
  Matrix4x4 toWorld;
  Matrix4x4 toLocal;
  child->GetLocalToWorldMatrixNoScale(toWorld);
  child->GetWorldToLocalMatrixNoScale(toLocal);
  ExpectMatrixNear(Product(toLocal, toWorld), Matrix4x4::Identity(), 1e-5f);
  Matrix4x4 tr;
  EXPECT_EQ(child->GetWorldTRMatrix(tr), kScaleKindUniform);
  ExpectMatrixNear(tr, toWorld);
}

}  // namespace

}  // namespace transform_pose_tests

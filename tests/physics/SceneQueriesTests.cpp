// Scene queries and the particle collision service against a known scene
// in the main scene: every answer is checked against the distance, point
// and normal the geometry gives.
//
// The scene (shapes' user data are tags standing for their colliders):
//   box    at (10, 0, 0), half extents (1, 2, 3), layer 0, static
//   sphere at (0, 0, 10), radius 2, layer 3, static
//   capsule at (-6, 0, 0), radius 0.5, 2 between its end centres (y axis),
//           layer 5, a moving body
//   trigger sphere at (20, 0, 0), radius 1, layer 0
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery::scene_queries_tests {
namespace {

// Default allowance for points, distances and overlap-free geometry such as flat faces; rounded
// shapes pass the wider one below, or a literal 2e-2f in the sweep tests.
constexpr float kTolerance = 1e-3f;
// Bullet's ray cast against rounded shapes (spheres and capsules off their
// centre line) ends within a centimetre or so of the surface.
constexpr float kRoundTolerance = 2e-2f;
// Masks hold one bit per layer, so 1u << 3 asks for the sphere alone, ~(1u << 3) for everything
// but the sphere, and ~1u drops layer 0, which holds both the box and the trigger.
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;

// Tags that stand for the colliders (never dereferenced).
int gBoxTag, gSphereTag, gCapsuleTag, gTriggerTag;
// Each tag is a separate int, so the four addresses differ and can tell the colliders apart by
// comparison alone. They are fixed before any test runs, which lets the parameter tables below use
// them outside a fixture.
ComponentBase* Tag(int& tag) { return reinterpret_cast<ComponentBase*>(&tag); }

// The three axes are checked separately, so the tolerance bounds each component and not the length
// of the difference.
void ExpectNear(const Vector3& actual, const Vector3& expected, const char* what, float tolerance = kTolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Every test builds the four actors anew in the main scene and takes them out again, so a test may
// rely on exactly the layout described at the top. Derived fixtures add parameters to the same
// scene.
class SceneQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The SDK is set up by the first test that finds none. TearDown leaves it running, so later
    // tests skip this step.
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    scene_ = GetMainScene();
    // A fatal failure here skips the test body, but googletest still calls TearDown. No actor has
    // been recorded by then, so its loop does not touch the null scene.
    ASSERT_NE(scene_, nullptr);
    // A null body makes the actor static. The box takes its size from the half extents Shape fills
    // in, so its faces lie at x = 9 and 11, y = -2 and 2, z = -3 and 3.
    Add(Vector3(10, 0, 0), nullptr, Shape(SimShapeKind::kBox, 0, Tag(gBoxTag)));
    SimShapeDesc sphere = Shape(SimShapeKind::kSphere, 3, Tag(gSphereTag));
    sphere.radius = 2.0f;
    Add(Vector3(0, 0, 10), nullptr, sphere);
    SimBodyDesc body;
    body.mass = 1.0f;
    // Without gravity the capsule would stay at its starting place even if the scene were stepped,
    // and the expected distances depend on that place.
    body.flags |= kSimBodyDisableGravity;
    SimShapeDesc capsule = Shape(SimShapeKind::kCapsule, 5, Tag(gCapsuleTag));
    capsule.radius = 0.5f;
    capsule.height = 2.0f;
    Add(Vector3(-6, 0, 0), &body, capsule);
    SimShapeDesc trigger = Shape(SimShapeKind::kSphere, 0, Tag(gTriggerTag));
    trigger.radius = 1.0f;
    // This flag makes the sphere a trigger. The queries below still report it, so any ray or sweep
    // along x that gets past the box must count it too.
    trigger.flags |= kSimShapeTriggerOnEnter;
    Add(Vector3(20, 0, 0), nullptr, trigger);
  }
  void TearDown() override {
    // The main scene outlives the fixture. Actors left behind would sit on top of the next test's
    // and add extra hits to its lists.
    for (SimActor* actor : actors_) scene_->ReleaseActor(actor);
  }

  // The half extents are filled in for every kind but describe the box; callers set the radius,
  // height and flags of the other shapes on the returned copy.
  static SimShapeDesc Shape(SimShapeKind kind, uint16_t layer, ComponentBase* collider) {
    SimShapeDesc desc;
    desc.kind = kind;
    desc.group = layer;
    desc.userData = collider;
    desc.halfExtents = Vector3(1, 2, 3);
    return desc;
  }
  // Records the actor so that TearDown can release it. The null check is an EXPECT because
  // googletest's ASSERT macros only work in functions returning void.
  SimActor* Add(const Vector3& position, const SimBodyDesc* body, const SimShapeDesc& shape) {
    SimActorDesc actor;
    actor.globalPose.position = position;
    actor.body = body;
    actor.shapes.push_back(shape);
    SimActor* made = scene_->CreateActor(actor);
    EXPECT_NE(made, nullptr);
    actors_.push_back(made);
    return made;
  }

  SimScene* scene_ = nullptr;
  std::vector<SimActor*> actors_;
};

// --- Ray casts ---

struct RayCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and made of
  // characters googletest accepts there.
  const char* name;
  Vector3 origin;
  Vector3 direction;
  // Measured in world units along the ray, whatever the length of direction: the case with
  // direction (4, 0, 0) still expects 9, not 2.25.
  float maxDistance;
  uint32_t layerMask;
  // When false, the expected collider, distance, point and normal below are not looked at, so the
  // tables leave them empty.
  bool hits;
  ComponentBase* collider;
  float distance;
  Vector3 point;
  Vector3 normal;
  // Cases against a rounded side override this; the normal is given twice the value.
  float tolerance = kTolerance;
};

class NearestRay : public SceneQueries, public ::testing::WithParamInterface<RayCase> {};

TEST_P(NearestRay, HitsWhatTheGeometrySays) {
  const RayCase& c = GetParam();
  PhysicsQueryHit hit;
  // Fatal on a mismatch, because the fields of hit are only worth comparing when a hit was both
  // expected and reported.
  ASSERT_EQ(RaycastClosest(c.origin, c.direction, c.maxDistance, c.layerMask, hit), c.hits);
  // The yes-or-no query must agree with the nearest-hit query on the same arguments, including the
  // unusable ones.
  EXPECT_EQ(RaycastAny(c.origin, c.direction, c.maxDistance, c.layerMask), c.hits);
  if (!c.hits) return;
  EXPECT_EQ(hit.collider, c.collider);
  EXPECT_NEAR(hit.distance, c.distance, c.tolerance);
  ExpectNear(hit.point, c.point, "point", c.tolerance);
  ExpectNear(hit.normal, c.normal, "normal", 2.0f * c.tolerance);
}

const float kInfinity = std::numeric_limits<float>::infinity();
// Every ordered comparison with NaN is false, so a check such as distance < 0 does not catch it;
// the cases therefore try it apart from the negative distance.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestRay,
    ::testing::Values(
        RayCase{"AlongXMeetsTheBoxFace", Vector3(0, 1, 1), Vector3(1, 0, 0), 100, kAllLayers, true, Tag(gBoxTag), 9,
                Vector3(9, 1, 1), Vector3(-1, 0, 0)},
        RayCase{"AnUnnormalisedDirectionIsMadeUnit", Vector3(0, 1, 1), Vector3(4, 0, 0), 100, kAllLayers, true,
                Tag(gBoxTag), 9, Vector3(9, 1, 1), Vector3(-1, 0, 0)},
        RayCase{"AlongZMeetsTheSphere", Vector3(0, 0, 0), Vector3(0, 0, 1), 100, kAllLayers, true, Tag(gSphereTag), 8,
                Vector3(0, 0, 8), Vector3(0, 0, -1)},
        RayCase{"DownOntoTheBoxTop", Vector3(10.5f, 7, -2), Vector3(0, -1, 0), 100, kAllLayers, true, Tag(gBoxTag), 5,
                Vector3(10.5f, 2, -2), Vector3(0, 1, 0)},
        RayCase{"TheCapsuleSideFromBehind", Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers, true,
                Tag(gCapsuleTag), 3.5f, Vector3(-6.5f, 0.5f, 0), Vector3(-1, 0, 0), kRoundTolerance},
        RayCase{"AMaskWithoutTheSpheresLayerMisses", Vector3(0, 0, 0), Vector3(0, 0, 1), 100, ~(1u << 3), false,
                nullptr, 0, {}, {}},
        RayCase{"AMaskOfTheCapsuleOnlySkipsTheBox", Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, 1u << 5, true,
                Tag(gCapsuleTag), 3.5f, Vector3(-6.5f, 0.5f, 0), Vector3(-1, 0, 0), kRoundTolerance},
        RayCase{"TooShortToReach", Vector3(0, 1, 1), Vector3(1, 0, 0), 8.9f, kAllLayers, false, nullptr, 0, {}, {}},
        RayCase{"InfinityReachesAsFarAsTheLimit", Vector3(0, 1, 1), Vector3(1, 0, 0), kInfinity, kAllLayers, true,
                Tag(gBoxTag), 9, Vector3(9, 1, 1), Vector3(-1, 0, 0)},
        RayCase{"ANaNDistanceFindsNothing", Vector3(0, 1, 1), Vector3(1, 0, 0), kNaN, kAllLayers, false, nullptr, 0,
                {}, {}},
        RayCase{"ANegativeDistanceFindsNothing", Vector3(0, 1, 1), Vector3(1, 0, 0), -1, kAllLayers, false, nullptr, 0,
                {}, {}},
        RayCase{"ADirectionOfNoLengthFindsNothing", Vector3(0, 1, 1), Vector3(0, 0, 0), 100, kAllLayers, false,
                nullptr, 0, {}, {}},
        RayCase{"ANaNOriginFindsNothing", Vector3(kNaN, 1, 1), Vector3(1, 0, 0), 100, kAllLayers, false, nullptr, 0,
                {}, {}},
        RayCase{"ANoDistanceFindsNothingEvenInsideTheBox", Vector3(10, 0.5f, 0.5f), Vector3(1, 0, 0), 0, kAllLayers,
                false, nullptr, 0, {}, {}},
        RayCase{"ANoDistanceFindsNothingEvenInsideTheSphere", Vector3(0.5f, 0, 10), Vector3(0, 0, 1), 0, kAllLayers,
                false, nullptr, 0, {}, {}}),
    [](const ::testing::TestParamInfo<RayCase>& info) { return std::string(info.param.name); });

TEST_F(SceneQueries, RaycastAllListsEveryColliderOnTheRayNearestFirstTriggersIncluded) {
  // The reference names storage that the next RaycastAll call on this thread fills again, so these
  // hits must be checked before the second call.
  const std::vector<PhysicsQueryHit>& hits = RaycastAll(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers);
  // The ray at y = 0.5, z = 0 passes the capsule, the box and the trigger; the sphere at z = 10 is
  // far to the side.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].collider, Tag(gCapsuleTag));
  EXPECT_NEAR(hits[0].distance, 3.5f, kRoundTolerance);
  EXPECT_EQ(hits[1].collider, Tag(gBoxTag));
  // From x = -10 to the near face at x = 9 is 19.
  EXPECT_NEAR(hits[1].distance, 19.0f, kTolerance);
  EXPECT_EQ(hits[2].collider, Tag(gTriggerTag));
  // The trigger sphere's surface at height 0.5: x = 20 - sqrt(1 - 0.25).
  EXPECT_NEAR(hits[2].distance, 30.0f - std::sqrt(0.75f), kRoundTolerance);

  // The layer mask leaves the capsule out; the same vector holds the new
  // call's hits.
  const std::vector<PhysicsQueryHit>& again = RaycastAll(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, ~(1u << 5));
  // Same address, so a caller that needs both answers has to copy the first one.
  EXPECT_EQ(&again, &hits);
  // Read through the old reference, the list now shows the second call's answer: box and trigger,
  // without the capsule.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].collider, Tag(gBoxTag));
  // Short of the trigger.
  EXPECT_EQ(RaycastAll(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 25, kAllLayers).size(), 2u);
}

TEST_F(SceneQueries, RaycastAllIntoNeverWritesPastTheCallersArray) {
  PhysicsQueryHit hits[4];
  // No cast reports a negative distance, so -7 still standing afterwards proves the element was
  // not written.
  hits[2].distance = -7.0f;
  hits[3].distance = -7.0f;
  // Three colliders lie on this ray but there is room for two: the return value is the number
  // written, and the nearest ones are kept.
  EXPECT_EQ(RaycastAllInto(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers, hits, 2), 2u);
  EXPECT_EQ(hits[0].collider, Tag(gCapsuleTag));
  EXPECT_EQ(hits[1].collider, Tag(gBoxTag));
  EXPECT_EQ(hits[2].distance, -7.0f);
  // No room, or no array at all, gives a count of zero.
  EXPECT_EQ(RaycastAllInto(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers, hits, 0), 0u);
  EXPECT_EQ(RaycastAllInto(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers, nullptr, 4), 0u);
  // With room to spare the count is the true number of hits, and the element after the last one
  // stays untouched.
  EXPECT_EQ(RaycastAllInto(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers, hits, 4), 3u);
  EXPECT_EQ(hits[3].distance, -7.0f);
}

TEST_F(SceneQueries, RaycastAllFromManyThreadsAtOnceGivesEachThreadItsOwnAnswer) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 400;
  // Threads only count mismatches here; the total is judged once, after they have all been joined.
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong, &ready] {
      // Each thread announces itself and then spins until all are running, so the calls really
      // overlap instead of each thread finishing before the next one starts.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Odd threads leave the capsule out, so their answers differ.
      const uint32_t mask = (t % 2) != 0 ? ~(1u << 5) : kAllLayers;
      // Odd threads expect box and trigger, even ones the capsule as well. If threads shared one
      // result vector, a wrong size would show up.
      const size_t expected = (t % 2) != 0 ? 2u : 3u;
      for (int i = 0; i < kCalls; ++i) {
        const std::vector<PhysicsQueryHit>& hits = RaycastAll(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, mask);
        // The trigger is the farthest hit under either mask. The size is compared first, so back()
        // is not reached on an empty list.
        if (hits.size() != expected || hits.back().collider != Tag(gTriggerTag)) wrong.fetch_add(1);
        PhysicsQueryHit into[2];
        // Two is the whole answer for odd threads and a cut-off one for even threads, so both
        // masks expect the same count.
        if (RaycastAllInto(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, mask, into, 2) != 2) wrong.fetch_add(1);
      }
    });
  }
  // The threads hold references to wrong and ready, so they must end before those locals go out of
  // scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- Overlaps ---

TEST_F(SceneQueries, OverlapTestsMeetTheBoxExactlyWhereItsSurfaceIs) {
  // The box top is y = 2.
  EXPECT_TRUE(CheckSphere(Vector3(10, 3.4f, 0), 1.5f, kAllLayers));
  // The sphere's lowest point is 3.6 - 1.5 = 2.1, just above the top; from 3.4 it would be 1.9,
  // just inside.
  EXPECT_FALSE(CheckSphere(Vector3(10, 3.6f, 0), 1.5f, kAllLayers));
  // The sphere that touches the box finds nothing once layer 0 is masked off.
  EXPECT_FALSE(CheckSphere(Vector3(10, 3.4f, 0), 1.5f, ~1u));
  // A capsule lying along x above the box, and one standing beside it.
  EXPECT_TRUE(CheckCapsule(Vector3(5, 2.4f, 0), Vector3(9.5f, 2.4f, 0), 0.5f, kAllLayers));
  // The capsule's underside is at 2.6 - 0.5 = 2.1, against 1.9 for the one that touches.
  EXPECT_FALSE(CheckCapsule(Vector3(5, 2.6f, 0), Vector3(9.5f, 2.6f, 0), 0.5f, kAllLayers));
  // The standing capsule reaches x = 8.6 + 0.5 = 9.1, past the face at x = 9.
  EXPECT_TRUE(CheckCapsule(Vector3(8.6f, -5, 0), Vector3(8.6f, 5, 0), 0.5f, kAllLayers));
  // Here it reaches only 8.4 + 0.5 = 8.9.
  EXPECT_FALSE(CheckCapsule(Vector3(8.4f, -5, 0), Vector3(8.4f, 5, 0), 0.5f, kAllLayers));
  // A box turned 45 degrees about z: its corner reaches sqrt(2) x 0.5 out.
  const Quaternion quarter(0, 0, 0.38268343f, 0.92387953f);
  // The turned corner reaches 8.35 + 0.707 = 9.057 and crosses the face. The quaternion is (x, y,
  // z, w) with the sine and cosine of half the angle, 22.5 degrees.
  EXPECT_TRUE(CheckBox(Vector3(8.35f, 0, 0), Vector3(0.5f, 0.5f, 0.5f), quarter, kAllLayers));
  // Unturned, the same box ends at 8.35 + 0.5 = 8.85, so only the rotation makes the difference.
  EXPECT_FALSE(CheckBox(Vector3(8.35f, 0, 0), Vector3(0.5f, 0.5f, 0.5f), Quaternion::Identity(), kAllLayers));
  // Sizes that are not usable find nothing.
  EXPECT_FALSE(CheckSphere(Vector3(10, 0, 0), kNaN, kAllLayers));
  // The centre lies inside the box, so it is the radius alone that makes the query fail.
  EXPECT_FALSE(CheckSphere(Vector3(10, 0, 0), -1, kAllLayers));
}

TEST_F(SceneQueries, OverlapListsNameEveryColliderOnce) {
  // A sphere touching the box and the sphere at once.
  const std::vector<ComponentBase*>& found = OverlapSphere(Vector3(6, 0, 6), 5.5f, kAllLayers);
  // The box's nearest point is (9, 0, 3), about 4.24 away and within 5.5. The sphere's centre is
  // about 7.21 away, within 5.5 + 2 = 7.5. The capsule and the trigger are well out of reach.
  ASSERT_EQ(found.size(), 2u);
  // The test searches the list instead of indexing it, as it does not rely on any order of
  // overlaps.
  EXPECT_NE(std::find(found.begin(), found.end(), Tag(gBoxTag)), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), Tag(gSphereTag)), found.end());
  EXPECT_EQ(OverlapSphere(Vector3(6, 0, 6), 5.5f, 1u << 3).size(), 1u);
  std::vector<ComponentBase*> out;
  EXPECT_EQ(OverlapBoxInto(Vector3(-6, 0, 0), Vector3(0.2f, 3, 0.2f), Quaternion::Identity(), kAllLayers, out), 1u);
  EXPECT_EQ(out[0], Tag(gCapsuleTag));
  // The same vector is passed again: a count of 1 with the trigger in front shows that the earlier
  // capsule entry was replaced, not added to.
  EXPECT_EQ(OverlapCapsuleInto(Vector3(20, -3, 0), Vector3(20, 3, 0), 0.1f, kAllLayers, out), 1u);
  EXPECT_EQ(out[0], Tag(gTriggerTag));
}

// --- Sweeps ---

TEST_F(SceneQueries, SweepsStopWhereTheMovingVolumeFirstTouches) {
  PhysicsQueryHit hit;
  ASSERT_TRUE(SphereCast(Vector3(0, 0, 0), 1.0f, Vector3(1, 0, 0), 100, kAllLayers, hit));
  EXPECT_EQ(hit.collider, Tag(gBoxTag));
  // The distance is how far the centre travels: the face at 9 less the radius 1.
  EXPECT_NEAR(hit.distance, 8.0f, 2e-2f);
  ExpectNear(hit.normal, Vector3(-1, 0, 0), "sphere cast normal");
  // The point lies on the surface that was touched, at x = 9, not at the sphere's centre, which
  // stops at x = 8.
  EXPECT_NEAR(hit.point.x, 9.0f, 2e-2f);

  // A standing capsule moving along z meets the sphere (surface z = 8).
  ASSERT_TRUE(CapsuleCast(Vector3(0, -1, 0), Vector3(0, 1, 0), 0.5f, Vector3(0, 0, 1), 100, kAllLayers, hit));
  EXPECT_EQ(hit.collider, Tag(gSphereTag));
  // The surface at z = 8 less the capsule's radius of 0.5.
  EXPECT_NEAR(hit.distance, 7.5f, 2e-2f);

  ASSERT_TRUE(BoxCast(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f), Quaternion::Identity(), Vector3(1, 0, 0), 100,
                      kAllLayers, hit));
  EXPECT_EQ(hit.collider, Tag(gBoxTag));
  // The face at x = 9 less the moving box's half extent of 0.5.
  EXPECT_NEAR(hit.distance, 8.5f, 2e-2f);

  // Too short, or masked off.
  EXPECT_FALSE(SphereCast(Vector3(0, 0, 0), 1.0f, Vector3(1, 0, 0), 7.9f, kAllLayers, hit));
  // Layer 0 takes out both the box and the trigger, leaving nothing along +x.
  EXPECT_FALSE(SphereCast(Vector3(0, 0, 0), 1.0f, Vector3(1, 0, 0), 100, ~1u, hit));
  EXPECT_FALSE(SphereCast(Vector3(0, 0, 0), 1.0f, Vector3(1, 0, 0), kNaN, kAllLayers, hit));
}

TEST_F(SceneQueries, CapsuleCastAllGivesEveryColliderNearestFirst) {
  const std::vector<PhysicsQueryHit>& hits =
      CapsuleCastAll(Vector3(-12, 0, 0), Vector3(-12, 0.5f, 0), 0.25f, Vector3(1, 0, 0), kInfinity, kAllLayers);
  // An infinite reach is accepted, and the trigger counts here as it does for rays.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].collider, Tag(gCapsuleTag));
  // From x = -12 to the capsule's side at -6.5 is 5.5, less the moving radius of 0.25.
  EXPECT_NEAR(hits[0].distance, 5.25f, 2e-2f);
  EXPECT_EQ(hits[1].collider, Tag(gBoxTag));
  // From x = -12 to the face at 9 is 21, less 0.25.
  EXPECT_NEAR(hits[1].distance, 20.75f, 2e-2f);
  EXPECT_EQ(hits[2].collider, Tag(gTriggerTag));
  PhysicsQueryHit one[1];
  // Room for one of the three hits: the nearest is the one kept.
  EXPECT_EQ(CapsuleCastAllInto(Vector3(-12, 0, 0), Vector3(-12, 0.5f, 0), 0.25f, Vector3(1, 0, 0), 100, kAllLayers,
                               one, 1),
            1u);
  EXPECT_EQ(one[0].collider, Tag(gCapsuleTag));
}

// Ray casts walk the broadphase with a scratch stack of their own thread,
// the sweeps with the broadphase's own under the query lock: both at once,
// from many threads, still find their own colliders.
TEST_F(SceneQueries, RaysAndSweepsFromManyThreadsAtOnceEachFindTheirOwnAnswer) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong, &ready] {
      // The same starting gate as in the ray test above, so that rays and sweeps run against each
      // other.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i) {
        // Even threads cast rays and odd ones sweep, four of each.
        if (t % 2 == 0) {
          PhysicsQueryHit hit;
          // Down onto the static box, then along x onto the moving capsule.
          if (!RaycastClosest(Vector3(10.5f, 7, -2), Vector3(0, -1, 0), 100, kAllLayers, hit) ||
              hit.collider != Tag(gBoxTag) || std::abs(hit.distance - 5.0f) > kTolerance)
            wrong.fetch_add(1);
          // The two rays end on different colliders at different distances, so an answer mixed up
          // with another cast does not pass unnoticed.
          if (!RaycastClosest(Vector3(-10, 0.5f, 0), Vector3(1, 0, 0), 100, kAllLayers, hit) ||
              hit.collider != Tag(gCapsuleTag) || std::abs(hit.distance - 3.5f) > kRoundTolerance)
            wrong.fetch_add(1);
          if (!RaycastAny(Vector3(0, 0, 0), Vector3(0, 0, 1), 100, kAllLayers)) wrong.fetch_add(1);
        } else {
          const std::vector<PhysicsQueryHit>& hits = CapsuleCastAll(Vector3(-12, 0, 0), Vector3(-12, 0.5f, 0), 0.25f,
                                                                    Vector3(1, 0, 0), kInfinity, kAllLayers);
          // The size is tested first, which keeps the indexing within the list.
          if (hits.size() != 3u || hits[0].collider != Tag(gCapsuleTag) || hits[1].collider != Tag(gBoxTag))
            wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- The particle collision service ---

TEST_F(SceneQueries, ParticleSegmentsHitTheNearestSurfaceAndOnlyNearOnesAreCast) {
  ParticleCollisionService* service = GetParticleCollisionService();
  ASSERT_NE(service, nullptr);
  const ParticleSegment segments[] = {
      {1, Vector3(8.5f, 0.5f, 0.5f), Vector3(9.5f, 0.5f, 0.5f)},   // crosses the box's -x face
      {2, Vector3(5, 5, 5), Vector3(5.1f, 5, 5)},                   // near nothing
      {3, Vector3(0, 0, 7.5f), Vector3(0, 0, 8.5f)},               // into the sphere
      {4, Vector3(9.5f, 0, 0), Vector3(9.5f, 0, 0)},               // no length
      {5, Vector3(10.5f, 2.5f, 1), Vector3(10.5f, 1.5f, 1)},       // through the box top
  };
  // One slot per segment, enough for the case where every segment hits.
  ParticleSegmentHit out[5];
  // Segments 1, 3 and 5 hit. The one without length finds nothing although it lies inside the box.
  ASSERT_EQ(service->CollideSegments(segments, 5, out, kAllLayers, true), 3u);
  // Hits are packed at the front of out in the order of the input. The index is the position in
  // the input array, not the number in the segment's first field: the segment numbered 1 is index
  // 0.
  EXPECT_EQ(out[0].segmentIndex, 0);
  ExpectNear(out[0].point, Vector3(9, 0.5f, 0.5f), "box face");
  ExpectNear(out[0].normal, Vector3(-1, 0, 0), "box face normal");
  EXPECT_EQ(out[1].segmentIndex, 2);
  ExpectNear(out[1].point, Vector3(0, 0, 8), "sphere");
  // The last segment falls from y = 2.5 to 1.5 and so crosses the top halfway, at y = 2.
  EXPECT_EQ(out[2].segmentIndex, 4);
  ExpectNear(out[2].point, Vector3(10.5f, 2, 1), "box top");
  // The sphere's layer masked off; and all segments far away.
  EXPECT_EQ(service->CollideSegments(segments, 5, out, ~(1u << 3), true), 2u);
  const ParticleSegment far[] = {{0, Vector3(100, 100, 100), Vector3(101, 100, 100)}};
  // A call in which no segment is near a collider returns zero.
  EXPECT_EQ(service->CollideSegments(far, 1, out, kAllLayers, false), 0u);
}

// A particle that has just bounced off a face, or ended its last step just
// above it, starts its next segment within millimetres of the surface: the
// segment still finds the face where it crosses it (the plane n . x = w
// below, crossed at t = (w - n . start) / (n . (end - start))), and one
// moving away from the face or ending short of it finds nothing.
struct NearStartCase {
  const char* name;
  Vector3 start;
  Vector3 end;
  bool hits;
  Vector3 normal;  // the face's outward normal
  // For the box's -x face the normal is (-1, 0, 0) and x = 9, so w = -9. For the sphere it is the
  // plane touching it at z = 8, which gives the right crossing only for a segment on the centre
  // line.
  float plane;     // w of the face's plane
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// NearStartCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const NearStartCase& c, std::ostream* out) { *out << c.name; }

class ParticleSegmentsStartingNearASurface : public SceneQueries,
                                             public ::testing::WithParamInterface<NearStartCase> {};

TEST_P(ParticleSegmentsStartingNearASurface, HitItWhereTheyCrossIt) {
  const NearStartCase& c = GetParam();
  ParticleSegment segment{7, c.start, c.end};
  ParticleSegmentHit hit;
  // The service takes arrays, so a single segment goes in by address with a count of one; its
  // index in the answer is therefore 0, whatever its first field says.
  const uint32_t found = GetParticleCollisionService()->CollideSegments(&segment, 1, &hit, kAllLayers, false);
  ASSERT_EQ(found, c.hits ? 1u : 0u);
  if (!c.hits) return;
  EXPECT_EQ(hit.segmentIndex, 0);
  // For a start at y = 2.0005 and an end at 1.9, t = (2 - 2.0005) / (1.9 - 2.0005) = -0.0005 /
  // -0.1005, about 0.005, so the expected point is about (10.2005, 2, 0.5).
  const float t = (c.plane - Dot(c.normal, c.start)) / Dot(c.normal, c.end - c.start);
  ExpectNear(hit.point, c.start + (c.end - c.start) * t, "where the segment crosses the face");
  ExpectNear(hit.normal, c.normal, "the face's normal");
}

// In the two misses the crossing lies outside the segment: leaving the top from 2.002 gives a
// negative t, and ending at 2.003 gives t = -0.1 / -0.097, about 1.03, past the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParticleSegmentsStartingNearASurface,
    ::testing::Values(
        NearStartCase{"BoxTopFromHalfAMillimetre", Vector3(10.2f, 2.0005f, 0.5f), Vector3(10.3f, 1.9f, 0.5f), true,
                      Vector3(0, 1, 0), 2.0f},
        NearStartCase{"BoxTopFromFourMillimetresStraightDown", Vector3(9.5f, 2.004f, -1), Vector3(9.5f, 1.8f, -1), true,
                      Vector3(0, 1, 0), 2.0f},
        NearStartCase{"BoxTopFromEightMillimetresAslant", Vector3(10.0f, 2.008f, 1), Vector3(10.4f, 1.95f, 1.2f), true,
                      Vector3(0, 1, 0), 2.0f},
        NearStartCase{"BoxSideFromThreeMillimetres", Vector3(8.997f, 0.5f, 0), Vector3(9.2f, 0.4f, 0.1f), true,
                      Vector3(-1, 0, 0), -9.0f},
        NearStartCase{"SphereFromFiveMillimetresOnItsCentreLine", Vector3(0, 0, 7.995f), Vector3(0, 0, 8.2f), true,
                      Vector3(0, 0, -1), -8.0f},
        NearStartCase{"LeavingTheBoxTopFromTwoMillimetres", Vector3(10.2f, 2.002f, 0), Vector3(10.3f, 2.1f, 0), false,
                      Vector3(0, 1, 0), 2.0f},
        NearStartCase{"EndingThreeMillimetresShortOfTheBoxTop", Vector3(10.2f, 2.1f, 0), Vector3(10.2f, 2.003f, 0),
                      false, Vector3(0, 1, 0), 2.0f}),
    [](const ::testing::TestParamInfo<NearStartCase>& info) { return std::string(info.param.name); });

TEST_F(SceneQueries, ParticleSegmentsCollideFromWorkerThreadsAtOnce) {
  ParticleCollisionService* service = GetParticleCollisionService();
  ASSERT_NE(service, nullptr);
  constexpr int kThreads = 6;
  constexpr int kSegments = 200;
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, service, &wrong, &ready] {
      std::vector<ParticleSegment> segments(kSegments);
      for (int i = 0; i < kSegments; ++i) {
        // Runs from -1.5 up to 1.485, always within the box's height of -2 to 2, so z alone
        // decides whether a segment hits.
        const float y = -1.5f + 3.0f * static_cast<float>(i) / kSegments;
        // Even segments cross the box's -x face, odd ones pass beside it.
        const float z = (i % 2) == 0 ? 0.1f * static_cast<float>(t) : 5.0f;
        // z goes from 0 to 0.5 over the six threads for even segments, inside the box's -3 to 3,
        // while 5 lies outside it.
        segments[static_cast<size_t>(i)] = {i, Vector3(8.0f, y, z), Vector3(9.5f, y, z)};
      }
      // Input and output belong to the thread; only the service and the two counters are shared.
      std::vector<ParticleSegmentHit> out(kSegments);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        const uint32_t count = service->CollideSegments(segments.data(), kSegments, out.data(), kAllLayers, true);
        // Exactly the even half must hit: 100 of 200, in each round.
        if (count != kSegments / 2) wrong.fetch_add(1);
        for (uint32_t k = 0; k < count; ++k) {
          // An odd index would mean a hit was matched to the wrong segment, and each crossing must
          // lie on the face at x = 9.
          if (out[k].segmentIndex % 2 != 0 || std::abs(out[k].point.x - 9.0f) > kTolerance) wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ParticleServiceLock, ThreadsTakeTheLockOneAtATime) {
  // Only the lock is used here, so the service is made without a scene and the test needs no
  // fixture.
  ParticleCollisionService service(nullptr);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // These counters are plain integers and rely on the lock for their exclusion; they may only be
  // touched between EnterLock and LeaveLock while the threads run.
  int inside = 0;
  int most = 0;
  long long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        service.EnterLock();
        ++inside;
        // Two threads inside together could raise inside to 2, and most keeps that value for the
        // check after the joins.
        most = std::max(most, inside);
        ++total;
        --inside;
        service.LeaveLock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most, 1);
  // 8 threads of 2000 rounds make 16000; increments lost to overlapping threads would leave the
  // total short.
  EXPECT_EQ(total, static_cast<long long>(kThreads) * kRounds);
}

}  // namespace
}  // namespace orrery::scene_queries_tests

// The simulation layer's heightfield shapes: where Bullet puts the surface
// (checked against the grid's own two-triangle interpolation), which actors
// take them, edits read at once, what the shape keeps and reads back, the
// contact material rule, queries, and the heightfield kept while a shape
// uses it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "physics/sdk/SimHeightfield.h"

namespace orrery::physics_test::sim_heightfield_shapes_tests {
namespace {

using testing::ReportCapture;

constexpr uint32_t kRows = 17;
constexpr uint32_t kColumns = 13;
constexpr float kHeightScale = 0.001f;
constexpr float kRowScale = 1.5f;
constexpr float kColumnScale = 0.75f;

// A rough grid: every cell's corners drawn at random, so many cells are
// saddles whose two diagonals give different surfaces.
std::vector<uint32_t> RoughWords(uint32_t seed, uint32_t material = 0) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> height(0, 8000);
  std::vector<uint32_t> words(static_cast<size_t>(kRows) * kColumns);
  for (uint32_t& word : words)
    word = static_cast<uint32_t>(height(random)) | (material << 16) | 0x800000u | (material << 24);
  return words;
}

SimHeightfieldDesc DescOf(const std::vector<uint32_t>& words) {
  SimHeightfieldDesc desc;
  desc.rows = kRows;
  desc.columns = kColumns;
  desc.samples = words.data();
  return desc;
}

// The surface height at shape-local (x, z), computed from the words alone:
// the cell (r, c) is split along its (r, c)-(r + 1, c + 1) diagonal.
float ExpectedHeight(const std::vector<uint32_t>& words, float x, float z) {
  const float row = x / kRowScale;
  const float column = z / kColumnScale;
  const auto r = static_cast<uint32_t>(std::min(std::floor(row), static_cast<float>(kRows - 2)));
  const auto c = static_cast<uint32_t>(std::min(std::floor(column), static_cast<float>(kColumns - 2)));
  const float fr = row - static_cast<float>(r);
  const float fc = column - static_cast<float>(c);
  const auto h = [&](uint32_t rr, uint32_t cc) {
    return static_cast<float>(static_cast<int16_t>(words[rr * kColumns + cc] & 0xFFFF));
  };
  const float h00 = h(r, c), h10 = h(r + 1, c), h01 = h(r, c + 1), h11 = h(r + 1, c + 1);
  const float sample = fr >= fc ? h00 + fr * (h10 - h00) + fc * (h11 - h10) : h00 + fc * (h01 - h00) + fr * (h11 - h01);
  return sample * kHeightScale;
}

// Whether the two diagonals of the cell under (x, z) disagree there.
bool OnASaddle(const std::vector<uint32_t>& words, float x, float z) {
  const auto r = static_cast<uint32_t>(std::min(std::floor(x / kRowScale), static_cast<float>(kRows - 2)));
  const auto c = static_cast<uint32_t>(std::min(std::floor(z / kColumnScale), static_cast<float>(kColumns - 2)));
  const auto h = [&](uint32_t rr, uint32_t cc) { return static_cast<float>(words[rr * kColumns + cc] & 0xFFFF); };
  return std::fabs((h(r, c) + h(r + 1, c + 1)) - (h(r + 1, c) + h(r, c + 1))) > 1000.0f;
}

class SimHeightfieldShapeTest : public SceneTest {
 protected:
  SimShapeDesc ShapeOf(SimHeightfield* field) const {
    SimShapeDesc shape;
    shape.kind = SimShapeKind::kHeightfield;
    shape.heightfield = field;
    shape.heightScale = kHeightScale;
    shape.rowScale = kRowScale;
    shape.columnScale = kColumnScale;
    shape.holeMaterial = kSimHeightfieldHoleMaterial;
    shape.meshFlags = 1;
    return shape;
  }
  SimActor* AddTerrain(SimHeightfield* field, const Vector3& at, SimShapeDesc* shape = nullptr) {
    SimActorDesc actor;
    actor.globalPose.position = at;
    actor.shapes.push_back(shape != nullptr ? *shape : ShapeOf(field));
    return scene_->CreateActor(actor);
  }
  bool CastDown(float x, float z, SimRayHit& hit) const {
    return scene_->RaycastClosest(Vector3(x, 100.0f, z), Vector3(x, -100.0f, z), SimQueryFilter{}, hit);
  }
};

TEST_F(SimHeightfieldShapeTest, DownwardRaysHitTheGridsOwnSurfaceOnSaddlesToo) {
  const auto words = RoughWords(7);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  const Vector3 origin(3.0f, -2.0f, -5.0f);
  ASSERT_NE(AddTerrain(field, origin), nullptr);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> along(0.0f, 1.0f);
  int saddles = 0;
  for (int i = 0; i < 1000; ++i) {
    const float x = along(random) * kRowScale * (kRows - 1);
    const float z = along(random) * kColumnScale * (kColumns - 1);
    SimRayHit hit;
    ASSERT_TRUE(CastDown(origin.x + x, origin.z + z, hit)) << i;
    EXPECT_NEAR(hit.point.y, origin.y + ExpectedHeight(words, x, z), 2e-4f * 8.0f) << i << " at " << x << "," << z;
    EXPECT_GT(hit.normal.y, 0.0f);
    if (OnASaddle(words, x, z)) ++saddles;
  }
  EXPECT_GT(saddles, 300);
}

TEST_F(SimHeightfieldShapeTest, RayHitsNameTheCellsTriangle) {
  const auto words = RoughWords(3);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(AddTerrain(field, Vector3::Zero()), nullptr);
  SimRayHit hit;
  // Cell (2, 5): near its (3, 5) corner the first triangle, near (2, 6) the second.
  ASSERT_TRUE(CastDown(2.9f * kRowScale, 5.1f * kColumnScale, hit));
  EXPECT_EQ(hit.faceId, 2u * (2u * (kColumns - 1) + 5u));
  ASSERT_TRUE(CastDown(2.1f * kRowScale, 5.9f * kColumnScale, hit));
  EXPECT_EQ(hit.faceId, 2u * (2u * (kColumns - 1) + 5u) + 1u);
}

// The face of a hit, computed independently in double precision from the
// reported point: the cell under its shape-local place, 2 x (row x
// (columns - 1) + column), one more past the cell's diagonal.
struct FaceCase {
  const char* name;
  Vector3 origin;
  float turnDegrees;  // about y
  bool kinematic;
};

class SimHeightfieldFaceTest : public SimHeightfieldShapeTest, public ::testing::WithParamInterface<FaceCase> {};

TEST_P(SimHeightfieldFaceTest, EveryRayHitNamesTheTriangleUnderItsPoint) {
  const FaceCase& c = GetParam();
  const auto words = RoughWords(17);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  const double turn = c.turnDegrees * 3.14159265358979323846 / 180.0;
  SimBodyDesc body;
  body.mass = 1.0f;
  body.massSpaceInertia = Vector3::One();
  body.flags |= kSimBodyKinematic;
  SimActorDesc actor;
  actor.globalPose.position = c.origin;
  actor.globalPose.rotation = Quaternion(0.0f, static_cast<float>(std::sin(turn / 2)), 0.0f,
                                         static_cast<float>(std::cos(turn / 2)));
  if (c.kinematic) actor.body = &body;
  actor.shapes.push_back(ShapeOf(field));
  ASSERT_NE(scene_->CreateActor(actor), nullptr);
  std::mt19937 random(29);
  std::uniform_real_distribution<double> along(0.0, 1.0);
  int checked = 0;
  for (int i = 0; i < 1000; ++i) {
    // A shape-local place over the grid, cast down onto from above.
    const double lx = along(random) * kRowScale * (kRows - 1), lz = along(random) * kColumnScale * (kColumns - 1);
    const double wx = c.origin.x + std::cos(turn) * lx + std::sin(turn) * lz;
    const double wz = c.origin.z - std::sin(turn) * lx + std::cos(turn) * lz;
    SimRayHit hit;
    ASSERT_TRUE(CastDown(static_cast<float>(wx), static_cast<float>(wz), hit)) << i;
    // The reported point back in the shape's frame.
    const double dx = hit.point.x - c.origin.x, dz = hit.point.z - c.origin.z;
    const double row = (std::cos(turn) * dx - std::sin(turn) * dz) / kRowScale;
    const double column = (std::sin(turn) * dx + std::cos(turn) * dz) / kColumnScale;
    const double r = std::floor(row), col = std::floor(column);
    const double fr = row - r, fc = column - col;
    // Points within rounding of a cell's edge or diagonal name either side.
    if (fr < 1e-3 || fr > 1 - 1e-3 || fc < 1e-3 || fc > 1 - 1e-3 || std::fabs(fc - fr) < 1e-3) continue;
    const auto expected = static_cast<uint32_t>(2 * (r * (kColumns - 1) + col) + (fc > fr ? 1 : 0));
    EXPECT_EQ(hit.faceId, expected) << i << " at row " << row << ", column " << column;
    ++checked;
  }
  EXPECT_GT(checked, 900);
}

INSTANTIATE_TEST_SUITE_P(Places, SimHeightfieldFaceTest,
                         ::testing::Values(FaceCase{"StaticAtTheOrigin", Vector3::Zero(), 0.0f, false},
                                           FaceCase{"StaticMovedAndTurned", Vector3(3.0f, -2.0f, -5.0f), 30.0f, false},
                                           FaceCase{"KinematicMovedAndTurned", Vector3(-4.0f, 1.0f, 6.0f), -65.0f,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHeightfieldShapeTest, AnEditIsReadAtOnceAndANewRangeRecentres) {
  auto words = RoughWords(5);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(AddTerrain(field, Vector3::Zero()), nullptr);
  const float x = 4.25f * kRowScale, z = 6.5f * kColumnScale;
  // Inside the old range, then far above it.
  for (uint32_t height : {100u, 20000u}) {
    SCOPED_TRACE(height);
    std::vector<uint32_t> block(4, height);
    ASSERT_TRUE(field->ReplaceRegion(4, 6, 2, 2, 8, block.data()));
    for (uint32_t r = 4; r < 6; ++r)
      for (uint32_t c = 6; c < 8; ++c) words[r * kColumns + c] = height;
    SimRayHit hit;
    ASSERT_TRUE(CastDown(x, z, hit));
    EXPECT_NEAR(hit.point.y, static_cast<float>(height) * kHeightScale, 1e-3f);
    // Elsewhere the surface did not move.
    ASSERT_TRUE(CastDown(1.5f * kRowScale, 1.5f * kColumnScale, hit));
    EXPECT_NEAR(hit.point.y, ExpectedHeight(words, 1.5f * kRowScale, 1.5f * kColumnScale), 2e-3f);
  }
  // A reload of another size: the shape reads the new grid.
  std::vector<uint32_t> flat(static_cast<size_t>(kRows) * kColumns, 3000);
  ASSERT_TRUE(field->LoadFromDesc(DescOf(flat)));
  SimRayHit hit;
  ASSERT_TRUE(CastDown(x, z, hit));
  EXPECT_NEAR(hit.point.y, 3.0f, 1e-3f);
}

TEST_F(SimHeightfieldShapeTest, KeepsItsDescriptionAndUnknownFlags) {
  const auto words = RoughWords(2);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  SimShapeDesc desc = ShapeOf(field);
  desc.flags = 0x120008;
  desc.materialIndexHighBits = 128;
  SimActor* actor = AddTerrain(field, Vector3::Zero(), &desc);
  ASSERT_NE(actor, nullptr);
  const SimShape& shape = *actor->GetShapes()[0];
  EXPECT_EQ(shape.GetKind(), SimShapeKind::kHeightfield);
  EXPECT_EQ(shape.GetFlags(), 0x120008u);
  EXPECT_EQ(shape.GetHeightfield(), field);
  EXPECT_EQ(shape.GetHeightScale(), kHeightScale);
  EXPECT_EQ(shape.GetRowScale(), kRowScale);
  EXPECT_EQ(shape.GetColumnScale(), kColumnScale);
  EXPECT_EQ(shape.GetMaterialIndexHighBits(), 128);
  EXPECT_EQ(shape.GetHoleMaterial(), kSimHeightfieldHoleMaterial);
  EXPECT_EQ(shape.GetMeshFlags(), 1u);
  EXPECT_EQ(field->GetShapeCount(), 1u);
}

TEST_F(SimHeightfieldShapeTest, TheHoleMaterialMakesNoHoles) {
  // Every sample carries material 1, the hole material: the surface stays.
  const auto words = RoughWords(9, kSimHeightfieldHoleMaterial);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(AddTerrain(field, Vector3::Zero()), nullptr);
  SimRayHit hit;
  ASSERT_TRUE(CastDown(5.2f, 4.1f, hit));
  EXPECT_NEAR(hit.point.y, ExpectedHeight(words, 5.2f, 4.1f), 2e-3f);
}

struct ActorCase {
  const char* name;
  bool body;
  bool kinematic;
  bool taken;
};

class SimHeightfieldActorTest : public SimHeightfieldShapeTest, public ::testing::WithParamInterface<ActorCase> {};

TEST_P(SimHeightfieldActorTest, LivesOnStaticActorsAndKinematicBodiesOnly) {
  const ActorCase& c = GetParam();
  const auto words = RoughWords(1);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  SimBodyDesc body;
  body.mass = 1.0f;
  body.massSpaceInertia = Vector3::One();
  if (c.kinematic) body.flags |= kSimBodyKinematic;
  SimActorDesc actor;
  if (c.body) actor.body = &body;
  actor.shapes.push_back(ShapeOf(field));
  ReportCapture reports;
  SimActor* made = scene_->CreateActor(actor);
  EXPECT_EQ(made != nullptr, c.taken);
  EXPECT_EQ(reports.Count(), c.taken ? 0u : 1u);
  EXPECT_EQ(field->GetShapeCount(), c.taken ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Actors, SimHeightfieldActorTest,
                         ::testing::Values(ActorCase{"Static", false, false, true},
                                           ActorCase{"Kinematic", true, true, true},
                                           ActorCase{"Dynamic", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedShape {
  const char* name;
  float heightScale, rowScale, columnScale;
  uint16_t highBits;
  bool heightfield;
};

class SimHeightfieldRefusedTest : public SimHeightfieldShapeTest,
                                  public ::testing::WithParamInterface<RefusedShape> {};

TEST_P(SimHeightfieldRefusedTest, RefusesADescriptionItCannotTake) {
  const RefusedShape& c = GetParam();
  const auto words = RoughWords(1);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  SimShapeDesc desc = ShapeOf(c.heightfield ? field : nullptr);
  desc.heightScale = c.heightScale;
  desc.rowScale = c.rowScale;
  desc.columnScale = c.columnScale;
  desc.materialIndexHighBits = c.highBits;
  ReportCapture reports;
  EXPECT_EQ(AddTerrain(field, Vector3::Zero(), &desc), nullptr);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(field->GetShapeCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SimHeightfieldRefusedTest,
    ::testing::Values(RefusedShape{"NoHeightfield", 1.0f, 1.0f, 1.0f, 0, false},
                      RefusedShape{"ZeroHeightScale", 0.0f, 1.0f, 1.0f, 0, true},
                      RefusedShape{"NegativeRowScale", 1.0f, -1.0f, 1.0f, 0, true},
                      RefusedShape{"NanColumnScale", 1.0f, 1.0f, std::nanf(""), 0, true},
                      RefusedShape{"HighBitsWithLowBits", 1.0f, 1.0f, 1.0f, 129, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHeightfieldShapeTest, IsNeverReleasedUnderAShape) {
  const auto words = RoughWords(4);
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(words));
  ASSERT_NE(field, nullptr);
  SimActor* actor = AddTerrain(field, Vector3::Zero());
  ASSERT_NE(actor, nullptr);
  {
    ReportCapture reports;
    EXPECT_FALSE(engine_->ReleaseHeightfield(field));
    EXPECT_EQ(reports.Count(), 1u);
  }
  EXPECT_TRUE(engine_->HoldsHeightfield(field));
  scene_->ReleaseActor(actor);
  EXPECT_EQ(field->GetShapeCount(), 0u);
  EXPECT_TRUE(engine_->ReleaseHeightfield(field));
}

TEST_F(SimHeightfieldShapeTest, OverlapsAndSweepsMeetTheSurface) {
  std::vector<uint32_t> flat(static_cast<size_t>(kRows) * kColumns, 2000);  // 2 high
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(flat));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(AddTerrain(field, Vector3::Zero()), nullptr);
  SimQueryVolume ball;
  ball.radius = 0.5f;
  ball.pose.position = Vector3(6.0f, 2.3f, 4.0f);
  EXPECT_TRUE(scene_->CheckOverlap(ball, SimQueryFilter{}));
  ball.pose.position.y = 2.7f;
  EXPECT_FALSE(scene_->CheckOverlap(ball, SimQueryFilter{}));
  std::vector<SimSweepHit> hits;
  ball.pose.position.y = 6.0f;
  ASSERT_EQ(scene_->SweepVolume(ball, Vector3(0.0f, -10.0f, 0.0f), SimQueryFilter{}, 4, hits), 1u);
  EXPECT_NEAR(hits[0].fraction * 10.0f, 3.5f, 0.02f);
  EXPECT_NEAR(hits[0].normal.y, 1.0f, 1e-3f);
}

// The contact material rule: the shape's own material when it has one,
// otherwise the samples' (high bits with the cell's low 7 bits).
struct MaterialCase {
  const char* name;
  bool ownMaterial;       // the shape's own material: dead (no bounce)
  bool bouncySamples;     // the samples name the bouncy material
  bool bounces;
};

class SimHeightfieldMaterialTest : public SimHeightfieldShapeTest,
                                   public ::testing::WithParamInterface<MaterialCase> {};

TEST_P(SimHeightfieldMaterialTest, ABallBouncesByTheRule) {
  const MaterialCase& c = GetParam();
  SimMaterialDesc bouncy;
  bouncy.dynamicFriction = 0.5f;
  bouncy.restitution = 1.0f;
  bouncy.restitutionCombineMode = kSimCombineMaximum;
  SimMaterialDesc dead;
  dead.dynamicFriction = 0.5f;
  dead.restitution = 0.0f;
  dead.restitutionCombineMode = kSimCombineMinimum;
  const uint16_t bouncyIndex = scene_->CreateMaterial(bouncy);
  const uint16_t deadIndex = scene_->CreateMaterial(dead);
  ASSERT_GT(bouncyIndex, 0);
  ASSERT_GT(deadIndex, 0);
  const uint16_t sampleMaterial = c.bouncySamples ? bouncyIndex : deadIndex;
  std::vector<uint32_t> flat(static_cast<size_t>(kRows) * kColumns,
                             0u | (static_cast<uint32_t>(sampleMaterial & 0x7F) << 16) |
                                 (static_cast<uint32_t>(sampleMaterial & 0x7F) << 24));
  SimHeightfield* field = engine_->CreateHeightfield(DescOf(flat));
  ASSERT_NE(field, nullptr);
  SimShapeDesc desc = ShapeOf(field);
  desc.materialIndexHighBits = static_cast<uint16_t>(sampleMaterial & ~0x7F);
  desc.materialIndex = c.ownMaterial ? deadIndex : 0;
  ASSERT_NE(AddTerrain(field, Vector3::Zero(), &desc), nullptr);
  SimActor* ball = AddSphere(Vector3(6.0f, 2.5f, 4.0f), 0.25f);
  ASSERT_NE(ball, nullptr);
  // Fall 2.25 m (about 0.68 s), then watch for a rise.
  float highest = -1.0f;
  bool landed = false;
  for (int i = 0; i < 150; ++i) {
    Step();
    const float y = ball->GetGlobalPosition().y;
    if (y < 0.4f) landed = true;
    if (landed) highest = std::max(highest, y);
  }
  ASSERT_TRUE(landed);
  if (c.bounces) EXPECT_GT(highest, 1.0f);
  else EXPECT_LT(highest, 0.4f);
}

INSTANTIATE_TEST_SUITE_P(Rule, SimHeightfieldMaterialTest,
                         ::testing::Values(MaterialCase{"SamplesMaterialWithoutOwn", false, true, true},
                                           MaterialCase{"DeadSamplesWithoutOwn", false, false, false},
                                           MaterialCase{"OwnMaterialWinsOverSamples", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::physics_test::sim_heightfield_shapes_tests

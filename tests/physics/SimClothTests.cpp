// Cloth of the simulation layer: a sheet hanging from two corners under the
// scene's gravity, stiffness, forces, pins, and the meshes and values it
// refuses or clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "physics/sdk/SimCloth.h"

namespace orrery::physics_test::sim_cloth_tests {
namespace {

using testing::ReportCapture;

// A horizontal sheet `width` x `depth` metres at height `height`, cut into
// columns x rows quads of two triangles each; vertex (c, r) is r * (columns
// + 1) + c, row 0 along x at z = 0.
struct Sheet {
  Sheet(uint32_t columns, uint32_t rows, float width, float depth, float height) : columns(columns), rows(rows) {
    for (uint32_t r = 0; r <= rows; ++r) {
      for (uint32_t c = 0; c <= columns; ++c) {
        points.push_back(Vector3(width * static_cast<float>(c) / static_cast<float>(columns), height,
                                 depth * static_cast<float>(r) / static_cast<float>(rows)));
      }
    }
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        const auto v = [&](uint32_t cc, uint32_t rr) { return static_cast<uint16_t>(rr * (columns + 1) + cc); };
        indices.insert(indices.end(), {v(c, r), v(c, r + 1), v(c + 1, r), v(c + 1, r), v(c, r + 1), v(c + 1, r + 1)});
      }
    }
  }
  SimClothDesc Desc() const {
    SimClothDesc desc;
    desc.mesh.points = points;
    desc.mesh.indices = indices;
    desc.mesh.vertexCount = static_cast<uint32_t>(points.size());
    desc.mesh.triangleCount = static_cast<uint32_t>(indices.size() / 3);
    desc.flags = kSimClothGravity | kSimClothBending | kSimClothDamping;
    desc.damping = 0.05f;
    return desc;
  }
  uint32_t Vertex(uint32_t c, uint32_t r) const { return r * (columns + 1) + c; }
  uint32_t columns, rows;
  std::vector<Vector3> points;
  std::vector<uint16_t> indices;
};

class SimCloths : public SceneTest {
 protected:
  void TearDown() override {
    for (SimCloth* cloth : cloths_) SimCloth::Release(cloth);
    SceneTest::TearDown();
  }
  SimCloth* Make(const SimClothDesc& desc) {
    SimCloth* cloth = SimCloth::Create(scene_, desc);
    if (cloth != nullptr) cloths_.push_back(cloth);
    return cloth;
  }
  // A 1.2 x 0.8 m sheet of 12 x 8 quads hanging from the two corners of
  // its first row.
  SimCloth* Hang(const Sheet& sheet, float stiffness) {
    SimClothDesc desc = sheet.Desc();
    desc.stretchingStiffness = stiffness;
    SimCloth* cloth = Make(desc);
    if (cloth == nullptr) return nullptr;
    cloth->SetPinned(sheet.Vertex(0, 0), true);
    cloth->SetPinned(sheet.Vertex(sheet.columns, 0), true);
    return cloth;
  }
  static std::vector<Vector3> Positions(const SimCloth& cloth) {
    std::vector<Vector3> out(cloth.GetVertexCount());
    cloth.ReadPositions(out);
    return out;
  }
  static float Lowest(const SimCloth& cloth) {
    float lowest = std::numeric_limits<float>::infinity();
    for (const Vector3& p : Positions(cloth)) lowest = std::min(lowest, p.y);
    return lowest;
  }
  static bool AllFinite(const SimCloth& cloth) {
    for (const Vector3& p : Positions(cloth)) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    return true;
  }
  // Where the vertices are, within the solver's rounding.
  static float LargestMove(const SimCloth& cloth, const std::vector<Vector3>& from) {
    const std::vector<Vector3> now = Positions(cloth);
    float largest = 0.0f;
    for (size_t i = 0; i < from.size(); ++i) largest = std::max(largest, Magnitude(now[i] - from[i]));
    return largest;
  }
  std::vector<SimCloth*> cloths_;
};

TEST_F(SimCloths, ASheetHangingFromTwoCornersSagsAndComesToRest) {
  const Sheet sheet(12, 8, 1.2f, 0.8f, 2.0f);
  SimCloth* cloth = Hang(sheet, 1.0f);
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(cloth->GetVertexCount(), 13u * 9u);
  Run(6.0f);  // the scene steps the cloth
  ASSERT_TRUE(AllFinite(*cloth));
  // The corners stay; the free far edge hangs below the pinned row, and the
  // middle of the pinned row sags between the corners.
  EXPECT_EQ(cloth->GetPosition(sheet.Vertex(0, 0)), Vector3(0.0f, 2.0f, 0.0f));
  EXPECT_EQ(cloth->GetPosition(sheet.Vertex(12, 0)), Vector3(1.2f, 2.0f, 0.0f));
  const Vector3 farMiddle = cloth->GetPosition(sheet.Vertex(6, 8));
  EXPECT_LT(farMiddle.y, 2.0f - 0.6f);
  EXPECT_NEAR(farMiddle.z, 0.0f, 0.2f);  // swung down under the pinned row
  EXPECT_LT(cloth->GetPosition(sheet.Vertex(6, 0)).y, 2.0f - 0.01f);
  // Mirror-symmetric about the middle of the pinned row.
  EXPECT_NEAR(cloth->GetPosition(sheet.Vertex(3, 8)).y, cloth->GetPosition(sheet.Vertex(9, 8)).y, 0.02f);
  // At rest: a further second moves no vertex by more than a few millimetres.
  const std::vector<Vector3> before = Positions(*cloth);
  Run(1.0f);
  const std::vector<Vector3> after = Positions(*cloth);
  float largest = 0.0f;
  for (size_t i = 0; i < before.size(); ++i) largest = std::max(largest, Magnitude(after[i] - before[i]));
  EXPECT_LT(largest, 0.005f);
  // Normals are unit length.
  EXPECT_NEAR(Magnitude(cloth->GetNormal(sheet.Vertex(6, 4))), 1.0f, 1e-4f);
}

TEST_F(SimCloths, StifferClothStretchesLess) {
  const Sheet sheet(12, 8, 1.2f, 0.8f, 2.0f);
  const float stiffness[] = {0.05f, 0.3f, 1.0f};
  float lowest[3];
  for (int i = 0; i < 3; ++i) ASSERT_NE(Hang(sheet, stiffness[i]), nullptr);
  Run(6.0f);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(AllFinite(*cloths_[i]));
    lowest[i] = Lowest(*cloths_[i]);
  }
  EXPECT_LT(lowest[0], lowest[1] - 0.02f);
  EXPECT_LT(lowest[1], lowest[2] - 0.005f);
  // The stiffest one barely stretches: the far edge hangs about a sheet's
  // depth (0.8 m) below the pins.
  EXPECT_GT(lowest[2], 2.0f - 0.8f * 1.1f);
}

TEST_F(SimCloths, WithoutGravityOnlyTheExternalAccelerationMovesIt) {
  const Sheet sheet(4, 4, 1.0f, 1.0f, 1.0f);
  SimClothDesc desc = sheet.Desc();
  desc.flags = 0;
  SimCloth* cloth = Make(desc);
  ASSERT_NE(cloth, nullptr);
  Run(0.5f);
  EXPECT_LT(LargestMove(*cloth, sheet.points), 1e-6f);
  cloth->SetExternalAcceleration(Vector3(2.0f, 0.0f, 0.0f));
  cloth->SetExternalAcceleration(Vector3(std::nanf(""), 0.0f, 0.0f));  // ignored
  Run(1.0f);
  // x = a t^2 / 2 = 1 m, give or take the integration's step.
  for (uint32_t i = 0; i < cloth->GetVertexCount(); ++i) {
    EXPECT_NEAR(cloth->GetPosition(i).x - sheet.points[i].x, 1.0f, 0.03f);
    EXPECT_NEAR(cloth->GetPosition(i).y, 1.0f, 1e-6f);
  }
}

TEST_F(SimCloths, AForceAtAPositionPushesOnlyTheVerticesWithinItsRadius) {
  const Sheet sheet(8, 8, 2.0f, 2.0f, 1.0f);
  SimClothDesc desc = sheet.Desc();
  desc.flags = 0;
  desc.stretchingStiffness = 0.001f;  // nearly slack: the push stays local for a step
  SimCloth* cloth = Make(desc);
  ASSERT_NE(cloth, nullptr);
  cloth->AddForceAtPosition(Vector3(0.0f, 50.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), 0.3f);
  Step();
  EXPECT_GT(cloth->GetPosition(sheet.Vertex(0, 0)).y, 1.0f);
  EXPECT_NEAR(cloth->GetPosition(sheet.Vertex(8, 8)).y, 1.0f, 1e-6f);
  // Only once: the next step adds nothing more.
  const float speedStep = cloth->GetPosition(sheet.Vertex(0, 0)).y - 1.0f;
  Step();
  EXPECT_LT(cloth->GetPosition(sheet.Vertex(0, 0)).y - 1.0f, 2.5f * speedStep);
}

TEST_F(SimCloths, StaticSleepingAndStepsOfZeroLeaveItInPlace) {
  const Sheet sheet(4, 3, 1.0f, 0.75f, 1.5f);
  SimCloth* cloth = Make(sheet.Desc());
  ASSERT_NE(cloth, nullptr);
  const float bad[] = {0.0f, -0.02f, std::nanf(""), std::numeric_limits<float>::infinity()};
  for (float step : bad) cloth->Step(step);
  EXPECT_EQ(Positions(*cloth), sheet.points);
  cloth->SetFlags(cloth->GetFlags() | kSimClothStatic);
  Run(0.2f);
  EXPECT_EQ(Positions(*cloth), sheet.points);
  cloth->SetFlags(cloth->GetFlags() & ~kSimClothStatic);
  cloth->PutToSleep();
  Run(0.2f);
  EXPECT_EQ(Positions(*cloth), sheet.points);
  cloth->WakeUp();
  Run(0.2f);
  EXPECT_LT(cloth->GetPosition(0).y, 1.5f - 0.1f);  // falls freely
}

TEST_F(SimCloths, APinnedVertexStaysWhereItIsMovedAndFallsWhenFreed) {
  const Sheet sheet(4, 4, 1.0f, 1.0f, 1.0f);
  SimCloth* cloth = Make(sheet.Desc());
  ASSERT_NE(cloth, nullptr);
  cloth->SetPinned(7, true);
  cloth->SetPinned(9999, true);  // ignored
  EXPECT_TRUE(cloth->IsPinned(7));
  EXPECT_FALSE(cloth->IsPinned(9999));
  cloth->SetPosition(7, Vector3(0.5f, 1.2f, 0.25f));
  Run(0.5f);
  EXPECT_EQ(cloth->GetPosition(7), Vector3(0.5f, 1.2f, 0.25f));
  EXPECT_LT(cloth->GetPosition(24).y, 1.0f);
  cloth->SetPinned(7, false);
  Run(0.5f);
  EXPECT_LT(cloth->GetPosition(7).y, 1.0f);
  EXPECT_TRUE(AllFinite(*cloth));
}

struct BadMesh {
  const char* name;
  const char* says;  // a part of the one report
  std::function<void(SimClothDesc&, std::vector<Vector3>&, std::vector<uint16_t>&)> spoil;
};

class SimClothBadMeshes : public SimCloths, public ::testing::WithParamInterface<BadMesh> {};

TEST_P(SimClothBadMeshes, AreRefusedWithOneReport) {
  Sheet sheet(3, 3, 1.0f, 1.0f, 1.0f);
  SimClothDesc desc = sheet.Desc();
  GetParam().spoil(desc, sheet.points, sheet.indices);
  ReportCapture reports;
  EXPECT_EQ(SimCloth::Create(scene_, desc), nullptr);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining(GetParam().says), 1u);
}

const BadMesh kBadMeshes[] = {
    {"IndexPastTheVertices", "past its vertices", [](SimClothDesc& d, auto&, auto& i) { i[4] = 16; d.mesh.indices = i; }},
    {"IndexPastTheVertexCountButInThePoints", "past its vertices",
     [](SimClothDesc& d, auto&, auto&) { d.mesh.vertexCount = 12; }},  // the last row's indices reach 15
    {"FewerPointsThanTheVertexCount", "fewer points",
     [](SimClothDesc& d, auto& p, auto&) { d.mesh.points = std::span<const Vector3>(p.data(), 15); }},
    {"FewerIndicesThanTheTriangles", "fewer indices",
     [](SimClothDesc& d, auto&, auto& i) { d.mesh.indices = std::span<const uint16_t>(i.data(), i.size() - 1); }},
    {"NoVertices", "vertex count is 0", [](SimClothDesc& d, auto&, auto&) { d.mesh.vertexCount = 0; }},
    {"NoTriangles", "no triangles", [](SimClothDesc& d, auto&, auto&) { d.mesh.triangleCount = 0; }},
    {"APointNotFinite", "not finite",
     [](SimClothDesc& d, auto& p, auto&) { p[5].y = std::numeric_limits<float>::infinity(); d.mesh.points = p; }},
    {"AllTrianglesWithoutArea", "no area",
     [](SimClothDesc& d, auto& p, auto&) {
       std::fill(p.begin(), p.end(), Vector3(1.0f, 1.0f, 1.0f));
       d.mesh.points = p;
     }},
    {"MoreVerticesThanSixteenBitIndicesReach", "above 65536",
     [](SimClothDesc& d, auto& p, auto&) {
       p.resize(70000, Vector3(0.0f, 0.0f, 0.0f));
       d.mesh.points = p;
       d.mesh.vertexCount = 70000;
     }},
    {"DensityZero", "density", [](SimClothDesc& d, auto&, auto&) { d.density = 0.0f; }},
    {"ThicknessNotFinite", "thickness", [](SimClothDesc& d, auto&, auto&) { d.thickness = std::nanf(""); }},
    {"NoSolverIterations", "iteration", [](SimClothDesc& d, auto&, auto&) { d.solverIterations = 0; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimClothBadMeshes, ::testing::ValuesIn(kBadMeshes),
                         [](const ::testing::TestParamInfo<BadMesh>& info) { return std::string(info.param.name); });

struct ClampCase {
  const char* name;
  void (SimCloth::*set)(float);
  float (SimCloth::*get)() const;
  float value;
  float stored;
  size_t reports;
};

class SimClothClamps : public SimCloths, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(SimClothClamps, StoreTheClampedValueAndReportOnce) {
  const ClampCase& c = GetParam();
  const Sheet sheet(6, 6, 1.0f, 1.0f, 2.0f);
  SimClothDesc desc = sheet.Desc();
  desc.stretchingStiffness = 0.5f;
  desc.bendingStiffness = 0.5f;
  desc.damping = 0.5f;
  SimCloth* cloth = Make(desc);
  ASSERT_NE(cloth, nullptr);
  cloth->SetPinned(0, true);
  cloth->SetPinned(6, true);
  ReportCapture reports;
  (cloth->*c.set)(c.value);
  EXPECT_EQ(reports.Count(), c.reports);
  EXPECT_FLOAT_EQ((cloth->*c.get)(), c.stored);
  Run(2.0f);
  EXPECT_TRUE(AllFinite(*cloth));
}

const ClampCase kClampCases[] = {
    {"StretchingZero", &SimCloth::SetStretchingStiffness, &SimCloth::GetStretchingStiffness, 0.0f, 0.001f, 1},
    {"StretchingNegative", &SimCloth::SetStretchingStiffness, &SimCloth::GetStretchingStiffness, -3.0f, 0.001f, 1},
    {"StretchingAboveOne", &SimCloth::SetStretchingStiffness, &SimCloth::GetStretchingStiffness, 1.5f, 1.0f, 1},
    {"StretchingOne", &SimCloth::SetStretchingStiffness, &SimCloth::GetStretchingStiffness, 1.0f, 1.0f, 0},
    {"StretchingNotFiniteKeepsTheOldValue", &SimCloth::SetStretchingStiffness, &SimCloth::GetStretchingStiffness,
     std::numeric_limits<float>::quiet_NaN(), 0.5f, 1},
    {"BendingNegative", &SimCloth::SetBendingStiffness, &SimCloth::GetBendingStiffness, -0.5f, 0.0f, 1},
    {"BendingAboveOne", &SimCloth::SetBendingStiffness, &SimCloth::GetBendingStiffness, 1.5f, 1.0f, 1},
    {"BendingZero", &SimCloth::SetBendingStiffness, &SimCloth::GetBendingStiffness, 0.0f, 0.0f, 0},
    {"DampingAboveOne", &SimCloth::SetDamping, &SimCloth::GetDamping, 2.0f, 1.0f, 1},
    {"DampingNegative", &SimCloth::SetDamping, &SimCloth::GetDamping, -1.0f, 0.0f, 1},
    {"ThicknessZeroRefused", &SimCloth::SetThickness, &SimCloth::GetThickness, 0.0f, 0.01f, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimClothClamps, ::testing::ValuesIn(kClampCases),
                         [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.name); });

// A floor of many small tiles under a falling sheet: every tile the sheet
// lands on holds it, however many tiles lie within the sheet's bounds.
TEST_F(SimCloths, ASheetFallingOnAFloorOfManySmallTilesRestsOnEveryOne) {
  // 22 x 12 static boxes of 0.1 m with their tops at y = 0, reaching a tile
  // past every edge of a 1.9 x 0.9 m sheet (264 shapes within its bounds).
  constexpr float kTile = 0.1f;
  uint32_t tiles = 0;
  for (int i = -1; i <= 20; ++i) {
    for (int j = -1; j <= 10; ++j) {
      SimActorDesc actor;
      actor.globalPose.position = Vector3(kTile * (static_cast<float>(i) + 0.5f), -0.5f * kTile,
                                          kTile * (static_cast<float>(j) + 0.5f));
      SimShapeDesc box;
      box.kind = SimShapeKind::kBox;
      box.halfExtents = Vector3(0.5f * kTile, 0.5f * kTile, 0.5f * kTile);
      actor.shapes.push_back(box);
      ASSERT_NE(scene_->CreateActor(actor), nullptr);
      ++tiles;
    }
  }
  ASSERT_GT(tiles, 200u);
  const Sheet sheet(19, 9, 1.9f, 0.9f, 0.3f);
  SimClothDesc desc = sheet.Desc();
  desc.stretchingStiffness = 1.0f;
  SimCloth* cloth = Make(desc);
  ASSERT_NE(cloth, nullptr);
  Run(1.5f);
  ASSERT_TRUE(AllFinite(*cloth));
  // Every vertex lies on the tiles (their tops plus the cloth's thickness),
  // none fell through.
  const std::vector<Vector3> positions = Positions(*cloth);
  size_t fallen = 0;
  for (const Vector3& p : positions) fallen += p.y < -0.01f ? 1u : 0u;
  EXPECT_EQ(fallen, 0u);
  EXPECT_GT(Lowest(*cloth), -0.01f);
  for (const Vector3& p : positions) EXPECT_LT(p.y, 0.05f);
}

}  // namespace
}  // namespace orrery::physics_test::sim_cloth_tests

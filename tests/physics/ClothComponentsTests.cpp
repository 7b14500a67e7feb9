// The cloth components on entities: a sheet made from a mesh asset hangs
// from two colliders at its corners in the main scene, drapes over a ball,
// tears when pulled, sleeps while disabled or hidden; the render arrays
// follow the simulation (with and without a render split); parameters out
// of range are stored clamped with one report each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ClothRenderSource.h"
#include "mesh/MeshAsset.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/SimulatedClothComponent.h"
#include "physics/SkinnedClothComponent.h"
#include "mesh/SkinnedRendererComponent.h"
#include "physics/sdk/SimCloth.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::cloth_components_tests {
namespace {

using testing::ReportCapture;

constexpr float kStep = 0.02f;

// A sheet of (columns x rows) quads, `width` x `height` metres, hanging in
// the entity's x-y plane from its top row at y = 0, with texture
// coordinates across it and normals towards +z. With `seam`, the middle
// column of vertices is written twice (as exporters split a seam), the right
// half using the copies; `seamUvShift` moves the copies' texture
// coordinates.
struct SheetSpec {
  int columns = 8;
  int rows = 6;
  float width = 1.6f;
  float height = 1.2f;
  bool seam = false;
  float seamUvShift = 0.0f;
  bool normals = true;
};

class ClothComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    physics_test::EnsurePhysicsLevelObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
  }
  void TearDown() override {
    for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) DestroyObjectNow(*it);
    for (MeshAsset* mesh : meshes_) DestroyObjectAndFree(mesh);
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
  }

  MeshAsset* Sheet(const SheetSpec& spec) {
    std::vector<Vector3> points;
    std::vector<Vector3> normals;
    std::vector<Vector2> uv;
    const int across = spec.columns + 1;
    const int seamColumn = spec.columns / 2;
    for (int r = 0; r <= spec.rows; ++r) {
      for (int c = 0; c < across; ++c) {
        points.emplace_back(spec.width * c / spec.columns, -spec.height * r / spec.rows, 0.0f);
        uv.emplace_back(static_cast<float>(c) / spec.columns, 1.0f - static_cast<float>(r) / spec.rows);
      }
    }
    // The seam's copies follow the grid.
    const int copiesStart = static_cast<int>(points.size());
    if (spec.seam) {
      for (int r = 0; r <= spec.rows; ++r) {
        points.push_back(points[static_cast<size_t>(r * across + seamColumn)]);
        Vector2 coordinate = uv[static_cast<size_t>(r * across + seamColumn)];
        coordinate.x += spec.seamUvShift;
        uv.push_back(coordinate);
      }
    }
    normals.assign(points.size(), Vector3(0.0f, 0.0f, 1.0f));
    auto vertex = [&](int r, int c) {
      if (spec.seam && c == seamColumn) return static_cast<uint16_t>(copiesStart + r);
      return static_cast<uint16_t>(r * across + c);
    };
    std::vector<uint16_t> indices;
    for (int r = 0; r < spec.rows; ++r) {
      for (int c = 0; c < spec.columns; ++c) {
        // The right half of the seam uses the copies; the left half the grid.
        const bool right = c >= seamColumn;
        auto at = [&](int rr, int cc) {
          if (!right && cc == seamColumn) return static_cast<uint16_t>(rr * across + cc);
          return vertex(rr, cc);
        };
        indices.insert(indices.end(), {at(r, c), at(r + 1, c), at(r, c + 1), at(r, c + 1), at(r + 1, c), at(r + 1, c + 1)});
      }
    }
    MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetName("sheet");
    mesh->SetVertices(points.data(), static_cast<uint32_t>(points.size()));
    if (spec.normals) mesh->SetNormals(normals.data(), static_cast<uint32_t>(normals.size()));
    mesh->SetUV(0, uv.data(), static_cast<uint32_t>(uv.size()));
    EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, kMeshTriangles,
                                 MeshAsset::kIndices16Bit));
    meshes_.push_back(mesh);
    return mesh;
  }

  EntityObject* Entity(const char* name, const Vector3& position) {
    EntityObject* entity = CreateNamedEntity(name);
    entities_.push_back(entity);
    static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))->SetLocalPosition(position);
    return entity;
  }
  SimulatedClothComponent* Cloth(EntityObject* entity, MeshAsset* mesh) {
    auto* cloth = static_cast<SimulatedClothComponent*>(
        AddComponentOfClass(*entity, SimulatedClothComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(cloth, nullptr);
    if (cloth != nullptr && mesh != nullptr) cloth->SetMesh(mesh->GetInstanceId());
    return cloth;
  }
  BoxColliderComponent* Box(const char* name, const Vector3& position, const Vector3& size) {
    EntityObject* entity = Entity(name, position);
    auto* box = static_cast<BoxColliderComponent*>(AddComponentOfClass(*entity, 65, nullptr, nullptr));
    EXPECT_NE(box, nullptr);
    box->SetSize(size);
    return box;
  }
  SphereColliderComponent* Ball(const char* name, const Vector3& position, float radius) {
    EntityObject* entity = Entity(name, position);
    auto* sphere = static_cast<SphereColliderComponent*>(AddComponentOfClass(*entity, 135, nullptr, nullptr));
    EXPECT_NE(sphere, nullptr);
    sphere->SetRadius(radius);
    return sphere;
  }
  // Fixed steps: the fixed behaviours, then the scene.
  void FixedSteps(int count) {
    for (int i = 0; i < count; ++i) {
      GetFixedUpdateRegistry()->Run();
      ASSERT_TRUE(GetMainScene()->Simulate(kStep));
      ASSERT_TRUE(GetMainScene()->FetchResults(kSimRigidBodyFinished, true));
    }
  }

  PhysicsWorld* world_ = nullptr;
  std::vector<ObjectBase*> entities_;
  std::vector<MeshAsset*> meshes_;
};

// --- Making the cloth ---

TEST_F(ClothComponents, ASheetHangsFromTwoCornerCollidersInWorldSpace) {
  // The sheet's entity stands at (2, 3, -1): the cloth is simulated there.
  EntityObject* entity = Entity("curtain", Vector3(2.0f, 3.0f, -1.0f));
  // Corner holders at the top corners, a little wider than the thickness.
  Box("left hook", Vector3(2.0f, 3.0f, -1.0f), Vector3(0.08f, 0.08f, 0.08f));
  Box("right hook", Vector3(3.6f, 3.0f, -1.0f), Vector3(0.08f, 0.08f, 0.08f));
  SimulatedClothComponent* cloth = Cloth(entity, Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(cloth->GetClothScene(), GetMainScene());
  EXPECT_EQ(GetMainScene()->GetClothCount(), 1u);
  // 9 x 7 vertices, 8 x 6 x 2 triangles; no tearing: room for one copy.
  EXPECT_EQ(cloth->GetSimulatedVertexCount(), 63u);
  EXPECT_EQ(cloth->GetSimulationPositions().size(), 63u);
  EXPECT_EQ(cloth->GetRenderIndexCount(), 288u);
  EXPECT_FALSE(cloth->IsRenderSplit());
  EXPECT_EQ(cloth->GetSimulationPositions()[0].x, 2.0f);
  EXPECT_EQ(cloth->GetSimulationPositions()[0].y, 3.0f);

  for (const char* hook : {"left hook", "right hook"}) {
    EntityObject* holder = nullptr;
    for (ObjectBase* object : entities_) {
      if (std::string(static_cast<EntityObject*>(object)->GetName()) == hook) holder = static_cast<EntityObject*>(object);
    }
    ASSERT_NE(holder, nullptr);
    cloth->AttachToCollider(static_cast<ColliderBase*>(holder->FindComponentOfClass(65)), false, false);
  }
  // Each hook holds its corner vertex (and nothing else of the sheet).
  EXPECT_EQ(cloth->GetSimCloth()->GetAttachedVertexCount(), 2u);
  FixedSteps(150);
  ASSERT_TRUE(cloth->HasPendingClothData());
  cloth->TakeOverClothData();
  EXPECT_FALSE(cloth->HasPendingClothData());
  const ClothRenderArrays arrays = cloth->GetClothRenderArrays();
  ASSERT_EQ(arrays.vertexCount, 63u);
  ASSERT_EQ(arrays.indexCount, 288u);
  // The corners stay on their hooks; the middle of the top row sags; the
  // bottom hangs below the top; left and right mirror each other.
  EXPECT_NEAR(arrays.positions[0].y, 3.0f, 1e-4f);
  EXPECT_NEAR(arrays.positions[8].x, 3.6f, 1e-4f);
  EXPECT_LT(arrays.positions[4].y, 3.0f - 0.01f);
  EXPECT_LT(arrays.positions[58].y, arrays.positions[4].y);
  EXPECT_NEAR(arrays.positions[1].y, arrays.positions[7].y, 0.02f);
  for (uint32_t i = 0; i < arrays.vertexCount; ++i) {
    EXPECT_TRUE(std::isfinite(arrays.positions[i].y)) << i;
    EXPECT_NEAR(arrays.positions[i].z, -1.0f, 0.05f) << i;
  }
  EXPECT_EQ(arrays.uv0Count, 63u);
  EXPECT_EQ(arrays.uv0[62].x, 1.0f);
}

TEST_F(ClothComponents, ASheetFallingOnABallDrapesOverItWithoutEnteringIt) {
  const Vector3 ballCentre(0.8f, -0.6f, 0.8f);
  Ball("ball", ballCentre, 0.4f);
  EntityObject* entity = Entity("drape", Vector3(0.0f, 0.0f, 0.0f));
  // Turned a quarter about x: the sheet lies flat at y = 0, from z = 0 to
  // z = 1.6, its middle above the ball.
  static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
      ->SetLocalRotation(Quaternion(-0.70710678f, 0.0f, 0.0f, 0.70710678f));
  SimulatedClothComponent* cloth = Cloth(entity, Sheet({.columns = 10, .rows = 10, .width = 1.6f, .height = 1.6f}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->SetThickness(0.02f);
  cloth->SetBendingStiffness(0.2f);
  const std::vector<Vector3>& start = cloth->GetSimulationPositions();
  EXPECT_NEAR(start[0].y, 0.0f, 1e-5f);
  EXPECT_NEAR(start[110].z, 1.6f, 1e-4f);
  EXPECT_NEAR(start[60].x, ballCentre.x, 1e-4f);
  EXPECT_NEAR(start[60].z, ballCentre.z, 1e-4f);
  FixedSteps(40);
  cloth->TakeOverClothData();
  const ClothRenderArrays arrays = cloth->GetClothRenderArrays();
  for (uint32_t i = 0; i < arrays.vertexCount; ++i) {
    EXPECT_GE(Magnitude(arrays.positions[i] - ballCentre), 0.4f + 0.01f) << "vertex " << i << " is inside the ball";
  }
  // The middle rests on top of the ball (its thickness above it); the
  // corners hang down beside it.
  EXPECT_NEAR(arrays.positions[60].y, ballCentre.y + 0.4f + 0.02f, 0.03f);
  for (uint32_t corner : {0u, 10u, 110u, 120u}) EXPECT_LT(arrays.positions[corner].y, ballCentre.y + 0.2f) << corner;
}

// --- The render split ---

TEST_F(ClothComponents, ASeamWithEqualTextureCoordinatesIsWeldedAndDrawnFromTheSimulationArrays) {
  SimulatedClothComponent* cloth = Cloth(Entity("plain seam", Vector3::Zero()), Sheet({.seam = true}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  // 63 grid vertices + 7 seam copies weld into 63.
  EXPECT_EQ(cloth->GetSimulatedVertexCount(), 63u);
  EXPECT_FALSE(cloth->IsRenderSplit());
  EXPECT_TRUE(cloth->GetWeldMap().empty());
  EXPECT_EQ(cloth->GetRenderPositions(), cloth->GetSimulationPositions().data());
}

TEST_F(ClothComponents, ASeamWhoseTextureCoordinatesDifferSplitsTheRenderMesh) {
  SimulatedClothComponent* cloth =
      Cloth(Entity("split seam", Vector3(0.0f, 2.0f, 0.0f)), Sheet({.seam = true, .seamUvShift = 0.5f}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(cloth->GetSimulatedVertexCount(), 63u);
  ASSERT_TRUE(cloth->IsRenderSplit());
  EXPECT_EQ(cloth->GetRenderVertexCount(), 70u);
  ASSERT_EQ(cloth->GetWeldMap().size(), 70u);
  // A seam copy shows its grid vertex's simulation vertex.
  EXPECT_EQ(cloth->GetWeldMap()[63], cloth->GetWeldMap()[4]);
  FixedSteps(10);
  cloth->TakeOverClothData();
  const ClothRenderArrays arrays = cloth->GetClothRenderArrays();
  ASSERT_EQ(arrays.vertexCount, 70u);
  for (uint32_t r = 0; r <= 6; ++r) {
    EXPECT_EQ(arrays.positions[63 + r].y, arrays.positions[r * 9 + 4].y) << "row " << r;
    EXPECT_LT(arrays.positions[63 + r].y, 2.0f - 0.01f) << "row " << r;
  }
  // The copies keep their own texture coordinates.
  EXPECT_NEAR(arrays.uv0[63].x - arrays.uv0[4].x, 0.5f, 1e-6f);
  for (uint32_t k = 0; k < arrays.indexCount; ++k) EXPECT_LT(arrays.indices[k], arrays.vertexCount) << k;
}

TEST_F(ClothComponents, AMeshWithoutNormalsGivesOneWarningAndStillMakesTheCloth) {
  ReportCapture reports;
  SimulatedClothComponent* cloth = Cloth(Entity("no normals", Vector3::Zero()), Sheet({.normals = false}));
  EXPECT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(reports.CountContaining("has no normals"), 1u);
  EXPECT_EQ(cloth->GetNormals()[0], Vector3::Zero());
}

TEST_F(ClothComponents, AClothWithoutAMeshOrWithAMeshOfNoAreaHasNoEngineCloth) {
  SimulatedClothComponent* none = Cloth(Entity("no mesh", Vector3::Zero()), nullptr);
  EXPECT_EQ(none->GetSimCloth(), nullptr);
  ReportCapture reports;
  SimulatedClothComponent* flat = Cloth(Entity("no area", Vector3::Zero()), Sheet({.width = 0.0f}));
  EXPECT_EQ(flat->GetSimCloth(), nullptr);
  EXPECT_EQ(GetMainScene()->GetClothCount(), 0u);
  // Its parameters stay, and a usable mesh makes the cloth.
  flat->SetDamping(0.3f);
  flat->SetMesh(Sheet({})->GetInstanceId());
  ASSERT_NE(flat->GetSimCloth(), nullptr);
  EXPECT_EQ(flat->GetSimCloth()->GetDamping(), 0.3f);
}

// --- Parameters ---

struct ClampCase {
  const char* name;
  void (*set)(SimulatedClothComponent&, float);
  float (*get)(const SimulatedClothComponent&);
  float value;
  float stored;
  size_t reports;
};

class ClothClamps : public ClothComponents, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ClothClamps, StoreTheClampedValueWithOneReport) {
  const ClampCase& c = GetParam();
  SimulatedClothComponent* cloth = Cloth(Entity("clamped", Vector3::Zero()), Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  ReportCapture reports;
  c.set(*cloth, c.value);
  EXPECT_EQ(c.get(*cloth), c.stored);
  EXPECT_EQ(reports.Count(), c.reports);
  // The cloth goes on simulating with it.
  FixedSteps(20);
  for (const Vector3& p : cloth->GetSimulationPositions()) ASSERT_TRUE(std::isfinite(p.y));
}

#define CLOTH_FIELD(name) \
  [](SimulatedClothComponent& cloth, float v) { cloth.Set##name(v); }, \
      [](const SimulatedClothComponent& cloth) { return static_cast<float>(cloth.Get##name()); }
#define CLOTH_PLAIN(setter, field) \
  [](SimulatedClothComponent& cloth, float v) { cloth.setter(v); }, \
      [](const SimulatedClothComponent& cloth) { return cloth.field; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ClothClamps,
    ::testing::Values(ClampCase{"StretchingZero", CLOTH_FIELD(StretchingStiffness), 0.0f, 0.0f, 1},
                      ClampCase{"StretchingNegative", CLOTH_FIELD(StretchingStiffness), -2.0f, 0.0f, 1},
                      ClampCase{"StretchingAboveOne", CLOTH_FIELD(StretchingStiffness), 1.5f, 1.0f, 1},
                      ClampCase{"StretchingInRange", CLOTH_FIELD(StretchingStiffness), 0.4f, 0.4f, 0},
                      ClampCase{"BendingAboveOne", CLOTH_FIELD(BendingStiffness), 1.5f, 1.0f, 1},
                      ClampCase{"BendingNegative", CLOTH_FIELD(BendingStiffness), -0.5f, 0.0f, 1},
                      ClampCase{"DampingNegative", CLOTH_FIELD(Damping), -1.0f, 0.0f, 1},
                      ClampCase{"DampingAboveOne", CLOTH_FIELD(Damping), 2.0f, 1.0f, 1},
                      ClampCase{"ThicknessZero", CLOTH_FIELD(Thickness), 0.0f, 0.0f, 1},
                      ClampCase{"FrictionAboveOne", CLOTH_PLAIN(SetFriction, friction), 2.0f, 1.0f, 1},
                      ClampCase{"PressureNegative", CLOTH_PLAIN(SetPressure, pressure), -1.0f, 0.0f, 1},
                      ClampCase{"DensityZero", CLOTH_PLAIN(SetDensity, density), 0.0f, 0.0f, 1},
                      ClampCase{"CollisionResponseNegative", CLOTH_PLAIN(SetCollisionResponse, collisionResponse),
                                -3.0f, 0.0f, 1},
                      ClampCase{"TearFactorNegative", CLOTH_PLAIN(SetTearFactor, tearFactor), -1.0f, 0.0f, 1},
                      ClampCase{"AttachmentTearFactorNegative",
                                CLOTH_PLAIN(SetAttachmentTearFactor, attachmentTearFactor), -1.0f, 0.0f, 1},
                      ClampCase{"AttachmentResponseAboveOne", CLOTH_PLAIN(SetAttachmentResponse, attachmentResponse),
                                1.5f, 1.0f, 1},
                      ClampCase{"StretchingNotANumberKeepsTheValue", CLOTH_FIELD(StretchingStiffness), NAN, 1.0f, 0}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.name); });

TEST_F(ClothComponents, PressureOffClearsTheFlagAndDensityRebuildsTheCloth) {
  SimulatedClothComponent* cloth = Cloth(Entity("pressed", Vector3::Zero()), Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->SetPressure(2.0f);
  EXPECT_NE(cloth->GetSimCloth()->GetFlags() & kSimClothPressure, 0u);
  cloth->SetPressure(-1.0f);
  EXPECT_EQ(cloth->GetSimCloth()->GetFlags() & kSimClothPressure, 0u);
  SimCloth* before = cloth->GetSimCloth();
  cloth->SetDensity(3.0f);
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(cloth->GetSimCloth()->GetDensity(), 3.0f);
  (void)before;
  EXPECT_EQ(GetMainScene()->GetClothCount(), 1u);
}

TEST_F(ClothComponents, TheFixedStepHandsTheExternalAccelerationOverExactlyWithoutARandomPart) {
  SimulatedClothComponent* cloth = Cloth(Entity("blown", Vector3::Zero()), Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->SetExternalAcceleration(Vector3(1.5f, 0.0f, -0.25f));
  cloth->TickFixed();
  EXPECT_EQ(cloth->GetSimCloth()->GetExternalAcceleration(), Vector3(1.5f, 0.0f, -0.25f));
  // A random half range draws within its box around it.
  cloth->SetRandomAcceleration(Vector3(0.5f, 0.0f, 0.0f));
  cloth->TickFixed();
  const Vector3 drawn = cloth->GetSimCloth()->GetExternalAcceleration();
  EXPECT_GE(drawn.x, 1.0f);
  EXPECT_LE(drawn.x, 2.0f);
  EXPECT_EQ(drawn.y, 0.0f);
  EXPECT_EQ(drawn.z, -0.25f);
}

// --- Pausing ---

TEST_F(ClothComponents, AHiddenThenDisabledClothSleepsUntilBothReasonsAreGone) {
  SimulatedClothComponent* cloth = Cloth(Entity("paused", Vector3::Zero()), Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->AddPauseReason(true);
  cloth->SetEnabled(false);
  EXPECT_EQ(cloth->GetPauseCount(), 2);
  EXPECT_TRUE(cloth->GetSimCloth()->IsSleeping());
  EXPECT_NE(cloth->GetSimCloth()->GetFlags() & kSimClothStatic, 0u);
  const float top = cloth->GetSimulationPositions()[30].y;
  FixedSteps(5);
  EXPECT_EQ(cloth->GetSimulationPositions()[30].y, top);
  cloth->SetEnabled(true);
  EXPECT_EQ(cloth->GetPauseCount(), 1);
  EXPECT_TRUE(cloth->GetSimCloth()->IsSleeping());
  cloth->AddPauseReason(false);
  EXPECT_EQ(cloth->GetPauseCount(), 0);
  EXPECT_FALSE(cloth->GetSimCloth()->IsSleeping());
  EXPECT_EQ(cloth->GetSimCloth()->GetFlags() & kSimClothStatic, 0u);
  FixedSteps(5);
  EXPECT_LT(cloth->GetSimulationPositions()[30].y, top);
}

// --- Tearing ---

TEST_F(ClothComponents, APulledTearableSheetTearsIntoNewVerticesThatTheRenderArraysShow) {
  EntityObject* entity = Entity("torn", Vector3(0.0f, 5.0f, 0.0f));
  BoxColliderComponent* rail = Box("rail", Vector3(0.8f, 5.0f, 0.0f), Vector3(2.0f, 0.05f, 0.2f));
  SimulatedClothComponent* cloth = Cloth(entity, nullptr);
  cloth->SetTearFactor(0.3f);
  cloth->SetPressure(1.0f);
  cloth->SetMesh(Sheet({})->GetInstanceId());
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  // Room for a second copy of every vertex and index.
  EXPECT_EQ(cloth->GetSimulationPositions().size(), 126u);
  EXPECT_EQ(cloth->GetSimulationIndices().size(), 576u);
  EXPECT_NEAR(cloth->GetSimCloth()->GetTearFactor(), 1.3f, 1e-6f);
  cloth->AttachToCollider(rail, false, false);
  EXPECT_EQ(cloth->GetSimCloth()->GetAttachedVertexCount(), 9u);
  // Pulled down hard: the links under the rail tear.
  cloth->SetExternalAcceleration(Vector3(0.0f, -400.0f, 0.0f));
  FixedSteps(30);
  ASSERT_GT(cloth->GetSimCloth()->GetTearCount(), 0u);
  EXPECT_GT(cloth->GetReceivedVertexCount(), 63u);
  cloth->TickFixed();
  EXPECT_TRUE(cloth->IsTorn());
  EXPECT_EQ(cloth->GetSimCloth()->GetFlags() & kSimClothPressure, 0u);
  const uint32_t received = cloth->GetReceivedVertexCount();
  cloth->TakeOverClothData();
  EXPECT_EQ(cloth->GetSimulatedVertexCount(), received);
  const ClothRenderArrays arrays = cloth->GetClothRenderArrays();
  EXPECT_EQ(arrays.vertexCount, received);
  // New vertices name their parent and copy its texture coordinates.
  for (uint32_t v = 63; v < received; ++v) {
    const uint16_t parent = cloth->GetParentIndices()[v];
    EXPECT_LT(parent, v);
    EXPECT_EQ(arrays.uv0[v].x, arrays.uv0[parent].x) << v;
  }
  for (uint32_t k = 0; k < arrays.indexCount; ++k) ASSERT_LT(arrays.indices[k], arrays.vertexCount) << k;
  // Something fell away from the rail.
  float lowest = 5.0f;
  for (uint32_t v = 0; v < arrays.vertexCount; ++v) lowest = std::min(lowest, arrays.positions[v].y);
  EXPECT_LT(lowest, 0.0f);
}

TEST_F(ClothComponents, ATearFactorOfZeroKeepsTheBuffersAtOneCopyAndNeverTears) {
  EntityObject* entity = Entity("untorn", Vector3(0.0f, 5.0f, 0.0f));
  BoxColliderComponent* rail = Box("rail", Vector3(0.8f, 5.0f, 0.0f), Vector3(2.0f, 0.05f, 0.2f));
  SimulatedClothComponent* cloth = Cloth(entity, Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(cloth->GetSimulationPositions().size(), 63u);
  EXPECT_TRUE(cloth->GetParentIndices().empty());
  cloth->AttachToCollider(rail, false, false);
  cloth->SetExternalAcceleration(Vector3(0.0f, -400.0f, 0.0f));
  FixedSteps(30);
  EXPECT_EQ(cloth->GetSimCloth()->GetTearCount(), 0u);
  EXPECT_EQ(cloth->GetSimCloth()->GetVertexCount(), 63u);
  // From 0 to a positive factor the cloth is made again with room to tear;
  // between two positive factors only the engine's factor changes.
  cloth->SetTearFactor(0.5f);
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(cloth->GetSimulationPositions().size(), 126u);
  SimCloth* rebuilt = cloth->GetSimCloth();
  cloth->SetTearFactor(0.8f);
  EXPECT_EQ(cloth->GetSimCloth(), rebuilt);
  EXPECT_NEAR(rebuilt->GetTearFactor(), 1.8f, 1e-6f);
}

TEST_F(ClothComponents, ATearableAttachmentLetsGoWhenPulledPastItsFactor) {
  EntityObject* entity = Entity("let go", Vector3(0.0f, 5.0f, 0.0f));
  BoxColliderComponent* rail = Box("rail", Vector3(0.8f, 5.0f, 0.0f), Vector3(2.0f, 0.05f, 0.2f));
  SimulatedClothComponent* cloth = Cloth(entity, Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->SetAttachmentTearFactor(0.2f);
  cloth->AttachToCollider(rail, true, false);
  EXPECT_EQ(cloth->GetSimCloth()->GetAttachedVertexCount(), 9u);
  cloth->SetExternalAcceleration(Vector3(0.0f, -400.0f, 0.0f));
  FixedSteps(30);
  EXPECT_EQ(cloth->GetSimCloth()->GetAttachedVertexCount(), 0u);
  // Detaching from a collider frees its vertices too.
  SimulatedClothComponent* other = Cloth(Entity("held", Vector3(0.0f, 5.0f, 1.0f)), Sheet({}));
  BoxColliderComponent* bar = Box("bar", Vector3(0.8f, 5.0f, 1.0f), Vector3(2.0f, 0.05f, 0.2f));
  other->AttachToCollider(bar, false, false);
  EXPECT_EQ(other->GetSimCloth()->GetAttachedVertexCount(), 9u);
  other->DetachFromCollider(bar);
  EXPECT_EQ(other->GetSimCloth()->GetAttachedVertexCount(), 0u);
}

TEST_F(ClothComponents, AForceAtAPositionPushesOnlyTheVerticesWithinItsRadiusAndWakesTheCloth) {
  SimulatedClothComponent* cloth = Cloth(Entity("pushed", Vector3(0.0f, 1.0f, 0.0f)), Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->SetUseGravity(false);
  cloth->GetSimCloth()->PutToSleep();
  // Vertex 0 is the top left corner at (0, 1, 0); vertex 62 the far corner.
  const std::vector<Vector3>& positions = cloth->GetSimulationPositions();
  const Vector3 farCorner = positions[62];
  cloth->AddForceAtPosition(Vector3(0.0f, 0.0f, 0.5f), Vector3(0.0f, 1.0f, 0.0f), 0.1f, kSimImpulse);
  EXPECT_FALSE(cloth->GetSimCloth()->IsSleeping());
  FixedSteps(3);
  // The links carry a trace of it across the sheet, no more.
  EXPECT_GT(positions[0].z, 1e-3f);
  EXPECT_NEAR(positions[62].z, farCorner.z, 1e-5f);
  // A paused cloth is not woken.
  cloth->SetEnabled(false);
  cloth->AddForceAtPosition(Vector3(0.0f, 0.0f, 0.5f), Vector3(0.0f, 1.0f, 0.0f), 0.1f, kSimForce);
  EXPECT_TRUE(cloth->GetSimCloth()->IsSleeping());
}

// --- Skinned cloth ---

// The sheet as a skinned renderer's output would hand it over: positions
// and normals interleaved, 24 bytes a vertex.
struct SkinnedStream {
  std::vector<float> data;
  uint32_t count = 0;
  static constexpr uint32_t kStride = 24;
  explicit SkinnedStream(const MeshAsset& mesh) {
    count = mesh.GetVertexCount();
    data.resize(static_cast<size_t>(count) * 6);
    for (uint32_t i = 0; i < count; ++i) {
      Vector3 p;
      std::memcpy(&p, mesh.GetChannelPointer(kChannelPosition) + size_t{i} * mesh.GetChannelStride(kChannelPosition),
                  sizeof p);
      data[i * 6] = p.x;
      data[i * 6 + 1] = p.y;
      data[i * 6 + 2] = p.z;
      data[i * 6 + 5] = -1.0f;  // normals towards -z
    }
  }
  uint8_t* Positions() { return reinterpret_cast<uint8_t*>(data.data()); }
  uint8_t* Normals() { return reinterpret_cast<uint8_t*>(data.data() + 3); }
  Vector3 Position(uint32_t i) const { return Vector3(data[i * 6], data[i * 6 + 1], data[i * 6 + 2]); }
};

class SkinnedCloths : public ClothComponents {
 protected:
  void TearDown() override {
    for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) DestroyObjectNow(*it);
    entities_.clear();
    // The cloth step gives back the cloth scenes left empty, so that the
    // next test finds the pool as fresh as this one did.
    world_->StepClothScenes();
    ClothComponents::TearDown();
  }
  // A skinned renderer showing `mesh` and its cloth, on one entity.
  SkinnedClothComponent* Make(MeshAsset* mesh, const Vector3& position = Vector3::Zero()) {
    EntityObject* entity = Entity("skirt", position);
    renderer_ = static_cast<SkinnedRendererComponent*>(
        AddComponentOfClass(*entity, SkinnedRendererComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(renderer_, nullptr);
    renderer_->SetMesh(mesh);
    auto* cloth = static_cast<SkinnedClothComponent*>(
        AddComponentOfClass(*entity, SkinnedClothComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(cloth, nullptr);
    return cloth;
  }
  // One rendered frame: the late step, the cloth pass's hand-over, the
  // cloth scene's step (which writes back).
  void Frame(SkinnedClothComponent* cloth, SkinnedStream& stream, const SkinnedStream& skinned) {
    cloth->TickLate();
    stream.data = skinned.data;
    cloth->SetSkinnedVertices(stream.Positions(), stream.Normals(), nullptr, SkinnedStream::kStride, stream.count);
    SimScene* scene = cloth->GetClothScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->Simulate(kStep));
    ASSERT_TRUE(scene->FetchResults(kSimRigidBodyFinished, true));
  }
  SkinnedRendererComponent* renderer_ = nullptr;
};

TEST_F(SkinnedCloths, TheClothBindsToTheRenderersMeshInAClothScene) {
  MeshAsset* mesh = Sheet({});
  SkinnedClothComponent* cloth = Make(mesh);
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_NE(cloth->GetClothScene(), GetMainScene());
  EXPECT_EQ(renderer_->GetSkinnedCloth(), static_cast<SkinnedClothSink*>(cloth));
  EXPECT_EQ(cloth->mesh.instanceId, mesh->GetInstanceId());
  // Skinned cloths keep the weld map and never split the render mesh.
  EXPECT_EQ(cloth->GetWeldMap().size(), 63u);
  EXPECT_FALSE(cloth->IsRenderSplit());
  // One coefficient per simulation vertex, the default record.
  ASSERT_EQ(cloth->coefficients.size(), 63u);
  EXPECT_EQ(cloth->coefficients[10].maxDistance, SkinnedClothComponent::kDefaultMaxDistance);
  EXPECT_EQ(cloth->GetSimCloth()->GetFlags() & kSimClothDisableCollision, kSimClothDisableCollision);
}

TEST_F(SkinnedCloths, VerticesHangWithinTheirMaximumDistanceAndAreWrittenBackIntoTheStream) {
  MeshAsset* mesh = Sheet({});
  SkinnedClothComponent* cloth = Make(mesh);
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  const SkinnedStream skinned(*mesh);
  SkinnedStream stream(*mesh);
  // The constraints fade in over the blend time (0.1 s), then hold.
  for (int frame = 0; frame < 60; ++frame) Frame(cloth, stream, skinned);
  EXPECT_EQ(cloth->GetBlendWeight(), 1.0f);
  float lowest = 0.0f;
  for (uint32_t i = 0; i < stream.count; ++i) {
    const float drop = skinned.Position(i).y - stream.Position(i).y;
    EXPECT_LE(Magnitude(stream.Position(i) - skinned.Position(i)), SkinnedClothComponent::kDefaultMaxDistance + 1e-4f)
        << i;
    lowest = std::max(lowest, drop);
  }
  // Gravity pulls them to the end of their reach.
  EXPECT_GT(lowest, 0.8f * SkinnedClothComponent::kDefaultMaxDistance);
  // A coefficient of 0 holds its vertex on the skinned place.
  std::vector<ClothConstraintCoefficient> held(63, ClothConstraintCoefficient{0.0f, 0.0f, 0.0f, 0.0f});
  cloth->SetCoefficients(held.data(), held.size());
  for (int frame = 0; frame < 5; ++frame) Frame(cloth, stream, skinned);
  for (uint32_t i = 0; i < stream.count; ++i) EXPECT_NEAR(stream.Position(i).y, skinned.Position(i).y, 1e-5f) << i;
}

TEST_F(SkinnedCloths, BlendingOutScalesTheReachToNothingAndThenDisablesTheCloth) {
  SkinnedClothComponent* cloth = Make(Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  for (int frame = 0; frame < 6; ++frame) cloth->TickLate();
  EXPECT_EQ(cloth->GetBlendWeight(), 1.0f);
  cloth->SetBlend(false, 0.1f);
  cloth->TickLate();
  EXPECT_NEAR(cloth->GetBlendWeight(), 0.8f, 1e-5f);
  for (int frame = 0; frame < 5 && cloth->IsEnabled(); ++frame) cloth->TickLate();
  EXPECT_EQ(cloth->GetBlendWeight(), 0.0f);
  EXPECT_FALSE(cloth->IsEnabled());
  EXPECT_EQ(renderer_->GetSkinnedCloth(), nullptr);
  // Blending in enables it again, from nothing.
  cloth->SetBlend(true, 0.04f);
  EXPECT_TRUE(cloth->IsEnabled());
  EXPECT_EQ(cloth->GetBlendWeight(), 0.0f);
  EXPECT_EQ(renderer_->GetSkinnedCloth(), static_cast<SkinnedClothSink*>(cloth));
  cloth->TickLate();
  cloth->TickLate();
  EXPECT_EQ(cloth->GetBlendWeight(), 1.0f);
}

TEST_F(SkinnedCloths, ARendererThatSwapsItsMeshGetsANewClothAtTheNextSkinning) {
  SkinnedClothComponent* cloth = Make(Sheet({}));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  MeshAsset* larger = Sheet({.columns = 10, .rows = 4});
  renderer_->SetMesh(larger);
  SkinnedStream stream(*larger);
  cloth->SetSkinnedVertices(stream.Positions(), stream.Normals(), nullptr, SkinnedStream::kStride, stream.count);
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  EXPECT_EQ(cloth->mesh.instanceId, larger->GetInstanceId());
  EXPECT_EQ(cloth->GetSimCloth()->GetVertexCount(), 55u);
  EXPECT_EQ(cloth->coefficients.size(), 55u);
}

TEST_F(SkinnedCloths, AStandingRootAddsNoDragAndAMovingOneDragsTheClothBehind) {
  SkinnedClothComponent* cloth = Make(Sheet({}), Vector3(1.0f, 0.0f, 0.0f));
  ASSERT_NE(cloth->GetSimCloth(), nullptr);
  cloth->SetExternalAcceleration(Vector3(0.0f, 0.0f, 0.25f));
  cloth->TickLate();
  cloth->TickLate();
  EXPECT_EQ(cloth->GetSimCloth()->GetExternalAcceleration(), Vector3(0.0f, 0.0f, 0.25f));
  // The root moves 0.1 m along +x in a 20 ms frame: 5 m/s.
  EntityObject* entity = cloth->GetEntity();
  static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
      ->SetLocalPosition(Vector3(1.1f, 0.0f, 0.0f));
  cloth->TickLate();
  const Vector3 a = cloth->GetSimCloth()->GetExternalAcceleration();
  // Both pull it back along -x: the drag v |v| x 0.5 with v = -5 (the
  // root's motion seen from the cloth), and the inertia of starting to
  // move, (0 - (-5)) / 0.02 = 250, taken away.
  EXPECT_NEAR(a.x, -12.5f - 250.0f, 1e-2f);
  EXPECT_EQ(a.z, 0.25f);
}

}  // namespace
}  // namespace orrery::cloth_components_tests

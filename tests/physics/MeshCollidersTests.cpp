// Mesh colliders and the cooked-mesh stream: the memory stream's growth and
// reads, cooking and reading back through the engine, cooked streams that
// do not parse, mesh colliders sharing or cooking their meshes, bad meshes
// cleaned or refused with one report, and queries against mesh shapes
// checked against the geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/MeshColliderComponent.h"
#include "physics/MeshCollisionData.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsMemoryStream.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::mesh_colliders_tests {
namespace {

using testing::ReportCapture;

// All 32 layer bits are set, so the mask itself keeps no collider out of a query.
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;

// --- The memory stream ---

TEST(PhysicsMemoryStreamTest, AFirstStoreOf5000BytesAllocates10000) {
  // Null with size 0 gives an empty stream that owns its buffer and can be written. A block larger
  // than the grow step is expected to get twice its own size, here 2 x 5000.
  PhysicsMemoryStream stream(nullptr, 0);
  std::vector<uint8_t> block(5000, 7);
  stream.StoreBlock(block.data(), 5000);
  EXPECT_EQ(stream.GetCapacity(), 10000u);
  EXPECT_EQ(stream.GetWriteSize(), 5000u);
}

// The stream grows when a store would reach the capacity, not only when it would pass it. The 16
// bytes would fit exactly, yet the capacity is raised first and no store ever fills the buffer to
// its last byte.
TEST(PhysicsMemoryStreamTest, StoringExactlyTheRemainingCapacityStillGrowsFirst) {
  PhysicsMemoryStream stream(nullptr, 16);
  EXPECT_EQ(stream.GetCapacity(), 16u);
  std::vector<uint8_t> block(16, 1);
  stream.StoreBlock(block.data(), 16);
  EXPECT_EQ(stream.GetCapacity(), 16u + PhysicsMemoryStream::kGrowStep);
  // Small stores grow by the fixed step only when they reach the capacity.
  PhysicsMemoryStream small(nullptr, 0);
  // 1000 dwords make 4000 bytes, and the next one 4004, still below the step. The 24 after that
  // bring the total to 4100 bytes, which forces the second step. The test therefore depends on
  // kGrowStep being above 4004 and at most 4100.
  for (int i = 0; i < 1000; ++i) small.StoreDword(static_cast<uint32_t>(i));
  EXPECT_EQ(small.GetCapacity(), PhysicsMemoryStream::kGrowStep);
  small.StoreDword(1000);
  EXPECT_EQ(small.GetCapacity(), PhysicsMemoryStream::kGrowStep);
  for (int i = 0; i < 24; ++i) small.StoreDword(0);
  EXPECT_EQ(small.GetCapacity(), 2 * PhysicsMemoryStream::kGrowStep);
}

TEST(PhysicsMemoryStreamTest, TypedValuesReadBackAndReadsPastTheEndLeaveTheirTargets) {
  PhysicsMemoryStream stream(nullptr, 0);
  stream.StoreByte(0xAB).StoreWord(0x1234).StoreDword(0xDEADBEEF).StoreFloat(1.5f).StoreDouble(-2.25);
  // 1 + 2 + 4 + 4 + 8 bytes: values are packed without padding, so the word starts at offset 1 and
  // the reads must follow in the same order and with the same widths.
  EXPECT_EQ(stream.GetReadableBytes(), 19u);
  EXPECT_EQ(stream.ReadByte(), 0xAB);
  EXPECT_EQ(stream.ReadWord(), 0x1234);
  EXPECT_EQ(stream.ReadDword(), 0xDEADBEEFu);
  EXPECT_EQ(stream.ReadFloat(), 1.5f);
  EXPECT_EQ(stream.ReadDouble(), -2.25);
  // Past what was stored (the buffer's spare capacity is not readable).
  EXPECT_EQ(stream.ReadDword(), 0u);
  // The nines are a marker: a block read that cannot be met in full must leave the target as it
  // was, and below it must also leave the read position at 19.
  uint8_t target[4] = {9, 9, 9, 9};
  stream.ReadBlock(target, 4);
  EXPECT_EQ(target[0], 9);
  EXPECT_EQ(stream.GetReadPosition(), 19u);

  // A wrapped buffer is read only.
  const uint8_t bytes[3] = {1, 2, 3};
  PhysicsMemoryStream wrapped(bytes, 3);
  // The store is dropped without effect: the size stays 3 and the caller's const array is not
  // written.
  wrapped.StoreByte(5);
  EXPECT_FALSE(wrapped.OwnsBuffer());
  EXPECT_EQ(wrapped.GetReadableBytes(), 3u);
  // The low byte comes first, so bytes 1 and 2 read as 0x0201. The second word needs two bytes
  // where one is left, so it gives 0 and consumes nothing, which is why the byte read after it
  // still finds the 3.
  EXPECT_EQ(wrapped.ReadWord(), 0x0201);
  EXPECT_EQ(wrapped.ReadWord(), 0);
  EXPECT_EQ(wrapped.ReadByte(), 3);
}

// --- Cooking through the engine ---

// An asymmetric quad in the plane y = 1 (x 0..4, z 0..2), two triangles.
const std::vector<Vector3> kQuadPoints = {Vector3(0, 1, 0), Vector3(4, 1, 0), Vector3(0, 1, 2), Vector3(4, 1, 2)};
// The two triangles share the diagonal from point 1 to point 2, and both wind so that their
// right-hand normal points to +y. The order of the corners matters to the tests below, because the
// barycentric weights u and v belong to a triangle's second and third corner.
const std::vector<uint32_t> kQuadIndices = {0, 2, 1, 1, 2, 3};

// A box 2 x 3 x 4 with a corner at the origin, as points.
std::vector<Vector3> BoxPoints(const Vector3& size) {
  std::vector<Vector3> points;
  // Bit 0 of the index picks x, bit 1 picks y and bit 2 picks z. Corner 5 (binary 101) is
  // therefore (size.x, 0, size.z), and corner 7 is the one opposite the origin.
  for (int i = 0; i < 8; ++i)
    points.push_back(Vector3((i & 1) != 0 ? size.x : 0, (i & 2) != 0 ? size.y : 0, (i & 4) != 0 ? size.z : 0));
  return points;
}

// Tests that talk to the engine directly, without entities or a scene. The engine outlives a
// single test, so mesh counts are compared with a count taken beforehand, and each test releases
// the meshes it creates.
class CookedMeshes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine exists only once the class has been initialised. The check keeps a second test in
    // the same process from initialising it again.
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    engine_ = GetPhysicsSdk();
    ASSERT_NE(engine_, nullptr);
  }
  // Cooks the quad afresh and returns the bytes as a copy, since the stream's buffer goes away
  // with the stream. A caller may damage its copy without affecting other tests.
  std::vector<uint8_t> CookedQuad() {
    SimTriangleMeshDesc desc;
    desc.points = kQuadPoints.data();
    desc.pointCount = 4;
    desc.indices = kQuadIndices.data();
    desc.triangleCount = 2;
    PhysicsMemoryStream stream(nullptr, 0);
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_TRUE(engine_->CookTriangleMesh(desc, stream));
    // The copy ends at the write size. The capacity is larger, and the bytes beyond the write size
    // were never stored.
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetWriteSize());
  }
  SimEngine* engine_ = nullptr;
};

TEST_F(CookedMeshes, ATriangleMeshCookedAndReadBackKeepsItsPointsAndTriangles) {
  const std::vector<uint8_t> bytes = CookedQuad();
  ASSERT_GT(bytes.size(), 12u);
  // The stream is a Bullet file image. Its 12-byte header starts with the magic, then a letter for
  // the precision (f for float), one for the pointer size and one for the byte order (v for
  // little-endian); the three version digits after that are not compared.
  EXPECT_EQ(std::memcmp(bytes.data(), "BULLETf-v", 9), 0);
  PhysicsMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uint32_t before = engine_->GetTriangleMeshCount();
  SimTriangleMesh* mesh = engine_->CreateTriangleMesh(stream);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(engine_->GetTriangleMeshCount(), before + 1);
  ASSERT_EQ(mesh->GetPointCount(), 4u);
  ASSERT_EQ(mesh->GetTriangleCount(), 2u);
  // Compared for exact equality: cooking must neither round the points nor reorder or merge them,
  // or face numbers and corners would no longer match the source mesh.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(mesh->GetPoints()[i], kQuadPoints[i]) << i;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<uint32_t>(mesh->GetIndices()[i]), kQuadIndices[i]) << i;
  EXPECT_TRUE(engine_->ReleaseTriangleMesh(mesh));
  EXPECT_EQ(engine_->GetTriangleMeshCount(), before);
}

// Nine points go in and eight come out. The expected figures follow from the 2 x 3 x 4 box: volume
// 24, centroid at half of each side, and unit inertia 25/12, 20/12 and 13/12.
TEST_F(CookedMeshes, AConvexMeshIsTheHullWithItsVolumeCentroidAndInertia) {
  std::vector<Vector3> points = BoxPoints(Vector3(2, 3, 4));
  points.push_back(Vector3(1, 1.5f, 2));  // inside: not a hull point
  SimConvexMeshDesc desc;
  desc.points = points.data();
  desc.pointCount = static_cast<uint32_t>(points.size());
  PhysicsMemoryStream stream(nullptr, 0);
  ASSERT_TRUE(engine_->CookConvexMesh(desc, stream));
  // The stream that was just written is read directly: reading has its own position, which still
  // stands at the start.
  SimConvexMesh* mesh = engine_->CreateConvexMesh(stream);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetPointCount(), 8u);
  EXPECT_NEAR(mesh->GetVolume(), 24.0f, 1e-3f);
  EXPECT_NEAR(mesh->GetCentroid().x, 1.0f, 1e-4f);
  EXPECT_NEAR(mesh->GetCentroid().y, 1.5f, 1e-4f);
  EXPECT_NEAR(mesh->GetCentroid().z, 2.0f, 1e-4f);
  // A box's inertia per unit mass: (b^2 + c^2) / 12 and so on.
  EXPECT_NEAR(mesh->GetUnitInertia().x, (9.0f + 16.0f) / 12.0f, 1e-3f);
  EXPECT_NEAR(mesh->GetUnitInertia().y, (4.0f + 16.0f) / 12.0f, 1e-3f);
  EXPECT_NEAR(mesh->GetUnitInertia().z, (4.0f + 9.0f) / 12.0f, 1e-3f);
  EXPECT_TRUE(engine_->ReleaseConvexMesh(mesh));
}

TEST_F(CookedMeshes, MeshesTheEngineCannotCookAreRefusedWithAReport) {
  ReportCapture reports;
  // Four points in the plane y = 0. There are enough of them for a tetrahedron, but they enclose
  // nothing, so no hull with a volume exists.
  const std::vector<Vector3> flat = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 1)};
  SimConvexMeshDesc convex;
  convex.points = flat.data();
  convex.pointCount = 4;
  PhysicsMemoryStream stream(nullptr, 0);
  EXPECT_FALSE(engine_->CookConvexMesh(convex, stream));
  const uint32_t pastPoints[] = {0, 1, 7};
  SimTriangleMeshDesc triangles;
  triangles.points = kQuadPoints.data();
  triangles.pointCount = 4;
  triangles.indices = pastPoints;
  triangles.triangleCount = 1;
  EXPECT_FALSE(engine_->CookTriangleMesh(triangles, stream));
  // Both failed cooks were given the same stream, and neither may leave a partial result in it.
  EXPECT_EQ(stream.GetWriteSize(), 0u);
  EXPECT_EQ(reports.CountContaining("no volume"), 1u);
  EXPECT_EQ(reports.CountContaining("past the points"), 1u);
}

// Corruptions of a cooked quad, each of which must be refused.
struct Corruption {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It returns void
  // because the ASSERT macros used in some of them need that.
  void (*apply)(std::vector<uint8_t>& bytes);
};

// The offset of the first array chunk holding `count` records of `size`.
size_t FindArrayData(const std::vector<uint8_t>& bytes, int32_t length) {
  // Walks the chunks after the 12-byte header. Each has a 24-byte head, with its code at offset 0
  // and the length of its data at offset 4, followed by the data. The match is on the data's total
  // byte length, so a caller passes for example 6 * 4 for six indices. The corruptions call this
  // before changing anything, so the lengths read here are the cooked ones.
  for (size_t offset = 12; offset + 24 <= bytes.size();) {
    int32_t code;
    int32_t chunkLength;
    std::memcpy(&code, bytes.data() + offset, 4);
    std::memcpy(&chunkLength, bytes.data() + offset + 4, 4);
    if (chunkLength == length && std::memcmp(&code, "ARAY", 4) == 0) return offset + 24;
    offset += 24 + static_cast<size_t>(chunkLength);
  }
  // Zero can stand for "not found", because data never starts before offset 36 (header plus one
  // chunk head).
  return 0;
}

// The edits move from the outside in: the header, the chunk lengths, then the array contents. Byte
// 6 of the header is the precision letter and byte 8 the byte order. Cutting at 40 leaves the
// header, one chunk head and only 4 bytes of its data.
const Corruption kCorruptions[] = {
    {"Empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    {"HeaderOnly", [](std::vector<uint8_t>& b) { b.resize(12); }},
    {"DoublePrecisionHeader", [](std::vector<uint8_t>& b) { b[6] = 'd'; }},
    {"BigEndianHeader", [](std::vector<uint8_t>& b) { b[8] = 'V'; }},
    {"CutInTheFirstChunk", [](std::vector<uint8_t>& b) { b.resize(40); }},
    {"ChunkLengthPastTheEnd", [](std::vector<uint8_t>& b) {
       // Offset 16 is the first chunk's length field: 12 for the header plus 4 for the code. The
       // value is still positive as an int32, but adding the 24-byte head to it passes the int32
       // maximum, so a check on a 32-bit sum would be fooled.
       const int32_t huge = 0x7FFFFFF0;
       std::memcpy(b.data() + 16, &huge, 4);
     }},
    {"NegativeChunkLength", [](std::vector<uint8_t>& b) {
       // Minus 24 cancels the chunk head exactly. A reader that simply added the two would step by
       // zero and stay on this chunk for good.
       const int32_t negative = -24;
       std::memcpy(b.data() + 16, &negative, 4);
     }},
    {"IndexPastThePoints", [](std::vector<uint8_t>& b) {
       const size_t indices = FindArrayData(b, 6 * 4);
       ASSERT_NE(indices, 0u);
       // Valid indices run from 0 to 3, so 4 is the first one out of range. Offset 8 is the third
       // index, the last corner of the first triangle.
       const int32_t past = 4;
       std::memcpy(b.data() + indices + 8, &past, 4);
     }},
    {"PointNotFinite", [](std::vector<uint8_t>& b) {
       // Each point is stored as four floats, hence 16 bytes. Offset 4 below is the y of the first
       // point.
       const size_t points = FindArrayData(b, 4 * 16);
       ASSERT_NE(points, 0u);
       const float nan = std::numeric_limits<float>::quiet_NaN();
       std::memcpy(b.data() + points + 4, &nan, 4);
     }},
    {"TriangleCountFarBeyondTheIndices", [](std::vector<uint8_t>& b) {
       // The mesh part record: six stored addresses, then the counts.
       const size_t part = FindArrayData(b, 56);
       ASSERT_NE(part, 0u);
       // The largest triangle count whose three indices each still fit an int32: 715827882 x 3 =
       // 2147483646. The multiplication does not overflow, so the count has to be refused by
       // comparing it with the indices really present.
       const int32_t huge = 0x7FFFFFFF / 3;
       // Six addresses of 8 bytes fill the first 48 bytes of the 56-byte record, and the triangle
       // count comes next.
       std::memcpy(b.data() + part + 48, &huge, 4);
     }},
    {"PointsArrayMissing", [](std::vector<uint8_t>& b) {
       const size_t points = FindArrayData(b, 4 * 16);
       ASSERT_NE(points, 0u);
       // 24 bytes before the data is the start of the chunk's head, so this changes the first
       // letter of its "ARAY" code and leaves its length intact. The walk over the chunks still
       // works, but the points can no longer be found.
       b[points - 24] = 'X';  // the chunk is no array any more
     }},
};

// Each corruption is tried twice: directly on the engine, which must return null, and through
// CookTriangleMesh, which must fall back to the geometry and still deliver a mesh.
class RefusedCookedStream : public CookedMeshes, public ::testing::WithParamInterface<Corruption> {};

TEST_P(RefusedCookedStream, IsRefusedWithOneReportAndTheMeshIsCookedAgain) {
  std::vector<uint8_t> bytes = CookedQuad();
  GetParam().apply(bytes);
  const uint32_t before = engine_->GetTriangleMeshCount();
  ReportCapture reports;
  {
    PhysicsMemoryStream stream(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
    // With no bytes the stream would be an empty one of its own rather than a wrapped buffer, so
    // the direct attempt is left out for that case.
    if (!bytes.empty()) {
      EXPECT_EQ(engine_->CreateTriangleMesh(stream), nullptr);
    }
  }
  // Through the program's path: the stream is refused, the geometry cooked.
  MeshCollisionGeometry geometry;
  geometry.points = kQuadPoints;
  geometry.indices = kQuadIndices;
  SimTriangleMesh* mesh = CookTriangleMesh(geometry, bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetTriangleCount(), 2u);
  // One report from the direct attempt and one from CookTriangleMesh. An empty stream counts as
  // having no cooked data, not as damaged data, so it goes straight to cooking and reports
  // nothing.
  EXPECT_EQ(reports.CountContaining("cooked triangle mesh refused"), bytes.empty() ? 0u : 2u);
  EXPECT_TRUE(engine_->ReleaseTriangleMesh(mesh));
  // Back to the starting count, which also shows that the refused attempts left no half-built mesh
  // registered.
  EXPECT_EQ(engine_->GetTriangleMeshCount(), before);
}

// gtest accepts only letters, digits and underscores in these names and needs them unique, which a
// new entry in the table must respect.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedCookedStream, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

// --- Mesh colliders on entities ---

void EnsureMeshColliderObjectModel() { physics_test::EnsurePhysicsLevelObjectModel(); }

// Tests with real entities in the main scene. Helpers put what they create into entities_ and
// meshes_, and TearDown destroys it; a test that makes a mesh by hand must add it to meshes_
// itself.
class MeshColliders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The classes must be registered before ProduceObjectOfClass can make a world. The world is
    // then reset, loaded and put in the manager slot before any collider is created.
    EnsureMeshColliderObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
    // Taken once the world is ready and before any test adds a collider, so that TearDown can tell
    // whether a collider left an actor behind.
    actorsBefore_ = GetMainScene()->GetActorCount();
  }
  void TearDown() override {
    // Entities go first, so the colliders release their shapes while their meshes still exist. The
    // world goes last, after the manager slot has stopped pointing at it.
    for (ObjectBase* object : entities_) DestroyObjectAndFree(object);
    for (ObjectBase* object : meshes_) DestroyObjectAndFree(object);
    EXPECT_EQ(GetMainScene()->GetActorCount(), actorsBefore_);
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
  }

  // The quad as a mesh asset with texture coordinates (x / 4, z / 2), plus
  // any extra 16-bit triangles.
  // `unchecked`: stored without the editing checks, as a mesh read from a
  // file may hold them.
  MeshAsset* QuadMesh(const char* name, std::vector<uint16_t> extra = {}, MeshTopology topology = kMeshTriangles,
                      bool unchecked = false) {
    MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->SetName(name);
    mesh->SetVertices(kQuadPoints.data(), 4);
    const Vector2 uv[4] = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), Vector2(1, 1)};
    mesh->SetUV(0, uv, 4);
    std::vector<uint16_t> indices(kQuadIndices.begin(), kQuadIndices.end());
    // For lines and points the quad's triangle indices make no sense, so `extra` is then the whole
    // index list; for triangles it is appended after the quad's two.
    if (topology != kMeshTriangles) indices.clear();
    indices.insert(indices.end(), extra.begin(), extra.end());
    if (unchecked)
      mesh->PlaceSubMeshIndices(0, static_cast<uint32_t>(indices.size()), indices.data(), topology,
                                MeshAsset::kIndices16Bit);
    else
      EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, topology,
                                   MeshAsset::kIndices16Bit));
    meshes_.push_back(mesh);
    return mesh;
  }
  MeshColliderComponent* Collider(const char* name, MeshAsset* mesh, const Vector3& position,
                                  const Vector3& scale = Vector3::One(), bool convex = false) {
    EntityObject* entity = CreateNamedEntity(name);
    entities_.push_back(entity);
    auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
    // Position and scale are set before the collider is added, so the shape is built for its final
    // place and a scaled collider does not cook an unscaled version first.
    transform->SetLocalPosition(position);
    transform->SetLocalScale(scale);
    auto* collider = static_cast<MeshColliderComponent*>(
        AddComponentOfClass(*entity, MeshColliderComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(collider, nullptr);
    if (collider == nullptr) return nullptr;
    // The collider has no mesh yet, so this only sets the field. SetMesh then builds a shape of
    // the right kind at once, instead of building one and replacing it.
    collider->SetConvex(convex);
    collider->SetMesh(mesh->GetInstanceId());
    return collider;
  }

  PhysicsWorld* world_ = nullptr;
  uint32_t actorsBefore_ = 0;
  std::vector<ObjectBase*> entities_;
  // Destroyed in TearDown. A test that destroys a mesh itself must take it out of this list first,
  // or it would be freed twice.
  std::vector<ObjectBase*> meshes_;
};

TEST_F(MeshColliders, ARayOnAMeshColliderGivesTheTriangleItsBarycentricPointAndTextureCoordinate) {
  MeshAsset* mesh = QuadMesh("ramp");
  MeshColliderComponent* collider = Collider("ramp", mesh, Vector3(10, 0, 0));
  ASSERT_NE(collider->GetShape(), nullptr);
  EXPECT_EQ(collider->GetShape()->GetKind(), SimShapeKind::kTriangleMesh);

  struct Case {
    Vector3 origin;
    int32_t face;
    float u, v;
    Vector2 uv;
  };
  // Worked for the second case: the collider stands at x = 10, so the ray meets local (3, 1, 1.5).
  // From p1 = (4, 1, 0), x gives 4 - 4u = 3, so u = 0.25, and z gives 2u + 2v = 1.5, so v = 0.5.
  // The texture coordinate is (3/4, 1.5/2).
  const Case cases[] = {
      // Triangle 0 (0, 2, 1): point = p0 + u (p2 - p0) + v (p1 - p0).
      {Vector3(11, 5, 0.5f), 0, 0.25f, 0.25f, Vector2(0.25f, 0.25f)},
      // Triangle 1 (1, 2, 3).
      {Vector3(13, 5, 1.5f), 1, 0.25f, 0.5f, Vector2(0.75f, 0.75f)},
  };
  for (const Case& c : cases) {
    PhysicsQueryHit hit;
    ASSERT_TRUE(RaycastClosest(c.origin, Vector3(0, -1, 0), 100, kAllLayers, hit));
    EXPECT_EQ(hit.collider, collider);
    EXPECT_NEAR(hit.distance, 4.0f, 1e-4f);
    EXPECT_NEAR(hit.point.y, 1.0f, 1e-4f);
    // Only the axis of the normal is checked, not which side of the quad it points to.
    EXPECT_NEAR(std::abs(hit.normal.y), 1.0f, 1e-4f);
    EXPECT_EQ(hit.faceIndex, c.face);
    EXPECT_NEAR(hit.barycentricU, c.u, 1e-4f);
    EXPECT_NEAR(hit.barycentricV, c.v, 1e-4f);
    const Vector2 uv = GetHitTextureCoord(hit.collider, hit.barycentricU, hit.barycentricV, hit.point, hit.faceIndex, 0);
    EXPECT_NEAR(uv.x, c.uv.x, 1e-4f);
    EXPECT_NEAR(uv.y, c.uv.y, 1e-4f);
    // The collider's own ray cast agrees.
    PhysicsQueryHit own;
    ASSERT_TRUE(collider->Raycast(c.origin, Vector3(0, -1, 0), 100, own));
    EXPECT_EQ(own.faceIndex, c.face);
    EXPECT_NEAR(own.barycentricU, c.u, 1e-4f);
  }
}

// Two copies of the quad, at y = 1 (faces 0 and 1) and y = 3 (faces 2 and
// 3): a ray crosses both, and Bullet may report the farther triangle before
// the nearer one. The hit is the nearer triangle's, with its own face and
// weights, from above and from below.
TEST_F(MeshColliders, ARayThroughStackedTrianglesGivesTheNearestTrianglesFaceAndWeights) {
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  meshes_.push_back(mesh);
  std::vector<Vector3> points = kQuadPoints;
  // The second copy lies 2 higher, and its points take the indices 4 to 7, so its triangles are
  // the first two with 4 added to each index.
  for (const Vector3& point : kQuadPoints) points.push_back(point + Vector3(0, 2, 0));
  mesh->SetVertices(points.data(), 8);
  const uint16_t indices[] = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
  ASSERT_TRUE(mesh->SetIndices(indices, 12, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  MeshColliderComponent* collider = Collider("shelves", mesh, Vector3(10, 0, 0));
  ASSERT_NE(collider->GetShape(), nullptr);

  struct Case {
    const char* name;
    Vector3 origin;
    Vector3 direction;
    float distance;
    int32_t face;
    float u, v;
  };
  // Downwards the upper copy is nearest, 5 - 3 = 2 away; upwards the lower one is, 1 + 5 = 6 away.
  // The upward rays meet the triangles from behind their winding, so this also requires hits on
  // both sides of a triangle.
  const Case cases[] = {
      {"DownOntoTheUpperFirstTriangle", Vector3(11, 5, 0.5f), Vector3(0, -1, 0), 2.0f, 2, 0.25f, 0.25f},
      {"DownOntoTheUpperSecondTriangle", Vector3(13, 5, 1.5f), Vector3(0, -1, 0), 2.0f, 3, 0.25f, 0.5f},
      {"UpOntoTheLowerFirstTriangle", Vector3(11, -5, 0.5f), Vector3(0, 1, 0), 6.0f, 0, 0.25f, 0.25f},
      {"UpOntoTheLowerSecondTriangle", Vector3(13, -5, 1.5f), Vector3(0, 1, 0), 6.0f, 1, 0.25f, 0.5f},
  };
  for (const Case& c : cases) {
    PhysicsQueryHit hit;
    ASSERT_TRUE(RaycastClosest(c.origin, c.direction, 100, kAllLayers, hit)) << c.name;
    EXPECT_EQ(hit.collider, collider) << c.name;
    EXPECT_NEAR(hit.distance, c.distance, 1e-4f) << c.name;
    EXPECT_NEAR(hit.point.y, c.origin.y + c.direction.y * c.distance, 1e-4f) << c.name;
    EXPECT_EQ(hit.faceIndex, c.face) << c.name;
    EXPECT_NEAR(hit.barycentricU, c.u, 1e-4f) << c.name;
    EXPECT_NEAR(hit.barycentricV, c.v, 1e-4f) << c.name;
    // Every collider once in the full list: this one at its nearest hit.
    const std::vector<PhysicsQueryHit>& all = RaycastAll(c.origin, c.direction, 100, kAllLayers);
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(all[0].faceIndex, c.face) << c.name;
    EXPECT_NEAR(all[0].distance, c.distance, 1e-4f) << c.name;
  }
}

// The engine's mesh count shows who cooks. Colliders a and b add one shared mesh between them, c
// and d one private mesh each, so it goes to 3 above the start, then down to 2 when c's shape
// goes, and to 1 when d returns to the shared mesh.
TEST_F(MeshColliders, UnscaledCollidersShareTheMeshAssetsCookAndScaledOnesCookTheirOwn) {
  SimEngine* engine = GetPhysicsSdk();
  MeshAsset* mesh = QuadMesh("floor");
  const uint32_t before = engine->GetTriangleMeshCount();
  MeshColliderComponent* a = Collider("a", mesh, Vector3(10, 0, 0));
  MeshColliderComponent* b = Collider("b", mesh, Vector3(20, 0, 0));
  ASSERT_NE(a->GetShape(), nullptr);
  ASSERT_NE(b->GetShape(), nullptr);
  EXPECT_TRUE(a->UsesSharedMesh());
  EXPECT_EQ(a->GetShape()->GetTriangleMesh(), b->GetShape()->GetTriangleMesh());
  EXPECT_EQ(engine->GetTriangleMeshCount(), before + 1);

  MeshColliderComponent* c = Collider("c", mesh, Vector3(0, 0, 10), Vector3(2, 2, 2));
  MeshColliderComponent* d = Collider("d", mesh, Vector3(0, 0, 30), Vector3(2, 2, 2));
  ASSERT_NE(c->GetShape(), nullptr);
  EXPECT_FALSE(c->UsesSharedMesh());
  EXPECT_NE(c->GetShape()->GetTriangleMesh(), d->GetShape()->GetTriangleMesh());
  EXPECT_EQ(engine->GetTriangleMeshCount(), before + 3);
  // The scaled copy lies at y = 2 and reaches x = 8.
  PhysicsQueryHit hit;
  // Unscaled, the quad would end at x = 4, so a hit at x = 7 can only come from the doubled mesh.
  ASSERT_TRUE(RaycastClosest(Vector3(7, 5, 11), Vector3(0, -1, 0), 100, kAllLayers, hit));
  EXPECT_EQ(hit.collider, c);
  EXPECT_NEAR(hit.point.y, 2.0f, 1e-4f);

  // Releasing a shape frees a private cook, never the shared one.
  c->DestroyShape();
  EXPECT_EQ(engine->GetTriangleMeshCount(), before + 2);
  a->DestroyShape();
  EXPECT_EQ(engine->GetTriangleMeshCount(), before + 2);
  // Collider b still uses the shared mesh after a has let go of its shape, so the ray has to find
  // it.
  ASSERT_TRUE(RaycastClosest(Vector3(21, 5, 1), Vector3(0, -1, 0), 100, kAllLayers, hit));
  EXPECT_EQ(hit.collider, b);

  // An unscaled entity switches back to the shared mesh.
  d->GetTransform()->SetLocalScale(Vector3::One());
  // The test hands the scale change to the collider itself; the collider then drops its private
  // cook and takes the shared mesh.
  d->OnTransformChanged(kTransformChangedScale);
  ASSERT_NE(d->GetShape(), nullptr);
  EXPECT_TRUE(d->UsesSharedMesh());
  EXPECT_EQ(engine->GetTriangleMeshCount(), before + 1);
}

TEST_F(MeshColliders, AMirroredScaleTurnsTheWindingAndAConvexColliderIsTheHull) {
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  meshes_.push_back(mesh);
  const std::vector<Vector3> box = BoxPoints(Vector3(2, 3, 4));
  mesh->SetVertices(box.data(), 8);
  // Three triangles that use every corner: the hull is the box.
  const uint16_t indices[] = {0, 1, 2, 3, 4, 5, 5, 6, 7};
  ASSERT_TRUE(mesh->SetIndices(indices, 9, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  // The box now spans z from -20 to -16, so the ray below comes down inside the top face, away
  // from its edges.
  MeshColliderComponent* collider = Collider("crate", mesh, Vector3(0, 0, -20), Vector3(1, 1, 1), true);
  ASSERT_NE(collider->GetShape(), nullptr);
  EXPECT_EQ(collider->GetShape()->GetKind(), SimShapeKind::kConvexMesh);
  PhysicsQueryHit hit;
  // Down onto the top face y = 3 (plus the hull's small margin).
  ASSERT_TRUE(RaycastClosest(Vector3(0.7f, 10, -18.3f), Vector3(0, -1, 0), 100, kAllLayers, hit));
  EXPECT_NEAR(hit.point.y, 3.0f, 2e-2f);
  // Mirrored in x: the hull reaches x = -2.
  MeshColliderComponent* mirrored = Collider("mirrored", mesh, Vector3(0, 0, -40), Vector3(-1, 1, 1), true);
  ASSERT_NE(mirrored->GetShape(), nullptr);
  // Without the mirroring the hull would span x from 0 to 2, and this ray would meet it at 0
  // instead of -2.
  ASSERT_TRUE(RaycastClosest(Vector3(-5, 1, -38), Vector3(1, 0, 0), 100, kAllLayers, hit));
  EXPECT_EQ(hit.collider, mirrored);
  EXPECT_NEAR(hit.point.x, -2.0f, 2e-2f);
}

TEST_F(MeshColliders, BadTrianglesAreLeftOutWithOneReportAndMeshesWithoutAreaGetNoShape) {
  ReportCapture reports;
  // Past the four vertices, and a triangle with a repeated corner.
  MeshAsset* bad = QuadMesh("patchy", {0, 1, 9, 3, 3, 1}, kMeshTriangles, true);
  MeshColliderComponent* collider = Collider("patchy", bad, Vector3(0, 0, 50));
  ASSERT_NE(collider->GetShape(), nullptr);
  EXPECT_EQ(collider->GetShape()->GetTriangleMesh()->GetTriangleCount(), 2u);
  ASSERT_EQ(reports.CountContaining("\"patchy\""), 1u);
  EXPECT_EQ(reports.CountContaining("1 triangles with indices past its 4 vertices and 1 triangles without area"), 1u);

  // Nothing but triangles without area: no shape, one report.
  reports.Clear();
  MeshAsset* flat = ProduceObjectOfClass<MeshAsset>();
  meshes_.push_back(flat);
  flat->SetName("sliver");
  // Three different points on one line: no index is repeated, so the triangle can only be
  // recognised by its area.
  const Vector3 line[3] = {Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(2, 2, 2)};
  flat->SetVertices(line, 3);
  const uint16_t one[] = {0, 1, 2};
  ASSERT_TRUE(flat->SetIndices(one, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  MeshColliderComponent* sliver = Collider("sliver", flat, Vector3(0, 0, 60));
  EXPECT_EQ(sliver->GetShape(), nullptr);
  EXPECT_EQ(reports.CountContaining("\"sliver\" has no triangle with area"), 1u);

  // Line sub-meshes cannot collide (reported); point sub-meshes quietly not.
  reports.Clear();
  MeshAsset* lines = QuadMesh("wires", {0, 1, 1, 3}, kMeshLines);
  EXPECT_EQ(Collider("wires", lines, Vector3(0, 0, 70))->GetShape(), nullptr);
  EXPECT_EQ(reports.CountContaining("line sub-meshes"), 1u);
  reports.Clear();
  MeshAsset* points = QuadMesh("dots", {0, 1, 2, 3}, kMeshPoints);
  EXPECT_EQ(Collider("dots", points, Vector3(0, 0, 80))->GetShape(), nullptr);
  EXPECT_EQ(reports.Count(), 0u);
}

// Leaving triangles out renumbers the collision mesh, and a mirrored scale turns its winding. Hits
// must still be given in terms of the source mesh, or a texture lookup by face and weights would
// read the wrong corners.
TEST_F(MeshColliders, HitsNameTheMeshsOwnTrianglesAfterCleaningAndUnderAMirroredScale) {
  // Two triangles that are left out come first: the quad's triangles are
  // the mesh's triangles 2 and 3, though the collision mesh keeps them as
  // its 0 and 1.
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  meshes_.push_back(mesh);
  mesh->SetName("patched ramp");
  mesh->SetVertices(kQuadPoints.data(), 4);
  const Vector2 uv[4] = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), Vector2(1, 1)};
  mesh->SetUV(0, uv, 4);
  std::vector<uint16_t> indices = {0, 1, 9, 3, 3, 1};
  indices.insert(indices.end(), kQuadIndices.begin(), kQuadIndices.end());
  mesh->PlaceSubMeshIndices(0, static_cast<uint32_t>(indices.size()), indices.data(), kMeshTriangles,
                            MeshAsset::kIndices16Bit);
  ReportCapture reports;
  MeshColliderComponent* plain = Collider("plain", mesh, Vector3(10, 0, 100));
  // Mirrored in x: local x runs the other way in the world.
  MeshColliderComponent* mirrored = Collider("mirrored", mesh, Vector3(30, 0, 100), Vector3(-1, 1, 1));
  ASSERT_NE(plain->GetShape(), nullptr);
  ASSERT_NE(mirrored->GetShape(), nullptr);
  EXPECT_EQ(plain->GetShape()->GetTriangleMesh()->GetTriangleCount(), 2u);
  struct Case {
    const char* name;
    Vector3 local;  // the point hit, in the mesh's own space
    int32_t face;
    float u, v;
    Vector2 uv;
  };
  // The same two spots on the quad as in the first ray test, with the face numbers moved up by the
  // two bad triangles in front. In the second case u and v differ, so a mirrored triangle whose
  // two weights were exchanged would be noticed there; in the first, where they are equal, it
  // would not.
  const Case cases[] = {
      {"first quad triangle", Vector3(1, 1, 0.5f), 2, 0.25f, 0.25f, Vector2(0.25f, 0.25f)},
      {"second quad triangle", Vector3(3, 1, 1.5f), 3, 0.25f, 0.5f, Vector2(0.75f, 0.75f)},
  };
  for (const Case& c : cases) {
    for (MeshColliderComponent* collider : {plain, mirrored}) {
      SCOPED_TRACE(std::string(c.name) + (collider == mirrored ? ", mirrored" : ""));
      // Local (1, 1, 0.5) becomes (11, 1, 100.5) on the plain collider and (29, 1, 100.5) on the
      // mirrored one. Both rays meet the same spot of the mesh, so face, weights and texture
      // coordinate must be the same.
      const Vector3 world = collider->GetTransform()->TransformPoint(c.local);
      PhysicsQueryHit hit;
      ASSERT_TRUE(RaycastClosest(world + Vector3(0, 4, 0), Vector3(0, -1, 0), 100, kAllLayers, hit));
      EXPECT_EQ(hit.collider, collider);
      EXPECT_EQ(hit.faceIndex, c.face);
      EXPECT_NEAR(hit.barycentricU, c.u, 1e-4f);
      EXPECT_NEAR(hit.barycentricV, c.v, 1e-4f);
      const Vector2 at = GetHitTextureCoord(hit.collider, hit.barycentricU, hit.barycentricV, hit.point, hit.faceIndex, 0);
      EXPECT_NEAR(at.x, c.uv.x, 1e-4f);
      EXPECT_NEAR(at.y, c.uv.y, 1e-4f);
      PhysicsQueryHit own;
      ASSERT_TRUE(collider->Raycast(world + Vector3(0, 4, 0), Vector3(0, -1, 0), 100, own));
      EXPECT_EQ(own.faceIndex, c.face);
      EXPECT_NEAR(own.barycentricV, c.v, 1e-4f);
    }
  }
}

TEST_F(MeshColliders, DestroyingTheMeshTakesTheShapesAwayAndConvexWithoutAShapeOnlyChangesTheField) {
  MeshAsset* mesh = QuadMesh("doomed");
  MeshColliderComponent* collider = Collider("doomed", mesh, Vector3(0, 0, 90));
  ASSERT_NE(collider->GetShape(), nullptr);
  // Taken off the list first because the next line frees the mesh, and TearDown would otherwise
  // free it again.
  meshes_.erase(std::find(meshes_.begin(), meshes_.end(), mesh));
  DestroyObjectAndFree(mesh);
  EXPECT_EQ(collider->GetShape(), nullptr);
  // With the mesh gone there is nothing to build from: the flag is kept, but no shape appears.
  collider->SetConvex(true);
  EXPECT_TRUE(collider->IsConvex());
  EXPECT_EQ(collider->GetShape(), nullptr);
}

TEST_F(MeshColliders, AHitOnAPrimitiveColliderHasNoTextureCoordinate) {
  EntityObject* entity = CreateNamedEntity("crate");
  entities_.push_back(entity);
  auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
  transform->SetLocalPosition(Vector3(0, 0, 100));
  // Counted before the component is added, to show that this collider brings exactly one actor
  // into the scene and takes it away again when destroyed.
  const uint32_t before = GetMainScene()->GetActorCount();
  ComponentBase* box = AddComponentOfClass(*entity, 65, nullptr, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetMainScene()->GetActorCount(), before + 1);
  PhysicsQueryHit hit;
  ASSERT_TRUE(RaycastClosest(Vector3(0, 5, 100), Vector3(0, -1, 0), 100, kAllLayers, hit));
  // The weights are made up and not zero, so the zero result comes from the collider having no
  // mesh to look up and not from the input.
  const Vector2 uv = GetHitTextureCoord(hit.collider, 0.3f, 0.3f, hit.point, hit.faceIndex, 0);
  EXPECT_EQ(uv.x, 0.0f);
  EXPECT_EQ(uv.y, 0.0f);
  // The component is destroyed alone, ahead of its entity, and its actor must leave the scene at
  // once. The entity itself remains for TearDown.
  DestroyObjectAndFree(box);
  EXPECT_EQ(GetMainScene()->GetActorCount(), before);
}

}  // namespace
}  // namespace orrery::mesh_colliders_tests

/*
 * Checks how a mesh renderer finds its mesh, scales it and draws it, alone or merged with others.
 * The MeshRendering fixture makes a BatchDevice current, builds entities with a transform, a mesh
 * holder and a renderer, and passes hand-made entries to DrawBatch. The device logs the calls and
 * lets its base class do the vertex merging, so the tests can check both the log and the merged
 * vertices. The kept-batch tests also replace the vertex transform with a counting one, to tell a
 * reused batch from one merged again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshCombining.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/VertexHelpers.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/device/MeshDeviceServices.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::mesh_test::mesh_renderer_tests {
namespace {

// Records the merged draws of the device base, which merges into the
// recording dynamic buffer.
class BatchDevice final : public testing::RecordingRenderDevice {
 public:
  GpuVertexBuffer* CreateVertexBuffer() override {
    auto* buffer = new RecordedBuffer(&journal);
    RegisterVertexBuffer(buffer);
    return buffer;
  }
  // The argument is evaluated first, so the buffer has left the base class's register before its
  // memory is freed.
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override { delete UnregisterVertexBuffer(buffer); }
  // Fence numbers rise from 1, so each draw that inserts one gets a new number. Waiting returns at
  // once, as there is no real device to wait for.
  int32_t InsertFence() override { return ++lastFence; }
  void WaitForFence(int32_t) override {}
  void BeginIndexMerge(const VertexBatchLayout*, PrimitiveTopology) override { journal.push_back("BeginIndexMerge"); }
  void AppendMergedIndices(int32_t firstVertex, int32_t, const IndexBufferData*, int32_t, int32_t indexCount) override {
    journal.push_back("AppendIndices:" + std::to_string(firstVertex) + ":" + std::to_string(indexCount));
  }
  // Index merges are just logged and not passed to the base class, so they report nothing drawn
  // and do not count towards mergedVertices.
  MergedDrawResult DrawMergedIndices(GpuVertexBuffer*, const float*, int32_t, int32_t) override {
    journal.push_back("DrawMergedIndices");
    return MergedDrawResult{0, 0};
  }
  bool BeginVertexMerge(const VertexBatchLayout* layout, int32_t mask, int32_t maxVertices, int32_t maxIndices,
                        int32_t topology) override {
    // The limits go into the log before the base class starts the merge, so tests can check how
    // large a run was planned.
    journal.push_back("BeginVertexMerge:" + std::to_string(maxVertices) + ":" + std::to_string(maxIndices));
    return RenderDevice::BeginVertexMerge(layout, mask, maxVertices, maxIndices, topology);
  }
  int32_t AppendMergedMesh(const VertexBufferData* mesh, const float* world, int32_t firstVertex, int32_t vertexCount,
                           const IndexBufferData* indices, int32_t firstByte, int32_t indexCount) override {
    journal.push_back("AppendMesh:" + std::to_string(vertexCount));
    return RenderDevice::AppendMergedMesh(mesh, world, firstVertex, vertexCount, indices, firstByte, indexCount);
  }
  MergedDrawResult DrawMergedVertices(int32_t transformType) override {
    journal.push_back("DrawMergedVertices:" + std::to_string(transformType));
    // The values have to be copied at this moment: DrawBatch puts the last object's factors back
    // after the merged draw, and a later look would miss what the draw used.
    std::memcpy(perObjectAtMergedDraw, GetBuiltinValues().inverseUniformScale, sizeof(perObjectAtMergedDraw));
    const MergedDrawResult result = RenderDevice::DrawMergedVertices(transformType);
    // Adding up the vertices reported by the base class lets a test separate merged members from
    // those drawn alone, which do not pass through here.
    mergedVertices += result.vertexCount;
    return result;
  }

  std::vector<std::string> journal;
  // The per-object vector (0, 0, fade, inverse scale) when merged vertices
  // were drawn.
  float perObjectAtMergedDraw[4] = {};
  int32_t lastFence = 0;
  // Vertices drawn by merged draws.
  int mergedVertices = 0;
};

// A triangle list of `vertices` vertices (positions, normals, uv0).
MeshPtr MakeGrid(uint32_t vertices, const char* name = "Grid") {
  MeshPtr mesh = NewMesh(name);
  std::vector<Vector3> positions(vertices);
  // Rows of ten vertices: vertex 12 lies at (2, 1, 0). The kept-batch tests repeat this formula to
  // work out their expected positions, so change both together.
  for (uint32_t i = 0; i < vertices; ++i) positions[i] = Vector3(static_cast<float>(i % 10), static_cast<float>(i / 10), 0);
  std::vector<Vector3> normals(vertices, Vector3(0, 0, 1));
  std::vector<Vector2> uv(vertices);
  mesh->SetVertices(positions.data(), vertices);
  mesh->SetNormals(normals.data(), vertices);
  mesh->SetUV(0, uv.data(), vertices);
  // One triangle that reaches the last vertex makes the sub-mesh's vertex range span the whole
  // mesh. A 300-vertex grid therefore merges as 300 vertices with only three indices. The cast
  // limits the vertex count to what fits 16 bits.
  const uint16_t triangle[3] = {0, 1, static_cast<uint16_t>(vertices - 1)};
  EXPECT_TRUE(mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  return mesh;
}

// Shared set-up for the drawing tests. It owns the device, the pass, the entities and the meshes,
// and its helpers hand out raw pointers that are good until TearDown.
class MeshRendering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest calls this once for each suite, and three suites here use this fixture. The flag
    // keeps the registration to one run per process.
    static bool started = false;
    if (started) return;
    started = true;
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
  }
  void SetUp() override {
    // The device is made current before a test builds its first mesh. The pass points at context_,
    // so a test can change context_.sourceMask later and the draw sees it.
    SetRenderDevice(&device_);
    context_.sourceMask = kMaskPosition | kMaskNormal | kMaskUv0;
    pass_.flags = kPassAllowsBatching;
    pass_.drawContext = &context_;
  }
  void TearDown() override {
    // The order matters: components go first, then their entity, then the meshes they use, and
    // last the device, which must still be current while the meshes give up their buffers.
    for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) {
      // The pointers are gathered before any component is destroyed, so the loop does not index
      // into the entity's list while it changes.
      std::vector<ComponentBase*> components;
      for (int32_t i = 0; i < (*it)->GetComponentCount(); ++i)
        if (ComponentBase* c = (*it)->GetComponentAt(i)) components.push_back(c);
      for (ComponentBase* c : components) DestroyObjectAndFree(c);
      DestroyObjectAndFree(*it);
    }
    entities_.clear();
    meshes_.clear();
    ProcessPendingSceneRenderers();
    SetRenderDevice(nullptr);
  }

  EntityObject* MakeEntity(const char* name, const Vector3& position = Vector3()) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName(name);
    auto* transform = Attach<TransformComponent>(entity);
    transform->SetLocalPosition(position);
    entity->Activate();
    entities_.push_back(entity);
    return entity;
  }
  template <class T>
  T* Attach(EntityObject* entity) {
    return orrery::testing::AttachNew<T>(entity);
  }
  // Takes ownership until TearDown. The returned pointer stays good when the vector grows, because
  // growth moves the MeshPtr and not the mesh.
  MeshAsset* Keep(MeshPtr mesh) {
    meshes_.push_back(std::move(mesh));
    return meshes_.back().get();
  }
  MeshRendererComponent* MakeRenderer(MeshAsset* mesh, const Vector3& position = Vector3()) {
    EntityObject* entity = MakeEntity("Drawn", position);
    // The holder gets its mesh before the renderer exists, so the renderer receives it when it is
    // attached.
    Attach<MeshHolderComponent>(entity)->SetMeshObject(mesh);
    auto* renderer = Attach<MeshRendererComponent>(entity);
    renderer->SetSingleMaterialSlot();
    ProcessPendingSceneRenderers();
    return renderer;
  }
  DrawBatchEntry Item(MeshRendererComponent* renderer, int32_t subMesh = 0, int32_t transformType = 0) {
    DrawBatchEntry entry{};
    Matrix4x4::Identity();
    const Matrix4x4 identity = Matrix4x4::Identity();
    // The matrix is the identity whatever the position of the entity, so a renderer's transform
    // does not reach the merged vertices. Tests that need a placement write it into the entry.
    std::memcpy(entry.worldMatrix, identity.m, sizeof(entry.worldMatrix));
    entry.renderer = &renderer->GetNode();
    entry.subsetIndex = subMesh;
    entry.transformType = transformType;
    return entry;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    for (const std::string& line : device_.journal) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  BatchDevice device_;
  VertexBatchLayout context_;
  PassChannelSet pass_;
  std::vector<EntityObject*> entities_;
  std::vector<MeshPtr> meshes_;
};

TEST_F(MeshRendering, TheHolderHandsItsMeshToARendererAttachedLater) {
  MeshAsset* mesh = Keep(MakeSampleMesh(false));
  EntityObject* entity = MakeEntity("Thing");
  auto* holder = Attach<MeshHolderComponent>(entity);
  holder->SetMeshObject(mesh);
  auto* renderer = Attach<MeshRendererComponent>(entity);
  // The reference by id and the cached pointer must both be set on attaching. A later change on
  // the holder has to reach the renderer as well.
  EXPECT_EQ(renderer->GetMeshRef(), mesh->GetInstanceId());
  EXPECT_EQ(renderer->GetCachedMesh(), mesh);
  MeshAsset* other = Keep(MakeSampleMesh(false));
  holder->SetMeshObject(other);
  EXPECT_EQ(renderer->GetCachedMesh(), other);
}

TEST_F(MeshRendering, EachMaterialSlotDrawsItsSubMesh) {
  MeshAsset* mesh = Keep(MakeSampleMesh(false));
  MeshRendererComponent* renderer = MakeRenderer(mesh);
  renderer->SetMaterialCount(2);
  ASSERT_EQ(renderer->GetNode().GetMaterialCount(), 2);
  for (int32_t slot = 0; slot < 2; ++slot) renderer->GetNode().Render(renderer->GetNode().GetSubsetIndex(slot), &pass_);
  renderer->GetNode().Render(7, &pass_);  // beyond the last: the last
  std::vector<std::string> draws;
  for (const std::string& line : device_.journal)
    if (line.rfind("DrawIndexed", 0) == 0) draws.push_back(line);
  ASSERT_EQ(draws.size(), 3u);
  // Slots 0 and 1 draw different index ranges, so their log lines differ. The third call names a
  // subset past the end and must repeat the line of slot 1.
  EXPECT_NE(draws[0], draws[1]);
  EXPECT_EQ(draws[1], draws[2]);
}

TEST_F(MeshRendering, LocalBoundsFollowTheMeshAndItsChanges) {
  MeshAsset* mesh = Keep(MakeSampleMesh(false));
  MeshRendererComponent* renderer = MakeRenderer(mesh, Vector3(10, 0, 0));
  const CenterExtentBox world = renderer->GetNode().GetWorldBounds();
  // The entity stands at x = 10, so the world centre is the local one moved by 10.
  EXPECT_FLOAT_EQ(world.center.x, mesh->GetLocalBounds().center.x + 10.0f);
  const Vector3 far[6] = {{0, 0, 0}, {8, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 1}, {2, 1, 1}};
  mesh->SetVertices(far, 6);
  // SetVertices with the same count leaves the old bounds, so they are recomputed explicitly. That
  // marks the renderer's node dirty, and the next query gives x from 0 to 8, an extent of 4.
  mesh->RecalculateBounds();
  EXPECT_EQ(renderer->GetNode().boundsDirty, 1);
  EXPECT_FLOAT_EQ(renderer->GetNode().GetWorldBounds().extent.x, 4.0f);
}

TEST_F(MeshRendering, ANonUniformScaleDrawsAPrivateCopyThatFollowsTheScale) {
  MeshAsset* mesh = Keep(MakeSampleMesh(false));
  MeshRendererComponent* renderer = MakeRenderer(mesh);
  TransformComponent* transform =
      static_cast<TransformComponent*>(renderer->GetEntity()->FindComponentExactClass(TransformComponent::kClassId));
  transform->SetLocalScale(Vector3(2, 2, 2));
  EXPECT_EQ(renderer->GetRenderMesh(), mesh);  // uniform: the shared mesh
  // Unequal axis scales make the renderer draw a private mesh with the scale built into its
  // vertices. The copy is kept while the scale stays the same and dropped when it is uniform
  // again.
  transform->SetLocalScale(Vector3(1, 3, 1));
  MeshAsset* copy = renderer->GetRenderMesh();
  ASSERT_NE(copy, mesh);
  EXPECT_TRUE(renderer->HasScaledMesh());
  EXPECT_EQ(renderer->GetRenderMesh(), copy);  // the same scale: reused
  // A change of the shared mesh forces a rebuild on the next draw.
  mesh->MarkChanged(true, false);
  mesh->SendToUsers(kMeshChangedMessage);
  EXPECT_EQ(renderer->GetRenderMesh(), copy);  // the record stays, its data is rebuilt
  transform->SetLocalScale(Vector3(1, 1, 1));
  EXPECT_EQ(renderer->GetRenderMesh(), mesh);
  EXPECT_FALSE(renderer->HasScaledMesh());
}

TEST_F(MeshRendering, ADestroyedMeshDrawsNothingAndTheReferenceStays) {
  // The mesh is held here and not passed to Keep, so the test can destroy it while the renderer
  // still refers to it.
  MeshPtr mesh = MakeSampleMesh(false);
  const InstanceId id = mesh->GetInstanceId();
  MeshRendererComponent* renderer = MakeRenderer(mesh.get());
  mesh.reset();
  EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
  // The cached pointer is cleared but the id stays, so the renderer still knows which mesh it was
  // given. Drawing in this state is a no-op, not an error.
  EXPECT_EQ(renderer->GetMeshRef(), id);
  EXPECT_EQ(renderer->GetRenderMesh(), nullptr);
  renderer->GetNode().Render(0, &pass_);
  EXPECT_EQ(Count("DrawIndexed"), 0);
}

// One mesh drawn by three renderers. The last field is how many of the three end up in a merged
// draw; the others are expected to draw alone.
struct DynamicCase {
  const char* name;
  uint32_t vertices;
  uint32_t channelMask;
  int merged;
};

class DynamicBatching : public MeshRendering, public ::testing::WithParamInterface<DynamicCase> {};

TEST_P(DynamicBatching, SmallMeshesMergeWithinTheirLimits) {
  const DynamicCase& c = GetParam();
  context_.sourceMask = c.channelMask;
  MeshAsset* mesh = Keep(MakeGrid(c.vertices));
  MeshRendererComponent* renderers[3] = {MakeRenderer(mesh), MakeRenderer(mesh), MakeRenderer(mesh)};
  const DrawBatchEntry items[3] = {Item(renderers[0]), Item(renderers[1]), Item(renderers[2])};
  // The log and the counter are cleared after the renderers are built, so they cover the batch
  // alone.
  device_.journal.clear();
  device_.mergedVertices = 0;
  MeshRendererComponent::DrawBatch(items, 3, &pass_);
  EXPECT_EQ(device_.mergedVertices, c.merged * static_cast<int>(c.vertices));
  EXPECT_EQ(Count("DrawIndexed"), 3 - c.merged);
}

// Two limits are at work. 300 vertices with three channels make 900 values and merge, while four
// channels make 1,200 and do not. The mesh of 301 vertices has just 301 values, yet it is refused
// for its vertex count.
INSTANTIATE_TEST_SUITE_P(
    Table, DynamicBatching,
    ::testing::Values(DynamicCase{"ThreeChannelsOf300Merge", 300, kMaskPosition | kMaskNormal | kMaskUv0, 3},
                      DynamicCase{"FourChannelsOf300DrawAlone", 300, kMaskPosition | kMaskNormal | kMaskUv0 | kMaskUv1, 0},
                      DynamicCase{"A301VertexMeshIsNeverMerged", 301, kMaskPosition, 0}),
    [](const ::testing::TestParamInfo<DynamicCase>& info) { return std::string(info.param.name); });

// The render loop sets the per-object factors of each object before it is
// added to a batch; merged vertices are in world space with their scale
// applied, so they draw with an inverse scale of 1 (keeping the fade), and
// the last object's factors are back for whatever draws next.
TEST_F(MeshRendering, MergedVerticesDrawWithAPerObjectScaleOfOneAndTheFactorsComeBack) {
  context_.sourceMask = kMaskPosition | kMaskNormal;
  MeshAsset* mesh = Keep(MakeGrid(12));
  MeshRendererComponent* r[2] = {MakeRenderer(mesh), MakeRenderer(mesh, Vector3(3, 0, 0))};
  const DrawBatchEntry items[2] = {Item(r[0], 0, 1), Item(r[1], 0, 1)};
  // Sets what the render loop would leave for the last object: a fade of 0.75 in element 2 and an
  // inverse scale of 0.5 in element 3.
  SetPerObjectShaderFactors(device_, 0.75f, 0.5f);
  device_.journal.clear();
  MeshRendererComponent::DrawBatch(items, 2, &pass_);
  ASSERT_EQ(Count("DrawMergedVertices"), 1);
  EXPECT_EQ(device_.perObjectAtMergedDraw[3], 1.0f) << "no inverse scale on world-space vertices";
  EXPECT_EQ(device_.perObjectAtMergedDraw[2], 0.75f) << "the fade stays";
  const float* after = device_.GetBuiltinValues().inverseUniformScale;
  EXPECT_EQ(after[2], 0.75f);
  EXPECT_EQ(after[3], 0.5f);
}

TEST_F(MeshRendering, ARunEndsBeforeTheIndexLimitAndDifferentTransformTypesSplitIt) {
  context_.sourceMask = kMaskPosition;
  // 280 vertices, 3 indices each; a mesh with many indices fills the limit.
  MeshPtr dense = NewMesh("Dense");
  std::vector<Vector3> positions(200);
  dense->SetVertices(positions.data(), 200);
  std::vector<uint16_t> indices(15000);
  // The indices cycle through all 200 vertices, so each member adds its full vertex range. 15000
  // is a multiple of three, as a triangle list requires.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i % 200);
  ASSERT_TRUE(dense->SetIndices(indices.data(), 15000, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  MeshAsset* denseMesh = Keep(std::move(dense));
  MeshRendererComponent* r[3] = {MakeRenderer(denseMesh), MakeRenderer(denseMesh), MakeRenderer(denseMesh)};
  const DrawBatchEntry items[3] = {Item(r[0]), Item(r[1]), Item(r[2])};
  device_.journal.clear();
  device_.mergedVertices = 0;
  MeshRendererComponent::DrawBatch(items, 3, &pass_);
  // 15,000 + 15,000 fit in 32,000; the third starts a run of its own, drawn alone.
  EXPECT_EQ(Count("BeginVertexMerge:400:30000"), 1);
  // Two members of 200 vertices are merged. A third would bring the run to 45,000 indices, so it
  // is left over and appears as the one ordinary draw.
  EXPECT_EQ(device_.mergedVertices, 400);
  EXPECT_EQ(Count("DrawIndexed"), 1);

  MeshAsset* small = Keep(MakeGrid(10));
  MeshRendererComponent* s[2] = {MakeRenderer(small), MakeRenderer(small)};
  // The entries differ only in transform type, which ends the first run after one member. A run of
  // one is not merged, so both are drawn separately.
  const DrawBatchEntry mixed[2] = {Item(s[0], 0, 0), Item(s[1], 0, 1)};
  device_.journal.clear();
  device_.mergedVertices = 0;
  MeshRendererComponent::DrawBatch(mixed, 2, &pass_);
  EXPECT_EQ(device_.mergedVertices, 0);
  EXPECT_EQ(Count("DrawIndexed"), 2);
}

TEST_F(MeshRendering, UniformlyScaledMergedVerticesAreDrawnAsRescaled) {
  context_.sourceMask = kMaskPosition;
  MeshAsset* small = Keep(MakeGrid(10));
  MeshRendererComponent* s[2] = {MakeRenderer(small), MakeRenderer(small)};
  const DrawBatchEntry items[2] = {Item(s[0], 0, 1), Item(s[1], 0, 1)};
  MeshRendererComponent::DrawBatch(items, 2, &pass_);
  // The entries carry transform type 1 but the merged draw is issued with type 2, because the
  // scale has already been applied to the vertices.
  EXPECT_EQ(Count("DrawMergedVertices:2"), 1);
  // The batch leaves a fence on the source mesh, so that a later edit waits until the device is
  // done with it.
  EXPECT_TRUE(small->IsDeviceFencePending());
}

// Counts the vertex ranges the device base transforms into merged batches;
// the transform itself is the mesh system's.
int gTransformedRanges = 0;
void CountingTransform(const MergedVertexSource& source, void* output, const VertexBufferData& mesh,
                       const float matrix[16], int32_t vertexCount, bool nonDefaultFormat) {
  // The merge calls this once for each member it transforms, so three fresh members add 3 and a
  // reused batch adds 0. Tests set the counter to zero before the draw they measure.
  ++gTransformedRanges;
  TransformMergedVerticesForDevice(source, output, mesh, matrix, vertexCount, nonDefaultFormat);
}

// What changes between two draws of the same batch of three renderers.
struct KeptBatchCase {
  const char* name;
  enum Change { kNothing, kMoveSecond, kChangeMesh, kDropLast } change;
  int transformedAgain;  // ranges transformed for the second draw
};

class KeptDynamicBatches : public MeshRendering, public ::testing::WithParamInterface<KeptBatchCase> {
 protected:
  void SetUp() override {
    MeshRendering::SetUp();
    // Starts from the services in use and replaces a single entry, so the rest work as usual. The
    // installed pointer refers to this member, which must therefore outlive its use.
    services_ = GetMeshDeviceServices();
    services_.transformVertices = &CountingTransform;
    SetMeshDeviceServices(&services_);
  }
  void TearDown() override {
    // The pointer is withdrawn before the base fixture takes things down, so nothing can call
    // through it once this object is gone.
    SetMeshDeviceServices(nullptr);
    MeshRendering::TearDown();
  }
  // x scaled by 2, then moved by (dx, dy, dz).
  static DrawBatchEntry Placed(DrawBatchEntry item, float dx, float dy, float dz) {
    item.worldMatrix[0] = 2.0f;
    item.worldMatrix[12] = dx;
    item.worldMatrix[13] = dy;
    item.worldMatrix[14] = dz;
    return item;
  }
  // The merged positions the device was handed (position first in each
  // vertex of the merge layout).
  std::vector<Vector3> MergedPositions() const {
    // The stride follows from the channels in sourceMask, so the mask must still be the one the
    // batch was drawn with. The bytes are copied out because the buffer holds raw memory and not
    // Vector3 objects.
    const int32_t stride = VertexDefaultStride(context_.sourceMask);
    std::vector<Vector3> out(static_cast<size_t>(device_.dynamicBuffer.GetVertexCount()));
    for (size_t i = 0; i < out.size(); ++i) {
      std::memcpy(&out[i], device_.dynamicBuffer.vertices.data() + i * static_cast<size_t>(stride), sizeof(Vector3));
    }
    return out;
  }
  MeshDeviceServices services_;
};

// A batch drawn again with nothing changed is handed to the device as it
// was merged, without transforming a vertex; a moved member, a changed mesh
// or a batch of other members is merged again, and what the device gets
// follows it (checked against positions worked out here).
TEST_P(KeptDynamicBatches, AnUnchangedBatchIsReusedAndAChangedOneFollowsItsChange) {
  const KeptBatchCase& c = GetParam();
  context_.sourceMask = kMaskPosition | kMaskNormal | kMaskUv0;
  MeshAsset* mesh = Keep(MakeGrid(12));
  MeshRendererComponent* r[3] = {MakeRenderer(mesh), MakeRenderer(mesh), MakeRenderer(mesh)};
  DrawBatchEntry items[3] = {Placed(Item(r[0]), 1, 0, 0), Placed(Item(r[1]), 0, 5, 0), Placed(Item(r[2]), 0, 0, -3)};
  gTransformedRanges = 0;
  MeshRendererComponent::DrawBatch(items, 3, &pass_);
  ASSERT_EQ(Count("DrawMergedVertices"), 1);
  // The first draw has nothing to reuse, so each of the three members is transformed. This also
  // shows that the counter is in place.
  EXPECT_EQ(gTransformedRanges, 3);

  std::vector<Vector3> source(12);
  // The expected source positions are worked out here and not read from the mesh, so an error in
  // the mesh data would show as well.
  for (uint32_t i = 0; i < 12; ++i) source[i] = Vector3(static_cast<float>(i % 10), static_cast<float>(i / 10), 0);
  int32_t count = 3;
  switch (c.change) {
    case KeptBatchCase::kNothing: break;
    case KeptBatchCase::kMoveSecond: items[1] = Placed(Item(r[1]), 0, 7, 1); break;
    case KeptBatchCase::kChangeMesh:
      // Only z changes and the count stays at 12. The renderers and their matrices are the same as
      // before, so the batch has to notice the change of the mesh itself.
      for (Vector3& p : source) p = Vector3(p.x, p.y, 4.0f);
      mesh->SetVertices(source.data(), 12);
      break;
    case KeptBatchCase::kDropLast: count = 2; break;
  }
  gTransformedRanges = 0;
  device_.journal.clear();
  // Wiping the buffer between the draws proves that a reused batch is handed over again; vertices
  // left from the first draw would otherwise pass the checks.
  device_.dynamicBuffer.vertices.assign(device_.dynamicBuffer.vertices.size(), 0);
  MeshRendererComponent::DrawBatch(items, count, &pass_);
  ASSERT_EQ(Count("DrawMergedVertices"), 1);
  EXPECT_EQ(gTransformedRanges, c.transformedAgain);

  const std::vector<Vector3> merged = MergedPositions();
  ASSERT_EQ(merged.size(), static_cast<size_t>(12 * count));
  for (int32_t member = 0; member < count; ++member) {
    const float* m = items[member].worldMatrix;
    for (uint32_t v = 0; v < 12; ++v) {
      SCOPED_TRACE("member " + std::to_string(member) + ", vertex " + std::to_string(v));
      const Vector3& p = source[v];
      // Members lie one after another in the order of the entries, 12 vertices each, so vertex 3
      // of member 1 is at index 15.
      const Vector3& got = merged[static_cast<size_t>(member) * 12 + v];
      // For the moved member, vertex 11 starts at (1, 1, 0). Doubling x and moving by (0, 7, 1)
      // gives (2, 8, 1).
      EXPECT_FLOAT_EQ(got.x, 2.0f * p.x + m[12]);
      EXPECT_FLOAT_EQ(got.y, p.y + m[13]);
      EXPECT_FLOAT_EQ(got.z, p.z + m[14]);
    }
  }
  EXPECT_TRUE(mesh->IsDeviceFencePending());
}

// Batches are kept for a bounded number of leaders: once more batches than
// that were drawn since, the first is merged again from the start, and what
// the device gets is its members' vertices, not another batch's.
TEST_F(KeptDynamicBatches, ABatchDrawnAfterManyOthersIsMergedAgainAndRight) {
  context_.sourceMask = kMaskPosition | kMaskNormal | kMaskUv0;
  MeshAsset* mesh = Keep(MakeGrid(12));
  // More batches than are kept at a time. Each has two renderers of its own, so each counts as a
  // separate batch with its own leader.
  constexpr int kBatches = 80;
  std::vector<std::array<DrawBatchEntry, 2>> batches;
  for (int b = 0; b < kBatches; ++b) {
    const float at = static_cast<float>(b);
    // The moves depend on b, so the batches have different vertices. If batch 0 were given those
    // of batch 79, its first member would be off by 79 in x.
    batches.push_back({Placed(Item(MakeRenderer(mesh)), at, 0, 0), Placed(Item(MakeRenderer(mesh)), 0, at, 0)});
  }
  for (auto& batch : batches) MeshRendererComponent::DrawBatch(batch.data(), 2, &pass_);
  gTransformedRanges = 0;
  // Drawing the most recent batch again must come from the store. It is checked before batch 0,
  // whose new merge could itself push something out.
  MeshRendererComponent::DrawBatch(batches[kBatches - 1].data(), 2, &pass_);
  EXPECT_EQ(gTransformedRanges, 0) << "the batch drawn last is kept";
  gTransformedRanges = 0;
  MeshRendererComponent::DrawBatch(batches[0].data(), 2, &pass_);
  EXPECT_EQ(gTransformedRanges, 2) << "the batch drawn first was given up";
  const std::vector<Vector3> merged = MergedPositions();
  ASSERT_EQ(merged.size(), 24u);
  for (uint32_t v = 0; v < 12; ++v) {
    // Both members of batch 0 are moved by zero, so the expected positions are the grid's own with
    // x doubled.
    const Vector3 p(static_cast<float>(v % 10), static_cast<float>(v / 10), 0);
    EXPECT_FLOAT_EQ(merged[v].x, 2.0f * p.x);
    EXPECT_FLOAT_EQ(merged[12 + v].x, 2.0f * p.x);
    EXPECT_FLOAT_EQ(merged[12 + v].y, p.y);
  }
}

// The numbers follow from what each change touches. Moving one member costs one transform, as the
// other two are still good. Changing the mesh costs three, as all members share it. Dropping a
// member costs two: the remaining ones did not move, but the batch has different members and is
// merged anew.
INSTANTIATE_TEST_SUITE_P(
    Table, KeptDynamicBatches,
    ::testing::Values(KeptBatchCase{"NothingChanged", KeptBatchCase::kNothing, 0},
                      KeptBatchCase{"AMemberMoved", KeptBatchCase::kMoveSecond, 1},
                      KeptBatchCase{"TheMeshChanged", KeptBatchCase::kChangeMesh, 3},
                      KeptBatchCase{"AMemberLeft", KeptBatchCase::kDropLast, 2}),
    [](const ::testing::TestParamInfo<KeptBatchCase>& info) { return std::string(info.param.name); });

TEST_F(MeshRendering, StaticallyBatchedRenderersMergeTheIndexRangesOfTheirCombinedMesh) {
  MeshAsset* part = Keep(MakeSampleMesh(false));
  MeshCombineInstance instances[2];
  instances[0].mesh = part;
  instances[1].mesh = part;
  instances[1].transform.SetTranslate(Vector3(5, 0, 0));
  MeshAsset* combined = Keep(NewMesh("Combined"));
  ASSERT_TRUE(CombineMeshes(instances, 2, *combined, false, true));
  MeshRendererComponent* a = MakeRenderer(combined);
  MeshRendererComponent* b = MakeRenderer(combined);
  // Giving each renderer its own part of the combined mesh makes it statically batched. Both then
  // have the combined mesh's id as their key, which is what lets them be drawn together.
  a->SetSubsetIndex(0, 0);
  b->SetSubsetIndex(0, 1);
  EXPECT_EQ(a->GetStaticBatchKey(), combined->GetInstanceId());
  // A statically batched renderer never builds a scaled copy.
  TransformComponent* transform =
      static_cast<TransformComponent*>(a->GetEntity()->FindComponentExactClass(TransformComponent::kClassId));
  transform->SetLocalScale(Vector3(1, 2, 3));
  // The scale is uneven, which would normally call for a private copy, but that would take the
  // renderer out of the shared mesh and break the batch.
  EXPECT_EQ(a->GetRenderMesh(), combined);
  const DrawBatchEntry items[2] = {Item(a, 0), Item(b, 1)};
  MeshRendererComponent::DrawBatch(items, 2, &pass_);
  std::vector<std::string> merges;
  for (const std::string& line : device_.journal)
    if (line.find("Merge") != std::string::npos || line.rfind("Append", 0) == 0) merges.push_back(line);
  // The vertices already share one buffer, so index ranges are merged and no vertex merge is
  // begun. Each part adds six indices, and the second starts at vertex 6, after the six vertices
  // of the first.
  EXPECT_EQ(merges, (std::vector<std::string>{"BeginIndexMerge", "AppendIndices:0:6", "AppendIndices:6:6",
                                              "DrawMergedIndices"}));
  EXPECT_TRUE(combined->IsDeviceFencePending());
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_renderer_tests

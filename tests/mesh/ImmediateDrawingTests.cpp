/*
 * Checks immediate mesh draws, procedural draws and the matrix stacks by reading back what a
 * recording test device was told. Tests that draw open a DeviceScope, call the drawing functions
 * and compare the journal entries, whose numbers spell out the arguments that reached the device.
 * Refused calls are counted through ErrorCapture and must leave no draw behind. Capabilities, the
 * camera view source and the three device matrix stacks outlive a test, so tests put them back or
 * reset them before use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "mesh/ImmediateDrawing.h"
#include "render/camera/CurrentCameraView.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery::mesh_test::immediate_drawing_tests {
namespace {

std::vector<std::string> Draws(const std::vector<std::string>& journal) {
  std::vector<std::string> draws;
  for (const std::string& entry : journal) {
    // With a start position of 0, rfind can match only at the front, so this is a prefix test that
    // covers indexed, procedural and indirect draws alike.
    if (entry.rfind("Draw", 0) == 0) draws.push_back(entry);
  }
  return draws;
}

// Three submeshes with different topologies share one 16-bit index buffer. Their 3, 2 and 1
// indices start at bytes 0, 6 and 10, which lets a journal entry show which submesh was drawn.
MeshPtr ThreeSubMeshes() {
  MeshPtr mesh = NewMesh();
  const Vector3 positions[4] = {};
  mesh->SetVertices(positions, 4);
  mesh->SetSubMeshCount(3);
  const uint16_t a[3] = {0, 1, 2};
  const uint16_t b[2] = {1, 3};
  const uint16_t c[1] = {3};
  mesh->SetIndices(a, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  mesh->SetIndices(b, 2, 1, kMeshLines, MeshAsset::kIndices16Bit);
  mesh->SetIndices(c, 1, 2, kMeshPoints, MeshAsset::kIndices16Bit);
  return mesh;
}

TEST(ImmediateDrawing, AnIndexPastTheEndDrawsTheLastSubMesh) {
  DeviceScope scope;
  MeshPtr mesh = ThreeSubMeshes();
  VertexBatchLayout context;
  context.sourceMask = kMaskPosition;
  DrawMeshSubset(context, *mesh, 7);
  DrawMeshSubset(context, *mesh, -1);
  DrawMeshSubset(context, *mesh, 1);
  // The entries read byte offset, index count, topology, lowest vertex and vertex span. Submesh 1
  // uses vertices 1 and 3, so its span is 3 although it has two indices. Both 7 and -1 end at
  // submesh 2.
  EXPECT_EQ(Draws(scope.Device().journal),
            (std::vector<std::string>{"DrawIndexed(10,1,5,3,1)", "DrawIndexed(10,1,5,3,1)", "DrawIndexed(6,2,3,1,3)"}));
}

TEST(ImmediateDrawing, DrawMeshNowDrawsEverySubMeshInTheCameraViewAndRestoresTheMatrices) {
  DeviceScope scope;
  MeshTestDevice& device = scope.Device();
  MeshPtr mesh = ThreeSubMeshes();
  Matrix4x4 view;
  view.SetTranslate(Vector3(0, 0, -5));
  device.SetViewMatrix(view.m);
  Matrix4x4 world;
  world.SetTranslate(Vector3(1, 2, 3));
  device.SetWorldMatrix(world.m);
  // Static storage lets the lambda below read the matrix without a capture, which it needs to
  // convert to a plain function pointer.
  static float sCamera[16];
  Matrix4x4 camera;
  camera.SetScale(Vector3(1, 1, -1));
  std::memcpy(sCamera, camera.m, sizeof(sCamera));
  SetCurrentCameraViewSource([](float out[16]) {
    std::memcpy(out, sCamera, sizeof(sCamera));
    return true;
  });
  // Dropping the calls made during setup makes the front entry below the first one issued by the
  // draw itself.
  device.calls.clear();
  Matrix4x4 transform;
  transform.SetTranslate(Vector3(7, 0, 0));
  // Here -1 asks for all submeshes, unlike in DrawMeshSubset, where it picks the last.
  DrawMeshNowMatrix(kMaskPosition, *mesh, transform, -1);
  SetCurrentCameraViewSource(nullptr);
  EXPECT_EQ(Draws(device.journal).size(), 3u);
  EXPECT_EQ(device.normalizationMode, 1);  // a full matrix
  EXPECT_EQ(std::memcmp(device.view, view.m, 64), 0);
  EXPECT_EQ(std::memcmp(device.world, world.m, 64), 0);
  // The world matrix was the transform while drawing.
  EXPECT_EQ(device.calls.front(), "SetWorldMatrix");
}

TEST(ImmediateDrawing, ProceduralDrawsNeedInstancingForSeveralInstances) {
  DeviceScope scope;
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t saved = caps.hasInstancing;
  caps.hasInstancing = 0;
  scope.Device().GetFrameStats().collecting = 1;
  ErrorCapture errors;
  DrawProcedural(kTopologyTriangles, 6, 1);
  DrawProcedural(kTopologyTriangles, 6, 2);
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(Draws(scope.Device().journal), std::vector<std::string>{"DrawWithoutVertexData(0,6,1)"});
  EXPECT_EQ(scope.Device().GetFrameStats().counters.drawCalls, 1);
  EXPECT_EQ(scope.Device().GetFrameStats().counters.vertices, 6);
  caps.hasInstancing = 1;
  DrawProcedural(kTopologyTriangles, 6, 2);
  // The counter adds vertices times instances: 6 from the first draw plus 6 * 2 from this one. The
  // refused draw added nothing.
  EXPECT_EQ(scope.Device().GetFrameStats().counters.vertices, 18);
  caps.hasInstancing = saved;
}

TEST(ImmediateDrawing, IndirectDrawsNeedSupportABufferAndItsHandle) {
  DeviceScope scope;
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const uint8_t savedInstancing = caps.hasInstancing;
  const uint8_t savedIndirect = caps.hasIndirectDraw;
  ErrorCapture errors;
  const StructuredBufferHandle buffer = 9;
  const StructuredBufferHandle missing = 0;
  caps.hasInstancing = 1;
  caps.hasIndirectDraw = 0;
  // Each of the three refused calls breaks one condition: no indirect support, then no handle
  // pointer, then a handle of zero.
  DrawProceduralIndirect(kTopologyPoints, &buffer, 16);
  caps.hasIndirectDraw = 1;
  DrawProceduralIndirect(kTopologyPoints, nullptr, 16);
  DrawProceduralIndirect(kTopologyPoints, &missing, 16);
  EXPECT_EQ(errors.Count(), 3u);
  EXPECT_TRUE(Draws(scope.Device().journal).empty());
  DrawProceduralIndirect(kTopologyPoints, &buffer, 16);
  EXPECT_EQ(Draws(scope.Device().journal), std::vector<std::string>{"DrawWithoutVertexDataIndirect(5,9,16)"});
  caps.hasInstancing = savedInstancing;
  caps.hasIndirectDraw = savedIndirect;
}

Matrix4x4 Translation(float x) {
  Matrix4x4 matrix;
  matrix.SetTranslate(Vector3(x, 0, 0));
  return matrix;
}

TEST(MatrixStack, PopReturnsToThePushedMatrices) {
  MatrixStack stack;
  ErrorCapture errors;
  EXPECT_TRUE(stack.Push(Translation(1)));
  EXPECT_TRUE(stack.Push(Translation(2)));
  EXPECT_TRUE(stack.Pop());
  // A pushed matrix is what the matching Pop brings back, so the first Pop shows 2 and the second
  // 1.
  EXPECT_EQ(stack.Top().m[12], 2.0f);
  EXPECT_TRUE(stack.Pop());
  EXPECT_EQ(stack.Top().m[12], 1.0f);
  // The stack starts with one entry that cannot be popped; the refused Pop reports an error and
  // leaves the count at 1.
  EXPECT_FALSE(stack.Pop());
  EXPECT_EQ(stack.Count(), 1);
  EXPECT_EQ(errors.Count(), 1u);
}

TEST(MatrixStack, HoldsFifteenSavedMatrices) {
  MatrixStack stack;
  ErrorCapture errors;
  // Fifteen pushes on top of the starting entry fill all 16 places, so the next one fails without
  // changing the count.
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(stack.Push(Translation(static_cast<float>(i))));
  EXPECT_FALSE(stack.Push(Translation(99)));
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(stack.Count(), 16);
}

TEST(MatrixStack, ScriptPushAndPopRestoreTheDeviceMatrices) {
  DeviceScope scope;
  MeshTestDevice& device = scope.Device();
  GetViewMatrixStack().Reset();
  GetWorldMatrixStack().Reset();
  GetProjectionMatrixStack().Reset();
  device.SetViewMatrix(Translation(1).m);
  device.SetWorldMatrix(Translation(2).m);
  device.SetProjectionMatrix(Translation(3).m);
  PushDeviceMatrices();
  device.SetViewMatrix(Translation(10).m);
  device.SetWorldMatrix(Translation(20).m);
  device.SetProjectionMatrix(Translation(30).m);
  PopDeviceMatrices();
  EXPECT_EQ(device.view[12], 1.0f);
  EXPECT_EQ(device.world[12], 2.0f);
  EXPECT_EQ(device.projection[12], 3.0f);
  const int forgets = device.forgetCount;
  ReapplyDeviceMatrices();
  // Reapplying makes the device forget its state once, yet the matrices keep their values and the
  // stack its depth.
  EXPECT_EQ(device.forgetCount, forgets + 1);
  EXPECT_EQ(device.world[12], 2.0f);
  EXPECT_EQ(GetWorldMatrixStack().Count(), 1);
}

}  // namespace
}  // namespace orrery::mesh_test::immediate_drawing_tests

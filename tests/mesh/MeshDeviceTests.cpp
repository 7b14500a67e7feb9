/*
 * Checks when a mesh creates, fills, refills and gives up its device vertex buffer. Each test
 * opens a DeviceScope, whose device writes the calls it gets into a journal, builds a mesh, and
 * then asks for channels or runs the load step. The outcome is read from the journal, from the
 * counters of the RecordedBuffer, or from the mesh itself. The journal keeps growing within a
 * scope, so a test clears it before a step whose uploads it wants to see alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::mesh_test::mesh_device_tests {
namespace {

// The cast is unchecked, so it holds only while the buffer was made by the recording device.
// Before the first upload the mesh has no buffer and the result is null, so request channels
// before using it.
RecordedBuffer* BufferOf(MeshAsset& mesh) { return static_cast<RecordedBuffer*>(mesh.GetDeviceBuffer()); }

// A channel counts as uploaded when some stream of the layout lists it, whichever stream that is.
uint32_t UploadedMask(const VertexBufferData& data) {
  uint32_t mask = 0;
  for (const VertexStreamDesc& stream : data.layout.streams) mask |= stream.channelMask;
  return mask;
}

TEST(MeshDevice, TheFirstRequestCreatesTheBufferAndUploadsOnlyWhatChanged) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  // A request for no channels still creates the buffer, and the mesh then counts positions as
  // uploaded.
  GpuVertexBuffer* buffer = mesh->GetVertexBuffer(0);
  ASSERT_NE(buffer, nullptr);
  // The mask in the journal is 63 here and again when normals are requested below, so it does not
  // show the request. The requested channels are tracked by GetUploadedChannelMask.
  EXPECT_EQ(scope.Device().journal,
            (std::vector<std::string>{"CreateVertexBuffer", "UploadVertices(mask=63,count=6,data=yes)",
                                      "UploadIndices(count=10,topologies=3)"}));
  EXPECT_EQ(mesh->GetUploadedChannelMask(), kMaskPosition);
  scope.Device().journal.clear();
  EXPECT_EQ(mesh->GetVertexBuffer(kMaskPosition), buffer);
  EXPECT_TRUE(scope.Device().journal.empty());
  // More channels: vertices again, indices untouched.
  mesh->GetVertexBuffer(kMaskNormal);
  EXPECT_EQ(scope.Device().journal, std::vector<std::string>{"UploadVertices(mask=63,count=6,data=yes)"});
  EXPECT_EQ(mesh->GetUploadedChannelMask(), kMaskPosition | kMaskNormal);
  // Channels once uploaded stay: asking for positions alone uploads nothing.
  scope.Device().journal.clear();
  mesh->GetVertexBuffer(kMaskPosition);
  EXPECT_TRUE(scope.Device().journal.empty());
  const uint16_t triangle[3] = {0, 1, 2};
  mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  mesh->GetVertexBuffer(kMaskPosition);
  // Three indices replace the six of the first sub-mesh, so 10 - 6 + 3 = 7 are sent. The vertices
  // did not change and stay out of the journal.
  EXPECT_EQ(scope.Device().journal, std::vector<std::string>{"UploadIndices(count=7,topologies=3)"});
}

TEST(MeshDevice, AMeshWithoutIndicesLosesItsBuffer) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->GetVertexBuffer(kMaskPosition);
  mesh->SetSubMeshCount(0);
  // With no sub-meshes there are no indices to draw, so the upload deletes the existing buffer
  // instead of refilling it, and a later request returns null rather than making a new one.
  mesh->UploadToDevice(kMaskPosition);
  EXPECT_EQ(mesh->GetDeviceBuffer(), nullptr);
  EXPECT_EQ(scope.Device().buffersAlive, 0);
  EXPECT_EQ(mesh->GetVertexBuffer(kMaskPosition), nullptr);
}

TEST(MeshDevice, DestructionDeletesTheBufferAndClearsTransientUsers) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->GetVertexBuffer(kMaskPosition);
  // The node outlives the mesh, so the mesh has to unlink it while being destroyed; otherwise
  // node.mesh would point at freed memory.
  MeshTransientUserNode node;
  mesh->AddTransientUser(node);
  EXPECT_EQ(node.mesh, mesh.get());
  mesh.reset();
  EXPECT_EQ(node.mesh, nullptr);
  EXPECT_FALSE(node.IsLinked());
  EXPECT_EQ(scope.Device().buffersAlive, 0);
  EXPECT_EQ(scope.Device().journal.back(), "DeleteVertexBuffer");
}

TEST(MeshDevice, AskingForUv1OfAMeshWithOnlyUv0ReadsUv0) {
  DeviceScope scope;
  MeshPtr mesh = NewMesh();
  const Vector3 positions[3] = {};
  const Vector2 uv[3] = {{1, 2}, {3, 4}, {5, 6}};
  mesh->SetVertices(positions, 3);
  mesh->SetUV(0, uv, 3);
  const uint16_t triangle[3] = {0, 1, 2};
  mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  // The mesh has no uv1. The upload gives that channel the same descriptor as uv0, byte for byte,
  // so a reader of uv1 gets the uv0 values, while the mesh itself gains no channel.
  mesh->GetVertexBuffer(kMaskPosition | kMaskUv1);
  const VertexBufferData& uploaded = BufferOf(*mesh)->lastVertices;
  EXPECT_EQ(std::memcmp(&uploaded.layout.channels[kChannelTexCoord1], &uploaded.layout.channels[kChannelTexCoord0],
                        sizeof(VertexChannelDesc)),
            0);
  EXPECT_NE(UploadedMask(uploaded) & kMaskUv1, 0u);
  EXPECT_FALSE(mesh->HasChannel(kChannelTexCoord1));
}

TEST(MeshDevice, AskingForColoursAddsWhiteColours) {
  DeviceScope scope;
  MeshPtr mesh = NewMesh();
  const Vector3 positions[3] = {};
  mesh->SetVertices(positions, 3);
  const uint16_t triangle[3] = {0, 1, 2};
  mesh->SetIndices(triangle, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
  // Unlike a missing uv1, a missing colour channel is really added to the mesh and filled with
  // white, so the request changes the mesh's own data.
  mesh->GetVertexBuffer(kMaskColor);
  ASSERT_TRUE(mesh->HasChannel(kChannelColor));
  ColorRGBA32 colors[3];
  mesh->GetColors32(colors);
  EXPECT_EQ(colors[2], ColorRGBA32::White());
}

TEST(MeshDevice, DynamicMeshesMarkTheirStreamAndReuploadALostBuffer) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->MarkDynamic();
  mesh->GetVertexBuffer(kMaskPosition);
  RecordedBuffer* buffer = BufferOf(*mesh);
  EXPECT_EQ(buffer->GetStreamMode(0), kStreamDynamic);
  EXPECT_TRUE(buffer->AreIndicesDynamic());
  // The positions are already uploaded, so the lost flag alone causes the second vertex upload.
  // The indices are not sent again.
  buffer->lost = true;
  mesh->GetVertexBuffer(kMaskPosition);
  EXPECT_EQ(buffer->vertexUploads, 2);
  EXPECT_EQ(buffer->indexUploads, 1);
}

TEST(MeshDevice, AfterLoadOfANonReadableMeshReleasesTheCopiesAndLaterOnlyRedescribes) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->SetIsReadable(false);
  // Colours and uv1 are taken out first, so that a colour channel found after AfterLoad must have
  // been added by it.
  mesh->SetColors32(nullptr, 0);
  mesh->SetUV(1, nullptr, 0);
  mesh->AfterLoad(0);
  // The colour channel was added before the CPU copy went.
  EXPECT_TRUE(mesh->HasChannel(kChannelColor));
  EXPECT_EQ(mesh->GetVertexData().GetData(), nullptr);
  // The index count drops to zero with the CPU copy of the indices, while the vertex count
  // outlives the vertex data.
  EXPECT_EQ(mesh->GetIndexCount(), 0u);
  EXPECT_EQ(mesh->GetVertexCount(), 6u);
  scope.Device().journal.clear();
  mesh->GetVertexBuffer(kMaskPosition | kMaskUv1);
  // With the CPU copy gone there is nothing to send: data=no means the buffer just gets a new
  // description of the vertices it already holds.
  EXPECT_EQ(scope.Device().journal, std::vector<std::string>{"UploadVertices(mask=63,count=6,data=no)"});
}

TEST(MeshDevice, AfterLoadKeepsTheCopiesTheBufferStillNeeds) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->SetIsReadable(false);
  mesh->GetVertexBuffer(kMaskPosition);
  // The flags live on the buffer, so it has to exist before AfterLoad runs. They say that the
  // buffer still depends on the mesh's copies, which then stay although the mesh is not readable.
  BufferOf(*mesh)->needsVertices = true;
  BufferOf(*mesh)->needsIndices = true;
  mesh->AfterLoad(0);
  EXPECT_NE(mesh->GetVertexData().GetData(), nullptr);
  EXPECT_EQ(mesh->GetIndexCount(), 10u);
}

TEST(MeshDevice, ASkinnedMeshIsNotUploadedByAfterLoad) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(true);
  mesh->SetIsReadable(false);
  // No buffer is made for the skinned mesh, and its vertices stay in CPU memory even though it is
  // marked as not readable.
  mesh->AfterLoad(0);
  EXPECT_EQ(mesh->GetDeviceBuffer(), nullptr);
  EXPECT_NE(mesh->GetVertexData().GetData(), nullptr);
}

TEST(MeshDevice, DevicesThatWantBgraGetSwizzledColoursOnce) {
  DeviceScope scope;
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // The capabilities are shared by the whole process, so the old value is put back at the end. The
  // checks between are EXPECTs, which do not leave the function on failure.
  const uint8_t saved = caps.bgraVertexColors;
  caps.bgraVertexColors = 1;
  MeshPtr mesh = MakeSampleMesh(false);
  mesh->AfterLoad(0);
  EXPECT_TRUE(mesh->AreColorsSwizzled());
  const uint8_t* stored = mesh->GetChannelPointer(kChannelColor);
  // Red is 255, 0, 0, 255 in RGBA order. With red and blue exchanged, byte 0 holds blue, 0, and
  // byte 2 holds red, 255.
  EXPECT_EQ(stored[0], 0);
  EXPECT_EQ(stored[2], 255);  // the first colour is red
  // A second call must not exchange the bytes again, which would turn the stored red into blue.
  mesh->ApplyDeviceVertexFormats();
  EXPECT_EQ(stored[2], 255);
  ColorRGBA32 first;
  std::vector<ColorRGBA32> colors(6);
  // Reading through GetColors32 undoes the exchange, so callers see RGBA whatever the stored order
  // is.
  mesh->GetColors32(colors.data());
  first = colors[0];
  EXPECT_EQ(first, ColorRGBA32(255, 0, 0, 255));
  caps.bgraVertexColors = saved;
}

TEST(MeshDevice, UploadToBufferFillsACallersBuffer) {
  DeviceScope scope;
  MeshPtr mesh = MakeSampleMesh(false);
  RecordedBuffer own(nullptr);
  EXPECT_TRUE(mesh->UploadToBuffer(kMaskPosition, &own));
  EXPECT_EQ(own.vertexUploads, 1);
  EXPECT_EQ(own.lastIndexValues.size(), 10u);
  // Filling a caller's buffer leaves the mesh's vertices marked dirty, because its own buffer has
  // not received them.
  EXPECT_TRUE(mesh->AreVerticesDirty());
  MeshPtr empty = NewMesh();
  EXPECT_FALSE(empty->UploadToBuffer(kMaskPosition, &own));
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_device_tests

// The cloth renderer over a recording device and a cloth of the test's own
// (the renderer only knows cloths through ClothRenderSource): what it
// uploads and when, the channels it leaves out, the colours it adds, the
// bounds it keeps, and the hidden and visible notices it passes on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MeshTestSupport.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ClothRenderSource.h"
#include "mesh/ClothRendererComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "render/device/PassChannelSet.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::cloth_renderer_tests {
namespace {

using mesh_test::DeviceScope;
using mesh_test::RecordedBuffer;

// A 3 x 2 strip of quads (12 vertices) in world space, with texture
// coordinates but no second set, no tangents and fewer colours than
// vertices.
class TestCloth final : public ClothRenderSource {
 public:
  TestCloth() {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) {
        positions.emplace_back(2.0f + 0.5f * c, 1.0f - 0.5f * r, -3.0f + 0.1f * c);
        normals.emplace_back(0.0f, 0.0f, -1.0f);
        uv0.emplace_back(c / 3.0f, r / 2.0f);
      }
    }
    colors.assign(5, ColorRGBA32(10, 20, 30, 40));
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) {
        const uint16_t a = static_cast<uint16_t>(r * 4 + c);
        indices.insert(indices.end(), {a, static_cast<uint16_t>(a + 4), static_cast<uint16_t>(a + 1),
                                       static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 4),
                                       static_cast<uint16_t>(a + 5)});
      }
    }
    vertexCount = 12;
    indexCount = static_cast<uint32_t>(indices.size());
  }
  bool HasPendingClothData() const override { return pending; }
  void TakeOverClothData() override {
    pending = false;
    ++takeOvers;
  }
  uint32_t GetSimulatedVertexCount() const override { return simulated; }
  ClothRenderArrays GetClothRenderArrays() override {
    ClothRenderArrays arrays;
    arrays.positions = positions.data();
    arrays.normals = normals.data();
    arrays.positionCount = static_cast<uint32_t>(positions.size());
    arrays.colors = &colors;
    arrays.uv0 = uv0.data();
    arrays.uv0Count = static_cast<uint32_t>(uv0.size());
    arrays.indices = indices.data();
    arrays.vertexCount = vertexCount;
    arrays.indexCount = indexCount;
    return arrays;
  }
  void AddPauseReason(bool add) override { pauseCount += add ? 1 : -1; }

  std::vector<Vector3> positions, normals;
  std::vector<Vector2> uv0;
  std::vector<ColorRGBA32> colors;
  std::vector<uint16_t> indices;
  uint32_t vertexCount = 0, indexCount = 0, simulated = 12;
  bool pending = true;
  int takeOvers = 0;
  int pauseCount = 0;
};

TestCloth* gCloth = nullptr;
EntityObject* gClothEntity = nullptr;

ClothRenderSource* FindTestCloth(EntityObject& entity) { return &entity == gClothEntity ? gCloth : nullptr; }

class ClothRendering : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClothRenderSourceLookup(&FindTestCloth);
    entity_ = ProduceObjectOfClass<EntityObject>();
    entity_->SetName("curtain");
    orrery::testing::AttachNew<TransformComponent>(entity_)->SetLocalPosition(Vector3(5.0f, 0.0f, 0.0f));
    entity_->Activate();
    gCloth = &cloth_;
    gClothEntity = entity_;
    renderer_ = orrery::testing::AttachNew<ClothRendererComponent>(entity_);
    renderer_->AfterLoad(0);
    context_.sourceMask = (1u << kChannelPosition) | (1u << kChannelNormal) | (1u << kChannelTexCoord0);
    pass_.flags = 0;
    pass_.drawContext = &context_;
  }
  void TearDown() override {
    gCloth = nullptr;
    gClothEntity = nullptr;
    DestroyObjectNow(entity_);
    SetClothRenderSourceLookup(nullptr);
  }
  RecordedBuffer& Buffer() { return *static_cast<RecordedBuffer*>(renderer_->GetVertexBuffer()); }
  void Draw() { renderer_->RenderSubset(0, &pass_); }

  DeviceScope device_;
  TestCloth cloth_;
  EntityObject* entity_ = nullptr;
  ClothRendererComponent* renderer_ = nullptr;
  VertexBatchLayout context_;
  PassChannelSet pass_;
};

TEST_F(ClothRendering, TheFirstDrawUploadsTheChannelsTheClothHasAndLeavesOutTheOthers) {
  ASSERT_NE(renderer_->GetVertexBuffer(), nullptr);
  context_.sourceMask |= (1u << kChannelTexCoord1) | (1u << kChannelTangent) | (1u << kChannelColor);
  Draw();
  EXPECT_EQ(cloth_.takeOvers, 1);
  EXPECT_FALSE(cloth_.pending);
  ASSERT_EQ(Buffer().vertexUploads, 1);
  const VertexBufferData& data = Buffer().lastVertices;
  EXPECT_EQ(data.vertexCount, 12u);
  const uint32_t used = (1u << kChannelPosition) | (1u << kChannelNormal) | (1u << kChannelColor) |
                        (1u << kChannelTexCoord0);
  EXPECT_EQ(renderer_->GetUploadedChannelMask(), used);
  EXPECT_EQ(renderer_->GetMissingChannelMask(), (1u << kChannelTexCoord1) | (1u << kChannelTangent));
  // Interleaved: position 12, normal 12, colour 4, uv0 8 bytes.
  EXPECT_EQ(data.layout.streams[0].stride, 36u);
  EXPECT_EQ(data.layout.channels[kChannelTexCoord0].offset, 28u);
  // The colours grew to the vertices, the new ones white, and stay.
  ASSERT_EQ(cloth_.colors.size(), 12u);
  EXPECT_EQ(cloth_.colors[4].GetWord(), ColorRGBA32(10, 20, 30, 40).GetWord());
  EXPECT_EQ(cloth_.colors[5].GetWord(), ColorRGBA32::White().GetWord());
  ColorRGBA32 written;
  std::memcpy(&written, data.data + 11 * 36 + 24, 4);
  EXPECT_EQ(written.GetWord(), ColorRGBA32::White().GetWord());
  Vector3 position;
  std::memcpy(&position, data.data + 5 * 36, 12);
  EXPECT_EQ(position, cloth_.positions[5]);
  EXPECT_EQ(Buffer().lastIndexValues, cloth_.indices);
}

TEST_F(ClothRendering, LaterDrawsRebuildOnlyForNewDataNewChannelsOrALostBuffer) {
  Draw();
  ASSERT_EQ(Buffer().vertexUploads, 1);
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 1) << "nothing new: the buffer is left alone";
  cloth_.pending = true;
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 2) << "new simulated data";
  Buffer().lost = true;
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 3) << "the device lost the buffer";
  Buffer().lost = false;
  context_.sourceMask |= 1u << kChannelColor;
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 4) << "a channel not uploaded";
  // A channel the cloth lacks does not rebuild the buffer at every draw.
  context_.sourceMask |= 1u << kChannelTangent;
  Draw();
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 5);
}

TEST_F(ClothRendering, OnlyTrianglesWhoseCornersWereWrittenAreUploaded) {
  // Counts the cloth got wrong: more vertices than it holds, indices past
  // what was written.
  cloth_.vertexCount = 40;
  cloth_.indices[7] = 500;
  Draw();
  EXPECT_EQ(Buffer().lastVertices.vertexCount, 12u);
  EXPECT_EQ(Buffer().lastIndices.indexCount, 6);
  EXPECT_EQ(device_.Device().journal.back(), "DrawIndexed(0,6,0,0,12)");
}

TEST_F(ClothRendering, BoundsSurroundTheSimulatedPositionsInWorldSpace) {
  renderer_->UpdateTransformAndBounds();
  const CenterExtentBox& bounds = renderer_->GetClothBounds();
  EXPECT_NEAR(bounds.center.x, 2.75f, 1e-5f);
  EXPECT_NEAR(bounds.center.y, 0.5f, 1e-5f);
  EXPECT_NEAR(bounds.extent.x, 0.75f, 1e-5f);
  EXPECT_NEAR(bounds.extent.z, 0.15f, 1e-5f);
  const Matrix4x4 identity = Matrix4x4::Identity();
  EXPECT_EQ(std::memcmp(renderer_->GetNode().worldMatrix.m, identity.m, sizeof(identity.m)), 0);
  // The local bounds are the world ones in the entity's frame.
  EXPECT_NEAR(renderer_->GetNode().localBounds.center.x, 2.75f - 5.0f, 1e-5f);
  // Without simulated vertices the bounds are a zero box at the origin.
  cloth_.simulated = 0;
  cloth_.pending = true;
  renderer_->RecomputeBounds(cloth_);
  EXPECT_EQ(renderer_->GetClothBounds().center, Vector3::Zero());
  EXPECT_EQ(renderer_->GetClothBounds().extent, Vector3::Zero());
}

TEST_F(ClothRendering, NothingIsDrawnWithoutSimulatedVerticesOrPendingData) {
  cloth_.simulated = 0;
  cloth_.pending = false;
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 0);
  gClothEntity = nullptr;
  cloth_.simulated = 12;
  Draw();
  EXPECT_EQ(Buffer().vertexUploads, 0);
}

TEST_F(ClothRendering, HiddenAndVisibleNoticesReachTheClothOnlyWhenThisRendererCountedThem) {
  // Visible without having been hidden: nothing to take back.
  renderer_->GetNode().NotifyBecameVisible();
  EXPECT_EQ(cloth_.pauseCount, 0);
  renderer_->GetNode().NotifyBecameInvisible();
  EXPECT_EQ(cloth_.pauseCount, 1);
  EXPECT_TRUE(renderer_->HasReportedHidden());
  renderer_->GetNode().NotifyBecameVisible();
  EXPECT_EQ(cloth_.pauseCount, 0);
  // A renderer told not to pause the cloth never changes the count.
  renderer_->SetPauseWhenInvisible(false);
  renderer_->GetNode().NotifyBecameInvisible();
  renderer_->GetNode().NotifyBecameVisible();
  EXPECT_EQ(cloth_.pauseCount, 0);
}

}  // namespace
}  // namespace orrery::cloth_renderer_tests

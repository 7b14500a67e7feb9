// Quads through the device's dynamic vertex buffer, on a device that records
// its chunk traffic: the corner layout is the buffer's default format for the
// quad channels, a large buffer is drawn in chunks of 5,333 particles, a
// failing mapping ends the draw, the view is identity while drawing and
// restored after, and a given destination is written without a draw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "particles/ParticleBuffer.h"
#include "particles/render/ParticleQuadDrawing.h"
#include "particles/render/ParticleRenderValues.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery::particle_quad_drawing_tests {
namespace {

class QuadDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetRenderDevice();
    SetRenderDevice(&device_);
    // A view the draw must put back.
    float view[16];
    testing::RecordingRenderDevice::SetIdentity(view);
    view[14] = -3.0f;
    device_.SetViewMatrix(view);
    channels_.flags = 0;
    channels_.drawContext = &layout_;
    ComputeQuadSetup(Matrix4x4::Identity(), kRenderBillboard, 1.0f, 1, 1, setup_);
    SetSizeLimit(true, 1000.0f, 1.0f, 1.0f, setup_);
  }
  void TearDown() override { SetRenderDevice(saved_); }

  void Fill(uint32_t n) {
    ASSERT_TRUE(buffer_.Resize(n));
    ASSERT_TRUE(values_.Reserve(n));
    for (uint32_t i = 0; i < n; ++i) {
      buffer_.position[i] = Vector3(0, 0, -5);
      buffer_.velocity[i] = Vector3(0, 0, 0);
      buffer_.animatedVelocity[i] = Vector3(0, 0, 0);
      buffer_.rotation[i] = 0.0f;
      values_.sizes[i] = 1.0f;
      values_.colors[i] = ColorRGBA32(1, 2, 3, 4);
    }
  }
  uint32_t Draw(ParticleVertex* destination = nullptr) {
    return WriteAndDrawQuads(setup_, Matrix4x4::Identity(), Matrix4x4::Identity(), buffer_, values_, 0,
                             buffer_.Count(), &channels_, destination);
  }

  RenderDevice* saved_ = nullptr;
  testing::RecordingRenderDevice device_;
  VertexBatchLayout layout_;
  PassChannelSet channels_;
  ParticleDrawSetup setup_;
  ParticleBuffer buffer_;
  ParticleRenderValues values_;
};

TEST_F(QuadDrawing, TheCornerIsTheBuffersDefaultFormatForTheQuadChannels) {
  EXPECT_EQ(VertexDefaultStride(kParticleVertexChannels), static_cast<int32_t>(sizeof(ParticleVertex)));
}

TEST_F(QuadDrawing, FiveThousandThreeHundredThirtyFourParticlesDrawInTwoChunks) {
  Fill(5334);
  EXPECT_EQ(Draw(), 5334u);
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 2);
  EXPECT_EQ(device_.dynamicBuffer.draws, 2);
  EXPECT_EQ(device_.dynamicBuffer.requestedKind, kDynamicQuads);
  EXPECT_EQ(device_.dynamicBuffer.requestedVertices, 4);  // the second chunk: one particle
  EXPECT_EQ(device_.dynamicBuffer.requestedIndices, 0);
  EXPECT_EQ(device_.dynamicBuffer.GetChannelMask(), kParticleVertexChannels);
  // The view is back to the camera's after the draw.
  EXPECT_EQ(device_.GetViewMatrix()[14], -3.0f);
  // The last chunk's one particle is a unit billboard at depth -5.
  ParticleVertex corner;
  std::memcpy(&corner, device_.dynamicBuffer.vertices.data(), sizeof(corner));
  EXPECT_FLOAT_EQ(corner.position.x, -0.5f);
  EXPECT_FLOAT_EQ(corner.position.z, -5.0f);
}

TEST_F(QuadDrawing, AFailingMappingDrawsNothingMoreOfTheRenderer) {
  Fill(6000);
  device_.dynamicBuffer.failMap = true;
  EXPECT_EQ(Draw(), 0u);
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 1);
  EXPECT_EQ(device_.dynamicBuffer.draws, 0);
  EXPECT_EQ(device_.GetViewMatrix()[14], -3.0f);
}

TEST_F(QuadDrawing, AGivenDestinationIsWrittenAndNothingIsDrawn) {
  Fill(3);
  std::vector<ParticleVertex> out(12);
  EXPECT_EQ(Draw(out.data()), 3u);
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 0);
  EXPECT_FLOAT_EQ(out[11].position.x, -0.5f);
  EXPECT_EQ(out[11].color, ColorRGBA32(1, 2, 3, 4));
}

TEST_F(QuadDrawing, ARenderModeOutsideTheQuadModesDrawsNothing) {
  Fill(2);
  setup_.renderMode = 7;
  EXPECT_EQ(Draw(), 0u);
  EXPECT_EQ(device_.dynamicBuffer.chunksRequested, 0);
}

}  // namespace
}  // namespace orrery::particle_quad_drawing_tests

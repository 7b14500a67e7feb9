// A texture drawn into screen pixels in nine parts on the desktop OpenGL
// device (Mesa): a 16 x 8 texture whose columns and rows are coloured by
// the part they belong to (red channel: left border 255, middle 0, right
// border 128; green: top border 255, middle 0, bottom border 128) is drawn
// with borders of 3, 5, 2 and 4 texture pixels into a 40 x 30 rectangle
// away from the corner of a 64 x 64 target. Each border keeps its size in
// screen pixels at its own edge and the middle stretches; the pixels are
// checked at the first and last pixel of every part, and outside the
// rectangle the target keeps its clear colour.
#include <gtest/gtest.h>

#include <string>

#include "content/ContentToolStartup.h"
#include "core/math/Rect.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "texture/ImageBuffer.h"
#include "texture/ImageTexture.h"
#include "texture/ScreenTextureDrawing.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery::gl_bordered_texture_test {
namespace {

constexpr int32_t kTextureWidth = 16;
constexpr int32_t kTextureHeight = 8;
constexpr int32_t kLeft = 3, kRight = 5, kTop = 2, kBottom = 4;
// The rectangle in screen pixels, y downward from the target's top.
constexpr int32_t kRectX = 6, kRectY = 5, kRectWidth = 40, kRectHeight = 30;

class GlBorderedTexture : public GlDeviceTest {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    SetColorSpaceSetting(0);
  }
  void TearDown() override {
    if (device != nullptr) {
      if (texture_ != nullptr) DestroyObjectAndFree(texture_);
      DestroyDefaultScreenMaterial();
    }
    GlDeviceTest::TearDown();
  }
  // Texture rows count upward (row 0 is the bottom of the picture).
  void MakePartTexture() {
    texture_ = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    texture_->Reset();
    texture_->SetName("Parts");
    ASSERT_TRUE(texture_->InitTexture(kTextureWidth, kTextureHeight, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < kTextureHeight; ++y) {
      for (int32_t x = 0; x < kTextureWidth; ++x) {
        const float red = x < kLeft ? 1.0f : (x >= kTextureWidth - kRight ? 128.0f / 255.0f : 0.0f);
        const float green = y >= kTextureHeight - kTop ? 1.0f : (y < kBottom ? 128.0f / 255.0f : 0.0f);
        texture_->SetPixel(0, x, y, ColorRGBA{red, green, 1.0f, 1.0f});
      }
    }
    texture_->SetFilterMode(kFilterPoint);
    texture_->Apply(false, false);
  }
  // y downward from the top of the target.
  Rgba At(int32_t x, int32_t yDown) { return ReadPixel(x, kSize - 1 - yDown); }

  ImageTexture* texture_ = nullptr;
};

struct PartProbe {
  const char* where;
  int32_t x, yDown;
  Rgba expected;
};

TEST_F(GlBorderedTexture, EachBorderKeepsItsPixelsAtItsEdgeAndTheMiddleStretches) {
  MakePartTexture();
  const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
  ClearTo(grey);
  // A projection in pixels with y downward, as scripts load it.
  SetPixelProjection(Rect(0, static_cast<float>(kSize), static_cast<float>(kSize), -static_cast<float>(kSize)),
                     *device, true, true);
  DrawScreenTextureEx(Rect(kRectX, kRectY, kRectWidth, kRectHeight), texture_, Rect(0, 0, 1, 1), kLeft, kRight, kTop,
                      kBottom, ColorRGBA32(255, 255, 255, 255), nullptr);

  const int32_t right = kRectX + kRectWidth;    // first pixel past the rectangle
  const int32_t bottom = kRectY + kRectHeight;  // first row below it
  const int32_t columns[][2] = {{kRectX, 255}, {kRectX + kLeft - 1, 255}, {kRectX + kLeft, 0},
                                {right - kRight - 1, 0}, {right - kRight, 128}, {right - 1, 128}};
  const int32_t rows[][2] = {{kRectY, 255}, {kRectY + kTop - 1, 255}, {kRectY + kTop, 0},
                             {bottom - kBottom - 1, 0}, {bottom - kBottom, 128}, {bottom - 1, 128}};
  for (const auto& column : columns) {
    for (const auto& row : rows) {
      EXPECT_TRUE(NearColor(At(column[0], row[0]), Rgba{column[1], row[1], 255, 255}, 3))
          << "pixel (" << column[0] << ", " << row[0] << ")";
    }
  }
  const Rgba clear{64, 64, 64, 255};
  const PartProbe outside[] = {{"left of it", kRectX - 1, kRectY + 10, clear},
                               {"right of it", right, kRectY + 10, clear},
                               {"above it", kRectX + 10, kRectY - 1, clear},
                               {"below it", kRectX + 10, bottom, clear}};
  for (const PartProbe& probe : outside)
    EXPECT_TRUE(NearColor(At(probe.x, probe.yDown), probe.expected, 3)) << probe.where;
}

}  // namespace
}  // namespace orrery::gl_bordered_texture_test

// Read-back of the Direct3D 9 device's bound target on Wine's adapter: the
// back buffer cleared to one colour with its bottom half drawn in another,
// read into the screen-capture block and into images of four and three
// bytes per pixel, rows measured from the bottom; rectangles and
// destinations outside refused with one report.
#include <cstring>

#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "render/device/RenderStateCodes.h"
#include "texture/ImageBuffer.h"

namespace {

constexpr uint8_t kTopRgba[4] = {0x33, 0x66, 0xCC, 0xFF};  // the fixture's clear colour
// SetUp draws with colour (1, 0, 0, 1), which is stored as these four bytes: 1.0 becomes 0xFF and
// 0.0 becomes 0x00.
constexpr uint8_t kBottomRgba[4] = {0xFF, 0x00, 0x00, 0xFF};

// Each read-back test starts from the same finished two-colour frame. Nothing is presented, so the
// back buffer still holds what SetUp drew.
class D3D9Readback : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    // A fatal failure here makes googletest skip the test body, so no test goes on with a null
    // device_.
    ASSERT_NE(Create(), nullptr);
    width_ = device_->GetTargetWidth();
    height_ = device_->GetTargetHeight();
    // The clear colour over everything, red over the bottom half.
    device_->BeginFrame();
    device_->SetViewport(0, 0, width_, height_);
    device_->Clear(kClearColor | kClearDepth, kClearColour, 1.0f, 0);
    // With all three matrices identity, the recorded positions are already clip coordinates: x and
    // y run from -1 to 1 and y 0 is the middle row boundary.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device_->SetViewMatrix(identity);
    device_->SetProjectionMatrix(identity);
    device_->SetWorldMatrix(identity);
    device_->SetLightingState(false, false, kColorMaterialOff);
    // Both triangles below wind counter-clockwise, so a state that culls that winding would leave
    // the whole target in the clear colour.
    const RasterStateDesc noCulling{0, 0.0f, 0.0f};
    device_->SetRasterState(device_->CreateRasterState(&noCulling));
    device_->SetRecordedColor(1, 0, 0, 1);
    device_->BeginRecordedPrimitives(kTopologyTriangles);
    // Two triangles form a rectangle from y -2 to y 0. The parts beyond -1 and 1 are clipped,
    // which leaves exactly the bottom half covered. Depth 0.5 lies in front of the cleared 1.0.
    const float corners[6][2] = {{-2, -2}, {2, -2}, {2, 0}, {-2, -2}, {2, 0}, {-2, 0}};
    for (const auto& c : corners) device_->AddRecordedVertex(c[0], c[1], 0.5f);
    device_->EndRecordedPrimitives();
    device_->EndFrame();
    // The tests count reports, so those made while preparing the frame must not be among them.
    gReports.clear();
  }
  int32_t width_ = 0, height_ = 0;
};

TEST_F(D3D9Readback, TheScreenCaptureBlockStartsWithTheBottomRowInRedGreenBlueAlpha) {
  std::vector<uint8_t> block(static_cast<size_t>(width_) * height_ * 4, 0);
  // The address of plain bytes is passed through the ImageReference pointer: no image header is
  // set up, and rows follow each other without padding.
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, width_, height_, reinterpret_cast<ImageReference*>(block.data())));
  EXPECT_EQ(std::memcmp(block.data(), kBottomRgba, 4), 0);
  // Pixel 5 of the last row in memory, which is the top row of the target. At 96 by 64 that is
  // byte (63 * 96 + 5) * 4 = 24212.
  EXPECT_EQ(std::memcmp(block.data() + (static_cast<size_t>(height_ - 1) * width_ + 5) * 4, kTopRgba, 4), 0);
  // A rectangle at y 0 reads the bottom rows; one at the top the clear colour.
  uint8_t pixel[4] = {};
  ASSERT_TRUE(device_->CopyPixelsToImage(7, 0, 1, 1, reinterpret_cast<ImageReference*>(pixel)));
  EXPECT_EQ(std::memcmp(pixel, kBottomRgba, 4), 0);
  ASSERT_TRUE(device_->CopyPixelsToImage(7, height_ - 1, 1, 1, reinterpret_cast<ImageReference*>(pixel)));
  EXPECT_EQ(std::memcmp(pixel, kTopRgba, 4), 0);
  EXPECT_TRUE(gReports.empty());
}

struct ImageCase {
  const char* name;
  int32_t format, bytes;
};
class D3D9ReadbackImages : public D3D9Readback, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(D3D9ReadbackImages, RowsLandBottomUpAtTheOffsetAndNothingElseChanges) {
  const ImageCase& c = GetParam();
  constexpr int32_t kSide = 8;
  // 0xAB occurs in neither test colour, so a byte that still holds it was not written.
  std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * c.bytes, 0xAB);
  ImageReference image;
  image.Init(kSide, kSide, kSide * c.bytes, c.format, pixels.data());
  // Two rows straddling the middle of the target: the lower is red, the
  // upper the clear colour; into image rows 1 and 2 from x 2.
  ASSERT_TRUE(device_->CopyPixelsToTextureImage(10, height_ / 2 - 1, 3, 2, &image, 2, 1));
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const uint8_t* at = pixels.data() + (y * kSide + x) * c.bytes;
      // Three columns from x 2 are 2, 3 and 4, and two rows from y 1 are 1 and 2. The copy may
      // change these six pixels and no others.
      const bool inside = x >= 2 && x < 5 && (y == 1 || y == 2);
      if (!inside) {
        for (int32_t b = 0; b < c.bytes; ++b) EXPECT_EQ(at[b], 0xAB) << x << "," << y;
        continue;
      }
      // The target's lower row lands in the lower-numbered image row, so image row 1 is red and
      // row 2 has the clear colour.
      const uint8_t* rgba = y == 1 ? kBottomRgba : kTopRgba;
      uint8_t expected[4];
      if (c.bytes == 4) {
        // The four-byte format keeps alpha first, unlike the capture block. The clear colour 33 66
        // CC FF is expected as FF 33 66 CC.
        expected[0] = rgba[3], expected[1] = rgba[0], expected[2] = rgba[1], expected[3] = rgba[2];
      } else {
        std::memcpy(expected, rgba, 3);
      }
      // Only c.bytes are compared, because the three-byte case leaves expected[3] unset.
      EXPECT_EQ(std::memcmp(at, expected, static_cast<size_t>(c.bytes)), 0) << x << "," << y;
    }
  }
  EXPECT_TRUE(gReports.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, D3D9ReadbackImages,
                         ::testing::Values(ImageCase{"FourBytesAlphaRedGreenBlue", 5, 4},
                                           ImageCase{"ThreeBytesRedGreenBlue", 3, 3}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  int32_t x, y, width, height, destinationX, destinationY;
  bool image;
};
class D3D9ReadbackRefused : public D3D9Readback, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(D3D9ReadbackRefused, CopiesNothingAndReportsOnce) {
  const RefusedCase& c = GetParam();
  // 999 in a case marks the last column or row, which is known only once the device exists. On a
  // target 96 wide, x becomes 95, and a width of 2 then ends at 97, one past the edge.
  const int32_t x = c.x == 999 ? width_ - 1 : c.x, y = c.y == 999 ? height_ - 1 : c.y;
  std::vector<uint8_t> pixels(8 * 8 * 4, 0xAB);
  const std::vector<uint8_t> before = pixels;
  bool copied;
  if (c.image) {
    ImageReference image;
    // The stride of 32 is 8 pixels of 4 bytes, and format 5 is the four-byte one from the cases
    // above.
    image.Init(8, 8, 32, 5, pixels.data());
    copied = device_->CopyPixelsToTextureImage(x, y, c.width, c.height, &image, c.destinationX, c.destinationY);
  } else {
    copied = device_->CopyPixelsToImage(x, y, c.width, c.height, reinterpret_cast<ImageReference*>(pixels.data()));
  }
  EXPECT_FALSE(copied);
  EXPECT_EQ(gReports.size(), 1u);
  EXPECT_EQ(pixels, before);
}

// The block cases carry destination 0, 0, which the block call does not take. In the image cases a
// destination x of 5 plus a width of 4 gives 9 in an image 8 wide, and a height of 9 exceeds its 8
// rows.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, D3D9ReadbackRefused,
    ::testing::Values(RefusedCase{"BlockBeyondTheRight", 999, 0, 2, 1, 0, 0, false},
                      RefusedCase{"BlockBeyondTheTop", 0, 999, 1, 2, 0, 0, false},
                      RefusedCase{"BlockNegativeY", 0, -1, 1, 1, 0, 0, false},
                      RefusedCase{"BlockEmpty", 0, 0, 0, 1, 0, 0, false},
                      RefusedCase{"ImageRectangleBeyondTheRight", 999, 0, 2, 1, 0, 0, true},
                      RefusedCase{"ImageDestinationBeyondTheImage", 0, 0, 4, 4, 5, 0, true},
                      RefusedCase{"ImageDestinationNegative", 0, 0, 1, 1, 0, -1, true},
                      RefusedCase{"ImageTallerThanTheImage", 0, 0, 1, 9, 0, 0, true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace

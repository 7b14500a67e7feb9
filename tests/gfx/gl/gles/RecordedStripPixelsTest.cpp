// A long recorded triangle strip draws without holes on every device, also
// where the device ends one run of recorded vertices and starts the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesPixelScenes.h"

namespace orrery::recorded_strip_pixels_test {
namespace {

// The strip: a pile of vertices on one point (triangles of no area, so that
// the runs the devices cut the strip into end inside the part that shows),
// then a ladder of horizontal bands from bottom to top, two vertices a rung.
constexpr int32_t kPiledVertices = 2000;
constexpr int32_t kRungs = 30;
constexpr float kLeft = -0.8f;
constexpr float kRight = 0.8f;
constexpr float kBottom = -0.9f;
constexpr float kTop = 0.9f;

void LongStrip(SceneKit& kit) {
  RenderDevice& d = kit.device();
  UseOrthographic(d);
  d.BeginRecordedPrimitives(kTopologyTriangleStrip);
  d.SetRecordedColor(1.0f, 0.9f, 0.1f, 1.0f);
  for (int32_t i = 0; i < kPiledVertices; ++i) d.AddRecordedVertex(kLeft, kBottom, 0);
  for (int32_t rung = 0; rung < kRungs; ++rung) {
    const float y = kBottom + (kTop - kBottom) * static_cast<float>(rung) / (kRungs - 1);
    d.AddRecordedVertex(kLeft, y, 0);
    d.AddRecordedVertex(kRight, y, 0);
  }
  d.EndRecordedPrimitives();
}

struct DeviceCase {
  const char* name;
  std::vector<uint8_t> (*draw)(const Scene&);
};
void PrintTo(const DeviceCase& value, std::ostream* out) { *out << value.name; }

class RecordedStripPixels : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(RecordedStripPixels, ALongStripHasNoHoles) {
  const std::vector<uint8_t> picture = GetParam().draw(&LongStrip);
  ASSERT_EQ(picture.size(), static_cast<size_t>(kSceneWidth * kSceneHeight * 4));
  // Every pixel of the ladder's rectangle, one pixel in from its edges,
  // shows the strip.
  const int32_t x0 = static_cast<int32_t>((kLeft + 1.0f) * 0.5f * kSceneWidth) + 1;
  const int32_t x1 = static_cast<int32_t>((kRight + 1.0f) * 0.5f * kSceneWidth) - 1;
  const int32_t y0 = static_cast<int32_t>((kBottom + 1.0f) * 0.5f * kSceneHeight) + 1;
  const int32_t y1 = static_cast<int32_t>((kTop + 1.0f) * 0.5f * kSceneHeight) - 1;
  std::vector<int32_t> rowsWithHoles;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const size_t at = (static_cast<size_t>(y) * kSceneWidth + static_cast<size_t>(x)) * 4;
      if (picture[at] < 200 || picture[at + 1] < 180 || picture[at + 2] > 60) {
        rowsWithHoles.push_back(y);
        break;
      }
    }
  }
  EXPECT_TRUE(rowsWithHoles.empty()) << "rows with holes: " << ::testing::PrintToString(rowsWithHoles);
}

INSTANTIATE_TEST_SUITE_P(Devices, RecordedStripPixels,
                         ::testing::Values(DeviceCase{"Desktop", &DrawOnDesktopDevice},
                                           DeviceCase{"Gles", &DrawOnGlesDevice},
                                           DeviceCase{"Gles2", &DrawOnGles2Device}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::recorded_strip_pixels_test

// Every depth comparison draws the same pixels on the desktop OpenGL device
// and on both OpenGL ES devices: a quad tested against three bands of known
// depth shows exactly in the bands its comparison passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesPixelScenes.h"
#include "render/device/RenderStateCodes.h"

namespace orrery::depth_comparison_pixels_test {
namespace {

enum class Device { Desktop, Gles, Gles2 };

struct DepthCase {
  const char* name;
  int32_t compare;
  // Whether the tested quad shows over the band left at the cleared depth
  // (behind it), the band at its own depth, and the band in front of it.
  bool behind;
  bool same;
  bool front;
};

struct DeviceDepthCase {
  Device device;
  DepthCase depth;
};

const char* DeviceName(Device device) {
  switch (device) {
    case Device::Desktop:
      return "Desktop";
    case Device::Gles:
      return "Gles";
    case Device::Gles2:
      return "Gles2";
  }
  return "Unknown";
}

void PrintTo(const DeviceDepthCase& value, std::ostream* out) {
  *out << DeviceName(value.device) << "_" << value.depth.name;
}

constexpr uint8_t kGrey[4] = {128, 128, 128, 255};
constexpr uint8_t kTested[4] = {250, 20, 20, 255};
constexpr float kTestedDepth = 0.0f;

// Bands: left at the cleared depth (far), middle at the tested quad's depth,
// right nearer than it. The bands are drawn with depth writes and the test
// LessEqual, then the tested quad over the whole target with the case's
// comparison and no writes.
Scene BandsScene(int32_t compare) {
  return [compare](SceneKit& kit) {
    RenderDevice& d = kit.device();
    UseOrthographic(d);
    d.SetDepthState(kit.Depth(kCompareLessEqual, true));
    kit.DrawQuad(-1.0f / 3.0f, -1.0f, 1.0f / 3.0f, 1.0f, kTestedDepth, kGrey);
    kit.DrawQuad(1.0f / 3.0f, -1.0f, 1.0f, 1.0f, -0.5f, kGrey);
    d.SetDepthState(kit.Depth(compare, false));
    kit.DrawQuad(-1.0f, -1.0f, 1.0f, 1.0f, kTestedDepth, kTested);
  };
}

std::vector<uint8_t> Draw(Device device, const Scene& scene) {
  switch (device) {
    case Device::Desktop:
      return DrawOnDesktopDevice(scene);
    case Device::Gles:
      return DrawOnGlesDevice(scene);
    case Device::Gles2:
      return DrawOnGles2Device(scene);
  }
  return {};
}

// Whether the pixel in the middle row at column x shows the tested quad.
bool ShowsTestedQuad(const std::vector<uint8_t>& picture, int32_t x) {
  const size_t at = (static_cast<size_t>(kSceneHeight / 2) * kSceneWidth + static_cast<size_t>(x)) * 4;
  return picture[at] > 200 && picture[at + 1] < 60 && picture[at + 2] < 60;
}

class DepthComparisonPixels : public ::testing::TestWithParam<DeviceDepthCase> {};

TEST_P(DepthComparisonPixels, DrawOnlyWhereTheComparisonPasses) {
  const DeviceDepthCase& param = GetParam();
  const std::vector<uint8_t> picture = Draw(param.device, BandsScene(param.depth.compare));
  ASSERT_EQ(picture.size(), static_cast<size_t>(kSceneWidth * kSceneHeight * 4));
  // The middle of each band, away from its edges.
  EXPECT_EQ(ShowsTestedQuad(picture, kSceneWidth / 6), param.depth.behind) << "band behind the quad";
  EXPECT_EQ(ShowsTestedQuad(picture, kSceneWidth / 2), param.depth.same) << "band at the quad's depth";
  EXPECT_EQ(ShowsTestedQuad(picture, kSceneWidth * 5 / 6), param.depth.front) << "band in front of the quad";
}

std::vector<DeviceDepthCase> AllCases() {
  const DepthCase depths[] = {
      {"Off", kCompareOff, true, true, true},
      {"Never", kCompareNever, false, false, false},
      {"Less", kCompareLess, true, false, false},
      {"Equal", kCompareEqual, false, true, false},
      {"LessEqual", kCompareLessEqual, true, true, false},
      {"Greater", kCompareGreater, false, false, true},
      {"NotEqual", kCompareNotEqual, true, false, true},
      {"GreaterEqual", kCompareGreaterEqual, false, true, true},
      {"Always", kCompareAlways, true, true, true},
  };
  std::vector<DeviceDepthCase> cases;
  for (Device device : {Device::Desktop, Device::Gles, Device::Gles2}) {
    for (const DepthCase& depth : depths) cases.push_back({device, depth});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Devices, DepthComparisonPixels, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(DeviceName(info.param.device)) + "_" + info.param.depth.name;
                         });

}  // namespace
}  // namespace orrery::depth_comparison_pixels_test

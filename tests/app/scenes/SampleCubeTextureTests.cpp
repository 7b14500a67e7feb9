// The sample cube's texture coordinates: the cube of the sample content
// (the mesh of its shared assets, assets0) drawn by the player with an asymmetric picture (four
// quadrants of different colours), turned so that two faces show, and
// captured. Every face must show the picture as it is, not mirrored: from
// the red quadrant, the green one lies to the right and the blue one below,
// in whatever way the face is turned.
#include <gtest/gtest.h>

#include <png.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::sample_cube_texture_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

enum Quadrant { kRed, kGreen, kBlue, kWhite, kNone };

// 64 x 64, top row first: red top left, green top right, blue bottom left,
// white bottom right.
bool WriteQuadrantPicture(const std::string& path) {
  constexpr int kSide = 64;
  std::vector<uint8_t> rgb(kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
      const bool right = x >= kSide / 2, bottom = y >= kSide / 2;
      p[0] = (!bottom && !right) || (bottom && right) ? 255 : 0;
      p[1] = (!bottom && right) || (bottom && right) ? 255 : 0;
      p[2] = bottom ? 255 : 0;
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

Quadrant Classify(const uint8_t* p) {
  const bool r = p[0] > 180, g = p[1] > 180, b = p[2] > 180;
  const bool lowR = p[0] < 70, lowG = p[1] < 70, lowB = p[2] < 70;
  if (r && lowG && lowB) return kRed;
  if (g && lowR && lowB) return kGreen;
  if (b && lowR && lowG) return kBlue;
  if (r && g && b) return kWhite;
  return kNone;
}

struct Centroid {
  double x = 0, y = 0;
  int count = 0;
};

struct TurnCase {
  const char* name;
  float rotation[4];  // x, y, z, w
  bool splitLeftRight;  // the two faces meet in a vertical line (else a horizontal one)
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class SampleCubeTexture : public ::testing::TestWithParam<TurnCase> {
 protected:
  // The render test's scene with the sample's cube turned as the case says,
  // its material showing the quadrant picture at full brightness: its level
  // file is built here from its description.
  void BuildScene(const TurnCase& c) {
    const std::string pictures = copy_.Root() + "/pictures";
    fs::create_directories(pictures);
    ASSERT_TRUE(WriteQuadrantPicture(pictures + "/quadrants.png"));
    std::ifstream in(ORRERY_TEST_RENDER_SCENE_LEVEL_DESCRIPTION);
    Json scene = Json::parse(in);
    for (Json& object : scene["objects"]) {
      if (object["localId"] == 4011) {
        object["fields"]["rotation"] = {{"x", c.rotation[0]}, {"y", c.rotation[1]}, {"z", c.rotation[2]},
                                        {"w", c.rotation[3]}};
        // Centred before the camera, so that the two faces meet in the
        // picture's middle line whatever the window's shape; the render
        // scene itself keeps its cube off-centre.
        object["fields"]["position"] = {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}};
      }
      if (object["localId"] == 4020) {
        object["fields"]["savedProperties"] = Json::parse(R"({
          "colors": [{"name": "surface_color", "value": {"r": 1, "g": 1, "b": 1, "a": 1}},
                     {"name": "glow_color", "value": {"r": 1, "g": 1, "b": 1, "a": 1}}],
          "textures": [{"name": "surface_map", "value": {"texture": {"localId": 4030},
                        "scale": {"x": 1, "y": 1}, "offset": {"x": 0, "y": 0}}}]})");
      }
    }
    scene["objects"].push_back(Json::parse(R"({"localId": 4030, "class": "ImageTexture",
        "fields": {"name": "Quadrants", "sampling": {"filterMode": 0, "anisoLevel": 1, "mipMapBias": 0.0, "wrapMode": 1}},
        "picture": {"file": "quadrants.png"}})"));
    EnsureContentObjectModel();
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesWithPictures(scene, ContentBuildOverrides(), pictures, bytes, error))
        << error.CStr();
    const std::string data = copy_.DataFolder();
    test::WriteText(data + "/" + kFirstContentFileName, std::string(bytes.begin(), bytes.end()));
    fs::copy_file(ORRERY_TEST_RENDER_SCENE, data + "/" + kGlobalManagersFileName);
    fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
    PlayerCopy::AddSampleRuntime(data);
  }

  // Plays until the capture is written, then stops the player.
  bool Capture(Picture& picture, std::string& log) { return test::CaptureScene(copy_, "shot", picture, log); }

  PlayerCopy copy_;
};

TEST_P(SampleCubeTexture, EveryFaceShowsThePictureUnmirrored) {
  const TurnCase& c = GetParam();
  BuildScene(c);
  Picture picture;
  std::string log;
  ASSERT_TRUE(Capture(picture, log)) << log;
  for (int half = 0; half < 2; ++half) {
    Centroid centroids[kNone];
    for (int32_t y = 0; y < picture.height; ++y)
      for (int32_t x = 0; x < picture.width; ++x) {
        const bool second = c.splitLeftRight ? x >= picture.width / 2 : y >= picture.height / 2;
        if (second != (half == 1)) continue;
        const Quadrant q = Classify(&picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3]);
        if (q == kNone) continue;
        centroids[q].x += x;
        centroids[q].y += y;
        ++centroids[q].count;
      }
    for (int q = kRed; q < kNone; ++q) {
      ASSERT_GT(centroids[q].count, 20) << "face " << half << " shows too little of quadrant " << q;
      centroids[q].x /= centroids[q].count;
      centroids[q].y /= centroids[q].count;
    }
    // With y pointing up: from red, green is "right" and blue "down". The
    // picture as it is turns right into up counter-clockwise (positive
    // cross product); mirrored, clockwise.
    const double rightX = centroids[kGreen].x - centroids[kRed].x;
    const double rightY = -(centroids[kGreen].y - centroids[kRed].y);
    const double upX = centroids[kRed].x - centroids[kBlue].x;
    const double upY = -(centroids[kRed].y - centroids[kBlue].y);
    EXPECT_GT(rightX * upY - rightY * upX, 0.0) << "face " << half << " shows the picture mirrored";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Turns, SampleCubeTexture,
    ::testing::Values(TurnCase{"FrontAndRight", {0.0f, 0.38268343f, 0.0f, 0.92387953f}, true},
                      TurnCase{"BackAndLeft", {0.0f, 0.92387953f, 0.0f, -0.38268343f}, true},
                      TurnCase{"FrontAndTop", {0.38268343f, 0.0f, 0.0f, 0.92387953f}, false},
                      TurnCase{"BackAndBottom", {0.92387953f, 0.0f, 0.0f, -0.38268343f}, false}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sample_cube_texture_tests

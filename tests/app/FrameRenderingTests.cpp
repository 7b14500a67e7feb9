// The first rendered frame through the player itself: a small scene (a
// camera, a cube turned 45 degrees with a plain lit material, a directional
// light shining along +x), built by the content tool, played on the desktop
// OpenGL device in SDL's offscreen driver, and captured through the player's
// capture service after a few frames. The picture is checked with
// tolerances: the background colour in the corners, the lit face's colour,
// and the face turned away from the light darker, at the window's size and
// at twice that size.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <string>
#include <vector>

#include "PlayerProcess.h"
#include "app/ScreenCapture.h"
#include "app/platform/MainWindow.h"
#include "render/loop/RenderLoopServices.h"

namespace orrery {
namespace {

using test::Contains;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

// The test scene's values (tests/app/data/render-scene.json).
constexpr float kBackground[3] = {0.05f, 0.07f, 0.15f};
constexpr float kSurface[3] = {0.8f, 0.4f, 0.2f};
// The light meets both visible faces at 45 degrees: one faces it, the other
// faces away and gets the ambient light only.
const float kFacingLight = std::cos(3.14159265f / 4.0f);
// The scene's window: its asked size is below the window's minimum side.
constexpr int32_t kWindowSide = kMainWindowMinimumWidth;
constexpr int kTolerance = 10;

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  // Pixel (x, y) from the top-left corner, in the picture's own scale
  // (fractions of its width and height).
  const uint8_t* At(float fx, float fy) const {
    const int32_t x = static_cast<int32_t>(fx * static_cast<float>(width));
    const int32_t y = static_cast<int32_t>(fy * static_cast<float>(height));
    return rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  }
};

bool ReadPicture(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

uint8_t ToByte(float value) {
  const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

::testing::AssertionResult Near(const uint8_t* pixel, const float expected[3], const char* where) {
  for (int c = 0; c < 3; ++c) {
    const int want = ToByte(expected[c]);
    if (std::abs(static_cast<int>(pixel[c]) - want) > kTolerance) {
      return ::testing::AssertionFailure() << where << ": (" << int(pixel[0]) << ", " << int(pixel[1]) << ", "
                                           << int(pixel[2]) << ") channel " << c << " is not near " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

float Brightness(const uint8_t* pixel) { return static_cast<float>(pixel[0] + pixel[1] + pixel[2]); }

// A copy of the player whose data folder holds the test scene over the
// sample's assets.
class FrameRendering : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    fs::copy_file(ORRERY_TEST_RENDER_SCENE, data + "/" + kGlobalManagersFileName);
    fs::copy_file(test::kSampleData + "/content0", data + "/content0");
    PlayerCopy::AddSampleRuntime(data);
  }

  // Plays until the capture file (or the failure text) appears, then stops
  // the player; its exit code.
  int Play(const std::vector<std::string>& extra, const std::string& waitFile, const std::string& waitText) {
    const std::string logPath = copy_.Root() + "/player.log";
    std::vector<std::string> arguments = {copy_.Program(), "-logfile", logPath};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunningPlayer player(arguments, PlayerEnvironment(copy_.Root(), true), copy_.Root());
    EXPECT_TRUE(player.Started());
    // Start-up first (slow in a sanitizer build), then the capture.
    EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
    if (!waitText.empty()) {
      EXPECT_TRUE(player.WaitForText(logPath, waitText)) << ReadWholeFile(logPath);
    } else {
      const auto deadline = test::Clock::now() + test::kStartTimeout;
      while (!fs::exists(waitFile) && test::Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // The player goes on after the capture: it still presents frames.
    EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
    player.Signal(SIGTERM);
    log_ = ReadWholeFile(logPath);
    return player.WaitForExit();
  }

  void CheckScene(const Picture& picture, int32_t side) {
    ASSERT_EQ(picture.width, side);
    ASSERT_EQ(picture.height, side);
    for (float corner : {0.02f, 0.98f}) {
      EXPECT_TRUE(Near(picture.At(corner, 0.02f), kBackground, "top corner"));
      EXPECT_TRUE(Near(picture.At(corner, 0.98f), kBackground, "bottom corner"));
    }
    const float ambient = kDefaultAmbientColor.r;
    float lit[3];
    float unlit[3];
    for (int c = 0; c < 3; ++c) {
      lit[c] = kSurface[c] * (ambient + kFacingLight);
      unlit[c] = kSurface[c] * ambient;
    }
    // The cube's left face meets the light, the right one turns away.
    const uint8_t* left = picture.At(0.40f, 0.5f);
    const uint8_t* right = picture.At(0.60f, 0.5f);
    EXPECT_TRUE(Near(left, lit, "lit face"));
    EXPECT_TRUE(Near(right, unlit, "face away from the light"));
    EXPECT_LT(Brightness(right) * 2.0f, Brightness(left));
  }

  PlayerCopy copy_;
  std::string log_;
};

TEST_F(FrameRendering, TheCaptureShowsTheLitCubeOnTheBackground) {
  const std::string shot = copy_.Root() + "/shot.png";
  EXPECT_EQ(Play({"-capture-file", shot, "-capture-frame", "4"}, shot, ""), 0) << log_;
  Picture picture;
  ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
  CheckScene(picture, kWindowSide);
  EXPECT_FALSE(Contains(log_, "(at ")) << log_;
}

TEST_F(FrameRendering, ASizeMultiplierOfTwoDrawsInFourPassesIntoATwiceAsLargePicture) {
  const std::string shot = copy_.Root() + "/shot-x2.png";
  EXPECT_EQ(Play({"-capture-file", shot, "-capture-frame", "4", "-capture-scale", "2"}, shot, ""), 0) << log_;
  Picture picture;
  ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
  CheckScene(picture, kWindowSide * 2);
}

TEST_F(FrameRendering, ACaptureIntoAFolderThatCannotBeWrittenIsReportedAndThePlayerGoesOn) {
  const std::string shot = copy_.Root() + "/no-such-folder/shot.png";
  EXPECT_EQ(Play({"-capture-file", shot, "-capture-frame", "3"}, "", "Screen capture could not be written to"), 0)
      << log_;
  EXPECT_TRUE(Contains(log_, std::string("Screen capture could not be written to '") + shot + "'")) << log_;
  EXPECT_FALSE(fs::exists(shot));
}

}  // namespace
}  // namespace orrery

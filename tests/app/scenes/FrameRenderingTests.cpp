// The first rendered frame through the player itself: a small scene (a
// camera, a cube turned 45 degrees with a plain lit material, raised so that
// it fills the upper half of the view, a directional light shining along
// +x), built by the content tool, played on the desktop OpenGL device in
// SDL's offscreen driver in a window twice as wide as high, and captured
// through the player's capture service after a few frames. The picture is
// checked with tolerances at points that a flipped picture or a wrong
// aspect would move: the background in the corners, beside the cube and
// below it, the lit face's colour, and the face turned away from the light
// darker, at the window's size and at twice that size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/display/ScreenCapture.h"
#include "app/window/MainWindow.h"
#include "render/loop/RenderLoopServices.h"

namespace orrery::frame_rendering_tests {
namespace {

using test::Brightness;
using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

// The test scene's values (tests/app/data/render-scene.json, its window, and
// render-scene-level.json, its camera, cube and light).
constexpr float kBackground[3] = {0.05f, 0.07f, 0.15f};
constexpr float kSurface[3] = {0.8f, 0.4f, 0.2f};
// The sample shader's combiner doubles its texture's colour.
constexpr float kTextureDoubling = 2.0f;
// The light meets both visible faces at 45 degrees: one faces it, the other
// faces away and gets the ambient light only.
const float kFacingLight = std::cos(3.14159265f / 4.0f);
// The scene's window: twice as wide as high, its height the window's
// minimum side.
constexpr int32_t kWindowWidth = 2 * kMainWindowMinimumHeight;
constexpr int32_t kWindowHeight = kMainWindowMinimumHeight;
constexpr int kTolerance = 10;

::testing::AssertionResult Near(const uint8_t* pixel, const float expected[3], const char* where) {
  return test::NearColour(pixel, expected, kTolerance, where);
}

// A copy of the player whose data folder holds the test scene over the
// sample's assets.
class FrameRendering : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    test::PlaceScene(ORRERY_TEST_RENDER_SCENE, data);
    PlayerCopy::AddSampleRuntime(data);
  }

  // Plays until the capture is written (or said not to be), after which the
  // player ends by itself; its exit code.
  int Play(const std::vector<std::string>& extra, const std::string& waitFile, const std::string& waitText) {
    const std::string logPath = copy_.Root() + "/player.log";
    std::vector<std::string> arguments = {copy_.Program(), "-log-file", logPath};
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
    EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
    const int code = player.WaitForExit();
    log_ = ReadWholeFile(logPath);
    errors_ = player.Errors();
    return code;
  }

  void CheckScene(const Picture& picture, int32_t width, int32_t height) {
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    for (float corner : {0.02f, 0.98f}) {
      EXPECT_TRUE(Near(picture.At(corner, 0.02f), kBackground, "top corner"));
      EXPECT_TRUE(Near(picture.At(corner, 0.98f), kBackground, "bottom corner"));
    }
    // The cube stands in the upper half, a quarter of the width across its
    // middle: below it and beside it (where a square aspect would put its
    // faces) the background shows.
    EXPECT_TRUE(Near(picture.At(0.5f, 0.75f), kBackground, "below the cube"));
    EXPECT_TRUE(Near(picture.At(0.30f, 0.30f), kBackground, "left of the cube"));
    EXPECT_TRUE(Near(picture.At(0.70f, 0.30f), kBackground, "right of the cube"));
    const float ambient = kDefaultAmbientColor.r;
    float lit[3];
    float unlit[3];
    // The material sets no surface map: its default, the built-in white
    // texture, is doubled by the shader's combiner (texture * primary x2).
    for (int c = 0; c < 3; ++c) {
      lit[c] = kTextureDoubling * kSurface[c] * (ambient + kFacingLight);
      unlit[c] = kTextureDoubling * kSurface[c] * ambient;
    }
    // The cube's left face meets the light, the right one turns away.
    const uint8_t* left = picture.At(0.44f, 0.30f);
    const uint8_t* right = picture.At(0.56f, 0.30f);
    EXPECT_TRUE(Near(left, lit, "lit face"));
    EXPECT_TRUE(Near(right, unlit, "face away from the light"));
    EXPECT_LT(Brightness(right) * 2.0f, Brightness(left));
  }

  PlayerCopy copy_;
  std::string log_;
  std::string errors_;
};

TEST_F(FrameRendering, TheCaptureShowsTheLitCubeOnTheBackground) {
  const std::string shot = copy_.Root() + "/shot.png";
  EXPECT_EQ(Play({"-capture-file", shot, "-capture-frame", "4"}, shot, ""), 0) << log_;
  Picture picture;
  ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
  CheckScene(picture, kWindowWidth, kWindowHeight);
  EXPECT_FALSE(Contains(log_, "(at ")) << log_;
}

// The player draws through the command queue on its render thread by
// default; drawn on the main thread instead, the capture is the same, byte
// for byte.
TEST_F(FrameRendering, TheQueuedCaptureEqualsTheDirectCaptureByteForByte) {
  const std::string queuedShot = copy_.Root() + "/queued.png";
  EXPECT_EQ(Play({"-queue-thread", "-capture-file", queuedShot, "-capture-frame", "4"}, queuedShot, ""), 0) << log_;
  EXPECT_TRUE(Contains(log_, "on a render thread")) << log_;
  const std::string directShot = copy_.Root() + "/direct.png";
  EXPECT_EQ(Play({"-direct-rendering", "-capture-file", directShot, "-capture-frame", "4"}, directShot, ""), 0)
      << log_;
  EXPECT_FALSE(Contains(log_, "command queue")) << log_;
  Picture queued;
  Picture direct;
  ASSERT_TRUE(ReadPicture(queuedShot, queued));
  ASSERT_TRUE(ReadPicture(directShot, direct));
  CheckScene(queued, kWindowWidth, kWindowHeight);
  ASSERT_EQ(queued.width, direct.width);
  ASSERT_EQ(queued.height, direct.height);
  size_t differing = 0;
  for (size_t i = 0; i < queued.rgb.size(); ++i) differing += queued.rgb[i] != direct.rgb[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u);
}

TEST_F(FrameRendering, ASizeMultiplierOfTwoDrawsInFourPassesIntoATwiceAsLargePicture) {
  const std::string shot = copy_.Root() + "/shot-x2.png";
  EXPECT_EQ(Play({"-capture-file", shot, "-capture-frame", "4", "-capture-scale", "2"}, shot, ""), 0) << log_;
  Picture picture;
  ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
  CheckScene(picture, kWindowWidth * 2, kWindowHeight * 2);
}

// The run was for the picture: one it cannot write is said, with why, and
// the run ends with 1.
TEST_F(FrameRendering, ACaptureIntoAFolderThatCannotBeWrittenSaysWhyAndTheRunEndsWithOne) {
  struct Case {
    const char* name;
    std::string shot;
    std::string why;
  };
  const std::string missing = copy_.Root() + "/no-such-folder";
  const std::string readOnly = copy_.Root() + "/read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const Case cases[] = {
      {"missing folder", missing + "/shot.png", "the folder " + missing + " does not exist"},
      {"read-only folder", readOnly + "/shot.png", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Who may write anywhere (a test run as root) cannot see the second.
    if (c.why == "Permission denied" && ::geteuid() == 0) continue;
    EXPECT_EQ(Play({"-capture-file", c.shot, "-capture-frame", "3"}, "", "Screen capture could not be written to"), 1)
        << log_;
    const std::string line = std::string("Screen capture could not be written to '") + c.shot + "': " + c.why;
    EXPECT_TRUE(Contains(log_, line)) << log_;
    EXPECT_FALSE(fs::exists(c.shot));
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

}  // namespace
}  // namespace orrery::frame_rendering_tests

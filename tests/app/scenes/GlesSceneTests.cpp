// The player on the OpenGL ES devices (-device-gles1, -device-gles2):
// the test's render scene (a lit cube drawn by fixed-function passes)
// captured on it, directly and through the command queue on a render
// thread, matches the desktop OpenGL device's capture of the same frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/display/ScreenCapture.h"
#include "render/loop/RenderLoopServices.h"

namespace orrery {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

class GlesPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    test::PlaceScene(ORRERY_TEST_RENDER_SCENE, data);
    PlayerCopy::AddSampleRuntime(data);
  }

  // Plays until the capture exists and frames are presented, then stops
  // the player; its exit code.
  int Play(const std::vector<std::string>& extra, const std::string& shot, const char* presentedText) {
    const std::string logPath = copy_.Root() + "/player.log";
    std::vector<std::string> arguments = {copy_.Program(), "-log-file", logPath, "-capture-file", shot,
                                          "-capture-frame", "4"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunningPlayer player(arguments, PlayerEnvironment(copy_.Root(), true), copy_.Root());
    EXPECT_TRUE(player.Started());
    EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
    const auto deadline = test::Clock::now() + test::kStartTimeout;
    while (!fs::exists(shot) && test::Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(player.WaitForText(logPath, presentedText)) << ReadWholeFile(logPath);
    player.Signal(SIGTERM);
    log_ = ReadWholeFile(logPath);
    return player.WaitForExit();
  }

  // Pixels with a channel more than the tolerance apart.
  static size_t Differing(const Picture& a, const Picture& b, int tolerance) {
    size_t count = 0;
    for (size_t p = 0; p + 2 < a.rgb.size(); p += 3) {
      for (size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(a.rgb[p + c]) - static_cast<int>(b.rgb[p + c])) > tolerance) {
          ++count;
          break;
        }
      }
    }
    return count;
  }

  PlayerCopy copy_;
  std::string log_;
};

constexpr const char* kGlesPresented = "OpenGL ES 1.1 frames are presented";
constexpr const char* kDesktopPresented = "OpenGL frames are presented";

TEST_F(GlesPlayer, CaptureMatchesTheDesktopDeviceDirectAndThroughTheQueue) {
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented), 0) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
    SCOPED_TRACE(mode);
    const std::string shot = copy_.Root() + "/gles" + mode + ".png";
    ASSERT_EQ(Play({"-device-gles1", mode}, shot, kGlesPresented), 0) << log_;
    EXPECT_TRUE(Contains(log_, "OpenGL ES 1.1 fixed-function device created")) << log_;
    EXPECT_TRUE(Contains(log_, "no window system, drawing into")) << log_;
    EXPECT_FALSE(Contains(log_, "(at ")) << log_;
    Picture picture;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
    ASSERT_EQ(picture.width, desktop.width);
    ASSERT_EQ(picture.height, desktop.height);
    EXPECT_LE(Differing(picture, desktop, 6), desktop.rgb.size() / 3 / 100);
  }
}

constexpr const char* kGles2Presented = "OpenGL ES 2.0 frames are presented";

TEST_F(GlesPlayer, OpenGlEs2CaptureMatchesTheDesktopDeviceDirectAndThroughTheQueue) {
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented), 0) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
    SCOPED_TRACE(mode);
    const std::string shot = copy_.Root() + "/gles2" + mode + ".png";
    ASSERT_EQ(Play({"-device-gles2", mode}, shot, kGles2Presented), 0) << log_;
    EXPECT_TRUE(Contains(log_, "OpenGL ES 2.0 device created")) << log_;
    EXPECT_TRUE(Contains(log_, "no window system, drawing into")) << log_;
    EXPECT_FALSE(Contains(log_, "did not compile")) << log_;
    EXPECT_FALSE(Contains(log_, "did not link")) << log_;
    EXPECT_FALSE(Contains(log_, "(at ")) << log_;
    Picture picture;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
    ASSERT_EQ(picture.width, desktop.width);
    ASSERT_EQ(picture.height, desktop.height);
    EXPECT_LE(Differing(picture, desktop, 6), desktop.rgb.size() / 3 / 100);
  }
}

}  // namespace
}  // namespace orrery

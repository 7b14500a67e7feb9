// The fixture of the tests that play the Winelib player (orrery.exe.so,
// under Wine) beside the ordinary one in a player copy: runs of either to
// a capture, the desktop OpenGL device's capture, and the comparison of a
// Direct3D device's captures with it. Its tests skip where the build has
// no Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CapturedPicture.h"
#include "PlayerProcess.h"

namespace orrery::test {

#if defined(ORRERY_TEST_WINELIB_PLAYER)
inline constexpr const char* kWinelibPlayer = ORRERY_TEST_WINELIB_PLAYER;
inline constexpr const char* kWineRunner = ORRERY_TEST_WINE_RUNNER;
#else
inline constexpr const char* kWinelibPlayer = "";
inline constexpr const char* kWineRunner = "";
#endif

struct WinelibPlayerRun {
  int exitCode = -1;
  std::string log;
  std::string output;
};

class WinelibPlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kWinelibPlayer[0] == '\0') GTEST_SKIP() << "this build has no Winelib player (Wine's tools are missing)";
    // Beside the ordinary player: both play the copy's orrery-data.
    std::filesystem::copy_file(kWinelibPlayer, WinelibProgram());
  }

  std::string WinelibProgram() const { return std::filesystem::path(copy_.Program()).parent_path().string() + "/orrery.exe.so"; }

  // The sample's first level with an empty script folder.
  void PlaceSample() {
    PlayerCopy::AddContent(copy_.DataFolder());
    PlayerCopy::AddSampleRuntime(copy_.DataFolder());
  }

  void PlaceRenderScene() {
    const std::string data = copy_.DataFolder();
    std::filesystem::create_directories(data);
    test::PlaceScene(ORRERY_TEST_RENDER_SCENE, data);
    PlayerCopy::AddSampleRuntime(data);
  }

  // Plays the ordinary player (winelib false) or the Winelib one until it
  // ends by itself: after the capture, when `shot` is given, or after a
  // refused start-up.
  WinelibPlayerRun Play(bool winelib, std::vector<std::string> extra, const std::string& shot,
           const test::Environment& more = {}) {
    const std::string logPath = copy_.Root() + (winelib ? "/winelib.log" : "/linux.log");
    std::filesystem::remove(logPath);
    if (!shot.empty()) std::filesystem::remove(shot);
    std::vector<std::string> arguments;
    if (winelib) {
      arguments = {kWineRunner, WinelibProgram()};
    } else {
      arguments = {copy_.Program()};
    }
    arguments.insert(arguments.end(), {"-log-file", logPath});
    if (!shot.empty()) {
      arguments.insert(arguments.end(), {"-capture-file", shot, "-capture-frame", "4"});
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    test::Environment environment = PlayerEnvironment(copy_.Root(), true);
    for (const auto& [name, value] : more) test::SetVariable(environment, name, value);
    RunningPlayer player(arguments, environment, copy_.Root());
    EXPECT_TRUE(player.Started());
    WinelibPlayerRun run;
    run.exitCode = player.WaitForExit();
    run.log = ReadWholeFile(logPath);
    run.output = player.Output() + player.Errors();
    return run;
  }

  Picture DesktopCapture() {
    const std::string shot = copy_.Root() + "/desktop.png";
    const WinelibPlayerRun run = Play(false, {"-direct-rendering"}, shot);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    Picture picture;
    EXPECT_TRUE(ReadPicture(shot, picture)) << run.log;
    return picture;
  }

  // Pixels with a channel more than the tolerance apart.
  static size_t Differing(const Picture& a, const Picture& b, int tolerance) {
    size_t count = 0;
    for (size_t p = 0; p + 2 < a.rgb.size() && p + 2 < b.rgb.size(); p += 3) {
      for (size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(a.rgb[p + c]) - static_cast<int>(b.rgb[p + c])) > tolerance) {
          ++count;
          break;
        }
      }
    }
    return count;
  }

  // Each Direct3D capture of the frame, in each of the rendering modes,
  // against the desktop OpenGL device's: at most 1% of the pixels differ by
  // more than 6 in a channel; the log names the device and holds no error
  // report.
  void ExpectCaptureMatches(const char* deviceOption, const char* deviceName, const Picture& desktop,
                            const std::vector<const char*>& modes) {
    for (const char* mode : modes) {
      SCOPED_TRACE(std::string(deviceOption) + " " + mode);
      const std::string shot = copy_.Root() + "/winelib" + deviceOption + mode + ".png";
      const WinelibPlayerRun run = Play(true, {deviceOption, mode}, shot);
      ASSERT_EQ(run.exitCode, 0) << run.log << run.output;
      EXPECT_TRUE(Contains(run.log, std::string("The render device in use: ") + deviceName)) << run.log;
      EXPECT_TRUE(Contains(run.log, "The render devices of this player: Direct3D 9, Direct3D 11, null")) << run.log;
      EXPECT_FALSE(Contains(run.log, "(at ")) << run.log;
      Picture picture;
      ASSERT_TRUE(ReadPicture(shot, picture)) << run.log;
      ASSERT_EQ(picture.width, desktop.width);
      ASSERT_EQ(picture.height, desktop.height);
      EXPECT_LE(Differing(picture, desktop, 6), desktop.rgb.size() / 3 / 100);
    }
  }

  PlayerCopy copy_;
};

}  // namespace orrery::test

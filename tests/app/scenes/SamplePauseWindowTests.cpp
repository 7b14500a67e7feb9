// The sample content's pause window in the running player: its own level,
// managers and scripts on the desktop OpenGL device in SDL's offscreen
// driver, captured at twice the window's size. The window stands where the
// sample's script puts it, drawn with the default look: its dark
// background behind the title, the light button with its dark caption,
// the label's light text, and the scene beside it.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "script/ScriptNames.h"

namespace orrery::sample_pause_window_tests {
namespace {

namespace fs = std::filesystem;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;

constexpr int32_t kScale = 2;

struct Area {
  int32_t x0, y0, x1, y1;  // GUI pixels of the window, end exclusive
};

// The pixels of a GUI area in the larger picture whose brightness (channel
// mean) lies in [low, high]; with `greyOnly`, only those whose channels lie
// within 24 of each other (the window's greys, not the scene's colours).
int32_t CountBetween(const test::Picture& picture, Area a, int low, int high, bool greyOnly = false) {
  int32_t count = 0;
  for (int32_t y = a.y0 * kScale; y < a.y1 * kScale; ++y) {
    for (int32_t x = a.x0 * kScale; x < a.x1 * kScale; ++x) {
      const uint8_t* p = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
      const int mean = (p[0] + p[1] + p[2]) / 3;
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      if (mean >= low && mean <= high && (!greyOnly || spread <= 24)) ++count;
    }
  }
  return count;
}

TEST(SamplePauseWindow, TheWindowWithItsLabelAndButtonStandsWhereTheScriptPutsIt) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  PlayerCopy::AddContent(data);
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = data + "/" + kScriptAssemblyFolderName;
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
  const std::string logPath = copy.Root() + "/player.log";
  const std::string shot = copy.Root() + "/shot.png";
  RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame", "8",
                        "-capture-scale", std::to_string(kScale)},
                       PlayerEnvironment(copy.Root(), true), copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
  // The player ends by itself once the picture is written.
  const int code = player.WaitForExit();
  const std::string log = ReadWholeFile(logPath);
  EXPECT_EQ(code, 0) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  EXPECT_FALSE(test::Contains(log, "GUI:")) << log;
  test::Picture picture;
  ASSERT_TRUE(test::ReadPicture(shot, picture)) << log;
  ASSERT_EQ(picture.width % kScale, 0);
  // The window (10, 40) 170 x 76; its title strip; the button at window
  // (8, 44) 70 x 22, that is (18, 84) on screen; the label at window (8, 20).
  const Area title{60, 42, 130, 58};
  const Area button{18, 84, 88, 106};
  const Area buttonEdge{22, 86, 30, 90};  // inside the button, left of its caption
  const Area label{18, 60, 120, 78};
  // The button's light face (the caption is dark on it).
  EXPECT_EQ(CountBetween(picture, buttonEdge, 200, 255), 8 * 4 * kScale * kScale);
  EXPECT_GT(CountBetween(picture, button, 0, 90), 20 * kScale * kScale) << "the button's caption";
  EXPECT_GT(CountBetween(picture, title, 150, 255), 20 * kScale * kScale) << "the title's light text";
  EXPECT_GT(CountBetween(picture, label, 150, 255), 40 * kScale * kScale) << "the label's light text";
  // The window's background right of the button is dark.
  EXPECT_EQ(CountBetween(picture, Area{100, 88, 170, 108}, 20, 90), 70 * 20 * kScale * kScale);
  // Beside the window the scene, never the window's grey: the dark sky, or
  // a falling red ball (on a loaded machine frame 8 comes later in the
  // balls' time, and one may be passing there).
  EXPECT_EQ(CountBetween(picture, Area{190, 42, 230, 58}, 40, 255, true), 0);
}

}  // namespace
}  // namespace orrery::sample_pause_window_tests

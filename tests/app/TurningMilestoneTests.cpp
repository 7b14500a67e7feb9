// Scripts move what the camera draws: the turning scene (tests/app/data/
// turning-scene.json) is the render test's lit cube with the sample's own
// behaviour (OrbitClock, which turns its entity through the transform
// bindings) on the cube, and a capture behaviour (data/scripts/
// TwoFrameCapture.cs) on the camera that asks for a picture at two frames
// through the application bindings and then quits. The player runs on the
// desktop OpenGL device in SDL's offscreen driver and must end by itself;
// both pictures must show the lit cube on the background, and differ where
// the cube turned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/platform/MainWindow.h"

namespace orrery {
namespace {

using test::Brightness;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

constexpr float kBackground[3] = {0.05f, 0.07f, 0.15f};
constexpr int kTolerance = 10;
// Two pixels differ when their channels differ by this much in sum.
constexpr int kDifferentBy = 30;
// A pixel of the lit face: this much brighter than the background.
constexpr float kLitAbove = 100.0f;

int Difference(const uint8_t* a, const uint8_t* b) {
  int sum = 0;
  for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c]));
  return sum;
}

// Pixels unlike the background (the cube, lit or not), and pixels of a lit
// face.
void CountCubePixels(const Picture& picture, int& cube, int& lit) {
  const uint8_t background[3] = {test::ToByte(kBackground[0]), test::ToByte(kBackground[1]),
                                 test::ToByte(kBackground[2])};
  cube = 0;
  lit = 0;
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
    if (Difference(&picture.rgb[i], background) > kDifferentBy) ++cube;
    if (Brightness(&picture.rgb[i]) > Brightness(background) + kLitAbove) ++lit;
  }
}

int CountChangedPixels(const Picture& a, const Picture& b) {
  int count = 0;
  for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3)
    if (Difference(&a.rgb[i], &b.rgb[i]) > kDifferentBy) ++count;
  return count;
}

TEST(TurningMilestone, TwoCapturesFromAScriptShowTheCubeTurnedAndThePlayerQuitsByItself) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  fs::copy_file(ORRERY_TEST_TURNING_SCENE, data + "/" + kGlobalManagersFileName);
  fs::copy_file(test::kSampleData + "/content0", data + "/content0");
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = data + "/" + kScriptAssemblyFolderName;
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
  fs::copy_file(ORRERY_TEST_TURNING_SCRIPTS, scripts + "/TurningCapture.dll");

  const std::string logPath = copy.Root() + "/player.log";
  RunningPlayer player({copy.Program(), "-logfile", logPath}, PlayerEnvironment(copy.Root(), true), copy.Root());
  ASSERT_TRUE(player.Started());
  EXPECT_EQ(player.WaitForExit(), 0) << ReadWholeFile(logPath);
  const std::string log = ReadWholeFile(logPath);
  EXPECT_TRUE(test::Contains(log, "TwoFrameCapture: both frames captured, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  Picture first;
  Picture second;
  ASSERT_TRUE(ReadPicture(data + "/turn-first.png", first)) << log;
  ASSERT_TRUE(ReadPicture(data + "/turn-second.png", second)) << log;
  const int pixels = kMainWindowMinimumWidth * kMainWindowMinimumWidth;
  for (const Picture* picture : {&first, &second}) {
    ASSERT_EQ(picture->width, kMainWindowMinimumWidth);
    ASSERT_EQ(picture->height, kMainWindowMinimumWidth);
    for (float corner : {0.02f, 0.98f}) {
      EXPECT_TRUE(test::NearColour(picture->At(corner, 0.02f), kBackground, kTolerance, "top corner"));
      EXPECT_TRUE(test::NearColour(picture->At(corner, 0.98f), kBackground, kTolerance, "bottom corner"));
    }
    // The cube covers a good part of the picture, one of its faces lit.
    int cube = 0;
    int lit = 0;
    CountCubePixels(*picture, cube, lit);
    EXPECT_GT(cube, pixels / 20);
    EXPECT_GT(lit, pixels / 100);
  }
  // The turn moved edges and changed the faces' lighting.
  EXPECT_GT(CountChangedPixels(first, second), pixels / 50);
}

}  // namespace
}  // namespace orrery

// The Winelib player (orrery.exe.so, under Wine) on the Direct3D devices:
// the sample played to a capture on each, directly and through the command
// queue on its render thread; the end of start-up without a Direct3D
// runtime; hostile content with the same reports and exit codes as on
// Linux; the render scene's capture on each against the desktop OpenGL
// device's. Skipped where the build has no Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CapturedPicture.h"
#include "HostileContent.h"
#include "PlayerProcess.h"
#include "WinelibPlayerFixture.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::app_test::winelib_player_scene_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

// Fatal errors end the player without a dialog.
constexpr const char* kBatchOption = "-exit-on-fatal-error";

using test::WinelibPlayerFixture;
using PlayerRun = test::WinelibPlayerRun;

class WinelibPlayer : public WinelibPlayerFixture {};

// The render scene (a lit cube drawn by fixed-function passes) on each
// Direct3D device, directly and behind the queue with its render thread.
// Its window title once broke the core's heap at start-up (the Win32
// window's tests show the conversion itself).
TEST_F(WinelibPlayer, Direct3D9CaptureMatchesTheDesktopDeviceDirectAndThroughTheQueue) {
  PlaceRenderScene();
  const Picture desktop = DesktopCapture();
  ASSERT_GT(desktop.width, 0);
  ExpectCaptureMatches("-device-d3d9", "Direct3D 9", desktop, {"-direct-rendering", "-queue-thread"});
}

TEST_F(WinelibPlayer, Direct3D11CaptureMatchesTheDesktopDeviceDirectAndThroughTheQueue) {
  PlaceRenderScene();
  const Picture desktop = DesktopCapture();
  ASSERT_GT(desktop.width, 0);
  ExpectCaptureMatches("-device-d3d11", "Direct3D 11", desktop, {"-direct-rendering"});
  ExpectCaptureMatches("-device-d3d11", "Direct3D 11", desktop, {"-queue-thread"});
}

// A part of a capture, in pixels from the top-left corner of the sample's
// 1024 x 768 frame.
struct Region {
  const char* name;
  int32_t left, top, right, bottom;
};

// Where the sample's passes draw alike on OpenGL and on Direct3D at the
// captured frame: the GUI caption (text), the movie panel (an unlit
// texture, its movie not started at that frame) and a corner of the
// camera's background. The lit surfaces are left out: on Direct3D they draw
// their fixed-function alternatives (vertex-lit, no shadows) instead of
// their OpenGL programs. So are the turning cube and the pulsing striped
// panel, whose pose and colour follow the clock, not the frame count.
constexpr Region kAlikeRegions[] = {
    {"caption", 10, 15, 380, 45},
    {"movie panel", 715, 158, 975, 282},
    {"background", 0, 560, 300, 768},
};
// Pixels of a region with no pixel within one step in the other picture
// that is within this much in every channel (a text edge may fall on the
// neighbouring pixel), and the share of them a region may have.
constexpr int kAlikeTolerance = 12;
constexpr double kAlikeShare = 0.01;
// The outlines of everything drawn (pixels more than this from the
// background colour in a channel) may differ in this share of the pixels
// drawn on OpenGL: the surfaces' own lighting differs, and so does the
// clock-driven pose of the cube between the devices' frame times.
constexpr int kBackgroundTolerance = 6;
constexpr double kOutlineShare = 0.20;

const uint8_t* PixelAt(const Picture& picture, int32_t x, int32_t y) {
  return &picture.rgb[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3];
}

bool Close(const uint8_t* a, const uint8_t* b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c])) > tolerance) return false;
  return true;
}

bool HasCounterpart(const Picture& from, const Picture& in, int32_t x, int32_t y) {
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t nx = x + dx;
      const int32_t ny = y + dy;
      if (nx >= 0 && ny >= 0 && nx < in.width && ny < in.height &&
          Close(PixelAt(from, x, y), PixelAt(in, nx, ny), kAlikeTolerance))
        return true;
    }
  return false;
}

// The share of a region's pixels without a counterpart, either way.
double UnlikeShare(const Picture& a, const Picture& b, const Region& region) {
  size_t unlike = 0;
  size_t total = 0;
  for (int32_t y = region.top; y < region.bottom; ++y)
    for (int32_t x = region.left; x < region.right; ++x) {
      ++total;
      if (!HasCounterpart(a, b, x, y) || !HasCounterpart(b, a, x, y)) ++unlike;
    }
  return total == 0 ? 1.0 : static_cast<double>(unlike) / static_cast<double>(total);
}

// Pixels drawn in one picture and not in the other, against those drawn on
// the desktop; the background is the colour of the top-left pixel.
double OutlineDifference(const Picture& desktop, const Picture& other) {
  const uint8_t* background = PixelAt(desktop, 0, 0);
  size_t drawn = 0;
  size_t differing = 0;
  for (int32_t y = 0; y < desktop.height; ++y)
    for (int32_t x = 0; x < desktop.width; ++x) {
      const bool onDesktop = !Close(PixelAt(desktop, x, y), background, kBackgroundTolerance);
      const bool onOther = !Close(PixelAt(other, x, y), background, kBackgroundTolerance);
      if (onDesktop) ++drawn;
      if (onDesktop != onOther) ++differing;
    }
  return drawn == 0 ? 1.0 : static_cast<double>(differing) / static_cast<double>(drawn);
}

// The sample on each Direct3D device, directly and behind the queue with
// its render thread: the device in use is named, the frame is captured at
// the size the ordinary player captures it, and the run ends by itself
// with exit code 0; the capture draws as the desktop OpenGL one where the
// passes are alike, and its outlines agree.
TEST_F(WinelibPlayer, PlaysTheSampleToACaptureOnEachDirect3DDevice) {
  PlaceSample();
  const Picture desktop = DesktopCapture();
  ASSERT_EQ(desktop.width, 1024);
  ASSERT_EQ(desktop.height, 768);
  const std::pair<const char*, const char*> devices[] = {{"-device-d3d9", "Direct3D 9"},
                                                         {"-device-d3d11", "Direct3D 11"}};
  for (const auto& [option, name] : devices) {
    for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
      SCOPED_TRACE(std::string(option) + " " + mode);
      const std::string shot = copy_.Root() + "/winelib" + option + mode + ".png";
      const PlayerRun run = Play(true, {option, mode}, shot);
      ASSERT_EQ(run.exitCode, 0) << run.log << run.output;
      EXPECT_TRUE(Contains(run.log, std::string("The render device in use: ") + name)) << run.log;
      EXPECT_TRUE(Contains(run.log, "The render devices of this player: Direct3D 9, Direct3D 11, null")) << run.log;
      EXPECT_TRUE(Contains(run.log, "This player reads no input devices")) << run.log;
      Picture picture;
      ASSERT_TRUE(ReadPicture(shot, picture)) << run.log;
      ASSERT_EQ(picture.width, desktop.width);
      ASSERT_EQ(picture.height, desktop.height);
      for (const Region& region : kAlikeRegions)
        EXPECT_LE(UnlikeShare(desktop, picture, region), kAlikeShare) << region.name;
      EXPECT_LE(OutlineDifference(desktop, picture), kOutlineShare);
    }
  }
}

// With neither Direct3D runtime loadable the Winelib player, which has no
// OpenGL device, ends its start-up with the front end's no-device error.
TEST_F(WinelibPlayer, EndsWithTheNoDeviceErrorWhenNeitherDirect3DDeviceCanBeMade) {
  PlaceSample();
  const PlayerRun run = Play(true, {kBatchOption}, "", {{"ORRERY_WINE_EXTRA_DLLOVERRIDES", "d3d9,d3d11="}});
  EXPECT_EQ(run.exitCode, 1) << run.log << run.output;
  EXPECT_TRUE(Contains(run.log + run.output, kNoDeviceError)) << run.log << run.output;
}

// Hostile global managers through both players: the same report (once) and
// the same exit code on each Direct3D device as on Linux. Among them a
// texture, a mesh and a shader that a drawn entity uses, so that what the
// readers leave of them reaches the Direct3D uploads and program paths.

class WinelibHostileContent : public WinelibPlayer, public ::testing::WithParamInterface<const char*> {};

TEST_P(WinelibHostileContent, GivesTheReportAndExitCodeOfTheLinuxPlayer) {
  const char* name = GetParam();
  const hostile::Case* chosen = nullptr;
  static const std::vector<hostile::Case> cases = hostile::Cases();
  for (const hostile::Case& hostileCase : cases)
    if (std::string(hostileCase.name) == name) chosen = &hostileCase;
  ASSERT_NE(chosen, nullptr) << name;
  const std::vector<uint8_t> bytes = chosen->make();
  ASSERT_FALSE(bytes.empty());
  const std::string data = copy_.DataFolder();
  PlayerCopy::AddContent(data);
  PlayerCopy::AddSampleRuntime(data);
  test::WriteText(data + "/" + kGlobalManagersFileName, std::string(bytes.begin(), bytes.end()));
  // Content that plays ends by itself after its capture; refused content
  // ends at start-up.
  const std::string shot = copy_.Root() + "/shot.png";
  const PlayerRun linuxRun = Play(false, {"-direct-rendering", kBatchOption}, shot);
  const std::pair<const char*, const char*> devices[] = {{"-device-d3d9", "Direct3D 9"},
                                                         {"-device-d3d11", "Direct3D 11"}};
  for (const auto& [option, deviceName] : devices) {
    SCOPED_TRACE(option);
    const PlayerRun winelib = Play(true, {option, "-direct-rendering", kBatchOption}, shot);
    EXPECT_EQ(winelib.exitCode, linuxRun.exitCode) << winelib.log << winelib.output << "\n---\n" << linuxRun.log;
    EXPECT_TRUE(Contains(winelib.log, std::string("The render device in use: ") + deviceName) || !chosen->plays)
        << winelib.log;
    if (chosen->report[0] != '\0') {
      for (const PlayerRun* run : {&linuxRun, &winelib}) {
        const std::string text = run->log + run->output;
        const size_t first = text.find(chosen->report);
        ASSERT_NE(first, std::string::npos) << text;
      }
      const std::string& text = Contains(winelib.output, chosen->report) ? winelib.output : winelib.log;
      const size_t first = text.find(chosen->report);
      EXPECT_EQ(text.find(chosen->report, first + 1), std::string::npos) << "reported twice:\n" << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WinelibHostileContent,
                         ::testing::Values("LightOutOfRange", "ProgramSetOfSeventeenBuffers", "ParentCycle",
                                           "TextureShortOfItsPixels", "MeshIndexBeyondItsVertices",
                                           "ShaderWithAnUnknownOperand"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A program file named as a Winelib program's (`orrery.exe.so`) plays the
// data folder `orrery-data` beside it, the one `orrery.exe` has on Windows.
// Shown with the ordinary player under that name, so it runs without Wine:
// content whose script runtime lacks entry points stops the run just after
// the data folder was found.
TEST(WinelibProgramFile, PlaysTheDataFolderNamedWithoutBothExtensions) {
  PlayerCopy copy;
  const std::string program = fs::path(copy.Program()).parent_path().string() + "/orrery.exe.so";
  fs::copy_file(copy.Program(), program);
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddLackingRuntime(copy.DataFolder());
  const test::HelperProcessResult result =
      test::RunHelperProcess({program, kBatchOption, "-no-window"}, PlayerEnvironment(copy.Root(), false));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_TRUE(Contains(result.errors, kScriptRuntimeFatal)) << result.errors;
  EXPECT_FALSE(Contains(result.errors, kNoDataFolderFatal)) << result.errors;
}

}  // namespace
}  // namespace orrery::app_test::winelib_player_scene_tests

// The launch dialog through the player's real start-up: the player's
// executable built with a stand-in user (tests/app/helpers/
// LaunchDialogDriver.cc) on the sample content, its launch-dialog mode set
// by the test. Quitting the dialog ends the program with code 0 before the
// message loop runs; mode 2 without a modifier key starts without it; the
// first page's picture shows the banner and the selected screen size.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "app/dialogs/DialogNames.h"
#include "app/dialogs/LaunchDialog.h"
#include <nlohmann/json.hpp>

#include "app/settings/AppSettingsManager.h"
#include "content/ContentJson.h"

namespace orrery::launch_dialog_player_tests {
namespace {

using test::Contains;
using test::PlayerCopy;

const std::string kDriver = ORRERY_TEST_LAUNCH_DIALOG_DRIVER;
const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;

// The sample with its launch-dialog mode and default screen size set, and
// the driver in the player's place.
class LaunchDialogPlayer : public ::testing::Test {
 protected:
  void Place(int32_t mode) {
    test::player_fs::copy_file(kDriver, copy.Program(), test::player_fs::copy_options::overwrite_existing);
    PlayerCopy::AddContent(copy.DataFolder());
    PlayerCopy::AddSampleRuntime(copy.DataFolder());
    std::ifstream in(kSampleSources + "/globalmanagers.json");
    ContentJson managers = ContentJson::parse(in);
    for (ContentJson& object : managers["objects"]) {
      if (object["class"] == "AppSettingsManager") {
        object["fields"]["launchDialogMode"] = mode;
        object["fields"]["defaultScreenWidth"] = 320;
        object["fields"]["defaultScreenHeight"] = 200;
      }
    }
    ASSERT_TRUE(test::WriteBuiltFile(managers, copy.DataFolder() + "/" + kGlobalManagersFileName));
  }
  test::HelperProcessResult Run(const std::string& action) {
    test::Environment environment = test::PlayerEnvironment(copy.Root(), true);
    environment.emplace_back("ORRERY_TEST_DIALOG_ACTION", action);
    return copy.Run({}, environment);
  }
  std::string Log() const { return test::ReadWholeFile(copy.DataFolder() + "/" + kDefaultLogFileName); }

  PlayerCopy copy;
};

TEST_F(LaunchDialogPlayer, QuitEndsTheProgramWithCodeZeroBeforeTheLoopRuns) {
  Place(kLaunchDialogAlways);
  const test::HelperProcessResult result = Run("quit");
  const std::string log = Log() + result.output;
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0) << log << result.errors;
  EXPECT_TRUE(Contains(log, kLaunchDialogShownLine)) << log;
  EXPECT_TRUE(Contains(log, kLaunchDialogQuitLine)) << log;
  EXPECT_FALSE(Contains(log, kPlayerRunningLine)) << log;
}

TEST_F(LaunchDialogPlayer, ModeTwoWithoutAModifierKeyStartsWithoutTheDialog) {
  Place(kLaunchDialogWithModifierKey);
  test::Environment environment = test::PlayerEnvironment(copy.Root(), true);
  environment.emplace_back("ORRERY_TEST_DIALOG_ACTION", "quit");
  test::RunningPlayer player({copy.Program()}, environment, copy.Root());
  ASSERT_TRUE(player.Started());
  const std::string logPath = copy.DataFolder() + "/" + kDefaultLogFileName;
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << Log() << player.Output();
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0) << Log();
  EXPECT_FALSE(Contains(Log(), kLaunchDialogShownLine)) << Log();
}

// A picture of the player's own making: 300 x 40, each pixel coding its
// position, so that any shift, flip or scaling shows.
void WriteBanner(const std::string& path, int32_t width, int32_t height) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888);
  ASSERT_NE(surface, nullptr);
  auto* pixels = static_cast<uint8_t*>(surface->pixels);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = pixels + y * surface->pitch + 4 * x;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(200 - (x % 100));
      p[3] = 255;
    }
  ASSERT_EQ(SDL_SaveBMP(surface, path.c_str()), 0) << SDL_GetError();
  SDL_FreeSurface(surface);
}

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool ReadPicture(const std::string& path, Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic >> picture.width >> picture.height;
  in.get();
  if (magic != "P7" || picture.width <= 0 || picture.height <= 0) return false;
  picture.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 4);
  in.read(reinterpret_cast<char*>(picture.rgba.data()), static_cast<std::streamsize>(picture.rgba.size()));
  return static_cast<size_t>(in.gcount()) == picture.rgba.size();
}

TEST_F(LaunchDialogPlayer, TheFirstPageShowsTheBannerCentredAndTheNearestSizeSelected) {
  Place(kLaunchDialogAlways);
  constexpr int32_t kBannerWidth = 300, kBannerHeight = 40;
  WriteBanner(copy.DataFolder() + "/" + kLaunchBannerFileName, kBannerWidth, kBannerHeight);
  const std::string picturePath = copy.Root() + "/first-page.rgba";
  const test::HelperProcessResult result = Run("picture:" + picturePath);
  ASSERT_EQ(result.exitCode, 0) << Log() << result.errors;
  Picture picture;
  ASSERT_TRUE(ReadPicture(picturePath, picture)) << Log() << result.output;
  EXPECT_EQ(picture.width, kLaunchDialogWidth);
  EXPECT_EQ(picture.height, kLaunchDialogHeight);

  // The banner's control shrinks to the picture, centred in its place;
  // the picture is shown at its own size, pixel for pixel.
  const Rect control = LaunchDialogBannerRect();
  const int32_t left = static_cast<int32_t>(control.x) + (static_cast<int32_t>(control.width) - kBannerWidth) / 2;
  const int32_t top = static_cast<int32_t>(control.y) + (static_cast<int32_t>(control.height) - kBannerHeight) / 2;
  // Point-sampled texels land exactly: every pixel of the picture's
  // rectangle is its texel there, and the ring of pixels just outside it is
  // the dialog's ground (the picture's power-of-two texture is cut at the
  // picture's edges). A picture one pixel away fails both.
  int32_t off = 0;
  for (int32_t y = 0; y < kBannerHeight; ++y)
    for (int32_t x = 0; x < kBannerWidth; ++x) {
      const uint8_t* p = picture.At(left + x, top + y);
      const int expected[3] = {x & 255, (y * 5) & 255, 200 - (x % 100)};
      for (int c = 0; c < 3; ++c)
        if (p[c] != expected[c]) ++off;
    }
  EXPECT_EQ(off, 0) << "banner pixels off\n" << Log();
  const uint8_t* ground = picture.At(2, 2);
  int32_t spilled = 0;
  for (int32_t y = top - 1; y <= top + kBannerHeight; ++y)
    for (int32_t x = left - 1; x <= left + kBannerWidth; ++x) {
      const bool ring = y == top - 1 || y == top + kBannerHeight || x == left - 1 || x == left + kBannerWidth;
      if (ring && std::memcmp(picture.At(x, y), ground, 3) != 0) ++spilled;
    }
  EXPECT_EQ(spilled, 0) << "pixels around the banner differ from the ground";

  // The captions have ink: dark pixels inside the two buttons and the tabs,
  // none in the empty space below the sizes' list.
  auto inkIn = [&](const Rect& r) {
    int32_t ink = 0;
    for (int32_t y = static_cast<int32_t>(r.y) + 4; y < static_cast<int32_t>(r.y + r.height) - 4; ++y)
      for (int32_t x = static_cast<int32_t>(r.x) + 6; x < static_cast<int32_t>(r.x + r.width) - 6; ++x) {
        const uint8_t* p = picture.At(x, y);
        if (p[0] + p[1] + p[2] < 3 * 90) ++ink;
      }
    return ink;
  };
  for (const Rect& captioned : {LaunchDialogAcceptRect(), LaunchDialogCancelRect(), LaunchDialogTabRect(0),
                                LaunchDialogTabRect(1)})
    EXPECT_GT(inkIn(captioned), 15) << captioned.x << "," << captioned.y;
  EXPECT_EQ(inkIn(LaunchDialogResolutionRect(8)), 0);

  // The listed sizes, as the player's display offers them; the selected one
  // is the nearest to the stored 320 x 200 by the sum of differences.
  std::vector<std::pair<int, int>> listed;
  std::istringstream lines(Log() + result.output);
  for (std::string line; std::getline(lines, line);) {
    int w = 0, h = 0;
    if (std::sscanf(line.c_str(), "listed %d x %d", &w, &h) == 2) listed.emplace_back(w, h);
  }
  ASSERT_FALSE(listed.empty()) << result.output;
  size_t nearest = 0;
  for (size_t i = 1; i < listed.size() && i < 10; ++i) {
    const int d = std::abs(listed[i].first - 320) + std::abs(listed[i].second - 200);
    const int best = std::abs(listed[nearest].first - 320) + std::abs(listed[nearest].second - 200);
    if (d < best) nearest = i;
  }
  // The selected entry carries the pressed look (its fill lies between the
  // built-in texture's two fill colours); the others the dialog's ground.
  for (size_t i = 0; i < listed.size() && i < 10; ++i) {
    const Rect entry = LaunchDialogResolutionRect(static_cast<int32_t>(i));
    const uint8_t* p = picture.At(static_cast<int32_t>(entry.x + entry.width - 8), static_cast<int32_t>(entry.y + entry.height / 2));
    const bool pressed = p[0] >= 168 && p[0] <= 192 && p[2] >= 183 && p[2] <= 207;
    EXPECT_EQ(pressed, i == nearest) << "entry " << i << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
}

TEST_F(LaunchDialogPlayer, WithoutTheBannerFileItsSpaceStaysEmpty) {
  Place(kLaunchDialogAlways);
  const std::string picturePath = copy.Root() + "/first-page.rgba";
  const test::HelperProcessResult result = Run("picture:" + picturePath);
  ASSERT_EQ(result.exitCode, 0) << Log() << result.errors;
  Picture picture;
  ASSERT_TRUE(ReadPicture(picturePath, picture)) << Log();
  const Rect space = LaunchDialogBannerRect();
  const uint8_t* ground = picture.At(2, 2);
  int32_t differing = 0;
  for (int32_t y = static_cast<int32_t>(space.y); y < static_cast<int32_t>(space.y + space.height); ++y)
    for (int32_t x = static_cast<int32_t>(space.x); x < static_cast<int32_t>(space.x + space.width); ++x)
      if (std::memcmp(picture.At(x, y), ground, 3) != 0) ++differing;
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace orrery::launch_dialog_player_tests

/*
 * Checks how a display mode switcher lists, ranks and applies screen modes, and how it sizes and
 * places its window, without touching a real display. A test first fills in the fake platform's
 * modes, desktop and refusals, then makes a switcher over it, and finally reads back both the
 * switcher's state and the calls the fake recorded. The order matters because the mode list is
 * built once and kept, so modes changed afterwards have no effect. Loader errors, the resize flag,
 * the command line settings and the log hook live outside the fixture and have to be put back
 * between tests.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandLineOptions.h"
#include "app/display/DisplayModeSwitcher.h"
#include "app/platform/FatalErrorDialog.h"
#include "core/log/Log.h"
#include "../platform/FakeDisplayPlatform.h"

namespace display_mode_switcher_tests {

using namespace orrery;
using orrery::testing::FakeDisplayPlatform;
using orrery::testing::FakeWindow;
using orrery::testing::Mode;

namespace {

using Sizes = std::vector<std::pair<int32_t, int32_t>>;

// Held outside the fixture because the log hook is a plain function and cannot capture a test's
// state. The lines outlive a test, so one that compares them clears them first.
std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Formats into a fixed buffer, so a line is cut after 511 characters; the messages compared below
// are well under that.
void KeepLogLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  LoggedLines().push_back(line);
}

// GoogleTest makes a new fixture for each test, so platform_ starts fresh, but the other state
// touched here is global. It is reset on both sides, so a test neither inherits a setting nor
// leaves one behind, even when an ASSERT ends it early.
class DisplayModeSwitcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLoaderErrors();
    SetResizingFromWindow(false);
    GetCommandLineSettings().borderlessWindow = false;
  }
  void TearDown() override {
    ClearLoaderErrors();
    SetResizingFromWindow(false);
    GetCommandLineSettings().borderlessWindow = false;
  }

  // A switcher over the fake with a device present and the window set.
  std::unique_ptr<DisplayModeSwitcher> MakeSwitcher() {
    // The switcher keeps using platform_ until its destructor, which may restore the desktop
    // through it. Tests hold the switcher as a local, so it is gone before the fixture's member.
    auto switcher = std::make_unique<DisplayModeSwitcher>(platform_);
    switcher->SetDeviceExistsTest([] { return true; });
    switcher->SetWindow(FakeWindow());
    return switcher;
  }

  Sizes ListedSizes(DisplayModeSwitcher& switcher) {
    Sizes sizes;
    switcher.ListModeSizes(sizes);
    return sizes;
  }

  FakeDisplayPlatform platform_;
};

TEST_F(DisplayModeSwitcherTest, ListsModesFromTheSmallestAllowedSizeAndDepthOnly) {
  // 511 and 383 each miss the 512 x 384 minimum by one. The 8-bit mode is dropped for its depth,
  // while 15 and 16 bits are kept.
  platform_.modes = {Mode(512, 384), Mode(511, 384), Mode(512, 383), Mode(800, 600, 60, 8),
                     Mode(640, 480, 60, 16), Mode(1024, 768, 60, 15)};
  auto switcher = MakeSwitcher();
  EXPECT_EQ(ListedSizes(*switcher), (Sizes{{512, 384}, {640, 480}, {1024, 768}}));
}

TEST_F(DisplayModeSwitcherTest, LeavesOutAModeWhoseTrialSwitchFails) {
  platform_.modes = {Mode(800, 600), Mode(1024, 768)};
  platform_.failingTestSizes = {{800, 600}};
  auto switcher = MakeSwitcher();
  EXPECT_EQ(ListedSizes(*switcher), (Sizes{{1024, 768}}));
}

TEST_F(DisplayModeSwitcherTest, SortsLandscapeBeforePortraitByWidthThenHeightAndMergesVariants) {
  // The square 1024 x 1024 counts as landscape. The two 800 x 600 modes differ only in refresh
  // rate and become one entry with two variants.
  platform_.modes = {Mode(1280, 1024), Mode(768, 1024), Mode(1280, 720), Mode(800, 600, 75),
                     Mode(800, 600, 60),  Mode(600, 800), Mode(1024, 1024)};
  auto switcher = MakeSwitcher();
  EXPECT_EQ(ListedSizes(*switcher),
            (Sizes{{800, 600}, {1024, 1024}, {1280, 720}, {1280, 1024}, {600, 800}, {768, 1024}}));
  ASSERT_EQ(switcher->GetModes()[0].variants.size(), 2u);
  // A variant is a refresh rate and a depth. They keep the platform's order here, 75 Hz before 60
  // Hz.
  EXPECT_EQ(switcher->GetModes()[0].variants[0], std::make_pair(75, 32));
}

TEST_F(DisplayModeSwitcherTest, AnEmptyListBecomesTheDesktopModeAndIsBuiltOnlyWithADevice) {
  // The only mode is below the minimum size, so filtering leaves nothing and the desktop has to
  // stand in.
  platform_.modes = {Mode(320, 200)};
  platform_.desktop = Mode(1366, 768, 59, 32);
  DisplayModeSwitcher switcher(platform_);
  switcher.SetDeviceExistsTest([] { return false; });
  EXPECT_TRUE(ListedSizes(switcher).empty());
  // A call without a device must not mark the list as built, or the next call could not fill it.
  EXPECT_FALSE(switcher.IsModeListBuilt());
  switcher.SetDeviceExistsTest([] { return true; });
  EXPECT_EQ(ListedSizes(switcher), (Sizes{{1366, 768}}));
  ASSERT_EQ(switcher.GetModes()[0].variants.size(), 1u);
  EXPECT_EQ(switcher.GetModes()[0].variants[0], std::make_pair(0, 32));
  // Built once: later changes to the display are not seen.
  platform_.modes = {Mode(800, 600)};
  EXPECT_EQ(ListedSizes(switcher), (Sizes{{1366, 768}}));
}

TEST_F(DisplayModeSwitcherTest, ChoosesTheRefreshRateOfferedAtEveryDepthNearestThePreferredOne) {
  platform_.modes = {Mode(1024, 768, 60, 16), Mode(1024, 768, 60, 32), Mode(1024, 768, 75, 32),
                     Mode(800, 600, 56), Mode(800, 600, 72)};
  platform_.desktop = Mode(1920, 1080, 72, 32);
  auto switcher = MakeSwitcher();
  switcher->BuildModeList();
  // Entry 0 is 800 x 600, entry 1 is 1024 x 768.
  struct Case {
    int32_t index, preferred, expected;
  } cases[] = {
      {1, 75, 60},   // 75 Hz lacks the 16-bit depth
      {1, 0, 60},    // the desktop's 72 Hz, nearest offered
      {0, 64, 56},   // equal distance: the lower rate
      {0, 0, 72},    // the desktop's rate itself
      {2, 60, 0},    // no such entry
      {-1, 60, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(switcher->ChooseRefreshRate(c.index, c.preferred), c.expected) << c.index << " " << c.preferred;
  }
}

TEST_F(DisplayModeSwitcherTest, FindsTheBestModeWithTheDesktopAndPortraitPenalties) {
  platform_.desktop = Mode(1280, 1024);
  // For the 1500 x 1150 request below, 1600 x 1200 is nearer by plain difference (100 and 50
  // against 220 and 126), so only the penalty for exceeding the desktop makes 1280 x 1024 win.
  platform_.modes = {Mode(1024, 768), Mode(1280, 1024), Mode(1600, 1200), Mode(1024, 1280)};
  auto switcher = MakeSwitcher();
  switcher->BuildModeList();
  const auto& modes = switcher->GetModes();
  auto best = [&](int32_t w, int32_t h, bool full) {
    // The index is used unchecked, so this helper needs a list that is not empty; -1 would become
    // a huge size_t.
    int32_t index = switcher->FindBestModeIndex(w, h, full);
    return std::make_pair(modes[static_cast<size_t>(index)].width, modes[static_cast<size_t>(index)].height);
  };
  // A window of exactly the desktop size prefers a smaller mode.
  EXPECT_EQ(best(1280, 1024, false), std::make_pair(1024, 768));
  EXPECT_EQ(best(1280, 1024, true), std::make_pair(1280, 1024));
  // Larger than the desktop costs eight times in full screen.
  EXPECT_EQ(best(1500, 1150, true), std::make_pair(1280, 1024));
  // A portrait request still gets a landscape mode while one scores lower.
  EXPECT_EQ(best(1100, 1300, true), std::make_pair(1280, 1024));
  // Only a portrait mode near enough wins against the factor 16.
  EXPECT_EQ(best(1024, 1280, true), std::make_pair(1024, 1280));
  // Extreme requests do not overflow into a wrong choice.
  EXPECT_EQ(best(INT32_MAX, INT32_MAX, true), std::make_pair(1280, 1024));
  // 1024 - INT32_MIN is already beyond INT32_MAX, so the differences need more than 32 bits.
  EXPECT_EQ(best(INT32_MIN, INT32_MIN, false), std::make_pair(1024, 768));
  DisplayModeSwitcher empty(platform_);
  EXPECT_EQ(empty.FindBestModeIndex(800, 600, false), -1);
}

TEST_F(DisplayModeSwitcherTest, FullScreenFallsBackDownTheListThenToAWindow) {
  platform_.modes = {Mode(800, 600), Mode(1024, 768), Mode(1280, 1024)};
  platform_.refusedFullScreenSizes = {{1280, 1024}};
  auto switcher = MakeSwitcher();
  // Success means that some mode or window was set, not that the asked size was: the client size
  // below is 1024 x 768.
  ASSERT_TRUE(switcher->SetResolutionByDisplaySettings(1280, 1024, true, 0));
  EXPECT_TRUE(switcher->IsFullScreen());
  EXPECT_TRUE(switcher->DisplayModeChanged());
  EXPECT_EQ(switcher->GetClientWidth(), 1024);
  EXPECT_EQ(switcher->GetClientHeight(), 768);
  // The refused attempt at 1280 x 1024 is recorded too, so index 1 is the one that succeeded.
  ASSERT_EQ(platform_.fullScreenSwitches.size(), 2u);
  EXPECT_EQ(platform_.fullScreenSwitches[1].bitsPerPixel, 32);
  EXPECT_EQ(platform_.fullScreenSwitches[1].refreshRate, 60);
  EXPECT_NE(std::string(GetLoaderErrors().View()).find("1280 x 1024"), std::string::npos);
  EXPECT_EQ(platform_.style, kWindowStylePopup);
  ASSERT_FALSE(platform_.placements.empty());
  EXPECT_TRUE(platform_.placements.back().topmost);

  // Nothing can be switched: a window of the asked size, desktop restored.
  platform_.refuseAllFullScreen = true;
  ASSERT_TRUE(switcher->SetResolutionByDisplaySettings(1280, 1024, true, 0));
  EXPECT_FALSE(switcher->IsFullScreen());
  // The first call had left the display switched, so falling back to a window has to give the
  // desktop back, once.
  EXPECT_EQ(platform_.restores, 1);
  EXPECT_EQ(switcher->GetClientWidth(), 1280);
  EXPECT_EQ(switcher->GetClientHeight(), 1024);
  EXPECT_EQ(platform_.style, kWindowedFrameStyle);
  EXPECT_FALSE(platform_.placements.back().topmost);
}

TEST_F(DisplayModeSwitcherTest, PlacesWindowsOnThePrimaryOrTheVirtualScreen) {
  platform_.desktop = Mode(1920, 1080);
  platform_.primaryScreen = ScreenRect{0, 0, 1920, 1080};
  // The screens together span x from -1280 to 1920, so a centred window can have a negative x.
  platform_.virtualScreen = ScreenRect{-1280, 0, 3200, 1200};
  platform_.modes = {Mode(1024, 768)};
  auto switcher = MakeSwitcher();

  switcher->SetResolutionByDisplaySettings(800, 600, false, 0);
  FakeDisplayPlatform::Placement placed = platform_.placements.back();
  // The frame adds 8 to the width and 34 to the height, and centring uses the outer size: x is 556
  // and y is 223.
  EXPECT_EQ(placed.width, 808);
  EXPECT_EQ(placed.height, 634);
  EXPECT_EQ(placed.x, (1920 - 808) / 2);
  EXPECT_EQ(placed.y, (1080 - 634) / 2);

  // Larger than the desktop but within all screens: centred on all of them.
  switcher->SetResolutionByDisplaySettings(2400, 1100, false, 0);
  placed = platform_.placements.back();
  // 396 from the left edge of all screens, which starts at -1280, gives x = -884.
  EXPECT_EQ(placed.x, (3200 - 2408) / 2 - 1280);
  EXPECT_EQ(placed.y, (1200 - 1134) / 2);

  // Larger than all screens: limited to them, and the log says so once per
  // change (a size that fits says nothing).
  LoggedLines().clear();
  SetLogLineHook(&KeepLogLine);
  switcher->SetResolutionByDisplaySettings(5000, 3000, false, 0);
  // The limit applies to the client area, without the frame.
  EXPECT_EQ(switcher->GetClientWidth(), 3200);
  EXPECT_EQ(switcher->GetClientHeight(), 1200);
  // Width and height are limited separately, so 640 stays while 4000 becomes 1200.
  switcher->SetWindowedResolution(640, 4000);
  EXPECT_EQ(switcher->GetClientWidth(), 640);
  EXPECT_EQ(switcher->GetClientHeight(), 1200);
  switcher->SetWindowedResolution(800, 600);
  SetLogLineHook(nullptr);
  EXPECT_EQ(LoggedLines(), (std::vector<std::string>{
                               "The window of 5000 x 3000 asked for is larger than the screens (3200 x 1200); it is "
                               "made 3200 x 1200\n",
                               "The window of 640 x 4000 asked for is larger than the screens (3200 x 1200); it is "
                               "made 640 x 1200\n"}));
}

TEST_F(DisplayModeSwitcherTest, BorderlessWindowsUsePopupStyle) {
  GetCommandLineSettings().borderlessWindow = true;
  auto switcher = MakeSwitcher();
  switcher->SetWindowedResolution(640, 480);
  EXPECT_EQ(platform_.style, kWindowStylePopup);
  EXPECT_EQ(platform_.placements.back().width, 640);
  GetCommandLineSettings().borderlessWindow = false;
  // The same switcher changes style, so the setting must be read at each call and not once at
  // construction.
  switcher->SetWindowedResolution(640, 480);
  EXPECT_EQ(platform_.style, kWindowedFrameStyle);
}

TEST_F(DisplayModeSwitcherTest, ASizeTheUserGaveTheWindowIsRecordedButNotApplied) {
  auto switcher = MakeSwitcher();
  SetResizingFromWindow(true);
  switcher->SetResolutionByDisplaySettings(700, 500, false, 0);
  switcher->SetWindowedResolution(710, 510);
  EXPECT_TRUE(platform_.placements.empty());
  EXPECT_EQ(switcher->GetClientWidth(), 710);
  EXPECT_EQ(switcher->GetClientHeight(), 510);
}

TEST_F(DisplayModeSwitcherTest, RestoresOnlyWhatItChangedItself) {
  platform_.modes = {Mode(1024, 768)};
  {
    // The inner scope ends the switcher's life before the last check, while it is still in full
    // screen.
    auto switcher = MakeSwitcher();
    switcher->RestoreDisplayMode();
    switcher->SetResolutionByDisplaySettings(1024, 768, false, 0);
    // Neither a restore with nothing changed nor a windowed resolution may reach the platform's
    // restore.
    EXPECT_EQ(platform_.restores, 0);
    switcher->SetResolutionByDisplaySettings(1024, 768, true, 0);
    ASSERT_TRUE(switcher->IsFullScreen());
  }
  // The destructor gave the desktop back.
  EXPECT_EQ(platform_.restores, 1);
}

TEST_F(DisplayModeSwitcherTest, CentresADialogOnItsOwnerOrThePrimaryScreen) {
  // The odd width shows the rounding: (1920 - 301) / 2 is 809, not 809.5. With a null owner the
  // primary screen is used.
  platform_.windowRect = ScreenRect{0, 0, 301, 200};
  CentreWindowOnOwner(platform_, FakeWindow(1), nullptr);
  EXPECT_EQ(platform_.windowRect.x, (1920 - 301) / 2);
  EXPECT_EQ(platform_.windowRect.y, (1080 - 200) / 2);
}

}  // namespace

}  // namespace display_mode_switcher_tests

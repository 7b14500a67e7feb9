// The display manager base: deferred requests, the full-screen switch on
// top of the resolution change, focus and cursor lock, orientation flags,
// the closest resolution and the singleton made by the installed factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "texture/DisplayManager.h"

namespace orrery::display_manager_base_tests {
namespace {

// A platform form that records what the base asks of it.
class RecordingDisplay final : public DisplayManager {
 public:
  // Every call is logged before its outcome is decided, so a test can count attempts as well as
  // successes. The size and mode are adopted even when failChanges makes the answer false; only
  // the return value tells the two apart.
  bool SetResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) override {
    changes.push_back(Resolution{width, height, refreshRate});
    fullScreens.push_back(fullScreen);
    width_ = width;
    height_ = height;
    fullScreen_ = fullScreen;
    return !failChanges;
  }
  int32_t GetWidth() const override { return width_; }
  int32_t GetHeight() const override { return height_; }
  bool IsFullScreen() const override { return fullScreen_; }
  bool GetCursorVisible() const override { return visible_; }
  // Counts calls, not changes: setting the same visibility again still raises the count, which is
  // how a test sees it being reapplied.
  void SetCursorVisible(bool visible) override {
    visible_ = visible;
    ++visibilityApplied;
  }
  // The log shows that the base came through this override, while StoreCursorLock keeps the state
  // that GetCursorLock reads back.
  void SetCursorLock(bool lock) override {
    locks.push_back(lock);
    StoreCursorLock(lock);
  }

  std::vector<Resolution> changes;
  std::vector<bool> fullScreens;
  std::vector<bool> locks;
  int32_t visibilityApplied = 0;
  bool failChanges = false;

 private:
  // These starting values matter to the tests: a full-screen switch with no resolution request
  // before it is expected at 640 x 360.
  int32_t width_ = 640;
  int32_t height_ = 360;
  bool fullScreen_ = false;
  bool visible_ = true;
};

class DisplayManagerBase : public ::testing::Test {
 protected:
  // The windowless mode is static, so it outlives the display of one test and would leak into the
  // next. Resetting it here also covers a test that stops early at a failed ASSERT.
  void TearDown() override { DisplayManager::SetWindowlessMode(false); }
  RecordingDisplay display;
};

TEST_F(DisplayManagerBase, OnlyTheLastResolutionRequestOfAFrameIsApplied) {
  display.RequestResolution(800, 600, false, 60);
  display.RequestResolution(1024, 768, true, 75);
  EXPECT_EQ(display.GetRequestedWidth(), 1024);
  EXPECT_TRUE(display.changes.empty()) << "requests wait for the end of the frame";
  display.ApplyPendingRequests();
  // ASSERT rather than EXPECT, because the lines below index the first element and must not run on
  // an empty list.
  ASSERT_EQ(display.changes.size(), 1u);
  EXPECT_EQ(display.changes[0], (Resolution{1024, 768, 75}));
  EXPECT_TRUE(display.fullScreens[0]);
  EXPECT_EQ(display.GetRequestedWidth(), -1);
  EXPECT_EQ(display.GetRequestedHeight(), -1);
  // With the requests back at -1, a second apply has nothing to do and must not repeat the last
  // change.
  display.ApplyPendingRequests();
  EXPECT_EQ(display.changes.size(), 1u);
}

TEST_F(DisplayManagerBase, AFullScreenRequestFollowsTheResolutionAtItsSize) {
  display.RequestResolution(1280, 720, false, 0);
  display.RequestFullScreen(true);
  EXPECT_EQ(display.GetRequestedFullScreen(), 1);
  // The order inside this call is what counts: the resolution goes first and makes the display
  // 1280 x 720 windowed, then the switch reads that size back. The other way round, the switch
  // would be recorded at 640 x 360.
  display.ApplyPendingRequests();
  ASSERT_EQ(display.changes.size(), 2u);
  EXPECT_EQ(display.changes[1], (Resolution{1280, 720, 0}));
  EXPECT_TRUE(display.fullScreens[1]);
  EXPECT_EQ(display.GetRequestedFullScreen(), -1);
}

TEST_F(DisplayManagerBase, FullScreenInTheWindowlessModeAppliesNothing) {
  DisplayManager::SetWindowlessMode(true);
  display.RequestFullScreen(true);
  display.ApplyPendingRequests();
  EXPECT_TRUE(display.changes.empty());
  // The direct call answers true although nothing was changed.
  EXPECT_TRUE(display.SetFullScreen(true));
  EXPECT_TRUE(display.changes.empty());
}

TEST_F(DisplayManagerBase, SwitchingFullScreenChangesOnlyWhatDiffersAndAnswersTheChange) {
  // The display starts windowed, so this asks for the state it already has: true, with no call to
  // SetResolution.
  EXPECT_TRUE(display.SetFullScreen(false));
  EXPECT_TRUE(display.changes.empty());
  display.failChanges = true;
  EXPECT_FALSE(display.SetFullScreen(true));
  ASSERT_EQ(display.changes.size(), 1u);
  EXPECT_EQ(display.changes[0], (Resolution{640, 360, 0}));
}

TEST_F(DisplayManagerBase, LosingTheFocusReleasesTheCursorLock) {
  display.SetCursorLock(true);
  EXPECT_TRUE(display.GetCursorLock());
  EXPECT_EQ(display.visibilityApplied, 1) << "storing a lock applies the visibility again";
  display.SetHasFocus(false);
  EXPECT_FALSE(display.GetHasFocus());
  EXPECT_FALSE(display.GetCursorLock());
  EXPECT_EQ(display.locks, (std::vector<bool>{true, false}));
  display.SetHasFocus(true);
  EXPECT_EQ(display.locks.size(), 2u) << "gaining the focus locks nothing";
}

TEST_F(DisplayManagerBase, OrientationFlagsAreSetAndClearedBitByBit) {
  display.SetOrientationFlag(0, true);
  display.SetOrientationFlag(3, true);
  display.SetOrientationFlag(0, false);
  // Bits 40 and -1 must leave no trace. Bits 0 and 3 give 1 + 8 = 9, and clearing bit 0 leaves 8.
  display.SetOrientationFlag(40, true);
  display.SetOrientationFlag(-1, true);
  EXPECT_EQ(display.GetOrientationFlags(), 8u);
  EXPECT_EQ(display.GetOrientationSetting(), 1);
}

TEST_F(DisplayManagerBase, TheBaseFormChangesNothingAndReportsItsSize) {
  DisplayManager base;
  EXPECT_FALSE(base.SetResolution(800, 600, false, 0));
  EXPECT_EQ(base.GetCurrentResolution(), (Resolution{0, 0, 0}));
  // RecordingDisplay does not override GetCurrentResolution, so the base builds this answer from
  // the overridden size getters.
  EXPECT_EQ(display.GetCurrentResolution(), (Resolution{640, 360, 0}));
}

// The expected value is an index into the list, or -1 when the list is empty.
struct ClosestCase {
  const char* name;
  std::vector<Resolution> list;
  int32_t width, height, expected;
};

class ClosestResolution : public ::testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestResolution, IsTheFirstOfTheSmallestDistance) {
  const ClosestCase& c = GetParam();
  EXPECT_EQ(FindClosestResolution(c.list, c.width, c.height), c.expected);
}

// In ExtremeSizes both distances come to 4294967295: 2147483646 + 2147483649 for the first entry
// and 2147467263 + 2147500032 for the second. That is a tie, so index 0 wins, and the sum is too
// large for int32_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosestResolution,
    ::testing::Values(ClosestCase{"TieGoesToTheFirst", {{800, 600, 0}, {1000, 800, 0}}, 900, 700, 0},
                      // 124 + 68 = 192 beats 100 + 100 = 200.
                      ClosestCase{"SumOfBothSides", {{800, 600, 0}, {1024, 768, 0}}, 900, 700, 1},
                      ClosestCase{"Nearer", {{800, 600, 0}, {1024, 768, 0}, {1280, 720, 0}}, 1300, 740, 2},
                      ClosestCase{"Exact", {{640, 480, 0}, {800, 600, 0}}, 800, 600, 1},
                      ClosestCase{"Empty", {}, 800, 600, -1},
                      ClosestCase{"ExtremeSizes", {{1, 1, 0}, {16384, 16384, 0}}, INT32_MAX, INT32_MIN, 0}),
    [](const ::testing::TestParamInfo<ClosestCase>& info) { return std::string(info.param.name); });

// Kept for comparing addresses only; the test neither reads through it nor deletes it.
RecordingDisplay* gMade = nullptr;
DisplayManager* MakeRecording() { return gMade = new RecordingDisplay; }

TEST(DisplayManagerSingleton, TheFactoryMakesItAndDestroyingClearsIt) {
  SetDisplayManagerFactory(&MakeRecording);
  DisplayManager* made = CreateDisplayManager();
  EXPECT_EQ(made, gMade);
  EXPECT_EQ(CreateDisplayManager(), made) << "one singleton";
  EXPECT_EQ(GetDisplayManager(), made);
  DestroyDisplayManager();
  EXPECT_EQ(GetDisplayManager(), nullptr);
  // The factory is shared by the whole process, so it is uninstalled to keep later tests from
  // getting a RecordingDisplay. The checks above are EXPECTs, so a failed one still lets this
  // cleanup run.
  SetDisplayManagerFactory(nullptr);
}

}  // namespace
}  // namespace orrery::display_manager_base_tests

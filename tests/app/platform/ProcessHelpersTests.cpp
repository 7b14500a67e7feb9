#include <gtest/gtest.h>

#include <string>

#include "app/platform/ProcessHelpers.h"

using namespace orrery;

TEST(ProcessHelpers, ExecutablePathNamesThisProgram) {
  LabeledString path = GetExecutablePath();
  ASSERT_FALSE(path.Empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.View().find("orrery_app_tests"), std::string_view::npos);
  LabeledString folder = GetExecutableFolder();
  EXPECT_EQ(std::string(path.View()), std::string(folder.View()) + "/orrery_app_tests");
}

namespace {
void* gSeenWindow = nullptr;
int gSeenFullScreen = -1;
}  // namespace

TEST(ProcessHelpers, ProcessWideValuesAndTheFullScreenNotification) {
  int marker = 0;
  SetInstanceHandle(&marker);
  EXPECT_EQ(GetInstanceHandle(), &marker);
  SetInstanceHandle(nullptr);
  SetBatchMode(true);
  EXPECT_TRUE(IsBatchMode());
  SetBatchMode(false);
  EXPECT_FALSE(IsBatchMode());

  SetMouseTrailsForFullScreen(&marker, true);  // no input devices yet: nothing happens
  SetInputDevicesWindowChangedHook([](void* window, bool fullScreen) {
    gSeenWindow = window;
    gSeenFullScreen = fullScreen ? 1 : 0;
  });
  SetMouseTrailsForFullScreen(&marker, true);
  EXPECT_EQ(gSeenWindow, &marker);
  EXPECT_EQ(gSeenFullScreen, 1);
  SetInputDevicesWindowChangedHook(nullptr);
  LogTextCallback("100% plain text, %s not a format\n");
}

/*
 * Checks the helpers that find the running program, pass on full-screen changes and log text. The
 * full-screen test works through a replaceable hook whose calls are recorded in variables of this
 * file.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/platform/ProcessHelpers.h"

namespace process_helpers_tests {

using namespace orrery;

TEST(ProcessHelpers, ExecutablePathNamesThisProgram) {
  LabeledString path = GetExecutablePath();
  ASSERT_FALSE(path.Empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.View().find("orrery_app_tests"), std::string_view::npos);
  LabeledString folder = GetExecutableFolder();
  // The folder comes without a trailing slash, and the program's file name is fixed here, so
  // renaming the test binary breaks this test.
  EXPECT_EQ(std::string(path.View()), std::string(folder.View()) + "/orrery_app_tests");
}

namespace {
// The hook below captures nothing, so it leaves what it saw here. The test resets all three first,
// which lets it run repeatedly in one process.
void* gSeenWindow = nullptr;
int gSeenFullScreen = -1;
int gNotifications = 0;
}  // namespace

TEST(ProcessHelpers, FullScreenChangesReachTheInputDevicesOnlyOnceTheyListen) {
  gSeenWindow = nullptr;
  gSeenFullScreen = -1;
  gNotifications = 0;
  int window = 0;
  SetInputDevicesWindowChangedHook(nullptr);
  SetMouseTrailsForFullScreen(&window, true);  // nobody listens yet: nothing happens
  EXPECT_EQ(gNotifications, 0);
  SetInputDevicesWindowChangedHook([](void* changed, bool fullScreen) {
    ++gNotifications;
    gSeenWindow = changed;
    gSeenFullScreen = fullScreen ? 1 : 0;
  });
  for (bool fullScreen : {true, false}) {
    SetMouseTrailsForFullScreen(&window, fullScreen);
    EXPECT_EQ(gSeenWindow, &window);
    EXPECT_EQ(gSeenFullScreen, fullScreen ? 1 : 0);
  }
  EXPECT_EQ(gNotifications, 2);
  SetInputDevicesWindowChangedHook(nullptr);
  // With the hook removed the count must stay at 2.
  SetMouseTrailsForFullScreen(&window, true);
  EXPECT_EQ(gNotifications, 2);
}

TEST(ProcessHelpers, LoggedTextIsNeverTakenAsAFormat) {
  ::testing::internal::CaptureStdout();
  // Taken as a format, "%s" and "%n" would use arguments that were never passed.
  LogTextCallback("100% plain text, %s not a format %n\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("100% plain text, %s not a format %n"), std::string::npos) << out;
}

}  // namespace process_helpers_tests

/*
 * Covers the way a fatal start-up error reaches the user. Loader errors gather in a process-wide
 * buffer, the fatal text is built from the message and that buffer, and the dialog call ends the
 * process, with the text on standard error when no window can be shown. Tests that end the process
 * run it in a child through EXPECT_EXIT. The last tests check when a message box is possible at
 * all and how system error numbers are worded.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/ProcessHelpers.h"

namespace orrery::fatal_error_dialog_tests {
namespace {

// The loader errors outlive a single test, so they are cleared on both sides: text left from one
// test would otherwise show up in the next one's fatal text.
class FatalError : public ::testing::Test {
 protected:
  void SetUp() override { ClearLoaderErrors(); }
  void TearDown() override { ClearLoaderErrors(); }
};

TEST_F(FatalError, StartUpErrorsAccumulateWithASeparator) {
  AppendLoaderError("first %d", 1);
  AppendLoaderError("%s", "second");
  // Appended in place: GCC 12 takes the copy out of a temporary's short
  // buffer that `+` makes for an over-read.
  std::string both = "first 1";
  both += kLoaderErrorSeparator;
  both += "second";
  EXPECT_EQ(GetLoaderErrors(), both);
  std::string text = "Could not start\n\n";
  text += both;
  EXPECT_EQ(BuildFatalErrorText("Could not start"), text);
  ClearLoaderErrors();
  EXPECT_EQ(BuildFatalErrorText("Could not start"), "Could not start");
}

// 5000 characters are more than the buffer takes. The size kept is one below the buffer size,
// which leaves room for the closing zero.
TEST_F(FatalError, OverlongMessageIsCut) {
  std::string longText(5000, 'm');
  AppendLoaderError("%s", longText.c_str());
  EXPECT_EQ(GetLoaderErrors().Size(), kLoaderErrorBufferSize - 1);
}

// The block runs in a child process, so the batch mode, the changed environment and the loader
// error do not reach the other tests. The pattern also shows the pending loader error following
// the message after a blank line.
TEST_F(FatalError, BatchModeExitsWithCodeOneAndNoWindow) {
  EXPECT_EXIT(
      {
        SetBatchMode(true);
        unsetenv("SDL_VIDEODRIVER");
        setenv("DISPLAY", ":99", 1);  // would be used if a window were allowed
        AppendLoaderError("the runtime library is missing");
        ShowFatalErrorAndExit("The script runtime could not be loaded");
      },
      ::testing::ExitedWithCode(1),
      "Fatal error: The script runtime could not be loaded\n\nthe runtime library is missing");
}

// Batch mode is off here, so it is the offscreen driver alone that keeps the window away.
TEST_F(FatalError, WithoutADisplayTheTextGoesToStandardError) {
  EXPECT_EXIT(
      {
        SetBatchMode(false);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ShowFatalErrorAndExit("No data folder");
      },
      ::testing::ExitedWithCode(1), "Fatal error: No data folder");
}

TEST(MessageBoxDisplay, NeedsADisplayAndAWindowingVideoDriver) {
  struct Case {
    const char* driver;
    const char* display;
    bool available;
  };
  // A driver without a desktop rules the box out even when a display is named, and an empty
  // display name counts as none. A null entry means the variable is unset.
  const Case cases[] = {
      {nullptr, ":0", true}, {"x11", ":0", true}, {"offscreen", ":0", false}, {"dummy", ":0", false},
      {nullptr, nullptr, false}, {nullptr, "", false},
  };
  const char* oldDriver = std::getenv("SDL_VIDEODRIVER");
  // The values are copied because the setenv calls below may invalidate what getenv returned. The
  // old pointers serve later only to tell whether a variable was set.
  std::string savedDriver = oldDriver != nullptr ? oldDriver : "";
  const char* oldDisplay = std::getenv("DISPLAY");
  std::string savedDisplay = oldDisplay != nullptr ? oldDisplay : "";
  const char* oldWayland = std::getenv("WAYLAND_DISPLAY");
  std::string savedWayland = oldWayland != nullptr ? oldWayland : "";
  // Cleared for the whole loop, so that a Wayland session on the test machine cannot make a box
  // available in the rows without a display.
  unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    if (c.driver != nullptr) setenv("SDL_VIDEODRIVER", c.driver, 1); else unsetenv("SDL_VIDEODRIVER");
    if (c.display != nullptr) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
    EXPECT_EQ(IsMessageBoxDisplayAvailable(), c.available) << (c.driver ? c.driver : "-") << " " << (c.display ? c.display : "-");
  }
  // A variable that was unset before is unset again and not left as an empty string.
  auto restore = [](const char* name, const std::string& value, bool had) {
    if (had) setenv(name, value.c_str(), 1); else unsetenv(name);
  };
  restore("SDL_VIDEODRIVER", savedDriver, oldDriver != nullptr);
  restore("DISPLAY", savedDisplay, oldDisplay != nullptr);
  restore("WAYLAND_DISPLAY", savedWayland, oldWayland != nullptr);
}

TEST(SystemErrorText, GivesTheSystemWordingOrAFallback) {
  EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(GetSystemErrorText(987654), "System error 987654");
}

}  // namespace
}  // namespace orrery::fatal_error_dialog_tests

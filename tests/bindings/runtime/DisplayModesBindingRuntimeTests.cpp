// The display-mode entries from C# (tests/script/managed/
// DisplayModesBindingTests.cs): the current mode and the mode list come
// from the display manager, the further values follow it, and a change of
// the cursor-hiding setting applies the cursor's wanted visibility again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/runtime/ScriptTestRuntime.h"
#include "texture/DisplayManager.h"

namespace orrery::display_modes_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// A display of three modes that forbids full screen and counts how often
// the cursor's visibility is applied.
class ThreeModeDisplay : public DisplayManager {
 public:
  Resolution GetCurrentResolution() const override { return Resolution{1280, 720, 60}; }
  std::vector<Resolution> ListResolutions() override {
    return {Resolution{640, 480, 60}, Resolution{1280, 720, 60}, Resolution{1920, 1080, 75}};
  }
  bool IsFullScreenForbidden() const override { return true; }
  void SetCursorVisible(bool visible) override {
    ++applied;
    (void)visible;
  }
  static inline int applied = 0;
};

class DisplayModesBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    DestroyDisplayManager();
  }
  void TearDown() override {
    DestroyDisplayManager();
    SetDisplayManagerFactory(nullptr);
  }
  static std::string Check(const char* name) { return TextOf(CallTestStatic("DisplayModesBindingTests", name)); }
};

TEST_F(DisplayModesBinding, ModesAndFurtherValuesComeFromTheDisplayManager) {
  SetDisplayManagerFactory([]() -> DisplayManager* { return new ThreeModeDisplay; });
  ASSERT_NE(CreateDisplayManager(), nullptr);
  ThreeModeDisplay::applied = 0;
  EXPECT_EQ(Check("ModesAndFurtherValues"), "ok");
  EXPECT_EQ(ThreeModeDisplay::applied, 2) << "each change of the hiding setting applies the cursor again";
  EXPECT_TRUE(GetDisplayManager()->IsCursorHidingAllowed());
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

TEST_F(DisplayModesBinding, WithoutADisplayEveryValueIsEmpty) {
  ASSERT_EQ(GetDisplayManager(), nullptr);
  EXPECT_EQ(Check("WithoutADisplay"), "ok");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

}  // namespace
}  // namespace orrery::display_modes_binding_runtime_tests

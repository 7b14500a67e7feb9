// The flare, projector and visibility box entries from C# (tests/bindings/
// managed/FlaresProjectorsAndBoxesBindingTests.cs): each property read and
// written, each refused value reported once and nothing raised.
#include <gtest/gtest.h>

#include <string>

#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::flares_projectors_and_boxes_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

class FlaresProjectorsAndBoxesBinding : public ::testing::Test {
 protected:
  // Reports gather in the shared runtime, so they are cleared before each test; the exact counts
  // below depend on it.
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
  }
  // The comparisons are made in the script, which returns "ok" when they all hold; any other text
  // shows up in the failure message.
  static std::string Check(const char* name) {
    return TextOf(CallTestStatic("FlaresProjectorsAndBoxesBindingTests", name));
  }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
};

TEST_F(FlaresProjectorsAndBoxesBinding, AFlaresBrightnessColourAndAssetAreReadAndWritten) {
  EXPECT_EQ(Check("FlareBrightnessColourAndAsset"), "ok");
  // The one report belongs to the refused value; the accepted reads and writes must add none.
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(FlaresProjectorsAndBoxesBinding, AProjectorsPropertiesGoStraightIntoItsFields) {
  EXPECT_EQ(Check("ProjectorFields"), "ok");
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(FlaresProjectorsAndBoxesBinding, AnAreaBoxsStoredOpenFlagIsReadAndWritten) {
  EXPECT_EQ(Check("AreaBoxOpenFlag"), "ok");
  // Nothing is refused here, so even a single report fails the test.
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(FlaresProjectorsAndBoxesBinding, AVolumeBoxsBoxIsReadAndWritten) {
  EXPECT_EQ(Check("VolumeBoxBox"), "ok");
  EXPECT_EQ(Reports(), 1u);
}

}  // namespace
}  // namespace orrery::flares_projectors_and_boxes_binding_runtime_tests

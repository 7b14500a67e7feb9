// The visibility boxes' entries from C# (tests/bindings/managed/
// VisibilityBoxesBindingTests.cs): an area box's open flag and box, a
// volume box's box, each refused value reported once and nothing raised.
#include <gtest/gtest.h>

#include <string>

#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::visibility_boxes_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

class VisibilityBoxesBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
  }
  static std::string Check(const char* name) { return TextOf(CallTestStatic("VisibilityBoxesBindingTests", name)); }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
};

TEST_F(VisibilityBoxesBinding, AnAreaBoxsOpenFlagAndBoxAreReadAndWritten) {
  EXPECT_EQ(Check("AreaBoxOpenFlagAndBox"), "ok");
  EXPECT_EQ(Reports(), 1u);
}

TEST_F(VisibilityBoxesBinding, AVolumeBoxsBoxIsReadAndWritten) {
  EXPECT_EQ(Check("VolumeBoxBox"), "ok");
  EXPECT_EQ(Reports(), 1u);
}

}  // namespace
}  // namespace orrery::visibility_boxes_binding_runtime_tests

// The math bindings from C# (tests/script/managed/MathHelpersBindingTests.cs):
// each group of entries against a table of known values.
#include <gtest/gtest.h>

#include <string>

#include "core/math/Vector3.h"
#include "bindings/MathHelpersHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::math_helpers_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

class MathHelpersBinding : public ::testing::TestWithParam<const char*> {};

// Every case of the group holds: the C# side returns its failures.
TEST_P(MathHelpersBinding, MatchesKnownValues) {
  ScriptTestRuntime::Manager();
  EXPECT_EQ(TextOf(CallTestStatic("MathHelpersBindingTests", GetParam())), "ok");
}

INSTANTIATE_TEST_SUITE_P(Groups, MathHelpersBinding,
                         ::testing::Values("Numbers", "Vectors", "Rotations", "Matrices", "Boxes"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(MathHelpersBindingFacing, AForwardVectorWithoutLengthLogsOnceAndGivesTheIdentity) {
  ScriptTestRuntime::Manager();
  ScriptTestRuntime::ClearReports();
  Vector3 none(0, 0, 0);
  EXPECT_EQ(TextOf(CallTestStatic("MathHelpersBindingTests", "Facing", {&none})), "(0 0 0 1)");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kMessageLookWithoutDirection).size(), 1u);
  Vector3 ahead(0, 0, 2);
  EXPECT_EQ(TextOf(CallTestStatic("MathHelpersBindingTests", "Facing", {&ahead})), "(0 0 0 1)");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(kMessageLookWithoutDirection).size(), 1u);
}

}  // namespace
}  // namespace orrery::math_helpers_binding_runtime_tests

// The random-number bindings from C# (tests/bindings/managed/
// RandomNumbersBindingTests.cs): every group checks the entries against a
// generator written from its definition in C#.
#include <gtest/gtest.h>

#include <string>

#include "bindings/RandomNumbersHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::random_numbers_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Runs each named C# check and expects it to return "ok", then has a script seed the generator
// with zero and compares the native state word by word.
class RandomNumbersBinding : public ::testing::TestWithParam<const char*> {};

TEST_P(RandomNumbersBinding, AgreesWithTheGeneratorsDefinition) {
  ScriptTestRuntime::Manager();
  EXPECT_EQ(TextOf(CallTestStatic("RandomNumbersBindingTests", GetParam())), "ok");
}

// Each string is both the C# method to call and the suffix of the test's name, so it must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Groups, RandomNumbersBinding,
                         ::testing::Values("StepsAndUnitValues", "IntegerRanges", "FloatRanges", "Shapes"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(RandomNumbersBindingSeed, SeedingWithZeroFromAScriptGivesTheFourKnownWords) {
  ScriptTestRuntime::Manager();
  // Seeding with another value first means the words below can only come from the script's own
  // seeding.
  SetScriptRandomSeed(123);
  ASSERT_EQ(TextOf(CallTestStatic("RandomNumbersBindingTests", "SeedZero")), "ok");
  const RandomGeneratorState& state = ScriptRandomState();
  // Each word is the one before times 1812433253 plus 1, modulo 2^32, so 0 gives 1, then
  // 1812433254, then 1900727103.
  EXPECT_EQ(state.words[0], 0u);
  EXPECT_EQ(state.words[1], 1u);
  EXPECT_EQ(state.words[2], 1812433254u);
  EXPECT_EQ(state.words[3], 1900727103u);
}

}  // namespace
}  // namespace orrery::random_numbers_binding_runtime_tests

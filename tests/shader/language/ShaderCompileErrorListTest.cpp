/*
 * Checks a list of shader compile messages that behaves as a sorted set, and the function that
 * reads a line number out of a device compiler's message. Entries are added through
 * AddShaderCompileError, whose last two arguments set the warning and keep marks; line and message
 * together form the key. Reading the list back in order shows the sorting, while the error query
 * looks at the warning mark and clearing looks at the keep mark. The list functions also take a
 * null list.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shader/language/ShaderCompileErrorList.h"

namespace orrery::shader_compile_error_list_test {
namespace {

// Drops warning, keep and detail so that order and key can be compared in one step; the message is
// copied out of its view.
std::vector<std::pair<int32_t, std::string>> Entries(const ShaderCompileErrorList& list) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const ShaderCompileError& entry : list) out.emplace_back(entry.line, std::string(entry.message.View()));
  return out;
}

TEST(ShaderCompileErrors, SameMessageOnSameLineIsOneEntryOnTwoLinesTwo) {
  ShaderCompileErrorList list;
  AddShaderCompileError(&list, "bad", 3, false, false);
  AddShaderCompileError(&list, "bad", 3, true, true);
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.begin()->warning, 0) << "the first entry's bytes stay";
  EXPECT_EQ(list.begin()->keep, 0);
  AddShaderCompileError(&list, "bad", 4, false, false);
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_TRUE(list.begin()->detail.Empty());
}

TEST(ShaderCompileErrors, OrderedByLineThenByMessageBytes) {
  ShaderCompileErrorList list;
  AddShaderCompileError(&list, "b", 7, false, false);
  AddShaderCompileError(&list, "ab", 7, false, false);
  AddShaderCompileError(&list, "a", 7, false, false);
  AddShaderCompileError(&list, "z", -1, false, false);
  AddShaderCompileError(&list, "y", 0, false, false);
  AddShaderCompileError(&list, "\xC3\xA9", 7, false, false);  // a byte above 127 sorts after ASCII
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {-1, "z"}, {0, "y"}, {7, "a"}, {7, "ab"}, {7, "b"}, {7, "\xC3\xA9"}};
  EXPECT_EQ(Entries(list), expected);
}

TEST(ShaderCompileErrors, OnlyErrorsCountAsErrors) {
  ShaderCompileErrorList list;
  EXPECT_FALSE(HasShaderCompileErrors(&list));
  AddShaderCompileError(&list, "careful", 1, true, false);
  AddShaderCompileError(&list, "also careful", 2, true, false);
  EXPECT_FALSE(HasShaderCompileErrors(&list));
  AddShaderCompileError(&list, "wrong", 3, false, false);
  EXPECT_TRUE(HasShaderCompileErrors(&list));
  EXPECT_FALSE(HasShaderCompileErrors(nullptr));
}

TEST(ShaderCompileErrors, ClearKeepsOnlyKeptEntries) {
  ShaderCompileErrorList list;
  AddShaderCompileError(&list, "front end", 1, false, false);
  AddShaderCompileError(&list, "kept", 2, true, true);
  AddShaderCompileError(&list, "front end warning", 5, true, false);
  // Clearing goes by the keep mark alone: the entry that stays is a warning, and both an error and
  // a warning without the mark go.
  ClearShaderCompileErrors(&list);
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.begin()->message, "kept");
  ClearShaderCompileErrors(nullptr);
  AddShaderCompileError(nullptr, "ignored", 1, false, false);
}

}  // namespace
}  // namespace orrery::shader_compile_error_list_test

namespace orrery::shader_compile_error_list_test {
namespace {

struct DeviceMessageCase {
  const char* name;
  const char* message;
  int32_t line;
};

class DeviceCompilerMessages : public ::testing::TestWithParam<DeviceMessageCase> {};

TEST_P(DeviceCompilerMessages, NameTheLineOfTheirText) {
  EXPECT_EQ(DeviceCompilerMessageLine(GetParam().message), GetParam().line);
}

// 0:12(7) gives 12, the number after the colon, but that form needs digits before the colon:
// `:5(3)` has none, so the number in parentheses, 3, is taken. Digits in parentheses count only
// when a closing bracket follows, and 12345678901 does not fit 32 bits; both of these rows give 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, DeviceCompilerMessages,
    ::testing::Values(
        DeviceMessageCase{"SourceLineColumn", "fragment program: 0:12(7): error: `x' undeclared", 12},
        DeviceMessageCase{"SourceAndLineInParentheses", "vertex program: 0(31) : error C1008: undefined variable", 31},
        DeviceMessageCase{"NoParentheses", "program: link failed", 0},
        DeviceMessageCase{"WordsInParentheses", "error (in the linker): no main", 0},
        DeviceMessageCase{"UnclosedNumber", "0(42", 0},
        DeviceMessageCase{"NumberTooLong", "0(12345678901) : error", 0},
        DeviceMessageCase{"ColonWithoutSource", "note :5(3): odd", 3},
        DeviceMessageCase{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<DeviceMessageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::shader_compile_error_list_test

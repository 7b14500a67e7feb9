// Finding the script source file and line in the stack text of a script
// exception.
#include <gtest/gtest.h>

#include <string>

#include "script/ScriptExceptions.h"
#include "script/ScriptPlatformServices.h"

namespace orrery::script_stack_text_tests {
namespace {

// Stack texts are taken apart frame by frame, then searched for the one location to report, and at
// the end the helpers that join and format exception texts are checked. The platform services are
// shared by the whole process, so the fixture swaps in a set whose base folder is this one and
// puts the former set back afterwards. The parameterised fixture derives from it, so its cases run
// with the same folder.
LabeledString DataFolder() { return LabeledString("/games/demo-data"); }

class ScriptStackText : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = GetScriptPlatformServices();
    ScriptPlatformServices services;
    services.getBaseFolder = &DataFolder;
    SetScriptPlatformServices(services);
  }
  void TearDown() override { SetScriptPlatformServices(previous_); }
  ScriptPlatformServices previous_;
};

TEST_F(ScriptStackText, ParsesFramesOneAfterAnother) {
  const LabeledString text("A.B () in C:\\scripts\\a.cs:12\nC.D () in /x/b.cs:7x\nE.F ()\n");
  // The position is carried from call to call: each parse moves it on, and the test steps one
  // character further before the next.
  size_t position = 0;
  int32_t line = 0;
  LabeledString path;
  ASSERT_TRUE(ParseScriptStackFrame(text, position, line, path));
  EXPECT_EQ(path, "C");  // a drive letter's ':' ends the path
  EXPECT_EQ(line, 0);    // and no digits follow it
  ++position;
  ASSERT_TRUE(ParseScriptStackFrame(text, position, line, path));
  EXPECT_EQ(path, "/x/b.cs");
  // The number ends at the first character that is not a digit, so "7x" gives 7.
  EXPECT_EQ(line, 7);
  ++position;
  // The third frame has no " in " part, hence no location to find.
  EXPECT_FALSE(ParseScriptStackFrame(text, position, line, path));
}

TEST_F(ScriptStackText, BackslashesBecomeSlashes) {
  const LabeledString text("M () in scripts\\sub\\m.cs:3\n");
  size_t position = 0;
  int32_t line = 0;
  LabeledString path;
  ASSERT_TRUE(ParseScriptStackFrame(text, position, line, path));
  EXPECT_EQ(path, "scripts/sub/m.cs");
  EXPECT_EQ(line, 3);
}

struct LocationCase {
  const char* name;
  const char* text;
  bool result;
  int32_t line;
  const char* path;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }

class ScriptSourceLocation : public ScriptStackText, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(ScriptSourceLocation, PicksTheFrameToReport) {
  const LocationCase& c = GetParam();
  // Starts at -1 so that the case without a frame can show that a failed search leaves the line
  // untouched.
  int32_t line = -1;
  LabeledString path;
  EXPECT_EQ(FindScriptSourceLocation(LabeledString(c.text), line, path), c.result);
  EXPECT_EQ(line, c.line);
  EXPECT_EQ(path, c.path);
}

// In each row the first frame that carries a location wins, whether it lies in the data folder,
// elsewhere or is relative. The row names become parts of the test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Stacks, ScriptSourceLocation,
    ::testing::Values(
        LocationCase{"InsideTheDataFolder", "A.B () in /games/demo-data/s/a.cs:4\nC.D () in rel/c.cs:9\n", true, 4,
                     "/games/demo-data/s/a.cs"},
        LocationCase{"Relative", "A.B () in s/a.cs:5\nC.D () in t/c.cs:9\n", true, 5, "s/a.cs"},
        // Compilers store absolute paths: an author's file outside the data
        // folder is still the author's, and a later relative frame does not
        // take its place.
        LocationCase{"AbsoluteThenRelative", "A.B () in /home/author/x.cs:1\nC.D () in /home/author/y.cs:2\nE.F () in my/e.cs:33\n",
                     true, 1, "/home/author/x.cs"},
        // Frames of the engine's library come without a location.
        LocationCase{"EngineFramesFirst", "Orrery.Player.CaptureScreen (System.String name)\nA.B () in /home/author/x.cs:7\n",
                     true, 7, "/home/author/x.cs"},
        LocationCase{"ElsewhereOnly", "A.B () in /engine/x.cs:1\nC.D () in /engine/y.cs:2\n", true, 1, "/engine/x.cs"},
        LocationCase{"NoFrame", "A.B ()\nC.D ()\n", false, -1, ""}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST(ScriptExceptionText, ConcatenationKeepsBothTextsInOrder) {
  EXPECT_EQ(ConcatLabeledStrings(LabeledString("ab"), LabeledString("cd")), "abcd");
  EXPECT_EQ(ConcatLabeledStrings(LabeledString(""), LabeledString("cd")), "cd");
  EXPECT_EQ(ConcatLabeledStrings(LabeledString("ab"), LabeledString("")).Label(), kLabelString);
}

TEST(ScriptExceptionText, MessagesAreCutAndTerminated) {
  char buffer[5120];
  const std::string longText(6000, 'y');
  // The formatter takes a va_list, which only a variadic function can supply, hence this wrapper.
  auto format = [&](const char* f, ...) {
    va_list arguments;
    va_start(arguments, f);
    FormatScriptExceptionMessage(buffer, f, arguments);
    va_end(arguments);
  };
  format("%s", longText.c_str());
  // Of 6000 characters 5119 remain, which leaves the last of the 5120 bytes for the terminator.
  EXPECT_EQ(std::string(buffer), std::string(5119, 'y'));
  // The buffer is still full of 'y' here, so a missing terminator after the short text would show
  // up in the comparison.
  format("%d items", 3);
  EXPECT_EQ(std::string(buffer), "3 items");
}

}  // namespace
}  // namespace orrery::script_stack_text_tests

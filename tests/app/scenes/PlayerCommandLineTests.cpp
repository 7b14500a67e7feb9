// The player's answer to its command line, through the real executable: a
// wrong argument ends the run before anything starts with one line on the
// terminal; -help and -version answer and end.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/CommandLineOptions.h"
#include "app/PlayerVersion.h"
#include "PlayerProcess.h"
#include "core/log/Log.h"

namespace orrery::player_command_line_tests {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::HelperProcessResult;
using test::PlayerCopy;
using test::PlayerEnvironment;

// A player beside the sample's content whose script runtime lacks entry
// points: a run that gets past the command line stops there, after its log
// file was made, with exit code 1 and the fatal-error text.
struct PlayerWithContent {
  PlayerWithContent() {
    PlayerCopy::AddContent(copy.DataFolder());
    PlayerCopy::AddLackingRuntime(copy.DataFolder());
  }
  HelperProcessResult Run(const std::vector<std::string>& arguments) const {
    return copy.Run(arguments, PlayerEnvironment(copy.Root(), false));
  }
  bool MadeLogFile() const { return fs::exists(copy.DataFolder() + "/" + kDefaultLogFileName); }
  PlayerCopy copy;
};

size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (char ch : text) lines += ch == '\n' ? 1 : 0;
  return lines;
}

struct WrongArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> said;  // parts of the one line on the terminal
};

void PrintTo(const WrongArgumentCase& c, std::ostream* out) { *out << c.name; }

class PlayerCommandLine : public ::testing::TestWithParam<WrongArgumentCase> {};

TEST_P(PlayerCommandLine, WrongArgumentEndsTheRunWithOneLineNamingIt) {
  const WrongArgumentCase& c = GetParam();
  PlayerWithContent player;
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("-exit-on-fatal-error");
  const HelperProcessResult result = player.Run(arguments);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_EQ(CountLines(result.errors), 1u) << result.errors;
  for (const std::string& part : c.said) EXPECT_TRUE(Contains(result.errors, part)) << part << "\n" << result.errors;
  // Nothing started: no start-up line, no log file.
  EXPECT_EQ(result.output, "");
  EXPECT_FALSE(player.MadeLogFile());
}

const WrongArgumentCase kWrongArguments[] = {
    {"MistypedName", {"-capture-frme", "10"}, {"'-capture-frme'", "-capture-frame"}},
    {"TwoDashes", {"--capture-file", "x.png"}, {"'--capture-file'", "-capture-file"}},
    {"NumberInWords", {"-capture-file", "x.png", "-capture-frame", "ten"}, {"-capture-frame", "'ten'"}},
    {"DeviceThisPlayerLacks", {"-device-vulkan"}, {"'-device-vulkan'", "-device-gles"}},
    {"HelpWithTwoDashes", {"--help"}, {"'--help'", "-help"}},
    {"LogFileWithoutDash", {"-logfile"}, {"'-logfile'", "-log-file"}},
    {"AnotherPlayersBatchMode", {"-batch-mode"}, {"'-batch-mode'", "-exit-on-fatal-error"}},
    {"NumberWithTrailingLetters", {"-width", "800px"}, {"-width", "'800px'"}},
    {"NumberMissing", {"-height"}, {"-height needs a whole number"}},
    {"CaptureScaleOutOfRange", {"-capture-file", "x.png", "-capture-scale", "99"}, {"-capture-scale", "'99'", "16"}},
    {"FileNameMissing", {"-capture-file"}, {"-capture-file needs a file name"}},
    {"ValueAfterAFlag", {"-no-window", "yes"}, {"-no-window takes no value", "'yes'"}},
    {"SecondValue", {"-capture-file", "a.png", "b.png"}, {"-capture-file takes one value", "'b.png'"}},
    {"ArgumentWithoutDash", {"sample"}, {"unexpected argument 'sample'"}},
};

INSTANTIATE_TEST_SUITE_P(WrongArguments, PlayerCommandLine, ::testing::ValuesIn(kWrongArguments),
                         [](const ::testing::TestParamInfo<WrongArgumentCase>& info) { return info.param.name; });

TEST(PlayerCommandLineAnswers, HelpListsEveryOptionOneLineEachAndEnds) {
  PlayerWithContent player;
  for (const char* spelling : {"-help", "-HELP"}) {
    SCOPED_TRACE(spelling);
    const HelperProcessResult result = player.Run({spelling});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::vector<KnownCommandLineOption>& options = GetKnownCommandLineOptions();
    // A usage line, then one line per option.
    EXPECT_EQ(CountLines(result.output), options.size() + 1) << result.output;
    for (const KnownCommandLineOption& option : options) {
      const std::string start = std::string("\n  -") + option.name + (option.valueName != nullptr ? " " : "");
      EXPECT_TRUE(Contains(result.output, start)) << option.name << "\n" << result.output;
    }
    EXPECT_FALSE(player.MadeLogFile());
  }
}

TEST(PlayerCommandLineAnswers, VersionPrintsTheVersionAndEnds) {
  PlayerWithContent player;
  const HelperProcessResult result = player.Run({"-version"});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, std::string("Orrery player ") + GetPlayerVersion() + "\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(player.MadeLogFile());
}

TEST(PlayerCommandLineAnswers, ScreenValueBelowItsBoundIsIgnoredAndSaidSo) {
  PlayerWithContent player;
  const HelperProcessResult result = player.Run({"-width", "299", "-exit-on-fatal-error", "-no-window"});
  ASSERT_TRUE(result.started);
  // The run went on to the script runtime, where this data folder stops it.
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_TRUE(Contains(result.errors, "-width 299 is below 300 and is ignored")) << result.errors;
  EXPECT_TRUE(Contains(result.output, "screen -1 x -1")) << result.output;
}

}  // namespace
}  // namespace orrery::player_command_line_tests

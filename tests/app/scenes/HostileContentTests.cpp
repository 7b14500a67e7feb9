// Hostile content through the real player: each global-managers file of a
// case (HostileContent.h) replaces the sample's; the player either plays it,
// having reported what was wrong, or refuses it and stops; in both cases it
// ends by itself or on a signal, never by a crash, and the report is there.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "HostileContent.h"
#include "PlayerProcess.h"

namespace orrery::hostile_content_tests {
namespace {

using test::Contains;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

int FramesPlayed(const std::string& log) {
  std::smatch match;
  static const std::regex kStopped("The player stopped after ([0-9]+) frames");
  return std::regex_search(log, match, kStopped) ? std::stoi(match[1].str()) : -1;
}

class HostileContent : public ::testing::TestWithParam<hostile::Case> {};

TEST_P(HostileContent, IsReportedOnceAndThePlayerEndsCleanly) {
  const hostile::Case& hostileCase = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Building and playing the 40,000-object fixture takes longer than the
  // test's limit in the sanitizer build; the fuzz target's deep-chain seed
  // and the core's deep-hierarchy tests run there instead.
  if (std::string(hostileCase.name) == "DeepChain") GTEST_SKIP() << "too slow in the sanitizer build";
#endif
  const std::vector<uint8_t> bytes = hostileCase.make();
  ASSERT_FALSE(bytes.empty());
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  WriteBytes(copy.DataFolder() + "/" + kGlobalManagersFileName, bytes);

  const std::string logPath = copy.Root() + "/player.log";
  RunningPlayer player({copy.Program(), "-no-window", "-log-file", logPath}, PlayerEnvironment(copy.Root(), true),
                       copy.Root());
  ASSERT_TRUE(player.Started());
  const bool running = player.WaitForText(logPath, kPlayerRunningLine);
  if (hostileCase.plays) {
    EXPECT_TRUE(running) << ReadWholeFile(logPath) << player.Output();
  }
  if (running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    player.Signal(SIGTERM);
  }
  const int exitCode = player.WaitForExit();
  const std::string log = ReadWholeFile(logPath);
  // Ended by itself, not by a signal or a sanitizer.
  EXPECT_GE(exitCode, 0) << log << player.Errors();
  EXPECT_FALSE(Contains(player.Errors(), "Sanitizer")) << player.Errors();
  if (running) {
    EXPECT_EQ(exitCode, 0) << log;
    EXPECT_GE(FramesPlayed(log), 1) << log;
  }
  if (hostileCase.report[0] != '\0') {
    // Reports made before the settings that open the log file are read go
    // to the standard output only; the log repeats what came after.
    const std::string output = player.Output();
    const std::string& reports = Contains(output, hostileCase.report) ? output : log;
    const size_t first = reports.find(hostileCase.report);
    ASSERT_NE(first, std::string::npos) << log << output;
    EXPECT_EQ(reports.find(hostileCase.report, first + 1), std::string::npos) << "reported twice:\n" << reports;
  }
  if (hostileCase.absent[0] != '\0') {
    EXPECT_FALSE(Contains(log + player.Output(), hostileCase.absent)) << log << player.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileContent, ::testing::ValuesIn(hostile::Cases()),
                         [](const ::testing::TestParamInfo<hostile::Case>& info) { return info.param.name; });

// A hostile first level in place of the sample's: the player plays it and
// gives each of the case's reports once.
class HostileLevel : public ::testing::TestWithParam<hostile::LevelCase> {};

TEST_P(HostileLevel, IsPlayedWithEachReportOnce) {
  const hostile::LevelCase& levelCase = GetParam();
  const std::vector<uint8_t> bytes = levelCase.make();
  ASSERT_FALSE(bytes.empty());
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  WriteBytes(copy.DataFolder() + "/content0", bytes);

  const std::string logPath = copy.Root() + "/player.log";
  RunningPlayer player({copy.Program(), "-no-window", "-log-file", logPath}, PlayerEnvironment(copy.Root(), true),
                       copy.Root());
  ASSERT_TRUE(player.Started());
  const bool running = player.WaitForText(logPath, kPlayerRunningLine);
  EXPECT_TRUE(running) << ReadWholeFile(logPath) << player.Output();
  if (running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    player.Signal(SIGTERM);
  }
  const int exitCode = player.WaitForExit();
  const std::string log = ReadWholeFile(logPath);
  EXPECT_EQ(exitCode, 0) << log << player.Errors();
  EXPECT_FALSE(Contains(player.Errors(), "Sanitizer")) << player.Errors();
  EXPECT_GE(FramesPlayed(log), 1) << log;
  const std::string reports = log + player.Output();
  for (const char* report : levelCase.reports) {
    const std::string& text = Contains(log, report) ? log : player.Output();
    const size_t first = text.find(report);
    ASSERT_NE(first, std::string::npos) << report << "\n" << reports;
    EXPECT_EQ(text.find(report, first + 1), std::string::npos) << "reported twice:\n" << text;
  }
  if (levelCase.absent[0] != '\0') {
    EXPECT_FALSE(Contains(reports, levelCase.absent)) << reports;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, HostileLevel, ::testing::ValuesIn(hostile::LevelCases()),
                         [](const ::testing::TestParamInfo<hostile::LevelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::hostile_content_tests

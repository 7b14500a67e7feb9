// The sample content's sound in the running player: its own level,
// managers and scripts, with SDL's disk audio driver writing the mix (at
// about the pace of real time) to the test's folder. The falling balls
// knock when they hit the floor (BallBounce logs each knock with the frame
// clock's time and the real time): the mix holds a knock for every ball, as
// far apart in real time as the balls' first knocks; between the knocks the
// quiet ambience goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "script/ScriptNames.h"

namespace orrery::sample_sound_tests {
namespace {

namespace fs = std::filesystem;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;

constexpr double kRate = 48000.0;
// Windows of 5 ms: a knock's peak at the camera is some 0.2 of full scale,
// the ambience's below 0.05.
constexpr size_t kWindow = 240;
constexpr double kKnockLevel = 0.1;
constexpr double kQuietBefore = 0.1;  // seconds below the level before an onset
// The first knocks of the first balls: later the balls on the floor knock
// each other too.
constexpr size_t kKnocksChecked = 6;

struct Knock {
  double seconds;  // the frame clock's
  double scale;
  double realSeconds;
};

std::vector<Knock> KnocksInLog(const std::string& log) {
  std::vector<Knock> knocks;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(" knocks at ");
    if (line.find("BallBounce: ") == std::string::npos || at == std::string::npos) continue;
    Knock knock{};
    if (std::sscanf(line.c_str() + at, " knocks at %lf s, scale %lf, real %lf s", &knock.seconds, &knock.scale,
                    &knock.realSeconds) == 3)
      knocks.push_back(knock);
  }
  return knocks;
}

// The left speaker's peak per window.
std::vector<double> WindowPeaks(const std::string& raw) {
  std::vector<double> peaks;
  const size_t frames = raw.size() / 4;
  for (size_t start = 0; start + kWindow <= frames; start += kWindow) {
    double peak = 0.0;
    for (size_t f = start; f < start + kWindow; ++f) {
      int16_t left = 0;
      std::memcpy(&left, raw.data() + f * 4, 2);
      peak = std::max(peak, std::fabs(left / 32768.0));
    }
    peaks.push_back(peak);
  }
  return peaks;
}

// Times (seconds into the mix) where the peak rises above the knock level
// after a quiet stretch.
std::vector<double> Onsets(const std::vector<double>& peaks) {
  std::vector<double> onsets;
  const size_t quiet = static_cast<size_t>(kQuietBefore * kRate / kWindow);
  size_t calm = quiet;
  for (size_t i = 0; i < peaks.size(); ++i) {
    if (peaks[i] >= kKnockLevel) {
      if (calm >= quiet) onsets.push_back(static_cast<double>(i * kWindow) / kRate);
      calm = 0;
    } else {
      ++calm;
    }
  }
  return onsets;
}

TEST(SampleSound, TheFallingBallsKnockInTheMixWhenTheyHitTheFloor) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  PlayerCopy::AddContent(data);
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = data + "/" + kScriptAssemblyFolderName;
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);

  const std::string logPath = copy.Root() + "/player.log";
  const std::string rawPath = copy.Root() + "/mix.raw";
  test::Environment environment = PlayerEnvironment(copy.Root(), true);
  test::SetVariable(environment, "SDL_AUDIODRIVER", "disk");
  test::SetVariable(environment, "SDL_DISKAUDIOFILE", rawPath);
  RunningPlayer player({copy.Program(), "-log-file", logPath}, environment, copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
  // Until six balls have knocked on the floor, and a little longer, so that
  // the mix (written at about real time) holds the sixth too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    size_t strong = 0;
    for (const Knock& k : KnocksInLog(ReadWholeFile(logPath))) strong += k.scale >= 0.9 ? 1 : 0;
    if (strong >= kKnocksChecked) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  player.Signal(SIGTERM);
  const int code = player.WaitForExit();
  const std::string log = ReadWholeFile(logPath);
  EXPECT_EQ(code, 0) << log;
  EXPECT_FALSE(test::Contains(log, "audio result")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  std::vector<Knock> strong;
  for (const Knock& k : KnocksInLog(log))
    if (k.scale >= 0.9 && strong.size() < kKnocksChecked) strong.push_back(k);
  ASSERT_EQ(strong.size(), kKnocksChecked) << log;
  const std::vector<double> peaks = WindowPeaks(ReadWholeFile(rawPath));
  const std::vector<double> onsets = Onsets(peaks);
  ASSERT_FALSE(onsets.empty()) << log;
  // Each ball's first knock starts a cluster of onsets (its later, weaker
  // bounces follow within half a second). The clusters come as far apart in
  // the mix as the balls' first knocks in real time: their median spacings
  // agree (a median, so that a stall of the busy machine's audio or frame
  // thread does not decide it). Real time, not the frame clock's: when a
  // frame takes longer than the clock's longest step (a slow build on a
  // busy machine), the clock falls behind, and the knocks, played when the
  // frame asks, come further apart in the mix than in the clock.
  std::vector<double> clusters;
  for (double onset : onsets)
    if (clusters.empty() || onset - clusters.back() >= 0.5) clusters.push_back(onset);
  ASSERT_GE(clusters.size(), 4u) << log;
  auto medianSpacing = [](const std::vector<double>& times) {
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
  };
  std::vector<double> knockTimes;
  for (const Knock& k : strong) knockTimes.push_back(k.realSeconds);
  const double knockSpacing = medianSpacing(knockTimes);
  const double mixSpacing = medianSpacing(clusters);
  EXPECT_NEAR(mixSpacing / knockSpacing, 1.0, 0.25)
      << "knocks every " << knockSpacing << " s, clusters in the mix every " << mixSpacing << " s\n" << log;
  // Nothing as loud before the first knock: the first cluster is no sooner
  // than the first knock could be heard (the player started the mix before
  // the level's first frame).
  EXPECT_GE(clusters.front(), 0.5 * strong.front().seconds) << log;
  // Between the knocks the ambience goes on: the quietest fifth of a second
  // after the first knock is low noise, not silence.
  const size_t span = static_cast<size_t>(0.2 * kRate / kWindow);
  const size_t from = static_cast<size_t>(clusters.front() * kRate / kWindow);
  double quietest = 1.0;
  for (size_t i = from; i + span <= peaks.size(); ++i) {
    double loudest = 0.0;
    for (size_t k = i; k < i + span; ++k) loudest = std::max(loudest, peaks[k]);
    quietest = std::min(quietest, loudest);
  }
  EXPECT_GT(quietest, 0.002);
  EXPECT_LT(quietest, kKnockLevel);
}

}  // namespace
}  // namespace orrery::sample_sound_tests

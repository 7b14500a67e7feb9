// The sample content's sound in the running player: its own level,
// managers and scripts, with SDL's disk audio driver writing the mix (at
// the pace of real time) to the test's folder. The falling balls knock
// when they hit the floor (BallBounce logs each knock with the frame
// clock's time): the mix holds a knock's onset at the time of every strong
// knock (the first one fixes where the mix's clock starts against the frame
// clock's), and nothing that loud before the first; between the knocks the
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

namespace orrery {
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
  double seconds;
  double scale;
};

std::vector<Knock> KnocksInLog(const std::string& log) {
  std::vector<Knock> knocks;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(" knocks at ");
    if (line.find("BallBounce: ") == std::string::npos || at == std::string::npos) continue;
    Knock knock{};
    if (std::sscanf(line.c_str() + at, " knocks at %lf s, scale %lf", &knock.seconds, &knock.scale) == 2)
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
  // The first onset is the first knock: nothing as loud comes before it.
  // Each later strong knock starts the first onset near where the time
  // since the one before says. The disk driver's clock and the frame clock
  // drift apart (by up to a sixth here), so the window is a quarter of that
  // time, and the two clocks' ratio over the whole run stays near 1.
  double previousOnset = onsets.front();
  double previousKnock = strong.front().seconds;
  const double mixSeconds = static_cast<double>(peaks.size() * kWindow) / kRate;
  size_t matched = 0;
  for (size_t i = 1; i < strong.size(); ++i) {
    const double since = strong[i].seconds - previousKnock;
    if (since < 0.5) continue;  // two balls at once: one knock
    const double expected = previousOnset + since;
    if (expected + 0.25 * since > mixSeconds - 0.3) break;
    double found = -1.0;
    for (double onset : onsets) {
      if (onset >= expected - 0.25 * since) {
        found = onset;
        break;
      }
    }
    EXPECT_LE(std::fabs(found - expected), 0.25 * since)
        << "the knock at " << strong[i].seconds << " s has no onset near " << expected << " s of the mix\n" << log;
    if (found < 0.0) break;
    previousOnset = found;
    previousKnock = strong[i].seconds;
    ++matched;
  }
  EXPECT_GE(matched, 3u) << log;
  const double ratio = (previousOnset - onsets.front()) / (previousKnock - strong.front().seconds);
  EXPECT_GT(ratio, 0.8);
  EXPECT_LT(ratio, 1.25);
  const double offset = onsets.front() - strong.front().seconds;
  // Between knocks the ambience: low-passed noise well under the knocks.
  const size_t quietFrom = static_cast<size_t>((strong.front().seconds + offset + 0.5) * kRate / kWindow);
  double quietPeak = 0.0;
  for (size_t i = quietFrom; i < std::min(peaks.size(), quietFrom + 40); ++i) quietPeak = std::max(quietPeak, peaks[i]);
  EXPECT_GT(quietPeak, 0.002);
  EXPECT_LT(quietPeak, kKnockLevel);
}

}  // namespace
}  // namespace orrery

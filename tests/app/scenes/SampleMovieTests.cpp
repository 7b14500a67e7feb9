// The sample's movie panel through the player on Mesa: the panel beside the
// cube shows the sample's own movie, whose picture moves between captures
// while the rest of the view stands; and the movie's timing, with the
// panel's movie replaced by one whose frame i is a solid grey coding i,
// the panel filling the view and the frames stepped by a fixed capture rate:
// each capture shows the frame the clock gives within one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "video/MovieFixtures.h"

namespace orrery::sample_movie_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
// The sample's local ids of the panel's movie and entity.
constexpr int32_t kMovieId = 9300000;
constexpr int32_t kPanelEntityId = 9300010;
constexpr int32_t kPanelTransformId = 9300011;
constexpr int32_t kPanelBehaviourId = 9300014;

Json ReadDescription(const std::string& path) { return test::ReadContentDescription(path); }

void BuildInto(const Json& description, const std::string& path) {
  ASSERT_TRUE(test::WriteBuiltSampleFile(description, path));
}

// The sample's data folder (its global managers, scripts and runtime) with
// the given level and shared assets.
void PlaceSample(const PlayerCopy& copy, const Json& level, const Json& assets) {
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  fs::copy_file(test::kSampleData + "/" + kGlobalManagersFileName, data + "/" + kGlobalManagersFileName);
  BuildInto(level, data + "/content0");
  BuildInto(assets, data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = std::string("/") + kScriptAssemblyFolderName + "/";
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + scripts + name, data + scripts + name);
}

// Plays until frame `frame` is captured; the log in `log`.
bool Capture(const PlayerCopy& copy, int32_t frame, Picture& picture, std::string& log) {
  const std::string shot = copy.Root() + "/frame" + std::to_string(frame) + ".png";
  const std::string logPath = copy.Root() + "/player.log";
  fs::remove(logPath);
  fs::remove(shot);
  test::RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame",
                              std::to_string(frame)},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << test::ReadWholeFile(logPath);
  // The player ends by itself once the picture is written.
  EXPECT_EQ(player.WaitForExit(), 0);
  log = test::ReadWholeFile(logPath);
  return test::ReadPicture(shot, picture);
}

Json* FindObject(Json& description, int32_t localId) { return test::FindDescribedObject(description, localId); }

// Where a world point lands in the picture (fractions from the top-left
// corner), for the sample's camera: at (0, 2.5, -6), turned down about x by
// its stored quaternion, 60 degrees of vertical view.
struct ScreenPoint {
  double x, y;
};
ScreenPoint Project(const Picture& picture, double wx, double wy, double wz) {
  const double qx = 0.1959765, qw = 0.98060858;
  const double angle = 2.0 * std::atan2(qx, qw);  // about +x
  const double dx = wx, dy = wy - 2.5, dz = wz + 6.0;
  // Into the camera's frame: turn back by the angle.
  const double cy = std::cos(angle) * dy + std::sin(angle) * dz;
  const double cz = -std::sin(angle) * dy + std::cos(angle) * dz;
  const double f = 1.0 / std::tan(30.0 * 3.14159265358979 / 180.0);
  const double aspect = static_cast<double>(picture.width) / picture.height;
  return {0.5 + 0.5 * (dx * f / aspect) / cz, 0.5 - 0.5 * (cy * f) / cz};
}

int32_t Difference(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST(SampleMovie, ThePanelBesideTheCubePlaysTheSamplesMovie) {
  // Frames stepped by a fixed capture rate, so that the two captures are a
  // second of the movie apart however fast the machine draws (by real time a
  // loaded machine showed nearly the same picture in both).
  Json level = ReadDescription(kSampleSources + "/content0.json");
  Json* behaviour = FindObject(level, kPanelBehaviourId);
  ASSERT_NE(behaviour, nullptr);
  (*behaviour)["scriptFields"] = {{"captureFramesPerSecond", {{"type", "Int32"}, {"value", 20}}}};
  PlayerCopy copy;
  PlaceSample(copy, level, ReadDescription(kSampleSources + "/assets0.json"));
  Picture early, late;
  std::string log;
  ASSERT_TRUE(Capture(copy, 8, early, log));
  EXPECT_NE(log.find("MoviePanel: playing a movie of 3 seconds, 128 x 64\n"), std::string::npos) << log;
  ASSERT_TRUE(Capture(copy, 28, late, log));
  ASSERT_EQ(early.width, late.width);
  ASSERT_EQ(early.height, late.height);
  // The panel's face (centre (3.4, 1.4, 1.0), 2.4 x 1.2, facing the camera):
  // points of its middle row change as the picture's bands drift.
  int32_t changed = 0;
  for (double u = -0.4; u <= 0.41; u += 0.2) {
    const ScreenPoint p = Project(early, 3.4 + u * 2.4, 1.4, 1.0 - 0.025);
    ASSERT_GT(p.x, 0.0);
    ASSERT_LT(p.x, 1.0);
    if (Difference(early.At(static_cast<float>(p.x), static_cast<float>(p.y)),
                   late.At(static_cast<float>(p.x), static_cast<float>(p.y))) > 24)
      ++changed;
  }
  EXPECT_GE(changed, 3);
  // The background in the top right corner stands.
  EXPECT_LE(Difference(early.At(0.97f, 0.03f), late.At(0.97f, 0.03f)), 6);
}

// The panel's sound: the sample played with SDL's disk audio driver writing
// the mix (48 kHz, 16-bit stereo, at about real time) into the test's
// folder. A second of the mix, from a quarter of a second after the tone
// begins, holds the movie's 330 Hz tone at its level, 0.5 in the movie times the
// emitter's volume 0.06 times sqrt(1/2) on each speaker for a sound without
// position (within what Vorbis at its lowest quality keeps), well above the
// neighbouring frequencies.
double ToneAmplitude(const std::string& raw, size_t first, size_t count, double hz) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < count; ++i) {
    int16_t left = 0;
    std::memcpy(&left, raw.data() + (first + i) * 4, 2);
    const double phase = 2.0 * 3.14159265358979 * hz * static_cast<double>(i) / 48000.0;
    re += left / 32768.0 * std::cos(phase);
    im -= left / 32768.0 * std::sin(phase);
  }
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

// The median of a tone's amplitude over `blocks` blocks of 100 ms (a whole
// number of cycles of every tone looked at) from `first`: the sound device
// writes at about real time, and on a loaded machine a starved mixer leaves
// short gaps of silence; the median is the level where the tone plays.
double MedianToneAmplitude(const std::string& raw, size_t first, size_t blocks, double hz) {
  std::vector<double> levels;
  for (size_t b = 0; b < blocks; ++b) levels.push_back(ToneAmplitude(raw, first + b * 4800, 4800, hz));
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

TEST(SampleMovie, ThePanelsEmitterPlaysTheMoviesTone) {
  PlayerCopy copy;
  PlaceSample(copy, ReadDescription(kSampleSources + "/content0.json"),
              ReadDescription(kSampleSources + "/assets0.json"));
  const std::string logPath = copy.Root() + "/player.log";
  const std::string rawPath = copy.Root() + "/mix.raw";
  test::Environment environment = test::PlayerEnvironment(copy.Root(), true);
  test::SetVariable(environment, "SDL_AUDIODRIVER", "disk");
  test::SetVariable(environment, "SDL_DISKAUDIOFILE", rawPath);
  test::RunningPlayer player({copy.Program(), "-log-file", logPath}, environment, copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, "MoviePanel: started")) << test::ReadWholeFile(logPath);
  // Four more seconds of the mix.
  const size_t startFrame = fs::exists(rawPath) ? static_cast<size_t>(fs::file_size(rawPath)) / 4 : 0;
  const auto deadline = test::Clock::now() + std::chrono::seconds(60);
  while (test::Clock::now() < deadline && static_cast<size_t>(fs::file_size(rawPath)) / 4 < startFrame + 4 * 48000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0);
  const std::string raw = test::ReadWholeFile(rawPath);
  const double expected = 0.5 * 0.06 * std::sqrt(0.5);
  // Where the tone begins (the first 50 ms holding half its level): the
  // movie hands its sound over once it has decoded a whole buffer.
  size_t onset = 0;
  while (onset + 2400 <= raw.size() / 4 && ToneAmplitude(raw, onset, 2400, 330.0) < expected / 2.0) onset += 2400;
  const size_t first = onset + 12000;
  ASSERT_GE(raw.size() / 4, first + 48000) << "the tone begins at frame " << onset << " of " << raw.size() / 4;
  const double tone = MedianToneAmplitude(raw, first, 10, 330.0);
  std::fprintf(stderr, "330 Hz at %.4f (expected %.4f, whole second %.4f); 290 Hz at %.4f, 370 Hz at %.4f\n", tone,
               expected, ToneAmplitude(raw, first, 48000, 330.0), MedianToneAmplitude(raw, first, 10, 290.0),
               MedianToneAmplitude(raw, first, 10, 370.0));
  EXPECT_GT(tone, expected * 0.85);
  EXPECT_LT(tone, expected * 1.1);
  for (double other : {250.0, 290.0, 370.0, 410.0})
    EXPECT_LT(MedianToneAmplitude(raw, first, 10, other), tone / 4.0) << other;
}

// The timing scene: the panel fills the view 2 units before the camera, its
// movie 30 frames at 10 a second (frame i a solid grey coding i) with 3
// seconds of sound, the player's frames stepped at 20 a second.
class MovieTiming : public ::testing::TestWithParam<int32_t> {};

TEST_P(MovieTiming, EachCaptureShowsTheFrameTheClockGivesWithinOneFrame) {
  video_test::MovieSpec spec;
  spec.pictureWidth = 64;
  spec.pictureHeight = 32;
  spec.frames = 30;
  spec.fpsNumerator = 10;
  // With sound, played by the panel's emitter: under a fixed capture rate
  // the pictures still follow the stepped frame clock.
  spec.seconds = 3.0;
  spec.rate = 16000;
  spec.channels = 1;
  const video_test::Bytes movie = video_test::MakeMovie(spec);
  std::string hex;
  for (uint8_t b : movie) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  Json assets = ReadDescription(kSampleSources + "/assets0.json");
  Json* texture = FindObject(assets, kMovieId);
  ASSERT_NE(texture, nullptr);
  texture->erase("movieFile");
  (*texture)["fields"]["movieBytes"] = hex;
  (*texture)["fields"]["loops"] = 0;
  Json level = ReadDescription(kSampleSources + "/content0.json");
  Json* panel = FindObject(level, kPanelEntityId);
  Json* placement = FindObject(level, kPanelTransformId);
  Json* behaviour = FindObject(level, kPanelBehaviourId);
  ASSERT_TRUE(panel != nullptr && placement != nullptr && behaviour != nullptr);
  // 2 units along the camera's view, turned as the camera is.
  const double angle = 2.0 * std::atan2(0.1959765, 0.98060858);
  (*placement)["fields"]["position"] = {{"x", 0.0}, {"y", 2.5 - 2.0 * std::sin(angle)}, {"z", -6.0 + 2.0 * std::cos(angle)}};
  (*placement)["fields"]["rotation"] = {{"x", 0.1959765}, {"y", 0.0}, {"z", 0.0}, {"w", 0.98060858}};
  (*placement)["fields"]["scale"] = {{"x", 4.0}, {"y", 2.0}, {"z", 0.05}};
  (*behaviour)["scriptFields"] = {{"captureFramesPerSecond", {{"type", "Int32"}, {"value", 20}}}};
  PlayerCopy copy;
  PlaceSample(copy, level, assets);
  Picture picture;
  std::string log;
  const int32_t frame = GetParam();
  ASSERT_TRUE(Capture(copy, frame, picture, log));
  std::smatch match;
  static const std::regex kStarted("MoviePanel: started at frame ([0-9]+)");
  ASSERT_TRUE(std::regex_search(log, match, kStarted)) << log;
  const int32_t started = std::stoi(match[1].str());
  // Seconds of movie at the captured frame: one twentieth per frame since
  // the movie started; frame i shows from i / 10.
  const int32_t expected = std::min(29, static_cast<int32_t>(std::floor((frame - started) / 20.0 * 10.0)));
  const uint8_t* centre = picture.At(0.5f, 0.5f);
  // Grey: the three channels agree.
  EXPECT_LE(std::abs(centre[0] - centre[2]), 3);
  const int32_t shown = video_test::FrameFromRed(centre[0]);
  EXPECT_LE(std::abs(shown - expected), 1) << "captured frame " << frame << ", movie started at frame " << started
                                           << ", red " << int(centre[0]);
}

INSTANTIATE_TEST_SUITE_P(Frames, MovieTiming, ::testing::Values(12, 25, 41),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Frame" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace orrery::sample_movie_tests

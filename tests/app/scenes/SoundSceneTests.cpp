// Sound through the player itself: the sample's level with a looping clip
// on an emitter, played with SDL's disk audio driver writing the mix to the
// test's folder as fast as the player makes it. The raw output (16-bit
// stereo, the engine's default software format) holds the clip at its
// level through the equal-power centre pan of a 2D mono sound, and the
// player quits cleanly while the sound plays. A behaviour that attaches a
// filter to an emitter and starts it in the same frame is heard through the
// filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "app/settings/SettingsManagerNames.h"
#include "audio/SoundAsset.h"
#include "objectstore/ObjectWorldNames.h"
#include "script/ScriptNames.h"

namespace orrery::sound_scene_tests {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;

constexpr int16_t kLevel = 16384;
constexpr uint32_t kRate = 48000;

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// A mono 16-bit WAV of a constant level.
std::vector<uint8_t> ConstantWave(uint32_t frames) {
  std::vector<uint8_t> pcm(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    pcm[i * 2] = static_cast<uint8_t>(kLevel & 0xff);
    pcm[i * 2 + 1] = static_cast<uint8_t>(kLevel >> 8);
  }
  std::vector<uint8_t> wave = PcmWaveHeader(16, kRate, static_cast<uint32_t>(pcm.size()), 1);
  std::memcpy(wave.data() + 44, pcm.data(), pcm.size());
  // The RIFF size as files give it (the block less its first 8 bytes).
  const uint32_t riff = static_cast<uint32_t>(wave.size() - 8);
  std::memcpy(wave.data() + 4, &riff, 4);
  return wave;
}

TEST(SoundScene, TheDiskDriverHoldsTheClipAtItsLevelAndThePlayerQuitsWhileItPlays) {
  PlayerCopy copy;
  EnsureContentObjectModel();
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  ASSERT_TRUE(test::WriteBuiltFile(ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/globalmanagers.json"),
                                   data + "/" + kGlobalManagersFileName));
  const std::string wavePath = copy.Root() + "/hum.wav";
  {
    const std::vector<uint8_t> wave = ConstantWave(24000);
    std::ofstream out(wavePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  }
  Json level = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/content0.json");
  // Only the hum sounds here: the sample's own ambience entity is left out.
  Json kept = Json::array();
  for (const Json& object : level["objects"]) {
    const int64_t id = object["localId"].get<int64_t>();
    if (id < 8100 || id > 8103) kept.push_back(object);
  }
  level["objects"] = kept;
  level["objects"].push_back(Json::parse(R"({"localId": 9100, "class": "EntityObject", "fields": {
      "name": "Hum source", "activeSelf": 1, "components": [{"classId": 4, "component": {"localId": 9101}},
      {"classId": 82, "component": {"localId": 9102}}]}})"));
  level["objects"].push_back(Json::parse(R"({"localId": 9101, "class": "TransformComponent",
      "fields": {"owner": {"localId": 9100}}})"));
  level["objects"].push_back(Json::parse(R"({"localId": 9102, "class": "SoundEmitterComponent",
      "fields": {"owner": {"localId": 9100}, "enabled": 1, "clip": {"localId": 9103}, "loop": 1}})"));
  Json clip = Json::parse(R"({"localId": 9103, "class": "SoundAsset", "fields": {"name": "Hum", "threeD": 0}})");
  clip["audioFile"] = wavePath;
  level["objects"].push_back(clip);
  ASSERT_TRUE(test::WriteBuiltFile(level, data + "/" + kFirstContentFileName));
  fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);

  const std::string logPath = copy.Root() + "/player.log";
  const std::string rawPath = copy.Root() + "/mix.raw";
  test::Environment environment = PlayerEnvironment(copy.Root(), true);
  test::SetVariable(environment, "SDL_AUDIODRIVER", "disk");
  test::SetVariable(environment, "SDL_DISKAUDIOFILE", rawPath);
  // Faster than real time (2 ms for each of the driver's blocks of some
  // 20 ms), yet bounded: without any wait the driver writes hundreds of
  // megabytes a second until the player has ended, gigabytes on a loaded
  // machine.
  test::SetVariable(environment, "SDL_DISKAUDIODELAY", "2");
  RunningPlayer player({copy.Program(), "-log-file", logPath}, environment, copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
  // Long enough for a few hundred milliseconds of sound however the
  // machine is loaded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         (!fs::exists(rawPath) || fs::file_size(rawPath) < static_cast<uintmax_t>(kRate) * 4 * 2))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.Signal(SIGTERM);
  const int code = player.WaitForExit();
  const std::string log = ReadWholeFile(logPath);
  EXPECT_EQ(code, 0) << log;
  EXPECT_FALSE(test::Contains(log, "audio result")) << log;

  // The first 30 seconds of the mix are more than the checks need.
  std::string raw(static_cast<size_t>(kRate) * 4 * 30, '\0');
  {
    std::ifstream in(rawPath, std::ios::binary);
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    raw.resize(static_cast<size_t>(in.gcount()));
  }
  ASSERT_GE(raw.size(), static_cast<size_t>(kRate) * 4) << log;
  // The centre pan of a mono sound gives each speaker sqrt(1/2) of it.
  const double expected = std::sqrt(0.5) * kLevel;
  size_t run = 0;
  size_t longest = 0;
  for (size_t f = 0; f + 4 <= raw.size(); f += 4) {
    int16_t left;
    int16_t right;
    std::memcpy(&left, raw.data() + f, 2);
    std::memcpy(&right, raw.data() + f + 2, 2);
    const bool at = std::abs(left - expected) <= 2.0 && std::abs(right - expected) <= 2.0;
    run = at ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // The loop plays on without a gap: far more than one pass of the clip.
  EXPECT_GT(longest, 24000u * 3) << "longest run at the clip's level: " << longest << " frames\n" << log;
}

// A mono 16-bit WAV of a 6 kHz sine at the clip level: a tone that each of
// the filters lets through in good part at its defaults.
std::vector<uint8_t> ToneWave(uint32_t frames) {
  std::vector<uint8_t> wave = PcmWaveHeader(16, kRate, frames * 2, 1);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(kLevel * std::sin(2.0 * 3.14159265358979323846 * 6000.0 * i / kRate)));
    std::memcpy(wave.data() + 44 + i * 2, &v, 2);
  }
  const uint32_t riff = static_cast<uint32_t>(wave.size() - 8);
  std::memcpy(wave.data() + 4, &riff, 4);
  return wave;
}

struct FilterCase {
  const char* name;
  const char* filterClass;
  const char* play;  // Play or PlayOneShot
};

class FilterAttachedAtPlay : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterAttachedAtPlay, TheEmitterIsHeardThroughTheFilter) {
  PlayerCopy copy;
  EnsureContentObjectModel();
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  // The sample's managers with the test's behaviour among the scripts.
  Json managers = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/globalmanagers.json");
  for (Json& object : managers["objects"]) {
    if (object["class"] == "ScriptManager") {
      object["fields"]["scriptAssets"].push_back(Json::parse(R"({"localId": 9200})"));
      object["fields"]["assemblyNames"].push_back("TurningCapture.dll");
    }
  }
  managers["objects"].push_back(Json::parse(R"({"localId": 9200, "class": "ScriptAsset", "fields": {
      "name": "FilterAtPlay", "className": "FilterAtPlay", "namespaceName": "SoundSceneTest",
      "assemblyName": "TurningCapture.dll"}})"));
  ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
  const std::string wavePath = copy.Root() + "/tone.wav";
  {
    const std::vector<uint8_t> wave = ToneWave(kRate * 20);
    std::ofstream out(wavePath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  }
  Json level = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/content0.json");
  // Nothing else sounds: the sample's ambience, its falling balls and its
  // movie panel are left out.
  Json kept = Json::array();
  for (const Json& object : level["objects"]) {
    const int64_t id = object["localId"].get<int64_t>();
    if ((id >= 8000 && id <= 8002) || (id >= 8100 && id <= 8103) || (id >= 9300010 && id <= 9300015)) continue;
    kept.push_back(object);
  }
  level["objects"] = kept;
  Json entity = Json::parse(R"({"localId": 9100, "class": "EntityObject", "fields": {
      "activeSelf": 1, "components": [{"classId": 4, "component": {"localId": 9101}},
      {"classId": 82, "component": {"localId": 9102}}, {"classId": 114, "component": {"localId": 9104}}]}})");
  entity["fields"]["name"] = std::string(GetParam().filterClass) + " " + GetParam().play;
  level["objects"].push_back(entity);
  level["objects"].push_back(Json::parse(R"({"localId": 9101, "class": "TransformComponent",
      "fields": {"owner": {"localId": 9100}}})"));
  level["objects"].push_back(Json::parse(R"({"localId": 9102, "class": "SoundEmitterComponent",
      "fields": {"owner": {"localId": 9100}, "enabled": 1, "clip": {"localId": 9103}, "loop": 1,
                 "playOnActivation": 0}})"));
  Json clip = Json::parse(R"({"localId": 9103, "class": "SoundAsset", "fields": {"name": "Tone", "threeD": 0}})");
  clip["audioFile"] = wavePath;
  level["objects"].push_back(clip);
  Json behaviour = Json::parse(R"({"localId": 9104, "class": "ScriptBehaviourComponent",
      "fields": {"owner": {"localId": 9100}, "enabled": 1, "script": {"localId": 9200}}})");
  behaviour["fields"]["script"]["file"] = kGlobalManagersFileName;
  level["objects"].push_back(behaviour);
  ASSERT_TRUE(test::WriteBuiltFile(level, data + "/" + kFirstContentFileName));
  fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = data + "/" + kScriptAssemblyFolderName;
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"}) {
    if (!fs::exists(scripts + "/" + name))
      fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
  }
  fs::copy_file(ORRERY_TEST_TURNING_SCRIPTS, scripts + "/TurningCapture.dll");

  const std::string logPath = copy.Root() + "/player.log";
  const std::string rawPath = copy.Root() + "/mix.raw";
  test::Environment environment = PlayerEnvironment(copy.Root(), true);
  test::SetVariable(environment, "SDL_AUDIODRIVER", "disk");
  test::SetVariable(environment, "SDL_DISKAUDIOFILE", rawPath);
  // At the pace of real time (the driver's own delay), so that frames and
  // the mix keep in step and the one-shot is still playing when listened to.
  RunningPlayer player({copy.Program(), "-log-file", logPath}, environment, copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, "FilterAtPlay: listening")) << ReadWholeFile(logPath);
  ASSERT_TRUE(test::Contains(ReadWholeFile(logPath), " attached, ")) << ReadWholeFile(logPath);
  // Everything the disk driver writes from here on was mixed well after the
  // play reached the engine.
  const uintmax_t from = fs::exists(rawPath) ? fs::file_size(rawPath) : 0;
  const uintmax_t wanted = from + static_cast<uintmax_t>(kRate) * 4;  // one second
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && (!fs::exists(rawPath) || fs::file_size(rawPath) < wanted))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.Signal(SIGTERM);
  const int code = player.WaitForExit();
  const std::string log = ReadWholeFile(logPath);
  EXPECT_EQ(code, 0) << log;
  EXPECT_FALSE(test::Contains(log, "audio result")) << log;

  const std::string raw = ReadWholeFile(rawPath);
  ASSERT_GE(raw.size(), wanted) << log;
  // The loudness of that second against the tone's own (a sine of the clip
  // level through the centre pan): a filter that cut the emitter off would
  // leave exactly nothing.
  double sum = 0.0;
  size_t count = 0;
  for (size_t at = static_cast<size_t>(from & ~uintmax_t{3}); at + 4 <= static_cast<size_t>(wanted); at += 4) {
    int16_t left;
    std::memcpy(&left, raw.data() + at, 2);
    sum += static_cast<double>(left) * left;
    ++count;
  }
  const double rms = std::sqrt(sum / static_cast<double>(count));
  const double toneRms = std::sqrt(0.5) * kLevel / std::sqrt(2.0);
  EXPECT_GT(rms, 0.1 * toneRms) << log;
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterAttachedAtPlay,
                         ::testing::Values(FilterCase{"LowPass", "LowPassFilterComponent", "Play"},
                                           FilterCase{"HighPass", "HighPassFilterComponent", "Play"},
                                           FilterCase{"Echo", "EchoFilterComponent", "Play"},
                                           FilterCase{"Distortion", "DistortionFilterComponent", "Play"},
                                           FilterCase{"LowPassOneShot", "LowPassFilterComponent", "PlayOneShot"}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::sound_scene_tests

// A level with particle effects through the real player: one effect's
// stored values are damaged (values that are not numbers, a value kind out
// of range, gradient key counts above eight, too many bursts), another is
// sound. The player reports the damaged one once, naming its file, the
// effect and the fields, and plays the level on until it is asked to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "PlayerProcess.h"
#include "particles/StoredEffectFields.h"

namespace orrery {
namespace {

using test::Contains;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;

// Two entities with effects (and transforms), the first one to be damaged.
std::string EffectLevel(const nlohmann::json* layout, const nlohmann::json& broken, const nlohmann::json& sound) {
  nlohmann::json objects = nlohmann::json::array();
  int32_t next = 1;
  for (const auto& [name, fields] : {std::pair<const char*, const nlohmann::json*>{"Broken", &broken},
                                     std::pair<const char*, const nlohmann::json*>{"Sound", &sound}}) {
    const int32_t entity = next++, transform = next++, effect = next++;
    objects.push_back({{"localId", entity},
                       {"class", "EntityObject"},
                       {"fields",
                        {{"name", name},
                         {"activeSelf", 1},
                         {"components",
                          {{{"classId", 4}, {"component", {{"localId", transform}}}},
                           {{"classId", 198}, {"component", {{"localId", effect}}}}}}}}});
    objects.push_back({{"localId", transform},
                       {"class", "TransformComponent"},
                       {"fields", {{"owner", {{"localId", entity}}}, {"children", nlohmann::json::array()}}}});
    nlohmann::json effectFields = *fields;
    effectFields["owner"] = {{"localId", entity}};
    objects.push_back({{"localId", effect}, {"class", "ParticleEffectComponent"}, {"fields", effectFields}});
  }
  nlohmann::json description = {{"objects", objects}};
  if (layout != nullptr) description["fieldLayouts"] = nlohmann::json::array({*layout});
  return description.dump();
}

// What a player run of a level left: its log, its output, its peak
// resident size just before it was asked to stop, its exit code.
struct PlayerRun {
  std::string log;
  std::string output;
  std::string errors;
  long peakKilobytes = -1;
  int exitCode = -1;
  int frames = -1;
};

// Runs the player windowless on the level for `milliseconds` after it
// started, then asks it to stop.
PlayerRun RunLevel(const std::vector<uint8_t>& bytes, int milliseconds) {
  PlayerRun run;
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  test::WriteText(copy.DataFolder() + "/content0", std::string(bytes.begin(), bytes.end()));
  const std::string logPath = copy.Root() + "/player.log";
  RunningPlayer player({copy.Program(), "-no-window", "-log-file", logPath}, PlayerEnvironment(copy.Root(), true),
                       copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath) << player.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  run.peakKilobytes = player.PeakResidentKilobytes();
  player.Signal(SIGTERM);
  run.exitCode = player.WaitForExit();
  run.log = ReadWholeFile(logPath);
  run.output = player.Output();
  run.errors = player.Errors();
  std::smatch frames;
  if (std::regex_search(run.log, frames, std::regex("The player stopped after ([0-9]+) frames")))
    run.frames = std::stoi(frames[1].str());
  return run;
}

TEST(ParticleLevelScene, DamagedEffectIsReportedOnceAndTheLevelPlaysOn) {
  const nlohmann::json none = nlohmann::json::object();
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(EffectLevel(nullptr, none, none));
  ASSERT_EQ(stored.fields.size(), 2u);
  particle_test::DamageEffectFields(stored.fields[0]);
  std::vector<uint8_t> bytes;
  LabeledString error;
  ContentBuildOverrides overrides;
  overrides.verify = false;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(EffectLevel(&stored.layout, stored.fields[0], stored.fields[1]), overrides,
                                            bytes, error))
      << error.CStr();

  const PlayerRun run = RunLevel(bytes, 200);
  EXPECT_EQ(run.exitCode, 0);
  const std::string& log = run.log;
  EXPECT_GE(run.frames, 1) << log;

  const std::string reports = log + run.output;
  const std::string marker = "Particle effect 'Broken'";
  const size_t first = log.find(marker);
  ASSERT_NE(first, std::string::npos) << reports;
  EXPECT_EQ(log.find(marker, first + 1), std::string::npos) << "reported twice:\n" << log;
  const std::string line = log.substr(first, log.find('\n', first) - first);
  EXPECT_TRUE(Contains(line, "content0")) << line;
  for (const std::string& field : particle_test::DamagedFieldNames()) EXPECT_TRUE(Contains(line, field)) << line;
  EXPECT_FALSE(Contains(reports, "Particle effect 'Sound'")) << reports;
  EXPECT_FALSE(Contains(run.errors, "Sanitizer")) << run.errors;
}

// The damaged level with values that would size buffers of gigabytes or
// spin the step for ever: a particle limit of 2^31 - 1, a rate of 1e30,
// four bursts of 65535, a playback speed of 1e30. The limit is lowered to
// the cap, the frame's sub-steps are capped, each reported once; the
// player stays within its memory bound and its frames go on.
TEST(ParticleLevelScene, HostileCountsAndSpeedsAreCappedReportedOnceAndFramesGoOn) {
  const nlohmann::json none = nlohmann::json::object();
  particle_test::StoredEffects stored = particle_test::StoredEffectsOf(EffectLevel(nullptr, none, none));
  ASSERT_EQ(stored.fields.size(), 2u);
  nlohmann::json& hostile = stored.fields[0];
  particle_test::DamageEffectFields(hostile);
  hostile["playback"]["speedFactor"] = 1e30;
  hostile["startValues"]["particleLimit"] = 2147483647;
  hostile["emissionCounter"]["amount"]["factor"] = 1e30;
  hostile["emissionCounter"]["burstsUsed"] = 4;
  for (int i = 0; i < 4; ++i) hostile["emissionCounter"]["burstParticles" + std::to_string(i)] = 65535;
  std::vector<uint8_t> bytes;
  LabeledString error;
  ContentBuildOverrides overrides;
  overrides.verify = false;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(EffectLevel(&stored.layout, hostile, stored.fields[1]), overrides, bytes,
                                            error))
      << error.CStr();

  const PlayerRun run = RunLevel(bytes, 4000);
  EXPECT_EQ(run.exitCode, 0);
  const std::string& log = run.log;
  EXPECT_GE(run.frames, 2) << log;
  const long peakKilobytes = run.peakKilobytes;
  RecordProperty("frames", std::to_string(run.frames));
  RecordProperty("peakKilobytes", std::to_string(peakKilobytes));
  // A million particles of about 60 bytes in two buffers, and the player.
  constexpr long kPeakBoundKilobytes = 512 * 1024;
  EXPECT_GT(peakKilobytes, 0);
  EXPECT_LT(peakKilobytes, kPeakBoundKilobytes);

  auto count = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Particle effect 'Broken' (file"), 1u) << log;
  const size_t first = log.find("Particle effect 'Broken' (file");
  ASSERT_NE(first, std::string::npos) << log;
  const std::string line = log.substr(first, log.find('\n', first) - first);
  EXPECT_TRUE(Contains(line, "startValues.particleLimit")) << line;
  EXPECT_EQ(count("Particle effect 'Broken': a frame asked for more than"), 1u) << log;
  EXPECT_FALSE(Contains(log + run.output, "Particle effect 'Sound'"));
  EXPECT_FALSE(Contains(run.errors, "Sanitizer")) << run.errors;
  EXPECT_FALSE(Contains(run.errors, "runtime error")) << run.errors;
}

}  // namespace
}  // namespace orrery

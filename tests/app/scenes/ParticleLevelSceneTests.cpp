// A level with particle effects through the real player: one effect's
// stored values are damaged (values that are not numbers, a value kind out
// of range, gradient key counts above eight, too many bursts), another is
// sound. The player reports the damaged one once, naming its file, the
// effect and the fields, and plays the level on until it is asked to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlayerProcess.h"
#include "app/display/ScreenCapture.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentToolStartup.h"
#include "particles/ParticleNames.h"
#include "particles/StoredEffectFields.h"

namespace orrery::particle_level_scene_tests {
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

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowBuildExitWaits = 4;
#else
constexpr int kSlowBuildExitWaits = 1;
#endif
const std::string kStoppedLine = "The player stopped after";

// Runs the player windowless on the level for `milliseconds` after it
// started, then asks it to stop. With `atLeastFrames`, a screen capture is
// scheduled for the frame after that, and the run ends by itself there (a
// frame of a million particles can take seconds on a loaded machine, so
// frames are waited for, not assumed to have come by a given time).
PlayerRun RunLevel(const std::vector<uint8_t>& bytes, int milliseconds, int atLeastFrames = 0) {
  PlayerRun run;
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  test::WriteText(copy.DataFolder() + "/content0", std::string(bytes.begin(), bytes.end()));
  const std::string logPath = copy.Root() + "/player.log";
  std::vector<std::string> arguments = {copy.Program(), "-no-window", "-log-file", logPath};
  const std::string capturePath = copy.Root() + "/frame.png";
  if (atLeastFrames > 0) {
    arguments.insert(arguments.end(),
                     {"-capture-file", capturePath, "-capture-frame", std::to_string(atLeastFrames + 1)});
  }
  RunningPlayer player(arguments, PlayerEnvironment(copy.Root(), true), copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath) << player.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (atLeastFrames > 0) {
    // The command-line capture ends the run once its frame came (the null
    // device reads back no picture, which is only said); the peak is then
    // the whole run's. A frame of a million particles at the capped
    // sub-steps takes about a second in the release build and some thirty
    // times that in the address build (no optimisation, every access
    // checked), where the frames asked for can take longer than one bound
    // of the player's exit: that build waits up to four such bounds.
    for (int wait = 1; wait < kSlowBuildExitWaits && !player.WaitForText(logPath, kStoppedLine); ++wait) {
    }
    run.exitCode = player.WaitForExit();
    run.peakKilobytes = player.PeakResidentKilobytes();
  } else {
    run.peakKilobytes = player.PeakResidentKilobytes();
    player.Signal(SIGTERM);
    run.exitCode = player.WaitForExit();
  }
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

  const PlayerRun run = RunLevel(bytes, 200, 1);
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

  const PlayerRun run = RunLevel(bytes, 4000, 2);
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

// Effects whose sub-effect references form a loop (an effect naming
// itself, A -> B -> A) or a chain of a thousand: the lifetime chain and the
// spawns are walked without a call frame per effect and stop on an effect
// already met, so the player's frames go on with a bounded stack and time.
struct SubEffectGraph {
  const char* name;
  int32_t effects;
  // Effect k's sub-effects (indices into the level's effects) by kind.
  std::vector<std::pair<int32_t, int32_t>> (*edges)(int32_t k, int32_t n);
};

std::string SubEffectLevel(const SubEffectGraph& graph) {
  nlohmann::json objects = nlohmann::json::array();
  const int32_t n = graph.effects;
  // Entity 3k + 1, transform 3k + 2, effect 3k + 3.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t entity = 3 * k + 1, transform = entity + 1, effect = entity + 2;
    objects.push_back({{"localId", entity},
                       {"class", "EntityObject"},
                       {"fields",
                        {{"name", "Effect" + std::to_string(k)},
                         {"activeSelf", 1},
                         {"components",
                          {{{"classId", 4}, {"component", {{"localId", transform}}}},
                           {{"classId", 198}, {"component", {{"localId", effect}}}}}}}}});
    objects.push_back({{"localId", transform},
                       {"class", "TransformComponent"},
                       {"fields", {{"owner", {{"localId", entity}}}, {"children", nlohmann::json::array()}}}});
    nlohmann::json sub = {{"switchedOn", 1}};
    for (const auto& [field, target] : graph.edges(k, n)) sub[kSubEffectFields[field]] = {{"localId", 3 * target + 3}};
    nlohmann::json fields = {{"owner", {{"localId", entity}}},
                             {"startValues", {{"lifeSeconds", {{"factor", 0.3}}}}},
                             {"emissionCounter", {{"amount", {{"factor", 40.0}}}}},
                             {"subEffects", sub}};
    objects.push_back({{"localId", effect}, {"class", "ParticleEffectComponent"}, {"fields", fields}});
  }
  return nlohmann::json({{"objects", objects}}).dump();
}

void PrintTo(const SubEffectGraph& graph, std::ostream* out) { *out << graph.name; }

class SubEffectGraphs : public ::testing::TestWithParam<SubEffectGraph> {};

TEST_P(SubEffectGraphs, LoopsAndLongChainsOfSubEffectsLeaveTheFramesGoingOn) {
  const SubEffectGraph& graph = GetParam();
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(SubEffectLevel(graph), ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  const PlayerRun run = RunLevel(bytes, 2000, 2);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_GE(run.frames, 2) << run.log;
  EXPECT_FALSE(Contains(run.errors, "Sanitizer")) << run.errors;
  EXPECT_FALSE(Contains(run.errors, "runtime error")) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubEffectGraphs,
    ::testing::Values(
        SubEffectGraph{"ItNamesItself", 1,
                       [](int32_t, int32_t) { return std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {4, 0}}; }},
        SubEffectGraph{"TwoNameEachOther", 2,
                       [](int32_t k, int32_t) { return std::vector<std::pair<int32_t, int32_t>>{{0, 1 - k}, {4, 1 - k}}; }},
        SubEffectGraph{"AChainOfAThousand", 1000,
                       [](int32_t k, int32_t n) {
                         return k + 1 < n ? std::vector<std::pair<int32_t, int32_t>>{{0, k + 1}, {5, k + 1}}
                                          : std::vector<std::pair<int32_t, int32_t>>{};
                       }}),
    [](const ::testing::TestParamInfo<SubEffectGraph>& info) { return std::string(info.param.name); });

// A level of the older family with hostile entities beside a sound one,
// through the player: "Fountain" (a volume emitter, its animation component
// and renderer) is sound; "Damaged" stores values that are not numbers, an
// infinite rate, a negative size, a renderer sheet of 65,536 x 65,536 tiles
// and a collider of non-numbers; "Flood" asks for 1e30 particles a second
// living 1e30 seconds; "Surface" is a mesh-surface emitter whose mesh
// reference names a transform. Each damage is repaired or refused with one
// report naming what it is, the reservation stays under its limit, and the
// frames go on.
nlohmann::json LegacyComponent(int32_t id, int32_t owner, const char* className, nlohmann::json fields) {
  fields["owner"] = {{"localId", owner}};
  return {{"localId", id}, {"class", className}, {"fields", fields}};
}

std::string LegacyLevel() {
  struct Part {
    int32_t classId;
    const char* className;
    nlohmann::json fields;
  };
  const nlohmann::json nan = "nan";
  const std::vector<std::pair<const char*, std::vector<Part>>> entities = {
      {"Fountain",
       {{15, "LegacyVolumeEmitterComponent",
         {{"rateLow", 40.0}, {"rateHigh", 40.0}, {"lifeLow", 1.0}, {"lifeHigh", 1.5}, {"sizeLow", 0.2}, {"sizeHigh", 0.3},
          {"velocityWorld", {{"x", 0.0}, {"y", 1.0}, {"z", 0.0}}}}},
        {12, "LegacyParticleAnimationComponent", {{"velocityKept", 0.9}, {"growth", 0.5}}},
        {26, "EmitterParticleRenderer", {{"enabled", 1}}}}},
      {"Damaged",
       {{15, "LegacyVolumeEmitterComponent",
         {{"rateLow", 10.0}, {"rateHigh", "inf"}, {"lifeLow", nan}, {"lifeHigh", 2.0}, {"sizeLow", -3.0},
          {"sizeHigh", 0.5}, {"velocitySpread", {{"x", nan}, {"y", 0.0}, {"z", 0.0}}}, {"inheritMotion", "-inf"}}},
        {12, "LegacyParticleAnimationComponent", {{"velocityKept", nan}, {"growth", "inf"}, {"removeWhenSpent", 1}}},
        {26, "EmitterParticleRenderer", {{"enabled", 1}, {"sheet", {{"columns", 65536}, {"rows", 65536}, {"playsPerLife", nan}}}}},
        {76, "EmitterParticleCollider", {{"bounceKept", nan}, {"lifeLostPerHit", "inf"}, {"removeBelowSpeed", nan}}}}},
      {"Flood",
       {{15, "LegacyVolumeEmitterComponent",
         {{"rateLow", 1e30}, {"rateHigh", 1e30}, {"lifeLow", 1e30}, {"lifeHigh", 1e30}}},
        {12, "LegacyParticleAnimationComponent", nlohmann::json::object()}}},
      {"Surface",
       {{87, "MeshSurfaceEmitter", {{"rateLow", 20.0}, {"rateHigh", 20.0}, {"surfaceMesh", {{"localId", 2}}}}}}}};
  nlohmann::json objects = nlohmann::json::array();
  int32_t next = 1;
  for (const auto& [name, parts] : entities) {
    const int32_t entity = next++, transform = next++;
    nlohmann::json components = {{{"classId", 4}, {"component", {{"localId", transform}}}}};
    nlohmann::json made = nlohmann::json::array();
    for (const Part& part : parts) {
      const int32_t id = next++;
      components.push_back({{"classId", part.classId}, {"component", {{"localId", id}}}});
      made.push_back(LegacyComponent(id, entity, part.className, part.fields));
    }
    objects.push_back({{"localId", entity},
                       {"class", "EntityObject"},
                       {"fields", {{"name", name}, {"activeSelf", 1}, {"components", components}}}});
    objects.push_back({{"localId", transform},
                       {"class", "TransformComponent"},
                       {"fields", {{"owner", {{"localId", entity}}}, {"children", nlohmann::json::array()}}}});
    for (nlohmann::json& object : made) objects.push_back(std::move(object));
  }
  return nlohmann::json({{"objects", objects}}).dump();
}

// Values that are not numbers are written through the stored layouts: the
// level without them is built and dumped, its layouts and complete fields
// taken, and the damaged values laid over those fields.
void RemoveTextValues(nlohmann::json& fields) {
  for (auto it = fields.begin(); it != fields.end();) {
    if (it->is_string()) {
      it = fields.erase(it);
      continue;
    }
    if (it->is_object()) RemoveTextValues(*it);
    ++it;
  }
}

bool BuildDamagedLevel(const std::string& text, std::vector<uint8_t>& bytes, std::string& failure) {
  nlohmann::json damaged = nlohmann::json::parse(text);
  nlohmann::json sound = damaged;
  for (nlohmann::json& object : sound["objects"]) RemoveTextValues(object["fields"]);
  LabeledString error;
  std::vector<uint8_t> soundBytes;
  std::string dumped;
  if (!BuildObjectStoreBytesFromText(sound.dump(), ContentBuildOverrides{}, soundBytes, error) ||
      !DumpObjectStoreBytes(soundBytes.data(), soundBytes.size(), "level", dumped, error)) {
    failure = error.CStr();
    return false;
  }
  const nlohmann::json dump = nlohmann::json::parse(dumped);
  damaged["fieldLayouts"] = nlohmann::json::array();
  for (const nlohmann::json& layout : dump["fieldLayouts"])
    for (int32_t typeId : {15, 12, 26, 76, 87})
      if (layout["typeId"] == typeId) damaged["fieldLayouts"].push_back({{"typeId", typeId}, {"layout", layout["layout"]}});
  for (nlohmann::json& object : damaged["objects"]) {
    if (object["class"] == "EntityObject" || object["class"] == "TransformComponent") continue;
    for (const nlohmann::json& stored : dump["objects"]) {
      if (stored["localId"] != object["localId"]) continue;
      nlohmann::json fields = stored["fields"];
      fields.update(object["fields"]);
      object["fields"] = fields;
    }
  }
  ContentBuildOverrides overrides;
  overrides.verify = false;
  if (!BuildObjectStoreBytesFromText(damaged.dump(), overrides, bytes, error)) {
    failure = error.CStr();
    return false;
  }
  return true;
}

TEST(LegacyParticleLevelScene, HostileOlderEmittersAreReportedOnceEachBesideASoundOneAndFramesGoOn) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  std::string failure;
  ASSERT_TRUE(BuildDamagedLevel(LegacyLevel(), bytes, failure)) << failure;
  const PlayerRun run = RunLevel(bytes, 2000, 2);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const std::string& log = run.log;
  EXPECT_GE(run.frames, 2) << log;
  RecordProperty("peakKilobytes", std::to_string(run.peakKilobytes));
  constexpr long kPeakBoundKilobytes = 512 * 1024;
  EXPECT_GT(run.peakKilobytes, 0);
  EXPECT_LT(run.peakKilobytes, kPeakBoundKilobytes);
  auto count = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string repaired = "Particle emitter on 'Damaged': stored values that cannot be used were repaired";
  EXPECT_EQ(count(repaired), 1u) << log;
  const size_t first = log.find(repaired);
  ASSERT_NE(first, std::string::npos) << log;
  const std::string line = log.substr(first, log.find('\n', first) - first);
  for (const char* field : {"rateHigh", "lifeLow", "sizeLow", "velocitySpread", "inheritMotion"})
    EXPECT_TRUE(Contains(line, field)) << field << " in " << line;
  EXPECT_EQ(count("a texture sheet of more than 4096 tiles (65536 x 65536)"), 1u) << log;
  EXPECT_EQ(count("Particle emitter on 'Fountain'"), 0u) << log;
  EXPECT_EQ(count("Particle emitter on 'Flood'"), 0u) << log;
  EXPECT_FALSE(Contains(run.errors, "Sanitizer")) << run.errors;
  EXPECT_FALSE(Contains(run.errors, "runtime error")) << run.errors;
}

}  // namespace
}  // namespace orrery::particle_level_scene_tests

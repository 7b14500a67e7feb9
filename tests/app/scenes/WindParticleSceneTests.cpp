// Wind sources pushing particles through the player itself: levels built in
// process hold wind sources and effects that emit a steady stream of small
// red particles at a point, with no launch speed; the frame is captured on
// the desktop OpenGL device. An effect with the force-zone record is blown
// into a streak along the source's forward axis (turned to +x, the screen's
// right); one without the record, or beyond a spherical source's radius,
// stays a single spot. A quad whose entity has a wind receiver is drawn by
// a shader that shows the wind vector it is given as its colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::wind_particle_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;

// The camera 4 units in front of the z = 0 plane, 60 degrees high, a window
// twice as wide as high (the particle scene's settings).
constexpr float kHalfHeight = 2.3094011f;
constexpr float kHalfWidth = 2.0f * kHalfHeight;
// Particles 0.4 across.
constexpr float kParticleSize = 0.4f;

nlohmann::json Ref(int32_t id) { return {{"localId", id}}; }

class LevelText {
 public:
  LevelText() {
    objects_ = nlohmann::json::array();
    objects_.push_back({{"localId", 100}, {"class", "LevelVisibilityManager"}});
    objects_.push_back({{"localId", 101}, {"class", "LevelRenderEnvironment"}});
    objects_.push_back({{"localId", 102}, {"class", "LightmapSetManager"}});
    const int32_t camera = Entity("Camera", {0.0f, 0.0f, -4.0f}, nullptr, 20, "CameraComponent",
                                  {{"enabled", 1},
                                   {"clearMode", 2},
                                   {"backgroundColor", {{"r", 0.0}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}}},
                                   {"nearClip", 0.3},
                                   {"farClip", 100.0},
                                   {"fieldOfView", 60.0}});
    (void)camera;
    const char* shader =
        "shader \"Test/Wind Particles\" {\n  params { particle_map \"Particle map\" texture 2d = \"white\"; }\n"
        "  alternative {\n    pass {\n      cull off;\n      inputs { vertex -> position; color -> color; texcoord "
        "-> texcoord0; }\n      stage particle_map { combine texture * primary, texture * primary; }\n    }\n  }\n}\n";
    objects_.push_back({{"localId", 9000}, {"class", "ShaderAsset"}, {"fields", {{"name", "Wind particles"}, {"text", shader}}}});
    objects_.push_back(
        {{"localId", 9001}, {"class", "MaterialAsset"}, {"fields", {{"name", "Wind particles"}, {"shader", Ref(9000)}}}});
  }
  // An entity with a transform at `position` (turned by `rotation` when
  // given) and one more component.
  int32_t Entity(const char* name, std::vector<float> position, const nlohmann::json* rotation, int32_t classId,
                 const char* className, nlohmann::json fields) {
    const int32_t entity = next_, transform = next_ + 1, component = next_ + 2;
    next_ += 10;
    objects_.push_back({{"localId", entity},
                        {"class", "EntityObject"},
                        {"fields",
                         {{"name", name},
                          {"activeSelf", 1},
                          {"components",
                           {{{"classId", 4}, {"component", Ref(transform)}},
                            {{"classId", classId}, {"component", Ref(component)}}}}}}});
    nlohmann::json transformFields = {{"owner", Ref(entity)},
                                      {"position", {{"x", position[0]}, {"y", position[1]}, {"z", position[2]}}}};
    if (rotation != nullptr) transformFields["rotation"] = *rotation;
    objects_.push_back({{"localId", transform}, {"class", "TransformComponent"}, {"fields", transformFields}});
    fields["owner"] = Ref(entity);
    objects_.push_back({{"localId", component}, {"class", className}, {"fields", fields}});
    return entity;
  }
  // A stream of red particles at (x, y, 0), with or without the force-zone
  // record.
  void Stream(float x, float y, bool forceZones) {
    nlohmann::json effect = {
        {"playback", {{"cycleSeconds", 100.0}, {"seed", 5}, {"repeats", 1}, {"inLocalSpace", 0}}},
        {"emitShape", {{"switchedOn", 0}}},
        {"emissionCounter", {{"switchedOn", 1}, {"amount", {{"factor", 2000.0}}}}},
        {"startValues",
         {{"lifeSeconds", {{"factor", 100.0}}},
          {"launchSpeed", {{"factor", 0.0}}},
          {"birthSize", {{"factor", kParticleSize}}},
          {"particleLimit", 200000},
          {"birthColor", {{"upperColor", {{"rgba", 4278190335u}}}, {"valueKind", 0}}},
          {"birthAngle", {{"factor", 0.0}}}}}};
    if (forceZones) effect["forceZones"] = {{"switchedOn", 1}, {"windScale", 1.0}};
    const int32_t entity = Entity("Stream", {x, y, 0.0f}, nullptr, 198, "ParticleEffectComponent", effect);
    // The renderer on the same entity.
    nlohmann::json& entityFields = FindObject(entity)["fields"];
    entityFields["components"].push_back({{"classId", 199}, {"component", Ref(entity + 3)}});
    objects_.push_back({{"localId", entity + 3},
                        {"class", "ParticleRenderComponent"},
                        {"fields",
                         {{"owner", Ref(entity)},
                          {"enabled", 1},
                          {"materials", {Ref(9001)}},
                          {"renderMode", 0},
                          {"maxScreenSize", 2.0}}}});
  }
  void WindSource(int32_t mode, std::vector<float> position, float radius, const nlohmann::json* rotation,
                  float strength = 1000.0f, float turbulence = 1.0f) {
    Entity("Wind", position, rotation, 182, "WindSourceBehaviour",
           {{"enabled", 1},
            {"mode", mode},
            {"radius", radius},
            {"strength", strength},
            {"turbulence", turbulence},
            {"gustAmplitude", 0.0},
            {"gustRate", 1.0}});
  }
  // A built-in quad at the origin with a wind receiver, drawn by a shader
  // whose red is wind.x / 4 and green wind.w / 4 (blue 0.5 shows the quad).
  void WindQuad() {
    const char* shader =
        "shader \"Test/Wind Colour\" {\n  params { wind \"Wind\" vector = (0, 0, 0, 0); }\n  alternative {\n"
        "    pass {\n      cull off;\n      program vtx {\n        variant \"opengl\" {\n          text `!!GLSL\n"
        "#ifdef VERTEX\nuniform mat4 orr_MatrixMVP;\nvoid main() { gl_Position = orr_MatrixMVP * gl_Vertex; }\n#endif\n"
        "#ifdef FRAGMENT\nuniform vec4 wind;\nvoid main() { gl_FragColor = vec4(clamp(wind.x * 0.25, 0.0, 1.0), "
        "clamp(wind.w * 0.25, 0.0, 1.0), 0.5, 1.0); }\n#endif\n`;\n          inputs { vertex -> position; }\n"
        "        }\n      }\n      program frg {\n        variant \"opengl\" {\n          text `!!GLSL\n"
        "#ifdef VERTEX\nuniform mat4 orr_MatrixMVP;\nvoid main() { gl_Position = orr_MatrixMVP * gl_Vertex; }\n#endif\n"
        "#ifdef FRAGMENT\nuniform vec4 wind;\nvoid main() { gl_FragColor = vec4(clamp(wind.x * 0.25, 0.0, 1.0), "
        "clamp(wind.w * 0.25, 0.0, 1.0), 0.5, 1.0); }\n#endif\n`;\n        }\n      }\n    }\n  }\n}\n";
    objects_.push_back({{"localId", 9010}, {"class", "ShaderAsset"}, {"fields", {{"name", "Wind colour"}, {"text", shader}}}});
    objects_.push_back(
        {{"localId", 9011}, {"class", "MaterialAsset"}, {"fields", {{"name", "Wind colour"}, {"shader", Ref(9010)}}}});
    const int32_t entity = next_, transform = next_ + 1, holder = next_ + 2, renderer = next_ + 3, receiver = next_ + 4;
    next_ += 10;
    objects_.push_back({{"localId", entity},
                        {"class", "EntityObject"},
                        {"fields",
                         {{"name", "Wind quad"},
                          {"activeSelf", 1},
                          {"components",
                           {{{"classId", 4}, {"component", Ref(transform)}},
                            {{"classId", 33}, {"component", Ref(holder)}},
                            {{"classId", 23}, {"component", Ref(renderer)}},
                            {{"classId", 193}, {"component", Ref(receiver)}}}}}}});
    objects_.push_back({{"localId", transform},
                        {"class", "TransformComponent"},
                        {"fields", {{"owner", Ref(entity)}, {"scale", {{"x", 2.0}, {"y", 2.0}, {"z", 2.0}}}}}});
    objects_.push_back({{"localId", holder},
                        {"class", "MeshHolderComponent"},
                        {"fields",
                         {{"owner", Ref(entity)},
                          {"mesh", {{"file", "resources/orrery_builtin.assets"}, {"localId", 10206}}}}}});
    objects_.push_back({{"localId", renderer},
                        {"class", "MeshRendererComponent"},
                        {"fields", {{"owner", Ref(entity)}, {"enabled", 1}, {"materials", {Ref(9011)}}}}});
    objects_.push_back({{"localId", receiver}, {"class", "WindReceiverComponent"}, {"fields", {{"owner", Ref(entity)}}}});
  }
  std::vector<uint8_t> Build() {
    EnsureContentObjectModel();
    std::vector<uint8_t> bytes;
    LabeledString error;
    const nlohmann::json description = {
        {"externalFiles", {{{"path", "assets0"}}, {{"path", "resources/orrery_builtin.assets"}}}}, {"objects", objects_}};
    EXPECT_TRUE(BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
    return bytes;
  }

 private:
  nlohmann::json& FindObject(int32_t id) {
    for (nlohmann::json& object : objects_)
      if (object["localId"] == id) return object;
    return objects_[0];
  }
  nlohmann::json objects_;
  int32_t next_ = 1000;
};

// Plays the level until frame 30 is captured (a steady stream has then been
// blown for a good part of a second) and reads the picture.
bool CaptureLevel(const std::vector<uint8_t>& level, Picture& picture, std::string& log) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_PARTICLE_SCENE);
  test::WriteText(copy.DataFolder() + "/content0", std::string(level.begin(), level.end()));
  const std::string logPath = copy.Root() + "/player.log";
  const std::string shot = copy.Root() + "/wind.png";
  test::RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame", "30"},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_EQ(player.WaitForExit(), 0);
  log = test::ReadWholeFile(logPath);
  return test::ReadPicture(shot, picture);
}

// The lit (red) pixels of the band of rows around world height y, as world
// x of the leftmost and rightmost, and whether any lit pixel lies outside
// the band.
struct Spread {
  float left = 1e9f;
  float right = -1e9f;
  bool any = false;
};

Spread RedSpread(const Picture& picture, float y0, float y1) {
  Spread spread;
  for (int32_t py = 0; py < picture.height; ++py) {
    const float y = kHalfHeight * (1.0f - 2.0f * (static_cast<float>(py) + 0.5f) / static_cast<float>(picture.height));
    if (y < y0 || y > y1) continue;
    for (int32_t px = 0; px < picture.width; ++px) {
      const uint8_t* rgb = picture.rgb.data() + (static_cast<size_t>(py) * picture.width + px) * 3;
      if (rgb[0] < 128 || rgb[1] > 60 || rgb[2] > 60) continue;
      const float x = kHalfWidth * (2.0f * (static_cast<float>(px) + 0.5f) / static_cast<float>(picture.width) - 1.0f);
      spread.left = std::min(spread.left, x);
      spread.right = std::max(spread.right, x);
      spread.any = true;
    }
  }
  return spread;
}

// A quarter turn about y: the forward axis (+z) becomes +x.
const nlohmann::json kForwardAlongX = {{"x", 0.0}, {"y", 0.70710678}, {"z", 0.0}, {"w", 0.70710678}};

TEST(WindParticleScene, ADirectionalSourceBlowsTheStreamAlongItsForwardAxis) {
  LevelText level;
  level.WindSource(0, {3.0f, -1.5f, 0.0f}, 1.0f, &kForwardAlongX);
  level.Stream(-3.0f, 0.8f, true);
  level.Stream(-3.0f, -0.8f, false);
  Picture picture;
  std::string log;
  ASSERT_TRUE(CaptureLevel(level.Build(), picture, log)) << log;
  const float half = 0.5f * kParticleSize + 0.1f;
  // Blown: from its spot to the right, in its own row only.
  const Spread blown = RedSpread(picture, 0.2f, 1.4f);
  ASSERT_TRUE(blown.any) << log;
  EXPECT_GT(blown.left, -3.0f - half);
  EXPECT_LT(blown.left, -3.0f + half);
  EXPECT_GT(blown.right, -3.0f + 1.0f);
  // Without the record: one spot.
  const Spread still = RedSpread(picture, -1.4f, -0.2f);
  ASSERT_TRUE(still.any);
  EXPECT_GT(still.left, -3.0f - half);
  EXPECT_LT(still.right, -3.0f + half);
  // Nothing was blown up or down out of the two rows.
  const Spread above = RedSpread(picture, 1.5f, kHalfHeight);
  const Spread between = RedSpread(picture, -0.15f, 0.15f);
  EXPECT_FALSE(above.any);
  EXPECT_FALSE(between.any);
}

TEST(WindParticleScene, ASphericalSourcesPushStopsAtItsRadius) {
  LevelText level;
  // The source 1.5 to the right of the upper stream, reaching 2 units: the
  // lower stream lies 2.3 from it.
  level.WindSource(1, {-0.5f, 0.8f, 0.0f}, 2.0f, nullptr);
  level.Stream(-2.0f, 0.8f, true);
  level.Stream(-2.0f, -1.0f, true);
  Picture picture;
  std::string log;
  ASSERT_TRUE(CaptureLevel(level.Build(), picture, log)) << log;
  const float half = 0.5f * kParticleSize + 0.1f;
  // Within reach: pulled toward the source's centre and past it (a pull
  // this strong, stepped frame by frame, throws some particles out again:
  // the force zones' own stepping).
  const Spread reached = RedSpread(picture, 0.3f, 1.3f);
  ASSERT_TRUE(reached.any) << log;
  EXPECT_GT(reached.right, -2.0f + 1.0f);
  // Out of reach: one spot.
  const Spread beyond = RedSpread(picture, -1.6f, -0.4f);
  ASSERT_TRUE(beyond.any);
  EXPECT_GT(beyond.left, -2.0f - half);
  EXPECT_LT(beyond.right, -2.0f + half);
}

TEST(WindReceiverScene, AMeshWithAWindReceiverShowsTheWindItIsGiven) {
  struct Run {
    bool source;
    uint8_t red, green;
  };
  // Wind (2, 0, 0, 2) with a source along +x of strength 2, turbulence 2
  // and no gusts: red and green 0.5; without a source both 0.
  for (const Run& run : {Run{true, 128, 128}, Run{false, 0, 0}}) {
    LevelText level;
    if (run.source) level.WindSource(0, {5.0f, 0.0f, 0.0f}, 1.0f, &kForwardAlongX, 2.0f, 2.0f);
    level.WindQuad();
    Picture picture;
    std::string log;
    ASSERT_TRUE(CaptureLevel(level.Build(), picture, log)) << log;
    const uint8_t* centre = picture.At(0.5f, 0.5f);
    EXPECT_NEAR(centre[0], run.red, 3) << (run.source ? "with" : "without") << " a source\n" << log;
    EXPECT_NEAR(centre[1], run.green, 3);
    EXPECT_NEAR(centre[2], 128, 3);
  }
}

}  // namespace
}  // namespace orrery::wind_particle_scene_tests

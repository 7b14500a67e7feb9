// The player on the OpenGL ES devices (-device-gles1, -device-gles2):
// the test's render scene (a lit cube drawn by fixed-function passes)
// captured on it, directly and through the command queue on a render
// thread, matches the desktop OpenGL device's capture of the same frame;
// so does the scene with the cube drawn by a program of its shader
// definition under the level's fog (GLSL on desktop, GLSL ES on ES 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include <fstream>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "ProgrammedScene.h"
#include "app/display/ScreenCapture.h"
#include "app/settings/SettingsManagerNames.h"
#include "render/loop/RenderLoopServices.h"

namespace orrery::gles_scene_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

class GlesPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    test::PlaceScene(ORRERY_TEST_RENDER_SCENE, data);
    PlayerCopy::AddSampleRuntime(data);
  }

  // Plays until the capture is written, after which the player ends by
  // itself; its exit code.
  int Play(const std::vector<std::string>& extra, const std::string& shot, const char* presentedText,
           const char* frame = "4") {
    const std::string logPath = copy_.Root() + "/player.log";
    std::vector<std::string> arguments = {copy_.Program(), "-log-file", logPath, "-capture-file", shot,
                                          "-capture-frame", frame};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunningPlayer player(arguments, PlayerEnvironment(copy_.Root(), true), copy_.Root());
    EXPECT_TRUE(player.Started());
    EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
    player.WaitForFile(shot);
    EXPECT_TRUE(player.WaitForText(logPath, presentedText)) << ReadWholeFile(logPath);
    const int code = player.WaitForExit();
    log_ = ReadWholeFile(logPath);
    return code;
  }

  // Pixels with a channel more than the tolerance apart.
  static size_t Differing(const Picture& a, const Picture& b, int tolerance) {
    size_t count = 0;
    for (size_t p = 0; p + 2 < a.rgb.size(); p += 3) {
      for (size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(a.rgb[p + c]) - static_cast<int>(b.rgb[p + c])) > tolerance) {
          ++count;
          break;
        }
      }
    }
    return count;
  }

  PlayerCopy copy_;
  std::string log_;
};

constexpr const char* kGlesPresented = "OpenGL ES 1.1 frames are presented";
constexpr const char* kDesktopPresented = "OpenGL frames are presented";

TEST_F(GlesPlayer, CaptureMatchesTheDesktopDeviceDirectAndThroughTheQueue) {
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented), 0) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
    SCOPED_TRACE(mode);
    const std::string shot = copy_.Root() + "/gles" + mode + ".png";
    ASSERT_EQ(Play({"-device-gles1", mode}, shot, kGlesPresented), 0) << log_;
    EXPECT_TRUE(Contains(log_, "OpenGL ES 1.1 fixed-function device created")) << log_;
    EXPECT_TRUE(Contains(log_, "no window system, drawing into")) << log_;
    EXPECT_FALSE(Contains(log_, "(at ")) << log_;
    Picture picture;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
    ASSERT_EQ(picture.width, desktop.width);
    ASSERT_EQ(picture.height, desktop.height);
    EXPECT_LE(Differing(picture, desktop, 6), desktop.rgb.size() / 3 / 100);
  }
}

constexpr const char* kGles2Presented = "OpenGL ES 2.0 frames are presented";

TEST_F(GlesPlayer, OpenGlEs2CaptureMatchesTheDesktopDeviceDirectAndThroughTheQueue) {
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented), 0) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
    SCOPED_TRACE(mode);
    const std::string shot = copy_.Root() + "/gles2" + mode + ".png";
    ASSERT_EQ(Play({"-device-gles2", mode}, shot, kGles2Presented), 0) << log_;
    EXPECT_TRUE(Contains(log_, "OpenGL ES 2.0 device created")) << log_;
    EXPECT_TRUE(Contains(log_, "no window system, drawing into")) << log_;
    EXPECT_FALSE(Contains(log_, "did not compile")) << log_;
    EXPECT_FALSE(Contains(log_, "did not link")) << log_;
    EXPECT_FALSE(Contains(log_, "(at ")) << log_;
    Picture picture;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
    ASSERT_EQ(picture.width, desktop.width);
    ASSERT_EQ(picture.height, desktop.height);
    EXPECT_LE(Differing(picture, desktop, 6), desktop.rgb.size() / 3 / 100);
  }
}

class GlesProgramPlayer : public GlesPlayer {
 protected:
  void SetUp() override { BuildScene(true); }
  // The render scene with the cube drawn by the programmed shader, under
  // the level's exponential fog or without fog.
  void BuildScene(bool fog) {
    ASSERT_TRUE(test::BuildProgrammedScene(copy_.DataFolder(), fog, test::ProgrammedShaderText()));
  }
};

TEST_F(GlesProgramPlayer, OpenGlEs2DrawsADefinitionsProgramUnderFogAsTheDesktopDeviceDoes) {
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented), 0) << log_;
  EXPECT_FALSE(Contains(log_, "(at ")) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  // The cube is drawn and fogged: its pixels lie between the tint's and
  // the fog's colour, not on the clear colour.
  size_t cube = 0;
  for (size_t p = 0; p + 2 < desktop.rgb.size(); p += 3) {
    if (desktop.rgb[p + 2] > 60 && desktop.rgb[p] > 60) ++cube;
  }
  EXPECT_GT(cube, desktop.rgb.size() / 3 / 50);
  for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
    SCOPED_TRACE(mode);
    const std::string shot = copy_.Root() + "/gles2" + mode + ".png";
    ASSERT_EQ(Play({"-device-gles2", mode}, shot, kGles2Presented), 0) << log_;
    EXPECT_TRUE(Contains(log_, "OpenGL ES 2.0 device created")) << log_;
    EXPECT_FALSE(Contains(log_, "did not compile")) << log_;
    EXPECT_FALSE(Contains(log_, "did not link")) << log_;
    EXPECT_FALSE(Contains(log_, "fog variant")) << log_;
    EXPECT_FALSE(Contains(log_, "(at ")) << log_;
    Picture picture;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
    ASSERT_EQ(picture.width, desktop.width);
    ASSERT_EQ(picture.height, desktop.height);
    EXPECT_LE(Differing(picture, desktop, 6), desktop.rgb.size() / 3 / 100);
  }
  // The fog shows: without it the cube's pixels are others.
  BuildScene(false);
  const std::string clearShot = copy_.Root() + "/desktop-clear.png";
  ASSERT_EQ(Play({"-direct-rendering"}, clearShot, kDesktopPresented), 0) << log_;
  Picture clear;
  ASSERT_TRUE(ReadPicture(clearShot, clear)) << log_;
  ASSERT_EQ(clear.rgb.size(), desktop.rgb.size());
  EXPECT_GT(Differing(clear, desktop, 12), desktop.rgb.size() / 3 / 50);
}

// The lit-surface test scene (eight spheres wearing the lit built-in
// shaders under a sun and a lamp, no shadows): its lit surfaces draw with
// their GLSL ES programs on OpenGL ES 2 as with their GLSL programs on
// desktop OpenGL.
class GlesLitPlayer : public GlesPlayer {
 protected:
  void SetUp() override {
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    test::PlaceScene(ORRERY_TEST_LIT_SCENE, data);
    PlayerCopy::AddSampleRuntime(data);
  }
};

TEST_F(GlesLitPlayer, OpenGlEs2DrawsTheLitBuiltinShadersAsTheDesktopDeviceDoes) {
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented), 0) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  const std::string shot = copy_.Root() + "/gles2.png";
  ASSERT_EQ(Play({"-device-gles2", "-direct-rendering"}, shot, kGles2Presented), 0) << log_;
  EXPECT_FALSE(Contains(log_, "did not compile")) << log_;
  EXPECT_FALSE(Contains(log_, "did not link")) << log_;
  EXPECT_FALSE(Contains(log_, "(at ")) << log_;
  Picture picture;
  ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
  ASSERT_EQ(picture.width, desktop.width);
  ASSERT_EQ(picture.height, desktop.height);
  const size_t pixels = desktop.rgb.size() / 3;
  const size_t differing = Differing(picture, desktop, 6);
  EXPECT_LE(differing, pixels / 100) << differing << " of " << pixels;
  // Sphere by sphere (a box of its radius around its centre): the specular
  // highlight of "Surface/Lit Specular" is lit per pixel as on desktop, which
  // the per-vertex fixed-function alternative is not.
  const float centres[8][2] = {{-7.5f, 2.5f}, {-2.5f, 2.5f}, {2.5f, 2.5f}, {7.5f, 2.5f},
                               {-7.5f, -2.5f}, {-2.5f, -2.5f}, {2.5f, -2.5f}, {7.5f, -2.5f}};
  for (const auto& centre : centres) {
    const int cx = static_cast<int>((0.5f + centre[0] / 21.064f) * static_cast<float>(desktop.width));
    const int cy = static_cast<int>((0.5f - centre[1] / 10.532f) * static_cast<float>(desktop.height));
    const int r = static_cast<int>(1.25f / 10.532f * static_cast<float>(desktop.height));
    size_t off = 0;
    size_t total = 0;
    for (int y = cy - r; y <= cy + r; ++y) {
      for (int x = cx - r; x <= cx + r; ++x) {
        if (x < 0 || y < 0 || x >= desktop.width || y >= desktop.height) continue;
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(desktop.width) + static_cast<size_t>(x)) * 3;
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) {
          worst = std::max(worst, std::abs(static_cast<int>(picture.rgb[at + c]) - static_cast<int>(desktop.rgb[at + c])));
        }
        off += worst > 6;
        ++total;
      }
    }
    EXPECT_LE(off, total / 50) << "sphere at " << centre[0] << ", " << centre[1];
  }
}

}  // namespace
}  // namespace orrery::gles_scene_tests

namespace orrery::gles_scene_tests {
namespace {

// The sample itself (its levels, scripts and runtime) on OpenGL ES 1.1:
// its texts and its smoke are drawn by the fixed-function alternative of
// the built-in unlit shaders, which must take the glyphs' coverage from the
// alpha-only atlas and the smoke's colour from its vertex colours, as the
// programs do on the desktop device.
class GlesSamplePlayer : public GlesPlayer {
 protected:
  void SetUp() override {
    const std::string data = copy_.DataFolder();
    PlayerCopy::AddContent(data);
    PlayerCopy::AddSampleRuntime(data);
    const std::string scripts = std::string("/") + kScriptAssemblyFolderName + "/";
    for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
      fs::copy_file(test::kSampleData + scripts + name, data + scripts + name);
    // The frames are stepped by a fixed clock (the movie panel's behaviour
    // sets it), so that both devices' captures show the same moment: by
    // real time a loaded machine had the balls and sparks elsewhere over
    // the title in the second run.
    ContentJson level = test::ReadContentDescription(std::string(ORRERY_TEST_SAMPLE_SOURCES) + "/content0.json");
    ContentJson* panel = test::FindDescribedObject(level, kSampleMoviePanelBehaviourId);
    ASSERT_NE(panel, nullptr);
    (*panel)["scriptFields"] = {{"captureFramesPerSecond", {{"type", "Int32"}, {"value", 30}}}};
    // The generated panel's picture waits for each frame: the same picture
    // at a frame on both devices.
    ContentJson* generated = test::FindDescribedObject(level, kSampleGeneratedPanelBehaviourId);
    ASSERT_NE(generated, nullptr);
    (*generated)["scriptFields"] = {{"waitForEachPicture", {{"type", "Bool"}, {"value", true}}}};
    // The terrain's ground stays (the ES 1.1 device draws it as its base
    // map lit per vertex); its trees and grass go. Without programs the
    // far trees' cards and the grass blades cannot be placed (the vertex
    // stage turns them to the camera), so that device draws neither, and it
    // lights the near trees per vertex, which moves their shading behind
    // the title by more than the texts' tolerance.
    ContentJson* driver = test::FindDescribedObject(level, kSampleTerrainDriverId);
    ASSERT_NE(driver, nullptr);
    (*driver)["scriptFields"]["treeBillboardDistance"] = {{"type", "Float32"}, {"value", 0.0}};
    (*driver)["scriptFields"]["treeMeshDistance"] = {{"type", "Float32"}, {"value", 0.0}};
    (*driver)["scriptFields"]["detailDistance"] = {{"type", "Float32"}, {"value", 0.0}};
    ASSERT_TRUE(test::WriteBuiltSampleFile(level, data + "/content0"));
  }

  // The sample's terrain driver behaviour (resources/sample/content0.json).
  static constexpr int32_t kSampleTerrainDriverId = 9800202;
  // The sample's movie panel behaviour.
  static constexpr int32_t kSampleMoviePanelBehaviourId = 9300014;
  // The sample's generated panel behaviour.
  static constexpr int32_t kSampleGeneratedPanelBehaviourId = 9400014;

  // A pixel within two of a red one (a falling ball, or its blended edge)
  // in either picture. The sample's balls fall with the frame times, so at
  // one frame number they need not be in the same place in two runs, and
  // they pass through the texts' regions.
  static bool NearABall(const Picture& a, const Picture& b, int x, int y) {
    for (const Picture* picture : {&a, &b}) {
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const int px = x + dx;
          const int py = y + dy;
          if (px < 0 || py < 0 || px >= picture->width || py >= picture->height) continue;
          const size_t at =
              (static_cast<size_t>(py) * static_cast<size_t>(picture->width) + static_cast<size_t>(px)) * 3;
          const int r = picture->rgb[at];
          const int g = picture->rgb[at + 1];
          const int bl = picture->rgb[at + 2];
          if (r > 60 && r > 2 * std::max(g, bl)) return true;
        }
      }
    }
    return false;
  }

  // Pixels of the rectangle (in pixels of a 1024 x 768 capture) more than
  // 24 apart in a channel, and the pixels compared; pixels near a ball are
  // not compared.
  static std::pair<size_t, size_t> DifferingIn(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    size_t count = 0;
    size_t total = 0;
    for (int y = y0; y < y1 && y < a.height; ++y) {
      for (int x = x0; x < x1 && x < a.width; ++x) {
        if (NearABall(a, b, x, y)) continue;
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 3;
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(static_cast<int>(a.rgb[at + c]) - static_cast<int>(b.rgb[at + c])));
        count += worst > 24 ? 1 : 0;
        ++total;
      }
    }
    return {count, total};
  }
};

// The smallest channel of a pixel: high only where the pixel is near white.
int Whiteness(const Picture& picture, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3;
  return std::min({picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]});
}

// The largest channel less the smallest: low only where the pixel is grey.
int Spread(const Picture& picture, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) * 3;
  return std::max({picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]}) - Whiteness(picture, x, y);
}

TEST_F(GlesSamplePlayer, TheSamplesTextsAndSmokeOnOpenGlEs11LookAsOnTheDesktopDevice) {
  // Frame 30: the smoke has risen by then.
  const std::string desktopShot = copy_.Root() + "/desktop.png";
  ASSERT_EQ(Play({"-direct-rendering"}, desktopShot, kDesktopPresented, "30"), 0) << log_;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(desktopShot, desktop)) << log_;
  const std::string shot = copy_.Root() + "/gles1.png";
  ASSERT_EQ(Play({"-device-gles1", "-direct-rendering"}, shot, kGlesPresented, "30"), 0) << log_;
  Picture picture;
  ASSERT_TRUE(ReadPicture(shot, picture)) << log_;
  ASSERT_EQ(picture.width, desktop.width);
  ASSERT_EQ(picture.height, desktop.height);
  ASSERT_EQ(desktop.width, 1024);
  ASSERT_EQ(desktop.height, 768);
  // The corner note (white screen text over the dark sky), the GUI box's
  // label and line, and the world title "Orrery" (light grey).
  struct Region {
    const char* name;
    int x0, y0, x1, y1;
  };
  for (const Region& r : {Region{"corner note", 16, 20, 370, 42}, Region{"GUI box texts", 16, 44, 176, 82},
                          Region{"title", 440, 72, 585, 120}}) {
    const auto [differing, total] = DifferingIn(picture, desktop, r.x0, r.y0, r.x1, r.y1);
    EXPECT_LE(differing, total / 50) << r.name << ": " << differing << " of " << total;
  }
  // The smoke (grey wisps whose colour and fading are vertex colours) left
  // of the cube, over the terrain's grass-green ground. The particles move
  // with the frame times, so the region is judged as a whole: nothing in it
  // is whiter than on the desktop device, and grey smoke shows in it (grey:
  // channels within 24 of each other and none dark, which the green ground
  // is not).
  int desktopWhitest = 0;
  int whitest = 0;
  int grey = 0;
  for (int y = 400; y < 580; ++y) {
    for (int x = 260; x < 350; ++x) {
      desktopWhitest = std::max(desktopWhitest, Whiteness(desktop, x, y));
      whitest = std::max(whitest, Whiteness(picture, x, y));
      grey += Whiteness(picture, x, y) < 130 && Whiteness(picture, x, y) >= 60 && Spread(picture, x, y) < 24 ? 1 : 0;
    }
  }
  EXPECT_LE(whitest, desktopWhitest + 16) << "the smoke is whiter than on the desktop device";
  EXPECT_GE(grey, 50) << "no grey smoke";
}

}  // namespace
}  // namespace orrery::gles_scene_tests

// Scripts move what the camera draws: the turning scene (tests/app/data/
// turning-scene.json and its level file turning-scene-level.json) is the
// render test's lit cube with the sample's own behaviour (OrbitClock, which
// turns its entity through the transform bindings) on the cube, and a
// capture behaviour (data/scripts/
// TwoFrameCapture.cs) on the camera that asks for a picture at two frames
// through the application bindings and then quits. The player runs on the
// desktop OpenGL device in SDL's offscreen driver and must end by itself;
// both pictures must show the lit cube on the background, and differ where
// the cube turned. A second scene's behaviour opens its own level again
// through the same bindings, by name and by index.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "app/window/MainWindow.h"
#include "particles/ParticleStepOracle.h"

namespace orrery::scripted_scene_tests {
namespace {

using test::Brightness;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

constexpr float kBackground[3] = {0.05f, 0.07f, 0.15f};
constexpr int kTolerance = 10;
// Two pixels differ when their channels differ by this much in sum.
constexpr int kDifferentBy = 30;
// A pixel of the lit face: this much brighter than the background.
constexpr float kLitAbove = 100.0f;

int Difference(const uint8_t* a, const uint8_t* b) {
  int sum = 0;
  for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c]));
  return sum;
}

// Pixels unlike the background (the cube, lit or not), and pixels of a lit
// face.
void CountCubePixels(const Picture& picture, int& cube, int& lit) {
  const uint8_t background[3] = {test::ToByte(kBackground[0]), test::ToByte(kBackground[1]),
                                 test::ToByte(kBackground[2])};
  cube = 0;
  lit = 0;
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
    if (Difference(&picture.rgb[i], background) > kDifferentBy) ++cube;
    if (Brightness(&picture.rgb[i]) > Brightness(background) + kLitAbove) ++lit;
  }
}

int CountChangedPixels(const Picture& a, const Picture& b) {
  int count = 0;
  for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3)
    if (Difference(&a.rgb[i], &b.rgb[i]) > kDifferentBy) ++count;
  return count;
}

// A copy of the player whose data folder holds the scene over the sample's
// assets, the engine library, the sample's scripts and the test's own.
class ScriptedScene {
 public:
  explicit ScriptedScene(const std::string& scene) {
    fs::create_directories(Data());
    test::PlaceScene(scene, Data());
    PlayerCopy::AddSampleRuntime(Data());
    const std::string scripts = Data() + "/" + kScriptAssemblyFolderName;
    for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
      fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
    fs::copy_file(ORRERY_TEST_TURNING_SCRIPTS, scripts + "/TurningCapture.dll");
  }
  std::string Data() const { return copy_.DataFolder(); }

  // Plays until the player ends by itself; its exit code (-1 when it did
  // not end in time) and its log.
  int Play(std::string& log, bool windowless = false) {
    const std::string logPath = copy_.Root() + "/player.log";
    std::vector<std::string> arguments = {copy_.Program(), "-log-file", logPath};
    if (windowless) arguments.push_back("-no-window");
    RunningPlayer player(arguments, PlayerEnvironment(copy_.Root(), true), copy_.Root());
    EXPECT_TRUE(player.Started());
    const int code = player.WaitForExit();
    log = ReadWholeFile(logPath);
    return code;
  }

 private:
  PlayerCopy copy_;
};

TEST(TurningMilestone, TwoCapturesFromAScriptShowTheCubeTurnedAndThePlayerQuitsByItself) {
  ScriptedScene scene(ORRERY_TEST_TURNING_SCENE);
  const std::string data = scene.Data();
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "TwoFrameCapture: both frames captured, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  Picture first;
  Picture second;
  ASSERT_TRUE(ReadPicture(data + "/turn-first.png", first)) << log;
  ASSERT_TRUE(ReadPicture(data + "/turn-second.png", second)) << log;
  const int pixels = kMainWindowMinimumWidth * kMainWindowMinimumWidth;
  for (const Picture* picture : {&first, &second}) {
    ASSERT_EQ(picture->width, kMainWindowMinimumWidth);
    ASSERT_EQ(picture->height, kMainWindowMinimumWidth);
    for (float corner : {0.02f, 0.98f}) {
      EXPECT_TRUE(test::NearColour(picture->At(corner, 0.02f), kBackground, kTolerance, "top corner"));
      EXPECT_TRUE(test::NearColour(picture->At(corner, 0.98f), kBackground, kTolerance, "bottom corner"));
    }
    // The cube covers a good part of the picture, one of its faces lit.
    int cube = 0;
    int lit = 0;
    CountCubePixels(*picture, cube, lit);
    EXPECT_GT(cube, pixels / 20);
    EXPECT_GT(lit, pixels / 100);
  }
  // The turn moved edges and changed the faces' lighting.
  EXPECT_GT(CountChangedPixels(first, second), pixels / 50);
}

// Entities made by a script as primitive shapes draw: a behaviour makes one
// of each of the five shapes in a row (tests/app/data/scripts/
// PrimitiveShapes.cs) under a sun from the right front, in a window twice as
// wide as high; each shape is drawn lit with the default material where it
// stands, and the background shows between them. A shape number outside
// the enumeration gives no entity.
TEST(PrimitiveEntities, EachShapeAScriptMakesDrawsLitWhereItStands) {
  ScriptedScene scene(ORRERY_TEST_PRIMITIVES_SCENE);
  const std::string data = scene.Data();
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  for (const char* shape : {"Sphere", "Capsule", "Cylinder", "Cube", "Plane"})
    EXPECT_TRUE(test::Contains(log, std::string("PrimitiveShapes: made ") + shape + "\n")) << log;
  EXPECT_TRUE(test::Contains(log, "PrimitiveShapes: shape 5 gives null")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  Picture picture;
  ASSERT_TRUE(ReadPicture(data + "/primitives.png", picture)) << log;
  ASSERT_EQ(picture.width, 2 * kMainWindowMinimumHeight);
  ASSERT_EQ(picture.height, kMainWindowMinimumHeight);
  const float background[3] = {0.1f, 0.1f, 0.3f};
  // The camera is 20 units away with a 30 degree high view: a unit across
  // is 1 / 21.436 of the width. The shapes stand 3 units apart from x = -6.
  const char* const names[] = {"sphere", "capsule", "cylinder", "cube", "plane"};
  for (int shape = 0; shape < 5; ++shape) {
    const float x = 0.5f + (-6.0f + 3.0f * static_cast<float>(shape)) / 21.436f;
    const uint8_t* middle = picture.At(x, 0.5f);
    EXPECT_GT(Brightness(middle), 2.0f * Brightness(picture.At(0.02f, 0.5f)))
        << names[shape] << " (" << int(middle[0]) << ", " << int(middle[1]) << ", " << int(middle[2]) << ")";
    EXPECT_TRUE(test::NearColour(picture.At(x + 1.5f / 21.436f, 0.5f), background, kTolerance,
                                 (std::string("beside the ") + names[shape]).c_str()));
  }
}

// A behaviour's fields of every stored kind (curves, gradients, GUI styles,
// arrays of styles and of nested objects among them), written by the
// content tool into the level file, reach the behaviour before it is
// created: it writes them to the log; a field renamed since declares its
// former name and finds the value stored under it. A reference to an
// object the file does not hold reads as null, one to an object of another
// class reads as null with a report.
//
// Every stored reference names the very object the level made: an entity,
// the behaviour's own entity, a transform, a renderer, a material of the
// level, a mesh of the shared assets, another behaviour, the behaviour
// itself, and (from a second level loaded beside the first) objects of the
// first level's file; each has the instance id of the object found in the
// scene by path, and no copy of an entity is made (two entities after the
// first level, three after the second).
TEST(StoredScriptFields, ABehaviourLoadsEveryStoredFieldKindFromItsLevelFile) {
  ScriptedScene scene(ORRERY_TEST_STORED_FIELDS_SCENE);
  std::string base = ORRERY_TEST_STORED_FIELDS_SCENE;
  base.resize(base.size() - std::string(".assets").size());
  char secondLevel[32];
  std::snprintf(secondLevel, sizeof(secondLevel), kLevelFileNameFormat, 1);  // level 1
  fs::copy_file(base + "-second.assets", scene.Data() + "/" + secondLevel);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(
      log,
      "StoredFieldsReport: flag=True small=200 count=-7 speed=2.5 precise=0.125 title=stored title mood=Stormy "
      "place=1,2,3 turn=0.5,0.5 area=1,2,30,40 margins=1,2,3,-4 matrix=5,2 box=1,1,1/2,3,4 tint=0.25,1 "
      "tint32=10,40 mask=2147483649 target=Cube missing=null notACamera=null settings=9,nested,4 "
      "ints=[1;-2;3] names=[alpha;;gamma] points=[1,0,0;0,1,0] targets=[Cube;null;Camera] weights=[0.5;1.5] "
      "words=[one;two]\n"))
      << log;
  EXPECT_TRUE(test::Contains(log, "field 'notACamera' refers to object")) << log;
  // Records, arrays of styles and of nested objects, and a field stored
  // under the name it had before.
  EXPECT_TRUE(test::Contains(
      log,
      "StoredFieldsReport records: curve=0:1;2:5 at1=3 at3=3 wraps=Clamp,Repeat fade=2/2 mid=127,127,0,255 "
      "look=panel/14/1/4/True/4,2/0.5/Cube looks=[first/9/0/0/False/0,0/0/null;second/0/0/8/False/0,0/0/null] "
      "waypoints=[5,way,0,0;1,end,2,3] renamed=from before\n"))
      << log;
  // The entities count the sample's session marker prefab and the two
  // tree prefabs of its terrain, which the shared assets hold.
  EXPECT_TRUE(test::Contains(log,
                             "StoredFieldsReport identity: target=same home=same entity=same transform=same "
                             "renderer=same material=same mesh=same partner=same self=same targets=same,same "
                             "partnerBack=same active=True entities=5\n"))
      << log;
  EXPECT_TRUE(test::Contains(log,
                             "StoredFieldsSecond identity: cube=same transform=same material=same report=same "
                             "own=same entity=same entities=6\n"))
      << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}

// A camera in a window wider than high (192 x 128) has the window's pixel
// size, aspect and screen conversions from the start: when its behaviour is
// created, on the first frame and on every frame after.
TEST(CameraPixelSize, ACameraHasTheWindowsSizeFromItsFirstFrame) {
  ScriptedScene scene(ORRERY_TEST_PIXEL_SIZE_SCENE);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  for (const char* when : {"created", "first frame", "frame 1", "frame 2", "frame 3"}) {
    EXPECT_TRUE(test::Contains(log, std::string("PixelSizeReport: ") + when +
                                        " pixels=192x128 aspect=1.5 ahead=96,64 viewport=0.5,0.5\n"))
        << when << "\n"
        << log;
  }
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}

// A script stored in its level's file opens that level again, by name and
// then by index in the background; levels that do not exist give null; the
// player quits by itself.
TEST(LevelReopening, AScriptOpensItsLevelByNameAndByIndexAndMissingLevelsGiveNull) {
  ScriptedScene scene(ORRERY_TEST_REOPEN_SCENE);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  // The behaviour of the level's file starts as any behaviour does, on the
  // first load and on each reopening: created, enabled, then its first
  // frame.
  size_t previous = 0;
  for (int opened = 0; opened < 3; ++opened) {
    const std::string count = "opened " + std::to_string(opened) + " times";
    for (const std::string& step : {"LevelReopener: created, " + count, "LevelReopener: enabled, " + count,
                                    "LevelReopener: level 'Reopen test' index 0 of 1, " + count}) {
      const size_t at = log.find(step, previous);
      ASSERT_NE(at, std::string::npos) << step << "\n" << log;
      previous = at;
    }
  }
  EXPECT_TRUE(test::Contains(log, "LevelReopener: missing levels give null and null")) << log;
  EXPECT_TRUE(test::Contains(log, "The level 'Nowhere' (index -1) cannot be loaded")) << log;
  EXPECT_TRUE(test::Contains(log, "LevelReopener: loading in the background, done: False")) << log;
  EXPECT_TRUE(test::Contains(log, "LevelReopener: done, quitting")) << log;
  // The fog turned on before each load is off when the level starts again.
  size_t fogOff = 0;
  for (size_t at = log.find("fog on when the level starts: False"); at != std::string::npos;
       at = log.find("fog on when the level starts: False", at + 1))
    ++fogOff;
  EXPECT_EQ(fogOff, 3u) << log;
  EXPECT_FALSE(test::Contains(log, "fog on when the level starts: True")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}

// A script's full collection returns in the player: every thread the player
// attached to the script runtime (the content loader, idle between loads)
// lets a collection stop it while it waits in the player's own code.
TEST(ScriptCollection, AScriptsFullCollectionReturnsAndThePlayerQuitsByItself) {
  ScriptedScene scene(ORRERY_TEST_COLLECT_SCENE);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "CollectingBehaviour: the collection returned, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}

// A level loads while a script thread keeps the script runtime's collector
// busy, and the behaviour of the loaded level makes 400,000 objects when it
// is made: the content loader waits for the main thread (on the level's
// shared content, then on the integration) in the collector-safe state, so
// no collection waits for it; the player neither aborts nor hangs, and quits
// by itself.
TEST(ScriptCollection, ALevelLoadsWhileAScriptThreadKeepsTheCollectorBusy) {
  ScriptedScene scene(ORRERY_TEST_BUSY_SCENE);
  std::string base = ORRERY_TEST_BUSY_SCENE;
  base.resize(base.size() - std::string(".assets").size());
  // The second level: its file and its shared content.
  fs::copy_file(base + "-second.assets", scene.Data() + "/content1");
  fs::copy_file(base + "-shared.assets", scene.Data() + "/assets1");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "BusyCollectorStarter: the collector is kept busy, opening the next level")) << log;
  EXPECT_TRUE(test::Contains(log, "HeavyConstructor: made 400000 objects, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}

// The graphics bindings in a played scene (data/graphics-scene*.json, data/
// scripts/GraphicsScene.cs): a behaviour makes a second camera that draws
// the cube on yellow into the monitor's render texture, turns the sun red on
// the white cube, and after a second of frame time turns the sun white and
// gives the cube its green material, asking for a picture after each
// change. The cube stands left of the monitor, which shows the second
// camera's picture.
int CountPixels(const Picture& picture, float x0, float x1, float y0, float y1, bool (*wanted)(const uint8_t*)) {
  int count = 0;
  for (int32_t y = static_cast<int32_t>(y0 * picture.height); y < static_cast<int32_t>(y1 * picture.height); ++y)
    for (int32_t x = static_cast<int32_t>(x0 * picture.width); x < static_cast<int32_t>(x1 * picture.width); ++x) {
      const uint8_t* rgb = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
      if (wanted(rgb)) ++count;
    }
  return count;
}

bool Reddish(const uint8_t* c) { return c[0] > c[1] + 60 && c[0] > c[2] + 60; }
bool Greenish(const uint8_t* c) { return c[1] > c[0] + 60 && c[1] > c[2] + 60; }
bool Yellowish(const uint8_t* c) { return c[0] > 180 && c[1] > 180 && c[2] < 80; }
bool Bluish(const uint8_t* c) { return c[2] > c[0] + 60 && c[2] > c[1] + 60; }

TEST(GraphicsScene, ASecondCameraLightColourAndMaterialChangedByScriptShowInBothPictures) {
  ScriptedScene scene(ORRERY_TEST_GRAPHICS_SCENE);
  const std::string data = scene.Data();
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "GraphicsScene: second camera draws into Monitor picture")) << log;
  EXPECT_TRUE(test::Contains(log, "GraphicsScene: both pictures asked for, quitting")) << log;
  EXPECT_TRUE(test::Contains(log, "GraphicsScene: 6 quality levels, selected 1, past the list 5, first named ")) << log;
  EXPECT_TRUE(test::Contains(log, "QualityLevels: there is no quality level 11; level 5 is used.")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  Picture first;
  Picture second;
  ASSERT_TRUE(ReadPicture(data + "/graphics-first.png", first)) << log;
  ASSERT_TRUE(ReadPicture(data + "/graphics-second.png", second)) << log;
  for (const Picture* picture : {&first, &second}) {
    ASSERT_EQ(picture->width, 192);
    ASSERT_EQ(picture->height, 128);
    EXPECT_TRUE(test::NearColour(picture->At(0.02f, 0.02f), kBackground, kTolerance, "top left corner"));
    EXPECT_TRUE(test::NearColour(picture->At(0.98f, 0.98f), kBackground, kTolerance, "bottom right corner"));
  }
  // The cube (left) and the monitor (right), in fractions of the picture.
  const float cube[4] = {0.22f, 0.5f, 0.25f, 0.75f};
  const float monitor[4] = {0.56f, 0.74f, 0.4f, 0.6f};
  auto in = [](const Picture& p, const float* r, bool (*wanted)(const uint8_t*)) {
    return CountPixels(p, r[0], r[1], r[2], r[3], wanted);
  };
  // First: the red sun lights the white cube red; no green anywhere.
  EXPECT_GT(in(first, cube, Reddish), 60);
  EXPECT_EQ(in(first, cube, Greenish), 0);
  // The monitor shows the second camera's yellow background and the red cube.
  EXPECT_GT(in(first, monitor, Yellowish), 60);
  EXPECT_GT(in(first, monitor, Reddish), 10);
  EXPECT_EQ(in(first, monitor, Greenish), 0);
  // Second: the green material under a white sun, on the screen and in the
  // monitor; the red is gone.
  EXPECT_GT(in(second, cube, Greenish), 60);
  EXPECT_EQ(in(second, cube, Reddish), 0);
  EXPECT_GT(in(second, monitor, Yellowish), 60);
  EXPECT_GT(in(second, monitor, Greenish), 10);
  EXPECT_EQ(in(second, monitor, Reddish), 0);
  // Third: the level's fog, turned on by the script, hides the cube in its
  // blue; the background is cleared, not fogged.
  Picture fogged;
  ASSERT_TRUE(ReadPicture(data + "/graphics-fogged.png", fogged)) << log;
  EXPECT_GT(in(fogged, cube, Bluish), 60);
  EXPECT_EQ(in(fogged, cube, Greenish), 0);
  EXPECT_TRUE(test::NearColour(fogged.At(0.02f, 0.02f), kBackground, kTolerance, "fogged top left corner"));
}

// Per-renderer materials in a played scene (data/material-copy-scene*.json,
// data/scripts/MaterialCopyScene.cs): two cubes share one stored white
// material under a white sun. Green set through the left cube's shared
// material shows on both; red set through its own material only on the left
// cube; blue set afterwards through the right cube's shared material only on
// the right one. Destroying the left cube's entity takes its copy along.
TEST(MaterialCopyScene, TintingOneCubesOwnMaterialLeavesTheOtherAndTheSharedOneStillChangesBoth) {
  ScriptedScene scene(ORRERY_TEST_MATERIAL_COPY_SCENE);
  const std::string data = scene.Data();
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "MaterialCopyScene: one shared material True")) << log;
  EXPECT_TRUE(test::Contains(log, "MaterialCopyScene: own is a copy True, named Shared lit surface (copy)")) << log;
  EXPECT_TRUE(test::Contains(log, "MaterialCopyScene: own again the same True, in the slot True, the other keeps the "
                                  "shared one True"))
      << log;
  EXPECT_TRUE(test::Contains(log, "MaterialCopyScene: every slot's own True")) << log;
  EXPECT_TRUE(test::Contains(log, "MaterialCopyScene: copy gone with its renderer True, shared kept True")) << log;
  EXPECT_TRUE(test::Contains(log, "MaterialCopyScene: done, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  // The two cubes, in fractions of the 192 x 128 picture.
  const float leftCube[4] = {0.2f, 0.49f, 0.3f, 0.7f};
  const float rightCube[4] = {0.51f, 0.8f, 0.3f, 0.7f};
  auto in = [](const Picture& p, const float* r, bool (*wanted)(const uint8_t*)) {
    return CountPixels(p, r[0], r[1], r[2], r[3], wanted);
  };
  Picture shared;
  Picture own;
  Picture after;
  ASSERT_TRUE(ReadPicture(data + "/copy-shared.png", shared)) << log;
  ASSERT_TRUE(ReadPicture(data + "/copy-own.png", own)) << log;
  ASSERT_TRUE(ReadPicture(data + "/copy-after.png", after)) << log;
  for (const Picture* picture : {&shared, &own, &after}) {
    ASSERT_EQ(picture->width, 192);
    ASSERT_EQ(picture->height, 128);
    EXPECT_TRUE(test::NearColour(picture->At(0.5f, 0.05f), kBackground, kTolerance, "between the cubes, above"));
  }
  // The shared material turned green: both cubes.
  EXPECT_GT(in(shared, leftCube, Greenish), 200);
  EXPECT_GT(in(shared, rightCube, Greenish), 200);
  EXPECT_EQ(in(shared, leftCube, Reddish) + in(shared, rightCube, Reddish), 0);
  // The left cube's own copy turned red: only the left cube.
  EXPECT_GT(in(own, leftCube, Reddish), 200);
  EXPECT_EQ(in(own, leftCube, Greenish), 0);
  EXPECT_GT(in(own, rightCube, Greenish), 200);
  EXPECT_EQ(in(own, rightCube, Reddish), 0);
  // The shared material turned blue: the right cube follows, the left keeps
  // its copy's red.
  EXPECT_GT(in(after, rightCube, Bluish), 200);
  EXPECT_EQ(in(after, rightCube, Greenish) + in(after, rightCube, Reddish), 0);
  EXPECT_GT(in(after, leftCube, Reddish), 200);
  EXPECT_EQ(in(after, leftCube, Bluish), 0);
}

// A trail behind a moving entity (data/trail-scene*.json, data/scripts/
// TrailMover.cs): a behaviour moves the entity from x = -2 to x = 1 in
// half-unit steps, one a frame, and asks for a picture two frames after
// the last step. The trail, 0.5 wide and white, lies along the path the
// entity took and nowhere else. The camera is 4 units away with a 60 degree
// high view.
TEST(TrailScene, ATrailLiesAlongThePathItsEntityMovedAndNowhereElse) {
  ScriptedScene scene(ORRERY_TEST_TRAIL_SCENE);
  const std::string data = scene.Data();
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "TrailMover: 7 points, lifetime 1000, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  Picture picture;
  ASSERT_TRUE(ReadPicture(data + "/trail.png", picture)) << log;
  const float halfHeight = 2.3094011f;
  const float halfWidth = halfHeight * static_cast<float>(picture.width) / static_cast<float>(picture.height);
  auto at = [&](float x, float y) { return picture.At(0.5f + 0.5f * x / halfWidth, 0.5f - 0.5f * y / halfHeight); };
  const float white[3] = {1.0f, 1.0f, 1.0f};
  struct Probe {
    const char* where;
    float x, y;
    bool trail;
  };
  const Probe probes[] = {
      {"near the start", -1.8f, 0.0f, true},
      {"half way", -0.5f, 0.0f, true},
      {"near the entity", 0.8f, 0.0f, true},
      {"inside its upper edge", -0.5f, 0.18f, true},
      {"inside its lower edge", -0.5f, -0.18f, true},
      {"above it", -0.5f, 0.45f, false},
      {"below it", -0.5f, -0.45f, false},
      {"before the start", -2.5f, 0.0f, false},
      {"ahead of the entity", 1.6f, 0.0f, false},
  };
  for (const Probe& probe : probes) {
    if (probe.trail) {
      EXPECT_TRUE(test::NearColour(at(probe.x, probe.y), white, 12, probe.where));
    } else {
      EXPECT_TRUE(test::NearColour(at(probe.x, probe.y), kBackground, kTolerance, probe.where));
    }
  }
}


// Assets made by a script (data/made-assets-scene*.json, data/scripts/
// MadeAssetsScene.cs): a panel mesh and a half red, half blue picture drawn
// on the screen; the second camera's view of it on yellow, blitted through
// a tint without red and read back; a green quad drawn vertex by vertex
// over the left half of a black target. The log holds what was read back,
// the picture shows the panel.
TEST(MadeAssetsScene, AMeshTextureAndMaterialMadeByScriptAreDrawnBlittedAndReadBack) {
  ScriptedScene scene(ORRERY_TEST_MADE_ASSETS_SCENE);
  const std::string data = scene.Data();
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "MadeAssetsScene: made a mesh of 4 vertices, a picture of ")) << log;
  EXPECT_TRUE(test::Contains(log, " PNG bytes starting PNG, listed shader found, built-in found")) << log;
  // Red through the tint is black, blue stays blue, yellow turns green.
  EXPECT_TRUE(test::Contains(log, "MadeAssetsScene: read back left 0,0,0 right 0,0,255 corner 0,255,0")) << log;
  EXPECT_TRUE(test::Contains(log, "MadeAssetsScene: drawn quad left 0,255,0 right 0,0,0, matrix depth 1 2 1")) << log;
  EXPECT_TRUE(test::Contains(log, "MadeAssetsScene: matrix stack full at 16, back to 1")) << log;
  auto count = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("The matrix stack is full"), 3u) << log;
  EXPECT_EQ(count("The matrix stack has nothing to restore"), 3u) << log;
  EXPECT_TRUE(test::Contains(log, "MadeAssetsScene: picture asked for, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  Picture picture;
  ASSERT_TRUE(ReadPicture(data + "/made-assets.png", picture)) << log;
  ASSERT_EQ(picture.width, 192);
  ASSERT_EQ(picture.height, 128);
  EXPECT_TRUE(test::NearColour(picture.At(0.02f, 0.02f), kBackground, kTolerance, "top left corner"));
  // The panel spans about 0.34 to 0.66 across (its left half red, its
  // right half blue) and 0.36 to 0.64 down.
  auto red = [](const uint8_t* c) { return c[0] > 200 && c[1] < 40 && c[2] < 40; };
  auto blue = [](const uint8_t* c) { return c[2] > 200 && c[0] < 40 && c[1] < 40; };
  EXPECT_GT(CountPixels(picture, 0.36f, 0.48f, 0.4f, 0.6f, red), 200);
  EXPECT_EQ(CountPixels(picture, 0.36f, 0.48f, 0.4f, 0.6f, blue), 0);
  EXPECT_GT(CountPixels(picture, 0.52f, 0.64f, 0.4f, 0.6f, blue), 200);
  EXPECT_EQ(CountPixels(picture, 0.52f, 0.64f, 0.4f, 0.6f, red), 0);
}

// A camera rendered into a cube texture held in memory, in a played level
// (data/cube-picture-scene*.json, data/scripts/CubePictureScene.cs): the eye
// stands at the origin with a box of its own colour 4 units along each axis
// and a white marker above the right box, towards -z. The behaviour fills
// the six faces with a marker colour, renders all faces but +Z, then +Z
// alone, and logs probe pixels after each; then the refused renders; then it
// draws a box renderer at once into a target of its own, and switches
// render textures off and on.
struct CubeProbe {
  const char* stage;
  const char* name;
  int rgb[3];
};

constexpr int kCubeBackground = 51;  // the eye's grey background
constexpr int kUntouched[3] = {128, 64, 191};
const CubeProbe kCubeProbes[] = {
    {"first", "+X centre", {255, 0, 0}},
    {"first", "-X centre", {0, 255, 0}},
    {"first", "+Y centre", {0, 0, 255}},
    {"first", "-Y centre", {255, 255, 0}},
    {"first", "+Z centre", {kUntouched[0], kUntouched[1], kUntouched[2]}},
    {"first", "-Z centre", {0, 255, 255}},
    {"first", "+X marker", {255, 255, 255}},
    {"first", "+X marker mirrored", {kCubeBackground, kCubeBackground, kCubeBackground}},
    {"first", "+X marker upside down", {kCubeBackground, kCubeBackground, kCubeBackground}},
    {"second", "+X centre", {255, 0, 0}},
    {"second", "-Y centre", {255, 255, 0}},
    {"second", "+Z centre", {255, 0, 255}},
    {"second", "-Z centre", {0, 255, 255}},
    {"second", "+X marker", {255, 255, 255}},
    {"after the refusals", "+X centre", {255, 0, 0}},
};

// The logged colour of a probe ("CubePictureScene: <stage> <name> = r g b").
bool LoggedProbe(const std::string& log, const CubeProbe& probe, int rgb[3]) {
  const std::string key = std::string("CubePictureScene: ") + probe.stage + " " + probe.name + " = ";
  const size_t at = log.find(key);
  if (at == std::string::npos) return false;
  return std::sscanf(log.c_str() + at + key.size(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

TEST(CubePictureScene, EachRenderedFaceShowsTheBoxOnItsSideAndMaskedOutFacesKeepTheirPixels) {
  ScriptedScene scene(ORRERY_TEST_CUBE_PICTURE_SCENE);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: all but the front face rendered True")) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: the front face rendered True")) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: the eye's field of view afterwards 60, aspect automatic True"))
      << log;
  for (const CubeProbe& probe : kCubeProbes) {
    int rgb[3] = {-1, -1, -1};
    ASSERT_TRUE(LoggedProbe(log, probe, rgb)) << probe.stage << " " << probe.name << "\n" << log;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(rgb[c], probe.rgb[c], 8) << probe.stage << " " << probe.name << " channel " << c;
    }
  }
  // The refusals: false and one report each.
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: without a texture False")) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: into RGBA pixels False")) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: from a camera that draws nothing False")) << log;
  auto count = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("A camera renders into a cube texture only when one is given."), 1u) << log;
  EXPECT_EQ(count("A camera renders into a cube texture only in 8-bit RGB or ARGB pixels (the texture's format is 4)."),
            1u)
      << log;
  EXPECT_EQ(count("cannot render into a cube texture."), 1u) << log;
  // The renderer drawn at once landed at its place in the unit square: the
  // left half, rows a quarter to three quarters up.
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: drawn at once left 255 0 right 0 0 top 0")) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: render textures off: made before True, after False, screen "
                                  "current True, made again False, switch False"))
      << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: render textures on: made again True, switch True")) << log;
  EXPECT_TRUE(test::Contains(log, "CubePictureScene: done, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}


// Particle effects through the real player on the null device
// (data/particle-oracle-scene*.json, data/scripts/ParticleOracleRun.cs): a
// looping effect (seed 42, 20 a second, lifetime 0.5 s, cycle 1 s) and a
// non-looping one (seed 7, 50 a second, lifetime 0.3 s, cycle 0.2 s),
// started by a behaviour once the frame clock runs at 50 frames a second,
// hold after each of 60 steps of 0.02 s the particles and the cycle time
// the step's rules (written out in particles/ParticleStepOracle.h) give;
// the non-looping one has no life left once its last particle died.
TEST(ParticleOracleScene, TheEffectsOfALevelPlayedByThePlayerHoldWhatTheRulesGiveStepByStep) {
  ScriptedScene scene(ORRERY_TEST_PARTICLE_ORACLE_SCENE);
  std::string log;
  EXPECT_EQ(scene.Play(log, true), 0) << log;
  EXPECT_TRUE(test::Contains(log, "ParticleOracleRun: started, playing False False")) << log;
  EXPECT_TRUE(test::Contains(log, "ParticleOracleRun: done, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  const Vector3 none = Vector3::Zero();
  particle_test::Oracle looping(42, 20.0f, 2.0f, 0.5f, 1.0f, none, true, 1.0f, true);
  particle_test::Oracle once(7, 50.0f, 2.0f, 0.3f, 1.0f, none, true, 0.2f, false);
  int32_t steps = 0;
  int32_t lifeEndedAt = -1;
  for (size_t at = log.find("ParticleOracleRun: step "); at != std::string::npos;
       at = log.find("ParticleOracleRun: step ", at + 1)) {
    std::istringstream line(log.substr(at + 24, log.find('\n', at) - at - 24));
    int32_t step = 0, loopingCount = -1, onceCount = -1;
    float loopingTime = -1.0f, onceTime = -1.0f, delta = 0.0f;
    std::string word, alive;
    line >> step >> word >> loopingCount >> loopingTime >> word >> onceCount >> onceTime >> alive >> word >> delta;
    ASSERT_EQ(step, steps + 1) << log.substr(at, 200);
    steps = step;
    EXPECT_FLOAT_EQ(delta, 0.02f) << "step " << step;
    looping.Frame(none, none, 0.02f);
    once.Frame(none, none, 0.02f);
    EXPECT_EQ(loopingCount, looping.Count()) << "step " << step;
    EXPECT_EQ(onceCount, once.Count()) << "step " << step;
    EXPECT_FLOAT_EQ(loopingTime, looping.Time()) << "step " << step;
    EXPECT_FLOAT_EQ(onceTime, once.Time()) << "step " << step;
    if (lifeEndedAt < 0 && alive == "False") lifeEndedAt = step;
  }
  EXPECT_EQ(steps, 60) << log;
  // The cycle ends at 0.2 s; its last particle lives 0.3 s more.
  EXPECT_GE(lifeEndedAt, 23);
  EXPECT_LE(lifeEndedAt, 27);
}

}  // namespace
}  // namespace orrery::scripted_scene_tests

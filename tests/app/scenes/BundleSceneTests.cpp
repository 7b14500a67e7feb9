// Content bundles in the player: a scene whose behaviour (data/scripts/
// BundleVisitor.cs) opens a bundle file the content tool made (an asset
// file and a level), loads assets from it by name and script type, opens
// the bundle's level in the background and waits on it in a coroutine,
// unloads the bundle with its objects, then makes a bundle of the same
// content from bytes on the loader (LZMA-compressed, a second format
// version), waits on that, and unloads it keeping what it loaded. The
// player runs headless on the null device and must end by itself; the log
// says what each step saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PlayerProcess.h"

namespace orrery::bundle_scene_tests {
namespace {

using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

TEST(BundledContent, AScriptOpensBundlesLoadsTheirAssetsAndLevelAndUnloadsThem) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(ORRERY_TEST_BUNDLE_SCENE, data);
  fs::copy_file(ORRERY_TEST_PLAIN_BUNDLE, data + "/quarry.bundle");
  fs::copy_file(ORRERY_TEST_LZMA_BUNDLE, data + "/quarry-lzma.bundle");
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);

  const std::string logPath = copy.Root() + "/player.log";
  RunningPlayer player({copy.Program(), "-log-file", logPath, "-no-window"}, PlayerEnvironment(copy.Root(), true),
                       copy.Root());
  ASSERT_TRUE(player.Started());
  EXPECT_EQ(player.WaitForExit(), 0);
  const std::string log = ReadWholeFile(logPath);
  const char* const expected[] = {
      "BundleVisitor: a missing bundle gives null",
      "BundleVisitor: no bytes give null, no path null, no operation no object",
      "BundleVisitor: misuse: no type refused, no type for all refused, no name True, "
      "contains no name False",
      "BundleVisitor: opened 'quarry', contains LANTERN: True",
      "BundleVisitor: lantern 'Lantern', its transform True, oil 'Lamp oil', nothing named rock: True",
      "BundleVisitor: all entities: 1, all assets: 3",
      "BundleVisitor: the level can be opened: True",
      "BundleVisitor: level loaded: True, the floor is there: True",
      // The entities count the sample's session marker prefab and its two
      // tree prefabs (the terrain's tree kinds) of the shared assets.
      "BundleVisitor: stored references: lantern same, floor same, floor renderer same, entities 7\n",
      "BundleVisitor: unloaded with its objects: lantern gone True, floor gone True, level still openable False",
      "BundleVisitor: from bytes, done at once: False",
      "BundleVisitor: from bytes, done True, progress 1, on the main thread True, bundle 'quarry-lzma'",
      "BundleVisitor: unloaded keeping its objects: lantern kept 'Lantern', bundle gone True",
      "BundleVisitor: bytes that are no bundle: done True, bundle none",
      "BundleVisitor: done, quitting",
  };
  for (const char* line : expected) EXPECT_TRUE(test::Contains(log, line)) << line << "\n" << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
}

}  // namespace
}  // namespace orrery::bundle_scene_tests

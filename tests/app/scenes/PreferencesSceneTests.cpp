// Preferences in the player: a scene whose behaviour (data/scripts/
// PreferenceVisitor.cs) stores one value of each kind on the first run and
// reads them back on the second, in the settings store of the content's
// company and product below the test's own settings folder; it also finds
// an object of the content by its path. The player runs headless on the
// null device and must end by itself; the log says what each run saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PlayerProcess.h"

namespace orrery::preferences_scene_tests {
namespace {

using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

TEST(ContentPreferences, ValuesAScriptStoresAreThereOnThePlayersNextRun) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(ORRERY_TEST_PREFERENCES_SCENE, data);
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);

  std::string logs[2];
  for (int run = 0; run < 2; ++run) {
    const std::string logPath = copy.Root() + "/player-" + std::to_string(run) + ".log";
    RunningPlayer player({copy.Program(), "-log-file", logPath, "-no-window"}, PlayerEnvironment(copy.Root(), true),
                         copy.Root());
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    logs[run] = ReadWholeFile(logPath);
  }
  EXPECT_TRUE(test::Contains(logs[0], "PreferenceVisitor: first run, stored True, has runs True")) << logs[0];
  EXPECT_TRUE(test::Contains(logs[1], "PreferenceVisitor: run 2, volume 0.5, keeper 'Lantern Keeper'")) << logs[1];
  for (const std::string& log : logs) {
    EXPECT_TRUE(test::Contains(log, "PreferenceVisitor: by path: 'PreferenceVisitor', wrong type null: True, "
                                     "missing null: True"))
        << log;
    EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  }
  // The store is the content's own, in the test's settings folder.
  EXPECT_TRUE(fs::exists(copy.Root() + "/config/orrery-player/Orrery Project/Orrery Preferences Test/values.orrs"));
}

}  // namespace
}  // namespace orrery::preferences_scene_tests

// What the command line asks of a whole run, through the real player on a
// small scene built by the content tool (tests/app/data/render-scene*.json)
// in SDL's offscreen driver: the capture's file is the user's (relative to
// the folder the player was started in) and its run ends once it is
// written; a screen size given for one run is not stored for the next; a
// player started through a symbolic link plays the data folder beside the
// link; without a sound device the run goes on in silence.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "app/display/ScreenCapture.h"
#include "app/window/MainWindow.h"
#include "core/log/Log.h"

namespace orrery::command_line_run_tests {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::HelperProcessResult;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;

// The scene's own window: twice as wide as high, at the window's minimum
// height.
constexpr int32_t kSceneWidth = 2 * kMainWindowMinimumHeight;
constexpr int32_t kSceneHeight = kMainWindowMinimumHeight;
// Long enough for a start-up under a sanitizer on a loaded machine; a run
// that does not end by itself is killed then, and fails.
constexpr std::chrono::milliseconds kRunLimit{150000};

class CommandLineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    test::PlaceScene(ORRERY_TEST_RENDER_SCENE, copy_.DataFolder());
    PlayerCopy::AddSampleRuntime(copy_.DataFolder());
  }
  // Runs `program` with the arguments in `folder` (the current folder of
  // the run) until it ends by itself.
  HelperProcessResult RunIn(const std::string& folder, const std::string& program,
                            const std::vector<std::string>& arguments) {
    fs::create_directories(folder);
    std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder, program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test::RunHelperProcess(command, PlayerEnvironment(copy_.Root(), true), kRunLimit);
  }
  std::string Log() const { return ReadWholeFile(copy_.Root() + "/player.log"); }
  std::vector<std::string> WithLog(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-log-file", copy_.Root() + "/player.log"});
    return arguments;
  }

  PlayerCopy copy_;
};

TEST_F(CommandLineRun, ARelativeCaptureFileLandsInTheCurrentFolderAndTheRunEndsOnceItIsWritten) {
  const std::string work = copy_.Root() + "/work";
  const HelperProcessResult result =
      RunIn(work, copy_.Program(), WithLog({"-capture-file", "shot.png", "-capture-frame", "3"}));
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut) << "the run did not end by itself\n" << Log();
  EXPECT_EQ(result.exitCode, 0) << Log() << result.errors;
  EXPECT_TRUE(fs::exists(work + "/shot.png")) << Log();
  EXPECT_FALSE(fs::exists(copy_.DataFolder() + "/shot.png"));
  EXPECT_TRUE(Contains(Log(), "The screen capture was written to " + work + "/shot.png")) << Log();
  Picture picture;
  ASSERT_TRUE(ReadPicture(work + "/shot.png", picture));
  EXPECT_EQ(picture.width, kSceneWidth);
  EXPECT_EQ(picture.height, kSceneHeight);
}

// Every settings file the runs of this test wrote, as one text.
std::string StoredSettings(const std::string& root) {
  std::string all;
  if (!fs::exists(root + "/config")) return all;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root + "/config"))
    if (entry.is_regular_file()) all += ReadWholeFile(entry.path().string());
  return all;
}

TEST_F(CommandLineRun, AScreenSizeAndQualityLevelGivenOnTheCommandLineHoldForTheirRunOnly) {
  const std::string work = copy_.Root() + "/work";
  const HelperProcessResult sized =
      RunIn(work, copy_.Program(),
            WithLog({"-width", "400", "-height", "240", "-quality-level", "2", "-capture-file", "sized.png",
                     "-capture-frame", "3"}));
  ASSERT_EQ(sized.exitCode, 0) << Log() << sized.errors;
  Picture picture;
  ASSERT_TRUE(ReadPicture(work + "/sized.png", picture)) << Log();
  EXPECT_EQ(picture.width, 400);
  EXPECT_EQ(picture.height, 240);
  // Nothing of what was asked for one run went into the user's settings.
  const std::string stored = StoredSettings(copy_.Root());
  EXPECT_FALSE(Contains(stored, "quality")) << stored;
  EXPECT_FALSE(Contains(stored, "400")) << stored;

  // The next plain run plays at the content's own size again.
  const HelperProcessResult plain =
      RunIn(work, copy_.Program(), WithLog({"-capture-file", "plain.png", "-capture-frame", "3"}));
  ASSERT_EQ(plain.exitCode, 0) << Log() << plain.errors;
  ASSERT_TRUE(ReadPicture(work + "/plain.png", picture)) << Log();
  EXPECT_EQ(picture.width, kSceneWidth);
  EXPECT_EQ(picture.height, kSceneHeight);
}

// The log names the render devices this player has once, tries none it
// lacks, and lists the driver's extensions only when asked.
TEST_F(CommandLineRun, TheLogNamesThePlayersDevicesAndListsExtensionsOnlyWhenAsked) {
  const std::string work = copy_.Root() + "/work";
  for (const bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "-detailed-log" : "plain");
    std::vector<std::string> arguments = {"-capture-file", "shot.png", "-capture-frame", "2"};
    if (detailed) arguments.push_back("-detailed-log");
    const HelperProcessResult result = RunIn(work, copy_.Program(), WithLog(arguments));
    const std::string log = Log();
    ASSERT_EQ(result.exitCode, 0) << log << result.errors;
    const std::string devices = "The render devices of this player: OpenGL, OpenGL ES 1.1, OpenGL ES 2, null\n";
    EXPECT_EQ(log.find(devices), log.rfind(devices)) << log;
    EXPECT_NE(log.find(devices), std::string::npos) << log;
    EXPECT_FALSE(Contains(log, "Direct3D")) << log;
    EXPECT_FALSE(Contains(log, "No graphics device of kind")) << log;
    EXPECT_EQ(Contains(log, "GL_ARB_vertex_buffer_object"), detailed) << log;
    EXPECT_EQ(Contains(log, "(listed with -detailed-log)"), !detailed) << log;
  }
}

// The folder the user put beside a link to the player is the one played,
// not the one beside the program file the link leads to.
TEST(PlayerThroughALink, PlaysTheDataFolderBesideTheLink) {
  PlayerCopy copy;
  const std::string games = copy.Root() + "/games";
  fs::create_directories(games);
  const std::string link = games + "/orbits";
  fs::create_symlink(copy.Program(), link);
  // Beside the link: content whose script runtime lacks entry points, so
  // that the run stops there, after the data folder was found.
  PlayerCopy::AddContent(link + kDataFolderSuffix);
  PlayerCopy::AddLackingRuntime(link + kDataFolderSuffix);
  // The run deletes the old log of the folder it plays.
  const std::string oldLog = link + kDataFolderSuffix + "/" + kDefaultLogFileName;
  test::WriteText(oldLog, "old log\n");
  const HelperProcessResult result =
      test::RunHelperProcess({link, "-exit-on-fatal-error", "-no-window"}, PlayerEnvironment(copy.Root(), false));
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_TRUE(Contains(result.errors, kScriptRuntimeFatal)) << result.errors;
  EXPECT_FALSE(Contains(result.errors, kNoDataFolderFatal)) << result.errors;
  EXPECT_FALSE(fs::exists(oldLog));
}

// Without a sound device the sample plays on the engine's silent output,
// and one line says so; its clips load as they would with one.
TEST(PlayerWithoutASoundDevice, PlaysOnTheSilentOutputAndSaysSoOnce) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  PlayerCopy::AddContent(data);
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = data + "/" + kScriptAssemblyFolderName;
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
  test::Environment environment = PlayerEnvironment(copy.Root(), true);
  // SDL's file driver with a file that cannot be made: a driver is there,
  // but its device cannot be opened, as on a machine without a sound card.
  test::SetVariable(environment, "SDL_AUDIODRIVER", "disk");
  test::SetVariable(environment, "SDL_DISKAUDIOFILE", copy.Root() + "/no-such-folder/sound.raw");
  const std::string logPath = copy.Root() + "/player.log";
  const HelperProcessResult result = test::RunHelperProcess(
      {copy.Program(), "-no-window", "-log-file", logPath, "-capture-file", copy.Root() + "/shot.png",
       "-capture-frame", "3"},
      environment, kRunLimit);
  const std::string log = ReadWholeFile(logPath);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0) << log << result.errors;
  const std::string line = "No sound device could be opened";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_FALSE(Contains(log, "starting the audio system")) << log;
  EXPECT_FALSE(Contains(log, "audioBytes")) << log;
  EXPECT_FALSE(Contains(log, "audio result 79")) << log;
}

}  // namespace
}  // namespace orrery::command_line_run_tests

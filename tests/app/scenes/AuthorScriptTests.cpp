// Behaviours written as content authors write them, misbehaving ones
// included (data/author-scripts/), played by the player itself: each test
// builds the collection test's global-managers file (data/collect-scene.json)
// naming one of those behaviours, in-process with the content tool, beside
// that scene's level (its camera carries the behaviour), runs the player on
// it until the behaviour quits, and reads the log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "app/dialogs/DialogNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::author_script_tests {
namespace {

using test::Contains;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kAuthorAssembly = "AuthorScripts.dll";
constexpr const char* kAuthorLibrary = "AuthorLibrary.dll";
// The local ids of the scene's script manager and script asset.
constexpr int kScriptManagerId = 6;
constexpr int kScriptAssetId = 6020;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The 1-based line of the author's source file that holds the text.
int LineOf(const std::string& file, const std::string& text) {
  std::ifstream in(std::string(ORRERY_TEST_AUTHOR_SCRIPT_SOURCES) + "/" + file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number)
    if (Contains(line, text)) return number;
  return -1;
}

// A copy of the player whose data folder holds the scene with the given
// behaviour over the sample's assets, the engine library and the author's
// scripts (with or without the author's own library).
class AuthorScene {
 public:
  explicit AuthorScene(const std::string& className, bool withLibrary = true) {
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    BuildScene(className, data + "/" + kGlobalManagersFileName);
    test::PlaceSceneLevel(ORRERY_TEST_COLLECT_SCENE, data);
    PlayerCopy::AddSampleRuntime(data);
    const std::string scripts = data + "/" + kScriptAssemblyFolderName;
    // The engine library with its symbol file, as the sample ships it.
    for (const char* name : {"OrreryEngine.dll", "OrreryEngine.dll.mdb"})
      fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
    std::vector<std::string> names = {kAuthorAssembly};
    if (withLibrary) names.push_back(kAuthorLibrary);
    for (const std::string& name : names) {
      fs::copy_file(std::string(ORRERY_TEST_AUTHOR_SCRIPTS) + "/" + name, scripts + "/" + name);
      fs::copy_file(std::string(ORRERY_TEST_AUTHOR_SCRIPTS) + "/" + name + ".mdb", scripts + "/" + name + ".mdb");
    }
  }

  // Plays until the player ends by itself; its exit code (-1 when it did
  // not end in time) and its log.
  int Play(std::string& log, const std::vector<std::string>& options = {},
           const test::Environment& extraEnvironment = {}) {
    std::vector<std::string> arguments = {copy_.Program(), "-log-file", LogPath()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RunningPlayer player(arguments, Environment(extraEnvironment), copy_.Root());
    EXPECT_TRUE(player.Started());
    const int code = player.WaitForExit();
    log = ReadWholeFile(LogPath());
    return code;
  }

  std::string Root() const { return copy_.Root(); }
  std::string Program() const { return copy_.Program(); }
  std::string LogPath() const { return copy_.Root() + "/player.log"; }
  test::Environment Environment(const test::Environment& extra = {}) const {
    test::Environment environment = PlayerEnvironment(copy_.Root(), true);
    for (const auto& [name, value] : extra) test::SetVariable(environment, name, value);
    return environment;
  }

 private:
  static void BuildScene(const std::string& className, const std::string& path) {
    std::ifstream in(ORRERY_TEST_COLLECT_SCENE_DESCRIPTION);
    Json scene = Json::parse(in);
    for (Json& object : scene["objects"]) {
      if (object["localId"] == kScriptManagerId)
        object["fields"]["assemblyNames"] = Json::array({"OrreryEngine.dll", "", kAuthorAssembly});
      if (object["localId"] == kScriptAssetId) {
        object["fields"]["name"] = className;
        object["fields"]["className"] = className;
        object["fields"]["namespaceName"] = "AuthorTest";
        object["fields"]["assemblyName"] = kAuthorAssembly;
      }
    }
    ASSERT_TRUE(test::WriteBuiltFile(scene, path));
  }

  PlayerCopy copy_;
};

// A behaviour that destroys itself, its entity, or (from a message handler)
// its entity and then throws: the exception is logged and the player goes
// on to quit. The log entry's context was read from the destroyed object
// (seen by the AddressSanitizer build as a use after free).
struct DestroyCase {
  const char* name;
  const char* className;
};

void PrintTo(const DestroyCase& c, std::ostream* out) { *out << c.name; }

class DestroyedBeforeThrowing : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyedBeforeThrowing, TheExceptionIsLoggedAndThePlayerQuits) {
  const DestroyCase& c = GetParam();
  AuthorScene scene(c.className);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, std::string("InvalidOperationException: ") + c.className + ": thrown after destroying"))
      << log;
}

INSTANTIATE_TEST_SUITE_P(Behaviours, DestroyedBeforeThrowing,
                         ::testing::Values(DestroyCase{"Itself", "SelfDestroyingThrower"},
                                           DestroyCase{"ItsEntity", "EntityDestroyingThrower"},
                                           DestroyCase{"ItsEntityFromAMessage", "MessageDestroyingThrower"}),
                         [](const ::testing::TestParamInfo<DestroyCase>& info) { return std::string(info.param.name); });

// What goes wrong reaches the terminal, not only the log file: each
// exception once in full, and its repeats counted in one line at the end.
TEST(AuthorScripts, RepeatedExceptionsReachTheTerminalOnceEachWithACount) {
  AuthorScene scene("RepeatedThrower");
  RunningPlayer player({scene.Program(), "-log-file", scene.LogPath()}, scene.Environment(), scene.Root());
  ASSERT_TRUE(player.Started());
  EXPECT_EQ(player.WaitForExit(), 0) << ReadWholeFile(scene.LogPath());
  const std::string log = ReadWholeFile(scene.LogPath());
  const std::string errors = player.Errors();
  // The log keeps every one (frames 1 to 39; every tenth the other kind).
  EXPECT_EQ(CountOf(log, "InvalidOperationException: RepeatedThrower: the frame's exception"), 36u) << log;
  EXPECT_EQ(CountOf(log, "ArgumentException: RepeatedThrower: the tenth frame's exception"), 3u) << log;
  // The terminal: each once with its stack, then its count.
  EXPECT_EQ(CountOf(errors, "InvalidOperationException: RepeatedThrower: the frame's exception"), 2u) << errors;
  EXPECT_EQ(CountOf(errors, "ArgumentException: RepeatedThrower: the tenth frame's exception"), 2u) << errors;
  EXPECT_EQ(CountOf(errors, "RepeatedThrower.OnFrame"), 2u) << errors;
  EXPECT_TRUE(Contains(errors, "InvalidOperationException: RepeatedThrower: the frame's exception (came 35 more times)\n"))
      << errors;
  EXPECT_TRUE(Contains(errors, "ArgumentException: RepeatedThrower: the tenth frame's exception (came 2 more times)\n"))
      << errors;
}

// A level name with a NUL after the name of the loaded level names no level:
// it cannot be opened and opening it is refused with an argument exception.
TEST(AuthorScripts, ALevelNameWithANulInsideIsRefused) {
  AuthorScene scene("LevelNameWithNul");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, "LevelNameWithNul: can open: False")) << log;
  EXPECT_TRUE(Contains(log, "LevelNameWithNul: refused")) << log;
  EXPECT_FALSE(Contains(log, "LevelNameWithNul: opened")) << log;
}

// Unpaired surrogates become replacement characters (U+FFFD, EF BF BD in
// UTF-8): the log line, the name written and read back and the exception
// message all keep their text.
TEST(AuthorScripts, TextsWithUnpairedSurrogatesKeepTheirTextWithReplacementCharacters) {
  AuthorScene scene("UnpairedSurrogates");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, "UnpairedSurrogates: high \xEF\xBF\xBD alone")) << log;
  EXPECT_TRUE(Contains(log, "UnpairedSurrogates: name read back: named \xEF\xBF\xBD low (11 units, replacement True)"))
      << log;
  EXPECT_TRUE(Contains(log, "UnpairedSurrogates: message with \xEF\xBF\xBD in it")) << log;
}

// Waits of two thousand million seconds, the largest float and infinity
// never resume while the player runs; a wait of no time resumes.
TEST(AuthorScripts, WaitsLongerThanTheRunNeverResume) {
  AuthorScene scene("LongWaits");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, "LongWaits: resumed after no delay")) << log;
  EXPECT_TRUE(Contains(log, "LongWaits: done waiting")) << log;
  for (const char* what : {"two billion seconds", "the largest delay", "an infinite delay"})
    EXPECT_FALSE(Contains(log, std::string("LongWaits: resumed after ") + what)) << log;
  EXPECT_FALSE(Contains(log, "cannot be scheduled")) << log;
}

// A script handing the terrain's rows hostile values gets an exception for
// each, logged by the player, and the level plays on with the terrain as the
// refused calls left it (nothing of them written).
TEST(AuthorScripts, HostileTerrainCallsRaiseAndTheLevelPlaysOn) {
  AuthorScene scene("HostileTerrainCalls");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  for (const char* raised :
       {"EngineException: TerrainDataAsset.GetHeights: the block at (2147483647, 0) of 2 x 1 samples is not inside",
        "EngineException: TerrainDataAsset.GetHeights: the block at (10, 10) of -5 x 3 samples",
        "EngineException: TerrainDataAsset.SetHeights: the block at (64, 0) of 2 x 1 samples",
        "NullReferenceException: TerrainDataAsset.Trees: the array is null.",
        "ArgumentException: TerrainDataAsset.SetDetailResolution: a grid has at most 512 patches a side",
        "ArgumentException: TerrainDataAsset.GetDetailLayer: a read gives at most 2^24 densities",
        "ArgumentException: WindSourceBehaviour.Strength: the strength must be a finite number",
        "ArgumentException: TerrainDataAsset.SetWeights: the array holds 3 layers, the terrain 0."})
    EXPECT_EQ(CountOf(log, raised), 1u) << raised << "\n" << log;
  EXPECT_TRUE(Contains(log, "HostileTerrainCalls: still playing; height 2.50, strength 2, detail resolution 0")) << log;
}

// Script errors name the author's file and line, never the engine's
// generated binding source or a native file; an exception without frames and
// an author's error line name none.
TEST(AuthorScripts, ScriptErrorsNameTheAuthorsLineOrNone) {
  AuthorScene scene("ErrorLocations");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  const std::string source = std::string(ORRERY_TEST_AUTHOR_SCRIPT_SOURCES) + "/ErrorLocations.cs";
  for (const char* marker : {"refused by the engine: the author's line", "thrown: the author's line",
                             "read through a generated wrapper: the author's line"}) {
    const int line = LineOf("ErrorLocations.cs", marker);
    ASSERT_GT(line, 0) << marker;
    EXPECT_TRUE(Contains(log, "(at " + source + ":" + std::to_string(line) + ")")) << marker << "\n" << log;
  }
  EXPECT_EQ(CountOf(log, "(at "), 3u) << log;
  EXPECT_FALSE(Contains(log, ":-1")) << log;
  EXPECT_TRUE(Contains(log, "ErrorLocations: never thrown, so no frames")) << log;
  EXPECT_TRUE(Contains(log, "ErrorLocations: an error line of the author's\n")) << log;
}

// A script that asks for terrain render objects without a terrain gets its
// exception each time, logged at its own line, and the level plays on.
TEST(AuthorScripts, AHostileTerrainScriptGetsItsExceptionsAndTheLevelPlaysOn) {
  AuthorScene scene("HostileTerrain");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_EQ(CountOf(log, "NullReferenceException"), 2u) << log;
  const int line = LineOf("HostileTerrain.cs", "no terrain: the author's line");
  ASSERT_GT(line, 0);
  EXPECT_TRUE(Contains(log, "HostileTerrain.cs:" + std::to_string(line))) << log;
  EXPECT_TRUE(Contains(log, "HostileTerrain: still playing at frame 6")) << log;
}

// The runtime folder holds the framework assemblies scripts compile against
// by default: a hash set, LINQ and a stopwatch work.
TEST(AuthorScripts, ScriptsUseTheFrameworkTheCompilerReferencesByDefault) {
  AuthorScene scene("FrameworkUser");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, "FrameworkUser: 3 distinct, sum above one 5, stopwatch ran True")) << log;
  EXPECT_FALSE(Contains(log, "Exception")) << log;
  EXPECT_FALSE(Contains(log, "could not be made")) << log;
}

// An assembly the author's scripts need and the data folder lacks is named
// once, when the scripts load; with it present nothing is reported.
TEST(AuthorScripts, AMissingAssemblyIsNamedOnce) {
  AuthorScene scene("LibraryUser", false);
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_EQ(CountOf(log, "The script assembly AuthorScripts needs the assembly AuthorLibrary"), 1u) << log;
  EXPECT_TRUE(Contains(log, "LibraryUser: quitting")) << log;

  AuthorScene complete("LibraryUser", true);
  EXPECT_EQ(complete.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, "LibraryUser: hello from the author's library")) << log;
  EXPECT_FALSE(Contains(log, "needs the assembly")) << log;
}

}  // namespace
}  // namespace orrery::author_script_tests

namespace orrery::author_script_tests {
namespace {

// Cameras and microphones: content that asks and then answers its own
// request with a yes gets nothing; the user's command-line option grants.
TEST(AuthorScripts, ContentCannotGrantItselfCaptureAccessOnlyTheUserCan) {
  AuthorScene scene("CaptureConsent");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, "CaptureConsent: video False, audio False, request made True")) << log;
  EXPECT_TRUE(Contains(log, "Content cannot grant itself access to cameras and microphones")) << log;

  AuthorScene allowed("CaptureConsent");
  EXPECT_EQ(allowed.Play(log, {"-allow-capture-devices"}), 0) << log;
  EXPECT_TRUE(Contains(log, "CaptureConsent: video True, audio True, request made True")) << log;
}

// Content that asks for the camera: the user's click on the permission
// dialog's Allow button (a window-system event into the main window, pushed
// by the player's stand-in user, tests/app/helpers/LaunchDialogDriver.cc)
// grants it and finishes the content's request.
TEST(AuthorScripts, TheUsersClickOnAllowFinishesTheContentsRequestWithTheGrant) {
  AuthorScene scene("CaptureAsker");
  fs::copy_file(ORRERY_TEST_LAUNCH_DIALOG_DRIVER, scene.Program(), fs::copy_options::overwrite_existing);
  std::string log;
  EXPECT_EQ(scene.Play(log, {}, {{"ORRERY_TEST_DIALOG_ACTION", "allow-capture"}}), 0) << log;
  EXPECT_TRUE(Contains(log, kCaptureAccessShownLine)) << log;
  EXPECT_TRUE(Contains(log, kCaptureAccessAllowedLine)) << log;
  EXPECT_TRUE(Contains(log, "CaptureAsker: done True, video True")) << log;
}

// Content that points the GUI at a made-up click on the permission dialog's
// Allow button, frame after frame while the dialog asks: nothing is granted.
TEST(AuthorScripts, AClickContentMakesUpNeverAnswersThePermissionDialog) {
  AuthorScene scene("CaptureForgery");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_TRUE(Contains(log, kCaptureAccessShownLine)) << log;
  EXPECT_TRUE(Contains(log, "CaptureForgery: video False, asked 1")) << log;
  EXPECT_FALSE(Contains(log, kCaptureAccessAllowedLine)) << log;
}

// The desktop's opener gets web addresses only: file addresses (any letter
// case) are refused and logged. The opener is a stand-in that records its
// argument.
TEST(AuthorScripts, OnlyWebAddressesReachTheDesktopOpener) {
  AuthorScene scene("AddressOpener");
  const std::string bin = scene.Root() + "/opener-bin";
  const std::string record = scene.Root() + "/opened.txt";
  fs::create_directories(bin);
  test::WriteText(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record + "\"\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  std::string log;
  EXPECT_EQ(scene.Play(log, {}, {{"PATH", bin + ":/usr/bin:/bin"}}), 0) << log;
  EXPECT_TRUE(Contains(log, "AddressOpener: done")) << log;
  EXPECT_TRUE(Contains(log, "Refused to open the address file:///tmp/launcher.desktop")) << log;
  EXPECT_TRUE(Contains(log, "Refused to open the address FILE:///etc/passwd")) << log;
  // The opener runs on its own: wait for its line (bounded).
  for (int i = 0; i < 500 && !Contains(ReadWholeFile(record), "\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadWholeFile(record), "https://example.com/news?item=3\n");
}

// A behaviour's own thread reaching for graphics and the object world while
// frames are drawn: each of its calls is refused with the engine's
// exception (one report each), and the player goes on to quit by itself.
TEST(AuthorScripts, AScriptThreadsGraphicsAndObjectCallsAreRefusedAndThePlayerGoesOn) {
  AuthorScene scene("ThreadCaller");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  for (const char* what : {"making a mesh", "setting vertices", "making a render texture",
                           "drawing into a render texture", "setting a light", "making an entity",
                           "moving the entity"})
    EXPECT_TRUE(Contains(log, std::string("ThreadCaller: ") + what + ": EngineException x200")) << what << "\n" << log;
  EXPECT_FALSE(Contains(log, ": other outcomes")) << log;
  EXPECT_EQ(CountOf(log, "can only be called from the main thread"), 1400u) << log;
  EXPECT_TRUE(Contains(log, "ThreadCaller: three frames after the thread")) << log;
}

// A behaviour whose frame method never returns: the first SIGTERM is only a
// request the stuck main thread never takes; the second ends the player,
// with a log line naming the script method.
TEST(AuthorScripts, ASecondCloseRequestEndsAPlayerStuckInAScriptAndNamesTheScript) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    AuthorScene scene("NeverReturns");
    RunningPlayer player({scene.Program(), "-log-file", scene.LogPath()}, scene.Environment(), scene.Root());
    ASSERT_TRUE(player.Started());
    ASSERT_TRUE(player.WaitForText(scene.LogPath(), "NeverReturns: looping for ever")) << ReadWholeFile(scene.LogPath());
    player.Signal(signalNumber);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    player.Signal(signalNumber);
    EXPECT_EQ(player.WaitForExit(), -(128 + signalNumber)) << ReadWholeFile(scene.LogPath());
    EXPECT_TRUE(Contains(ReadWholeFile(scene.LogPath()),
                         "The player ends at once on a second close request: the script method "
                         "AuthorTest.NeverReturns.OnFrame did not return"))
        << ReadWholeFile(scene.LogPath());
  }
}

// The same behaviour and one close request only, as a service manager sends
// it: after the grace period the script is interrupted through the script
// runtime, one log line names it, and the player takes the request and
// quits cleanly with its usual exit code.
TEST(AuthorScripts, OneCloseRequestInterruptsAScriptThatNeverReturnsAndThePlayerQuitsCleanly) {
  AuthorScene scene("NeverReturns");
  RunningPlayer player({scene.Program(), "-log-file", scene.LogPath()}, scene.Environment(), scene.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(scene.LogPath(), "NeverReturns: looping for ever")) << ReadWholeFile(scene.LogPath());
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0) << ReadWholeFile(scene.LogPath());
  const std::string log = ReadWholeFile(scene.LogPath());
  EXPECT_EQ(CountOf(log, "The script method AuthorTest.NeverReturns.OnFrame did not return within 2000 ms of the "
                         "close request: it was interrupted"),
            1u)
      << log;
  // The clean shutdown ran to its end: the loop came back, and the
  // interrupted method was not called again.
  EXPECT_TRUE(Contains(log, "The player stopped after")) << log;
  EXPECT_EQ(CountOf(log, "NeverReturns: looping for ever"), 1u) << log;
  EXPECT_FALSE(Contains(log, "ends at once")) << log;
}

// A behaviour's own thread that does not catch the engine's exception: that
// thread ends with one log line naming it and the exception, and the player
// plays on and quits by itself.
TEST(AuthorScripts, AnExceptionNothingCaughtOnAScriptsThreadEndsOnlyThatThread) {
  AuthorScene scene("ThreadLeavesAnException");
  std::string log;
  EXPECT_EQ(scene.Play(log), 0) << log;
  EXPECT_EQ(CountOf(log, "The script thread 'Mesh maker' ended on an exception nothing caught: "
                         "Orrery.EngineException: "),
            1u)
      << log;
  EXPECT_TRUE(Contains(log, "ThreadLeavesAnException: three frames after the thread ended")) << log;
  EXPECT_FALSE(Contains(log, "ThreadLeavesAnException: the call was taken")) << log;
  EXPECT_FALSE(Contains(log, "FATAL")) << log;
}

// Behaviours that resist the interrupt (one cancels the abort and loops
// again, one loops inside a finally block) under one close request: a
// grace period after the interrupt the player ends by itself, with one log
// line naming the method and exit code 0, instead of logging interrupts
// for ever.
class ResistingScripts : public ::testing::TestWithParam<const char*> {};

TEST_P(ResistingScripts, OneCloseRequestEndsThePlayerAfterTheGracePeriod) {
  const std::string className = GetParam();
  AuthorScene scene(className);
  RunningPlayer player({scene.Program(), "-log-file", scene.LogPath()}, scene.Environment(), scene.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(scene.LogPath(), className + ": looping for ever")) << ReadWholeFile(scene.LogPath());
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0) << ReadWholeFile(scene.LogPath());
  const std::string log = ReadWholeFile(scene.LogPath());
  const std::string method = "AuthorTest." + className + ".OnFrame";
  EXPECT_LE(CountOf(log, "The script method " + method + " did not return within 2000 ms of the close request"), 1u)
      << log;
  EXPECT_EQ(CountOf(log, "The script method " + method + " kept the main thread 2000 ms after it was interrupted: the "
                         "player ends now"),
            1u)
      << log;
  EXPECT_FALSE(Contains(log, "ends at once")) << log;
}

INSTANTIATE_TEST_SUITE_P(Behaviours, ResistingScripts, ::testing::Values("ResistsTheInterrupt", "SpinsInFinally"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace orrery::author_script_tests

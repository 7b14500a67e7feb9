// The player's start-up, run and shutdown as a whole: each test runs the real
// `orrery` executable in a process of its own, either where the build made it
// (beside the sample data folder) or as a copy in a temporary folder with a
// data folder arranged beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ApplicationMain.h"
#include "app/CommandLineOptions.h"
#include "app/crash/CrashReporter.h"
#include "app/platform/HelperProcess.h"
#include "PlayerProcess.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/log/Log.h"
#include "objectstore/ObjectWorldNames.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::player_startup_tests {
namespace {

namespace fs = std::filesystem;
using test::HelperProcessResult;
using test::ReadWholeFile;
using test::RunHelperProcess;
using test::StartHelperProcess;
using test::ScopedTemporaryFolder;
using test::Clock;
using test::Contains;
using test::kStartTimeout;
using test::Environment;
using test::kBuiltinResources;
using test::kPlayer;
using test::kSampleData;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::RunningPlayer;
using test::SetVariable;
using test::WriteText;

// --- Fatal start-up errors ---------------------------------------------------

enum class DataSetup {
  kNone,
  kFolderWithoutGlobalManagers,
  kNoRuntime,
  kRuntimeLackingEntries,
  kRuntimeWithoutItsLibraries,
  kEmptyGlobalManagers,
  kGarbageGlobalManagers,
  kTruncatedGlobalManagers,
  kNoFirstContent,
  kDamagedFirstContent,
};

struct FatalCase {
  const char* name;
  DataSetup setup;
  const char* fatalMessage;
  std::vector<std::string> details;  // parts of the accumulated start-up error text
};

TEST(PlayerStartup, MissingPiecesEndTheRunWithTheStartUpErrorText) {
  const std::string noDataFolder = std::string(kNoDataFolderTextBefore) + "orrery" + kNoDataFolderTextAfter;
  const FatalCase cases[] = {
      {"no data folder", DataSetup::kNone, kNoDataFolderFatal, {noDataFolder}},
      {"data folders without the global-managers file", DataSetup::kFolderWithoutGlobalManagers, kNoDataFolderFatal,
       {noDataFolder}},
      {"no script runtime", DataSetup::kNoRuntime, kScriptRuntimeFatal, {kScriptRuntimeLibraryFileName + 1}},
      {"script runtime lacking entry points", DataSetup::kRuntimeLackingEntries, kScriptRuntimeFatal,
       {"mono_object_new", "mono_gc_collect", "mono_custom_attrs_free"}},
      {"script runtime folder without its libraries", DataSetup::kRuntimeWithoutItsLibraries, kScriptRuntimeFatal,
       {"core library", kScriptRuntimeCoreAssemblyPath}},
      {"empty global-managers file", DataSetup::kEmptyGlobalManagers, kEngineStartupFatal,
       {"globalmanagers.assets cannot be read"}},
      {"global-managers file of garbage", DataSetup::kGarbageGlobalManagers, kEngineStartupFatal,
       {"globalmanagers.assets cannot be read"}},
      {"truncated global-managers file", DataSetup::kTruncatedGlobalManagers, kEngineStartupFatal,
       {"globalmanagers.assets cannot be read"}},
      // A run with nothing to play would show an empty window for ever.
      {"no first content", DataSetup::kNoFirstContent, kFirstContentFatal, {"/content0 is missing"}},
      {"damaged first content", DataSetup::kDamagedFirstContent, kFirstContentFatal,
       {"/content0 cannot be read: it is damaged"}},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerCopy player;
    switch (c.setup) {
      case DataSetup::kNone: break;
      case DataSetup::kFolderWithoutGlobalManagers:
        for (const std::string& folder : {player.DataFolder(), player.FallbackDataFolder()}) {
          fs::create_directories(folder);
          for (const char* name : {"content0", "assets0"}) fs::copy_file(kSampleData + "/" + name, folder + "/" + name);
        }
        break;
      case DataSetup::kNoRuntime: PlayerCopy::AddContent(player.DataFolder()); break;
      case DataSetup::kRuntimeLackingEntries:
        PlayerCopy::AddContent(player.DataFolder());
        PlayerCopy::AddLackingRuntime(player.DataFolder());
        break;
      case DataSetup::kRuntimeWithoutItsLibraries: {
        PlayerCopy::AddContent(player.DataFolder());
        const std::string runtime = player.DataFolder() + "/" + kScriptRuntimeFolderName;
        fs::create_directories(runtime);
        fs::copy_file(kSampleData + "/" + kScriptRuntimeFolderName + kScriptRuntimeLibraryFileName,
                      runtime + kScriptRuntimeLibraryFileName);
        break;
      }
      case DataSetup::kEmptyGlobalManagers:
      case DataSetup::kGarbageGlobalManagers:
      case DataSetup::kTruncatedGlobalManagers: {
        PlayerCopy::AddContent(player.DataFolder());
        PlayerCopy::AddSampleRuntime(player.DataFolder());
        const std::string path = player.DataFolder() + "/" + kGlobalManagersFileName;
        std::string bytes = ReadWholeFile(path);
        if (c.setup == DataSetup::kEmptyGlobalManagers) bytes.clear();
        if (c.setup == DataSetup::kGarbageGlobalManagers) bytes = std::string(bytes.size(), 'x');
        if (c.setup == DataSetup::kTruncatedGlobalManagers) bytes.resize(bytes.size() / 2);
        fs::remove(path);
        WriteText(path, bytes);
        break;
      }
      case DataSetup::kNoFirstContent:
      case DataSetup::kDamagedFirstContent: {
        PlayerCopy::AddContent(player.DataFolder());
        PlayerCopy::AddSampleRuntime(player.DataFolder());
        const std::string path = player.DataFolder() + "/content0";
        const std::string bytes = ReadWholeFile(path);
        fs::remove(path);
        if (c.setup == DataSetup::kDamagedFirstContent) WriteText(path, bytes.substr(0, bytes.size() / 3));
        break;
      }
    }
    HelperProcessResult result =
        player.Run({"-exit-on-fatal-error", "-no-window"}, PlayerEnvironment(player.Root(), false));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_TRUE(Contains(result.errors, std::string("Fatal error: ") + c.fatalMessage)) << result.errors;
    for (const std::string& detail : c.details) EXPECT_TRUE(Contains(result.errors, detail)) << result.errors;
    if (c.fatalMessage == std::string(kNoDataFolderFatal)) {
      // Said once on the terminal, with every folder looked in.
      const std::string both = result.output + result.errors;
      EXPECT_EQ(both.find(noDataFolder), both.rfind(noDataFolder)) << both;
      EXPECT_EQ(both.find(kNoDataFolderFatal), both.rfind(kNoDataFolderFatal)) << both;
      for (const std::string& folder : {player.DataFolder(), player.FallbackDataFolder()})
        EXPECT_TRUE(Contains(result.errors, folder)) << result.errors;
    }
  }
}

TEST(PlayerStartup, MissingBuiltinResourcesAreReportedAndThePlayerGoesOn) {
  struct Case {
    const char* name;
    bool removeBuiltin;
    bool firstContent;  // false: missing
    const char* line;
  };
  // (A run without its first content ends: see the fatal cases above.)
  const Case cases[] = {
      {"no built-in resources", true, true, "built-in resources file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerCopy copy;
    PlayerCopy::AddContent(copy.DataFolder());
    PlayerCopy::AddSampleRuntime(copy.DataFolder());
    if (c.removeBuiltin) fs::remove(fs::path(copy.Program()).parent_path() / kBuiltinResourcesFileName);
    if (!c.firstContent) fs::remove(copy.DataFolder() + "/content0");
    const std::string log = copy.DataFolder() + "/" + kDefaultLogFileName;
    RunningPlayer player({copy.Program(), "-no-window", "-exit-on-fatal-error"}, PlayerEnvironment(copy.Root(), true),
                         copy.Root());
    ASSERT_TRUE(player.Started());
    ASSERT_TRUE(player.WaitForText(log, kPlayerRunningLine)) << ReadWholeFile(log) << player.Errors();
    EXPECT_TRUE(Contains(ReadWholeFile(log), c.line)) << ReadWholeFile(log);
    player.Signal(SIGTERM);
    EXPECT_EQ(player.WaitForExit(), 0);
  }
}

TEST(PlayerStartup, DataFolderNamedAfterTheProgramWinsOverTheFallback) {
  struct Case {
    bool named;
    bool fallback;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(std::string("named ") + (c.named ? "yes" : "no") + ", fallback " + (c.fallback ? "yes" : "no"));
    PlayerCopy player;
    std::vector<std::string> folders;
    if (c.named) folders.push_back(player.DataFolder());
    if (c.fallback) folders.push_back(player.FallbackDataFolder());
    for (const std::string& folder : folders) {
      PlayerCopy::AddContent(folder);
      PlayerCopy::AddLackingRuntime(folder);
      WriteText(folder + "/" + kDefaultLogFileName, "old log\n");
    }
    // The run stops at the runtime, after the chosen folder's log went.
    HelperProcessResult result = player.Run({"-exit-on-fatal-error", "-no-window"}, PlayerEnvironment(player.Root(), false));
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    const std::string chosen = c.named ? player.DataFolder() : player.FallbackDataFolder();
    EXPECT_FALSE(fs::exists(chosen + "/" + kDefaultLogFileName));
    if (c.named && c.fallback) {
      EXPECT_TRUE(fs::exists(player.FallbackDataFolder() + "/" + kDefaultLogFileName));
    }
  }
}

// --- The log file --------------------------------------------------------------

TEST(PlayerStartup, OnlyTheLogFileInEffectIsDeleted) {
  enum Log { kDefault, kOption, kEnvironment };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool environmentSet;
    int deleted;  // -1: none
  };
  const Case cases[] = {
      {"default file in the data folder", {}, false, kDefault},
      {"log-file option", {"-log-file", "OPTION"}, false, kOption},
      {"log-file option without a value", {"-log-file"}, false, kDefault},
      {"environment variable", {}, true, kEnvironment},
      {"environment variable over the option", {"-log-file", "OPTION"}, true, kEnvironment},
      {"no log file", {"-no-log"}, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerCopy player;
    PlayerCopy::AddContent(player.DataFolder());
    PlayerCopy::AddLackingRuntime(player.DataFolder());
    const std::string paths[] = {player.DataFolder() + "/" + kDefaultLogFileName, player.Root() + "/option.log",
                                 player.Root() + "/environment.log"};
    for (const std::string& path : paths) WriteText(path, "old log\n");
    Environment environment = PlayerEnvironment(player.Root(), false);
    if (c.environmentSet) SetVariable(environment, kLogPathEnvironmentVariable, paths[kEnvironment]);
    std::vector<std::string> arguments = {"-exit-on-fatal-error", "-no-window"};
    for (const std::string& option : c.options) arguments.push_back(option == "OPTION" ? paths[kOption] : option);

    HelperProcessResult result = player.Run(arguments, environment);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    for (int log = kDefault; log <= kEnvironment; ++log)
      EXPECT_EQ(fs::exists(paths[log]), log != c.deleted) << paths[log];
  }
}

// --- The command line ------------------------------------------------------------

TEST(PlayerStartup, CommandLineReachesTheStartUpSettings) {
  struct Case {
    std::vector<std::string> arguments;
    const char* expected;  // the start-up line's settings part
  };
  const Case cases[] = {
      {{}, "windowless 0, screen -1 x -1, quality level -1"},
      {{"-no-window"}, "windowless 1, screen -1 x -1, quality level -1"},
      {{"-width", "299", "-height", "199"}, "screen -1 x -1"},
      {{"-width", "300", "-height", "200"}, "screen 300 x 200"},
      {{"-width", "1024", "-width", "640"}, "screen 1024 x -1"},
      {{"-HEIGHT", "720"}, "screen -1 x 720"},
      {{"-quality-level", "0"}, "quality level -1"},
      {{"-quality-level", "2", "-quality-level", "4"}, "quality level 2"},
  };
  PlayerCopy player;  // no data folder: the run ends right after the command line
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("-exit-on-fatal-error");
    HelperProcessResult result = player.Run(arguments, PlayerEnvironment(player.Root(), false));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.output, c.expected)) << c.expected << "\n" << result.output;
  }
}

// --- Whole runs --------------------------------------------------------------------

int CountFrames(const std::string& log) {
  std::smatch match;
  static const std::regex kStopped("The player stopped after ([0-9]+) frames");
  return std::regex_search(log, match, kStopped) ? std::stoi(match[1].str()) : -1;
}

class PlayerRun : public ::testing::TestWithParam<int> {};

TEST_P(PlayerRun, WindowlessRunPlaysTheSampleAndQuitsCleanlyOnASignal) {
  ScopedTemporaryFolder folder;
  const std::string logPath = folder.Path() + "/player.log";
  RunningPlayer player({kPlayer, "-no-window", "-log-file", logPath}, PlayerEnvironment(folder.Path(), true),
                       folder.Path());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << player.Output() << player.Errors();
  // A few frames at the sample's frame rate (60 per second).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  player.Signal(GetParam());
  EXPECT_EQ(player.WaitForExit(), 0) << player.Errors();

  const std::string log = ReadWholeFile(logPath);
  EXPECT_TRUE(Contains(player.Output(), "The script runtime started from " + kSampleData + "/" +
                                            kScriptRuntimeFolderName + kScriptRuntimeLibraryFileName))
      << player.Output();
  EXPECT_TRUE(Contains(log, "Renderer kind 4 requested")) << log;
  // The script manager loaded the engine's script library and the sample's
  // own assembly from the data folder.
  const std::string scripts = kSampleData + "/" + kScriptAssemblyFolderName + "/";
  EXPECT_TRUE(Contains(log, "Loading script assembly " + scripts + kEngineAssemblyFileName)) << log;
  EXPECT_TRUE(Contains(log, "Loading script assembly " + scripts + "SampleScripts.dll")) << log;
  // The sample's behaviour on the Sun woke, started, ran every frame and was
  // destroyed with the world.
  EXPECT_TRUE(Contains(log, "OrbitClock: created\n")) << log;
  // The turn speed stored with the behaviour, not its script's default.
  EXPECT_TRUE(Contains(log, "OrbitClock: turning 3 degrees a frame\n")) << log;
  EXPECT_TRUE(Contains(log, "OrbitClock: the first frame\n")) << log;
  EXPECT_TRUE(Contains(log, "OrbitClock: stopped after " + std::to_string(CountFrames(log)) + " frames")) << log;
  // Sun, Earth, Moon, the observer, the camera, the cube, the sunlight, the
  // skinned arm with its shoulder and elbow bones, the ball
  // dropper, the walking figure with its 17 bones, the ambience's sound
  // source, the cube's label, the corner note, the movie panel, the sparks
  // and the smoke; the key that opens the Rooms level; the second walking
  // figure with its 17 bones and the two low blocks; the network session's
  // entity and the session marker's prefab (loaded with the shared assets);
  // the generated panel; the terrain, its wind and its two tree prefabs
  // (loaded with the shared assets).
  EXPECT_TRUE(Contains(log, "The first content is loaded: 63 entities")) << log;
  EXPECT_GE(CountFrames(log), 2) << log;
  // Nothing was reported as an error on the way (reports carry their source
  // location).
  EXPECT_FALSE(Contains(log, "(at ")) << log;
  EXPECT_EQ(player.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(CloseSignals, PlayerRun, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? std::string("Terminate") : std::string("Interrupt");
                         });

// A close request that arrives while the player is already shutting down
// (the user pressing Ctrl-C again, a supervisor repeating its request)
// leaves the run's exit code as it was, 0.
TEST(PlayerShutdown, ACloseRequestDuringTheShutDownLeavesTheExitCodeZero) {
  ScopedTemporaryFolder folder;
  const std::string logPath = folder.Path() + "/player.log";
  RunningPlayer player({kPlayer, "-no-window", "-log-file", logPath}, PlayerEnvironment(folder.Path(), true),
                       folder.Path());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << player.Output() << player.Errors();
  player.Signal(SIGTERM);
  // The frame loop has ended; graphics and the script runtime are being
  // shut down.
  ASSERT_TRUE(player.WaitForText(logPath, "The player stopped after")) << player.Errors();
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0) << player.Errors();
}

TEST(PlayerStartup, SecondCopyWithTheSingleInstanceOptionForwardsAndEnds) {
  PlayerCopy copy;
  fs::create_directory_symlink(kSampleData, copy.DataFolder());
  const Environment environment = PlayerEnvironment(copy.Root(), true);
  const std::string firstLog = copy.Root() + "/first.log";
  RunningPlayer first({copy.Program(), "-no-window", "-one-instance", "-log-file", firstLog}, environment,
                      copy.Root());
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.WaitForText(firstLog, kPlayerRunningLine)) << first.Output() << first.Errors();

  const std::string secondLog = copy.Root() + "/second.log";
  HelperProcessResult second =
      copy.Run({"-no-window", "-one-instance", "-log-file", secondLog}, PlayerEnvironment(copy.Root(), false));
  EXPECT_EQ(second.exitCode, 0) << second.errors;
  // It ended before its log file, its crash reporter or any window.
  EXPECT_FALSE(fs::exists(secondLog));
  EXPECT_FALSE(Contains(second.output, "script runtime"));

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitForExit(), 0) << first.Errors();
}

TEST(PlayerStartup, CrashReportCarriesACopyOfThePlayerLog) {
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  const std::string log = copy.DataFolder() + "/" + kDefaultLogFileName;
  RunningPlayer player({copy.Program(), "-no-window", "-exit-on-fatal-error"}, PlayerEnvironment(copy.Root(), true),
                       copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(log, kPlayerRunningLine)) << player.Output() << player.Errors();
  player.Signal(SIGSEGV);
  EXPECT_NE(player.WaitForExit(), 0);

  // The report folder lies beside the program.
  std::string reportLog;
  for (const auto& entry : fs::directory_iterator(fs::path(copy.Program()).parent_path()))
    if (entry.is_directory() && entry.path().filename().string().rfind(kCrashFolderPrefix, 0) == 0)
      reportLog = ReadWholeFile((entry.path() / kDefaultLogFileName).string());
  EXPECT_TRUE(Contains(reportLog, kPlayerRunningLine)) << reportLog;
}

// Where the log goes, and so what the crash report must copy.
struct CrashLogCase {
  const char* name;
  enum Placement { kDefault, kByOption, kByEnvironment, kNone } placement;
};

void PrintTo(const CrashLogCase& c, std::ostream* out) { *out << c.name; }

class PlayerCrashLog : public ::testing::TestWithParam<CrashLogCase> {};

TEST_P(PlayerCrashLog, ReportCopiesTheLogInUseAndTheTerminalIsTold) {
  const CrashLogCase& c = GetParam();
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  Environment environment = PlayerEnvironment(copy.Root(), true);
  // Not batch mode: the crash notice is shown, on the terminal's stream.
  std::vector<std::string> arguments = {copy.Program(), "-no-window"};
  std::string log = copy.DataFolder() + "/" + kDefaultLogFileName;
  const std::string moved = copy.Root() + "/logs/moved.log";
  switch (c.placement) {
    case CrashLogCase::kDefault: break;
    case CrashLogCase::kByOption:
      fs::create_directories(copy.Root() + "/logs");
      arguments.push_back(std::string("-") + kOptionLogFile);
      arguments.push_back(moved);
      log = moved;
      break;
    case CrashLogCase::kByEnvironment:
      fs::create_directories(copy.Root() + "/logs");
      SetVariable(environment, kLogPathEnvironmentVariable, moved);
      log = moved;
      break;
    case CrashLogCase::kNone: arguments.push_back(std::string("-") + kOptionNoLogFile); break;
  }
  RunningPlayer player(arguments, environment, copy.Root());
  ASSERT_TRUE(player.Started());
  const std::string watched = c.placement == CrashLogCase::kNone ? copy.Root() + "/stdout" : log;
  ASSERT_TRUE(player.WaitForText(watched, kPlayerRunningLine)) << player.Output() << player.Errors();
  player.Signal(SIGSEGV);
  EXPECT_NE(player.WaitForExit(), 0);

  std::string folder;
  for (const auto& entry : fs::directory_iterator(fs::path(copy.Program()).parent_path()))
    if (entry.is_directory() && entry.path().filename().string().rfind(kCrashFolderPrefix, 0) == 0)
      folder = entry.path().string();
  ASSERT_FALSE(folder.empty());
  const std::string copied = folder + "/" + kDefaultLogFileName;
  if (c.placement == CrashLogCase::kNone) {
    EXPECT_FALSE(fs::exists(copied));
  } else {
    EXPECT_TRUE(Contains(ReadWholeFile(copied), kPlayerRunningLine)) << copied;
  }
  // The default-named file was never written when the log was moved.
  if (c.placement != CrashLogCase::kDefault) {
    EXPECT_FALSE(fs::exists(copy.DataFolder() + "/" + kDefaultLogFileName));
  }
  // The terminal's own error stream names the report, not only the log.
  EXPECT_TRUE(Contains(player.Errors(), "A report was written to the folder " + folder)) << player.Errors();
}

INSTANTIATE_TEST_SUITE_P(LogPlacements, PlayerCrashLog,
                         ::testing::Values(CrashLogCase{"DefaultLog", CrashLogCase::kDefault},
                                           CrashLogCase{"MovedByOption", CrashLogCase::kByOption},
                                           CrashLogCase{"MovedByEnvironment", CrashLogCase::kByEnvironment},
                                           CrashLogCase{"NoLog", CrashLogCase::kNone}),
                         [](const ::testing::TestParamInfo<CrashLogCase>& info) { return std::string(info.param.name); });

TEST(PlayerStartup, UnwritableLogFileGoesToThePerUserFolderAndSaysSo) {
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  // A file where a folder of the log path should be: no user, root included,
  // can create the log there.
  const std::string blocker = copy.Root() + "/not-a-folder";
  WriteText(blocker, "x");
  const std::vector<std::string> arguments = {copy.Program(), "-no-window", "-exit-on-fatal-error",
                                              std::string("-") + kOptionLogFile, blocker + "/player.log"};
  RunningPlayer player(arguments, PlayerEnvironment(copy.Root(), true), copy.Root());
  ASSERT_TRUE(player.Started());
  // The per-user folder lies under XDG_DATA_HOME (the test's root/share).
  std::string fallback;
  const auto deadline = Clock::now() + kStartTimeout;
  while (fallback.empty() && Clock::now() < deadline) {
    if (fs::exists(copy.Root() + "/share"))
      for (const auto& entry : fs::recursive_directory_iterator(copy.Root() + "/share"))
        if (entry.path().filename() == "player.log") fallback = entry.path().string();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(fallback.empty()) << player.Output() << player.Errors();
  ASSERT_TRUE(player.WaitForText(fallback, kPlayerRunningLine));
  const std::string text = ReadWholeFile(fallback);
  EXPECT_TRUE(Contains(text, "The log file " + blocker + "/player.log could not be opened")) << text;
  EXPECT_TRUE(Contains(text, "the log goes to " + fallback)) << text;
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0);
}

TEST(PlayerStartup, WindowedRunDrawsOnTheOpenGLDeviceAndPresentsFrames) {
  // Without a Direct3D device the windowed player falls back to the desktop
  // OpenGL device (Mesa here), logs its capabilities and presents frames in
  // its window until it is told to stop.
  ScopedTemporaryFolder folder;
  const std::string logPath = folder.Path() + "/player.log";
  RunningPlayer player({kPlayer, "-log-file", logPath}, PlayerEnvironment(folder.Path(), true), folder.Path());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << player.Output() << player.Errors();
  // The first frame draws the sample scene (its texture and shader reach
  // the device then): frames are counted from the first one presented.
  ASSERT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0) << player.Errors();
  const std::string log = ReadWholeFile(logPath);
  EXPECT_TRUE(Contains(log, "OpenGL capabilities: shader level")) << log;
  EXPECT_TRUE(Contains(log, "OpenGL frames are presented in a window of")) << log;
  EXPECT_GE(CountFrames(log), 2) << log;
  EXPECT_FALSE(Contains(log, "(at ")) << log;
}

TEST(PlayerStartup, ManagedRuntimeStartsFromTheSampleDataFolder) {
  ScopedTemporaryFolder folder;
  HelperProcessResult result =
      RunHelperProcess({ORRERY_TEST_HELPER_PROGRAM, "runtime", kSampleData, ORRERY_TEST_PROBE_ASSEMBLY},
                       PlayerEnvironment(folder.Path(), true));
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  EXPECT_TRUE(Contains(result.output, "run 42 after 1 native calls")) << result.output;
  EXPECT_TRUE(Contains(result.output, "unloaded clean")) << result.output;
}

}  // namespace
}  // namespace orrery::player_startup_tests

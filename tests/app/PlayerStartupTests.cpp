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
#include "app/platform/CrashReporter.h"
#include "app/platform/HelperProcess.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/log/Log.h"
#include "objectstore/ObjectWorldNames.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {
namespace {

namespace fs = std::filesystem;
using test::HelperProcessResult;
using test::ReadWholeFile;
using test::RunHelperProcess;
using test::StartHelperProcess;
using test::ScopedTemporaryFolder;
using Environment = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

const std::string kPlayer = ORRERY_TEST_PLAYER_PROGRAM;
const std::string kSampleData = ORRERY_TEST_SAMPLE_DATA;
const std::string kBuiltinResources = ORRERY_TEST_BUILTIN_RESOURCES;

// Start-up with the script runtime under a sanitizer build is slow.
constexpr auto kStartTimeout = std::chrono::seconds(120);
constexpr auto kExitTimeout = std::chrono::seconds(60);

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Private per-user folders (the settings store, the single-instance lock),
// no display, no stray log-path variable. Runs that start the script runtime
// or the window system do not check for leaks: both keep a few blocks of
// their own until the process ends.
Environment PlayerEnvironment(const std::string& root, bool runtimeOrWindowSystem) {
  const std::string runtimeFolder = root + "/run";
  fs::create_directories(runtimeFolder);
  ::chmod(runtimeFolder.c_str(), 0700);
  Environment environment = {{"HOME", root},
                             {"XDG_CONFIG_HOME", root + "/config"},
                             {"XDG_DATA_HOME", root + "/share"},
                             {"XDG_CACHE_HOME", root + "/cache"},
                             {"XDG_RUNTIME_DIR", runtimeFolder},
                             {"SDL_VIDEODRIVER", "offscreen"},
                             {"SDL_AUDIODRIVER", "dummy"},
                             {kLogPathEnvironmentVariable, ""}};
  if (runtimeOrWindowSystem) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : std::string();
    environment.emplace_back("ASAN_OPTIONS", options + "detect_leaks=0");
  }
  return environment;
}

void SetVariable(Environment& environment, const std::string& name, const std::string& value) {
  for (auto& entry : environment)
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  environment.emplace_back(name, value);
}

// A copy of the player in a folder of its own, so that a test decides what
// lies beside it. The data folder candidates are <folder>/orrery-data and
// <folder>/data.
class PlayerCopy {
 public:
  PlayerCopy() {
    bin_ = temporary_.Path() + "/bin";
    fs::create_directories(bin_);
    fs::copy_file(kPlayer, Program());
    fs::copy_file(kBuiltinResources, bin_ + "/" + kBuiltinResourcesFileName);
  }
  std::string Root() const { return temporary_.Path(); }
  std::string Program() const { return bin_ + "/orrery"; }
  std::string DataFolder() const { return Program() + kDataFolderSuffix; }
  std::string FallbackDataFolder() const { return bin_ + "/" + kFallbackDataFolderName; }

  // A data folder with the sample's content files.
  static void AddContent(const std::string& folder) {
    fs::create_directories(folder);
    fs::copy_file(kSampleData + "/" + kGlobalManagersFileName, folder + "/" + kGlobalManagersFileName);
    fs::copy_file(kSampleData + "/content0", folder + "/content0");
  }
  // The script runtime folder: the sample's own.
  static void AddSampleRuntime(const std::string& folder) {
    fs::create_directory_symlink(kSampleData + "/" + kScriptRuntimeFolderName,
                                 folder + "/" + kScriptRuntimeFolderName);
    fs::create_directories(folder + "/" + kScriptAssemblyFolderName);
  }
  // A runtime library that lacks three entry points: start-up stops at the
  // runtime, just after the log file was set up.
  static void AddLackingRuntime(const std::string& folder) {
    fs::create_directories(folder + "/" + kScriptRuntimeFolderName);
    fs::copy_file(ORRERY_TEST_STUB_RUNTIME_LACKING,
                  folder + "/" + kScriptRuntimeFolderName + kScriptRuntimeLibraryFileName);
  }

  HelperProcessResult Run(std::vector<std::string> arguments, const Environment& environment) const {
    arguments.insert(arguments.begin(), Program());
    return RunHelperProcess(arguments, environment);
  }

 private:
  ScopedTemporaryFolder temporary_;
  std::string bin_;
};

// A player process the test talks to while it runs: its output goes to
// files, it can be signalled, and it is killed if the test leaves early.
class RunningPlayer {
 public:
  RunningPlayer(const std::vector<std::string>& arguments, const Environment& environment,
                const std::string& outputFolder)
      : outPath_(outputFolder + "/stdout"), errPath_(outputFolder + "/stderr") {
    pid_ = StartHelperProcess(arguments, environment, outPath_, errPath_);
  }
  ~RunningPlayer() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  RunningPlayer(const RunningPlayer&) = delete;
  RunningPlayer& operator=(const RunningPlayer&) = delete;

  bool Started() const { return pid_ > 0; }

  // Polls the file until it holds the text; false when the process ended
  // first or the time ran out.
  bool WaitForText(const std::string& path, const std::string& text) {
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
      if (Contains(ReadWholeFile(path), text)) return true;
      if (HasEnded()) return Contains(ReadWholeFile(path), text);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Signal(int signalNumber) { kill(pid_, signalNumber); }

  // The exit code; -1 when it did not end in time (it is then killed), or
  // -(128 + signal) when a signal ended it.
  int WaitForExit() {
    const auto deadline = Clock::now() + kExitTimeout;
    while (!HasEnded() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended_) return -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return -(128 + WTERMSIG(status_));
  }

  std::string Output() const { return ReadWholeFile(outPath_); }
  std::string Errors() const { return ReadWholeFile(errPath_); }

 private:
  bool HasEnded() {
    if (ended_) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// --- Fatal start-up errors ---------------------------------------------------

enum class DataSetup { kNone, kFolderWithoutGlobalManagers, kNoRuntime, kRuntimeLackingEntries };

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
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerCopy player;
    switch (c.setup) {
      case DataSetup::kNone: break;
      case DataSetup::kFolderWithoutGlobalManagers:
        for (const std::string& folder : {player.DataFolder(), player.FallbackDataFolder()}) {
          fs::create_directories(folder);
          fs::copy_file(kSampleData + "/content0", folder + "/content0");
        }
        break;
      case DataSetup::kNoRuntime: PlayerCopy::AddContent(player.DataFolder()); break;
      case DataSetup::kRuntimeLackingEntries:
        PlayerCopy::AddContent(player.DataFolder());
        PlayerCopy::AddLackingRuntime(player.DataFolder());
        break;
    }
    HelperProcessResult result =
        player.Run({"-batch-mode", "-no-window"}, PlayerEnvironment(player.Root(), false));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_TRUE(Contains(result.errors, std::string("Fatal error: ") + c.fatalMessage)) << result.errors;
    for (const std::string& detail : c.details) EXPECT_TRUE(Contains(result.errors, detail)) << result.errors;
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
    HelperProcessResult result = player.Run({"-batch-mode", "-no-window"}, PlayerEnvironment(player.Root(), false));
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
      {"log-file option", {"-logfile", "OPTION"}, false, kOption},
      {"log-file option without a value", {"-logfile"}, false, kDefault},
      {"environment variable", {}, true, kEnvironment},
      {"environment variable over the option", {"-logfile", "OPTION"}, true, kEnvironment},
      {"no log file", {"-nolog"}, true, -1},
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
    std::vector<std::string> arguments = {"-batch-mode", "-no-window"};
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
      {{"-screen-width", "299", "-screen-height", "199"}, "screen -1 x -1"},
      {{"-screen-width", "300", "-screen-height", "200"}, "screen 300 x 200"},
      {{"-screen-width", "1024", "-screen-width", "640"}, "screen 1024 x -1"},
      {{"-SCREEN-HEIGHT", "720"}, "screen -1 x 720"},
      {{"-screen-quality", "0"}, "quality level -1"},
      {{"-screen-quality", "2", "-screen-quality", "4"}, "quality level 2"},
  };
  PlayerCopy player;  // no data folder: the run ends right after the command line
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("-batch-mode");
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
  RunningPlayer player({kPlayer, "-no-window", "-logfile", logPath}, PlayerEnvironment(folder.Path(), true),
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
  EXPECT_TRUE(Contains(log, "OrbitClock: the first frame\n")) << log;
  EXPECT_TRUE(Contains(log, "OrbitClock: stopped after " + std::to_string(CountFrames(log)) + " frames")) << log;
  // Sun, Earth, Moon and the observer.
  EXPECT_TRUE(Contains(log, "The first content is loaded: 4 entities")) << log;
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

TEST(PlayerStartup, SecondCopyWithTheSingleInstanceOptionForwardsAndEnds) {
  PlayerCopy copy;
  fs::create_directory_symlink(kSampleData, copy.DataFolder());
  const Environment environment = PlayerEnvironment(copy.Root(), true);
  const std::string firstLog = copy.Root() + "/first.log";
  RunningPlayer first({copy.Program(), "-no-window", "-single-instance", "-logfile", firstLog}, environment,
                      copy.Root());
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(first.WaitForText(firstLog, kPlayerRunningLine)) << first.Output() << first.Errors();

  const std::string secondLog = copy.Root() + "/second.log";
  HelperProcessResult second =
      copy.Run({"-no-window", "-single-instance", "-logfile", secondLog}, PlayerEnvironment(copy.Root(), false));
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
  RunningPlayer player({copy.Program(), "-no-window", "-batch-mode"}, PlayerEnvironment(copy.Root(), true),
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

TEST(PlayerStartup, WindowedStartFailsWithoutAGraphicsDevice) {
  // The windowed player needs the desktop OpenGL device, which does not
  // exist yet: start-up ends at the engine with the no-device error.
  ScopedTemporaryFolder folder;
  HelperProcessResult result = RunHelperProcess({kPlayer, "-batch-mode", "-logfile", folder.Path() + "/player.log"},
                                                PlayerEnvironment(folder.Path(), true));
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_TRUE(Contains(result.errors, std::string("Fatal error: ") + kEngineStartupFatal)) << result.errors;
  EXPECT_TRUE(Contains(result.errors, kNoDeviceError)) << result.errors;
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
}  // namespace orrery

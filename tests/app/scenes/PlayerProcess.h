// Running the real `orrery` executable from a test: its environment, a copy
// of it in a folder of its own with a data folder arranged beside it, and a
// running player the test talks to (signals, output, exit).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ApplicationMain.h"
#include "app/crash/CrashReporter.h"
#include "app/platform/HelperProcess.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/log/Log.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery::test {

namespace player_fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

inline const std::string kPlayer = ORRERY_TEST_PLAYER_PROGRAM;
inline const std::string kSampleData = ORRERY_TEST_SAMPLE_DATA;
inline const std::string kBuiltinResources = ORRERY_TEST_BUILTIN_RESOURCES;

// Start-up with the script runtime under a sanitizer build is slow.
constexpr auto kStartTimeout = std::chrono::seconds(120);
// A sanitizer build on a loaded machine needs most of it to shut the
// graphics device and the script runtime down.
constexpr auto kExitTimeout = std::chrono::seconds(120);

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file of a test scene's first level: <scene>-level.assets beside the
// scene's global-managers file <scene>.assets.
inline std::string SceneLevelFile(const std::string& scene) {
  std::string level = scene;
  level.insert(level.size() - std::string(".assets").size(), "-level");
  return level;
}

// A test scene's first level in a data folder: its level file and the
// sample's shared assets, which the scene's objects name. The test places
// the global-managers file itself.
inline void PlaceSceneLevel(const std::string& scene, const std::string& data) {
  player_fs::create_directories(data);
  player_fs::copy_file(SceneLevelFile(scene), data + "/content0");
  player_fs::copy_file(kSampleData + "/assets0", data + "/assets0");
}

// A test scene in a data folder: its global-managers file (<scene>.assets),
// its first level's file (<scene>-level.assets) and the sample's shared
// assets.
inline void PlaceScene(const std::string& scene, const std::string& data) {
  PlaceSceneLevel(scene, data);
  player_fs::copy_file(scene, data + "/" + kGlobalManagersFileName);
}

inline void WriteText(const std::string& path, const std::string& text) {
  player_fs::create_directories(player_fs::path(path).parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// Private per-user folders (the settings store, the single-instance lock),
// no display, no stray log-path variable. Runs that start the script runtime
// or the window system do not check for leaks: both keep a few blocks of
// their own until the process ends.
inline Environment PlayerEnvironment(const std::string& root, bool runtimeOrWindowSystem) {
  const std::string runtimeFolder = root + "/run";
  player_fs::create_directories(runtimeFolder);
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
    environment.push_back(test::SanitizerOptionsWithoutLeakCheck());
  }
  return environment;
}

inline void SetVariable(Environment& environment, const std::string& name, const std::string& value) {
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
    player_fs::create_directories(bin_);
    player_fs::copy_file(kPlayer, Program());
    player_fs::copy_file(kBuiltinResources, bin_ + "/" + kBuiltinResourcesFileName);
  }
  std::string Root() const { return temporary_.Path(); }
  std::string Program() const { return bin_ + "/orrery"; }
  std::string DataFolder() const { return Program() + kDataFolderSuffix; }
  std::string FallbackDataFolder() const { return bin_ + "/" + kFallbackDataFolderName; }

  // A data folder with the sample's content files.
  static void AddContent(const std::string& folder) {
    player_fs::create_directories(folder);
    player_fs::copy_file(kSampleData + "/" + kGlobalManagersFileName, folder + "/" + kGlobalManagersFileName);
    for (const char* name : {"content0", "assets0"}) player_fs::copy_file(kSampleData + "/" + name, folder + "/" + name);
  }
  // The script runtime folder: the sample's own.
  static void AddSampleRuntime(const std::string& folder) {
    player_fs::create_directory_symlink(kSampleData + "/" + kScriptRuntimeFolderName,
                                 folder + "/" + kScriptRuntimeFolderName);
    player_fs::create_directories(folder + "/" + kScriptAssemblyFolderName);
  }
  // The engine's assembly and the test behaviours' one (TurningCapture.dll)
  // in the assembly folder AddSampleRuntime made.
  static void AddCaptureScripts(const std::string& folder) {
    const std::string scripts = folder + "/" + kScriptAssemblyFolderName;
    player_fs::copy_file(kSampleData + "/" + kScriptAssemblyFolderName + "/OrreryEngine.dll", scripts + "/OrreryEngine.dll");
    player_fs::copy_file(ORRERY_TEST_TURNING_SCRIPTS, scripts + "/TurningCapture.dll");
  }
  // A runtime library that lacks three entry points: start-up stops at the
  // runtime, just after the log file was set up.
  static void AddLackingRuntime(const std::string& folder) {
    player_fs::create_directories(folder + "/" + kScriptRuntimeFolderName);
    player_fs::copy_file(ORRERY_TEST_STUB_RUNTIME_LACKING,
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
  pid_t Pid() const { return pid_; }

  // The process's peak resident size so far in kilobytes (VmHWM); once it
  // ended, its whole run's peak as the system kept it; -1 when neither can
  // be read.
  long PeakResidentKilobytes() {
    if (HasEnded()) return endedPeakKilobytes_;
    const std::string status = ReadWholeFile("/proc/" + std::to_string(pid_) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
  }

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

  // Polls until the file exists (a capture the player writes); false when
  // the process ended first or the time ran out.
  bool WaitForFile(const std::string& path) {
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
      if (player_fs::exists(path)) return true;
      if (HasEnded()) return player_fs::exists(path);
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
    struct rusage usage {};
    if (wait4(pid_, &status_, WNOHANG, &usage) == pid_) {
      ended_ = true;
      endedPeakKilobytes_ = usage.ru_maxrss;  // kilobytes on this system
    }
    return ended_;
  }

  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  long endedPeakKilobytes_ = -1;
};

}  // namespace orrery::test

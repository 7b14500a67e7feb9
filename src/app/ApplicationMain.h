// The player's run from start to end: ApplicationMain checks the processor,
// reads the command line, finds the data folder, sets up the log, the crash
// reporter and the script runtime, starts the content and the engine, opens
// the main window (or, in windowless mode, a hidden helper window with the
// null device), loads the first content, runs the message loop and after it
// tears the graphics device, the script runtime library and the log down.
//
// Every path that returns gives 0; a fatal start-up step ends the process
// through ShowFatalErrorAndExit (exit code 1, no dialog in batch mode) with
// its own message and the accumulated start-up error text.
//
// The data folder lies beside the executable: `<executable>-data` (the
// executable's path without extension, then kDataFolderSuffix), else
// `<executable folder>/data`; a Winelib program `<name>.exe.so` looks in
// `<name>-data` first; the first that holds the global-managers file
// wins. It holds:
//   globalmanagers.assets   the global managers (and the objects they name)
//   content0                the first level's file: its scene
//   assets0                 the first level's shared content: its preload list and
//                           the assets its scene names
//   level<n>, assets<n+1>   the file and the shared content of the build list's
//                           level n + 1
//   Scripts/                the content's script assemblies
//   Runtime/                the script runtime (scripts/make-runtime-folder.sh)
//   player.log              the default log file
// The built-in resources file lies beside the executable itself.
//
// Main thread only, except CrashReportCallback (the faulting thread).
#pragma once

#include <vector>

#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// --- The data folder and the files the run uses ---
inline constexpr const char* kDataFolderSuffix = "-data";
inline constexpr const char* kFallbackDataFolderName = "data";
// How a Winelib program's file ends (`name.exe.so`, played with the data
// folder `name-data`).
inline constexpr std::string_view kWinelibProgramSuffix = ".exe.so";
static_assert(std::string_view(kFallbackDataFolderName).size() == 4);
inline constexpr const char* kDefaultLogFileName = "player.log";

// --- The crash reporter's texts ---
inline constexpr const char* kCrashReportApplicationText = "Orrery";
inline constexpr const char* kCrashReportBuildText = "player";
inline constexpr const char* kCrashReportLogDescription = "Player log";

// --- Start-up error texts (appended to the accumulated start-up error text) ---
inline constexpr const char* kNoSse2Text = "The processor lacks the SSE2 instructions that the player is built for";
inline constexpr const char* kNoDataFolderTextBefore = "No data folder was found for '";
inline constexpr const char* kNoDataFolderTextAfter =
    "': it lies beside the program as <program>-data or data and holds globalmanagers.assets; looked in ";
inline constexpr const char* kFirstContentMissingFormat = "The first content file %s is missing: there is nothing to play";
inline constexpr const char* kFirstContentUnreadableFormat =
    "The first content file %s cannot be read: it is damaged or not an object-store file";
inline constexpr const char* kGraphicsStartupFailedText = "The graphics could not be started";
inline constexpr const char* kUnreadableGlobalManagersFormat =
    "The global-managers file %s cannot be read: it is damaged or not an object-store file";

// --- Fatal messages of the start-up steps ---
inline constexpr const char* kNoSse2Fatal = "The player cannot run on this processor.";
inline constexpr const char* kNoDataFolderFatal = "The player's data folder is missing.";
inline constexpr const char* kScriptRuntimeFatal = "The script runtime could not be loaded.";
// Shared by the content and the engine start-up.
inline constexpr const char* kEngineStartupFatal = "The player's content and engine could not be started.";
inline constexpr const char* kHelperWindowFatal = "The player's hidden window could not be created.";
inline constexpr const char* kHelperWindowRefusedFatal = "The display manager could not take the hidden window.";
inline constexpr const char* kScreenSettingsFatal = "The screen settings could not be applied.";
inline constexpr const char* kFirstContentFatal = "The player's first content could not be loaded.";

// --- Log lines that mark the run's stages (tests wait for them) ---
inline constexpr const char* kFirstContentLoadedFormat = "The first content is loaded: %d entities\n";
inline constexpr const char* kPlayerRunningLine = "The player is running";
inline constexpr const char* kPlayerStoppedFormat = "The player stopped after %d frames\n";

// The whole run; `arguments` as main receives them (the program first).
// 0 at its end, after -help or -version; 1 when the command line is
// refused (fatal errors end the process with 1 themselves).
int32_t ApplicationMain(int32_t argumentCount, char** arguments);

// The processor checks and class-table set-up that must precede everything,
// and the services of each layer that the layers below call through hooks:
// the first step of the run (also for programs that start the player's
// layers themselves).
void InstallStartupServices();

// A copy of the data folder: found on the first call, then the same answer
// (empty when none was found).
LabeledString GetDataFolder();
// The data-folder lookup itself (see the top of this file).
LabeledString FindDataFolder();
// Where FindDataFolder looks, in order: <program>-data and data beside the
// program as it was started (a symbolic link's own folder), then beside
// the program file the link leads to.
std::vector<LabeledString> DataFolderCandidates();

// The content start-up: the global-managers file must exist; the object
// store (its built-in resources alias leading into `builtinFolder`), the
// base folder for relative paths, the core runtime and the early managers.
bool ContentStartup(const LabeledString& dataFolder, const LabeledString& builtinFolder);
// The engine start-up: graphics device, job queue and built-in resources;
// every global manager; the global transform.
bool EngineStartup(int32_t reserved);
// Windowed mode: the current quality level, then the screen size and full
// screen from the settings store (the application settings' defaults when
// it holds none).
bool ApplyScreenSettings();
// The first content: the manager table rebound, the first level's shared
// content, the global-managers file's own objects and the first level's
// file loaded synchronously, the time reset.
void LoadFirstLevel();

// The quit sequence's question to the content (the application-quit
// message), and what stops with an accepted quit: video textures, network
// connections, the cursor's locks, the background loader. False when a
// handler refused and `force` is not set.
bool NotifyQuit(bool force);
// The teardown after an accepted quit (see ApplicationQuit.h).
void FinishQuit(bool cleanUp);

// Given to the crash reporter: copies the default log file into the report
// folder. Runs inside the crash handler: no heap, no locks.
void CrashReportCallback(const char* reportFolder);

}  // namespace orrery

#include "app/ApplicationMain.h"

#include "app/PluginModules.h"
#include "app/dialogs/CaptureAccessDialog.h"
#include "app/dialogs/LaunchDialog.h"

#include <cstdio>
#include <vector>

#include "app/settings/AppSettingsManager.h"
#include "app/wiring/FontServices.h"
#include "app/wiring/NetworkServices.h"
#include "app/wiring/GuiServices.h"
#include "app/wiring/AudioEngineServices.h"
#include "app/wiring/BundleServiceInstall.h"
#include "app/ApplicationMessages.h"
#include "app/ApplicationQuit.h"
#include "app/ApplicationState.h"
#include "app/RunawayScriptWatchdog.h"
#include "app/levels/BackgroundLoader.h"
#include "app/CommandLineOptions.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/display/GlesDeviceServices.h"
#include "app/display/ScreenCapture.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/FrameTick.h"
#include "app/input/InputAxisManager.h"
#include "app/levels/LevelLoadState.h"
#include "app/wiring/ObjectWorldServices.h"
#include "app/wiring/PhysicsServices.h"
#include "app/PauseState.h"
#include "app/wiring/PlayerClassEntries.h"
#include "procedural/ProceduralClassEntries.h"
#include "app/PlayerVersion.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/RegistrySettings.h"
#include "app/settings/SettingsManagerNames.h"
#include "app/settings/ShellSettings.h"
#include "app/platform/CloseRequestSignals.h"
#include "app/platform/NetworkPlatform.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "app/crash/CrashHandler.h"
#include "app/crash/CrashReporter.h"
#include "app/crash/CrashSafeIo.h"
#include "app/platform/DisplayPlatform.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/window/HelperWindow.h"
#include "app/input/InputDeviceGlue.h"
#include "app/window/MainMessageLoop.h"
#include "app/window/MainWindow.h"
#include "app/platform/MonotonicClock.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/ProcessHelpers.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "app/platform/UserFolders.h"
#include "core/memory/ProcessHeapSettings.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/math/CpuFeatures.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/PathUtilities.h"
#include "core/threads/ThreadIds.h"
#include "core/time/FrameTimeManager.h"
#include "core/time/RealtimeClock.h"
#include "mesh/MeshServices.h"
#include "navigation/NavigationModule.h"
#include "network/NetworkManagers.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/ObjectWorldShutdown.h"
#include "objectstore/ObjectWorldStartup.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/DiskCache.h"
#include "physics/FeatureModules.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/SkinnedRendererComponent.h"
#include "render/GlobalTransform.h"
#include "shader/assets/RendererMaterialServices.h"
#include "shader/properties/RendererPropertyBlockServices.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShadowShaderServices.h"
#include "shader/assets/DeferredShaderServices.h"
#include "app/wiring/RenderLoopShellServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "particles/ParticleUpdateDriver.h"
#include "app/wiring/ScriptServices.h"
#include "script/ScriptRuntimeStartup.h"
#include "texture/StreamingTexture.h"

namespace orrery {

namespace {

// --- Process-wide values of the run ---

bool gDataFolderFound = false;
LabeledString* gDataFolder = nullptr;  // kept for the whole process: the crash path reads it late

// Kept for the whole process: a crash may come at any time after start-up.
CrashReporter* gCrashReporter = nullptr;

// --- Services the start-up hands to the layers below ---

double ReadMonotonicSeconds(void*) { return ElapsedRealtimeSeconds(); }
const RealtimeClock kMonotonicClock{&ReadMonotonicSeconds, nullptr, nullptr};

bool HasOptionForRenderer(const char* name) { return HasCommandLineOption(name); }
void AppendRendererStartupError(const char* message) { AppendLoaderError("%s", message); }
const RendererStartupEnvironment kRendererEnvironment{&HasOptionForRenderer, &NeitherModeOptionSet,
                                                      &GetRendererAppSettings, &GetProcessorCount,
                                                      &AppendRendererStartupError};

void ApplyRendererOptions(const CommandLineSettings&) { ParseRendererOptions(); }

}  // namespace

// Influences per vertex of skinned renderers that follow the quality level.
static int32_t CurrentSkinQuality() {
  const QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevel().skinQuality : 4;
}

// The world-collision tests the particle effects share each frame.
static int32_t CurrentParticleCollisionBudget() {
  const QualityLevelManager* levels = GetQualityLevels();
  return levels != nullptr ? levels->GetCurrentLevel().particleBudget : 0;
}

void InstallStartupServices() {
  EnableGenerationJobManager();
  InstallPlayerClassEntrySources();
  InstallFontServices();
  InstallNetworkServices();
  InstallGuiServices();
  InstallCaptureAccessDialog();
  InstallFeatureModuleRunner();
  SetDefaultFeatureModuleRegistrar(&RegisterNavigationModule);
  InstallScriptServices();
  InstallObjectWorldServices();
  InstallPhysicsServices();
  InstallAudioEngineServices();
  net::SetNetPlatformFunctions(GetNetworkPlatformFunctions());
  InstallBundleServices();
  InstallMeshDeviceServices();
  InstallMeshRenderServices();
  SetSkinQualityQuery(&CurrentSkinQuality);
  SetParticleCollisionBudgetSource(&CurrentParticleCollisionBudget);
  InstallRendererPropertyBlockServices();
  InstallRendererMaterialServices();
  InstallRenderLoopMaterialServices();
  InstallShadowShaderServices();
  InstallDeferredShaderServices();
  InstallRenderLoopShellServices();
  InstallFrameTick();
  InstallInputLayer();
  SetRealtimeClock(&kMonotonicClock);
  SetRendererStartupEnvironment(&kRendererEnvironment);
  CommandLineHooks commandLine;
  commandLine.applyRendererOptions = &ApplyRendererOptions;
  commandLine.loadGlesEntryPoints = &LoadGlesEntryPointsForKind;
  SetCommandLineHooks(commandLine);
  SetDataFolderProvider(&GetDataFolder);
  // A log file that cannot be written where it belongs goes to the
  // content's per-user folder (known once the application settings are,
  // which is before the log file is opened).
  SetLogFallbackFolderProvider(&GetPersistentDataFolder);
  QuitHooks quit;
  quit.notifyQuit = &NotifyQuit;
  quit.finishQuit = &FinishQuit;
  SetQuitHooks(quit);
}

namespace {

// --- Steps of ApplicationMain ---

// Step 5: the log path in effect (empty: no log file). The file at that
// path is deleted so that the run starts a new log; a folder standing there
// is left alone.
LabeledString SetUpLogFile(const LabeledString& dataFolder) {
  if (HasCommandLineOption(kOptionNoLogFile)) return LabeledString();
  LabeledString path;
  if (HasCommandLineOption(kOptionLogFile)) path = GetCommandLineOptionValue(kOptionLogFile);
  if (path.Empty()) path = PathJoin(dataFolder.View(), kDefaultLogFileName);
  path = SetLogFilePath(path);
  if (!path.Empty() && IsExistingFile(path.View())) DeletePath(path.View());
  return path;
}

// Step 6.
void SetUpCrashReporter(const LabeledString& executableFolder, const LabeledString& logPath) {
  gCrashReporter =
      new CrashReporter(nullptr, kCrashReportApplicationText, kCrashReportBuildText, executableFolder.CStr());
  gCrashReporter->SetCallback(&CrashReportCallback, IsBatchMode());
  gCrashReporter->Install();
  if (!logPath.Empty()) gCrashReporter->AddFile(logPath.CStr(), kCrashReportLogDescription);
}

// The screen size the command line asks for in this run (negative: the
// stored one). It is never stored: a size given once for one run must not
// come back on the next plain run.
int32_t gRunScreenWidth = -1;
int32_t gRunScreenHeight = -1;
// The same for the quality level (negative: the stored one).
int32_t gRunQualityLevel = -1;

// Step 13.2: the screen size and quality level given on the command line
// hold for this run only, unless the user chose them in the launch dialog
// just now: a value typed once for one run must not silently become the
// user's setting.
void TakeCommandLineScreenSettings(const CommandLineSettings& settings) {
  if (!WasLaunchDialogAccepted()) {
    gRunScreenWidth = settings.commandLineScreenWidth;
    gRunScreenHeight = settings.commandLineScreenHeight;
    gRunQualityLevel = settings.commandLineQualityLevel;
  }
}

// Step 18's first part: the cursor free and shown, whatever the content
// left it as.
void ReleaseCursor() {
  DisplayPlatform& platform = GetDisplayPlatform();
  if (WindowHandle window = GetMainWindow()) platform.ClipCursor(window, nullptr);
  platform.ChangeCursorDisplayCount(true);
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<LabeledString> DataFolderCandidates() {
  // The program as it was started first: a player started through a
  // symbolic link plays the folder beside the link, where its user put it.
  // The program file itself (the link's target) comes next.
  std::vector<LabeledString> programs;
  const LabeledString started = GetProgramArgument();
  if (started.View().find('/') != std::string_view::npos) programs.push_back(GetFullPath(started.View()));
  const LabeledString executable = GetExecutablePath();
  if (!executable.Empty() && (programs.empty() || !(programs.front() == executable))) programs.push_back(executable);
  std::vector<LabeledString> candidates;
  for (const LabeledString& program : programs) {
    if (program.Empty()) continue;
    LabeledString named = PathDeleteExtension(program);
    // A Winelib program's file is `name.exe.so`: its data folder is the
    // one `name.exe` has on Windows, `name-data`.
    const std::string_view file = program.View();
    if (file.size() > kWinelibProgramSuffix.size() &&
        file.substr(file.size() - kWinelibProgramSuffix.size()) == kWinelibProgramSuffix)
      named = PathDeleteExtension(named);
    named += kDataFolderSuffix;
    candidates.push_back(named);
    candidates.push_back(PathJoin(PathGetDirectory(program.View()).View(), kFallbackDataFolderName));
  }
  return candidates;
}

LabeledString FindDataFolder() {
  for (const LabeledString& candidate : DataFolderCandidates())
    if (IsExistingFile(PathJoin(candidate.View(), kGlobalManagersFileName).View())) return candidate;
  return LabeledString();
}

LabeledString GetDataFolder() {
  if (!gDataFolderFound) {
    gDataFolder = new LabeledString(FindDataFolder());
    gDataFolderFound = true;
  }
  return *gDataFolder;
}

bool ContentStartup(const LabeledString& dataFolder, const LabeledString& builtinFolder) {
  const LabeledString globalManagers = PathJoin(dataFolder.View(), kGlobalManagersFileName);
  if (!IsExistingFile(globalManagers.View())) {
    LogPrintf("The global-managers file %s is missing\n", globalManagers.CStr());
    return false;
  }
  // The store also maps the built-in resources alias to the built-in file,
  // which lies in the program's own folder.
  if (CreatePlayerObjectStore(builtinFolder) == nullptr) {
    LogPrintf("The object store could not be created\n");
    return false;
  }
  SetBaseFolder(dataFolder.View());
  if (!CoreRuntimeInit()) {
    LogPrintf("The core runtime could not be started\n");
    return false;
  }
  // A global-managers file that is there but cannot be read (empty,
  // truncated, not an object-store file) stops the start-up like a missing
  // one: running on made-up defaults would hide the damage.
  if (GetObjectStoreManager()->GetFileOfPath(LabeledString(kGlobalManagersFileName)) == nullptr) {
    AppendLoaderError(kUnreadableGlobalManagersFormat, globalManagers.CStr());
    return false;
  }
  const LabeledString error = PreloadEarlyManagers(kGlobalManagersFileName);
  if (error.Empty()) return true;
  AppendLoaderError("%s", error.CStr());
  return false;
}

bool EngineStartup(int32_t reserved) {
  if (!GraphicsStartup(reserved)) {
    AppendLoaderError("%s", kGraphicsStartupFailedText);
    return false;
  }
  // Built-in shaders, meshes and textures come from this file; the run can
  // go on without it, but the user must learn why content looks wrong.
  const LabeledString builtin = PathJoin(GetExecutableFolder().View(), kBuiltinResourcesFileName);
  if (!IsExistingFile(builtin.View())) {
    ReportErrorString(FormatString("The built-in resources file %s is missing: built-in shaders, meshes and "
                                   "textures are not available",
                                   builtin.CStr()),
                      0, __FILE__, __LINE__, kReportError);
  }
  const LabeledString error = LoadGlobalManagers(kGlobalManagersFileName);
  if (!error.Empty()) {
    LogPrintf("The global managers could not be loaded: %s\n", error.CStr());
    return false;
  }
  CreateGlobalTransform();
  return true;
}

bool ApplyScreenSettings() {
  // The manager takes the stored level (the launch dialog may have just
  // stored one); a level given on the command line is used over it for
  // this run.
  if (QualityLevelManager* levels = GetQualityLevels()) {
    levels->AfterLoad(kAfterLoadDefault);
    if (gRunQualityLevel >= 0) levels->UseLevelForThisRun(gRunQualityLevel);
  }
  // Engine start-up made every global manager, the settings included.
  const AppSettingsManager* settings = GetAppSettings();
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (settings == nullptr || display == nullptr) return false;
  const bool fullScreen = RegistryGetInt(kFullScreenSettingName, settings->defaultFullScreen ? 1 : 0) != 0;
  const int32_t height = gRunScreenHeight >= 1 ? gRunScreenHeight
                                               : RegistryGetInt(kScreenHeightSettingName, settings->defaultScreenHeight);
  const int32_t width =
      gRunScreenWidth >= 1 ? gRunScreenWidth : RegistryGetInt(kScreenWidthSettingName, settings->defaultScreenWidth);
  const bool result =
      display->SetStartupResolution(width, height, fullScreen, 0, gRunScreenWidth >= 1 || gRunScreenHeight >= 1);
  display->SetCursorVisible(true);
  return result;
}

void LoadFirstLevel() {
  // Without a readable first content the player runs with nothing to show:
  // say so instead of an empty window.
  // A run that could only show an empty window for ever ends instead.
  const LabeledString firstContent = PathJoin(GetDataFolder().View(), kFirstContentFileName);
  if (!IsExistingFile(firstContent.View())) {
    AppendLoaderError(kFirstContentMissingFormat, firstContent.CStr());
    ShowFatalErrorAndExit(kFirstContentFatal);
  } else if (GetObjectStoreManager()->GetFileOfPath(LabeledString(kFirstContentFileName)) == nullptr) {
    AppendLoaderError(kFirstContentUnreadableFormat, firstContent.CStr());
    ShowFatalErrorAndExit(kFirstContentFatal);
  }
  ClearKeptAcrossLevelLoads();
  SetCurrentLevelIndex(0);
  {
    LoadedObjectQueue empty;
    RebindManagerTable(empty);
    empty.Release();
  }
  ContentLoadOperation* operation = QueueFirstContentLoad();
  GetBackgroundLoader().WaitForAll();
  operation->Release();
  if (FrameTimeManager* time = GetFrameTimeManager()) time->ResetTime();
  LogPrintf(kFirstContentLoadedFormat, FindObjectsOfClass(kEntityClassId, nullptr, false));
}

bool NotifyQuit(bool force) {
  if (!AppSettingsExist()) return true;
  // A handler of the quit message refuses by clearing the input axis
  // manager's quit-request byte. Without the manager no handler can refuse.
  if (InputAxisManager* input = GetInputAxisManager()) input->quitRequested = true;
  BroadcastApplicationQuitMessage();
  const InputAxisManager* input = GetInputAxisManager();
  if (!force && input != nullptr && !input->quitRequested) return false;
  StopAllStreamingTextures();
  DisconnectNetworkManagers();
  if (PlatformDisplayManager* display = GetPlatformDisplayManager()) {
    display->SetCursorVisible(true);
    display->SetMouseInsideWindow(false);
    display->SetCursorLock(false);
    display->SetHasFocus(false);
  }
  if (HasBackgroundLoader()) GetBackgroundLoader().Stop();
  return true;
}

void FinishQuit(bool cleanUp) {
  DestroyBackgroundLoader();
  if (cleanUp) {
    EngineCleanup();
    ShutdownScriptRuntime();
  }
  DestroyInputDevices();
  if (GetObjectStoreManager() != nullptr) DestroyObjectStore();
  // After the loader and the object store: no cached bundle's file is open
  // and no cache load runs. Downloads still writing an entry finish it
  // first; the scans stop.
  ShutdownDiskCacheManager();
  // Nothing plays any more.
  SetRuntimePlaying(false);
}

void CrashReportCallback(const char* reportFolder) {
  // The cursor's clip and visibility are left to the window system, which
  // frees both when the process ends: its calls are not safe in the crash
  // handler.
  // The log actually in use: moved by an option, the environment or the
  // per-user fallback, or none at all.
  const char* logPath = GetActiveLogFilePathForCrash();
  if (reportFolder == nullptr || logPath[0] == '\0') return;
  static const char kLine[] = "The crash report gets a copy of the player log\n";
  CrashWriteAll(1, kLine, sizeof(kLine) - 1);
  FixedCrashText<4096 + 64> target;
  target.Append(reportFolder);
  if (!target.Empty() && target.CStr()[target.Size() - 1] != '/') target.AppendChar('/');
  target.Append(kDefaultLogFileName);
  if (target.Full()) return;
  CrashCopyFile(logPath, target.CStr());
}

int32_t ApplicationMain(int32_t argumentCount, char** arguments) {
  // Before any other thread: frames then reuse the heap memory they free.
  KeepHeapMemoryBetweenFrames();
  InstallStartupServices();
  {
    // 1. This system has no module instance handle: the platform layer keeps
    // its null default.

    // 2.
    if (GetCpuFeatures().hasSSE2 == 0) {
      AppendLoaderError("%s", kNoSse2Text);
      ShowFatalErrorAndExit(kNoSse2Fatal);
    }

    // 3. A wrong argument ends the run before anything starts, with one
    // line on the terminal: played on as if nothing were asked, a typing
    // mistake would go unnoticed. -help and -version answer and end.
    const CommandLineCheck check = CheckCommandLine(argumentCount, arguments);
    for (const LabeledString& warning : check.warnings) std::fprintf(stderr, "%s\n", warning.CStr());
    switch (check.verdict) {
      case CommandLineVerdict::kRun: break;
      case CommandLineVerdict::kShowHelp:
      case CommandLineVerdict::kShowVersion:
        std::fputs(check.text.CStr(), stdout);
        if (check.text.Back() != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
        return 0;
      case CommandLineVerdict::kRefused:
        std::fprintf(stderr, "%s\n", check.text.CStr());
        std::fflush(stderr);
        return 1;
    }
    // A command line forwarded to a running copy ends this one.
    if (!ParseCommandLine(argumentCount, arguments)) return 0;
    const CommandLineSettings& commandLine = GetCommandLineSettings();
    ApplicationState& state = GetApplicationState();
    state.windowlessMode = commandLine.windowlessMode;
    DisplayManager::SetWindowlessMode(state.windowlessMode);
    LogPrintf("Orrery player %s: windowless %d, screen %d x %d, quality level %d\n", GetPlayerVersion(),
              commandLine.windowlessMode ? 1 : 0, commandLine.commandLineScreenWidth,
              commandLine.commandLineScreenHeight, commandLine.commandLineQualityLevel);

    // 4.
    const LabeledString executableFolder = GetExecutableFolder();
    const LabeledString dataFolder = GetDataFolder();
    if (dataFolder.Empty()) {
      const LabeledString program = PathDeleteExtension(PathGetFileName(GetExecutablePath().View()));
      LabeledString lookedIn;
      for (const LabeledString& candidate : DataFolderCandidates()) {
        lookedIn += lookedIn.Empty() ? "" : ", ";
        lookedIn += candidate.View();
      }
      AppendLoaderError("%s%s%s%s", kNoDataFolderTextBefore, program.CStr(), kNoDataFolderTextAfter,
                        lookedIn.CStr());
      ShowFatalErrorAndExit(kNoDataFolderFatal);
    }

    // 5.
    const LabeledString logPath = SetUpLogFile(dataFolder);

    // 6. and 7.
    SetUpCrashReporter(executableFolder, logPath);
    InstallUnhandledExceptionFilter();

    // 8.
    const ScriptRuntimePaths runtimePaths = MakeScriptRuntimePaths(dataFolder);
    if (!RuntimeLibraryLoader(runtimePaths.searchFolders, runtimePaths.configurationPath, runtimePaths.libraryPath,
                              logPath.Empty() ? nullptr : logPath.CStr(), 0)) {
      ShowFatalErrorAndExit(kScriptRuntimeFatal);
    }
    LogPrintf("The script runtime started from %s\n", runtimePaths.libraryPath.CStr());
    // Native libraries that scripts call and the runtime cannot find itself
    // come from the data folder's plug-in folder, through the player.
    if (!InstallNativeLibraryResolver()) LogPrintf("The script runtime takes no native library resolver\n");

    // 9.
    if (!ContentStartup(dataFolder, executableFolder)) ShowFatalErrorAndExit(kEngineStartupFatal);
    // Crash reports that cannot go beside the program go to the content's
    // per-user folder, now that the application settings name it.
    const LabeledString perUserFolder = GetPersistentDataFolder();
    if (!perUserFolder.Empty()) gCrashReporter->SetFallbackBaseFolder(perUserFolder.CStr());

    // 10. Window classes have no counterpart in this window system: the main
    // window's procedure is reached through the message loop's dispatch.

    // 11.
    HelperWindowRecord* helperWindow = nullptr;
    if (state.windowlessMode) {
      GetCommandLineSettings().forcedRendererKind = kRendererKindNull;
      ForceRendererKind(kRendererNull);
      helperWindow = CreateHelperWindow(GetProductName().CStr());
      if (helperWindow == nullptr) ShowFatalErrorAndExit(kHelperWindowFatal);
      PlatformDisplayManager* display = GetPlatformDisplayManager();
      if (display == nullptr || !display->SetWindow(helperWindow->window)) ShowFatalErrorAndExit(kHelperWindowRefusedFatal);
    } else {
      CreateMainWindow();
    }

    // 12.
    if (!EngineStartup(0)) ShowFatalErrorAndExit(kEngineStartupFatal);

    // 13.
    bool launchCancelled = false;
    if (!state.windowlessMode) {
      if (!ShowLaunchDialog()) {
        // A cancelled launch is no error: everything started so far goes,
        // as after an accepted quit, and the loop never runs.
        FinishQuit(true);
        launchCancelled = true;
      } else {
        TakeCommandLineScreenSettings(commandLine);
        if (HasInputDevices()) {
          SetInputDevicesWindow(GetMainWindow());
        } else {
          CreateInputDevices(GetMainWindow());
        }
        if (!ApplyScreenSettings()) ShowFatalErrorAndExit(kScreenSettingsFatal);
        PlatformDisplayManager* display = GetPlatformDisplayManager();
        SetMouseTrailsForFullScreen(GetMainWindow(), display != nullptr && display->IsFullScreen());
      }
    }

    if (!launchCancelled) {
      // 14. The content plays from its first frame on.
      SetRuntimePlaying(true);
      LoadFirstLevel();
      BroadcastPauseAndFocusState();

      // 15.
      if (!state.windowlessMode) {
        if (PlatformDisplayManager* display = GetPlatformDisplayManager()) display->SetHasFocus(true);
      }

      // 16. and 17. The close signals count from here on (the loop keeps
      // them until it ends).
      state.appRunning = true;
      InstallCloseRequestSignalHandlers();
      StartRunawayScriptWatchdog();
      LogPrintf("%s\n", kPlayerRunningLine);
      if (state.windowlessMode) {
        MainMessageLoop();
        DestroyHelperWindow(helperWindow);
      } else {
        ShowMainWindow();
        MainMessageLoop();
      }
      StopRunawayScriptWatchdog();
      LogPrintf(kPlayerStoppedFormat, GetFrameCounter());
    }

    // 18. The quit sequence has run inside the loop.
    ReleaseCursor();
    ShutdownGraphics();
    UnloadRuntimeLibrary();
  }
  CloseLog();
  // The close handlers stay to the end of the process: a request that
  // arrives while the player shuts down or the process exits finds it
  // already ending and is counted like any other (a second untaken one
  // still ends it at once); without them such a request would end the run
  // by the signal instead of its exit code.
  // A run whose purpose was a picture it could not write did not succeed.
  return CommandLineCaptureFailed() ? 1 : 0;
}

}  // namespace orrery

#include "app/wiring/ScriptServices.h"

#include "app/wiring/ApplicationBindingServices.h"
#include "app/wiring/CameraImageEffectServices.h"
#include "app/wiring/GraphicsSettingsServices.h"
#include "app/wiring/PreferenceBindingServices.h"
#include "app/levels/BackgroundLoader.h"
#include "app/input/InputBindingServices.h"
#include "app/levels/LevelLoadState.h"
#include "app/platform/CloseRequestSignals.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/PlatformFiles.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptPlatformServices.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptSceneHooks.h"
#include "bindings/NavigationHelpers.h"
#include "bindings/ScriptBindings.h"
#include "bindings/StoredRecordsHelpers.h"
#include "bindings/SoundHelpers.h"
#include "bindings/TerrainRenderersHelpers.h"

namespace orrery {

namespace {

bool ReadWholeFile(LabeledString& out, std::string_view path) { return ReadFileToString(out, path); }

void FinishBackgroundLoads() {
  if (!HasBackgroundLoader()) return;
  GetBackgroundLoader().WaitForAll();
  GetBackgroundLoader().Stop();
}

void ShowScriptMessageBox(const char* caption, const char* text) { ShowMessageBox(caption, text); }

}  // namespace

void InstallScriptServices() {
  // A second close request that the main thread never took names the
  // script method it is stuck in.
  SetRunningWorkDescriber(&GetRunningScriptMethodName);
  ScriptPlatformServices services;
  services.getBaseFolder = &GetBaseFolder;
  services.toAbsolutePath = &ToAbsolutePath;
  services.isExistingFile = &IsExistingFile;
  services.readWholeFile = &ReadWholeFile;
  services.getFullPath = &GetFullPath;
  services.finishBackgroundLoads = &FinishBackgroundLoads;
  services.showMessageBox = &ShowScriptMessageBox;
  services.keepAcrossLevelLoads = &KeepAcrossLevelLoads;
  SetScriptPlatformServices(services);
  SetScriptBindingRegistrar(&RegisterAllScriptBindings);
  // The navigation module registers its tables after every core module,
  // through this hook (it sits below the binding layer).
  InstallNavigationBindingHook();
  InstallStoredRecordOps();
  InstallScriptBindingHooks();
  InstallScriptSceneHooks();
  InstallInputBindingServices();
  InstallApplicationBindingServices();
  InstallGraphicsSettingsServices();
  InstallPreferenceBindingServices();
  InstallCameraImageEffectServices();
  InstallScriptAudioFilterServices();
  // Before a camera culls, the script-side terrains submit what it draws.
  InstallScriptCullingHook();
}

}  // namespace orrery

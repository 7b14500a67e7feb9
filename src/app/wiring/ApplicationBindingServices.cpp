/*
 * Adapts the shell's managers and free functions to the plain function pointers that the binding
 * layer calls on behalf of scripts. Adapters over a manager that may be absent look it up on every
 * call and answer with a neutral value when there is none, so the table can be installed before
 * those managers exist. InstallApplicationBindingServices gathers the adapters and the shell
 * functions that already fit into one table, wires the capture devices to their grant, and hands
 * the table over as its last step.
 */
#include "app/wiring/ApplicationBindingServices.h"

#include "app/settings/AppSettingsManager.h"
#include "app/levels/BackgroundLoader.h"
#include "app/levels/BuildListManager.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/CommandLineOptions.h"
#include "app/platform/V4l2CaptureDevices.h"
#include "app/FrameTick.h"
#include "app/input/InputAxisManager.h"
#include "app/levels/LevelLoadState.h"
#include "app/levels/LevelLoading.h"
#include "app/levels/LevelQueries.h"
#include "app/PauseState.h"
#include "app/display/ScreenCapture.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/SystemInformation.h"
#include "app/platform/UrlOpener.h"
#include "app/platform/UserFolders.h"
#include "bindings/ApplicationHelpers.h"
#include "objectstore/content/CaptureAuthorization.h"

namespace orrery {

namespace {

// Only raises or lowers a flag on the input manager; nothing quits here. Passing false withdraws
// an earlier request, and without an input manager the request is dropped.
void SetQuitRequested(bool requested) {
  if (InputAxisManager* input = GetInputAxisManager()) input->quitRequested = requested;
}

// Reads the same flag that SetQuitRequested writes, so with no input manager the answer is false
// even straight after a request.
bool IsQuitRequestedByScript() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && input->quitRequested;
}

// Level indices start at 0, so a missing build list has to answer -1 rather than 0, which would
// name a real level.
int32_t FindLevel(const char* name) {
  const BuildListManager* buildList = GetBuildListManager();
  return buildList != nullptr ? buildList->FindLevelIndex(name) : -1;
}

AsyncOperation* QueueLoad(const LabeledString& filePath, const LabeledString& contentName, int32_t levelIndex,
                          int32_t mode, bool synchronous) {
  return QueueContentLoad(filePath, contentName, levelIndex, mode, synchronous);
}

// Selector 0 gives runtimeText2 and every other value gives runtimeText3, so the selector does not
// match the numbers in the field names.
LabeledString RuntimeText(int32_t which) {
  const AppSettingsManager* settings = GetAppSettings();
  if (settings == nullptr) return LabeledString(kLabelString);
  return which == 0 ? settings->runtimeText2 : settings->runtimeText3;
}

uint32_t ContentVersionNumber() {
  const BuildListManager* buildList = GetBuildListManager();
  return buildList != nullptr ? buildList->versionNumber : 0;
}

int32_t SystemLanguageNumber() { return static_cast<int32_t>(GetSystemLanguage()); }

int32_t LoaderPriority() { return GetBackgroundLoader().GetThreadPriorityKind(); }
void SetLoaderPriority(int32_t kind) { SetBackgroundLoaderPriority(kind); }

int32_t ScreenWidth() {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  return display != nullptr ? display->GetWidth() : 0;
}

int32_t ScreenHeight() {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  return display != nullptr ? display->GetHeight() : 0;
}

// The switch has no default case: a value outside the four folders falls through to the string
// made from the label alone.
LabeledString Folder(ApplicationFolder folder) {
  switch (folder) {
    case ApplicationFolder::kData:
      return GetDataFolderPath();
    case ApplicationFolder::kStreamedAssets:
      return GetDataSubfolderPath();
    case ApplicationFolder::kUserData:
      return GetPersistentDataFolder();
    case ApplicationFolder::kUserCache:
      return GetTemporaryCacheFolder();
  }
  return LabeledString(kLabelString);
}

// Looks at the command line only. A grant given in the permission dialog counts in CamerasGranted,
// not here.
bool UserAllowsCaptureDevices() { return HasCommandLineOption(kOptionAllowCaptureDevices); }

// The cameras open with the command line's grant or with the one the user
// gave in the permission dialog.
bool CamerasGranted() {
  return UserAllowsCaptureDevices() || GetCaptureAuthorization().Has(kCaptureAccessVideo);
}

// The relative name is resolved against GetBaseFolder, which is not the call that Folder makes for
// kData.
bool CaptureIntoDataFolder(std::string_view relativeName, int32_t multiplier) {
  return RequestScreenCaptureInFolder(GetBaseFolder().View(), relativeName, multiplier);
}

}  // namespace

void InstallApplicationBindingServices() {
  ApplicationBindingServices services;
  services.setQuitRequested = &SetQuitRequested;
  services.isQuitRequested = &IsQuitRequestedByScript;
  services.getLoadedLevelIndex = &GetCurrentLevelIndex;
  services.isLoaderBusy = &IsBackgroundLoaderBusy;
  services.getLevelCount = &GetLevelCount;
  services.getLoadedLevelName = &GetCurrentLevelName;
  services.findLevelIndex = &FindLevel;
  services.isLevelInObjectStore = &IsLevelInObjectStore;
  services.resolveLevel = &ResolveLevel;
  services.queueContentLoad = &QueueLoad;
  services.getRunInBackground = &GetRunInBackground;
  services.setRunInBackground = &SetRunInBackground;
  services.getRuntimeText = &RuntimeText;
  services.getContentVersionNumber = &ContentVersionNumber;
  services.getTargetFrameRate = &GetTargetFrameRate;
  services.setTargetFrameRate = &SetTargetFrameRate;
  services.getSystemLanguage = &SystemLanguageNumber;
  services.getLoaderPriority = &LoaderPriority;
  services.setLoaderPriority = &SetLoaderPriority;
  services.getScreenWidth = &ScreenWidth;
  services.getScreenHeight = &ScreenHeight;
  services.getFolder = &Folder;
  services.requestScreenCapture = &CaptureIntoDataFolder;
  services.openUrl = &OpenUrl;
  services.userAllowsCaptureDevices = &UserAllowsCaptureDevices;
  // The capture devices: the kernel's, behind the user's grant.
  SetCaptureDeviceSystem(&GetV4l2CaptureDeviceSystem());
  // The grant is installed as a function, not as a value read now, so permission the user gives
  // after start-up still counts when the cameras are opened.
  SetCaptureDeviceGrant(&CamerasGranted);
  SetApplicationBindingServices(services);
}

}  // namespace orrery

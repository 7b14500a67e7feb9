// What the application binding module's rows call: quitting, the level
// list and level loads, folders, version texts, the frame-rate goal, the
// loader thread's priority, screen captures, the capture-device access
// record, script log lines, and the script objects of loader operations.
//
// The application shell sits above the binding layer: what only it knows
// (the build list, the background loader, the display, the per-user
// folders, the capture writer) is reached through services that the shell
// installs at start-up. An entry left empty answers as the shell would
// without content (no levels, nothing loading, empty folders).
//
// Misuse from a script raises a script exception (and the helper returns a
// neutral value) before anything changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class AsyncOperation;

// The folders scripts are told about.
enum class ApplicationFolder : int32_t { kData, kStreamedAssets, kUserData, kUserCache };

struct ApplicationBindingServices {
  // The input axis manager's quit-request byte; false without the manager.
  void (*setQuitRequested)(bool requested) = nullptr;
  bool (*isQuitRequested)() = nullptr;
  int32_t (*getLoadedLevelIndex)() = nullptr;
  bool (*isLoaderBusy)() = nullptr;
  int32_t (*getLevelCount)() = nullptr;
  LabeledString (*getLoadedLevelName)() = nullptr;
  // The build list's index of a level name, -1 when none.
  int32_t (*findLevelIndex)(const char* name) = nullptr;
  // The object store holds the level stream of that name (content bundles
  // register their levels there).
  bool (*isLevelInObjectStore)(const char* name) = nullptr;
  // The shell's level lookup (it reports what it cannot find).
  bool (*resolveLevel)(const LabeledString& name, int32_t index, LabeledString& filePath, LabeledString& contentName,
                       int32_t& levelIndex) = nullptr;
  // Queues a content load; the caller owns one reference.
  AsyncOperation* (*queueContentLoad)(const LabeledString& filePath, const LabeledString& contentName,
                                      int32_t levelIndex, int32_t mode, bool synchronous) = nullptr;
  bool (*getRunInBackground)() = nullptr;
  void (*setRunInBackground)(bool run) = nullptr;
  // The application settings' run-time texts: 0 the one the disk cache
  // appends to its keys, 1 the other.
  LabeledString (*getRuntimeText)(int32_t which) = nullptr;
  uint32_t (*getContentVersionNumber)() = nullptr;
  int32_t (*getTargetFrameRate)() = nullptr;
  void (*setTargetFrameRate)(int32_t rate) = nullptr;
  int32_t (*getSystemLanguage)() = nullptr;
  int32_t (*getLoaderPriority)() = nullptr;
  void (*setLoaderPriority)(int32_t kind) = nullptr;
  int32_t (*getScreenWidth)() = nullptr;
  int32_t (*getScreenHeight)() = nullptr;
  LabeledString (*getFolder)(ApplicationFolder folder) = nullptr;
  // Requests a capture of a checked relative name (see
  // IsScriptCaptureNameAcceptable) into the data folder; false when the
  // shell refuses the place (a folder that leads out of the data folder).
  bool (*requestScreenCapture)(std::string_view relativeName, int32_t multiplier) = nullptr;
  // Opens an address in the user's preferred application (only web
  // addresses, with no shell in between); false, logged, when it is refused
  // or cannot be opened.
  bool (*openUrl)(std::string_view url) = nullptr;
  // The user's answer to a capture-device access request (the player's
  // command line): true when the user allows cameras and microphones.
  // Content never answers for the user.
  bool (*userAllowsCaptureDevices)() = nullptr;
};

void SetApplicationBindingServices(const ApplicationBindingServices& services);
const ApplicationBindingServices& GetApplicationBindingServices();

// --- Texts ---
inline constexpr const char* kForcedFailureLogLine = "A script forced a failure of kind 0";
inline constexpr const char* kForcedFailureReportText = "A script forced an error report";
inline constexpr const char* kForcedTerminationRefusedText =
    "A script asked the player to end itself (failure kind %d): the player goes on";
inline constexpr const char* kExternalCallFormat = "External call: %s";
inline constexpr const char* kNegativePriorityText = "A loader operation's priority cannot be negative: 0 is set";
inline constexpr const char* kLoaderPriorityKindText =
    "The loader thread's priority is 0 (lowest), 1 (below normal), 2 (normal) or 4 (highest), not %d";
inline constexpr const char* kCaptureNameText =
    "A screen capture is a relative .png name inside the data folder (no '..', no absolute path): '%s'";
inline constexpr const char* kLevelNameNulText =
    "A level name cannot hold a NUL character: '%s' and what follows it name no level";
inline constexpr const char* kCaptureFolderText = "A screen capture cannot be written outside the data folder: '%s'";
inline constexpr const char* kContentGrantRefusedText =
    "Content cannot grant itself access to cameras and microphones: only the user can (the player's "
    "-allow-capture-devices option)";
inline constexpr const char* kAuthorizationPendingText =
    "A capture-device access request is pending already: the new one finishes at once";
// Capture names are at most this many bytes.
inline constexpr size_t kMaxCaptureNameBytes = 255;

// --- Quitting ---
void ApplicationRequestQuit();
void ApplicationCancelQuit();

// --- Levels ---
int32_t ApplicationLoadedLevelIndex();
bool ApplicationIsLoading();
int32_t ApplicationLevelCount();
bool ApplicationLevelExists(int32_t index);
LabeledString ApplicationLoadedLevelName();
bool ApplicationCanLoadLevel(const LabeledString& name);
// A level by name (index -1) or build-list index: a new loader-operation
// script object, or null (reported) when the level cannot be found.
ScriptObject* ApplicationLoadLevel(const LabeledString& name, int32_t index, bool additive, bool asynchronous);

// --- Settings and texts ---
bool ApplicationGetRunInBackground();
void ApplicationSetRunInBackground(bool run);
LabeledString ApplicationRuntimeText(int32_t which);
int32_t ApplicationContentVersionNumber();
int32_t ApplicationParseVersion(const LabeledString& text);
void ApplicationForceFailure(int32_t kind);
int32_t ApplicationGetTargetFrameRate();
void ApplicationSetTargetFrameRate(int32_t rate);
int32_t ApplicationSystemLanguage();
int32_t ApplicationGetLoaderPriority();
void ApplicationSetLoaderPriority(int32_t kind);
float ApplicationScreenWidth();
float ApplicationScreenHeight();
LabeledString ApplicationFolderPath(ApplicationFolder folder);
void ApplicationOpenUrl(const LabeledString& url);
void ApplicationWriteExternalCall(const LabeledString& text);

// --- Screen captures ---
// A name a script may capture to: relative, '/'-separated parts that are
// neither empty, "." nor "..", no '\', ':' or control characters, at most
// kMaxCaptureNameBytes bytes, ending in ".png" (any letter case), so that a
// capture can only make or replace pictures inside the data folder.
bool IsScriptCaptureNameAcceptable(std::string_view name);
void ApplicationCaptureScreen(const LabeledString& name, int32_t multiplier);

// --- Log lines ---
void ApplicationLogMessage(int32_t kind, const LabeledString& message, InstanceId context);
void ApplicationLogException(ScriptObject* exception, InstanceId context);
// Forwards every log line to the engine library's log event while enabled.
void ApplicationSetLogForwarding(bool enabled, bool anyThread);

// --- Loader operations ---
// The native operation behind a loader-operation script object; none (and a
// script exception) for a null object or one without an operation.
AsyncOperation* LoaderOperationOf(ScriptObject* wrapper);
// A new loader-operation script object holding the caller's reference to
// the operation (released if no object can be made); null for null.
ScriptObject* NewLoaderOperationObject(AsyncOperation* operation);
// The finaliser's release: drops the object's reference and clears it.
void LoaderOperationRelease(ScriptObject* wrapper);
bool LoaderOperationIsDone(ScriptObject* wrapper);
float LoaderOperationProgress(ScriptObject* wrapper);
int32_t LoaderOperationGetPriority(ScriptObject* wrapper);
void LoaderOperationSetPriority(ScriptObject* wrapper, int32_t priority);
bool LoaderOperationGetAllowActivation(ScriptObject* wrapper);
void LoaderOperationSetAllowActivation(ScriptObject* wrapper, bool allow);

// --- Capture-device access ---
// Bits: 1 video capture, 2 audio capture.
bool ApplicationHasCaptureAccess(int32_t mode);
int32_t ApplicationRequestedCaptureAccess();
ScriptObject* ApplicationRequestCaptureAccess(int32_t mode);
void ApplicationAnswerCaptureAccess(bool grant);

}  // namespace orrery

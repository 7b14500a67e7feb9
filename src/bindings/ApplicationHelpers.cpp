/*
 * Passes script calls about quitting, levels, settings, folders and screen captures to a table of
 * host functions, gServices, and answers with a default when an entry is null.
 * SetApplicationBindingServices has to fill the table before these calls have an effect. Loads and
 * capture-access requests come back as script objects that hold one reference to an
 * AsyncOperation: NewLoaderOperationObject takes that reference over and LoaderOperationRelease
 * gives it back. Log lines travel the other way, from the engine into a script method through
 * ForwardLogLine.
 */
#include "bindings/ApplicationHelpers.h"

#include "core/archive/StoredNames.h"
#include "core/log/Log.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/text/NumberText.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/content/AsyncOperation.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptThreads.h"

namespace orrery {

namespace {

// Read without a lock by the functions here, so it should not be replaced while another thread may
// be calling them.
ApplicationBindingServices gServices;

// The engine library's receiver of forwarded log lines:
// (message, stack, kind) -> nothing.
constexpr const char* kLogClassName = "EngineLog";
constexpr const char* kLogDeliveryMethodName = "DeliverLine";

// The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, fall below 0x20
// and count as a control character. As 195 it passes.
bool IsAsciiControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Something must stand before the extension, so ".png" alone fails. Case is folded for ASCII
// letters only: "shot.PNG" has the tail ".PNG", which matches once lowered.
bool EndsWithPng(std::string_view name) {
  constexpr std::string_view kExtension = ".png";
  if (name.size() <= kExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  for (size_t i = 0; i < kExtension.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

}  // namespace

// The whole table is replaced, so an entry left null in the new one drops the function set
// earlier.
void SetApplicationBindingServices(const ApplicationBindingServices& services) { gServices = services; }
const ApplicationBindingServices& GetApplicationBindingServices() { return gServices; }

// --- Quitting ---

void ApplicationRequestQuit() {
  // Quitting is a flag that the host keeps, which is why ApplicationCancelQuit can take a request
  // back by setting it to false.
  if (gServices.setQuitRequested != nullptr) gServices.setQuitRequested(true);
}

void ApplicationCancelQuit() {
  if (gServices.setQuitRequested != nullptr) gServices.setQuitRequested(false);
}

// --- Levels ---

int32_t ApplicationLoadedLevelIndex() {
  return gServices.getLoadedLevelIndex != nullptr ? gServices.getLoadedLevelIndex() : 0;
}

bool ApplicationIsLoading() { return gServices.isLoaderBusy != nullptr && gServices.isLoaderBusy(); }

int32_t ApplicationLevelCount() { return gServices.getLevelCount != nullptr ? gServices.getLevelCount() : 0; }

// With 3 levels the indices 0 to 2 exist. Without a level service the count is 0, so no index
// does.
bool ApplicationLevelExists(int32_t index) { return index >= 0 && index < ApplicationLevelCount(); }

LabeledString ApplicationLoadedLevelName() {
  return gServices.getLoadedLevelName != nullptr ? gServices.getLoadedLevelName() : LabeledString(kLabelString);
}

// The level list and the object store look names up as C texts: a name with
// a NUL inside would find the level named by its first part.
namespace {
bool HasNul(const LabeledString& text) { return text.View().find('\0') != std::string_view::npos; }
}  // namespace

bool ApplicationCanLoadLevel(const LabeledString& name) {
  // A name with a NUL is answered with false here, while ApplicationLoadLevel raises for it.
  if (HasNul(name)) return false;
  // The level list is asked first, with -1 meaning not found, and the object store only when the
  // list has no such level.
  if (gServices.findLevelIndex != nullptr && gServices.findLevelIndex(name.CStr()) != -1) return true;
  return gServices.isLevelInObjectStore != nullptr && gServices.isLevelInObjectStore(name.CStr());
}

ScriptObject* ApplicationLoadLevel(const LabeledString& name, int32_t index, bool additive, bool asynchronous) {
  // The name is checked before the services, so a bad name raises even when no loader is
  // installed.
  if (HasNul(name)) {
    RaiseArgumentScriptException(kLevelNameNulText, name.CStr());
    return nullptr;
  }
  if (gServices.resolveLevel == nullptr || gServices.queueContentLoad == nullptr) return nullptr;
  LabeledString filePath(kLabelString);
  LabeledString contentName(kLabelString);
  int32_t levelIndex = -1;
  // Resolving fills the path, content name and index that the load below needs. On failure nothing
  // is queued and the script receives null, with no exception raised here.
  if (!gServices.resolveLevel(name, index, filePath, contentName, levelIndex)) return nullptr;
  // Mode 0 replaces the loaded level, 1 adds to it.
  AsyncOperation* operation =
      gServices.queueContentLoad(filePath, contentName, levelIndex, additive ? 1 : 0, !asynchronous);
  // A synchronous load is wrapped in an operation object too. The reference from the queue passes
  // to that object, or is released if none can be made.
  return NewLoaderOperationObject(operation);
}

// --- Settings and texts ---

bool ApplicationGetRunInBackground() {
  return gServices.getRunInBackground != nullptr && gServices.getRunInBackground();
}

void ApplicationSetRunInBackground(bool run) {
  if (gServices.setRunInBackground != nullptr) gServices.setRunInBackground(run);
}

LabeledString ApplicationRuntimeText(int32_t which) {
  return gServices.getRuntimeText != nullptr ? gServices.getRuntimeText(which) : LabeledString(kLabelString);
}

int32_t ApplicationContentVersionNumber() {
  return gServices.getContentVersionNumber != nullptr ? static_cast<int32_t>(gServices.getContentVersionNumber())
                                                      : 0;
}

int32_t ApplicationParseVersion(const LabeledString& text) {
  return static_cast<int32_t>(ParseVersionToBcd(text.View()));
}

void ApplicationForceFailure(int32_t kind) {
  switch (kind) {
    case 1:
      // Kind 1 only files a report of the out-of-memory type; nothing is allocated here.
      ReportError(kForcedFailureReportText, 0, __FILE__, __LINE__, kReportOutOfMemory);
      return;
    case 0:
    case 2:
      // Content must not be able to end the player: the request is logged
      // and refused.
      if (kind == 0) LogPrintf("%s\n", kForcedFailureLogLine);
      // Kinds 0 and 2 share this refusal, and kind 0 has written its own log line first. Kinds
      // outside 0 to 2 are ignored without a report.
      ReportErrorString(FormatString(kForcedTerminationRefusedText, kind), 0, __FILE__, __LINE__, kReportError);
      return;
    default:
      return;
  }
}

int32_t ApplicationGetTargetFrameRate() {
  return gServices.getTargetFrameRate != nullptr ? gServices.getTargetFrameRate() : 0;
}

void ApplicationSetTargetFrameRate(int32_t rate) {
  if (gServices.setTargetFrameRate != nullptr) gServices.setTargetFrameRate(rate);
}

int32_t ApplicationSystemLanguage() {
  constexpr int32_t kUnknownLanguage = 40;
  return gServices.getSystemLanguage != nullptr ? gServices.getSystemLanguage() : kUnknownLanguage;
}

int32_t ApplicationGetLoaderPriority() {
  // The default is one of the four values ApplicationSetLoaderPriority accepts, so a script can
  // write back what it read.
  return gServices.getLoaderPriority != nullptr ? gServices.getLoaderPriority() : kThreadPriorityBelowNormal;
}

void ApplicationSetLoaderPriority(int32_t kind) {
  // Other values would reach the system as raw thread priorities.
  if (kind != kThreadPriorityLowest && kind != kThreadPriorityBelowNormal && kind != kThreadPriorityNormal &&
      kind != kThreadPriorityHighest) {
    // Raised whether or not a host function is installed, and the current priority stays as it is.
    RaiseArgumentScriptException(kLoaderPriorityKindText, kind);
    return;
  }
  if (gServices.setLoaderPriority != nullptr) gServices.setLoaderPriority(kind);
}

float ApplicationScreenWidth() {
  return gServices.getScreenWidth != nullptr ? static_cast<float>(gServices.getScreenWidth()) : 0.0f;
}

float ApplicationScreenHeight() {
  return gServices.getScreenHeight != nullptr ? static_cast<float>(gServices.getScreenHeight()) : 0.0f;
}

LabeledString ApplicationFolderPath(ApplicationFolder folder) {
  return gServices.getFolder != nullptr ? gServices.getFolder(folder) : LabeledString(kLabelString);
}

void ApplicationOpenUrl(const LabeledString& url) {
  // The opener logs what it refuses or cannot start.
  if (gServices.openUrl != nullptr) gServices.openUrl(url.View());
}

void ApplicationWriteExternalCall(const LabeledString& text) {
  // The text is passed as an argument and not as the format, so percent signs in it are not read
  // as format codes.
  ReportErrorString(FormatString(kExternalCallFormat, text.CStr()), 0, __FILE__, __LINE__, kReportLog);
}

// --- Screen captures ---

bool IsScriptCaptureNameAcceptable(std::string_view name) {
  // The empty test has to come before front(), which needs at least one character.
  if (name.empty() || name.size() > kMaxCaptureNameBytes || name.front() == '/' || !EndsWithPng(name)) return false;
  size_t partStart = 0;
  // The loop runs one step past the last character so that the final part is checked like those
  // ended by a slash. "shots/one.png" gives "shots" at 5 and "one.png" at 13, while "a/../b.png"
  // is refused at 4, where the part is "..".
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size()) {
      const char c = name[i];
      // Backslash and colon are refused on all platforms, since Windows reads them as a separator
      // and a drive mark.
      if (c == '\\' || c == ':' || IsAsciiControl(c)) return false;
      if (c != '/') continue;
    }
    const std::string_view part = name.substr(partStart, i - partStart);
    if (part.empty() || part == "." || part == "..") return false;
    partStart = i + 1;
  }
  return true;
}

void ApplicationCaptureScreen(const LabeledString& name, int32_t multiplier) {
  if (!IsScriptCaptureNameAcceptable(name.View())) {
    RaiseArgumentScriptException(kCaptureNameText, name.CStr());
    return;
  }
  // Without a host function the call does nothing. A false answer from the host is raised as a
  // folder problem, because the name has already passed.
  if (gServices.requestScreenCapture != nullptr && !gServices.requestScreenCapture(name.View(), multiplier))
    RaiseArgumentScriptException(kCaptureFolderText, name.CStr());
}

// --- Log lines ---

void ApplicationLogMessage(int32_t kind, const LabeledString& message, InstanceId context) {
  // Kind 0 a plain line, 1 a warning, any other an error.
  const ReportFlags flags = kind == 0 ? kReportScriptLog : (kind == 1 ? kReportScriptWarning : kReportScriptError);
  // No native file or line is given, unlike the other reports here, as the message comes from a
  // script and not from this code.
  ReportErrorString(message, 0, "", 0, flags, context);
}

void ApplicationLogException(ScriptObject* exception, InstanceId context) {
  if (exception == nullptr) {
    RaiseArgumentScriptException("The exception to log is null");
    return;
  }
  LogScriptException(exception, context, LabeledString(kLabelString));
}

namespace {

// The log drops what a handler logs while its line is being reported, so a
// handler never calls itself. A thread the runtime does not know must not
// enter it.
void ForwardLogLine(const LabeledString& message, const LabeledString& stack, LogMessageKind kind) {
  // Lines that arrive while there is no script manager are not forwarded, and are not kept for
  // later either.
  if (GetScriptManager() == nullptr || !IsThreadAttachedToScripts()) return;
  ScriptMethodCall call;
  call.InitByName(kEngineNamespace, kLogClassName, kLogDeliveryMethodName);
  // If the method cannot be found the line is dropped without a report. The arguments must be
  // added in the order the method declares them.
  if (call.method != nullptr) {
    call.AddStringArgument(message.CStr());
    call.AddStringArgument(stack.CStr());
    call.AddIntArgument(static_cast<int32_t>(kind));
    call.Invoke();
  }
}

}  // namespace

void ApplicationSetLogForwarding(bool enabled, bool anyThread) {
  // Turning forwarding off removes the hook, so ForwardLogLine is no longer called.
  SetScriptLogHook(enabled ? &ForwardLogLine : nullptr, anyThread);
}

// --- Loader operations ---

AsyncOperation* LoaderOperationOf(ScriptObject* wrapper) {
  // The field is null once LoaderOperationRelease has run. The raise may return, so callers test
  // for null and answer false or 0, or change nothing.
  AsyncOperation* operation = ReadScriptField<AsyncOperation*>(wrapper, GetScriptObjectLayout().operationOffset);
  if (operation == nullptr) RaiseScriptExceptionFormatted("%s", "");
  return operation;
}

ScriptObject* NewLoaderOperationObject(AsyncOperation* operation) {
  if (operation == nullptr) return nullptr;
  ScriptManager* manager = GetScriptManager();
  ScriptObject* object =
      manager != nullptr ? NewScriptObject(manager->GetEngineClass(kEngineAsyncOperationClass)) : nullptr;
  const uint32_t offset = GetScriptObjectLayout().operationOffset;
  if (object == nullptr || offset == 0) {
    // The reference has no owner when the object or its field is missing, so it is released here;
    // otherwise it would leak. Callers must not use the operation after passing it in.
    operation->Release();
    return nullptr;
  }
  WriteScriptField<AsyncOperation*>(object, offset, operation);
  return object;
}

void LoaderOperationRelease(ScriptObject* wrapper) {
  const uint32_t offset = GetScriptObjectLayout().operationOffset;
  AsyncOperation* operation = ReadScriptField<AsyncOperation*>(wrapper, offset);
  if (operation == nullptr) return;
  // The field is cleared before the release is handed on, so a second call finds null and leaves,
  // and the reference is given back once. Later calls through the wrapper raise instead of
  // reaching a freed operation.
  WriteScriptField<AsyncOperation*>(wrapper, offset, nullptr);
  // The finaliser asks on the runtime's finalizer thread; the last
  // reference's teardown (a load's loaded objects, its completion) belongs
  // to the main thread.
  ReleaseOnMainThread([](void* data) { static_cast<AsyncOperation*>(data)->Release(); }, operation);
}

bool LoaderOperationIsDone(ScriptObject* wrapper) {
  AsyncOperation* operation = LoaderOperationOf(wrapper);
  return operation != nullptr && operation->IsDone();
}

float LoaderOperationProgress(ScriptObject* wrapper) {
  AsyncOperation* operation = LoaderOperationOf(wrapper);
  return operation != nullptr ? operation->GetProgress() : 0.0f;
}

int32_t LoaderOperationGetPriority(ScriptObject* wrapper) {
  AsyncOperation* operation = LoaderOperationOf(wrapper);
  return operation != nullptr ? operation->GetPriority() : 0;
}

void LoaderOperationSetPriority(ScriptObject* wrapper, int32_t priority) {
  AsyncOperation* operation = LoaderOperationOf(wrapper);
  if (operation == nullptr) return;
  // A negative priority is reported but not refused: -5 is set as 0.
  if (priority < 0) {
    ReportError(kNegativePriorityText, 0, __FILE__, __LINE__, kReportError);
    priority = 0;
  }
  operation->SetPriority(priority);
}

bool LoaderOperationGetAllowActivation(ScriptObject* wrapper) {
  AsyncOperation* operation = LoaderOperationOf(wrapper);
  return operation != nullptr && operation->GetAllowIntegration();
}

void LoaderOperationSetAllowActivation(ScriptObject* wrapper, bool allow) {
  if (AsyncOperation* operation = LoaderOperationOf(wrapper)) operation->SetAllowIntegration(allow);
}

// --- Capture-device access ---

bool ApplicationHasCaptureAccess(int32_t mode) {
  return GetCaptureAuthorization().Has(static_cast<uint32_t>(mode));
}

int32_t ApplicationRequestedCaptureAccess() { return static_cast<int32_t>(GetCaptureAuthorization().GetRequested()); }

// The user's command line grants up front; otherwise the request stays
// open until the user answers the player's permission dialog.
ScriptObject* ApplicationRequestCaptureAccess(int32_t mode) {
  CaptureAuthorization& authorization = GetCaptureAuthorization();
  // The grant has to come before the request, so that the request already sees it. The mask limits
  // it to the video and audio bits, while the request receives the mode unmasked.
  if (gServices.userAllowsCaptureDevices != nullptr && gServices.userAllowsCaptureDevices())
    authorization.GrantUpFront(static_cast<uint32_t>(mode) & (kCaptureAccessVideo | kCaptureAccessAudio));
  bool alreadyPending = false;
  CaptureAccessRequest* request = authorization.Request(static_cast<uint32_t>(mode), alreadyPending);
  // A pending request is reported as an error, yet the call goes on and wraps whatever request
  // came back.
  if (alreadyPending) ReportError(kAuthorizationPendingText, 0, __FILE__, __LINE__, kReportError);
  return NewLoaderOperationObject(request);
}

// Content may withdraw its own request; it never grants one.
void ApplicationAnswerCaptureAccess(bool grant) {
  if (grant) {
    ReportError(kContentGrantRefusedText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  // Only a refusal gets this far; a grant has been reported and left the authorization untouched.
  GetCaptureAuthorization().Answer(false);
}

}  // namespace orrery

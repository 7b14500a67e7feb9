#include "script/ScriptExceptions.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/log/Log.h"
#include "core/text/PathUtilities.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptPlatformServices.h"
#include "script/ScriptStrings.h"
#include "script/ScriptThreads.h"

namespace orrery {

namespace {

// Script threads raise too (a refused engine call), reading the manager's
// tables; the runtime ends and joins them by its own means, which no thread
// checker sees. Each raise releases this counter and the manager's teardown
// acquires it (AcquireScriptThreadRaises).
std::atomic<uint32_t> gRaiseHandOver{0};

void RaiseException(ScriptException* exception) {
  if (exception == nullptr) return;
  // Binding entries run collector-safe (ScriptThreads.h), and the runtime
  // does not wrap this call: it takes the thread's own lock, and waiting for
  // that lock from the safe state (another thread holding it, as the
  // collector or a thread abort does) ends the runtime.
  ScriptUnsafeRegion unsafe;
  GetScriptRuntimeApi().ScriptApiRaiseException(exception, 1);
  gRaiseHandOver.fetch_add(1, std::memory_order_release);
}

void RaiseFromCoreLibrary(const char* namespaceName, const char* className, const char* message) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // Without a message of its own the exception keeps its class's default
  // text, which says more to the script's author than an empty one.
  if (message != nullptr && message[0] == '\0') message = nullptr;
  RaiseException(api.ScriptApiExceptionFromName(api.ScriptApiGetCoreImage(), namespaceName, className, message));
}

LabeledString Utf8OfScriptString(ScriptObject* text) {
  return text != nullptr ? ScriptStringToLabeledString(reinterpret_cast<ScriptString*>(text)) : LabeledString();
}

}  // namespace

const char* FormatScriptExceptionMessage(char* buffer, const char* format, va_list arguments) {
  // vsnprintf cuts at kScriptExceptionMessageBytes - 1 and terminates.
  if (std::vsnprintf(buffer, kScriptExceptionMessageBytes, format != nullptr ? format : "", arguments) < 0)
    buffer[0] = '\0';
  buffer[kScriptExceptionMessageBytes - 1] = '\0';
  return buffer;
}

void RaiseScriptExceptionByName(const char* namespaceName, const char* className, const char* format,
                                va_list arguments) {
  char message[kScriptExceptionMessageBytes];
  RaiseFromCoreLibrary(namespaceName, className, FormatScriptExceptionMessage(message, format, arguments));
}

void RaiseScriptException() { RaiseFromCoreLibrary(kCoreNamespace, kNullObjectExceptionClass, ""); }

#define ORRERY_DEFINE_RAISE(Function, namespaceName, className)     \
  void Function(const char* format, ...) {                           \
    va_list arguments;                                               \
    va_start(arguments, format);                                     \
    RaiseScriptExceptionByName(namespaceName, className, format, arguments); \
    va_end(arguments);                                               \
  }
ORRERY_DEFINE_RAISE(RaiseScriptExceptionFormatted, kCoreNamespace, kNullObjectExceptionClass)
ORRERY_DEFINE_RAISE(RaiseIndexScriptException, kCoreNamespace, kIndexExceptionClass)
ORRERY_DEFINE_RAISE(RaiseArgumentScriptException, kCoreNamespace, kArgumentExceptionClass)
ORRERY_DEFINE_RAISE(RaiseStateScriptException, kStateExceptionNamespace, kStateExceptionClass)
#undef ORRERY_DEFINE_RAISE

void RaiseEngineScriptException(const char* format, ...) {
  char message[kScriptExceptionMessageBytes];
  va_list arguments;
  va_start(arguments, format);
  FormatScriptExceptionMessage(message, format, arguments);
  va_end(arguments);
  ScriptManager* manager = GetScriptManager();
  ScriptImage* engineImage = manager != nullptr ? manager->GetEngineImage() : nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // Without the engine library the core library's class stands in.
  if (engineImage == nullptr) {
    RaiseFromCoreLibrary(kStateExceptionNamespace, kStateExceptionClass, message);
    return;
  }
  RaiseException(api.ScriptApiExceptionFromName(engineImage, kEngineNamespace, kEngineExceptionClass, message));
}

void AcquireScriptThreadRaises() { (void)gRaiseHandOver.load(std::memory_order_acquire); }

LabeledString ConcatLabeledStrings(const LabeledString& first, const LabeledString& second) {
  LabeledString result(kLabelString);
  result.Reserve(first.Size() + second.Size());
  result.Append(first.View());
  result.Append(second.View());
  return result;
}

void RewriteScriptStackText(const char* stack, LabeledString& out) {
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* rewrite = manager != nullptr ? manager->GetEngineMethod(kEngineStackRewriteMethod) : nullptr;
  if (rewrite == nullptr) return;
  ScriptString* text = NewScriptStringOrEmpty(stack);
  uint32_t keepLines = 1;
  void* arguments[2] = {text, &keepLines};
  ScriptObject* exception = nullptr;
  ScriptObject* result = InvokeScriptMethodRecord(rewrite, nullptr, arguments, &exception);
  if (exception != nullptr) {
    LogPrintf("%s", kStackRewriteFailedLine);
    return;
  }
  out = Utf8OfScriptString(result);
}

bool ParseScriptStackFrame(const LabeledString& text, size_t& position, int32_t& line, LabeledString& path) {
  const std::string_view marker(kScriptStackFrameMarker);
  const size_t markerAt = text.Find(marker, position);
  if (markerAt == LabeledString::npos) return false;
  const size_t pathStart = markerAt + marker.size();
  const size_t colon = text.Find(':', pathStart);
  if (colon == LabeledString::npos) return false;
  path = text.Substring(pathStart, colon - pathStart);
  PathToForwardSlashes(path);
  // Leading digits only, as a C integer conversion reads them.
  int64_t value = 0;
  for (size_t i = colon + 1; i < text.Size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  line = static_cast<int32_t>(value);
  position = colon;
  return true;
}

// The engine's stack rewrite leaves the frames of its own library without a
// location, so the first frame that has one is the content author's code.
// Script compilers store absolute source paths: a frame's path says nothing
// about whose code it is.
bool FindScriptSourceLocation(const LabeledString& text, int32_t& line, LabeledString& path) {
  size_t position = 0;
  return ParseScriptStackFrame(text, position, line, path);
}

void LogScriptException(ScriptObject* exception, InstanceId contextId, const LabeledString& prefix) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* describe =
      manager != nullptr ? manager->GetEngineMethod(kEngineExceptionTextMethod) : nullptr;
  ScriptObject* messageObject = nullptr;
  ScriptObject* stackObject = nullptr;
  if (describe != nullptr && exception != nullptr) {
    void* arguments[3] = {exception, &messageObject, &stackObject};
    ScriptObject* failure = nullptr;
    InvokeScriptMethodRecord(describe, exception, arguments, &failure);
    if (failure != nullptr) {
      LabeledString report(api.ScriptApiClassGetName(api.ScriptApiObjectGetClass(failure)));
      report += kExceptionTextFailedText;
      report += kExceptionTextFailedText2;
      ReportErrorString(report, 0, __FILE__, __LINE__, kReportError, contextId);
      return;
    }
  }
  LabeledString message = Utf8OfScriptString(messageObject);
  const bool hasStack = stackObject != nullptr;
  const LabeledString stack = Utf8OfScriptString(stackObject);
  if (!prefix.Empty()) message = ConcatLabeledStrings(prefix, message);
  int32_t line = -1;
  LabeledString path;
  LabeledString rewritten;
  if (hasStack && !stack.Empty()) {
    RewriteScriptStackText(stack.CStr(), rewritten);
    FindScriptSourceLocation(rewritten, line, path);
  }
  ReportMessageCore(message.CStr(), rewritten.CStr(), hasStack ? stack.CStr() : nullptr, 0, path.CStr(), line,
                    kReportScriptException, contextId, 0);
}

}  // namespace orrery

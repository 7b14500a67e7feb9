// Calls from native code into script methods. Native code fills a
// ScriptMethodCall with a method record, the target script object, the
// native object the call is made for and up to ten arguments, then invokes
// it. A script exception never travels into native code: it comes back in
// the call's exception slot, is logged against the context object's
// instance id (unless the caller asked to see it itself) and the call gives
// no result.
//
// Calls are made on the main thread, or on a thread attached to the runtime
// (ScriptThreads.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "script/ScriptRuntimeApi.h"

namespace orrery {

class ObjectBase;
class LabeledString;

// The native record of one runtime method, owned by the script method cache
// (ScriptCaches.h) and valid until the next assembly reload.
struct ScriptMethodRecord {
  ScriptMethod* method = nullptr;
  // 1 for an instance method, 0 for a static one.
  uint8_t isInstance = 0;
  // "Namespace.Class.Method" (cut to fit), for reports that may not call
  // the runtime: the running script method of a player that must end.
  char displayName[128] = {};

  // The native shortcut of a parameterless instance method that returns
  // nothing or a reference, made the first time the record is invoked: the
  // runtime's direct entry of the engine library's shortcut caller for the
  // method's class, (call delegate, target, exception slot) -> result, with
  // an open delegate of the method. It costs about two thirds of the
  // runtime's general invoke, and unlike a direct entry of the method itself
  // it keeps the method's frame (file and line) in the stack of an exception.
  enum ShortcutState : uint8_t { kShortcutUndecided = 0, kShortcutMaking, kShortcutNone, kShortcutReady };
  using Shortcut = ScriptObject* (*)(ScriptObject* callDelegate, ScriptObject* target, ScriptObject** exceptionSlot);
  mutable std::atomic<uint8_t> shortcutState{kShortcutUndecided};
  mutable Shortcut shortcut = nullptr;
  mutable ScriptObject* shortcutDelegate = nullptr;  // pinned by shortcutHandle
  mutable ScriptGcHandle shortcutHandle = 0;

  ScriptMethodRecord() = default;
  // Frees the shortcut's handle (while the runtime runs).
  ~ScriptMethodRecord();
  ScriptMethodRecord(const ScriptMethodRecord&) = delete;
  ScriptMethodRecord& operator=(const ScriptMethodRecord&) = delete;

  bool HasShortcut() const;
};

// Argument kinds of a call.
enum ScriptArgumentKind : int32_t {
  kScriptArgumentBool = 0,
  kScriptArgumentInt = 1,
  kScriptArgumentFloat = 2,
  kScriptArgumentString = 3,
  kScriptArgumentObject = 4,
};

// The argument block of a call. Value arguments live in `values`; the
// pointer handed to the runtime for them points there, so a call is never
// copied or moved once arguments are added.
struct ScriptCallArgs {
  static constexpr int32_t kCapacity = 10;

  uint32_t values[kCapacity];
  void* pointers[kCapacity];
  int32_t kinds[kCapacity];
  int32_t count = 0;

  void Clear();
  // Drops arguments from the end down to the method's parameter count.
  void ClampCountToSignature(const ScriptMethodRecord* record);
  // Strings are script strings made at once (no native copies are kept), so
  // there is nothing to free; kept for callers that release their calls.
  void ReleaseStrings() {}
};

class ScriptMethodCall {
 public:
  explicit ScriptMethodCall(const ScriptMethodRecord* method);
  ScriptMethodCall() : ScriptMethodCall(nullptr) {}
  ScriptMethodCall(const ScriptMethodCall&) = delete;
  ScriptMethodCall& operator=(const ScriptMethodCall&) = delete;

  // Clears everything; no method.
  void Reset();
  // Clears, then looks the method up through the script manager's method
  // cache (filter 0); none when the class or method is missing.
  void InitByName(const char* namespaceName, const char* className, const char* methodName);

  // Arguments, appended at index count. A call holds at most ten; more are
  // refused with a report (no caller pushes more).
  void AddBoolArgument(bool value);
  void AddIntArgument(int32_t value);
  void AddFloatArgument(float value);
  // The text becomes a script string (the empty one when the runtime cannot
  // make one).
  void AddStringArgument(const char* utf8);
  void AddObjectArgument(ScriptObject* object);

  // True when the argument count equals the parameter count and every object
  // argument is an instance of its parameter's class (a null object argument
  // is accepted). No reports.
  bool CheckArgumentKinds() const;
  // A method is set, its instance/static kind agrees with the target, and
  // CheckArgumentKinds; the first two failures are reported.
  bool CheckSignature() const;

  // The call: the result object (a boxed value for value results) or none.
  // The slot receives the exception, if any.
  ScriptObject* InvokeWithException(ScriptObject** exceptionSlot);
  ScriptObject* Invoke();
  ScriptObject* InvokeChecked();
  // True only when no exception came back and the method answered true.
  bool InvokeReturningBool(ScriptObject** exceptionSlot);

  const ScriptMethodRecord* method = nullptr;
  ScriptObject* target = nullptr;
  ObjectBase* context = nullptr;
  uint8_t logExceptions = 1;
  ScriptCallArgs arguments;

 private:
  bool HasRoom() const;
  // A bool, integer or float argument: its bits in its value slot.
  void AddValueArgument(int32_t kind, uint32_t bits);
};

// The script method the main thread is running, innermost first: its
// record's display name, or null while the main thread runs no script.
// Safe to call from a signal handler (one atomic load); the text stays valid
// while the method runs.
const char* GetRunningScriptMethodName();

// Marks the main thread as running the record's method for the scope's
// lifetime (other threads: nothing), restoring the outer method after.
class RunningScriptScope {
 public:
  explicit RunningScriptScope(const ScriptMethodRecord* record);
  ~RunningScriptScope();
  RunningScriptScope(const RunningScriptScope&) = delete;
  RunningScriptScope& operator=(const RunningScriptScope&) = delete;

 private:
  const char* outer_ = nullptr;
  bool marked_ = false;
};

// The record's native shortcut when it has one, else the runtime's invoke.
ScriptObject* InvokeScriptMethodRecord(const ScriptMethodRecord* record, ScriptObject* target, void** arguments,
                                       ScriptObject** exceptionSlot);

// Non-null, of the boolean type, and its value byte is not 0.
bool IsBoxedTrue(ScriptObject* object);

// A static runtime method with the given arguments; an exception is logged
// (no context) and gives none.
ScriptObject* InvokeStaticRuntimeMethod(void** arguments, ScriptMethod* method, ScriptObject** exceptionSlot);
// The static method of that name in the class of that name (engine
// namespace, then the global namespace); a missing method is reported and
// gives none.
ScriptObject* InvokeStaticMethodByClassName(const char* className, const char* methodName, void** arguments,
                                            ScriptObject** exceptionSlot);
ScriptObject* InvokeStaticMethodByClassName(const char* className, const char* methodName, void** arguments);

}  // namespace orrery

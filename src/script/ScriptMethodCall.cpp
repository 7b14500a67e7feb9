/*
 * Takes a call from a filled argument block to a script method and brings its result or exception
 * back. The Add methods fill the parallel arrays of ScriptCallArgs, the Invoke methods pass them
 * on, and InvokeScriptMethodRecord picks between the record's native shortcut and the runtime's
 * general invoke. The shortcut is decided once per record, on the first invocation with a target,
 * and published through an atomic state. For the length of such a call the main thread's running
 * method is marked in one global. Set the method, target and arguments before invoking; only
 * InvokeChecked compares them with the signature first.
 */
#include "script/ScriptMethodCall.h"

#include <cstring>

#include "core/memory/ScriptAllocationScope.h"
#include "core/log/Log.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "core/text/LabeledString.h"
#include "core/threads/ThreadIds.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptInterrupt.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptStrings.h"

namespace orrery {

namespace {

// Runtime type kinds (the runtime's element type codes).
constexpr int kTypeKindVoid = 0x01;
constexpr int kTypeKindBoolean = 0x02;
constexpr int kTypeKindString = 0x0e;
constexpr int kTypeKindClass = 0x12;
constexpr int kTypeKindArray = 0x14;
constexpr int kTypeKindGenericInstance = 0x15;
constexpr int kTypeKindObject = 0x1c;
constexpr int kTypeKindVector = 0x1d;
// Method attribute: abstract.
constexpr uint32_t kMethodAttributeAbstract = 0x0400;

// Tells whether a result comes back as an object pointer, which is what the shortcut's entry
// returns. Value kinds such as boolean fall to the default and give false.
bool IsReferenceResult(ScriptType* type) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  switch (api.ScriptApiTypeGetKind(type)) {
    case kTypeKindString:
    case kTypeKindClass:
    case kTypeKindArray:
    case kTypeKindObject:
    case kTypeKindVector:
      return true;
    // A generic instance can be a reference or a value type, so the kind alone does not decide it
    // and its class is asked.
    case kTypeKindGenericInstance: {
      ScriptClass* resultClass = api.ScriptApiClassFromType(type);
      return resultClass != nullptr && api.ScriptApiClassRejectTestA(resultClass) == 0;
    }
    default:
      return false;
  }
}

// Only methods that fit the fixed shape (delegate, target, exception slot) -> object pointer pass:
// instance, no parameters, not abstract, and a void or reference result. For example, an instance
// method returning a boolean is refused here and keeps going through the general invoke, which
// boxes its result.
bool CanHaveShortcut(const ScriptMethodRecord& record) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (record.method == nullptr || record.isInstance == 0) return false;
  ScriptSignature* signature = api.ScriptApiMethodSignature(record.method);
  if (signature == nullptr || api.ScriptApiSignatureParamCount(signature) != 0) return false;
  if ((api.ScriptApiMethodGetFlags(record.method, nullptr) & kMethodAttributeAbstract) != 0) return false;
  ScriptClass* owner = api.ScriptApiMethodGetClass(record.method);
  if (owner == nullptr || api.ScriptApiClassRejectTestA(owner) != 0) return false;
  ScriptType* result = api.ScriptApiSignatureReturnType(signature);
  return result == nullptr || api.ScriptApiTypeGetKind(result) == kTypeKindVoid || IsReferenceResult(result);
}

// Asks the engine library for the method's open delegate and the entry of
// its caller; false when it has none for this method.
bool MakeShortcut(const ScriptMethodRecord& record) {
  ScriptManager* manager = GetScriptManager();
  if (manager == nullptr) return false;
  const ScriptMethodRecord* maker = manager->GetMethodCache().Find(kEngineNamespace, kEngineCallsClassName,
                                                                   kShortcutMakerMethodName, kMethodFilterRejectInstance);
  if (maker == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* owner = api.ScriptApiMethodGetClass(record.method);
  ScriptObject* callDelegate = nullptr;
  // The third argument is the address of a local, through which the maker hands back the open
  // delegate; its return value is the boxed handle of the caller method. Both are needed, so
  // either one missing means no shortcut.
  void* arguments[3] = {api.ScriptApiTypeGetReflectionObject(api.ScriptApiDomainGet(), api.ScriptApiClassGetType(owner)),
                        NewScriptStringOrEmpty(api.ScriptApiMethodGetName(record.method)), &callDelegate};
  ScriptObject* exception = nullptr;
  const ScriptCallOutOfAllocationScope scriptCode;
  ScriptObject* caller = api.ScriptApiInvokeMethod(maker->method, nullptr, arguments, &exception);
  if (exception != nullptr || caller == nullptr || callDelegate == nullptr) return false;
  auto* callerMethod = *static_cast<ScriptMethod**>(api.ScriptApiObjectUnbox(caller));
  if (callerMethod == nullptr) return false;
  auto entry = reinterpret_cast<ScriptMethodRecord::Shortcut>(api.ScriptApiMethodGetNativeThunk(callerMethod));
  if (entry == nullptr) return false;
  // The handle pins the delegate (second argument 1), so the raw pointer kept beside it stays
  // valid between calls until the record's destructor frees the handle. These plain fields are
  // written before ShortcutState stores kShortcutReady, and must not be read before that state is
  // seen.
  record.shortcutHandle = api.ScriptApiGcHandleNew(callDelegate, 1);
  record.shortcutDelegate = callDelegate;
  record.shortcut = entry;
  return true;
}

// The record's shortcut state, making the shortcut on first use. A thread
// that finds another making it uses the runtime's invoke meanwhile.
uint8_t ShortcutState(const ScriptMethodRecord& record) {
  uint8_t state = record.shortcutState.load(std::memory_order_acquire);
  if (state != ScriptMethodRecord::kShortcutUndecided) return state;
  // One thread wins the step from undecided to making. For a loser the failed exchange writes the
  // current value into state, so it returns making, none or ready, whichever the winner has
  // reached.
  if (!record.shortcutState.compare_exchange_strong(state, ScriptMethodRecord::kShortcutMaking,
                                                    std::memory_order_acq_rel))
    return state;
  state = CanHaveShortcut(record) && MakeShortcut(record) ? ScriptMethodRecord::kShortcutReady
                                                          : ScriptMethodRecord::kShortcutNone;
  // The release store pairs with the acquire loads here and in HasShortcut: a thread that sees
  // ready also sees the delegate and entry. A failed attempt is stored as none and is not tried
  // again for this record, even if the cause was a missing script manager.
  record.shortcutState.store(state, std::memory_order_release);
  return state;
}

// A missing record, method or signature counts as no parameters.
uint32_t ParameterCount(const ScriptMethodRecord* record) {
  if (record == nullptr || record->method == nullptr) return 0;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  return signature != nullptr ? api.ScriptApiSignatureParamCount(signature) : 0;
}

InstanceId ContextId(const ObjectBase* context) { return context != nullptr ? context->GetInstanceId() : 0; }

}  // namespace

namespace {
std::atomic<const char*> gRunningScriptMethod{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read by a signal handler");
}  // namespace

const char* GetRunningScriptMethodName() { return gRunningScriptMethod.load(std::memory_order_relaxed); }

// Stores the pointer to the record's display name, not a copy, so the record must outlive the
// scope. Scopes nest: if A's script calls into the engine and that invokes B, B's scope keeps A in
// outer_ and puts it back when it ends.
RunningScriptScope::RunningScriptScope(const ScriptMethodRecord* record) {
  if (record == nullptr || !IsMainThread()) return;
  outer_ = gRunningScriptMethod.exchange(record->displayName, std::memory_order_relaxed);
  marked_ = true;
}

RunningScriptScope::~RunningScriptScope() {
  // The flag is needed because a null outer_ is also what the outermost scope holds, and that
  // scope must still reset the name to null.
  if (marked_) gRunningScriptMethod.store(outer_, std::memory_order_relaxed);
}

bool ScriptMethodRecord::HasShortcut() const {
  return shortcutState.load(std::memory_order_acquire) == kShortcutReady;
}

ScriptMethodRecord::~ScriptMethodRecord() {
  // The handle belongs to the runtime, so once the runtime has stopped it is left alone.
  if (shortcutHandle != 0 && IsScriptRuntimeRunning()) GetScriptRuntimeApi().ScriptApiGcHandleFree(shortcutHandle);
}

// The record must not be null, and the caller sets the exception slot to null first, since it is
// read after the call to tell success from failure.
ScriptObject* InvokeScriptMethodRecord(const ScriptMethodRecord* record, ScriptObject* target, void** arguments,
                                       ScriptObject** exceptionSlot) {
  const RunningScriptScope running(record);
  const ScriptCallOutOfAllocationScope scriptCode;
  // A null target means a static method, which has no shortcut, so the state is not even asked. On
  // the shortcut path the argument array is not passed, as such a method takes no parameters.
  if (target != nullptr && ShortcutState(*record) == ScriptMethodRecord::kShortcutReady) {
    ScriptObject* result = record->shortcut(record->shortcutDelegate, target, exceptionSlot);
    return *exceptionSlot != nullptr ? nullptr : result;
  }
  ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(record->method, target, arguments, exceptionSlot);
  // An interrupted method's abort is cancelled here, where the engine called
  // in; it is reported as the call's exception.
  if (*exceptionSlot != nullptr) EndScriptThreadAbort(*exceptionSlot);
  return result;
}

// --- ScriptCallArgs ---

void ScriptCallArgs::Clear() {
  std::memset(values, 0, sizeof(values));
  std::memset(pointers, 0, sizeof(pointers));
  std::memset(kinds, 0, sizeof(kinds));
  count = 0;
}

// With three arguments and a method of one parameter, count drops from 3 to 1; with too few
// arguments it stays as it is. A null record gives 0 parameters and so empties the call.
void ScriptCallArgs::ClampCountToSignature(const ScriptMethodRecord* record) {
  const int32_t parameters = static_cast<int32_t>(ParameterCount(record));
  if (parameters < count) count = parameters;
}

// --- ScriptMethodCall ---

ScriptMethodCall::ScriptMethodCall(const ScriptMethodRecord* record) : method(record) { arguments.Clear(); }

void ScriptMethodCall::Reset() {
  arguments.Clear();
  method = nullptr;
  target = nullptr;
  context = nullptr;
  logExceptions = 1;
}

// Reset comes first, so arguments, target and context set earlier are lost; set them after this
// call.
void ScriptMethodCall::InitByName(const char* namespaceName, const char* className, const char* methodName) {
  Reset();
  if (ScriptManager* manager = GetScriptManager())
    method = manager->GetMethodCache().Find(namespaceName, className, methodName, kMethodFilterNone);
}

bool ScriptMethodCall::HasRoom() const {
  if (arguments.count < ScriptCallArgs::kCapacity) return true;
  ReportError("A script method call takes at most ten arguments", 0, __FILE__, __LINE__, kReportError,
              ContextId(context));
  return false;
}

void ScriptMethodCall::AddBoolArgument(bool value) { AddValueArgument(kScriptArgumentBool, value ? 1u : 0u); }

// The runtime gets the address of a value rather than the value. Adding the integer 7 as second
// argument gives i = 1, values[1] = 7, pointers[1] = &values[1] and count = 2.
void ScriptMethodCall::AddValueArgument(int32_t kind, uint32_t bits) {
  if (!HasRoom()) return;
  const int32_t i = arguments.count++;
  arguments.kinds[i] = kind;
  arguments.values[i] = bits;
  arguments.pointers[i] = &arguments.values[i];
}

void ScriptMethodCall::AddIntArgument(int32_t value) { AddValueArgument(kScriptArgumentInt, static_cast<uint32_t>(value)); }

void ScriptMethodCall::AddFloatArgument(float value) {
  uint32_t bits = 0;
  // Copies the bit pattern: 1.0f is stored as 0x3f800000, where a cast would store the integer 1.
  std::memcpy(&bits, &value, sizeof(value));
  AddValueArgument(kScriptArgumentFloat, bits);
}

void ScriptMethodCall::AddStringArgument(const char* utf8) {
  if (!HasRoom()) return;
  const int32_t i = arguments.count++;
  arguments.kinds[i] = kScriptArgumentString;
  // Reference arguments are passed as the object pointer itself, so the value slot stays unused.
  arguments.pointers[i] = NewScriptStringOrEmpty(utf8);
}

void ScriptMethodCall::AddObjectArgument(ScriptObject* object) {
  if (!HasRoom()) return;
  const int32_t i = arguments.count++;
  arguments.kinds[i] = kScriptArgumentObject;
  arguments.pointers[i] = object;
}

// Bool, integer, float and string arguments are matched by count alone; the caller must add the
// kind the parameter takes.
bool ScriptMethodCall::CheckArgumentKinds() const {
  if (method == nullptr || method->method == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(method->method);
  if (signature == nullptr) return false;
  if (static_cast<int32_t>(api.ScriptApiSignatureParamCount(signature)) != arguments.count) return false;
  void* iterator = nullptr;
  for (int32_t i = 0; i < arguments.count; ++i) {
    // The iterator starts null and advances once per argument, before the skip below, so that
    // parameter i stays paired with argument i.
    ScriptType* parameter = api.ScriptApiSignatureNextParam(signature, &iterator);
    if (parameter == nullptr) return false;
    if (arguments.kinds[i] != kScriptArgumentObject || arguments.pointers[i] == nullptr) continue;
    ScriptClass* objectClass = api.ScriptApiObjectGetClass(static_cast<ScriptObject*>(arguments.pointers[i]));
    ScriptClass* parameterClass = api.ScriptApiClassFromType(parameter);
    if (parameterClass == nullptr || api.ScriptApiClassIsSubclassOf(objectClass, parameterClass, 0) == 0) return false;
  }
  return true;
}

bool ScriptMethodCall::CheckSignature() const {
  if (method == nullptr || method->method == nullptr) {
    ReportError(kNoMethodToCallText, 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  const char* name = api.ScriptApiMethodGetName(method->method);
  if (method->isInstance != 0 && target == nullptr) {
    ReportErrorString(FormatString(kInstanceMethodWithoutTargetFormat, name), 0, __FILE__, __LINE__, kReportError,
                      ContextId(context));
    return false;
  }
  if (method->isInstance == 0 && target != nullptr) {
    ReportErrorString(FormatString(kStaticMethodWithTargetFormat, name), 0, __FILE__, __LINE__, kReportError,
                      ContextId(context));
    return false;
  }
  return CheckArgumentKinds();
}

// A null result can mean no method, a void method, a null reference or an exception; only the slot
// tells an exception apart.
ScriptObject* ScriptMethodCall::InvokeWithException(ScriptObject** exceptionSlot) {
  *exceptionSlot = nullptr;
  if (method == nullptr || method->method == nullptr) return nullptr;
  // The script may destroy the context object (itself, its entity) before
  // it throws: the log entry's id is taken while the object still lives.
  const InstanceId contextId = ContextId(context);
  ScriptObject* result = InvokeScriptMethodRecord(method, target, arguments.pointers, exceptionSlot);
  if (*exceptionSlot == nullptr) return result;
  if (logExceptions != 0) LogScriptException(*exceptionSlot, contextId, LabeledString());
  return nullptr;
}

// The exception slot is local, so the caller sees just null after a throw. Use InvokeWithException
// where the difference matters.
ScriptObject* ScriptMethodCall::Invoke() {
  ScriptObject* exception = nullptr;
  return InvokeWithException(&exception);
}

ScriptObject* ScriptMethodCall::InvokeChecked() {
  if (!CheckSignature()) return nullptr;
  return Invoke();
}

bool ScriptMethodCall::InvokeReturningBool(ScriptObject** exceptionSlot) {
  ScriptObject* result = InvokeWithException(exceptionSlot);
  if (*exceptionSlot != nullptr) return false;
  // A method with a shortcut returns nothing or a reference, so here a non-null reference counts
  // as true. Other methods answer with a boxed boolean.
  if (method != nullptr && method->HasShortcut()) return result != nullptr;
  return IsBoxedTrue(result);
}

bool IsBoxedTrue(ScriptObject* object) {
  if (object == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* objectClass = api.ScriptApiObjectGetClass(object);
  // The type is checked before unboxing because one byte is read as the value; a boxed integer 1
  // therefore gives false.
  if (objectClass == nullptr || api.ScriptApiTypeGetKind(api.ScriptApiClassGetType(objectClass)) != kTypeKindBoolean)
    return false;
  const auto* value = static_cast<const uint8_t*>(api.ScriptApiObjectUnbox(object));
  return value != nullptr && *value != 0;
}

// Works on a bare runtime method without a record, so there is no shortcut and no running-method
// mark: GetRunningScriptMethodName keeps naming the outer method, if there is one.
ScriptObject* InvokeStaticRuntimeMethod(void** arguments, ScriptMethod* method, ScriptObject** exceptionSlot) {
  *exceptionSlot = nullptr;
  if (method == nullptr) return nullptr;
  const ScriptCallOutOfAllocationScope scriptCode;
  ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, exceptionSlot);
  if (*exceptionSlot == nullptr) return result;
  LogScriptException(*exceptionSlot, 0, LabeledString());
  return nullptr;
}

// The method is looked up by name on each call. When it is missing, the slot stays null, so the
// caller cannot tell this from a null result.
ScriptObject* InvokeStaticMethodByClassName(const char* className, const char* methodName, void** arguments,
                                            ScriptObject** exceptionSlot) {
  *exceptionSlot = nullptr;
  ScriptMethod* method = FindScriptMethodByClassName(className, methodName);
  if (method == nullptr) {
    ReportErrorString(FormatString(kMissingStaticMethodFormat, methodName, className), 0, __FILE__, __LINE__,
                      kReportError);
    return nullptr;
  }
  return InvokeStaticRuntimeMethod(arguments, method, exceptionSlot);
}

ScriptObject* InvokeStaticMethodByClassName(const char* className, const char* methodName, void** arguments) {
  ScriptObject* exception = nullptr;
  return InvokeStaticMethodByClassName(className, methodName, arguments, &exception);
}

}  // namespace orrery

// Calls whose target is chosen at run time: engine messages (one role entry
// per message id), messages sent by method name to an entity and its
// descendants or ancestors, delayed and repeated calls by name, coroutines
// started by name. Each passes at most one argument, adapted to the
// method's single parameter, and turns an enumerator result into a
// coroutine.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/memory/ScriptAllocationScope.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/TimerScheduler.h"
#include "core/objects/TransformLinks.h"
#include "core/text/FormatString.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"

namespace orrery {

namespace {

// Runtime type kinds.
constexpr int kKindInt32 = 0x08;
// The kind numbers are compared with what ScriptApiTypeGetKind returns, both for a parameter's
// type and for an argument's own class.
constexpr int kKindFloat = 0x0c;
constexpr int kKindDouble = 0x0d;
constexpr int kKindString = 0x0e;
constexpr int kKindValueType = 0x11;
constexpr int kKindClass = 0x12;
constexpr int kKindObject = 0x1c;
// The first and last primitive bound an inclusive range. InvokeWithOptionalArgument sends a
// parameter kind inside it through ConvertBoxedNumber, while a string at 0x0e falls just outside
// and gets its own branch.
constexpr int kKindFirstPrimitive = 0x02;  // the boolean
constexpr int kKindLastPrimitive = 0x0d;
// Message argument kinds beyond the core's.
constexpr int32_t kArgumentFloatFromInt = 100002;
// The value is already a script object pointer and is handed over as it stands. OnMessage checks
// its class against the parameter first.
constexpr int32_t kArgumentScriptObject = 100003;
// The value is the address of a contact record, which has to go through MakeContactScriptObject
// before a script can receive it.
constexpr int32_t kArgumentContact = 100004;
// Calls by name run in the fixed-step and per-frame stages.
constexpr int32_t kInvokeStages = 3;

const ScriptRuntimeApi& Api() { return GetScriptRuntimeApi(); }

// The object must not be null; both callers rule that out before they ask for its kind.
int TypeKindOfObject(ScriptObject* object) {
  return Api().ScriptApiTypeGetKind(Api().ScriptApiClassGetType(Api().ScriptApiObjectGetClass(object)));
}

ScriptClass* EngineClass(int32_t index) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->GetEngineClass(index) : nullptr;
}

// A copy of a method name that a timer entry owns (released with
// FreeNameCopy).
char* CopyOfName(const char* name) {
  // The copy takes length + 1 bytes so that the terminator comes along, which NameEquals needs for
  // its strcmp.
  const size_t length = std::strlen(name);
  char* copy = new char[length + 1];
  std::memcpy(copy, name, length + 1);
  return copy;
}

// The name was allocated with new[], so it has to be released with delete[] through a char
// pointer. The void parameter gives the function the shape the timer scheduler takes as a
// callback.
void FreeNameCopy(void* text) { delete[] static_cast<char*>(text); }

// Compares the text, not the pointers: a timer entry holds its own copy of the name, so its
// address never equals the one a caller passes in. A null on either side matches nothing.
bool NameEquals(void* userData, void* name) {
  return userData != nullptr && name != nullptr &&
         std::strcmp(static_cast<const char*>(userData), static_cast<const char*>(name)) == 0;
}

// The object handed to a script for a message argument (kinds of the
// message table).
bool AddMessageArgument(ScriptMethodCall& call, const MessageArgument& argument) {
  // A false result means the argument has no script form, and OnMessage then drops the whole
  // message. An argument of kind none adds nothing and still counts as success.
  switch (argument.kind) {
    case kMessageArgumentNone: return true;
    case kMessageArgumentInt: call.AddIntArgument(argument.GetInt()); return true;
    case kMessageArgumentBool: call.AddBoolArgument(argument.GetBool()); return true;
    case kArgumentFloatFromInt: call.AddFloatArgument(static_cast<float>(argument.GetInt())); return true;
    case kArgumentScriptObject: call.AddObjectArgument(reinterpret_cast<ScriptObject*>(argument.value)); return true;
    case kArgumentContact: {
      // The physics binding makes the script object of a contact record.
      ScriptObject* contact = MakeContactScriptObject(reinterpret_cast<const void*>(argument.value));
      if (contact == nullptr) return false;
      call.AddObjectArgument(contact);
      return true;
    }
    default:
      // Registered makers are asked before the kind is read as a class id, so a registration takes
      // precedence over both fallbacks below. A zero value or a maker that returns null fails the
      // message instead of passing null to the script.
      if (MessageObjectMaker maker = FindMessageObjectMaker(argument.kind)) {
        ScriptObject* object = argument.value != 0 ? maker(reinterpret_cast<const void*>(argument.value)) : nullptr;
        if (object == nullptr) return false;
        call.AddObjectArgument(object);
        return true;
      }
      // Other plain values have no script form; object kinds are class ids.
      if (argument.kind >= kMessageArgumentInt) return false;
      call.AddObjectArgument(GetOrCreateScriptObject(argument.GetObject()));
      return true;
  }
}

using EntityVisit = bool (*)(EntityObject* entity, std::string_view name, ScriptObject* argument);

// Sends to the entity, then to each entity the walk gives; true when any
// send called a method. The walk is a queue, never one stack frame per
// level.
bool SendAlong(EntityObject* entity, std::string_view name, ScriptObject* argument, bool descendants) {
  // The queue holds instance ids instead of pointers, because any called method may destroy
  // entities that are still waiting. With descendants the order is breadth first: for A with
  // children B and C, and D under B, the sends go A, B, C, D.
  if (entity == nullptr) return false;
  bool sent = false;
  std::vector<InstanceId> pending{entity->GetInstanceId()};
  std::unordered_set<InstanceId> queued{entity->GetInstanceId()};
  // The size is read again on each pass because the loop body appends to the vector it is walking.
  for (size_t i = 0; i < pending.size(); ++i) {
    auto* current = dynamic_cast<EntityObject*>(ResolveHandle(pending[i]));
    if (current == nullptr) continue;
    // The send stands on the left of the || so that it runs even when an earlier entity has
    // already answered. With the operands swapped, the walk would stop sending after the first
    // success.
    sent = SendMessageToEntityScripts(current, name, argument) || sent;
    // The entity is resolved a second time because the methods just called may have destroyed it.
    // Its links are read only after the send, so children or a parent changed by those methods are
    // followed in their new state.
    current = dynamic_cast<EntityObject*>(ResolveHandle(pending[i]));
    if (current == nullptr) continue;
    ComponentBase* transform = current->FindComponentExactClass(kTransformClassId);
    if (transform == nullptr) continue;
    if (descendants) {
      const int32_t count = GetChildTransformCount(transform);
      for (int32_t c = 0; c < count; ++c) {
        // The child and its entity are both checked for null, and only the id is kept, to be
        // resolved when its turn comes.
        ComponentBase* child = GetChildTransform(transform, c);
        if (EntityObject* childEntity = child != nullptr ? child->GetEntity() : nullptr)
          pending.push_back(childEntity->GetInstanceId());
      }
    } else if (ComponentBase* parent = GetParentTransform(transform)) {
      EntityObject* parentEntity = parent->GetEntity();
      // A parent chain that comes back to an entity already visited is a
      // cycle: it ends there.
      if (parentEntity != nullptr && queued.insert(parentEntity->GetInstanceId()).second)
        pending.push_back(parentEntity->GetInstanceId());
    }
  }
  return sent;
}

// Null until SetContactScriptObjectMaker is called. Until then a contact message cannot reach a
// method that takes a parameter, though a method without one is still called.
ContactScriptObjectMaker gContactMaker = nullptr;

// One registration. The class name is kept as a bare pointer, so the text must live as long as the
// entry does.
struct MessageObjectKind {
  int32_t kind = 0;
  MessageObjectMaker maker = nullptr;
  const char* className = nullptr;
};
// The list is built on first use, so a registration made during static initialization of another
// source file still finds it constructed.
std::vector<MessageObjectKind>& MessageObjectKinds() {
  static std::vector<MessageObjectKind> kinds;
  return kinds;
}

}  // namespace

// Any earlier entry for the kind is removed first, which keeps at most one entry per kind and lets
// both lookups stop at the first match. A null maker therefore just unregisters the kind.
void SetMessageObjectMaker(int32_t argumentKind, MessageObjectMaker maker, const char* scriptClassName) {
  std::vector<MessageObjectKind>& kinds = MessageObjectKinds();
  std::erase_if(kinds, [&](const MessageObjectKind& entry) { return entry.kind == argumentKind; });
  if (maker != nullptr) kinds.push_back(MessageObjectKind{argumentKind, maker, scriptClassName});
}

MessageObjectMaker FindMessageObjectMaker(int32_t argumentKind) {
  for (const MessageObjectKind& entry : MessageObjectKinds())
    if (entry.kind == argumentKind) return entry.maker;
  return nullptr;
}

// Null is returned for an unregistered kind and also for one registered without a class name.
const char* FindMessageObjectClassName(int32_t argumentKind) {
  for (const MessageObjectKind& entry : MessageObjectKinds())
    if (entry.kind == argumentKind) return entry.className;
  return nullptr;
}

void SetContactScriptObjectMaker(ContactScriptObjectMaker maker) { gContactMaker = maker; }

// Null comes back when no maker is set, when the record is null, or when the maker itself gives
// null; AddMessageArgument treats all three as a failed argument.
ScriptObject* MakeContactScriptObject(const void* record) {
  return gContactMaker != nullptr && record != nullptr ? gContactMaker(record) : nullptr;
}

// --- Calls by name ---

const ScriptMethodRecord* ScriptBehaviourComponent::FindMethodByName(std::string_view name) const {
  // Without a bound script object no method is found, even if the method table is there, so
  // callers need no separate check for binding.
  if (GetBoundScriptObject() == nullptr || table_ == nullptr) return nullptr;
  auto found = table_->byName.find(name);
  return found != table_->byName.end() ? found->second : nullptr;
}

// Returns the same object when the kind already fits, a new box when a number had to be converted,
// and null when there is no conversion. A boxed double 3.9 wanted as int32 gives 3, and -3.9 gives
// -3; a boxed int32 wanted as a boolean gives null.
ScriptObject* ConvertBoxedNumber(ScriptObject* value, int32_t wantedKind) {
  if (value == nullptr) return nullptr;
  const int kind = TypeKindOfObject(value);
  if (kind == wantedKind) return value;
  // Only boxed numbers are unboxed: anything else (a string, an object)
  // converts to nothing.
  if (kind != kKindInt32 && kind != kKindFloat && kind != kKindDouble) return nullptr;
  const void* data = Api().ScriptApiObjectUnbox(value);
  // A double represents each int32 and each float exactly, so going through it loses nothing
  // before the final narrowing.
  double number = 0.0;
  if (kind == kKindInt32) number = *static_cast<const int32_t*>(data);
  else if (kind == kKindFloat) number = *static_cast<const float*>(data);
  else number = *static_cast<const double*>(data);
  ScriptDomain* domain = Api().ScriptApiDomainGet();
  switch (wantedKind) {
    case kKindInt32: {
      // Truncation toward zero; numbers outside the range saturate.
      int32_t converted = 0;
      // NaN has to be caught first: it compares false with both limits and would otherwise reach
      // the cast, whose result is undefined for it. The limits are tested before the cast for the
      // same reason.
      if (number != number) converted = 0;
      else if (number >= 2147483647.0) converted = INT32_MAX;
      else if (number <= -2147483648.0) converted = INT32_MIN;
      else converted = static_cast<int32_t>(number);
      return Api().ScriptApiValueBox(domain, EngineClass(kEngineInt32Class), &converted);
    }
    case kKindFloat: {
      float converted = static_cast<float>(number);
      return Api().ScriptApiValueBox(domain, EngineClass(kEngineSingleClass), &converted);
    }
    case kKindDouble:
      return Api().ScriptApiValueBox(domain, EngineClass(kEngineDoubleClass), &number);
    // Primitive kinds other than these three, such as the boolean, are accepted only by the
    // equal-kind return above, never by conversion.
    default:
      return nullptr;
  }
}

ScriptObject* ScriptBehaviourComponent::InvokeWithOptionalArgument(const ScriptMethodRecord* record,
                                                                   ScriptObject* argument, ScriptObject** exceptionSlot) {
  *exceptionSlot = nullptr;
  ScriptObject* object = GetBoundScriptObject();
  if (record == nullptr || object == nullptr) return nullptr;
  const int32_t parameters = GetScriptMethodParamCount(record);
  // An argument given to a method without parameters is ignored, not treated as an error.
  if (parameters == 0) return InvokeScriptMethodRecord(record, object, nullptr, exceptionSlot);
  const char* methodName = GetScriptMethodName(record);
  // From here on exactly one parameter can be served. A missing argument or a longer parameter
  // list is reported against this component and the method is not called; the exception slot stays
  // null.
  if (argument == nullptr || parameters >= 2) {
    LabeledString text = FormatString(kMissingArgumentFormat, methodName, GetScriptClassName().CStr());
    text += " (";
    text += FormatString(argument == nullptr ? kTooManyParametersFormat : kArgumentNotFittingFormat, methodName,
                         parameters).View();
    text += ")";
    ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return nullptr;
  }
  const ScriptRuntimeApi& api = Api();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  // The iterator starts at null so that the first step yields the first parameter, which is the
  // only one at this point.
  void* iterator = nullptr;
  ScriptType* parameterType = api.ScriptApiSignatureNextParam(signature, &iterator);
  ScriptClass* parameterClass = api.ScriptApiClassFromType(parameterType);
  const int kind = api.ScriptApiTypeGetKind(parameterType);
  ScriptClass* argumentClass = api.ScriptApiObjectGetClass(argument);
  // Stays null while the argument does not fit. Parameter kinds that no branch below handles also
  // leave it null and end in the mismatch call.
  void* pointer = nullptr;
  // Primitives and value types are passed as the address of the data inside the box, whereas
  // strings, classes and plain objects are passed as the object pointer itself. An int32 box for a
  // float parameter is converted first, and the address then comes from the new box.
  if (kind >= kKindFirstPrimitive && kind <= kKindLastPrimitive) {
    if (ScriptObject* converted = ConvertBoxedNumber(argument, kind)) pointer = api.ScriptApiObjectUnbox(converted);
  } else if (kind == kKindValueType) {
    // The classes must be identical, since the data is passed on without any conversion.
    if (argumentClass == parameterClass) pointer = api.ScriptApiObjectUnbox(argument);
  } else if (kind == kKindClass) {
    if (api.ScriptApiClassIsSubclassOf(argumentClass, parameterClass, 0) != 0) pointer = argument;
  } else if (kind == kKindString) {
    if (TypeKindOfObject(argument) == kKindString) pointer = argument;
  } else if (kind == kKindObject) {
    pointer = argument;
  }
  if (pointer != nullptr) {
    void* arguments[1] = {pointer};
    // Both scopes last until the invocation has returned, then end in reverse order.
    const RunningScriptScope running(record);
    const ScriptCallOutOfAllocationScope scriptCode;
    return api.ScriptApiInvokeMethod(record->method, object, arguments, exceptionSlot);
  }
  // When the argument does not fit, an engine script method is called in place of the target, with
  // the target object, the method name and the argument. Whatever it throws lands in the same
  // exception slot, so CallMethodWithArgument logs it like an exception from the method itself.
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* mismatch = manager != nullptr ? manager->GetEngineMethod(kEngineArgumentMismatchMethod) : nullptr;
  if (mismatch == nullptr) return nullptr;
  void* arguments[3] = {object, NewScriptStringOrEmpty(methodName), argument};
  return InvokeScriptMethodRecord(mismatch, nullptr, arguments, exceptionSlot);
}

ScriptCoroutine* ScriptBehaviourComponent::CallMethodWithArgument(const ScriptMethodRecord* record,
                                                                  ScriptObject* argument) {
  // Taken before the call because the component may be gone afterwards; the logging and the
  // IsStillBound check below both work from this pointer and not from the component's fields.
  ScriptObject* object = GetBoundScriptObject();
  ScriptObject* exception = nullptr;
  ScriptObject* result = InvokeWithOptionalArgument(record, argument, &exception);
  // The exception ends here: it is logged and the caller sees null, the same as for a method that
  // returned no enumerator.
  if (exception != nullptr) {
    LogScriptException(exception, GetScriptObjectInstanceId(object), LabeledString());
    return nullptr;
  }
  // The call may have destroyed the component: a coroutine needs it.
  if (result == nullptr || !IsStillBound(object)) return nullptr;
  return ScriptCoroutine::StartIfEnumerator(this, record, result);
}

ScriptCoroutine* ScriptBehaviourComponent::StartCoroutineByName(std::string_view name, ScriptObject* argument) {
  EntityObject* entity = GetEntity();
  // A string_view need not end in a terminator, so the error formats get a copy that does.
  const std::string text(name);
  if (entity == nullptr || !entity->IsActiveInHierarchy()) {
    ReportErrorString(FormatString(kNoCoroutineOnInactiveFormat, text.c_str(), GetName()), 0, __FILE__, __LINE__,
                      kReportError, GetInstanceId());
    return nullptr;
  }
  // A null result from here does not mean failure to find the method: it may have run and returned
  // something other than an enumerator.
  if (const ScriptMethodRecord* record = FindMethodByName(name)) return CallMethodWithArgument(record, argument);
  ReportErrorString(FormatString(kNoCoroutineMethodFormat, text.c_str()), 0, __FILE__, __LINE__, kReportError,
                    GetInstanceId());
  return nullptr;
}

ScriptObject* StartCoroutineByNameFromScript(ScriptBehaviourComponent* component, std::string_view name,
                                             ScriptObject* argument) {
  if (component == nullptr) return nullptr;
  // A start that yields no coroutine passes null on to NewCoroutineHandle.
  return NewCoroutineHandle(component->StartCoroutineByName(name, argument));
}

bool ScriptBehaviourComponent::CallMethodByName(const char* name) {
  // Unlike FindMethodByName, this looks the name up in the class through the method cache with a
  // filter that rejects methods with parameters, since a timer has no argument to give.
  if (GetBoundScriptObject() == nullptr || scriptClass_ == nullptr || name == nullptr) return false;
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* record =
      manager != nullptr ? manager->GetMethodCache().FindInClass(scriptClass_, name, kMethodFilterRejectParameters)
                         : nullptr;
  if (record == nullptr) return false;
  // The result true says that a method was found and called, not that it finished without an
  // exception.
  CallMethod(record);
  return true;
}

// --- Messages ---

bool ScriptBehaviourComponent::HandlesMessage(ObjectBase* component, int32_t messageId) {
  auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(component);
  // Message entries follow the behaviour roles in the same table, so message 0 sits at index
  // kBehaviourRoleCount. OnMessage must use the same offset.
  return behaviour != nullptr && behaviour->GetBoundScriptObject() != nullptr &&
         behaviour->GetRoleMethod(kBehaviourRoleCount + messageId) != nullptr;
}

int32_t ScriptBehaviourComponent::OnMessage(ObjectBase* receiver, int32_t messageId, MessageArgument* argument) {
  auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(receiver);
  // A return of 0 means that no method was called; 1 means the call was made, even if it threw.
  if (behaviour == nullptr) return 0;
  ScriptObject* object = behaviour->GetBoundScriptObject();
  const ScriptMethodRecord* record = behaviour->GetRoleMethod(kBehaviourRoleCount + messageId);
  if (object == nullptr || record == nullptr) return 0;
  const MessageDescriptor* message = GetMessageHandlerTable().GetMessageDescriptor(messageId);
  // Being disabled blocks a message only when its descriptor carries the skip flag. A message
  // without a descriptor is delivered regardless.
  if (message != nullptr && (message->flags & kMessageFlagSkipDisabled) != 0 && !behaviour->IsEnabled()) return 0;
  ScriptMethodCall call(record);
  call.target = object;
  call.context = behaviour;
  // Stands in for a null argument pointer, so the code below can read the kind and value without
  // further checks.
  const MessageArgument none;
  const MessageArgument& given = argument != nullptr ? *argument : none;
  // A method without a parameter is called without the argument.
  if (GetScriptMethodParamCount(record) > 0) {
    // A null script object skips the class check, as does a parameter whose class cannot be
    // determined.
    if (given.kind == kArgumentScriptObject && given.value != 0) {
      ScriptClass* parameterClass = GetScriptMethodFirstParamClass(record, GetScriptManager()->GetClassCache());
      ScriptClass* objectClass = GetScriptObjectClass(reinterpret_cast<ScriptObject*>(given.value));
      if (parameterClass != nullptr && !IsScriptSubclassOf(objectClass, parameterClass)) {
        ReportErrorString(FormatString(kMessageObjectClassFormat, GetScriptMethodName(record),
                                       orrery::GetScriptClassName(parameterClass), orrery::GetScriptClassName(objectClass)),
                          0, __FILE__, __LINE__, kReportError, behaviour->GetInstanceId());
        return 0;
      }
    }
    // An argument that cannot be turned into its script form stops the call before any script code
    // runs.
    if (!AddMessageArgument(call, given)) return 0;
  }
  ScriptObject* exception = nullptr;
  ScriptObject* result = call.InvokeWithException(&exception);
  // The coroutine needs a component that is still bound to the same object, so that is tested
  // after the call, using the pointer saved before it.
  if (exception == nullptr && result != nullptr && ScriptBehaviourComponent::IsStillBound(object))
    ScriptCoroutine::StartIfEnumerator(behaviour, record, result);
  return 1;
}

bool SendMessageToEntityScripts(EntityObject* entity, std::string_view name, ScriptObject* argument) {
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return false;
  // The id is saved while the entity is known to exist; after a call it is the only means of
  // asking whether the entity is still there.
  const InstanceId entityId = entity->GetInstanceId();
  bool sent = false;
  // Each component is looked up again by its position: a call may change
  // the list or destroy the entity.
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(entity->GetComponentAt(i));
    // Only components whose class id is exactly that of a script behaviour take part.
    if (behaviour == nullptr || behaviour->GetClassId() != ScriptBehaviourComponent::kClassId) continue;
    const ScriptMethodRecord* record = behaviour->FindMethodByName(name);
    if (record == nullptr) continue;
    behaviour->CallMethodWithArgument(record, argument);
    sent = true;
    // The pointer is compared but not followed, since it may be stale by now. The result is true
    // because a method has just been called.
    if (FindObjectByIdLocked(entityId) != entity) return true;
  }
  return sent;
}

bool BroadcastMessageToEntityScripts(EntityObject* entity, std::string_view name, ScriptObject* argument) {
  // The entity itself receives the message before its descendants.
  return SendAlong(entity, name, argument, true);
}

bool SendMessageUpwardsToEntityScripts(EntityObject* entity, std::string_view name, ScriptObject* argument) {
  // Starts at the entity itself and goes on to the topmost parent. An entity that is inactive gets
  // no calls, but the walk still continues above it.
  return SendAlong(entity, name, argument, false);
}

// --- Delayed and repeated calls by name ---

void ScheduleInvokeByName(ScriptBehaviourComponent* component, const char* name, float delay, float repeat) {
  if (name == nullptr) return;
  // Zero skips this check. The comparison is written in negated form so that NaN is rejected too:
  // it is not equal to zero and not greater than the minimum.
  if (repeat != 0.0f && !(repeat > kMinimumRepeatInterval)) {
    RaiseEngineScriptException("%s", kRepeatTooShortText);
    return;
  }
  // The timer receives the component's id, not its pointer, and its own copy of the name together
  // with the function that frees it. The copy is made only after the checks, so a rejected request
  // allocates nothing.
  TimerScheduler::Schedule(&RunScheduledInvoke, component != nullptr ? component->GetInstanceId() : 0, delay,
                           CopyOfName(name), repeat, &FreeNameCopy, kInvokeStages);
}

void RunScheduledInvoke(ObjectBase* target, void* name) {
  auto* component = dynamic_cast<ScriptBehaviourComponent*>(target);
  // A component that has lost its script object by the time the timer fires is skipped without an
  // error.
  if (component == nullptr || component->GetBoundScriptObject() == nullptr) return;
  component->CallMethodByName(static_cast<const char*>(name));
}

void CancelInvokeByName(ScriptBehaviourComponent* component, const char* name) {
  TimerScheduler* timers = GetTimerScheduler();
  // RunScheduledInvoke serves as the key that marks entries made by ScheduleInvokeByName, and
  // NameEquals narrows them to one name. A null component uses id 0, as it does when scheduling.
  if (timers != nullptr && name != nullptr)
    timers->CancelMatching(component != nullptr ? component->GetInstanceId() : 0, &RunScheduledInvoke, &NameEquals,
                           const_cast<char*>(name));
}

void CancelAllInvokes(ScriptBehaviourComponent* component) {
  // No comparison function is passed, so the component's entries are selected without regard to
  // the method name.
  if (TimerScheduler* timers = GetTimerScheduler())
    timers->CancelMatching(component != nullptr ? component->GetInstanceId() : 0, &RunScheduledInvoke, nullptr, nullptr);
}

bool IsAnyInvokePending(ScriptBehaviourComponent* component) {
  TimerScheduler* timers = GetTimerScheduler();
  return timers != nullptr &&
         timers->HasMatching(component != nullptr ? component->GetInstanceId() : 0, &RunScheduledInvoke, nullptr, nullptr);
}

bool IsInvokePending(ScriptBehaviourComponent* component, const char* name) {
  TimerScheduler* timers = GetTimerScheduler();
  // Uses the same id, callback and name comparison as CancelInvokeByName, so both select the same
  // entries. The const_cast only suits the void parameter; NameEquals does not write to the text.
  return timers != nullptr && name != nullptr &&
         timers->HasMatching(component != nullptr ? component->GetInstanceId() : 0, &RunScheduledInvoke, &NameEquals,
                             const_cast<char*>(name));
}

}  // namespace orrery

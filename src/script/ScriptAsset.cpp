/*
 * Turns a stored assembly, namespace and class name into a runtime class and a table of the
 * methods the engine can call on it. Loading leads to ResolveScriptClass, which asks the script
 * manager for the class; SetScriptClass then starts a new table, settles the state code, gathers
 * the instance methods by name and has BuildMethodTable fill one slot per role and message.
 * Methods whose parameters do not fit are reported and left out. Names and execution order reach
 * the table only through a resolution, so they have to be set before it.
 */
#include "script/ScriptAsset.h"

#include <atomic>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptStrings.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ScriptAsset)

namespace {

// Consulted only while a class resolves, so a hook installed later does not hear of classes
// already resolved until they resolve again.
std::atomic<RemoteCallRegistrationHook> gRemoteCallHook{nullptr};

// Report flags of a method that does not fit its role or message.
constexpr ReportFlags kMethodProblemFlags = 0x804;
// Class attribute: abstract.
constexpr uint32_t kClassAttributeAbstract = 0x80;
// Runtime type kinds of message parameters.
constexpr int kTypeKindBoolean = 0x02;
constexpr int kTypeKindInt32 = 0x08;
constexpr int kTypeKindFloat = 0x0c;
// Message argument kinds beyond the core's.
constexpr int32_t kMessageArgumentFloatFromInt = 100002;
constexpr int32_t kMessageArgumentScriptObject = 100003;
constexpr int32_t kMessageArgumentContact = 100004;

// Roles with parameters, as the entries of their parameter classes.
constexpr int32_t kCameraImageParameters[] = {kEngineCameraImageClass, kEngineCameraImageClass};
constexpr int32_t kAudioParameters[] = {kEngineFloatArrayClass, kEngineInt32Class};
constexpr int32_t kNetworkCreatedOne[] = {kEngineNetworkFirstParameterClass};
constexpr int32_t kNetworkCreatedTwo[] = {kEngineNetworkFirstParameterClass, kEngineNetworkSecondParameterClass};
constexpr int32_t kNetworkState[] = {kEngineNetworkSecondParameterClass};

// Null both without a manager and when the manager has no class for the entry, so callers have to
// cope with null.
ScriptClass* EngineEntryClass(int32_t index) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->GetEngineClass(index) : nullptr;
}

// The signature can only be walked forward, so the parameter at index is reached by index + 1
// steps: index 1 takes two calls and returns the second type. The index must be below the method's
// parameter count, which callers check first.
ScriptType* ParameterType(const ScriptMethodRecord* record, int32_t index) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  void* iterator = nullptr;
  ScriptType* type = nullptr;
  for (int32_t i = 0; i <= index; ++i) type = api.ScriptApiSignatureNextParam(signature, &iterator);
  return type;
}

}  // namespace

bool ScriptRuntimeAcceptsText(const LabeledString& text) {
  if (!IsScriptRuntimeRunning()) return true;
  // The new string itself is dropped; only whether it could be made counts.
  return GetScriptRuntimeApi().ScriptApiNewStringUtf8(text.CStr()) != nullptr;
}

// --- ScriptAsset ---

ScriptAsset::ScriptAsset(AllocationLabel label, ObjectCreationMode mode) : TextDataAssetBase(label, mode) { NewTable(); }

ScriptAsset::~ScriptAsset() {
  std::vector<ObjectBase*> behaviours;
  FindObjectsOfClass(ScriptBehaviourComponent::kClassId, &behaviours, true);
  const InstanceId self = GetInstanceId();
  for (ObjectBase* object : behaviours) {
    auto* behaviour = static_cast<ScriptBehaviourComponent*>(object);
    // Behaviours are matched by instance id, not by pointer. The zero test keeps an asset without
    // an id from matching behaviours whose reference is zero.
    if (behaviour->GetScriptAssetReference() == self && self != 0) CancelBehaviourSchedule(behaviour);
  }
}

void ScriptAsset::RegisterClass() { RegisterConcreteClass<ScriptAsset>(); }

// For a foreign class id the entry is left untouched and the result is false.
bool ScriptAsset::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case ScriptAsset::kClassId:
      entry = ClassInitEntry{&ScriptAsset::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

// Two pointers lead to the same table: table_ is the writable one used while filling it,
// tableShared_ the read-only one that owns it and is handed out. Both must change together, since
// table_ dangles once the last owner lets go.
void ScriptAsset::NewTable() {
  auto table = std::make_shared<ScriptMethodTable>();
  // Taken before the move below, which leaves the local pointer empty.
  table_ = table.get();
  tableShared_ = std::move(table);
}

void ScriptAsset::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  // Mode 4, as used for assets made at run time, has bit 2 clear and so resolves; modes 2, 3 and 6
  // leave the table as it was.
  if ((mode & 2) == 0) ResolveScriptClass();
}

LabeledString ScriptAsset::GetFullClassName() const {
  if (namespaceName_.Empty()) return className_;
  LabeledString full(namespaceName_);
  full += '.';
  full += className_.View();
  return full;
}

// Changes the names alone. The current table still describes the earlier class until the next
// resolution.
void ScriptAsset::SetNames(std::string_view className, std::string_view namespaceName, std::string_view assemblyName) {
  className_ = className;
  namespaceName_ = namespaceName;
  assemblyName_ = assemblyName;
}

// A null class leaves every field as it was. If the runtime yields no assembly name, the class
// name and namespace are new while the assembly name stays the former one.
void ScriptAsset::SetClassNames(ScriptClass* scriptClass) {
  if (scriptClass == nullptr) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  className_ = api.ScriptApiClassGetName(scriptClass);
  namespaceName_ = api.ScriptApiClassGetNamespace(scriptClass);
  secondValue_ = 0;
  ScriptAssembly* assembly = api.ScriptApiImageGetAssembly(api.ScriptApiClassGetImage(scriptClass));
  if (ScriptAssemblyName* name = assembly != nullptr ? api.ScriptApiAssemblyGetName(assembly) : nullptr) {
    if (char* text = api.ScriptApiAssemblyNameText(name)) {
      // The text has to be taken over before the free on the next line, after which it is gone.
      assemblyName_ = text;
      api.ScriptApiFree(text);
    }
  }
  storedFlag_ = 0;
}

// Runs at the end of reading, after the current fields, so what it sets here replaces the assembly
// name just read. The two known engine assemblies also force the engine namespace; for any other
// name the namespace stays as read, and the assembly name becomes prefix, former name, suffix.
void ScriptAsset::ReadFormerAssemblyName(NamedFieldReader& reader) {
  LabeledString former(kLabelString);
  reader.Transfer(former, kFormerAssemblyField);
  if (former == kFormerEngineAssemblyText) {
    assemblyName_ = kEngineAssemblyFileName;
    namespaceName_ = kEngineNamespace;
  } else if (former == kFormerExtrasAssemblyText) {
    assemblyName_ = kExtrasAssemblyFileName;
    namespaceName_ = kEngineNamespace;
  } else {
    assemblyName_ = LabeledString(kFormerAssemblyPrefix) + former.View();
    assemblyName_ += kFormerAssemblySuffix;
  }
}

// Without a manager or a running runtime the lookup is skipped and null is passed on, so the asset
// ends in the same class-missing state as one whose class was not found. A later Refresh can then
// still resolve it.
bool ScriptAsset::ResolveScriptClass() {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* found = manager != nullptr && IsScriptRuntimeRunning()
                           ? manager->FindScriptClassInAssembly(GetScriptClassName().CStr(), namespaceName_.CStr(),
                                                                assemblyName_.CStr())
                           : nullptr;
  return SetScriptClass(found);
}

// Each early return leaves the method and entry point vectors empty, so the state code has to be
// checked before a slot is indexed. The class pointer is no substitute for that check: it is
// already set for the abstract and neither states.
bool ScriptAsset::SetScriptClass(ScriptClass* scriptClass) {
  // A new table: behaviours still bound keep the one they hold.
  NewTable();
  ScriptMethodTable& table = *table_;
  // A copy: SetExecutionOrder afterwards changes the asset's value but not this table's until the
  // class resolves again.
  table.executionOrder = executionOrder_;
  if (scriptClass == nullptr) {
    table.stateCode = kScriptStateClassMissing;
    return false;
  }
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  table.scriptClass = scriptClass;
  // Tested ahead of the base classes, so an abstract class deriving from the behaviour base gets
  // state 5 and not 0.
  if ((api.ScriptApiClassGetFlags(scriptClass) & kClassAttributeAbstract) != 0) {
    table.stateCode = kScriptStateAbstract;
    return false;
  }
  if (IsScriptSubclassOf(scriptClass, EngineEntryClass(kEngineBehaviourBaseClass))) {
    table.stateCode = kScriptStateBehaviour;
  } else if (IsScriptSubclassOf(scriptClass, EngineEntryClass(kEngineStandaloneBaseClass))) {
    table.stateCode = kScriptStateStandalone;
  } else {
    table.stateCode = kScriptStateNeither;
    return false;
  }
  ScriptManager* manager = GetScriptManager();
  std::vector<const ScriptMethodRecord*> instanceMethods;
  manager->GetMethodCache().CollectMethods(scriptClass, instanceMethods, kMethodFilterRejectStatic);
  for (const ScriptMethodRecord* record : instanceMethods) {
    const char* name = GetScriptMethodName(record);
    if (name != nullptr) table.byName.emplace(name, record);  // the first, most derived, stays
  }
  // Loaded once into a local, so that the null test and all the calls below use the same pointer
  // even if the hook is replaced meanwhile.
  RemoteCallRegistrationHook hook = gRemoteCallHook.load(std::memory_order_acquire);
  ScriptClass* remoteCall = EngineEntryClass(kEngineRemoteCallAttribute);
  if (hook != nullptr && remoteCall != nullptr) {
    // Covers every named instance method, whether or not it later earns a slot, and runs again on
    // each resolution. The name passed belongs to the map in this table, so a hook that keeps it
    // longer than the table lives needs its own copy.
    for (const auto& [name, record] : table.byName)
      if (HasMethodAttribute(record, remoteCall)) hook(name.c_str(), record->method);
  }
  // Has to follow the filling of byName, the only place it looks methods up. Methods rejected
  // inside do not change the result: the class stays bindable with those slots empty.
  BuildMethodTable(table);
  return true;
}

void ScriptAsset::ReportMethodProblem(const LabeledString& text) {
  ScriptManager* manager = GetScriptManager();
  ReportErrorString(text, 0, __FILE__, __LINE__, kMethodProblemFlags, GetInstanceId(),
                    manager != nullptr ? manager->GetInstanceId() : 0);
}

// Stops at the first misfit, so a method gives at most one report. The count is compared first,
// which also keeps ParameterType within the signature.
bool ScriptAsset::CheckMethodParameters(const ScriptMethodRecord* record, const int32_t* expectedEntries,
                                        int32_t count) {
  const char* name = GetScriptMethodName(record);
  if (GetScriptMethodParamCount(record) != count) {
    ReportMethodProblem(FormatString(kRoleParameterCountFormat, className_.CStr(), name, count));
    return false;
  }
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* rootObject = api.ScriptApiGetRootObjectClass();
  for (int32_t j = 0; j < count; ++j) {
    ScriptClass* parameter = api.ScriptApiClassFromType(ParameterType(record, j));
    ScriptClass* expected = EngineEntryClass(expectedEntries[j]);
    // The test runs from the expected class to the declared one, so a method may declare a broader
    // type than it will receive, but not a narrower one. If the expected class is unknown, only
    // the root object class passes.
    const bool accepted = parameter != nullptr && (parameter == rootObject ||
                                                   (expected != nullptr && api.ScriptApiClassIsSubclassOf(expected, parameter, 1) != 0));
    if (accepted) continue;
    // The report names the whole expected list, not just the parameter that failed, with "?" for a
    // class the manager does not know.
    LabeledString expectedNames;
    for (int32_t k = 0; k < count; ++k) {
      if (k > 0) expectedNames += ", ";
      ScriptClass* expectedClass = EngineEntryClass(expectedEntries[k]);
      expectedNames += expectedClass != nullptr ? api.ScriptApiClassGetName(expectedClass) : "?";
    }
    ReportMethodProblem(FormatString(kRoleParameterClassFormat, className_.CStr(), name, expectedNames.CStr()));
    return false;
  }
  return true;
}

// A method without parameters fits every message, as it may ignore the argument; two or more never
// fit a known message. With exactly one, any single rule below is enough to accept it.
bool ScriptAsset::CheckMessageMethod(const ScriptMethodRecord* record, int32_t messageId) {
  const MessageDescriptor* message = GetMessageHandlerTable().GetMessageDescriptor(messageId);
  const int32_t count = GetScriptMethodParamCount(record);
  if (message == nullptr || count == 0) return true;
  if (count >= 2) {
    ReportMethodProblem(FormatString(kMessageTooManyParametersFormat, className_.CStr(), message->name));
    return false;
  }
  const int32_t kind = message->argumentKind;
  // Kind 0 marks a message that carries no argument, so a method that asks for one is refused.
  if (kind == 0) {
    ReportMethodProblem(FormatString(kMessageWithoutArgumentFormat, className_.CStr(), message->name));
    return false;
  }
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptType* parameterType = ParameterType(record, 0);
  ScriptClass* parameterClass = api.ScriptApiClassFromType(parameterType);
  const int parameterKind = api.ScriptApiTypeGetKind(parameterType);
  bool accepted = false;
  // A root object parameter can take any argument, except for kind -1, which has to pass by
  // another rule.
  if (kind != -1 && parameterClass == api.ScriptApiGetRootObjectClass()) accepted = true;
  if (kind == kMessageArgumentContact && parameterClass != nullptr &&
      parameterClass == EngineEntryClass(kEngineContactRecordClass))
    accepted = true;
  // For this kind the declared parameter type is not examined at all.
  if (kind == kMessageArgumentScriptObject) accepted = true;
  if (const char* objectClass = FindMessageObjectClassName(kind); objectClass != nullptr && parameterClass != nullptr) {
    const char* parameterNamespace = api.ScriptApiClassGetNamespace(parameterClass);
    if (parameterNamespace != nullptr && std::strcmp(parameterNamespace, kEngineNamespace) == 0 &&
        std::strcmp(api.ScriptApiClassGetName(parameterClass), objectClass) == 0)
      accepted = true;
  }
  // Here the types must match exactly, with no widening: an int message does not fit a float
  // parameter.
  if ((parameterKind == kTypeKindBoolean && kind == kMessageArgumentBool) ||
      (parameterKind == kTypeKindInt32 && kind == kMessageArgumentInt) ||
      (parameterKind == kTypeKindFloat && kind == kMessageArgumentFloatFromInt))
    accepted = true;
  // Kinds below kMessageArgumentInt are native class ids. The argument's class must derive from
  // the parameter's, so a parameter of a base class is accepted. A parameter class without a
  // native id gives -1 and is not compared.
  if (kind >= 0 && kind < kMessageArgumentInt) {
    const int32_t native = GetNativeClassIdForScriptClass(parameterClass);
    if (native != -1 && IsClassDerivedFrom(kind, native)) accepted = true;
  }
  if (accepted) return true;
  const char* objectClass = FindMessageObjectClassName(kind);
  const char* expected = objectClass != nullptr          ? objectClass
                         : kind == kMessageArgumentContact ? kContactArgumentTypeText
                         : kind >= 0 && kind < kMessageArgumentInt ? GetClassNameById(kind).CStr()
                                                                    : kPlainArgumentTypeText;
  ReportMethodProblem(FormatString(kMessageParameterFormat, className_.CStr(), message->name, expected));
  return false;
}

// Slots are laid out as roles first, then messages: message id 3 sits at kBehaviourRoleCount + 3.
// Both vectors get their full size at once, so a method that is absent or rejected simply leaves
// null and 0 in its slot.
void ScriptAsset::BuildMethodTable(ScriptMethodTable& table) {
  const MessageHandlerTable& messages = GetMessageHandlerTable();
  const int32_t messageCount = static_cast<int32_t>(messages.GetMessageCount());
  table.methods.assign(static_cast<size_t>(kBehaviourRoleCount + messageCount), nullptr);
  table.entryPoints.assign(table.methods.size(), 0);
  ScriptClass* enumerator = EngineEntryClass(kEngineEnumeratorInterface);
  for (int32_t role = 0; role < kBehaviourRoleCount; ++role) {
    auto found = table.byName.find(kBehaviourRoleMethodNames[role]);
    const ScriptMethodRecord* record = found != table.byName.end() ? found->second : nullptr;
    if (record == nullptr) continue;
    bool accepted = true;
    const int32_t parameters = GetScriptMethodParamCount(record);
    switch (role) {
      // This role has two permitted forms. One parameter is checked against the short list and any
      // other count against the long one, so a method with none or three is reported as needing
      // two.
      case 16:
        accepted = parameters == 1 ? CheckMethodParameters(record, kNetworkCreatedOne, 1)
                                   : CheckMethodParameters(record, kNetworkCreatedTwo, 2);
        break;
      case 17: accepted = CheckMethodParameters(record, kNetworkState, 1); break;
      case 12: accepted = CheckMethodParameters(record, kCameraImageParameters, 2); break;
      case 19: accepted = CheckMethodParameters(record, kAudioParameters, 2); break;
      default:
        if (parameters > 0) {
          ReportMethodProblem(FormatString(kRoleTakesNoParametersFormat, className_.CStr(), kBehaviourRoleMethodNames[role]));
          // With a null enumerator class the return type is not examined, and any method without
          // parameters is accepted.
          accepted = false;
        } else if (enumerator != nullptr && GetScriptMethodReturnClass(record) == enumerator) {
          // Of the parameterless roles, a method returning the enumerator is kept only for 10 and
          // 11. Roles 4 and 5 drop it without a report, the others with one.
          if (role == 4 || role == 5) {
            accepted = false;
          } else if (role != 10 && role != 11) {
            ReportMethodProblem(FormatString(kRoleIsNoCoroutineFormat, className_.CStr(), kBehaviourRoleMethodNames[role]));
            accepted = false;
          }
        }
        break;
    }
    if (!accepted) continue;
    table.methods[static_cast<size_t>(role)] = record;
    table.entryPoints[static_cast<size_t>(role)] = reinterpret_cast<uintptr_t>(record->method);
  }
  for (int32_t id = 0; id < messageCount; ++id) {
    const MessageDescriptor* message = messages.GetMessageDescriptor(id);
    // Messages without the default handler flag keep an empty slot even if the class has a method
    // of that name.
    if (message == nullptr || (message->flags & kMessageFlagDefaultHandler) == 0) continue;
    auto found = table.byName.find(message->name);
    // The method is checked only once it is found, so a class that does not handle a message
    // causes no report.
    if (found == table.byName.end() || !CheckMessageMethod(found->second, id)) continue;
    const size_t slot = static_cast<size_t>(kBehaviourRoleCount + id);
    table.methods[slot] = found->second;
    table.entryPoints[slot] = reinterpret_cast<uintptr_t>(found->second->method);
  }
}

ScriptAsset* CreateScriptAssetForClass(ScriptClass* scriptClass) {
  if (scriptClass == nullptr) return nullptr;
  auto* asset = static_cast<ScriptAsset*>(
      ProduceObject(ProduceObjectRequest{ScriptAsset::kClassId, 0, kLabelStoredObjects, ObjectCreationMode::kDefault}));
  if (asset == nullptr) return nullptr;
  asset->Reset();
  asset->SetClassNames(scriptClass);
  if (ScriptManager* manager = GetScriptManager()) manager->AddScriptAsset(asset);
  // Comes last because it resolves by the names set above. The class is looked up again through
  // the manager rather than taken from the argument, so the table holds whatever the manager finds
  // under those names.
  asset->AfterLoad(kAfterLoadCreatedAtRuntime);
  return asset;
}

// Walks from the class towards its parents. A script class outside the engine namespace is passed
// over even if its name equals a registered one; its engine base is tried next, and an engine
// class with an unregistered name also passes the search on to its parent. A null class gives -1.
int32_t GetNativeClassIdForScriptClass(ScriptClass* scriptClass) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptManager* manager = GetScriptManager();
  ScriptClass* standalone = manager != nullptr ? manager->GetEngineClass(kEngineStandaloneBaseClass) : nullptr;
  // The class chain is the script's: a loop.
  for (ScriptClass* current = scriptClass; current != nullptr; current = api.ScriptApiClassGetParent(current)) {
    const char* namespaceName = api.ScriptApiClassGetNamespace(current);
    if (namespaceName == nullptr || std::strcmp(namespaceName, kEngineNamespace) != 0) continue;
    // The standalone base is looked up under the behaviour base's class name, so scripts of both
    // kinds lead to the same native id.
    const char* name = current == standalone ? kEngineScriptEntries[kEngineBehaviourBaseClass].className
                                             : api.ScriptApiClassGetName(current);
    const int32_t id = FindClassIdByCString(name);
    if (id != -1) return id;
  }
  return -1;
}

// Passing null switches the calls off again.
void SetRemoteCallRegistrationHook(RemoteCallRegistrationHook hook) { gRemoteCallHook.store(hook); }

}  // namespace orrery

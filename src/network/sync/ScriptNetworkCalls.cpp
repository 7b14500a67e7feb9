/*
 * Connects the networking code to script methods through three hooks: remote calls, the created
 * notification and state synchronisation. A remote call is dispatched over an entity's script
 * behaviours; for each one the method is looked up by name, its signature is turned into parameter
 * kinds, the bits are decoded by those kinds into a native arena, and the values become the
 * argument pointers of the invocation. The other two hooks skip the decoding and build their
 * arguments from the message details directly. Script exceptions come back as objects, which are
 * logged here and do not travel further into the networking code.
 */
#include "network/sync/ScriptNetworkCalls.h"

#include <cstring>
#include <string>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkScriptHooks.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/RemoteCallArguments.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

using net::NetBitStream;

namespace {

// The engine contract's entry of the runtime's byte class.
constexpr int32_t kEngineByteClassEntry = 27;
// The runtime's element type code of an unsigned byte.
constexpr int kTypeCodeByte = 5;
// The role methods of the network callbacks.
constexpr int32_t kRoleNetworkCreated = 16;
constexpr int32_t kRoleNetworkState = 17;
// The stream object's field that holds the native stream during the call.
constexpr const char* kStateStreamField = "nativeStream";

// Null without a script manager, which is why SerializeScriptBehaviourState tests the stream class
// before it makes an object of it.
ScriptClass* EngineClass(int32_t index) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->GetEngineClass(index) : nullptr;
}

// The "?" keeps a null name out of the %s of the report formats.
const char* MethodName(const ScriptMethodRecord* record) {
  const char* name = GetScriptMethodName(record);
  return name != nullptr ? name : "?";
}

// The file and line passed on are those of this helper, the same for every report made through it,
// so the text and the instance id are what tell reports apart.
void ReportOnce(const LabeledString& text, InstanceId id) {
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, id);
}

// The details in the layout of the managed value: timestamp, sender, id.
void FillDetails(uint8_t out[24], const NetworkMessageInfo& info) {
  // Bytes 0-7, 8-11 and 12-23 are filled, 24 in all. The copies go through memcpy because a byte
  // buffer promises no alignment for a double. A change to the managed value's fields has to be
  // matched here.
  std::memcpy(out, &info.timestamp, 8);
  std::memcpy(out + 8, &info.sender, 4);
  std::memcpy(out + 12, &info.viewId, 12);
}

}  // namespace

// Kinds come out in parameter order, one for each parameter. When false is returned midway, the
// list may already hold the kinds of the earlier parameters, so it must not be used then.
bool RemoteCallParamKinds(const ScriptMethodRecord* record, std::vector<CallParamKind>& kinds) {
  kinds.clear();
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  if (signature == nullptr) return false;
  const uint32_t count = api.ScriptApiSignatureParamCount(signature);
  // The runtime keeps its place in the signature through this pointer: it starts null and has to
  // be handed back unchanged on each step.
  void* iterator = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    ScriptType* type = api.ScriptApiSignatureNextParam(signature, &iterator);
    if (type == nullptr) return false;
    const int code = api.ScriptApiTypeGetKind(type);
    ScriptClass* typeClass = api.ScriptApiClassFromType(type);
    CallValueClass valueClass = CallValueClass::kNone;
    // Code 17 covers all value types, so the class pointer decides between them: a vector
    // parameter has code 17 and the cached vector class, which gives kVector. A value type that
    // matches none of the five stays kNone.
    if (code == kTypeCodeValueType) {
      if (typeClass == EngineClass(kEngineVector3Class)) valueClass = CallValueClass::kVector;
      else if (typeClass == EngineClass(kEngineQuaternionClass)) valueClass = CallValueClass::kQuaternion;
      else if (typeClass == EngineClass(kEngineNetworkFirstParameterClass)) valueClass = CallValueClass::kMessageDetails;
      else if (typeClass == EngineClass(kEngineNetworkPeerClassEntry)) valueClass = CallValueClass::kPlayer;
      else if (typeClass == EngineClass(kEngineNetworkSyncIdClassEntry)) valueClass = CallValueClass::kNetworkId;
    } else if (code == kTypeCodeArray && typeClass != nullptr) {
      // Code 29 says nothing about the elements, so they are looked up as well. A one-dimensional
      // byte array has element code 5 and rank 1 and becomes kByte; an int array has element code
      // 8 and stays kNone.
      ScriptClass* element = api.ScriptApiClassGetElementClass(typeClass);
      ScriptType* elementType = element != nullptr ? api.ScriptApiClassGetType(element) : nullptr;
      if (elementType != nullptr && api.ScriptApiTypeGetKind(elementType) == kTypeCodeByte &&
          api.ScriptApiClassGetRank(typeClass) == 1)
        valueClass = CallValueClass::kByte;
    }
    // Types that cannot travel are pushed too. Leaving one out would shift the later kinds onto
    // the wrong parameters, and the decoder could not refuse the call.
    kinds.push_back(ParamKindOf(code, valueClass));
  }
  return true;
}

// The record is non-null on return exactly when the result is 1. A missing method gives 0 without
// a report, because another behaviour of the same entity may have it; the dispatcher reports when
// none does.
int32_t FindRemoteCallMethod(ScriptBehaviourComponent* behaviour, const std::string& name,
                             const ScriptMethodRecord*& record) {
  record = nullptr;
  if (behaviour == nullptr) {
    ORRERY_ERROR(net::kRemoteCallNoBehaviourReport);
    return -1;
  }
  if (behaviour->GetBoundScriptObject() == nullptr) {
    ReportOnce(FormatString(net::kRemoteCallNoInstanceFormat, name.c_str()), behaviour->GetInstanceId());
    return -1;
  }
  record = behaviour->FindMethodByName(name);
  if (record == nullptr) return 0;
  // The name comes with the call, so the attribute is what limits a sender to the methods that a
  // script has opened to remote calls.
  if (!HasMethodAttribute(record, EngineClass(kEngineRemoteCallAttribute))) {
    ReportOnce(FormatString(net::kRemoteCallNotMarkedFormat, name.c_str(), behaviour->GetScriptClassName().CStr()),
               behaviour->GetInstanceId());
    record = nullptr;
    return -1;
  }
  return 1;
}

// Expects a behaviour and record that FindRemoteCallMethod accepted, and the stream at the first
// argument. The arena is local and has to live past the invocation, since most arguments point
// straight into its slots.
bool ReadCallArgumentsAndInvoke(ScriptBehaviourComponent* behaviour, const ScriptMethodRecord* record,
                                NetBitStream& stream, const NetworkMessageInfo& info) {
  std::vector<CallParamKind> kinds;
  // Stands as the reason when the signature cannot be read, as the decoder, which sets its own, is
  // then not run.
  const char* reason = "a parameter list that cannot be read";
  CallArgumentArena arena(CallArenaLimit(stream.ByteCount()));
  std::vector<DecodedCallArgument> decoded;
  bool usable = RemoteCallParamKinds(record, kinds) && DecodeCallArguments(stream, kinds, info, arena, decoded, reason);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  std::vector<void*> arguments;
  if (usable) {
    ScriptDomain* domain = api.ScriptApiDomainGet();
    for (const DecodedCallArgument& value : decoded) {
      switch (value.kind) {
        case CallParamKind::kString: {
          uint32_t length = 0;
          std::memcpy(&length, value.slot, 4);
          // The length is passed explicitly, so the text needs no terminator: for "abc" the slot
          // holds 3 and the characters start at offset 4.
          ScriptString* text = api.ScriptApiNewStringUtf8Length(
              domain, static_cast<const char*>(value.slot) + 4, length);
          arguments.push_back(text);
          break;
        }
        case CallParamKind::kByteArray: {
          uint32_t length = 0;
          std::memcpy(&length, value.slot, 4);
          ScriptArray* array = api.ScriptApiArrayNew(domain, EngineClass(kEngineByteClassEntry), length);
          if (array == nullptr) {
            // The break leaves the switch, not the loop; the remaining values are still converted,
            // and the check after the loop stops the invocation.
            usable = false;
            break;
          }
          // An empty array has no element 0 whose address could be taken.
          if (length > 0)
            std::memcpy(api.ScriptApiArrayElementAddress(array, 1, 0), static_cast<const uint8_t*>(value.slot) + 4,
                        length);
          arguments.push_back(array);
          break;
        }
        // Value types are passed as the address of their raw data, which the slot already holds,
        // whereas strings and arrays above are passed as the object itself.
        default: arguments.push_back(value.slot); break;
      }
    }
  }
  if (!usable) {
    ReportOnce(FormatString(net::kRemoteCallUndecodableFormat, MethodName(record),
                            behaviour->GetScriptClassName().CStr(), reason != nullptr ? reason : ""),
               behaviour->GetInstanceId());
    return false;
  }
  ScriptObject* object = behaviour->GetBoundScriptObject();
  ScriptObject* exception = nullptr;
  ScriptObject* result = InvokeScriptMethodRecord(record, object, arguments.empty() ? nullptr : arguments.data(),
                                                  &exception);
  if (exception != nullptr) {
    LogScriptException(exception, GetScriptObjectInstanceId(object),
                       FormatString(net::kRemoteCallExceptionFormat, MethodName(record)));
    return false;
  }
  // The method may have destroyed its own behaviour while it ran, so the binding is checked
  // through the script object before the behaviour is used again.
  if (result != nullptr && ScriptBehaviourComponent::IsStillBound(object))
    ScriptCoroutine::StartIfEnumerator(behaviour, record, result);
  return true;
}

int32_t DispatchCallToBehaviours(EntityObject* entity, const std::string& name, NetBitStream& stream,
                                 const NetworkMessageInfo& info) {
  if (entity == nullptr) return 0;
  // Rewind goes back to the first bit of the message, not of the arguments. With a start of 40, a
  // behaviour that read 64 bits leaves the position at 104; rewinding and skipping 40 bits puts
  // the next one at 40 again.
  const size_t start = stream.ReadPosition();
  bool found = false;
  bool ran = false;
  // The count is read anew on each pass because an invoked method can add or remove components.
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (component == nullptr || component->GetClassId() != ScriptBehaviourComponent::kClassId) continue;
    auto* behaviour = static_cast<ScriptBehaviourComponent*>(component);
    const ScriptMethodRecord* record = nullptr;
    const int32_t result = FindRemoteCallMethod(behaviour, name, record);
    if (result == 0) continue;
    // A refusal ends the whole dispatch with -1, even when an earlier behaviour has already run
    // the method.
    if (result < 0) return -1;
    found = true;
    // Every behaviour reads the arguments from their start.
    stream.Rewind();
    stream.SkipBits(start);
    if (ReadCallArgumentsAndInvoke(behaviour, record, stream, info)) ran = true;
  }
  if (!found) {
    ReportErrorString(FormatString(net::kRemoteCallNoReceiverFormat, entity->GetName(), name.c_str()), 0, __FILE__,
                      __LINE__, kReportError, entity->GetInstanceId());
    return 0;
  }
  // One success is enough: if the first behaviour throws and the second runs, the result is 1. It
  // is -1 when the method was found but failed on all of them.
  return ran ? 1 : -1;
}

// Components that are not script behaviours, and scripts without the role method, count as handled
// and give 1, as does a method that threw. The view id in the details keeps its default.
int32_t CallNetworkCreated(ComponentBase* component, int32_t sender, double timestamp) {
  if (component == nullptr || component->GetClassId() != ScriptBehaviourComponent::kClassId) return 1;
  auto* behaviour = static_cast<ScriptBehaviourComponent*>(component);
  ScriptObject* object = behaviour->GetBoundScriptObject();
  if (object == nullptr) return 0;
  const ScriptMethodRecord* record = behaviour->GetRoleMethod(kRoleNetworkCreated);
  if (record == nullptr) return 1;
  NetworkMessageInfo info;
  info.timestamp = timestamp;
  info.sender = sender;
  uint8_t details[24];
  FillDetails(details, info);
  // The two-parameter form's second parameter (a state stream) has no
  // stream to hand over at an instantiation.
  void* arguments[2] = {details, nullptr};
  ScriptObject* exception = nullptr;
  const int32_t parameters = GetScriptMethodParamCount(record);
  // A method with one parameter reads just the first pointer, so the same array serves both forms;
  // a method without parameters gets null.
  InvokeScriptMethodRecord(record, object, parameters > 0 ? arguments : nullptr, &exception);
  if (exception != nullptr)
    LogScriptException(exception, GetScriptObjectInstanceId(object),
                       FormatString(net::kRemoteCallExceptionFormat, MethodName(record)));
  return 1;
}

// The component is cast without a check of its class id, so the caller must pass a script
// behaviour.
bool SerializeScriptBehaviourState(ComponentBase* component, StateSyncStream& stream, const NetworkMessageInfo& info) {
  auto* behaviour = static_cast<ScriptBehaviourComponent*>(component);
  EntityObject* entity = behaviour->GetEntity();
  ScriptObject* object = behaviour->GetBoundScriptObject();
  const ScriptMethodRecord* record = behaviour->GetRoleMethod(kRoleNetworkState);
  // Having nothing to synchronise is a success, not a stream error.
  if (entity == nullptr || !entity->IsActiveInHierarchy() || object == nullptr || record == nullptr) return true;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* streamClass = EngineClass(kEngineNetworkSecondParameterClass);
  ScriptField* field = streamClass != nullptr ? api.ScriptApiClassGetFieldByName(streamClass, kStateStreamField) : nullptr;
  ScriptObject* wrapper = streamClass != nullptr ? api.ScriptApiObjectNew(api.ScriptApiDomainGet(), streamClass) : nullptr;
  if (wrapper == nullptr || field == nullptr) return false;
  // The native stream is reachable only for the call.
  void* native = &stream;
  // The runtime takes the address of the value to store, hence the pointer to the local pointer.
  api.ScriptApiFieldSetValue(wrapper, field, &native);
  uint8_t details[24];
  FillDetails(details, info);
  // The stream comes first here and the details second, the reverse of CallNetworkCreated.
  void* arguments[2] = {wrapper, details};
  ScriptObject* exception = nullptr;
  InvokeScriptMethodRecord(record, object, arguments, &exception);
  void* cleared = nullptr;
  // Runs after an exception too. A script that kept the wrapper then finds null in it instead of a
  // pointer to a stream that may be gone.
  api.ScriptApiFieldSetValue(wrapper, field, &cleared);
  if (exception != nullptr)
    LogScriptException(exception, GetScriptObjectInstanceId(object),
                       FormatString(net::kRemoteCallExceptionFormat, MethodName(record)));
  // An exception does not by itself make this false; the stream's own state for its direction
  // decides.
  return stream.IsReading() ? stream.IsReadOk() : !stream.WriteFailed();
}

void InstallScriptNetworkCalls() {
  SetNetworkCallDispatchHook(&DispatchCallToBehaviours);
  SetNetworkCreatedHook(&CallNetworkCreated);
  SetNetworkScriptStateHook(&SerializeScriptBehaviourState);
}

}  // namespace orrery

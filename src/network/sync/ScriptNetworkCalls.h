// Remote calls into script methods and the network role methods of script
// behaviours, over the script runtime: the parameter kinds of a method (by
// the runtime's type codes and the engine's cached value classes), the
// lookup of a method with the remote-call attribute, the decoded arguments
// turned into script values and invoked, and the dispatch over an entity's
// script behaviours. Installed as the networking code's hooks at class
// set-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/sync/RemoteCallArguments.h"

namespace orrery {

class ComponentBase;
class EntityObject;
class ScriptBehaviourComponent;
class StateSyncStream;
struct ScriptMethodRecord;
struct NetworkMessageInfo;

// The engine contract's entries of the network player and id values.
inline constexpr int32_t kEngineNetworkPeerClassEntry = 54;
inline constexpr int32_t kEngineNetworkSyncIdClassEntry = 55;

// False when the method's signature cannot be read.
bool RemoteCallParamKinds(const ScriptMethodRecord* record, std::vector<CallParamKind>& kinds);
// 1 found with the attribute; 0 the behaviour's script has no such method;
// -1 reported: no behaviour, no script instance, or a method without the
// attribute (naming method and class).
int32_t FindRemoteCallMethod(ScriptBehaviourComponent* behaviour, const std::string& name,
                             const ScriptMethodRecord*& record);
// Decodes the arguments from the stream's position and invokes; false when
// they do not decode (reported) or the method threw (logged). A returned
// enumerator starts a coroutine.
bool ReadCallArgumentsAndInvoke(ScriptBehaviourComponent* behaviour, const ScriptMethodRecord* record,
                                net::NetBitStream& stream, const NetworkMessageInfo& info);
// The dispatch hook: every script behaviour of the entity with the method
// reads the arguments from their start. 1 when one ran it, 0 when none has
// it (reported), -1 when refused.
int32_t DispatchCallToBehaviours(EntityObject* entity, const std::string& name, net::NetBitStream& stream,
                                 const NetworkMessageInfo& info);
// The network-created role method with the sender and the time: 1, or 0
// when the behaviour has no script instance.
int32_t CallNetworkCreated(ComponentBase* behaviour, int32_t sender, double timestamp);
// The network-state role method with a stream object whose native stream
// is set only for the call; the stream's ok flag.
bool SerializeScriptBehaviourState(ComponentBase* behaviour, StateSyncStream& stream, const NetworkMessageInfo& info);

void InstallScriptNetworkCalls();

}  // namespace orrery

// The names of the script methods that may be called remotely (every
// method with the remote-call attribute of a prepared script class), each
// a named call of the peer manager with ReceiveCall as its handler; and the
// script layer's dispatch of a received call into an entity's behaviours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

class EntityObject;
struct NetworkMessageInfo;
struct ScriptMethod;

namespace net {
class NetBitStream;
}

// The script layer's call-name registration hook.
void RegisterRemoteCallName(const char* name, ScriptMethod* method);
bool IsRemoteCallName(const std::string& name);
std::vector<std::string> RemoteCallNames();
// Frees the registry (the object world's shutdown).
void DestroyNetworkCallRegistry();

// Runs the call on the entity's script behaviours, reading the arguments
// from the stream's read position: 1 a behaviour ran it, 0 no behaviour has
// such a method, -1 refused (the arguments do not decode, or a method
// without the attribute). Installed by the script layer's networking
// entries; unset, a received call reaches no behaviour (logged).
using NetworkCallDispatchHook = int32_t (*)(EntityObject* entity, const std::string& name,
                                            net::NetBitStream& arguments, const NetworkMessageInfo& info);
void SetNetworkCallDispatchHook(NetworkCallDispatchHook hook);
NetworkCallDispatchHook GetNetworkCallDispatchHook();

}  // namespace orrery

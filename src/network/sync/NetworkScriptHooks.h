// What the networking code asks of script behaviours, installed by the
// script layer's networking entries: a behaviour's network-created method
// after an instantiation. Unset: no script behaviour is told (each one is
// logged by name).
#pragma once

#include <cstdint>

namespace orrery {

class ComponentBase;

// 1: the method ran (or the class has none); 0: the behaviour has no script
// instance.
using NetworkCreatedHook = int32_t (*)(ComponentBase* behaviour, int32_t senderPlayerId, double timestamp);
void SetNetworkCreatedHook(NetworkCreatedHook hook);
NetworkCreatedHook GetNetworkCreatedHook();

}  // namespace orrery

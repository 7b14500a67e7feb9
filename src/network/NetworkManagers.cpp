#include "network/NetworkManagers.h"

#include "network/peer/NetworkPeerManager.h"

namespace orrery {

void DisconnectNetworkManagers() {
  if (NetworkPeerManager* peers = GetNetworkPeerManager()) peers->QuitHook();
}

}  // namespace orrery

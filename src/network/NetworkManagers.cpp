/*
 * Runs the quit hooks of the peer and service managers, skipping a manager whose getter returns
 * null.
 */
#include "network/NetworkManagers.h"

#include "network/directory/NetworkServiceManager.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

void DisconnectNetworkManagers() {
  if (NetworkPeerManager* peers = GetNetworkPeerManager()) peers->QuitHook();
  if (NetworkServiceManager* services = GetNetworkServiceManager()) services->QuitHook();
}

}  // namespace orrery

/*
 * Keeps one process-wide list of script method names that may be called remotely, and the hook
 * that passes a received call on to behaviours. A new name is stored once and handed to the peer
 * manager if one exists at that moment; the whole list stays available through RemoteCallNames.
 */
#include "network/sync/NetworkCallRegistry.h"

#include <algorithm>

#include "network/NetworkConstants.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

namespace {

// Main thread only (script classes are prepared there).
std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

NetworkCallDispatchHook gDispatchHook = nullptr;

}  // namespace

void RegisterRemoteCallName(const char* name, ScriptMethod*) {
  if (name == nullptr || name[0] == '\0') return;
  const std::string text(name);
  if (text.size() > net::kMaxCallNameBytes) return;
  std::vector<std::string>& names = Names();
  // A repeated name, say from two script classes, stops here, so the manager is not told twice.
  if (std::find(names.begin(), names.end(), text) != names.end()) return;
  names.push_back(text);
  if (NetworkPeerManager* manager = GetNetworkPeerManager()) manager->RegisterRemoteCall(text);
}

bool IsRemoteCallName(const std::string& name) {
  const std::vector<std::string>& names = Names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> RemoteCallNames() { return Names(); }

void DestroyNetworkCallRegistry() {
  Names().clear();
  // clear() alone would keep the vector's capacity.
  Names().shrink_to_fit();
}

void SetNetworkCallDispatchHook(NetworkCallDispatchHook hook) { gDispatchHook = hook; }
NetworkCallDispatchHook GetNetworkCallDispatchHook() { return gDispatchHook; }

}  // namespace orrery

/*
 * Lets the network session ask for a server's host text by kind, reading the settings store at
 * each request.
 */
#include "app/wiring/NetworkServices.h"

#include <string>

#include "app/settings/RegistrySettings.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

namespace {

std::string ReadNetworkHostText(NetworkHostKind kind) {
  // The last arm takes every kind not tested above it, so a new kind would read the proxy setting
  // until it gets an arm of its own.
  const char* name = kind == NetworkHostKind::kDirectory     ? kDirectoryHostSettingName
                     : kind == NetworkHostKind::kFacilitator ? kFacilitatorHostSettingName
                     : kind == NetworkHostKind::kTester      ? kTesterHostSettingName
                                                             : kProxyHostSettingName;
  // Copied into a string of its own, so the result does not depend on the life of the value the
  // store returned.
  return std::string(RegistryGetString(name, "").View());
}

}  // namespace

void InstallNetworkServices() { SetNetworkHostTextHook(&ReadNetworkHostText); }

}  // namespace orrery

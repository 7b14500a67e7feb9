#pragma once

namespace orrery {

// The session meets the shell: the host texts of the servers it uses are
// per-user settings (unset by default; an unset host cannot be resolved,
// and the session reports it where it needs the server).
inline constexpr const char* kDirectoryHostSettingName = "player-network-directory-host";
inline constexpr const char* kFacilitatorHostSettingName = "player-network-facilitator-host";
inline constexpr const char* kTesterHostSettingName = "player-network-tester-host";
inline constexpr const char* kProxyHostSettingName = "player-network-proxy-host";

void InstallNetworkServices();

}  // namespace orrery

// The host diagnostics' wrappers of the machine: the address table
// (getifaddrs), the resolver library (glibc's libresolv), ICMP echo sockets
// (an unprivileged ICMP socket, else a raw one) and a UDP socket's local
// address. Thin wrappers only, no state.
#pragma once

#include "network/diagnostics/NetPlatformFunctions.h"

namespace orrery {

const net::NetPlatformFunctions* GetNetworkPlatformFunctions();

}  // namespace orrery

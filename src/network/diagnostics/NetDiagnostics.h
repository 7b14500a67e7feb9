// Host-side services of the multiplayer code: the local IPv4 address table,
// whether the machine has a public address, host-name resolution that
// follows aliases, the local address outgoing traffic would use, and the
// posting of network events to scripts. The echo (ping) worker is in
// EchoJob.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "network/NetworkConstants.h"
#include "network/library/NetAddress.h"

namespace orrery {
class MessageIdentifier;
}

namespace orrery::net {

using LocalAddressTable = std::array<std::array<char, kLocalAddressSlotBytes>, kLocalAddressSlots>;

// Fills the table (zeroed first) with the machine's addresses in the
// system's order, leaving out kExcludedLocalAddressText (its slot is taken
// by the next address); at most kLocalAddressSlots. The count, 0 on failure
// (logged).
int32_t GetLocalIPv4Addresses(LocalAddressTable& table);

// True when any local address is public: outside 10/8, 169.254/16,
// 172.16/12, 192.168/16 and 127/8.
bool HasPublicIPv4Address();
bool IsPrivateIPv4(uint32_t address);

// Dotted text of the host's IPv4 address, following aliases (at most
// kMaxAliasChain, loops refused); a dotted text is answered as it is.
// Empty when it cannot be resolved (logged).
std::string ResolveHostToIPv4Text(const std::string& host);
// Does nothing when the address already holds a value; otherwise resolves
// the host into it (the port is kept), reporting errorText when that fails.
bool ResolveHostAddress(NetAddress& address, const std::string& host, const char* errorText);

// The name server resolution asks (host order; port 0: the system's own).
// Unset by default; tests point it at their stand-in.
void SetResolutionNameServer(uint32_t ip, uint16_t port);

// The dotted local address that outgoing traffic would leave from: a UDP
// socket connected to the probe address (a setting, unset by default; no
// packet is sent); unset, the first address of the table outside 127/8;
// else kDefaultOutgoingAddressText.
std::string GetOutgoingLocalAddress();
// ip 0 unsets it.
void SetOutgoingProbeAddress(uint32_t ip, uint16_t port);

// The message to the components of every active entity, with the integer
// (argument kind kNetworkEventArgumentKind) or without one. Main thread.
inline constexpr int32_t kNetworkEventArgumentKind = 100000;
void PostNetworkEvent(const MessageIdentifier& message, int32_t code);
void PostNetworkEventNoArgument(const MessageIdentifier& message);

}  // namespace orrery::net

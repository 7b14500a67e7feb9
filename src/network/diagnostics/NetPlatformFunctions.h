// What the host diagnostics need of the machine: the platform layer's thin
// wrappers (the address table, the resolver library, ICMP sockets, a UDP
// socket's local address), installed by the shell at start-up. Tests fill
// the set with their own. With no set installed every diagnostic answers
// "not available", and no name is ever looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::net {

enum class EchoOutcome : int32_t {
  kReply = 1,
  kNoReply = 0,       // nothing came back within the time-out
  kNoSocket = -1,     // neither an ICMP socket nor a raw one could be opened
};

struct NetPlatformFunctions {
  // The machine's IPv4 addresses (host order) in the system's order; false
  // with a reason when the table cannot be read.
  bool (*listIPv4Addresses)(std::vector<uint32_t>& addresses, std::string& error) = nullptr;
  // One query of class IN for the name; the reply as it came. With a
  // serverPort the query goes to that name server (serverIp, host order)
  // instead of the system's.
  bool (*queryDns)(const std::string& name, uint16_t type, uint32_t serverIp, uint16_t serverPort,
                   std::vector<uint8_t>& reply, std::string& error) = nullptr;
  // One echo request to target (host order) with the payload; only the
  // target's reply to this request counts.
  EchoOutcome (*echo)(uint32_t target, const uint8_t* payload, size_t size, uint32_t timeoutMs, uint32_t& roundTripMs,
                      std::string& error) = nullptr;
  // The local address a UDP socket connected to target and port would send
  // from (connecting sends no packet).
  bool (*outgoingLocalAddress)(uint32_t target, uint16_t port, uint32_t& local, std::string& error) = nullptr;
};

// Null clears the set. The set is read by every thread that runs a
// diagnostic (the echo worker too): install it before any runs.
void SetNetPlatformFunctions(const NetPlatformFunctions* functions);
const NetPlatformFunctions* GetNetPlatformFunctions();

}  // namespace orrery::net

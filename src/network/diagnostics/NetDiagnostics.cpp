/*
 * Answers questions about the machine's place on the network (its addresses, a host's address, the
 * address traffic leaves from) and hands network events to scripts. Work on the machine goes
 * through one shared pointer, gPlatform, to be set beforehand; without it, the functions that need
 * it log a line and return an empty, zero or default result. Resolution is a loop: ask for a name,
 * decode the reply, follow its aliases, and ask again for the last alias when no address came with
 * it. The name server and probe settings are plain globals read at call time.
 */
#include "network/diagnostics/NetDiagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/MessageIdentifier.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/DnsReply.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "objectstore/SceneQueries.h"

namespace orrery::net {

namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// functions filled in before it was installed. Only the pointer is kept: the caller's struct has
// to outlive its use here.
std::atomic<const NetPlatformFunctions*> gPlatform{nullptr};

// Settings of the main thread.
uint32_t gNameServerIp = 0;
uint16_t gNameServerPort = 0;
uint32_t gProbeIp = 0;
uint16_t gProbePort = 80;

// The address is in host order, so the top byte prints first: 0xC0A80001 gives 192.168.0.1.
std::string Dotted(uint32_t address) {
  char text[kLocalAddressSlotBytes];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return text;
}

// Logs texts that came from the network with control characters escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes from 0x7F up are escaped too, so the log line stays plain ASCII; a line feed shows as
    // \x0A.
    if (c < 0x20 || c >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Folds ASCII letters only and drops one trailing dot, so "Host.Example." becomes "host.example".
// Resolution compares names byte for byte, so the name asked for has to be in one fixed form.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool ListAddresses(std::vector<uint32_t>& addresses) {
  const NetPlatformFunctions* platform = gPlatform.load(std::memory_order_acquire);
  if (platform == nullptr || platform->listIPv4Addresses == nullptr) {
    LogPrintf("Network: the local address table is not available on this platform\n");
    return false;
  }
  std::string error;
  if (!platform->listIPv4Addresses(addresses, error)) {
    LogPrintf("Network: the local address table could not be read: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

void SetNetPlatformFunctions(const NetPlatformFunctions* functions) {
  gPlatform.store(functions, std::memory_order_release);
}

const NetPlatformFunctions* GetNetPlatformFunctions() { return gPlatform.load(std::memory_order_acquire); }

int32_t GetLocalIPv4Addresses(LocalAddressTable& table) {
  for (auto& slot : table) slot.fill(0);
  std::vector<uint32_t> addresses;
  if (!ListAddresses(addresses)) return 0;
  size_t kept = 0;
  for (uint32_t address : addresses) {
    if (kept == kLocalAddressSlots) break;
    const std::string text = Dotted(address);
    // The slot is written, then kept unless it holds the excluded address
    // (the next address takes it).
    std::memset(table[kept].data(), 0, kLocalAddressSlotBytes);
    std::memcpy(table[kept].data(), text.c_str(), std::min(text.size(), kLocalAddressSlotBytes - 1));
    // An excluded address leaves kept where it was, so the next pass overwrites the same slot.
    if (text != kExcludedLocalAddressText) ++kept;
  }
  // When the last address read was the excluded one, its text is still in the slot after the kept
  // ones. With two addresses and the second excluded, kept is 1 and slot 1 is cleared here.
  if (kept < kLocalAddressSlots) table[kept].fill(0);
  return static_cast<int32_t>(kept);
}

bool IsPrivateIPv4(uint32_t d) {
  return (d >> 24) == 10 || (d >> 16) == 0xA9FE || (d >> 20) == 0xAC1 || (d >> 16) == 0xC0A8 || (d >> 24) == 127;
}

// Judges the entries the table kept, by parsing their text back; an address beyond the table's
// last slot has no say in the answer.
bool HasPublicIPv4Address() {
  LocalAddressTable table;
  const int32_t count = GetLocalIPv4Addresses(table);
  for (int32_t i = 0; i < count; ++i) {
    NetAddress address;
    if (address.Parse(table[static_cast<size_t>(i)].data()) && !IsPrivateIPv4(address.ip)) return true;
  }
  return false;
}

void SetResolutionNameServer(uint32_t ip, uint16_t port) {
  gNameServerIp = ip;
  gNameServerPort = port;
}

std::string ResolveHostToIPv4Text(const std::string& host) {
  NetAddress dotted;
  // A text with a colon is not taken as a dotted address here and has to pass the host name test
  // instead.
  if (host.find(':') == std::string::npos && dotted.Parse(host)) return dotted.ToText(false);
  if (!IsLookupName(host)) {
    LogPrintf("Network: '%s' is not a host name that can be looked up\n", Escaped(host).c_str());
    return {};
  }
  const NetPlatformFunctions* platform = gPlatform.load(std::memory_order_acquire);
  if (platform == nullptr || platform->queryDns == nullptr) {
    LogPrintf("Network: host names cannot be resolved on this platform (%s)\n", Escaped(host).c_str());
    return {};
  }
  std::string current = LowerCase(host);
  std::set<std::string> visited{current};
  std::vector<uint8_t> bytes;
  // Each query either ends the resolution or moves on by at least one alias,
  // so the aliases' cap bounds the queries too.
  for (size_t query = 0; query <= kMaxAliasChain; ++query) {
    bytes.clear();
    std::string error;
    if (!platform->queryDns(current, kDnsTypeA, gNameServerIp, gNameServerPort, bytes, error)) {
      LogPrintf("Network: %s could not be resolved: %s\n", Escaped(host).c_str(), error.c_str());
      return {};
    }
    DnsReply reply;
    const DnsReplyFault fault = ReadDnsReply(bytes.data(), bytes.size(), reply);
    if (fault != DnsReplyFault::kNone) {
      LogPrintf("Network: the reply for %s was refused: %s\n", Escaped(host).c_str(), DnsReplyFaultText(fault));
      return {};
    }
    if (reply.responseCode != 0) {
      LogPrintf("Network: %s could not be resolved (code %u)\n", Escaped(host).c_str(), reply.responseCode);
      return {};
    }
    // Kept to tell whether this reply made progress. If current is unchanged after the scan, there
    // was neither an address nor an alias for it, and asking again would only repeat the query.
    const std::string asked = current;
    // Follow the chain as far as this reply carries it: the records of the
    // current name, in order; an address ends it, an alias moves it on.
    bool movedOn = true;
    while (movedOn) {
      movedOn = false;
      for (const DnsRecord& record : reply.answers) {
        if (record.recordClass != kDnsClassIn || record.name != current) continue;
        if (record.type == kDnsTypeA) return Dotted(record.ipv4);
        if (record.type != kDnsTypeCname) continue;
        if (visited.count(record.alias) != 0) {
          LogPrintf("Network: the aliases of %s form a loop\n", Escaped(host).c_str());
          return {};
        }
        // The set also holds the starting name, so its size is the aliases followed plus one. With
        // a limit of 2, the host and two aliases make 3, and a third alias is refused.
        if (visited.size() > kMaxAliasChain) {
          LogPrintf("Network: the aliases of %s run longer than %zu\n", Escaped(host).c_str(), kMaxAliasChain);
          return {};
        }
        visited.insert(record.alias);
        current = record.alias;
        movedOn = true;
        break;
      }
    }
    if (current == asked) {
      LogPrintf("Network: %s has no IPv4 address\n", Escaped(host).c_str());
      return {};
    }
    // The reply ended at an alias without its address: ask for the alias.
  }
  LogPrintf("Network: the aliases of %s run longer than %zu\n", Escaped(host).c_str(), kMaxAliasChain);
  return {};
}

bool ResolveHostAddress(NetAddress& address, const std::string& host, const char* errorText) {
  if (address.ip != NetAddress::Unassigned().ip) return true;
  // The layer's own host-name resolution is this same resolver, so one try
  // is all there is.
  const std::string text = ResolveHostToIPv4Text(host);
  // Resolved into a separate value, so a failure leaves the caller's address as it was.
  NetAddress resolved;
  if (text.empty() || !resolved.Parse(text)) {
    ORRERY_ERROR(errorText != nullptr ? errorText : "Network: a host could not be resolved");
    return false;
  }
  address.ip = resolved.ip;
  return true;
}

void SetOutgoingProbeAddress(uint32_t ip, uint16_t port) {
  gProbeIp = ip;
  gProbePort = port;
}

std::string GetOutgoingLocalAddress() {
  // With a probe address set, a failure answers the default text at once; the address table is
  // consulted only when no probe is set.
  if (gProbeIp != 0) {
    const NetPlatformFunctions* platform = gPlatform.load(std::memory_order_acquire);
    if (platform == nullptr || platform->outgoingLocalAddress == nullptr) {
      LogPrintf("Network: the outgoing local address is not available on this platform\n");
      return kDefaultOutgoingAddressText;
    }
    uint32_t local = 0;
    std::string error;
    if (!platform->outgoingLocalAddress(gProbeIp, gProbePort, local, error)) {
      LogPrintf("Network: the outgoing local address could not be found: %s\n", error.c_str());
      return kDefaultOutgoingAddressText;
    }
    return Dotted(local);
  }
  std::vector<uint32_t> addresses;
  if (ListAddresses(addresses)) {
    for (uint32_t address : addresses) {
      if ((address >> 24) != 127) return Dotted(address);
    }
  }
  return kDefaultOutgoingAddressText;
}

void PostNetworkEvent(const MessageIdentifier& message, int32_t code) {
  MessageArgument argument = MessageArgument::Int(code);
  // Int fills in the value; the kind is then replaced by the one the network messages are declared
  // with.
  argument.kind = kNetworkEventArgumentKind;
  BroadcastMessageToActiveEntities(message, &argument);
}

void PostNetworkEventNoArgument(const MessageIdentifier& message) {
  // Listeners still get a pointer to an argument, one of kind none, and not a null pointer.
  MessageArgument argument = MessageArgument::None();
  BroadcastMessageToActiveEntities(message, &argument);
}

}  // namespace orrery::net

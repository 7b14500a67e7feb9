// The reader of DNS replies (RFC 1035 wire form) that host-name resolution
// gets from the platform's resolver library. Replies come from the network:
// every count, length and name pointer is checked against the bytes there
// are, and a name pointer may only point backwards, so that no reply can
// make the reader loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::net {

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeCname = 5;
inline constexpr uint16_t kDnsClassIn = 1;

struct DnsRecord {
  std::string name;  // lower-case text, labels joined by dots
  uint16_t type = 0;
  uint16_t recordClass = 0;
  uint32_t ttl = 0;
  uint32_t ipv4 = 0;   // type A of 4 bytes: the address, host order
  std::string alias;   // type CNAME: the target name, lower-case
};

struct DnsReply {
  uint16_t id = 0;
  uint8_t responseCode = 0;  // 0 no error, 3 no such name ...
  bool truncated = false;
  std::vector<DnsRecord> answers;
};

enum class DnsReplyFault : uint8_t {
  kNone = 0,
  kTruncated,   // a count, length or name runs past the end
  kNotAReply,   // the reply bit is clear
  kBadName,     // a label of an unknown kind, a forward pointer, a name too long
  kBadRecord,   // an A record whose data is not 4 bytes, a CNAME whose data is not one name
};
const char* DnsReplyFaultText(DnsReplyFault fault);

// Reads a whole reply; on a fault the target is left as it was.
DnsReplyFault ReadDnsReply(const uint8_t* data, size_t size, DnsReply& reply);

// True for a text that can be looked up: 1..kMaxDnsNameBytes bytes (one final
// dot allowed), labels of 1..kMaxDnsLabelBytes bytes of printable ASCII
// other than the space.
bool IsLookupName(const std::string& name);

}  // namespace orrery::net

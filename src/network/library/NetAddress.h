// A peer's IPv4 address and port, and a peer's 64-bit unique id.
#pragma once

#include <cstdint>
#include <string>

namespace orrery::net {

struct NetAddress {
  // The address in host order (127.0.0.1 is 0x7F000001) and the port.
  uint32_t ip = 0xFFFFFFFFu;
  uint16_t port = 0xFFFF;

  static NetAddress Unassigned() { return NetAddress{}; }
  bool IsAssigned() const { return !(ip == 0xFFFFFFFFu && port == 0xFFFF); }

  // Dotted text, optionally followed by ":port"; no names (names go through
  // host-name resolution). False leaves the address untouched.
  bool Parse(const std::string& text);
  // "a.b.c.d" or "a.b.c.d:port".
  std::string ToText(bool withPort = true) const;

  bool operator==(const NetAddress& other) const = default;
};

struct NetUniqueId {
  uint64_t value = 0xFFFFFFFFFFFFFFFFull;

  static NetUniqueId Unassigned() { return NetUniqueId{}; }
  bool IsAssigned() const { return value != 0xFFFFFFFFFFFFFFFFull; }
  // Decimal text.
  std::string ToText() const;
  // Decimal text of at most 20 digits that fits 64 bits; false leaves the id
  // untouched.
  bool FromText(const std::string& text);

  bool operator==(const NetUniqueId& other) const = default;
};

}  // namespace orrery::net

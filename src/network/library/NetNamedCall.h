// The framing of a named call: [27, 8 time bytes] when timestamped, then the
// id 11, the name (a 16-bit byte length and its bytes), the argument bit
// count (u32 big-endian) and the argument bytes. Through a proxy a relay
// header comes first: the header id and the final address (its four
// address bytes with every bit inverted, then the port big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/library/NetAddress.h"

namespace orrery::net {

inline constexpr uint8_t kNamedCallId = 11;

struct NamedCallFrame {
  bool hasTimestamp = false;
  uint64_t timestampMs = 0;
  std::string name;
  const uint8_t* arguments = nullptr;  // into the framed bytes
  size_t argumentBits = 0;
};

// Writes the address in the message form: inverted address bytes, port.
void AppendMessageAddress(std::vector<uint8_t>& bytes, const NetAddress& address);
bool ReadMessageAddress(const uint8_t* data, size_t size, NetAddress& address);

// False (nothing written) for an empty or too long name.
bool WriteNamedCall(std::vector<uint8_t>& out, const std::string& name, const uint8_t* arguments,
                    size_t argumentBits, bool timestamp, uint64_t timeMs);
bool WriteRelayedNamedCall(std::vector<uint8_t>& out, uint8_t headerId, const NetAddress& finalAddress,
                           const std::string& name, const uint8_t* arguments, size_t argumentBits, bool timestamp,
                           uint64_t timeMs);
// Null on success, else the reason (a fixed text). Counts and lengths are
// checked against the bytes that remain before anything is taken.
const char* ReadNamedCall(const uint8_t* data, size_t size, NamedCallFrame& frame);

}  // namespace orrery::net

// Datagrams outside any connection, on the peer's own socket beside ENet's:
// the unconnected ping and its answer. Each is kUnconnectedDatagramBytes
// long: a 7-byte marker, the kind, and an 8-byte token the answer echoes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::net {

enum class UnconnectedKind : uint8_t {
  kNone = 0,  // not one of ours (left to ENet)
  kPing = 1,
  kPong = 2,
  // A probe of the NAT-type detection: handed to the program as a packet
  // marked as unconnected (nothing is answered).
  kProbe = 3,
};

std::vector<uint8_t> WriteUnconnected(UnconnectedKind kind, uint64_t token);
// kNone for anything that is not exactly one of ours.
UnconnectedKind ReadUnconnected(const uint8_t* data, size_t size, uint64_t& token);

}  // namespace orrery::net

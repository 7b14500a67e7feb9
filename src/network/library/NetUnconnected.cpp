#include "network/library/NetUnconnected.h"

#include <cstring>

#include "network/NetworkConstants.h"

namespace orrery::net {

namespace {

// Starts with 0xFF 0xFE, which as an ENet header would name a peer id and
// session ENet never sends a connection request with; ENet's checksum
// guards the rest.
constexpr uint8_t kMarker[7] = {0xFF, 0xFE, 'o', 'r', 'r', 'p', 'g'};

}  // namespace

std::vector<uint8_t> WriteUnconnected(UnconnectedKind kind, uint64_t token) {
  std::vector<uint8_t> bytes(kMarker, kMarker + sizeof kMarker);
  bytes.push_back(static_cast<uint8_t>(kind));
  for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(token >> (8 * i)));
  return bytes;
}

UnconnectedKind ReadUnconnected(const uint8_t* data, size_t size, uint64_t& token) {
  if (size != kUnconnectedDatagramBytes || std::memcmp(data, kMarker, sizeof kMarker) != 0) {
    return UnconnectedKind::kNone;
  }
  const uint8_t kind = data[sizeof kMarker];
  if (kind != static_cast<uint8_t>(UnconnectedKind::kPing) && kind != static_cast<uint8_t>(UnconnectedKind::kPong) &&
      kind != static_cast<uint8_t>(UnconnectedKind::kProbe)) {
    return UnconnectedKind::kNone;
  }
  uint64_t value = 0;
  for (size_t i = sizeof kMarker + 1; i < size; ++i) value = (value << 8) | data[i];
  token = value;
  return static_cast<UnconnectedKind>(kind);
}

}  // namespace orrery::net

// A reader of ENet's datagrams for the tests, written from ENet's public
// protocol header: it finds the packets a datagram carries, so that a test
// can open sealed packets captured by the relay, or alter one the way an
// attacker on the path would (fixing ENet's CRC afterwards, which is no
// secret).
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orrery::net::testing {

struct EnetCarriedPacket {
  uint8_t command = 0;  // ENet's command number (mask applied)
  uint8_t channel = 0;
  size_t commandOffset = 0;  // where the command starts in the datagram
  size_t dataOffset = 0;     // where its packet bytes start
  size_t dataLength = 0;
};

// The packets (reliable, unreliable, unsequenced, fragments) of a datagram
// of a host whose checksum is on; empty for a compressed or malformed one.
inline std::vector<EnetCarriedPacket> EnetPacketsIn(const std::vector<uint8_t>& datagram) {
  std::vector<EnetCarriedPacket> found;
  if (datagram.size() < 2) return found;
  const uint16_t peerId = static_cast<uint16_t>(datagram[0] << 8 | datagram[1]);
  if ((peerId & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0) return found;
  size_t offset = (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? 4 : 2;
  offset += 4;  // the checksum
  while (offset + sizeof(ENetProtocolCommandHeader) <= datagram.size()) {
    const uint8_t command = datagram[offset] & ENET_PROTOCOL_COMMAND_MASK;
    const size_t size = enet_protocol_command_size(command);
    if (size == 0 || offset + size > datagram.size()) break;
    EnetCarriedPacket packet;
    packet.command = command;
    packet.channel = datagram[offset + 1];
    packet.commandOffset = offset;
    packet.dataOffset = offset + size;
    size_t lengthAt = 0;
    switch (command) {
      case ENET_PROTOCOL_COMMAND_SEND_RELIABLE: lengthAt = 4; break;
      case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
      case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
      case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
      case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT: lengthAt = 6; break;
      default: break;
    }
    if (lengthAt != 0) {
      packet.dataLength = static_cast<size_t>(datagram[offset + lengthAt] << 8 | datagram[offset + lengthAt + 1]);
      if (packet.dataOffset + packet.dataLength > datagram.size()) break;
      found.push_back(packet);
      offset = packet.dataOffset + packet.dataLength;
    } else {
      offset += size;
    }
  }
  return found;
}

// ENet's CRC is linear: after bytes changed, the stored checksum is fixed
// with the CRC of the change alone (and of as many zeros), without knowing
// the connection's id that ENet folds into it.
inline void FixEnetChecksum(std::vector<uint8_t>& datagram, const std::vector<uint8_t>& before) {
  const uint16_t peerId = static_cast<uint16_t>(datagram[0] << 8 | datagram[1]);
  const size_t at = (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? 4 : 2;
  std::vector<uint8_t> change(datagram.size(), 0);
  for (size_t i = 0; i < datagram.size(); ++i) change[i] = datagram[i] ^ before[i];
  for (size_t i = at; i < at + 4; ++i) change[i] = 0;
  std::vector<uint8_t> zeros(datagram.size(), 0);
  ENetBuffer changeBuffer{change.data(), change.size()};
  ENetBuffer zeroBuffer{zeros.data(), zeros.size()};
  const enet_uint32 fix = enet_crc32(&changeBuffer, 1) ^ enet_crc32(&zeroBuffer, 1);
  enet_uint32 stored;
  std::memcpy(&stored, datagram.data() + at, 4);
  stored ^= fix;
  std::memcpy(datagram.data() + at, &stored, 4);
}

}  // namespace orrery::net::testing

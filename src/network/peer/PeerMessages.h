// The session's own messages between a server, its clients and the relay
// proxy: their ids, writers and readers. Every message is a bit stream whose
// first byte is its id; integers are big-endian; an address is its 32 bits
// inverted, then the 16-bit port. Fields follow one another bit by bit.
//
//   id  | layout after the id byte
//   ----+-------------------------------------------------------------------
//   129 | u32 1; u32 server's player id; u32 new player id; u32 block size;
//       | u32 block count n; n x u32 block numbers
//   130 | u32 player id (-1 = any); network id (empty = any); u32 group mask
//   131 | u32 1
//   132 | u32 1; server address; 1 bit password present [u32 length, bytes];
//       | 1 bit NAT enabled; u32 1
//   133 | final address, then the whole message for the server (client to
//       | proxy: the one relay-header form of this program)
//   134 | the relayed player's address, then the whole message for it
//   135 | the relayed sender's address, then the sender's message (its id at
//       | byte 7, or at byte 16 when byte 7 is 27)
//   136 | to the proxy: u32 1; from the proxy: u32 value, u16 relayed port
//
// Readers take outside bytes: each checks every count and size against the
// bytes that remain before anything is taken, and answers false for a
// message that is not exactly of its form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/NetworkId.h"
#include "network/library/NetAddress.h"
#include "network/library/NetBitStream.h"

namespace orrery::net {

enum PeerMessageId : uint8_t {
  kMsgStateUpdate = 127,
  kMsgStateUpdateDelta = 128,
  kMsgAcceptance = 129,
  kMsgRemoveBufferedCalls = 130,
  kMsgHello = 131,
  kMsgProxyConnect = 132,
  kMsgRelayToServer = 133,
  kMsgRelayToPlayer = 134,
  kMsgRelayed = 135,
  kMsgProxyRegister = 136,
};

// The id a packet is dispatched by: byte 0, or byte 9 when byte 0 is 27
// and the packet is longer than 9 bytes. 0 for an empty packet.
uint8_t PacketId(const uint8_t* data, size_t size);

// An address in the message form (inverted address, port).
void WriteMessageAddress(NetBitStream& stream, const NetAddress& address);
bool ReadMessageAddress(NetBitStream& stream, NetAddress& address);

struct AcceptanceMessage {
  int32_t serverPlayerId = 0;
  int32_t newPlayerId = 0;
  int32_t blockSize = 0;
  std::vector<int32_t> blocks;
};
void WriteAcceptance(NetBitStream& stream, const AcceptanceMessage& message);
// Refuses a first word other than 1, a block size below 1, a block count
// above kMaxAcceptanceBlocks or above the bytes that remain, and any block
// whose numbers would leave the allocated ids' 29-bit range.
bool ReadAcceptance(const uint8_t* data, size_t size, AcceptanceMessage& message);

void WriteHello(NetBitStream& stream);
// The hello's own bytes (from its id); false unless it is a whole hello.
bool ReadHello(const uint8_t* data, size_t size);

struct RemoveBufferedCallsMessage {
  int32_t playerId = -1;
  NetworkId id;
  uint32_t groupMask = 0;
};
void WriteRemoveBufferedCalls(NetBitStream& stream, const RemoveBufferedCallsMessage& message);
bool ReadRemoveBufferedCalls(const uint8_t* data, size_t size, RemoveBufferedCallsMessage& message);

struct ProxyConnectMessage {
  NetAddress server;
  bool passwordPresent = false;
  std::string password;  // read only; our writer never sends one
  bool natEnabled = false;
};
// Written with the password-present bit 0: the game's password never goes
// to the proxy (a third party).
void WriteProxyConnect(NetBitStream& stream, const NetAddress& server, bool natEnabled);
// The proxy's reader (the stand-in's): a present password is taken up to
// kMaxSessionPasswordBytes.
bool ReadProxyConnect(const uint8_t* data, size_t size, ProxyConnectMessage& message);

void WriteProxyRegister(NetBitStream& stream);
bool ReadProxyRegister(const uint8_t* data, size_t size);
void WriteProxyReply(NetBitStream& stream, uint32_t value, uint16_t relayedPort);
bool ReadProxyReply(const uint8_t* data, size_t size, uint32_t& value, uint16_t& relayedPort);

// 133 and 134: the header id and address, then the message.
void WriteRelayHeader(NetBitStream& stream, uint8_t headerId, const NetAddress& address);
// 135 (the proxy's relayed packet): the relayed sender and where the inner
// message starts; the inner id at byte 7, or byte 16 when byte 7 is 27 and
// the packet is longer than 16 bytes.
struct RelayedPacket {
  NetAddress sender;
  size_t innerOffset = 0;  // 7: the inner message's first byte
  uint8_t innerId = 0;
};
bool ReadRelayedPacket(const uint8_t* data, size_t size, RelayedPacket& packet);
// 133/134/135 from the other side: an id, an address and a message.
std::vector<uint8_t> WrapRelayed(uint8_t id, const NetAddress& address, const uint8_t* message, size_t size);

}  // namespace orrery::net

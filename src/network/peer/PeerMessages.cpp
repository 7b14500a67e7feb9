/*
 * Turns the peer manager's messages into bytes and back. The writers append an id byte and fixed
 * fields to a stream the caller supplies, while the message readers open a stream over the
 * received bytes and check the id first. Nothing in the bytes names a field, so a writer and its
 * reader must agree on order and width. Readers parse into locals and fill the caller's output
 * after the last check, so a refused message leaves it unchanged. Relayed messages are an ordinary
 * message behind a seven-byte header. No state is kept between calls.
 */
#include "network/peer/PeerMessages.h"

#include "network/NetworkConstants.h"
#include "network/library/NetNotices.h"

namespace orrery::net {

namespace {

// The largest number an allocated id carries (29 bits).
constexpr int64_t kMaxAllocatedIdNumber = 0x1FFFFFFF;

void WriteU32(NetBitStream& stream, uint32_t value) { stream.WriteBits(value, 32); }

bool ReadU32(NetBitStream& stream, uint32_t& value) { return stream.ReadBits(value, 32); }

// The bits are taken over as they are, so 0xFFFFFFFF becomes -1; callers that need a range must
// check it themselves.
bool ReadI32(NetBitStream& stream, int32_t& value) {
  uint32_t raw = 0;
  if (!ReadU32(stream, raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

// A stream over the message with its id read and checked.
bool OpenMessage(NetBitStream& stream, uint8_t id) {
  uint32_t read = 0;
  return stream.ReadBits(read, 8) && read == id;
}

}  // namespace

// A timestamped packet carries its real id at byte 9, so at least ten bytes are needed to look
// there; a shorter one is reported under the timestamp id itself. An empty packet gives 0.
uint8_t PacketId(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] == kNoticeTimestamp && size > 9) return data[9];
  return data[0];
}

// The address goes out with its bits inverted, 0x0100007F as 0xFEFFFF80, and the reader inverts it
// back. The port is sent unchanged.
void WriteMessageAddress(NetBitStream& stream, const NetAddress& address) {
  stream.WriteBits(~address.ip, 32);
  stream.WriteBits(address.port, 16);
}

bool ReadMessageAddress(NetBitStream& stream, NetAddress& address) {
  // Checking all 48 bits first means neither read below can run short, so their results need no
  // test.
  if (stream.BitsLeft() < 48) return false;
  uint32_t ip = 0, port = 0;
  stream.ReadBits(ip, 32);
  stream.ReadBits(port, 16);
  address.ip = ~ip;
  address.port = static_cast<uint16_t>(port);
  return true;
}

// The message takes 21 bytes and four more for each block, so two blocks make 29.
void WriteAcceptance(NetBitStream& stream, const AcceptanceMessage& message) {
  stream.WriteBits(kMsgAcceptance, 8);
  WriteU32(stream, 1);
  WriteU32(stream, static_cast<uint32_t>(message.serverPlayerId));
  WriteU32(stream, static_cast<uint32_t>(message.newPlayerId));
  WriteU32(stream, static_cast<uint32_t>(message.blockSize));
  WriteU32(stream, static_cast<uint32_t>(message.blocks.size()));
  for (int32_t block : message.blocks) WriteU32(stream, static_cast<uint32_t>(block));
}

bool ReadAcceptance(const uint8_t* data, size_t size, AcceptanceMessage& message) {
  NetBitStream stream(data, size, false);
  if (!OpenMessage(stream, kMsgAcceptance)) return false;
  uint32_t one = 0, count = 0;
  AcceptanceMessage read;
  if (!ReadU32(stream, one) || one != 1) return false;
  if (!ReadI32(stream, read.serverPlayerId) || !ReadI32(stream, read.newPlayerId) ||
      !ReadI32(stream, read.blockSize) || !ReadU32(stream, count)) {
    return false;
  }
  // A block must hold at least one id, and block 0 of this size must fit within the largest id
  // number.
  if (read.blockSize < 1 || read.blockSize - 1 > kMaxAllocatedIdNumber) return false;
  // The count comes from the sender, so it is held against the bytes really present before memory
  // is reserved: with 64 bits left, a count of 3 is refused.
  if (count > kMaxAcceptanceBlocks || count > stream.BitsLeft() / 32) return false;
  read.blocks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t block = 0;
    ReadI32(stream, block);
    // Worked out in 64 bits because the product can exceed 32. Block 3 with a size of 50 ends at 3
    // * 50 + 49 = 199.
    const int64_t last = static_cast<int64_t>(block) * read.blockSize + read.blockSize - 1;
    if (block < 0 || last > kMaxAllocatedIdNumber) return false;
    read.blocks.push_back(block);
  }
  // Nothing may follow but the padding of the last byte.
  if (stream.BitsLeft() >= 8) return false;
  message = std::move(read);
  return true;
}

void WriteHello(NetBitStream& stream) {
  stream.WriteBits(kMsgHello, 8);
  WriteU32(stream, 1);
}

bool ReadHello(const uint8_t* data, size_t size) {
  // One id byte and one 32-bit word; the exact size rules out trailing bytes.
  if (size != 5) return false;
  NetBitStream stream(data, size, false);
  uint32_t one = 0;
  return OpenMessage(stream, kMsgHello) && ReadU32(stream, one) && one == 1;
}

void WriteRemoveBufferedCalls(NetBitStream& stream, const RemoveBufferedCallsMessage& message) {
  stream.WriteBits(kMsgRemoveBufferedCalls, 8);
  WriteU32(stream, static_cast<uint32_t>(message.playerId));
  message.id.Write(stream);
  WriteU32(stream, message.groupMask);
}

bool ReadRemoveBufferedCalls(const uint8_t* data, size_t size, RemoveBufferedCallsMessage& message) {
  NetBitStream stream(data, size, false);
  RemoveBufferedCallsMessage read;
  if (!OpenMessage(stream, kMsgRemoveBufferedCalls) || !ReadI32(stream, read.playerId) || !read.id.Read(stream) ||
      !ReadU32(stream, read.groupMask)) {
    return false;
  }
  message = read;
  return true;
}

// The two flag bits leave the last word off a byte boundary. The whole comes to 122 bits, which
// fill 16 bytes with padding, so the reader has to go bit by bit as well.
void WriteProxyConnect(NetBitStream& stream, const NetAddress& server, bool natEnabled) {
  stream.WriteBits(kMsgProxyConnect, 8);
  WriteU32(stream, 1);
  WriteMessageAddress(stream, server);
  stream.Write0();  // no password: the proxy is a third party
  stream.WriteBit(natEnabled);
  WriteU32(stream, 1);
}

bool ReadProxyConnect(const uint8_t* data, size_t size, ProxyConnectMessage& message) {
  NetBitStream stream(data, size, false);
  ProxyConnectMessage read;
  uint32_t one = 0;
  if (!OpenMessage(stream, kMsgProxyConnect) || !ReadU32(stream, one) || one != 1 ||
      !ReadMessageAddress(stream, read.server) || !stream.ReadBit(read.passwordPresent)) {
    return false;
  }
  if (read.passwordPresent) {
    uint32_t length = 0;
    // The length is limited both by the constant and by the bytes left, before the buffer is sized
    // by it.
    if (!ReadU32(stream, length) || length > kMaxSessionPasswordBytes || length > stream.BitsLeft() / 8) return false;
    read.password.resize(length);
    if (length != 0 && !stream.ReadBytes(read.password.data(), length)) return false;
  }
  if (!stream.ReadBit(read.natEnabled) || !ReadU32(stream, one) || one != 1) return false;
  message = std::move(read);
  return true;
}

void WriteProxyRegister(NetBitStream& stream) {
  stream.WriteBits(kMsgProxyRegister, 8);
  WriteU32(stream, 1);
}

bool ReadProxyRegister(const uint8_t* data, size_t size) {
  if (size != 5) return false;
  NetBitStream stream(data, size, false);
  uint32_t one = 0;
  return OpenMessage(stream, kMsgProxyRegister) && ReadU32(stream, one) && one == 1;
}

// Shares its id with the registration it answers; the two differ in size, 7 bytes against 5, and
// each reader insists on its own.
void WriteProxyReply(NetBitStream& stream, uint32_t value, uint16_t relayedPort) {
  stream.WriteBits(kMsgProxyRegister, 8);
  WriteU32(stream, value);
  stream.WriteBits(relayedPort, 16);
}

bool ReadProxyReply(const uint8_t* data, size_t size, uint32_t& value, uint16_t& relayedPort) {
  if (size != 7) return false;
  NetBitStream stream(data, size, false);
  uint32_t readValue = 0, port = 0;
  if (!OpenMessage(stream, kMsgProxyRegister) || !ReadU32(stream, readValue) || !stream.ReadBits(port, 16)) {
    return false;
  }
  value = readValue;
  relayedPort = static_cast<uint16_t>(port);
  return true;
}

// Seven whole bytes, so the message written behind it starts on a byte boundary and can be read in
// place.
void WriteRelayHeader(NetBitStream& stream, uint8_t headerId, const NetAddress& address) {
  stream.WriteBits(headerId, 8);
  WriteMessageAddress(stream, address);
}

bool ReadRelayedPacket(const uint8_t* data, size_t size, RelayedPacket& packet) {
  // The id, six address bytes and at least the inner id.
  if (size < 8) return false;
  NetBitStream stream(data, size, false);
  RelayedPacket read;
  uint32_t id = 0;
  if (!stream.ReadBits(id, 8) || !ReadMessageAddress(stream, read.sender)) return false;
  read.innerOffset = 7;
  // The size check above guarantees at least one inner byte. PacketId is used so that an inner
  // message with a timestamp is recognised by its real id.
  read.innerId = PacketId(data + 7, size - 7);
  packet = read;
  return true;
}

// Returns a copy of the bytes, since the stream ends with this function. An empty message gives
// the bare header, which ReadRelayedPacket refuses as too short.
std::vector<uint8_t> WrapRelayed(uint8_t id, const NetAddress& address, const uint8_t* message, size_t size) {
  NetBitStream stream;
  WriteRelayHeader(stream, id, address);
  if (size != 0) stream.WriteBytes(message, size);
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

}  // namespace orrery::net

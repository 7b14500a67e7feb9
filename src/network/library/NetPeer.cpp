/*
 * Runs a peer on top of an ENet host: it opens the socket, carries out the handshake, seals
 * traffic when security is on and queues packets and notices for the program. A service thread and
 * the program's own Receive calls both drive ServiceOnce, which pulls ENet events into HandleEvent
 * and on to the handshake or program-data handler. Results reach the program through the received
 * queue, not through callbacks from the service pass. The state mutex guards the host and the
 * connections; the received queue and the plug-in list have their own locks. Startup must precede
 * sending, and Shutdown joins the thread before it destroys the host.
 */
#include "network/library/NetPeer.h"

#include <enet/enet.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log/Log.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformThread.h"
#include "network/NetworkConstants.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/library/NetHandshake.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetNotices.h"
#include "network/library/NetSeal.h"
#include "network/library/NetUnconnected.h"

namespace orrery::net {

namespace {

// ENet disconnect data: the other side closed on purpose.
constexpr uint32_t kDisconnectClosed = 0x4F524331u;
// ENet connect data: marks a connection of this layer.
constexpr uint32_t kConnectMarker = 0x4F524E31u;

// ENet is initialised once per process, whichever peer starts first. A failure is remembered as
// well: later calls answer false without trying again.
std::once_flag gEnetOnce;
bool gEnetReady = false;

bool EnsureEnet() {
  std::call_once(gEnetOnce, [] { gEnetReady = enet_initialize() == 0; });
  return gEnetReady;
}

NetAddress FromEnet(const ENetAddress& address) {
  // ENet keeps the address in network order and the port in host order.
  return NetAddress{ntohl(address.host), address.port};
}

// The inverse of FromEnet: the address is swapped to network order, and the port stays in host
// order.
ENetAddress ToEnet(const NetAddress& address) {
  ENetAddress result;
  result.host = htonl(address.ip);
  result.port = address.port;
  return result;
}

// Dotted text as it is; a name through the resolver.
bool ResolveHost(const std::string& host, NetAddress& target) {
  // Dotted text skips the lookup. Connect and Ping set the port after this returns, so whatever
  // port the parse leaves in `target` does not count.
  if (target.Parse(host)) return true;
  if (host.find(':') != std::string::npos) return false;  // a port belongs in its own argument
  const std::string text = ResolveHostToIPv4Text(host);
  return !text.empty() && target.Parse(text);
}

uint64_t RandomId() {
  uint64_t value = 0;
  // Draws again while the value equals the one that stands for "unassigned", so a started peer
  // cannot be mistaken for no peer.
  do {
    if (RAND_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value) != 1) {
      // Without random bytes the id comes from the clock mixed with a stack address. An id has to
      // be distinct, whereas challenges and ping tokens have to be unpredictable and are given up
      // on when RAND_bytes fails.
      value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              reinterpret_cast<uintptr_t>(&value);
    }
  } while (value == NetUniqueId::Unassigned().value);
  return value;
}

// Logs texts that came from a peer with control characters escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      // A newline becomes the four characters \x0A, so a text cannot start a log line of its own.
      // Four characters and the terminator fit the buffer of 8. Bytes from 0x80 up pass unchanged.
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether an ENet datagram carries a fragment of a message longer than
// `limit`. ENet refuses such a fragment itself, without a word (and so
// allocates nothing for it); the layer looks for one only to log its
// sender. The walk follows ENet's own reading of a datagram: the header
// (with the sent time when flagged, and the checksum), then commands of
// ENet's fixed sizes, each send followed by its data. A compressed
// datagram (this layer sets no compressor) is left to ENet.
bool CarriesOversizedFragment(const uint8_t* data, size_t size, bool checksum, size_t limit) {
  if (size < 2) return false;
  // The first two bytes hold the peer id together with its flag bits, in network order.
  const uint16_t peerId = static_cast<uint16_t>(data[0] << 8 | data[1]);
  if ((peerId & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0) return false;
  // The sent time adds 2 bytes to the 2 of the peer id, and the checksum 4 more. A datagram with
  // both has its first command at offset 8.
  size_t offset = (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? 4 : 2;
  if (checksum) offset += 4;
  const auto u16 = [&](size_t at) { return static_cast<size_t>(data[at] << 8 | data[at + 1]); };
  while (offset + sizeof(ENetProtocolCommandHeader) <= size) {
    const uint8_t command = data[offset] & ENET_PROTOCOL_COMMAND_MASK;
    if (command >= ENET_PROTOCOL_COMMAND_COUNT) return false;
    const size_t commandSize = enet_protocol_command_size(command);
    // The whole fixed part of the command must lie inside the datagram before any of its fields is
    // read below. A command size of 0 would also keep the walk from advancing.
    if (commandSize == 0 || offset + commandSize > size) return false;
    size_t dataLength = 0;
    switch (command) {
      case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        dataLength = u16(offset + offsetof(ENetProtocolSendReliable, dataLength));
        break;
      case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        dataLength = u16(offset + offsetof(ENetProtocolSendUnreliable, dataLength));
        break;
      case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        dataLength = u16(offset + offsetof(ENetProtocolSendUnsequenced, dataLength));
        break;
      case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
      case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT: {
        // Both fragment kinds share one layout.
        const size_t at = offset + offsetof(ENetProtocolSendFragment, totalLength);
        // The total length of the message being put together, not the length of this fragment. It
        // is assembled byte by byte because the field may sit at an unaligned offset.
        const uint32_t total = static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
                               static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
        if (total > limit) return true;
        dataLength = u16(offset + offsetof(ENetProtocolSendFragment, dataLength));
        break;
      }
      default: break;
    }
    // A data length that points past the end simply ends the loop, since its condition is checked
    // before the next command is read.
    offset += commandSize + dataLength;
  }
  return false;
}

// The states of one connection. The connecting side goes from kEnetConnecting through
// kAwaitingChallenge and kAwaitingAccept to kConnected; the accepting side starts at
// kAwaitingResponse. HandleHandshake accepts a message in the phase that expects it and logs it as
// repeated or out of order elsewhere. Program data passes in kConnected alone.
enum class ConnectionPhase {
  kEnetConnecting,    // connecting side: ENet has not connected yet
  kAwaitingChallenge, // connecting side
  kAwaitingAccept,    // connecting side, response sent
  kAwaitingResponse,  // accepting side, challenge sent
  kConnected,
  kRefused,           // refused either way; waiting for ENet to close
};

// What the layer knows about one ENet peer, from the connect request or event until the entry is
// erased. `outgoing` decides which half of the handshake this side plays and which of the two
// session keys it sends with. `sealed` turns true once the session keys exist, which on the
// connecting side is before kConnected.
struct Connection {
  ENetPeer* peer = nullptr;
  NetAddress address;
  bool outgoing = false;
  ConnectionPhase phase = ConnectionPhase::kEnetConnecting;
  uint64_t phaseStartMs = 0;
  std::string password;  // outgoing: the password to prove
  NetUniqueId otherId;
  NetAddress externalAddress;  // ours, as the other side sees it
  // Accepting side: the random bytes sent out, kept to check the proof in the response.
  std::array<uint8_t, kChallengeBytes> challenge{};
  // The time this side wrote into its challenge or response. The other side must echo it exactly,
  // and the round trip is measured from it.
  uint64_t challengeTimeMs = 0;
  uint64_t responseTimeMs = 0;
  int64_t clockOffsetMs = 0;  // the other side's clock minus ours
  uint64_t lastProbeMs = 0;   // when this side last probed the other's clock
  uint64_t outstandingProbeMs = 0;  // the probe awaiting its reply (0: none)
  bool noticeGiven = false;   // a failure notice already went to the program
  // Security: the ephemeral key pair of this side, and once the agreement is
  // made, the keys every later packet is sealed with.
  X25519KeyPair ownKey;
  bool sealed = false;
  SealKey sendKey{};
  SealKey receiveKey{};
  // One counter and one replay window per channel and delivery class. Classes can overtake one
  // another on the way, so a shared sequence would mix their orders.
  uint64_t sendCounters[kChannelCount][kSealClassCount] = {};
  ReplayWindow receiveWindows[kChannelCount][kSealClassCount];
};

}  // namespace

// Milliseconds since the first call in this process, from a clock that does not jump when the
// system time is set. Two machines therefore have unrelated times, which is why each connection
// keeps a clock offset.
uint64_t NetTimeMs() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

double NetTimeSeconds() { return static_cast<double>(NetTimeMs()) / 1000.0; }

namespace {

// A ping still waiting for its answer. The answer must come from the same address with the same
// token.
struct PendingPing {
  NetAddress address;
  uint64_t token = 0;
  uint64_t sentMs = 0;
};

// ENet's intercept callback has no user pointer: the started peers are
// found by their host.
std::mutex gInterceptLock;
std::map<ENetHost*, NetPeer::State*> gInterceptPeers;

int ENET_CALLBACK InterceptDatagram(ENetHost* host, ENetEvent* event);

}  // namespace

// Lock order: `mutex` first, then `receivedMutex`. The service pass runs under `mutex` and hands
// packets over under the second lock, so code holding `receivedMutex` must not go on to take
// `mutex`. ServiceOnce, the handlers, Find, SendTo and the send helpers expect the caller to hold
// `mutex`; Hand, NewPacket and Recycle take the received lock themselves.
struct NetPeer::State {
  mutable PlatformMutex mutex;  // guards the ENet host and everything below
  ENetHost* host = nullptr;
  PlatformThread thread;
  std::atomic<bool> stop{false};
  uint32_t intervalMs = 10;
  int32_t maxPeers = 0;
  int32_t maxIncoming = 0;
  std::string incomingPassword;
  bool securityEnabled = false;  // switched before start-up only
  uint64_t uniqueId = 0;
  NetAddress ownAddress = NetAddress::Unassigned();
  uint32_t silenceTimeoutMs = kDefaultSilenceTimeoutMs;
  // Keyed by ENet's peer pointer. A std::map keeps references to its entries valid while others
  // are added or erased, and the handlers rely on that when they hold a Connection&.
  std::map<ENetPeer*, Connection> connections;
  // Packets waiting for the main thread's Receive, under a lock of their
  // own (taken inside the peer's lock, never the other way round), so that
  // taking a packet never waits for a pass over the socket.
  PlatformMutex receivedMutex;
  std::deque<NetPacket*> received;
  void Hand(NetPacket* packet) {
    PlatformMutexLock lock(receivedMutex);
    received.push_back(packet);
  }
  // Packets the program gave back, kept (under the received lock) for the
  // next ones that arrive: a busy session would otherwise allocate and free
  // two blocks for every packet. Large buffers are not kept.
  std::vector<NetPacket*> spare;
  // A spare comes back already reset by Recycle, so callers can append to `data` straight away.
  // The allocation happens after the lock is released.
  NetPacket* NewPacket() {
    {
      PlatformMutexLock lock(receivedMutex);
      if (!spare.empty()) {
        NetPacket* packet = spare.back();
        spare.pop_back();
        return packet;
      }
    }
    return new NetPacket;
  }
  // Takes back ownership of a packet. The capacity decides, not the size: clear() keeps the
  // buffer, so one large message would otherwise pin its memory in the spare list. The fields are
  // reset before the lock to keep it short. A packet that is too large, or that finds the list
  // full, is deleted.
  void Recycle(NetPacket* packet) {
    if (packet->data.capacity() <= kSparePacketBytes) {
      packet->sender = NetAddress{};
      packet->senderId = NetUniqueId{};
      packet->data.clear();
      packet->bitLength = 0;
      packet->unconnected = false;
      PlatformMutexLock lock(receivedMutex);
      if (spare.size() < kSparePackets) {
        spare.push_back(packet);
        return;
      }
    }
    delete packet;
  }
  ~State() {
    for (NetPacket* packet : spare) delete packet;
  }
  // Whether any plug-in is attached: Receive reads the list only then.
  std::atomic<size_t> pluginCount{0};
  std::map<std::pair<std::string, uint32_t>, uint32_t> refusals;  // (kind, sender ip) -> count
  std::deque<PendingPing> pendingPings;
  // Probe datagrams still taken (under the state lock).
  int32_t probeBudget = 0;
  std::map<std::string, NetCallHandler> callHandlers;
  // The plug-ins, under a lock of their own: Receive reads the list on
  // every call and must not wait for a pass over the socket for it.
  PlatformMutex pluginsMutex;
  // When Receive last serviced the socket on the calling thread (ms).
  std::atomic<uint64_t> lastReceiveServiceMs{0};
  std::vector<NetPlugin*> plugins;
  // Bytes of the program's messages on the program channel (plain, without
  // the seal; a message to several connections counts for each).
  std::atomic<uint64_t> programBytesSent{0};
  std::atomic<uint64_t> programBytesReceived{0};

  // Answers 1 when the datagram was one of the layer's own.
  int Intercept(ENetHost* host);

  static void* ServiceEntry(void* self);
  void ServiceLoop();
  void ServiceOnce();
  void HandleEvent(const ENetEvent& event);
  void HandleHandshake(Connection& connection, const uint8_t* data, size_t size);
  void HandleProgramData(Connection& connection, const uint8_t* data, size_t size);
  void DropStaleHandshakes();
  void RefreshClocks();
  void Notice(uint8_t id, const Connection& connection);
  void Notice(uint8_t id, const NetAddress& address, NetUniqueId uniqueId);
  void SendHandshake(ENetPeer* peer, const std::vector<uint8_t>& bytes);
  // Sealed when the connection is.
  void SendHandshake(Connection& connection, const std::vector<uint8_t>& bytes);
  bool Seal(Connection& connection, uint8_t channel, SealClass deliveryClass, const uint8_t* data, size_t size,
            std::vector<uint8_t>& out);
  // Opens a packet of a sealed connection; false (logged) when it is
  // altered, replayed or malformed.
  bool Open(Connection& connection, uint8_t channel, const uint8_t* data, size_t size, std::vector<uint8_t>& plain);
  bool MakeSessionKeys(Connection& connection, const std::array<uint8_t, kChallengeBytes>& challenge,
                       uint64_t acceptingId, uint64_t connectingId, const X25519Key& acceptingPublic,
                       const X25519Key& connectingPublic, const X25519Key& otherPublic);
  void Refuse(Connection& connection, RefuseReason reason);
  void LogRefusal(const char* kind, const NetAddress& sender);
  Connection* Find(const NetAddress& address);
  int32_t IncomingCount() const;
  bool SendTo(Connection& connection, const uint8_t* data, size_t length, int32_t reliability);
};

namespace {

// The registry lock is released before Intercept runs, so traffic on one peer does not hold up
// another. Startup registers the host before its thread starts and Shutdown removes it before
// destroying it, so a state that is found is still in use.
int ENET_CALLBACK InterceptDatagram(ENetHost* host, ENetEvent* /*event*/) {
  NetPeer::State* state = nullptr;
  {
    std::lock_guard<std::mutex> lock(gInterceptLock);
    auto found = gInterceptPeers.find(host);
    if (found != gInterceptPeers.end()) state = found->second;
  }
  return state != nullptr ? state->Intercept(host) : 0;
}

}  // namespace

// Sorts a raw datagram before ENet parses it. Answering 0 leaves it to ENet; answering 1 tells
// ENet that it has been dealt with. ENet calls this from inside enet_host_service, which runs
// under the state lock here, so the probe budget and the pending pings need no lock of their own.
int NetPeer::State::Intercept(ENetHost* enetHost) {
  uint64_t token = 0;
  const UnconnectedKind kind = ReadUnconnected(enetHost->receivedData, enetHost->receivedDataLength, token);
  if (kind == UnconnectedKind::kNone) {
    // ENet's: it refuses a fragment of a message beyond its largest packet
    // on its own; the sender is logged (once) here.
    if (CarriesOversizedFragment(enetHost->receivedData, enetHost->receivedDataLength, enetHost->checksum != nullptr,
                                 enetHost->maximumPacketSize)) {
      LogRefusal("a fragment of a message beyond the largest packet", FromEnet(enetHost->receivedAddress));
    }
    return 0;
  }
  const NetAddress from = FromEnet(enetHost->receivedAddress);
  if (kind == UnconnectedKind::kProbe) {
    // Only while a detection waits for probes, and only as many as it
    // allows: anyone can send datagrams to the socket.
    if (probeBudget <= 0) return 1;
    // One unit per probe handed over. The packet holds the probe id and the token, high byte
    // first: 9 bytes, so bitLength is 72. It is marked as unconnected because its sender need not
    // have a connection.
    --probeBudget;
    NetPacket* packet = NewPacket();
    packet->sender = from;
    packet->data.push_back(kProbePacketId);
    for (int i = 7; i >= 0; --i) packet->data.push_back(static_cast<uint8_t>(token >> (8 * i)));
    packet->bitLength = packet->data.size() * 8;
    packet->unconnected = true;
    Hand(packet);
    return 1;
  }
  if (kind == UnconnectedKind::kPing) {
    // The answer has the ping's size, so it amplifies nothing.
    const std::vector<uint8_t> pong = WriteUnconnected(UnconnectedKind::kPong, token);
    ENetBuffer buffer;
    buffer.data = const_cast<uint8_t*>(pong.data());
    buffer.dataLength = pong.size();
    // Sent straight through the socket, outside any ENet connection. The result is not looked at:
    // a lost answer looks the same to the asker as a lost ping.
    enet_socket_send(enetHost->socket, &enetHost->receivedAddress, &buffer, 1);
    return 1;
  }
  const uint64_t now = NetTimeMs();
  // What is left is an answer to a ping. Address, token and age must all match, and the entry is
  // erased so that a second copy of the answer gives no second notice.
  for (auto it = pendingPings.begin(); it != pendingPings.end(); ++it) {
    if (it->address == from && it->token == token && now - it->sentMs <= kPendingPingLifetimeMs) {
      pendingPings.erase(it);
      Notice(kNoticePong, from, NetUniqueId::Unassigned());
      return 1;
    }
  }
  LogRefusal("an answer to a ping that was not sent", from);
  return 1;
}

// Logs a kind of refusal once per sender ip and counts the repeats. The port is not part of the
// key, so one machine that sends from many ports shares an entry. `kind` is compared as text: a
// text with changing parts would make a new entry each time, so callers pass fixed ones.
void NetPeer::State::LogRefusal(const char* kind, const NetAddress& sender) {
  const auto key = std::make_pair(std::string(kind), sender.ip);
  auto found = refusals.find(key);
  if (found != refusals.end()) {
    ++found->second;  // counted, not logged again
    return;
  }
  if (refusals.size() < kMaxRefusalLogEntries) refusals.emplace(key, 1u);
  LogPrintf("Network: %s from %s dropped\n", kind, Escaped(sender.ToText()).c_str());
}

// A linear search, as the map is keyed by peer and not by address. Entries that are still shaking
// hands or already refused are found too, so callers check the phase themselves.
Connection* NetPeer::State::Find(const NetAddress& address) {
  for (auto& [peer, connection] : connections) {
    if (connection.address == address) return &connection;
  }
  return nullptr;
}

// Slots taken by incoming connections, counting those that have yet to prove the password. A
// refused one that waits for ENet to close takes no slot.
int32_t NetPeer::State::IncomingCount() const {
  int32_t count = 0;
  for (const auto& [peer, connection] : connections) {
    if (!connection.outgoing && (connection.phase == ConnectionPhase::kAwaitingResponse ||
                                 connection.phase == ConnectionPhase::kConnected)) {
      ++count;
    }
  }
  return count;
}

// Queues a one-byte packet that holds the id. It can be called inside a service pass, since Hand
// takes only the received lock.
void NetPeer::State::Notice(uint8_t id, const NetAddress& address, NetUniqueId uniqueId) {
  NetPacket* packet = NewPacket();
  packet->sender = address;
  packet->senderId = uniqueId;
  packet->data.push_back(id);
  packet->bitLength = 8;
  Hand(packet);
}

void NetPeer::State::Notice(uint8_t id, const Connection& connection) {
  Notice(id, connection.address, connection.otherId);
}

// Sends the bytes as they are, reliably, on the handshake channel. ENet owns the packet once
// enet_peer_send succeeds; after a failure it still belongs to the caller and has to be destroyed
// here.
void NetPeer::State::SendHandshake(ENetPeer* peer, const std::vector<uint8_t>& bytes) {
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (packet == nullptr || enet_peer_send(peer, kHandshakeChannel, packet) != 0) {
    if (packet != nullptr) enet_packet_destroy(packet);
    LogPrintf("Network: a handshake message to %s could not be queued\n", FromEnet(peer->address).ToText().c_str());
  }
}

// The counter moves on after a successful seal, so each sealed packet of a channel and class has
// its own number. If queuing the packet fails afterwards, the number is not given out again; the
// receiver sees a gap.
bool NetPeer::State::Seal(Connection& connection, uint8_t channel, SealClass deliveryClass, const uint8_t* data,
                          size_t size, std::vector<uint8_t>& out) {
  uint64_t& counter = connection.sendCounters[channel][deliveryClass];
  if (!SealPacket(connection.sendKey, channel, deliveryClass, counter, data, size, out)) return false;
  ++counter;
  return true;
}

// The inverse of Seal. Class and counter are read from the packet, and the channel is the one it
// arrived on. Both failures are logged here, so callers just return.
bool NetPeer::State::Open(Connection& connection, uint8_t channel, const uint8_t* data, size_t size,
                          std::vector<uint8_t>& plain) {
  SealClass deliveryClass{};
  uint64_t counter = 0;
  const OpenFault fault = OpenPacket(connection.receiveKey, channel, data, size, deliveryClass, counter, plain);
  if (fault != OpenFault::kNone) {
    LogRefusal(OpenFaultText(fault), connection.address);
    return false;
  }
  // Asked after the packet has opened. In the other order a forged packet could mark a counter as
  // used and cause the genuine packet with that number to be dropped.
  if (!connection.receiveWindows[channel][deliveryClass].Take(counter)) {
    LogRefusal("a sealed packet seen before (replayed)", connection.address);
    return false;
  }
  return true;
}

void NetPeer::State::SendHandshake(Connection& connection, const std::vector<uint8_t>& bytes) {
  if (!connection.sealed) {
    SendHandshake(connection.peer, bytes);
    return;
  }
  // The kind and version stay in the clear so that the receiver can recognise the wrapper; it
  // skips these two bytes and opens the rest. The bytes inside are a complete handshake message
  // with a header of its own.
  std::vector<uint8_t> wrapped{static_cast<uint8_t>(HandshakeKind::kSealed), kHandshakeVersion};
  if (!Seal(connection, kHandshakeChannel, kSealReliable, bytes.data(), bytes.size(), wrapped)) {
    LogPrintf("Network: a handshake message to %s could not be sealed\n", connection.address.ToText().c_str());
    return;
  }
  SendHandshake(connection.peer, wrapped);
}

// Agrees on a shared secret and derives one key per direction from it. Both sides must pass the
// ids and public keys by role, accepting and connecting, in the same way, because the salt is made
// from them. `otherPublic` is the key to agree with: the accepting one on the connecting side, and
// the reverse. On failure the connection's session keys are left as they were.
bool NetPeer::State::MakeSessionKeys(Connection& connection, const std::array<uint8_t, kChallengeBytes>& challenge,
                                     uint64_t acceptingId, uint64_t connectingId, const X25519Key& acceptingPublic,
                                     const X25519Key& connectingPublic, const X25519Key& otherPublic) {
  X25519Key shared{};
  SessionKeys keys;
  const bool ok = X25519Agree(connection.ownKey.privateKey, otherPublic, shared) &&
                  DeriveSessionKeys(shared, SealSalt(challenge, acceptingId, connectingId, acceptingPublic,
                                                     connectingPublic),
                                    keys);
  // The shared secret and the private key are wiped whether or not the derivation worked. The key
  // pair therefore serves one agreement; its public half remains and is still needed for the
  // proof.
  OPENSSL_cleanse(shared.data(), shared.size());
  OPENSSL_cleanse(connection.ownKey.privateKey.data(), connection.ownKey.privateKey.size());
  if (!ok) return false;
  // The two sides pick opposite keys: what the connecting side sends with is what the accepting
  // side receives with.
  connection.sendKey = connection.outgoing ? keys.connectingToAccepting : keys.acceptingToConnecting;
  connection.receiveKey = connection.outgoing ? keys.acceptingToConnecting : keys.connectingToAccepting;
  OPENSSL_cleanse(&keys, sizeof keys);
  return true;
}

// Used by the accepting side before any keys are in force, so the message goes out plain. The
// later form of disconnect lets ENet deliver the queued refusal first; an immediate one would
// discard it. The phase clock restarts, which gives the closing its own full time-out in
// DropStaleHandshakes.
void NetPeer::State::Refuse(Connection& connection, RefuseReason reason) {
  SendHandshake(connection.peer, WriteRefuse(reason));
  connection.phase = ConnectionPhase::kRefused;
  connection.phaseStartMs = NetTimeMs();
  enet_peer_disconnect_later(connection.peer, 0);
}

// ENet delivers reliable packets of a channel in order, so both reliable modes map to the same
// flag. Flags of 0 mean unreliable but sequenced: a packet older than the last one delivered is
// dropped. An unknown mode is refused rather than mapped to a default.
bool EnetFlagsForReliability(int32_t reliability, uint32_t& flags) {
  switch (reliability) {
    case kReliableOrdered:
    case kReliable: flags = ENET_PACKET_FLAG_RELIABLE; return true;
    case kUnreliableSequenced: flags = 0; return true;
    case kUnsequenced: flags = ENET_PACKET_FLAG_UNSEQUENCED; return true;
    default: return false;
  }
}

// Sends one message to one connection; the caller has checked the phase and holds the lock. The
// delivery class is sealed in with the data, so the receiver can pick the matching replay window.
bool NetPeer::State::SendTo(Connection& connection, const uint8_t* data, size_t length, int32_t reliability) {
  uint32_t flags = 0;
  if (!EnetFlagsForReliability(reliability, flags)) return false;
  ENetPacket* packet = nullptr;
  if (connection.sealed) {
    std::vector<uint8_t> sealed;
    sealed.reserve(length + kSealOverheadBytes);
    if (!Seal(connection, kProgramChannel, SealClassForReliability(reliability), data, length, sealed)) return false;
    packet = enet_packet_create(sealed.data(), sealed.size(), flags);
  } else {
    packet = enet_packet_create(data, length, flags);
  }
  if (packet == nullptr) return false;
  // As in SendHandshake, a packet that could not be queued is still ours to destroy.
  if (enet_peer_send(connection.peer, kProgramChannel, packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  // Counts the plain length, after the message has been queued, so failed sends and the seal's
  // extra bytes do not show up in the total.
  programBytesSent.fetch_add(length, std::memory_order_relaxed);
  return true;
}

// Works in three stages: unwrap a sealed message, answer clock messages, then step the handshake
// by kind and phase. A message that does not fit is logged and dropped without changing the phase,
// so a stray one does not end the connection; a handshake that stops moving is ended by
// DropStaleHandshakes.
void NetPeer::State::HandleHandshake(Connection& connection, const uint8_t* data, size_t size) {
  HandshakeKind kind{};
  HandshakeFault fault = ReadHandshakeKind(data, size, kind);
  if (fault != HandshakeFault::kNone) {
    LogRefusal(HandshakeFaultText(fault), connection.address);
    return;
  }
  // Declared outside the branch because `data` may point into it for the rest of the function.
  std::vector<uint8_t> opened;
  if (kind == HandshakeKind::kSealed) {
    if (!connection.sealed) {
      LogRefusal(HandshakeFaultText(HandshakeFault::kOutOfOrder), connection.address);
      return;
    }
    // Skips the clear header that SendHandshake put in front. What comes out is checked like a
    // fresh message, and a wrapper inside a wrapper is refused by the kind test below.
    if (!Open(connection, kHandshakeChannel, data + 2, size - 2, opened)) return;
    data = opened.data();
    size = opened.size();
    fault = ReadHandshakeKind(data, size, kind);
    if (fault == HandshakeFault::kNone && kind != HandshakeKind::kAccept && kind != HandshakeKind::kTimeProbe &&
        kind != HandshakeKind::kTimeReply) {
      fault = HandshakeFault::kOutOfOrder;  // only these travel sealed
    }
    if (fault != HandshakeFault::kNone) {
      LogRefusal(HandshakeFaultText(fault), connection.address);
      return;
    }
  } else if (connection.sealed && (kind == HandshakeKind::kAccept || kind == HandshakeKind::kTimeProbe ||
                                   kind == HandshakeKind::kTimeReply)) {
    // Once the keys exist these travel sealed; a plain one is not the
    // other side's.
    LogRefusal("a handshake message that should have come sealed", connection.address);
    return;
  }
  const uint64_t now = NetTimeMs();
  // Clock messages are handled the same way on both sides and leave the phase alone, so they are
  // dealt with before the switch.
  if (kind == HandshakeKind::kTimeProbe || kind == HandshakeKind::kTimeReply) {
    if (connection.phase != ConnectionPhase::kConnected) {
      LogRefusal(HandshakeFaultText(HandshakeFault::kOutOfOrder), connection.address);
      return;
    }
    HandshakeTime time;
    if (kind == HandshakeKind::kTimeProbe) {
      fault = ReadTimeProbe(data, size, time);
      // Echoes the prober's time unchanged and adds this side's own; the prober does the
      // arithmetic.
      if (fault == HandshakeFault::kNone) SendHandshake(connection, WriteTimeReply(time.timeMs, now));
    } else {
      fault = ReadTimeReply(data, size, time);
      if (fault == HandshakeFault::kNone) {
        // Only the reply to the probe awaiting one counts, so a peer cannot
        // steer this side's view of its clock with made-up replies.
        if (connection.outstandingProbeMs == 0 || time.echoedTimeMs != connection.outstandingProbeMs ||
            now < time.echoedTimeMs) {
          fault = HandshakeFault::kOutOfOrder;
        } else {
          // Assumes that the reply took half the round trip. A probe sent at 1000 and answered at
          // 1040 has a round trip of 40; if the other clock read 5000, it reads about 5020 now,
          // and the offset is 5020 - 1040 = 3980.
          const uint64_t roundTrip = now - time.echoedTimeMs;
          connection.clockOffsetMs = static_cast<int64_t>(time.timeMs) + static_cast<int64_t>(roundTrip / 2) -
                                     static_cast<int64_t>(now);
          // Clears the marker, so a second copy of the same reply is refused as out of order.
          connection.outstandingProbeMs = 0;
        }
      }
    }
    if (fault != HandshakeFault::kNone) LogRefusal(HandshakeFaultText(fault), connection.address);
    return;
  }
  switch (kind) {
    case HandshakeKind::kTimeProbe:
    case HandshakeKind::kTimeReply:
    case HandshakeKind::kSealed: return;
    case HandshakeKind::kChallenge: {
      // Connecting side, first step. A challenge that arrives after the response was sent is named
      // as repeated; in any other phase it is out of order.
      if (!connection.outgoing || connection.phase != ConnectionPhase::kAwaitingChallenge) {
        LogRefusal(HandshakeFaultText(connection.phase == ConnectionPhase::kAwaitingAccept ? HandshakeFault::kRepeated
                                                                                           : HandshakeFault::kOutOfOrder),
                   connection.address);
        return;
      }
      HandshakeChallenge challenge;
      fault = ReadChallenge(data, size, challenge);
      if (fault != HandshakeFault::kNone) {
        LogRefusal(HandshakeFaultText(fault), connection.address);
        return;
      }
      X25519KeyPair ownKey;
      // A fresh key pair for each connection. The local copy is wiped as soon as it has been moved
      // into the connection.
      const bool keyMade = securityEnabled && GenerateX25519KeyPair(ownKey);
      if (securityEnabled && keyMade) connection.ownKey = ownKey;
      OPENSSL_cleanse(&ownKey, sizeof ownKey);
      // The order of the tests matters: MakeSessionKeys runs only when both sides want security
      // and a key pair was made. It also wipes the private key, so it must run no more than once
      // for a connection.
      if ((challenge.security != 0) != securityEnabled || (securityEnabled && !keyMade) ||
          (securityEnabled && !MakeSessionKeys(connection, challenge.challenge, challenge.uniqueId, uniqueId,
                                               challenge.publicKey, connection.ownKey.publicKey,
                                               challenge.publicKey))) {
        // One side seals its traffic and the other does not (or the other
        // side's key yields no agreement).
        if (securityEnabled && (challenge.security != 0)) {
          LogRefusal("a handshake whose key agreement failed", connection.address);
        }
        connection.phase = ConnectionPhase::kRefused;
        // The notice is queued here, so the disconnect event that follows must not add a
        // connection-failed notice.
        connection.noticeGiven = true;
        Notice(kNoticeSecurityMismatch, connection);
        enet_peer_disconnect(connection.peer, kDisconnectClosed);
        return;
      }
      connection.otherId = NetUniqueId{challenge.uniqueId};
      // How the other side sees this peer, which can differ from the socket's own address behind a
      // router. ExternalAddress gives it to the program.
      connection.externalAddress = NetAddress{challenge.seenIp, challenge.seenPort};
      HandshakeResponse response;
      response.uniqueId = uniqueId;
      if (securityEnabled) {
        response.security = 1;
        response.publicKey = connection.ownKey.publicKey;
        // The public key is still valid at this point, as MakeSessionKeys wiped only the private
        // half. Tying both keys to the proof means that someone in the middle with keys of their
        // own cannot pass the proof along.
        response.proof = PasswordProof(connection.password, challenge.challenge, uniqueId, challenge.uniqueId,
                                       &challenge.publicKey, &connection.ownKey.publicKey);
      } else {
        response.proof = PasswordProof(connection.password, challenge.challenge, uniqueId, challenge.uniqueId);
      }
      response.seenIp = connection.address.ip;
      response.seenPort = connection.address.port;
      response.echoedTimeMs = challenge.timeMs;
      response.timeMs = now;
      // Must equal response.timeMs, since the accept is matched against it.
      connection.responseTimeMs = now;
      // Uses the overload that takes a peer, which never seals. `sealed` is set after the send for
      // the same reason: the accepting side has no keys until it has read this message.
      SendHandshake(connection.peer, WriteResponse(response));
      // The response is the last message in the clear: the accept and
      // everything after it come sealed.
      connection.sealed = securityEnabled;
      // phaseStartMs stays as it was, so one time-out covers the wait for the challenge and the
      // wait for the accept together.
      connection.phase = ConnectionPhase::kAwaitingAccept;
      return;
    }
    case HandshakeKind::kResponse: {
      // Accepting side. The checks run from the cheap to the costly: phase, frame, security
      // setting, password, echoed time and last the key agreement.
      if (connection.outgoing || connection.phase != ConnectionPhase::kAwaitingResponse) {
        LogRefusal(HandshakeFaultText(connection.phase == ConnectionPhase::kConnected ? HandshakeFault::kRepeated
                                                                                      : HandshakeFault::kOutOfOrder),
                   connection.address);
        return;
      }
      HandshakeResponse response;
      fault = ReadResponse(data, size, response);
      if (fault != HandshakeFault::kNone) {
        LogRefusal(HandshakeFaultText(fault), connection.address);
        return;
      }
      // Any non-zero byte counts as security on.
      if ((response.security != 0) != securityEnabled) {
        LogRefusal("a handshake whose security differs from ours", connection.address);
        Refuse(connection, RefuseReason::kSecurityMismatch);
        return;
      }
      // With no password set the proof is not looked at, so a peer that sent one anyway is let in.
      if (!incomingPassword.empty()) {
        // The roles are swapped compared with the sender's call: the response's id is the
        // connecting one, and ours the accepting one. The same holds for the public keys.
        const auto expected =
            securityEnabled ? PasswordProof(incomingPassword, connection.challenge, response.uniqueId, uniqueId,
                                            &connection.ownKey.publicKey, &response.publicKey)
                            : PasswordProof(incomingPassword, connection.challenge, response.uniqueId, uniqueId);
        if (!ProofsMatch(expected, response.proof)) {
          Refuse(connection, RefuseReason::kWrongPassword);
          return;
        }
      }
      // The echo must be the exact time in our challenge, and our clock must not lie before it, or
      // the unsigned subtraction below would wrap. The phase stays unchanged, so the connection
      // either gets a matching response or times out.
      if (response.echoedTimeMs != connection.challengeTimeMs || now < connection.challengeTimeMs) {
        LogRefusal(HandshakeFaultText(HandshakeFault::kOutOfOrder), connection.address);
        return;
      }
      const uint64_t roundTrip = now - connection.challengeTimeMs;
      // The same estimate as for a time reply, with the challenge in the part of the probe.
      connection.clockOffsetMs =
          static_cast<int64_t>(response.timeMs) + static_cast<int64_t>(roundTrip / 2) - static_cast<int64_t>(now);
      if (securityEnabled) {
        const X25519Key ownPublic = connection.ownKey.publicKey;
        // Ids and keys go in by role: ours are the accepting ones here. The response's key appears
        // twice, once for the salt and once as the key to agree with.
        if (!MakeSessionKeys(connection, connection.challenge, uniqueId, response.uniqueId, ownPublic,
                             response.publicKey, response.publicKey)) {
          LogRefusal("a handshake whose key agreement failed", connection.address);
          Refuse(connection, RefuseReason::kSecurityMismatch);
          return;
        }
        // Set before the accept is sent, so that the accept is the first sealed message.
        connection.sealed = true;
      }
      connection.otherId = NetUniqueId{response.uniqueId};
      connection.externalAddress = NetAddress{response.seenIp, response.seenPort};
      HandshakeAccept accept;
      accept.echoedTimeMs = response.timeMs;
      accept.timeMs = now;
      SendHandshake(connection, WriteAccept(accept));
      connection.phase = ConnectionPhase::kConnected;
      // Until now ENet's own time-out values applied. From here a silent peer is given up after
      // silenceTimeoutMs, as both the minimum and the maximum are set to it; the 0 leaves ENet's
      // default for the remaining limit.
      enet_peer_timeout(connection.peer, 0, silenceTimeoutMs, silenceTimeoutMs);
      Notice(kNoticeNewIncomingConnection, connection);
      return;
    }
    case HandshakeKind::kAccept: {
      // Connecting side, last step. On a sealed connection a plain accept has already been turned
      // away above, so reaching this point also shows that the other side holds the same keys.
      if (!connection.outgoing || connection.phase != ConnectionPhase::kAwaitingAccept) {
        LogRefusal(HandshakeFaultText(connection.phase == ConnectionPhase::kConnected ? HandshakeFault::kRepeated
                                                                                      : HandshakeFault::kOutOfOrder),
                   connection.address);
        return;
      }
      HandshakeAccept accept;
      fault = ReadAccept(data, size, accept);
      if (fault != HandshakeFault::kNone) {
        LogRefusal(HandshakeFaultText(fault), connection.address);
        return;
      }
      // Matches the accept to the time in our response, in the way the accepting side matched the
      // challenge.
      if (accept.echoedTimeMs != connection.responseTimeMs || now < connection.responseTimeMs) {
        LogRefusal(HandshakeFaultText(HandshakeFault::kOutOfOrder), connection.address);
        return;
      }
      const uint64_t roundTrip = now - connection.responseTimeMs;
      connection.clockOffsetMs =
          static_cast<int64_t>(accept.timeMs) + static_cast<int64_t>(roundTrip / 2) - static_cast<int64_t>(now);
      connection.phase = ConnectionPhase::kConnected;
      // The password has served its purpose once the other side has accepted it.
      connection.password.clear();
      enet_peer_timeout(connection.peer, 0, silenceTimeoutMs, silenceTimeoutMs);
      Notice(kNoticeConnectionAccepted, connection);
      return;
    }
    case HandshakeKind::kRefuse: {
      // A refusal can come in place of the challenge (no free slot) or of the accept (password or
      // security). It travels plain even when this side has its keys, because the accepting side
      // refuses before its own are in force.
      if (!connection.outgoing || (connection.phase != ConnectionPhase::kAwaitingChallenge &&
                                   connection.phase != ConnectionPhase::kAwaitingAccept)) {
        LogRefusal(HandshakeFaultText(HandshakeFault::kOutOfOrder), connection.address);
        return;
      }
      RefuseReason reason{};
      fault = ReadRefuse(data, size, reason);
      if (fault != HandshakeFault::kNone) {
        LogRefusal(HandshakeFaultText(fault), connection.address);
        return;
      }
      connection.phase = ConnectionPhase::kRefused;
      // The reason becomes the program's notice. The disconnect event that ENet reports later then
      // removes the entry without a second one.
      connection.noticeGiven = true;
      switch (reason) {
        case RefuseReason::kWrongPassword: Notice(kNoticeInvalidPassword, connection); break;
        case RefuseReason::kNoFreeSlots: Notice(kNoticeNoFreeIncomingConnections, connection); break;
        case RefuseReason::kSecurityMismatch: Notice(kNoticeSecurityMismatch, connection); break;
      }
      return;
    }
  }
}

// Passes one program message on to the received queue: phase, seal, size and id are checked in
// turn, and a message that fails is dropped while the connection stays. The bytes are copied,
// since ENet's packet is destroyed as soon as HandleEvent is done with it.
void NetPeer::State::HandleProgramData(Connection& connection, const uint8_t* data, size_t size) {
  if (connection.phase != ConnectionPhase::kConnected) {
    LogRefusal("program data before the handshake finished", connection.address);
    return;
  }
  std::vector<uint8_t> opened;
  if (connection.sealed) {
    if (!Open(connection, kProgramChannel, data, size, opened)) return;
    data = opened.data();
    size = opened.size();
  }
  if (size == 0) return;
  programBytesReceived.fetch_add(size, std::memory_order_relaxed);
  // ENet takes a little more than the largest message (room for the seal);
  // a plain message in that room is longer than any this layer sends.
  if (size > kMaxPacketBytes) {
    LogRefusal("a message beyond the layer's size limit", connection.address);
    return;
  }
  uint8_t id = data[0];
  // Needs more than 9 bytes: the mark, 8 time bytes and the id behind them. That inner id is the
  // one to check, or a forged notice could hide behind a timestamp.
  const bool timestamped = id == kNoticeTimestamp && size > 9;
  if (timestamped) id = data[9];
  if (IsLayerNoticeId(id)) {
    LogRefusal("a packet posing as a notice of the layer", connection.address);
    return;
  }
  NetPacket* packet = NewPacket();
  packet->sender = connection.address;
  packet->senderId = connection.otherId;
  packet->data.assign(data, data + size);
  packet->bitLength = size * 8;
  if (timestamped) {
    // The time arrives in the sender's clock; the receiver compares it with
    // its own, so it is moved into this side's clock on arrival.
    uint64_t remote = 0;
    for (int i = 1; i <= 8; ++i) remote = (remote << 8) | data[i];
    // The offset is the other clock minus ours, so subtracting it gives our time: 5020 with an
    // offset of 3980 becomes 1040. The cast to unsigned makes a negative offset work as well,
    // because the subtraction wraps to the right value.
    const uint64_t local = remote - static_cast<uint64_t>(connection.clockOffsetMs);
    // Overwrites the time in place, high byte first: i = 1 takes the shift 56 and i = 8 the shift
    // 0. The mark at byte 0 and the data from byte 9 on stay as sent.
    for (int i = 8; i >= 1; --i) packet->data[static_cast<size_t>(i)] = static_cast<uint8_t>(local >> (8 * (8 - i)));
  }
  Hand(packet);
}

// Handles one ENet event under the state lock. The connection entry is looked up by peer; its
// presence at a connect event tells an attempt made by Connect from an incoming connection.
void NetPeer::State::HandleEvent(const ENetEvent& event) {
  ENetPeer* peer = event.peer;
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
      auto found = connections.find(peer);
      const uint64_t now = NetTimeMs();
      if (found != connections.end()) {
        // Ours: the handshake starts with the other side's challenge.
        found->second.phase = ConnectionPhase::kAwaitingChallenge;
        found->second.phaseStartMs = now;
        return;
      }
      // Creates the entry, whose default phase is kEnetConnecting. The refusal paths below set the
      // phase to kRefused before they return.
      Connection& connection = connections[peer];
      connection.peer = peer;
      connection.address = FromEnet(peer->address);
      connection.outgoing = false;
      connection.phaseStartMs = now;
      if (event.data != kConnectMarker) {
        LogRefusal("a connection that is not of this layer", connection.address);
        connection.phase = ConnectionPhase::kRefused;
        // ENet raises no disconnect event after this call, so the entry is erased here.
        // `connection` must not be used after the erase.
        enet_peer_disconnect_now(peer, 0);
        connections.erase(peer);
        return;
      }
      // The new entry is not part of this count, because its phase is still kEnetConnecting. With
      // a limit of 4 and 3 taken the connection is let in; with 4 taken it is refused.
      if (IncomingCount() >= maxIncoming) {
        Refuse(connection, RefuseReason::kNoFreeSlots);
        return;
      }
      connection.phase = ConnectionPhase::kAwaitingResponse;
      // Without unpredictable bytes an old proof could be played back, so the connection is
      // dropped rather than given a weak challenge. No refusal message is sent; the other side
      // learns of it through the disconnect.
      if (RAND_bytes(connection.challenge.data(), static_cast<int>(connection.challenge.size())) != 1) {
        ORRERY_ERROR("Network: no random bytes for a handshake challenge; the connection is refused");
        connection.phase = ConnectionPhase::kRefused;
        enet_peer_disconnect_later(peer, 0);
        return;
      }
      HandshakeChallenge challenge;
      challenge.uniqueId = uniqueId;
      challenge.challenge = connection.challenge;
      // Tells the connecting side the address its packets come from.
      challenge.seenIp = connection.address.ip;
      challenge.seenPort = connection.address.port;
      challenge.timeMs = now;
      if (securityEnabled) {
        if (!GenerateX25519KeyPair(connection.ownKey)) {
          ORRERY_ERROR("Network: no key pair for a sealed connection; the connection is refused");
          connection.phase = ConnectionPhase::kRefused;
          enet_peer_disconnect_later(peer, 0);
          return;
        }
        challenge.security = 1;
        challenge.publicKey = connection.ownKey.publicKey;
      }
      // Kept so that HandleHandshake can check the echo in the response and measure the round
      // trip.
      connection.challengeTimeMs = now;
      SendHandshake(peer, WriteChallenge(challenge));
      return;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
      auto found = connections.find(peer);
      if (found != connections.end()) {
        if (event.channelID == kHandshakeChannel) {
          HandleHandshake(found->second, event.packet->data, event.packet->dataLength);
        } else if (event.channelID == kProgramChannel) {
          HandleProgramData(found->second, event.packet->data, event.packet->dataLength);
        }
      }
      // The receiver of an ENet packet has to destroy it. The handlers have copied what they keep,
      // and a packet on another channel or from an unknown peer is dropped here as well.
      enet_packet_destroy(event.packet);
      return;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
      auto found = connections.find(peer);
      if (found == connections.end()) return;
      Connection& connection = found->second;
      // One notice at most for each connection. A connected peer that closed on purpose sends
      // kDisconnectClosed; any other value, such as that of a time-out, counts as a lost
      // connection. Of the unfinished ones only outgoing attempts are reported, since the program
      // never heard of the incoming ones.
      if (!connection.noticeGiven) {
        if (connection.phase == ConnectionPhase::kConnected) {
          Notice(event.data == kDisconnectClosed ? kNoticeDisconnected : kNoticeConnectionLost, connection);
        } else if (connection.outgoing) {
          Notice(kNoticeConnectionFailed, connection);
        }
      }
      connections.erase(found);
      return;
    }
    case ENET_EVENT_TYPE_NONE: return;
  }
}

// Ends connections that have stayed too long in a handshake phase or in kRefused. kEnetConnecting
// is left out: ENet's own time-out, set in Connect, ends that phase and leads to a disconnect
// event.
void NetPeer::State::DropStaleHandshakes() {
  const uint64_t now = NetTimeMs();
  for (auto it = connections.begin(); it != connections.end();) {
    Connection& connection = it->second;
    const bool handshaking = connection.phase == ConnectionPhase::kAwaitingChallenge ||
                             connection.phase == ConnectionPhase::kAwaitingAccept ||
                             connection.phase == ConnectionPhase::kAwaitingResponse ||
                             connection.phase == ConnectionPhase::kRefused;
    if (handshaking && now - connection.phaseStartMs > kHandshakeTimeoutMs) {
      if (connection.outgoing && !connection.noticeGiven) Notice(kNoticeConnectionFailed, connection);
      LogRefusal("a handshake that did not finish in time", connection.address);
      // Told at once (not acknowledged), so the other side need not wait for
      // its own time-out.
      enet_peer_disconnect_now(connection.peer, 0);
      // ENet raises no event for an immediate disconnect, so the entry has to go here. erase
      // returns the next entry, which keeps the loop's iterator valid.
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

// Sends a time probe on each connected entry once per kClockRefreshIntervalMs, because two clocks
// drift apart over a long session. The reply is taken up in HandleHandshake.
void NetPeer::State::RefreshClocks() {
  const uint64_t now = NetTimeMs();
  for (auto& [peer, connection] : connections) {
    if (connection.phase != ConnectionPhase::kConnected) continue;
    if (connection.lastProbeMs == 0) connection.lastProbeMs = now;  // the handshake just measured it
    if (now - connection.lastProbeMs < kClockRefreshIntervalMs) continue;
    // A probe gone unanswered is replaced by the next one.
    connection.lastProbeMs = now;
    // 0 means that no probe is outstanding, so a time of 0 is replaced by 1. The same value is
    // sent and remembered, since the reply is compared with it.
    connection.outstandingProbeMs = now == 0 ? 1 : now;
    SendHandshake(connection, WriteTimeProbe(connection.outstandingProbeMs));
  }
}

// One pass over the socket, with the state lock held by the caller. The housekeeping comes after
// the events, so a message that has already arrived counts before its handshake is judged too old.
// The flush sends what the handlers queued without waiting for another pass.
void NetPeer::State::ServiceOnce() {
  ENetEvent event;
  // Bounded, so that a flood cannot hold the lock from the main thread.
  for (int i = 0; i < 1024; ++i) {
    const int result = enet_host_service(host, &event, 0);
    if (result <= 0) break;
    HandleEvent(event);
  }
  DropStaleHandshakes();
  RefreshClocks();
  enet_host_flush(host);
}

void* NetPeer::State::ServiceEntry(void* self) {
  static_cast<State*>(self)->ServiceLoop();
  return nullptr;
}

// Body of the service thread. The host pointer is read without the lock for the wait; that holds
// because Startup sets it before the thread starts and Shutdown destroys the host after the thread
// has ended. The stop flag is looked at once per round, so stopping can take about one interval.
void NetPeer::State::ServiceLoop() {
  while (!stop.load(std::memory_order_acquire)) {
    // Wait for a datagram (or the interval) without holding the lock, so
    // that sends from the main thread go out at once.
    // While the main thread services the socket in its own Receive calls,
    // waking for every datagram would only contend with it for the lock: the
    // thread then sleeps its interval and services as a fallback.
    const uint64_t sinceMain = NetTimeMs() - lastReceiveServiceMs.load(std::memory_order_relaxed);
    // With an interval of 10 ms and a last pass by Receive 3 ms ago the thread sleeps; once
    // Receive has been quiet for 10 ms or more it waits on the socket instead.
    if (sinceMain < intervalMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    } else {
      enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
      enet_socket_wait(host->socket, &condition, intervalMs);
    }
    PlatformMutexLock lock(mutex);
    ServiceOnce();
  }
}

NetPeer::NetPeer() : state_(std::make_unique<State>()) {}

// With a block time of 0 the closing messages are sent once and their acknowledgement is not
// awaited.
NetPeer::~NetPeer() { Shutdown(0); }

// Opens the socket and starts the service thread. Everything that can fail comes before the shared
// state is touched, so after a false answer the peer is still stopped and can be started again.
bool NetPeer::Startup(int32_t maxConnections, int32_t sleepMs, const NetSocketDescriptor& socket,
                      int32_t /*threadPriority*/) {
  State& s = *state_;
  if (s.host != nullptr) {
    ORRERY_ERROR("Network: the peer is already started");
    return false;
  }
  if (maxConnections < 1 || maxConnections > kMaxPeerSlots) {
    ORRERY_ERROR("Network: start-up asked for a connection count outside the supported range");
    return false;
  }
  if (!EnsureEnet()) {
    ORRERY_ERROR("Network: ENet could not be initialised");
    return false;
  }
  ENetAddress address;
  // Listens on all local addresses unless the descriptor names one. A name is not looked up here;
  // it has to be dotted text.
  address.host = ENET_HOST_ANY;
  address.port = socket.port;
  if (!socket.host.empty()) {
    NetAddress local;
    if (!local.Parse(socket.host)) {
      ORRERY_ERROR("Network: the socket's local address is not dotted text");
      return false;
    }
    address.host = htonl(local.ip);
  }
  // The two zeros set no bandwidth limit in either direction.
  ENetHost* host = enet_host_create(&address, static_cast<size_t>(maxConnections), kChannelCount, 0, 0);
  if (host == nullptr) {
    ORRERY_ERROR("Network: the socket could not be opened");
    return false;
  }
  // Room for the seal of a largest message.
  host->maximumPacketSize = kMaxPacketBytes + kSealOverheadBytes;
  host->maximumWaitingData = kMaxWaitingDataBytes;
  // Both ends have to use the same checksum, since ENet drops a datagram whose checksum does not
  // fit. CarriesOversizedFragment allows for these 4 bytes too.
  host->checksum = enet_crc32;
  host->intercept = &InterceptDatagram;
  {
    // Registered before the thread starts, so that the first datagram already finds its state.
    std::lock_guard<std::mutex> registry(gInterceptLock);
    gInterceptPeers[host] = &s;
  }
  ENetAddress bound;
  // Asks the socket for its real address: with port 0 the system picks the port, and OwnAddress
  // should report the one in use.
  if (enet_socket_get_address(host->socket, &bound) == 0) host->address = bound;
  PlatformMutexLock lock(s.mutex);
  s.host = host;
  s.ownAddress = FromEnet(host->address);
  s.maxPeers = maxConnections;
  // Each start begins by taking no incoming connections. A limit set before start-up is lost, so
  // SetMaximumIncomingConnections has to be called afterwards.
  s.maxIncoming = 0;
  s.uniqueId = RandomId();
  // At least 1 ms, so that the thread does not spin, and at most kMaxServiceIntervalMs. The same
  // interval bounds how long a stop waits for the thread.
  s.intervalMs = static_cast<uint32_t>(std::clamp<int32_t>(sleepMs, 1, static_cast<int32_t>(kMaxServiceIntervalMs)));
  // Shutdown left the flag set; it must be cleared before the thread starts or the loop would end
  // at once.
  s.stop.store(false, std::memory_order_release);
  s.thread.SetName("network service");
  s.thread.Start(&State::ServiceEntry, &s);
  return true;
}

// Stops the thread, closes the connections and frees the host, in that order. Calling it on a
// stopped peer does nothing, so the destructor can call it in any case. Packets still queued are
// discarded, and closing gives no notices to the program.
void NetPeer::Shutdown(uint32_t blockMs, uint8_t /*channel*/, int32_t /*priority*/) {
  State& s = *state_;
  if (s.host == nullptr) return;
  s.stop.store(true, std::memory_order_release);
  // Waits before taking the lock: the thread needs the lock to finish its round, and waiting with
  // it held could block for ever.
  s.thread.WaitForExit(true);
  PlatformMutexLock lock(s.mutex);
  bool anyConnected = false;
  for (auto& [peer, connection] : s.connections) {
    if (connection.phase == ConnectionPhase::kConnected) {
      enet_peer_disconnect(peer, kDisconnectClosed);
      anyConnected = true;
    } else {
      // An unfinished connection is dropped without telling the other side, and it does not make
      // the wait below longer.
      enet_peer_reset(peer);
    }
  }
  enet_host_flush(s.host);
  // Give the closing notices time to be acknowledged, so that the other
  // sides see a closed connection rather than a lost one.
  const uint64_t deadline = NetTimeMs() + std::min(blockMs, kMaxShutdownBlockMs);
  ENetEvent event;
  // Serves the socket here, as the thread is gone. Incoming data is thrown away but still has to
  // be destroyed. The flag is worked out anew in each round, so the loop ends early once no peer
  // is waiting, and at the deadline in any case.
  while (anyConnected && NetTimeMs() < deadline) {
    const int result = enet_host_service(s.host, &event, 5);
    if (result < 0) break;
    if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    if (result > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT) s.connections.erase(event.peer);
    anyConnected = false;
    for (auto& [peer, connection] : s.connections) {
      if (peer->state != ENET_PEER_STATE_DISCONNECTED && peer->state != ENET_PEER_STATE_ZOMBIE) anyConnected = true;
    }
  }
  s.connections.clear();
  {
    std::lock_guard<std::mutex> registry(gInterceptLock);
    // Taken out before the host is destroyed, so the registry never holds a freed host's address,
    // which a later host could be given again.
    gInterceptPeers.erase(s.host);
  }
  s.pendingPings.clear();
  enet_host_destroy(s.host);
  s.host = nullptr;
  {
    // Clears what the program has not fetched. Packets it already holds are not touched and still
    // have to come back through ReleasePacket.
    PlatformMutexLock received(s.receivedMutex);
    for (NetPacket* packet : s.received) delete packet;
    s.received.clear();
  }
  s.ownAddress = NetAddress::Unassigned();
  s.maxPeers = 0;
}

bool NetPeer::IsActive() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->host != nullptr;
}

// Starts an attempt and returns without waiting for its outcome. True means that the request is on
// its way or that the address is already connected; success or failure follows as a notice.
bool NetPeer::Connect(const std::string& host, uint16_t port, const void* password, size_t passwordLength,
                      uint32_t /*socketIndex*/, uint32_t attempts, uint32_t attemptIntervalMs,
                      uint32_t /*timeoutMs*/) {
  State& s = *state_;
  NetAddress target;
  // Names go through the diagnostics' resolver (never ENet's own lookup),
  // before the lock: a lookup may take a while.
  if (!ResolveHost(host, target)) {
    ORRERY_ERROR("Network: connect was given a host that could not be resolved");
    return false;
  }
  PlatformMutexLock lock(s.mutex);
  if (s.host == nullptr) return false;
  target.port = port;
  if (passwordLength > kMaxPasswordBytes || (passwordLength != 0 && password == nullptr)) {
    ORRERY_ERROR("Network: the connection password is too long");
    return false;
  }
  // One entry per address. An existing connection is answered with a notice and not opened twice.
  if (Connection* existing = s.Find(target)) {
    if (existing->phase == ConnectionPhase::kConnected) {
      s.Notice(kNoticeAlreadyConnected, *existing);
      return true;
    }
    return false;  // an attempt is under way
  }
  ENetAddress address = ToEnet(target);
  ENetPeer* peer = enet_host_connect(s.host, &address, kChannelCount, kConnectMarker);
  if (peer == nullptr) return false;
  // The span of the whole attempt: 6 attempts at 500 ms give up after 3000 ms. Zeros are raised to
  // 1, because ENet would read a time-out of 0 as its own default.
  const uint32_t giveUpMs = std::max<uint32_t>(1, attempts) * std::max<uint32_t>(1, attemptIntervalMs);
  // ENet resends the connection request with its own back-off; the attempt
  // as a whole ends after the asked attempts' span.
  enet_peer_timeout(peer, 0, giveUpMs, giveUpMs);
  // The entry must exist before the connect event arrives, since HandleEvent takes a peer without
  // one for incoming. The lock is held from enet_host_connect up to here, so no service pass can
  // come between.
  Connection& connection = s.connections[peer];
  connection.peer = peer;
  connection.address = target;
  connection.outgoing = true;
  connection.phase = ConnectionPhase::kEnetConnecting;
  connection.phaseStartMs = NetTimeMs();
  if (passwordLength != 0) connection.password.assign(static_cast<const char*>(password), passwordLength);
  enet_host_flush(s.host);
  return true;
}

// Closes one connection at the program's own request, so no notice is queued for it.
void NetPeer::CloseConnection(const NetAddress& address, bool sendNotice, uint8_t /*channel*/,
                              int32_t /*priority*/) {
  State& s = *state_;
  PlatformMutexLock lock(s.mutex);
  if (s.host == nullptr) return;
  Connection* connection = s.Find(address);
  if (connection == nullptr) return;
  ENetPeer* peer = connection->peer;
  if (sendNotice) {
    // Carries the value that the other side's HandleEvent turns into "disconnected" instead of
    // "connection lost".
    enet_peer_disconnect(peer, kDisconnectClosed);
    enet_host_flush(s.host);
    connection->noticeGiven = true;
    connection->phase = ConnectionPhase::kRefused;
  } else {
    // The silent way: the other side is told nothing and notices by its own time-out. ENet raises
    // no event for a reset, so the entry is erased here.
    enet_peer_reset(peer);
    s.connections.erase(peer);
  }
}

uint64_t NetPeer::ProgramBytesSent() const { return state_->programBytesSent.load(std::memory_order_relaxed); }

uint64_t NetPeer::ProgramBytesReceived() const {
  return state_->programBytesReceived.load(std::memory_order_relaxed);
}

bool NetPeer::IsConnected(const NetAddress& address) const {
  PlatformMutexLock lock(state_->mutex);
  const Connection* connection = state_->Find(address);
  return connection != nullptr && connection->phase == ConnectionPhase::kConnected;
}

bool NetPeer::Send(const NetBitStream& stream, int32_t priority, int32_t reliability, uint8_t channel,
                   const NetAddress& address, bool broadcast) {
  return Send(stream.Data(), stream.ByteCount(), priority, reliability, channel, address, broadcast);
}

// Sends to one connection or, with `broadcast`, to the connected ones except `address`, which lets
// a message be passed on without going back to its sender. The program has channel 0 alone. The
// first byte is not checked against the notice ids here; the receiving side drops such a packet.
bool NetPeer::Send(const uint8_t* data, size_t length, int32_t /*priority*/, int32_t reliability, uint8_t channel,
                   const NetAddress& address, bool broadcast) {
  State& s = *state_;
  if (data == nullptr || length == 0 || length > kMaxPacketBytes || channel != 0) return false;
  PlatformMutexLock lock(s.mutex);
  if (s.host == nullptr) return false;
  bool sent = false;
  if (broadcast) {
    for (auto& [peer, connection] : s.connections) {
      if (connection.phase != ConnectionPhase::kConnected || connection.address == address) continue;
      // SendTo stands first, so a success on one connection does not skip the send to the next.
      // The answer is true if at least one was queued.
      sent = s.SendTo(connection, data, length, reliability) || sent;
    }
  } else {
    Connection* connection = s.Find(address);
    if (connection == nullptr || connection->phase != ConnectionPhase::kConnected) return false;
    sent = s.SendTo(*connection, data, length, reliability);
  }
  // Puts the packets on the wire now rather than at the next service pass.
  enet_host_flush(s.host);
  return sent;
}

// Attaching the same plug-in twice has no effect. OnAttach is called after the lock is released,
// so the plug-in may use the peer from there. The peer keeps a plain pointer and does not delete
// it.
void NetPeer::AttachPlugin(NetPlugin* plugin) {
  if (plugin == nullptr) return;
  {
    PlatformMutexLock lock(state_->pluginsMutex);
    auto& plugins = state_->plugins;
    if (std::find(plugins.begin(), plugins.end(), plugin) != plugins.end()) return;
    plugins.push_back(plugin);
    state_->pluginCount.store(plugins.size(), std::memory_order_release);
  }
  plugin->OnAttach(*this);
}

// OnDetach is called only for a plug-in that was in the list, and outside the lock, like OnAttach.
void NetPeer::DetachPlugin(NetPlugin* plugin) {
  {
    PlatformMutexLock lock(state_->pluginsMutex);
    auto& plugins = state_->plugins;
    auto found = std::find(plugins.begin(), plugins.end(), plugin);
    if (found == plugins.end()) return;
    plugins.erase(found);
    state_->pluginCount.store(plugins.size(), std::memory_order_release);
  }
  plugin->OnDetach(*this);
}

// Lets a plug-in put a packet in front of the program. It goes straight into the queue without the
// id check of HandleProgramData, so notice ids pass here.
void NetPeer::PostPluginNotice(const uint8_t* data, size_t size, const NetAddress& sender, NetUniqueId senderId) {
  if (data == nullptr || size == 0 || size > kMaxPacketBytes) return;
  NetPacket* packet = state_->NewPacket();
  packet->sender = sender;
  packet->senderId = senderId;
  packet->data.assign(data, data + size);
  packet->bitLength = size * 8;
  state_->Hand(packet);
}

// Returns the next packet or null. The packet belongs to the caller until it is given back through
// ReleasePacket. The attached plug-ins are updated first and then offered each packet before the
// program sees it.
NetPacket* NetPeer::Receive() {
  std::vector<NetPlugin*> plugins;
  if (state_->pluginCount.load(std::memory_order_acquire) != 0) {
    PlatformMutexLock lock(state_->pluginsMutex);
    // Works on a copy, so a plug-in may attach or detach others while the loops below run.
    plugins = state_->plugins;
  }
  // Plug-ins run outside the lock: they may send.
  for (NetPlugin* plugin : plugins) plugin->Update(*this);
  bool serviced = false;
  while (true) {
    NetPacket* packet = nullptr;
    {
      PlatformMutexLock lock(state_->receivedMutex);
      if (!state_->received.empty()) {
        packet = state_->received.front();
        state_->received.pop_front();
      }
    }
    if (packet == nullptr) {
      // Nothing waits: when the service thread is not in a pass of its own,
      // the socket is serviced here once, so that a datagram that has
      // arrived is handed over at once rather than after the service thread
      // has woken for it.
      if (serviced || !state_->mutex.TryLock()) return nullptr;
      if (state_->host != nullptr) {
        state_->ServiceOnce();
        // Tells the service thread that the socket was just served, so it sleeps its interval
        // instead of competing for the lock.
        state_->lastReceiveServiceMs.store(NetTimeMs(), std::memory_order_relaxed);
      }
      state_->mutex.Unlock();
      serviced = true;
      continue;
    }
    bool taken = false;
    // The first plug-in to claim a packet ends the search. The packet is recycled and the loop
    // looks for another one, so a claimed packet does not end the call with null.
    for (NetPlugin* plugin : plugins) {
      if (plugin->OnReceive(*this, *packet)) {
        taken = true;
        break;
      }
    }
    if (!taken) return packet;
    state_->Recycle(packet);
  }
}

void NetPeer::ReleasePacket(NetPacket* packet) {
  if (packet != nullptr) state_->Recycle(packet);
}

// A length of 0 or a null pointer removes the password. A change applies to responses that arrive
// from now on; peers already connected stay.
void NetPeer::SetIncomingPassword(const void* password, size_t length) {
  PlatformMutexLock lock(state_->mutex);
  if (length > kMaxPasswordBytes) {
    ORRERY_ERROR("Network: the incoming password is too long; it is not changed");
    return;
  }
  if (length == 0 || password == nullptr) {
    state_->incomingPassword.clear();
  } else {
    state_->incomingPassword.assign(static_cast<const char*>(password), length);
  }
}

std::string NetPeer::GetIncomingPassword() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->incomingPassword;
}

// Lowering the limit closes nothing; it is looked at when a new connection comes in. A negative
// count becomes 0.
void NetPeer::SetMaximumIncomingConnections(int32_t count) {
  PlatformMutexLock lock(state_->mutex);
  state_->maxIncoming = std::max<int32_t>(0, count);
}

int32_t NetPeer::GetMaximumIncomingConnections() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->maxIncoming;
}

// Counts both directions, but finished handshakes only.
int32_t NetPeer::NumberOfConnections() const {
  PlatformMutexLock lock(state_->mutex);
  int32_t count = 0;
  for (const auto& [peer, connection] : state_->connections) {
    if (connection.phase == ConnectionPhase::kConnected) ++count;
  }
  return count;
}

// The number of slots ENet was started with, and 0 while stopped.
int32_t NetPeer::MaximumPeers() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->host != nullptr ? static_cast<int32_t>(state_->host->peerCount) : 0;
}

NetAddress NetPeer::OwnAddress() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->ownAddress;
}

// The address under which `other` sees this peer, as told during the handshake. Unassigned until
// the connection is finished.
NetAddress NetPeer::ExternalAddress(const NetAddress& other) const {
  PlatformMutexLock lock(state_->mutex);
  const Connection* connection = state_->Find(other);
  if (connection == nullptr || connection->phase != ConnectionPhase::kConnected) return NetAddress::Unassigned();
  return connection->externalAddress;
}

NetUniqueId NetPeer::OwnUniqueId() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->host != nullptr ? NetUniqueId{state_->uniqueId} : NetUniqueId::Unassigned();
}

NetUniqueId NetPeer::UniqueIdOf(const NetAddress& address) const {
  PlatformMutexLock lock(state_->mutex);
  const Connection* connection = state_->Find(address);
  if (connection == nullptr || connection->phase != ConnectionPhase::kConnected) return NetUniqueId::Unassigned();
  return connection->otherId;
}

// ENet's running estimate of the round trip in milliseconds, or -1 without a finished connection.
// It is separate from the round trips used for the clock offset.
int32_t NetPeer::PingTime(const NetAddress& address) const {
  PlatformMutexLock lock(state_->mutex);
  const Connection* connection = state_->Find(address);
  if (connection == nullptr || connection->phase != ConnectionPhase::kConnected) return -1;
  return static_cast<int32_t>(connection->peer->roundTripTime);
}

// The other clock minus ours, last measured by the handshake or a time reply. `offset` is left
// alone when the answer is false.
bool NetPeer::ClockOffsetMs(const NetAddress& address, int64_t& offset) const {
  PlatformMutexLock lock(state_->mutex);
  const Connection* connection = state_->Find(address);
  if (connection == nullptr || connection->phase != ConnectionPhase::kConnected) return false;
  offset = connection->clockOffsetMs;
  return true;
}

// Registering a name again replaces its handler. An empty handler is refused, because
// HandleCallPacket calls what it finds without a further test.
bool NetPeer::RegisterCall(const std::string& name, NetCallHandler handler) {
  if (name.empty() || name.size() > kMaxCallNameBytes || !handler) {
    ORRERY_ERROR("Network: a named call was registered with an empty or too long name");
    return false;
  }
  PlatformMutexLock lock(state_->mutex);
  state_->callHandlers[name] = std::move(handler);
  return true;
}

void NetPeer::UnregisterCall(const std::string& name) {
  PlatformMutexLock lock(state_->mutex);
  state_->callHandlers.erase(name);
}

bool NetPeer::Call(const std::string& name, const NetBitStream& arguments, int32_t priority, int32_t reliability,
                   uint8_t channel, const NetAddress& address, bool broadcast, bool timestamp) {
  std::vector<uint8_t> bytes;
  // The current time is passed in any case but written only when `timestamp` is set. It is in this
  // side's clock; HandleProgramData on the other side converts it.
  if (!WriteNamedCall(bytes, name, arguments.Data(), arguments.BitCount(), timestamp, NetTimeMs())) {
    ORRERY_ERROR("Network: a named call with an empty or too long name is not sent");
    return false;
  }
  return Send(bytes.data(), bytes.size(), priority, reliability, channel, address, broadcast);
}

// Like Call, with the header id and the final address in front. Byte 0 is then the header id, so a
// timestamp sits 7 bytes further on and is not converted on arrival.
bool NetPeer::CallWithRelayHeader(const std::string& name, const NetBitStream& arguments, int32_t priority,
                                  int32_t reliability, uint8_t channel, const NetAddress& address, bool broadcast,
                                  bool timestamp, uint8_t headerId, const NetAddress& finalAddress) {
  std::vector<uint8_t> bytes;
  if (!WriteRelayedNamedCall(bytes, headerId, finalAddress, name, arguments.Data(), arguments.BitCount(), timestamp,
                             NetTimeMs())) {
    ORRERY_ERROR("Network: a named call with an empty or too long name is not sent");
    return false;
  }
  return Send(bytes.data(), bytes.size(), priority, reliability, channel, address, broadcast);
}

// Runs the handler for a call packet that the program has received. Null means that it was called;
// otherwise the fixed text says why not. The arguments point into `data`, so they are valid during
// the handler only.
const char* NetPeer::HandleCallPacket(const uint8_t* data, size_t length, const NetAddress& sender) {
  if (data == nullptr) return "no named call";
  NamedCallFrame frame;
  if (const char* fault = ReadNamedCall(data, length, frame)) return fault;
  NetCallHandler handler;
  {
    PlatformMutexLock lock(state_->mutex);
    auto found = state_->callHandlers.find(frame.name);
    if (found == state_->callHandlers.end()) return "a named call to a name that has no handler";
    // Copied, so that the handler stays alive even if its name is unregistered or replaced once
    // the lock is gone.
    handler = found->second;
  }
  // Outside the lock: the handler may send.
  handler(frame.arguments, frame.argumentBits, sender, frame.hasTimestamp ? frame.timestampMs : 0, frame.name);
  return nullptr;
}

// Sets the number of probes still let through; it replaces the old budget and does not add to it.
// 0 or less stops them.
void NetPeer::AcceptProbes(int32_t count) {
  PlatformMutexLock lock(state_->mutex);
  state_->probeBudget = count < 0 ? 0 : count;
}

// Sends a probe outside any connection. True means that the socket took it, not that it arrived.
bool NetPeer::SendProbe(const NetAddress& address, uint64_t token) {
  State& s = *state_;
  PlatformMutexLock lock(s.mutex);
  if (s.host == nullptr) return false;
  const std::vector<uint8_t> probe = WriteUnconnected(UnconnectedKind::kProbe, token);
  ENetAddress target = ToEnet(address);
  ENetBuffer buffer;
  buffer.data = const_cast<uint8_t*>(probe.data());
  buffer.dataLength = probe.size();
  return enet_socket_send(s.host->socket, &target, &buffer, 1) > 0;
}

// Sends a ping that needs no connection. A matching answer arrives as kNoticePong; nothing is
// reported when none comes.
bool NetPeer::Ping(const std::string& host, uint16_t port) {
  State& s = *state_;
  NetAddress target;
  if (!ResolveHost(host, target)) {
    ORRERY_ERROR("Network: a ping was given a host that could not be resolved");
    return false;
  }
  PlatformMutexLock lock(s.mutex);
  if (s.host == nullptr) return false;
  target.port = port;
  uint64_t token = 0;
  if (RAND_bytes(reinterpret_cast<uint8_t*>(&token), sizeof token) != 1) return false;
  // The oldest ping makes room for the new one, so the list stays bounded. An answer to a ping
  // pushed out this way is treated as one that was not sent.
  if (s.pendingPings.size() >= kMaxPendingPings) s.pendingPings.pop_front();
  // Entered before the send, under the lock, so a quick answer finds its entry.
  s.pendingPings.push_back(PendingPing{target, token, NetTimeMs()});
  const std::vector<uint8_t> ping = WriteUnconnected(UnconnectedKind::kPing, token);
  ENetBuffer buffer;
  buffer.data = const_cast<uint8_t*>(ping.data());
  buffer.dataLength = ping.size();
  const ENetAddress address = ToEnet(target);
  return enet_socket_send(s.host->socket, &address, &buffer, 1) == static_cast<int>(ping.size());
}

// Allowed only while stopped: a handshake reads the setting at several steps, and a change between
// them would leave the two sides with different ideas of it.
bool NetPeer::EnableSecurity() {
  PlatformMutexLock lock(state_->mutex);
  if (state_->host != nullptr) {
    ORRERY_ERROR("Network: security cannot be switched while the peer is active");
    return false;
  }
  state_->securityEnabled = true;
  return true;
}

bool NetPeer::DisableSecurity() {
  PlatformMutexLock lock(state_->mutex);
  if (state_->host != nullptr) {
    ORRERY_ERROR("Network: security cannot be switched while the peer is active");
    return false;
  }
  state_->securityEnabled = false;
  return true;
}

bool NetPeer::IsSecurityEnabled() const {
  PlatformMutexLock lock(state_->mutex);
  return state_->securityEnabled;
}

// Gives out the keys once they are in force, which on the connecting side is already the case
// while it waits for the accept.
bool NetPeer::SessionKeysForTesting(const NetAddress& address, std::array<uint8_t, 32>& sending,
                                    std::array<uint8_t, 32>& receiving) const {
  PlatformMutexLock lock(state_->mutex);
  const Connection* connection = state_->Find(address);
  if (connection == nullptr || !connection->sealed) return false;
  sending = connection->sendKey;
  receiving = connection->receiveKey;
  return true;
}

// Applies to connections that finish their handshake later; those already connected keep their
// value. The minimum is 1 because ENet takes 0 as its own default.
void NetPeer::SetSilenceTimeoutMs(uint32_t ms) {
  PlatformMutexLock lock(state_->mutex);
  state_->silenceTimeoutMs = std::max<uint32_t>(1, ms);
}

}  // namespace orrery::net

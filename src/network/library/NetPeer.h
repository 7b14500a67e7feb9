// A peer of the networking layer: one UDP socket serviced by ENet on a
// thread of its own, with our handshake, notices and timestamps on top.
//
// How the program's delivery kinds map onto ENet (the program's channel 0
// is one ENet channel; the handshake runs on another of the layer's own):
//
//   reliability | ENet delivery
//   ------------+---------------------------------------------------------
//        3      | reliable (ENet's reliable packets are ordered)
//        2      | reliable, the same (ordered: a stronger promise)
//        1      | unreliable sequenced (a later packet is never followed by
//               | an earlier one; late ones are dropped)
//        0      | unsequenced
//
// Priorities have no ENet counterpart and are ignored. Broadcast reaches
// every connection whose handshake finished, except the excluded address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/library/NetAddress.h"
#include "network/library/NetBitStream.h"

namespace orrery::net {

enum NetReliability : int32_t {
  kUnsequenced = 0,
  kUnreliableSequenced = 1,
  kReliable = 2,
  kReliableOrdered = 3,
};

// ENet's packet flags for a reliability (the table above); false for a
// reliability outside 0..3.
bool EnetFlagsForReliability(int32_t reliability, uint32_t& flags);

struct NetSocketDescriptor {
  uint16_t port = 0;  // 0: a port the system picks
  std::string host;   // dotted local address to bind; empty: any
};

// The id of a probe datagram as the program gets it: the id, then the
// probe's 8 token bytes; such a packet has `unconnected` set (a connection's
// packet never has).
inline constexpr uint8_t kProbePacketId = 173;

struct NetPacket {
  NetAddress sender;
  NetUniqueId senderId;
  std::vector<uint8_t> data;
  size_t bitLength = 0;
  bool unconnected = false;
  size_t Length() const { return data.size(); }
};

// A named call's handler: the argument bytes and bit count, the sender, the
// call's time in the receiver's clock (0 when the call carried none) and the
// name.
using NetCallHandler = std::function<void(const uint8_t* data, size_t bitCount, const NetAddress& sender,
                                          uint64_t timestampMs, const std::string& name)>;

// The layer's millisecond clock: 64-bit, monotonic, counted from the first
// use in this process. Its seconds form is the network time.
uint64_t NetTimeMs();
double NetTimeSeconds();

class NetPeer;

// The frame the layer's plug-ins (NAT traversal, NAT-type detection, the
// table client) are built on. A plug-in sees every packet on the main
// thread before the program does, and may take it.
class NetPlugin {
 public:
  virtual ~NetPlugin() = default;
  virtual void OnAttach(NetPeer& /*peer*/) {}
  virtual void OnDetach(NetPeer& /*peer*/) {}
  // Once per Receive call, before any packet: the plug-in's periodic work.
  virtual void Update(NetPeer& /*peer*/) {}
  // True takes the packet: the program never sees it.
  virtual bool OnReceive(NetPeer& /*peer*/, const NetPacket& /*packet*/) { return false; }
};

class NetPeer {
 public:
  NetPeer();
  ~NetPeer();
  NetPeer(const NetPeer&) = delete;
  NetPeer& operator=(const NetPeer&) = delete;

  // maxConnections is ENet's peer count; the incoming limit starts at 0
  // (nothing listens unless code asks). threadPriority -99999 is the
  // default.
  bool Startup(int32_t maxConnections, int32_t sleepMs, const NetSocketDescriptor& socket,
               int32_t threadPriority = -99999);
  // Closes every connection with a notice, waits up to blockMs for the
  // other sides to take it, then closes the socket.
  void Shutdown(uint32_t blockMs, uint8_t channel = 0, int32_t priority = 0);
  bool IsActive() const;

  // host is dotted text or a name (resolved by ResolveHostToIPv4Text).
  // False when refused: not active, bad host, an attempt to that address
  // already under way, or no slot free.
  bool Connect(const std::string& host, uint16_t port, const void* password, size_t passwordLength,
               uint32_t socketIndex = 0, uint32_t attempts = 12, uint32_t attemptIntervalMs = 500,
               uint32_t timeoutMs = 0);
  void CloseConnection(const NetAddress& address, bool sendNotice, uint8_t channel = 0, int32_t priority = 0);
  bool IsConnected(const NetAddress& address) const;

  bool Send(const NetBitStream& stream, int32_t priority, int32_t reliability, uint8_t channel,
            const NetAddress& address, bool broadcast);
  bool Send(const uint8_t* data, size_t length, int32_t priority, int32_t reliability, uint8_t channel,
            const NetAddress& address, bool broadcast);

  // The bytes of the program's messages this peer has handed to its
  // connections and taken from them since it was made: what Send and the
  // named calls carried (a message to several connections counts for each),
  // not the layer's own handshake, time probes and pings, nor ENet's
  // acknowledgements and headers. They keep counting across start-ups.
  uint64_t ProgramBytesSent() const;
  uint64_t ProgramBytesReceived() const;

  // One waiting packet or null; every packet goes back through
  // ReleasePacket. With none waiting, and the service thread not in a pass
  // of its own, the socket is serviced once on the calling thread, so that a
  // datagram that has arrived is handed over without waiting for the
  // service thread to wake. While Receive keeps servicing, the service
  // thread sleeps its interval between passes rather than waking for every
  // datagram; once Receive has not serviced for an interval it waits on the
  // socket again.
  NetPacket* Receive();
  void ReleasePacket(NetPacket* packet);

  // An empty password clears it.
  void SetIncomingPassword(const void* password, size_t length);
  std::string GetIncomingPassword() const;
  void SetMaximumIncomingConnections(int32_t count);
  int32_t GetMaximumIncomingConnections() const;
  // Connections whose handshake finished.
  int32_t NumberOfConnections() const;
  int32_t MaximumPeers() const;
  NetAddress OwnAddress() const;
  // This peer's address as the other side of a connection sees it; the
  // unassigned value without such a connection.
  NetAddress ExternalAddress(const NetAddress& other) const;
  NetUniqueId OwnUniqueId() const;
  NetUniqueId UniqueIdOf(const NetAddress& address) const;
  // The round trip ENet measures, or -1 without a connection.
  int32_t PingTime(const NetAddress& address) const;
  // The other side's clock minus this one's, measured in the handshake.
  bool ClockOffsetMs(const NetAddress& address, int64_t& offset) const;

  // Plug-ins, called in the order attached; a plug-in is attached once.
  void AttachPlugin(NetPlugin* plugin);
  void DetachPlugin(NetPlugin* plugin);
  // A plug-in's notice to the program (the NAT traversal client's 69, 71,
  // 73 and 74): queued after what already waits, as from the sender. Only
  // plug-ins call it; a peer's packet that poses as a notice is still
  // dropped on arrival.
  void PostPluginNotice(const uint8_t* data, size_t size, const NetAddress& sender, NetUniqueId senderId);

  // Named calls. A name is registered once (false for an empty or too long
  // name); registering it again replaces the handler.
  bool RegisterCall(const std::string& name, NetCallHandler handler);
  void UnregisterCall(const std::string& name);
  bool Call(const std::string& name, const NetBitStream& arguments, int32_t priority, int32_t reliability,
            uint8_t channel, const NetAddress& address, bool broadcast, bool timestamp);
  // With a relay header: headerId, then finalAddress, then the call.
  bool CallWithRelayHeader(const std::string& name, const NetBitStream& arguments, int32_t priority,
                           int32_t reliability, uint8_t channel, const NetAddress& address, bool broadcast,
                           bool timestamp, uint8_t headerId, const NetAddress& finalAddress);
  // Hands a received call packet (id 11, possibly timestamped) to its
  // handler: null, or the reason it was not handled.
  const char* HandleCallPacket(const uint8_t* data, size_t length, const NetAddress& sender);

  // An unconnected ping to host (dotted text or a name) and port: its answer gives
  // notice 28 with the replier's address.
  bool Ping(const std::string& host, uint16_t port);
  // A probe datagram (outside any connection) from this peer's own socket.
  bool SendProbe(const NetAddress& address, uint64_t token);
  // The next count probe datagrams that arrive are handed to the program
  // (as kProbePacketId packets); others are dropped. 0 stops taking them.
  void AcceptProbes(int32_t count);

  // Security: switched before start-up only (refused with a report while
  // active). When both sides have it on, the handshake agrees on keys and
  // every later packet of the connection is sealed (see NetSeal.h); when
  // only one side has it, the connecting side sees notice 21 and the
  // connection is not made. It protects traffic from being read or changed
  // on the way; it cannot tell who answers at connection time (there is no
  // server identity to check).
  bool EnableSecurity();
  bool DisableSecurity();
  bool IsSecurityEnabled() const;
  // The keys of a sealed connection (this side's sending and receiving
  // key), for tests that open captured traffic; false for a connection that
  // is not sealed.
  bool SessionKeysForTesting(const NetAddress& address, std::array<uint8_t, 32>& sending,
                             std::array<uint8_t, 32>& receiving) const;

  // How long a connected peer may be silent before notice 20 (tests shorten
  // it); applies to connections made afterwards.
  void SetSilenceTimeoutMs(uint32_t ms);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orrery::net

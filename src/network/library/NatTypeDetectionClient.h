// The NAT-type detection client: a plug-in that asks a connection-test
// server to probe this peer, and tells the server which probes arrived; the
// server answers with the class (reply 108, its result byte). Our protocol,
// on the connection to the test server:
//
//   id  | from -> to      | after the id
//   ----+-----------------+-------------------------------------------------
//   170 | client -> server| u64 token (its low byte 0)
//   171 | server -> client| nothing: every probe has been sent
//   172 | client -> server| u8 mask of the probes that arrived (bit 0 = 1)
//
// Probes are datagrams outside any connection (the layer's probe kind), the
// token's low byte naming the probe: 1 from the port the client spoke to, 2
// from another port of the server, 3 from a socket the server opened after
// the request. The classes (result bytes), by the probes alone:
//
//   byte | class              | probes that arrive
//   -----+--------------------+------------------------------------------
//    0   | open               | all three
//    1   | known sockets only | 1 and 2, not 3
//    2   | spoken port only   | 1 only (or 1 and 3)
//    3   | other ports only   | some, but not 1
//    4   | nothing reaches    | none
#pragma once

#include <cstdint>

#include "network/library/NetPeer.h"

namespace orrery::net {

enum NatTypeMessageId : uint8_t {
  kNatTypeRequest = 170,
  kNatTypeProbesSent = 171,
  kNatTypeSeen = 172,
};

// Probes a detection takes at most (more are dropped by the layer).
inline constexpr int32_t kNatTypeProbeBudget = 8;

// The result byte of a mask of arrived probes.
uint8_t ClassifyNatProbes(uint8_t mask);

class NatTypeDetectionClient : public NetPlugin {
 public:
  // Asks the server (connected) to probe this peer.
  bool Start(NetPeer& peer, const NetAddress& server);
  bool Running() const { return running_; }
  uint8_t SeenMask() const { return mask_; }

  void OnDetach(NetPeer& peer) override;
  bool OnReceive(NetPeer& peer, const NetPacket& packet) override;

 private:
  NetAddress server_;
  uint64_t token_ = 0;
  uint8_t mask_ = 0;
  bool running_ = false;
};

}  // namespace orrery::net

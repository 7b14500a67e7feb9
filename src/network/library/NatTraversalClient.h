// The NAT traversal client: a plug-in that asks a facilitator (a server
// both sides are connected to) to open a route to a peer named by its
// unique id, and answers the facilitator's notice that someone wants a
// route to this peer. Our protocol, on the connection to the facilitator:
//
//   id  | from -> to            | after the id
//   ----+-----------------------+-------------------------------------------
//   160 | client -> facilitator | u64 the target's unique id
//   161 | facilitator -> client | u8 outcome (0 open, 1 unknown id, 2 the
//       |                       | target did not answer, 3 failed); open:
//       |                       | the target's address; else u64 the id
//   162 | facilitator -> target | the client's address, u64 its unique id
//
// What the program hears (notices posted on the peer): 74 with byte 1 from
// the target's address when the route is open on the client, 74 with byte 0
// from the client's address on the target; 69 (unknown id) and 71 (the
// target did not answer) with the u64 id; 73 with its first bit set when
// the traversal failed. Opening a route: the target sends an unconnected
// ping to the client's address (so that its own address translation lets
// the client's packets in), and the client then connects as to any
// address. Packets of this protocol from any other sender than the
// facilitator are left to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/library/NetAddress.h"
#include "network/library/NetPeer.h"

namespace orrery::net {

enum NatTraversalMessageId : uint8_t {
  kNatRouteRequest = 160,
  kNatRouteAnswer = 161,
  kNatRouteNotice = 162,
};

enum class NatRouteOutcome : uint8_t { kOpen = 0, kUnknownId = 1, kTargetSilent = 2, kFailed = 3 };

std::vector<uint8_t> WriteNatRouteRequest(NetUniqueId target);
bool ReadNatRouteRequest(const uint8_t* data, size_t size, NetUniqueId& target);
std::vector<uint8_t> WriteNatRouteAnswer(NatRouteOutcome outcome, const NetAddress& target, NetUniqueId id);
bool ReadNatRouteAnswer(const uint8_t* data, size_t size, NatRouteOutcome& outcome, NetAddress& target,
                        NetUniqueId& id);
std::vector<uint8_t> WriteNatRouteNotice(const NetAddress& client, NetUniqueId id);
bool ReadNatRouteNotice(const uint8_t* data, size_t size, NetAddress& client, NetUniqueId& id);

class NatTraversalClient : public NetPlugin {
 public:
  // Asks the facilitator (already connected) for a route to the target.
  bool OpenRoute(NetPeer& peer, NetUniqueId target, const NetAddress& facilitator);
  // The facilitator whose packets this client takes.
  void SetFacilitator(const NetAddress& facilitator) { facilitator_ = facilitator; }

  bool OnReceive(NetPeer& peer, const NetPacket& packet) override;

 private:
  NetAddress facilitator_;
  NetUniqueId pendingTarget_;
};

}  // namespace orrery::net

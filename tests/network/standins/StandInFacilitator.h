// A stand-in NAT facilitator on 127.0.0.1 (a test fixture, never shipped):
// a peer of the layer that keeps its connections by their unique ids and
// answers route requests (the NAT traversal client's protocol) by telling
// the target, or with the failure it is configured to give. Polled by the
// test's own pump.
#pragma once

#include <cstdint>
#include <map>

#include "network/library/NatTraversalClient.h"
#include "network/library/NetPeer.h"

namespace orrery::net::testing {

class StandInFacilitator {
 public:
  StandInFacilitator();
  bool Ok() const { return ok_; }
  NetAddress Address() const;
  // kOpen answers as a facilitator does; the others give that failure.
  void SetOutcome(NatRouteOutcome outcome) { outcome_ = outcome; }
  void Poll();
  // Goes down (every connection ends with a notice), and comes up again on
  // the same port.
  void Stop();
  bool StartAgain();

  int32_t connections = 0;
  int32_t requests = 0;

 private:
  NetPeer peer_;
  bool ok_ = false;
  NatRouteOutcome outcome_ = NatRouteOutcome::kOpen;
  uint16_t port_ = 0;
  std::map<uint64_t, NetAddress> byUniqueId_;
};

}  // namespace orrery::net::testing

// A stand-in relay proxy on 127.0.0.1 (a test fixture, never shipped): a
// peer of the layer that takes a server's registration (136, answered with
// a relayed port or none) and relays for clients: a client's 132 becomes a
// hello (135 around 131) to the registered server; a client's 133 (final
// address, then the message) reaches the server as 135 around the message;
// the server's 134 (a relayed player's address, then the message) reaches
// that client as the bare message. Polled by the test's own pump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/library/NetPeer.h"

namespace orrery::net::testing {

class StandInProxy {
 public:
  explicit StandInProxy(uint16_t relayedPort);
  bool Ok() const { return ok_; }
  NetAddress Address() const;
  void Poll();

  int32_t registrations = 0;
  // Every 132 as it came (the tests read its fields).
  std::vector<std::vector<uint8_t>> proxyRequests;

 private:
  NetPeer peer_;
  bool ok_ = false;
  uint16_t relayedPort_ = 0;
  NetAddress server_;
};

}  // namespace orrery::net::testing

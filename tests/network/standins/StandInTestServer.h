// A stand-in connection-test server on 127.0.0.1 (a test fixture, never
// shipped): a peer of the layer that takes the tester's connection, reads
// its request (253, the game's port) and, as configured, connects back to
// the game port and answers 254 or 108 with a result byte, or withholds the
// answer. Polled by the test's own pump.
#pragma once

#include <cstdint>
#include <vector>

#include "network/library/NetPeer.h"
#include "network/standins/RawUdpSocket.h"

namespace orrery::net::testing {

class StandInTestServer {
 public:
  enum class Answer { kNone, kUnreachable, kResult };
  struct Behaviour {
    bool reachBack = false;
    Answer answer = Answer::kNone;
    uint8_t resultByte = 0;
    // The NAT-type detection's probes it sends (withholding one stands in
    // for a translation that would drop it): from its own port, from
    // another port, from a socket opened after the request.
    bool probeSpokenPort = true;
    bool probeOtherPort = true;
    bool probeFreshSocket = true;
  };

  explicit StandInTestServer(const Behaviour& behaviour);
  bool Ok() const { return ok_; }
  NetAddress Address() const;
  void SetBehaviour(const Behaviour& behaviour) { behaviour_ = behaviour; }
  void Poll();

  // What it saw: connections made to it, requests (with their ports), and
  // reach-back connections that finished.
  int32_t connections = 0;
  std::vector<uint32_t> requestedPorts;
  int32_t detections = 0;
  int32_t reachBacksAccepted = 0;

 private:
  NetPeer peer_;
  RawUdpSocket otherPort_;
  Behaviour behaviour_;
  bool ok_ = false;
};

}  // namespace orrery::net::testing

/*
 * Answers two kinds of request inside Poll, which sorts received packets by first byte and exact
 * size. A NAT-type request sets off up to three probes, and the client's later report of those it
 * saw is classified and sent back. A connection test records the port, may connect back to it, and
 * then answers as behaviour_ says. The public counters are raised on the way for tests to read.
 */
#include "network/standins/StandInTestServer.h"

#include "network/library/NatTypeDetectionClient.h"
#include "network/library/NetNotices.h"
#include "network/library/NetUnconnected.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::testing {

StandInTestServer::StandInTestServer(const Behaviour& behaviour) : behaviour_(behaviour) {
  ok_ = StartLoopback(peer_, 8, 4);
}

NetAddress StandInTestServer::Address() const { return LoopbackAt(peer_); }

void StandInTestServer::Poll() {
  while (NetPacket* packet = peer_.Receive()) {
    const uint8_t id = packet->data.empty() ? 0 : packet->data[0];
    if (id == kNoticeNewIncomingConnection) {
      ++connections;
    } else if (id == kNoticeConnectionAccepted) {
      ++reachBacksAccepted;
    } else if (id == kNatTypeRequest && packet->data.size() == 9) {
      ++detections;
      uint64_t token = 0;
      for (int i = 1; i <= 8; ++i) token = (token << 8) | packet->data[static_cast<size_t>(i)];
      // The low byte is cleared to carry the probe's number: a token ending in 5A goes out ending
      // in 01, 02 and 03.
      token &= ~uint64_t{0xFF};
      if (behaviour_.probeSpokenPort) peer_.SendProbe(packet->sender, token | 1);
      if (behaviour_.probeOtherPort) otherPort_.SendTo(packet->sender.port, WriteUnconnected(UnconnectedKind::kProbe, token | 2));
      if (behaviour_.probeFreshSocket) {
        RawUdpSocket fresh;
        fresh.SendTo(packet->sender.port, WriteUnconnected(UnconnectedKind::kProbe, token | 3));
      }
      const uint8_t sent = kNatTypeProbesSent;
      peer_.Send(&sent, 1, 1, kReliableOrdered, 0, packet->sender, false);
    } else if (id == kNatTypeSeen && packet->data.size() == 2) {
      const uint8_t reply[] = {108, ClassifyNatProbes(packet->data[1])};
      peer_.Send(reply, sizeof reply, 1, kReliableOrdered, 0, packet->sender, false);
    } else if (id == 253 && packet->data.size() == 5) {
      const auto& d = packet->data;
      const uint32_t port = (uint32_t{d[1]} << 24) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 8) | d[4];
      // Recorded before the range check, so a test also sees a port that is refused. Without the
      // check the cast would turn 65537 into port 1.
      requestedPorts.push_back(port);
      if (behaviour_.reachBack && port != 0 && port <= 0xFFFF) {
        peer_.Connect("127.0.0.1", static_cast<uint16_t>(port), nullptr, 0);
      }
      if (behaviour_.answer == Answer::kUnreachable) {
        const uint8_t reply = 254;
        peer_.Send(&reply, 1, 1, kReliableOrdered, 0, packet->sender, false);
      } else if (behaviour_.answer == Answer::kResult) {
        const uint8_t reply[] = {108, behaviour_.resultByte};
        peer_.Send(reply, sizeof reply, 1, kReliableOrdered, 0, packet->sender, false);
      }
    }
    peer_.ReleasePacket(packet);
  }
}

}  // namespace orrery::net::testing

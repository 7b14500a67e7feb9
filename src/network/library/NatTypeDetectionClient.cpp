/*
 * Runs one probe test at a time: Start draws a token and sends it, OnReceive gathers the matching
 * probes into a mask, and the server's end message makes it send that mask back. ClassifyNatProbes
 * maps such a mask to its result byte.
 */
#include "network/library/NatTypeDetectionClient.h"

#include <random>
#include <vector>

namespace orrery::net {

uint8_t ClassifyNatProbes(uint8_t mask) {
  mask &= 7;
  if (mask == 7) return 0;
  if (mask == 3) return 1;
  if (mask == 1 || mask == 5) return 2;
  // What remains is 2, 4 and 6: something arrived, but not the first probe.
  if (mask != 0) return 3;
  return 4;
}

bool NatTypeDetectionClient::Start(NetPeer& peer, const NetAddress& server) {
  std::random_device random;
  token_ = ((uint64_t{random()} << 32) ^ random()) & ~uint64_t{0xFF};
  server_ = server;
  mask_ = 0;
  running_ = true;
  // Probes must be let in before the request goes out, as they may follow at once.
  peer.AcceptProbes(kNatTypeProbeBudget);
  std::vector<uint8_t> request = {kNatTypeRequest};
  for (int i = 7; i >= 0; --i) request.push_back(static_cast<uint8_t>(token_ >> (8 * i)));
  return peer.Send(request.data(), request.size(), 1, kReliableOrdered, 0, server, false);
}

void NatTypeDetectionClient::OnDetach(NetPeer& peer) {
  peer.AcceptProbes(0);
  running_ = false;
}

bool NatTypeDetectionClient::OnReceive(NetPeer& peer, const NetPacket& packet) {
  if (packet.data.empty()) return false;
  const uint8_t id = packet.data[0];
  if (id == kProbePacketId && packet.unconnected) {
    if (running_ && packet.data.size() == 9) {
      uint64_t token = 0;
      for (int i = 1; i <= 8; ++i) token = (token << 8) | packet.data[static_cast<size_t>(i)];
      const uint64_t index = token & 0xFF;
      // A low byte of 3 sets bit 1 << 2 = 4; a repeated probe changes nothing.
      if ((token & ~uint64_t{0xFF}) == token_ && index >= 1 && index <= 3) mask_ |= static_cast<uint8_t>(1u << (index - 1));
    }
    return true;  // a probe is never the program's
  }
  if (id == kNatTypeProbesSent && packet.sender == server_ && running_) {
    // Later probes no longer change the mask, which SeenMask keeps until the next Start.
    running_ = false;
    peer.AcceptProbes(0);
    const uint8_t seen[] = {kNatTypeSeen, mask_};
    peer.Send(seen, sizeof seen, 1, kReliableOrdered, 0, server_, false);
    return true;
  }
  return false;
}

}  // namespace orrery::net

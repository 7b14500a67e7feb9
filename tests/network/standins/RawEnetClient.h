// A raw ENet client of the tests: it speaks to a peer of the layer as a
// hostile peer would, sending whatever it likes on either of the layer's
// channels (malformed handshake messages, program data before the
// handshake, messages larger than the layer takes), and can finish the
// layer's handshake itself so that what follows counts as a connected
// peer's.
#pragma once

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "network/NetworkConstants.h"
#include "network/library/NetHandshake.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::testing {

// ENet's connect data that marks a connection of the layer.
inline constexpr uint32_t kLayerConnectMarker = 0x4F524E31u;

class RawEnetClient {
 public:
  RawEnetClient() {
    enet_initialize();
    host_ = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    if (host_ != nullptr) host_->checksum = enet_crc32;
  }
  ~RawEnetClient() {
    if (host_ != nullptr) enet_host_destroy(host_);
  }
  RawEnetClient(const RawEnetClient&) = delete;
  RawEnetClient& operator=(const RawEnetClient&) = delete;

  bool Connect(uint16_t port) {
    if (host_ == nullptr) return false;
    ENetAddress address;
    address.host = htonl(kLoopback);
    address.port = port;
    peer_ = enet_host_connect(host_, &address, kChannelCount, kLayerConnectMarker);
    return peer_ != nullptr;
  }
  // Services until an event of the kind (or the bound); a received packet's
  // bytes go to *received.
  bool WaitForEvent(ENetEventType type, uint32_t boundMs, std::vector<uint8_t>* received = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    ENetEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
      if (enet_host_service(host_, &event, 5) > 0) {
        const ENetEventType got = event.type;
        if (got == ENET_EVENT_TYPE_RECEIVE) {
          if (received != nullptr) received->assign(event.packet->data, event.packet->data + event.packet->dataLength);
          enet_packet_destroy(event.packet);
        }
        if (got == type) return true;
      }
    }
    return false;
  }
  // Connects and answers the challenge as a peer without a password whose
  // unique id is `uniqueId`; true once the other side's acceptance came.
  bool ConnectAndShakeHands(uint16_t port, uint64_t uniqueId, uint32_t boundMs) {
    std::vector<uint8_t> bytes;
    HandshakeChallenge challenge;
    if (!Connect(port) || !WaitForEvent(ENET_EVENT_TYPE_RECEIVE, boundMs, &bytes) ||
        ReadChallenge(bytes.data(), bytes.size(), challenge) != HandshakeFault::kNone)
      return false;
    HandshakeResponse response;
    response.uniqueId = uniqueId;
    response.proof = PasswordProof("", challenge.challenge, uniqueId, challenge.uniqueId);
    response.echoedTimeMs = challenge.timeMs;
    Send(kHandshakeChannel, WriteResponse(response));
    HandshakeAccept accept;
    return WaitForEvent(ENET_EVENT_TYPE_RECEIVE, boundMs, &bytes) &&
           ReadAccept(bytes.data(), bytes.size(), accept) == HandshakeFault::kNone;
  }
  void Send(uint8_t channel, const std::vector<uint8_t>& bytes, uint32_t flags = ENET_PACKET_FLAG_RELIABLE) {
    enet_peer_send(peer_, channel, enet_packet_create(bytes.data(), bytes.size(), flags));
    enet_host_flush(host_);
  }
  void Service(uint32_t ms) { WaitForEvent(ENET_EVENT_TYPE_NONE, ms); }

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

}  // namespace orrery::net::testing

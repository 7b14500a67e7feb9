/*
 * Relays between one registered server and its clients: Poll drains the peer's packets and sorts
 * them by their first byte. A registration has to come first, since it fills server_; before that
 * a connect request is recorded but not passed on. Messages toward the server are wrapped with the
 * sender's address, and messages toward a player are unwrapped.
 */
#include "network/standins/StandInProxy.h"

#include "network/library/NetNotices.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/PeerMessages.h"

namespace orrery::net::testing {

StandInProxy::StandInProxy(uint16_t relayedPort) : relayedPort_(relayedPort) { ok_ = StartLoopback(peer_, 16, 16); }

NetAddress StandInProxy::Address() const { return LoopbackAt(peer_); }

void StandInProxy::Poll() {
  while (NetPacket* packet = peer_.Receive()) {
    const std::vector<uint8_t>& d = packet->data;
    const uint8_t id = d.empty() ? 0 : d[0];
    if (id == kMsgProxyRegister && ReadProxyRegister(d.data(), d.size())) {
      ++registrations;
      // A later registration replaces this one, so relaying goes to the latest server.
      server_ = packet->sender;
      NetBitStream reply;
      WriteProxyReply(reply, 1, relayedPort_);
      peer_.Send(reply, 1, kReliableOrdered, 0, server_, false);
    } else if (id == kMsgProxyConnect) {
      proxyRequests.push_back(d);
      ProxyConnectMessage request;
      if (ReadProxyConnect(d.data(), d.size(), request) && server_.IsAssigned()) {
        NetBitStream hello;
        WriteHello(hello);
        const std::vector<uint8_t> relayed =
            WrapRelayed(kMsgRelayed, packet->sender, hello.Data(), hello.ByteCount());
        peer_.Send(relayed.data(), relayed.size(), 1, kReliableOrdered, 0, server_, false);
      }
    } else if (id == kMsgRelayToServer && d.size() > 7 && server_.IsAssigned()) {
      // The id takes byte 0 and the address bytes 1 to 6, so the message begins at offset 7.
      const std::vector<uint8_t> relayed = WrapRelayed(kMsgRelayed, packet->sender, d.data() + 7, d.size() - 7);
      peer_.Send(relayed.data(), relayed.size(), 1, kReliableOrdered, 0, server_, false);
    } else if (id == kMsgRelayToPlayer && d.size() > 7 && packet->sender == server_) {
      NetAddress player;
      NetBitStream stream(d.data(), d.size(), false);
      // Skips the id byte, so that the address is read from byte 1.
      stream.SkipBits(8);
      if (ReadMessageAddress(stream, player)) {
        peer_.Send(d.data() + 7, d.size() - 7, 1, kReliableOrdered, 0, player, false);
      }
    }
    peer_.ReleasePacket(packet);
  }
}

}  // namespace orrery::net::testing

/*
 * Introduces connected peers to each other. Poll keeps a map from unique id to address in step
 * with the connection notices, and looks up the target of each route request in it. Stop and
 * StartAgain imitate an outage and belong in that order, since the restart uses the port that Stop
 * saved.
 */
#include "network/standins/StandInFacilitator.h"

#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::testing {

StandInFacilitator::StandInFacilitator() { ok_ = StartLoopback(peer_, 8, 8); }

NetAddress StandInFacilitator::Address() const { return LoopbackAt(peer_); }

void StandInFacilitator::Stop() {
  port_ = peer_.OwnAddress().port;
  peer_.Shutdown(200);
  // Addresses from before the outage must not satisfy a lookup after the restart; peers are
  // entered again as they reconnect.
  byUniqueId_.clear();
}

bool StandInFacilitator::StartAgain() {
  NetSocketDescriptor socket;
  socket.host = "127.0.0.1";
  socket.port = port_;
  ok_ = peer_.Startup(8, 5, socket);
  peer_.SetMaximumIncomingConnections(8);
  return ok_;
}

void StandInFacilitator::Poll() {
  while (NetPacket* packet = peer_.Receive()) {
    const uint8_t id = packet->data.empty() ? 0 : packet->data[0];
    if (id == kNoticeNewIncomingConnection) {
      ++connections;
      byUniqueId_[packet->senderId.value] = packet->sender;
    } else if (id == kNoticeDisconnected || id == kNoticeConnectionLost) {
      byUniqueId_.erase(packet->senderId.value);
    } else if (id == kNatRouteRequest) {
      NetUniqueId target;
      if (ReadNatRouteRequest(packet->data.data(), packet->data.size(), target)) {
        ++requests;
        auto found = byUniqueId_.find(target.value);
        NatRouteOutcome outcome = outcome_;
        // A configured failure stands whether or not the target is connected; only kOpen can turn
        // into kUnknownId. After this line kOpen implies that `found` is valid, which the send to
        // found->second relies on.
        if (outcome == NatRouteOutcome::kOpen && found == byUniqueId_.end()) outcome = NatRouteOutcome::kUnknownId;
        if (outcome == NatRouteOutcome::kOpen) {
          const std::vector<uint8_t> notice = WriteNatRouteNotice(packet->sender, packet->senderId);
          peer_.Send(notice.data(), notice.size(), 1, kReliableOrdered, 0, found->second, false);
        }
        // The answer carries the target's address whenever it is connected, even beside a
        // configured failure, and a default address otherwise.
        const std::vector<uint8_t> answer =
            WriteNatRouteAnswer(outcome, found != byUniqueId_.end() ? found->second : NetAddress{}, target);
        peer_.Send(answer.data(), answer.size(), 1, kReliableOrdered, 0, packet->sender, false);
      }
    }
    peer_.ReleasePacket(packet);
  }
}

}  // namespace orrery::net::testing

// Raw players in tests of the peer manager: an ENet peer of the test's own
// that joins a server manager as a player would (connect, then hello) and
// sends whatever bytes the test writes, so that a test can play a hostile
// or unusual client the manager has to cope with.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "network/NetworkConstants.h"
#include "network/library/NetBitStream.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::net::testing {

struct RawPlayer {
  NetPeer peer;
  Collector seen{peer};
};

inline constexpr uint32_t kRawPlayerBoundMs = 5000;

inline NetAddress ServerAt(NetworkPeerManager& manager) {
  return NetAddress{kLoopback, static_cast<uint16_t>(manager.OwnPort())};
}

// Updates the managers and polls the raw players until done() or the bound.
inline bool PumpRawPlayers(const std::vector<NetworkPeerManager*>& managers, const std::vector<RawPlayer*>& raws,
                           const std::function<bool()>& done) {
  return PumpUntil(managers, [&] {
    for (RawPlayer* raw : raws) raw->seen.Poll();
    return done();
  }, kRawPlayerBoundMs);
}

// A raw player that has said hello and been accepted by `server`.
inline bool JoinRawPlayer(NetworkPeerManager& server, const std::vector<NetworkPeerManager*>& managers,
                          RawPlayer& raw) {
  const int32_t before = server.PlayerCount();
  if (!StartLoopback(raw.peer, 2, 0)) return false;
  if (!raw.peer.Connect("127.0.0.1", static_cast<uint16_t>(server.OwnPort()), nullptr, 0)) return false;
  if (!PumpRawPlayers(managers, {&raw}, [&] { return raw.seen.Has(kNoticeConnectionAccepted); })) return false;
  const uint8_t hello[] = {131, 0, 0, 0, 1};
  if (!raw.peer.Send(hello, sizeof hello, 1, kReliableOrdered, 0, ServerAt(server), false)) return false;
  return PumpRawPlayers(managers, {&raw}, [&] { return raw.seen.Has(129) && server.PlayerCount() == before + 1; });
}

// A marker from the raw player; true once the server has handled all the
// player sent before it.
inline bool SettleRawPlayer(NetworkPeerManager& server, const std::vector<NetworkPeerManager*>& managers,
                            RawPlayer& raw) {
  // A message nobody takes, after everything the raw player sent: the
  // server has read all of it once it counts this one refused (it logs each
  // kind and sender once only).
  const uint8_t marker[] = {250};
  const std::string kind = "a message of id 250 that is not one of ours";
  const uint32_t before = server.RefusalsOfKind(kind);
  if (!raw.peer.Send(marker, 1, 1, kReliableOrdered, 0, ServerAt(server), false)) return false;
  return PumpRawPlayers(managers, {&raw}, [&] { return server.RefusalsOfKind(kind) == before + 1; });
}

// A named call from the raw player to the server, reliable and in order.
inline bool RawPlayerCall(NetworkPeerManager& server, RawPlayer& raw, const char* name,
                          const NetBitStream& arguments) {
  return raw.peer.Call(name, arguments, 1, kReliableOrdered, 0, ServerAt(server), false, true);
}

}  // namespace orrery::net::testing

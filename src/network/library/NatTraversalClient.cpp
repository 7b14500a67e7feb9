/*
 * Encodes and decodes the three route messages and turns the facilitator's packets into notices on
 * the peer. One side calls OpenRoute, which remembers the facilitator and the target and sends a
 * request; the answer then reaches OnReceive and ends the wait. The other side needs no call but
 * SetFacilitator, since a route notice is handled whether or not this side asked for a route.
 * Until a facilitator is set, OnReceive leaves all packets to the program.
 */
#include "network/library/NatTraversalClient.h"

#include "core/log/Log.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetNotices.h"

namespace orrery::net {

namespace {

// Most significant byte first, the order in which ReadU64 shifts them back in.
void PushU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

uint64_t ReadU64(const uint8_t* data) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | data[i];
  return v;
}

}  // namespace

std::vector<uint8_t> WriteNatRouteRequest(NetUniqueId target) {
  std::vector<uint8_t> out = {kNatRouteRequest};
  PushU64(out, target.value);
  return out;
}

bool ReadNatRouteRequest(const uint8_t* data, size_t size, NetUniqueId& target) {
  if (size != 9 || data[0] != kNatRouteRequest) return false;
  target.value = ReadU64(data + 1);
  return true;
}

std::vector<uint8_t> WriteNatRouteAnswer(NatRouteOutcome outcome, const NetAddress& target, NetUniqueId id) {
  std::vector<uint8_t> out = {kNatRouteAnswer, static_cast<uint8_t>(outcome)};
  if (outcome == NatRouteOutcome::kOpen) {
    AppendMessageAddress(out, target);
  } else {
    PushU64(out, id.value);
  }
  return out;
}

bool ReadNatRouteAnswer(const uint8_t* data, size_t size, NatRouteOutcome& outcome, NetAddress& target,
                        NetUniqueId& id) {
  // A value above 3 names no outcome, so it is turned away before the cast to the enum.
  if (size < 2 || data[0] != kNatRouteAnswer || data[1] > 3) return false;
  const auto read = static_cast<NatRouteOutcome>(data[1]);
  if (read == NatRouteOutcome::kOpen) {
    // The length must agree with the outcome byte: 2 + 6 = 8 bytes when an address follows, 2 + 8
    // = 10 when an id does.
    if (size != 8 || !ReadMessageAddress(data + 2, 6, target)) return false;
  } else {
    if (size != 10) return false;
    id.value = ReadU64(data + 2);
  }
  outcome = read;
  return true;
}

std::vector<uint8_t> WriteNatRouteNotice(const NetAddress& client, NetUniqueId id) {
  std::vector<uint8_t> out = {kNatRouteNotice};
  AppendMessageAddress(out, client);
  PushU64(out, id.value);
  return out;
}

bool ReadNatRouteNotice(const uint8_t* data, size_t size, NetAddress& client, NetUniqueId& id) {
  // 1 + 6 + 8 = 15 bytes: the address starts at byte 1 and the id at byte 7.
  if (size != 15 || data[0] != kNatRouteNotice || !ReadMessageAddress(data + 1, 6, client)) return false;
  id.value = ReadU64(data + 7);
  return true;
}

bool NatTraversalClient::OpenRoute(NetPeer& peer, NetUniqueId target, const NetAddress& facilitator) {
  facilitator_ = facilitator;
  // There is one slot for a waiting request, so a second call replaces the first target.
  pendingTarget_ = target;
  const std::vector<uint8_t> request = WriteNatRouteRequest(target);
  return peer.Send(request.data(), request.size(), 1, kReliableOrdered, 0, facilitator, false);
}

bool NatTraversalClient::OnReceive(NetPeer& peer, const NetPacket& packet) {
  if (packet.data.empty() || !facilitator_.IsAssigned() || packet.sender != facilitator_) return false;
  const uint8_t* data = packet.data.data();
  const size_t size = packet.data.size();
  if (data[0] == kNatRouteAnswer) {
    NatRouteOutcome outcome = NatRouteOutcome::kFailed;
    NetAddress target;
    NetUniqueId id;
    // A malformed answer is consumed but leaves the pending target in place, so a later good
    // answer still counts.
    if (!pendingTarget_.IsAssigned() || !ReadNatRouteAnswer(data, size, outcome, target, id)) {
      LogPrintf("Network: the facilitator sent a route answer that was not asked for or is malformed\n");
      return true;
    }
    const NetUniqueId asked = pendingTarget_;
    // Cleared before the notice is posted, so one request takes one answer; a repeat is logged and
    // dropped.
    pendingTarget_ = NetUniqueId::Unassigned();
    std::vector<uint8_t> notice;
    NetAddress from = packet.sender;
    switch (outcome) {
      case NatRouteOutcome::kOpen:
        notice = {kNoticeUnused74, 1};
        from = target;
        break;
      case NatRouteOutcome::kUnknownId:
      case NatRouteOutcome::kTargetSilent:
        notice = {outcome == NatRouteOutcome::kUnknownId ? kNoticeUnused69 : kNoticeUnused71};
        for (int s = 56; s >= 0; s -= 8) notice.push_back(static_cast<uint8_t>(asked.value >> s));
        break;
      case NatRouteOutcome::kFailed: notice = {kNoticeUnused73, 0x80}; break;
    }
    // An open answer carries no id, so the notice takes the one that was asked for, and the
    // target's address through from; the other outcomes keep the facilitator as their sender.
    peer.PostPluginNotice(notice.data(), notice.size(), from, outcome == NatRouteOutcome::kOpen ? asked : packet.senderId);
    return true;
  }
  if (data[0] == kNatRouteNotice) {
    NetAddress client;
    NetUniqueId id;
    if (!ReadNatRouteNotice(data, size, client, id)) {
      LogPrintf("Network: the facilitator sent a malformed route notice\n");
      return true;
    }
    // The ping lets the client's packets through this side's translation.
    peer.Ping(client.ToText(false), client.port);
    const uint8_t notice[] = {kNoticeUnused74, 0};
    peer.PostPluginNotice(notice, sizeof notice, client, id);
    return true;
  }
  return false;
}

}  // namespace orrery::net

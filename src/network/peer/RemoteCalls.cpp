// The transport of remote calls: sends to the server, to one player and to
// all, the relaying and buffering a server does for its players' calls, the
// buffer that later players receive, and the view-id blocks a client asks
// its server for. Every received call is outside input: its sender, its
// counts and its sizes are checked before it is used.
#include <algorithm>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;

namespace {

// The shift binds tighter than the &, so this tests the group's own bit: 0x80000000 holds group 31
// only. Numbers outside 0 to 31 are stopped before the shift, where they would be undefined.
bool HoldsGroup(uint32_t groups, int32_t group) { return group >= 0 && group < 32 && (groups >> group & 1u) != 0; }

}  // namespace

// A result of -1 does not prove that the address has no record, since a record may itself carry
// the id -1; OnViewIdRequest tests for both cases.
int32_t NetworkPeerManager::PlayerIdAt(const NetAddress& address) const {
  const NetworkPlayerRecord* record = PlayerRecordAt(address);
  return record != nullptr ? record->playerId : -1;
}

// The pointer leads into players_, so it holds only until that vector is changed. If two records
// shared an address, the first would be found.
const NetworkPlayerRecord* NetworkPeerManager::PlayerRecordAt(const NetAddress& address) const {
  for (const NetworkPlayerRecord& record : players_)
    if (record.address == address) return &record;
  return nullptr;
}

// The one place where a call's bytes are made and sent. A relayHeader of 0 makes a plain call and
// leaves finalAddress unused; another value puts that id and finalAddress in front of it, while
// address remains the next system the packet goes to.
bool NetworkPeerManager::SendCallBytes(const std::string& name, const uint8_t* data, size_t bitCount,
                                       const NetAddress& address, uint64_t timeMs, uint8_t relayHeader,
                                       const NetAddress& finalAddress) {
  std::vector<uint8_t> bytes;
  const bool written = relayHeader == 0
                           ? net::WriteNamedCall(bytes, name, data, bitCount, true, timeMs)
                           : net::WriteRelayedNamedCall(bytes, relayHeader, finalAddress, name, data, bitCount, true,
                                                        timeMs);
  // A call that could not be written is not sent, and both failures end in the same log line and
  // false.
  if (written && peer_->Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, address, false)) return true;
  LogPrintf("Network: the call %s to %s could not be sent\n", name.c_str(), address.ToText().c_str());
  return false;
}

// Relies on the server being the first entry of a client's players_. The group is tested against
// that entry's sendGroups, so even a view-id request, sent with group 0, needs group 0 enabled
// there.
bool NetworkPeerManager::SendCallToServer(const std::string& name, const uint8_t* data, size_t bitCount,
                                          int32_t group, uint64_t timeMs) {
  if (!IsClient() || players_.empty()) {
    LogPrintf("Network: the call %s has no server to go to\n", name.c_str());
    return false;
  }
  if (!HoldsGroup(players_.front().sendGroups, group)) {
    LogDetail("Network: the call %s is not sent: the server's send groups lack group %d\n", name.c_str(), group);
    return false;
  }
  // The packet goes to the proxy, and the server's address travels inside the header as the final
  // one.
  if (IsProxyEnabled())
    return SendCallBytes(name, data, bitCount, proxyAddress_, timeMs, net::kMsgRelayToServer, relayedServerAddress_);
  return SendCallBytes(name, data, bitCount, serverAddress_, timeMs, 0, NetAddress::Unassigned());
}

// Chooses among three routes: a server reaches a relayed player through the proxy, with the
// player's address in the header; a client using a proxy sends to its server whatever the record's
// address is; otherwise the call goes straight to that address. No group is tested here, so
// callers must do that.
bool NetworkPeerManager::SendCallToRecord(const std::string& name, const uint8_t* data, size_t bitCount,
                                          const NetworkPlayerRecord& record, uint64_t timeMs) {
  if (IsServer() && record.relayed != 0)
    return SendCallBytes(name, data, bitCount, proxyAddress_, timeMs, net::kMsgRelayToPlayer, record.address);
  if (IsClient() && IsProxyEnabled())
    return SendCallBytes(name, data, bitCount, proxyAddress_, timeMs, net::kMsgRelayToServer, relayedServerAddress_);
  return SendCallBytes(name, data, bitCount, record.address, timeMs, 0, NetAddress::Unassigned());
}

bool NetworkPeerManager::SendCallToPlayerId(const std::string& name, const uint8_t* data, size_t bitCount,
                                            int32_t playerId, uint64_t timeMs) {
  const NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    LogPrintf("Network: the call %s names player %d, who is not in the session\n", name.c_str(), playerId);
    return false;
  }
  // The record is copied because a pointer into the player table would dangle if sending changed
  // the table.
  const NetworkPlayerRecord copy = *record;
  return SendCallToRecord(name, data, bitCount, copy, timeMs);
}

// An unassigned excluded address leaves nobody out. Players skipped for their group or because
// they are disconnecting don't count as failures, so a call that had nobody to go to answers true.
bool NetworkPeerManager::SendCallToAll(const std::string& name, const uint8_t* data, size_t bitCount,
                                       const NetAddress& excluded, int32_t group, uint64_t timeMs) {
  // A copy: a failed send may not change the table, but nothing here relies
  // on that.
  const std::vector<NetworkPlayerRecord> records = players_;
  bool ok = true;
  for (const NetworkPlayerRecord& record : records) {
    if (excluded.IsAssigned() && record.address == excluded) continue;
    if (!HoldsGroup(record.sendGroups, group) || record.disconnecting != 0) continue;
    // The send must stand left of the &&. The other way round, the first failure would make ok
    // false and the remaining players would be passed over.
    ok = SendCallToRecord(name, data, bitCount, record, timeMs) && ok;
  }
  return ok;
}

// A client sends to its server whatever the mode says; the mode bits inside the arguments tell the
// server what to do, and RelayOrBufferReceivedCall does it there. A server does its own sending
// and buffering here.
bool NetworkPeerManager::SendRemoteCall(const std::string& name, int32_t mode, const NetBitStream& arguments,
                                        const NetworkId& viewId, int32_t group) {
  if (!IsServer() && !IsClient()) {
    ORRERY_ERROR(net::kNotInSessionCallReport);
    return false;
  }
  const uint64_t now = net::NetTimeMs();
  if (IsClient()) {
    if (!SendCallToServer(name, arguments.Data(), arguments.BitCount(), group, now)) {
      ORRERY_ERROR(net::kCallSendFailedReport);
      return false;
    }
    return true;
  }
  // The server: a call to the server only goes nowhere (the server runs it
  // itself).
  bool ok = true;
  if ((mode & net::kCallReceiversMask) != net::kCallToServer)
    ok = SendCallToAll(name, arguments.Data(), arguments.BitCount(), NetAddress::Unassigned(), group, now);
  // Buffering does not depend on ok: a call that failed to reach one present player is still kept
  // for later ones.
  if ((mode & net::kCallBuffered) != 0)
    BufferCall(name, viewId, ownPlayerId_, group, arguments.Data(), arguments.BitCount());
  if (!ok) ORRERY_ERROR(net::kCallSendFailedReport);
  return ok;
}

// The server's half of a client's SendRemoteCall. It passes on the bytes as they came, with the
// caller's timestamp, and records the caller as owner, which OnRemoveBufferedCalls later relies
// on.
void NetworkPeerManager::RelayOrBufferReceivedCall(const std::string& name, int32_t mode, const uint8_t* data,
                                                   size_t bitCount, const NetworkId& viewId, int32_t group,
                                                   const NetAddress& sender, uint64_t timestampMs) {
  if (!IsServer()) return;
  const NetworkPlayerRecord* record = FindPlayerByAddress(sender);
  if (record == nullptr) return;  // the server's own call, run locally
  const int32_t owner = record->playerId;
  const int32_t receivers = mode & net::kCallReceiversMask;
  // Both modes are relayed alike, leaving out the sender: in a call to all, the caller has already
  // run it in SendCall and would otherwise run it twice.
  if (receivers == net::kCallToOthers || receivers == net::kCallToAll)
    SendCallToAll(name, data, bitCount, sender, group, timestampMs);
  if ((mode & net::kCallBuffered) != 0) BufferCall(name, viewId, owner, group, data, bitCount);
}

// Copies the call's bytes, so the caller's data need not outlive this method. A full buffer
// refuses the new call and leaves the older ones in place.
void NetworkPeerManager::BufferCall(const std::string& name, const NetworkId& viewId, int32_t owner, int32_t group,
                                    const uint8_t* data, size_t bitCount) {
  size_t owned = 0;
  // The comparison adds 1 for each call of this owner and 0 for the others.
  for (const BufferedCall& call : buffered_) owned += call.owner == owner;
  // Both limits are tested before adding, so the last free place can still be filled and the
  // counts never pass the limits here.
  if (owned >= net::kMaxBufferedCallsPerOwner || buffered_.size() >= net::kMaxBufferedCalls) {
    const NetworkPlayerRecord* record = FindPlayer(owner);
    Refuse(net::kBufferFullLog, record != nullptr ? record->address : peer_->OwnAddress());
    return;
  }
  BufferedCall call;
  call.name = name;
  call.viewId = viewId;
  call.owner = owner;
  call.group = group;
  // The bit count is kept beside the bytes because they are rounded up: 35 bits become 5 bytes,
  // and without the 35 the padding would be sent as part of the call.
  call.bytes.assign(data, data + (bitCount + 7) / 8);
  call.bitCount = bitCount;
  buffered_.push_back(std::move(call));
  LogInfo("Network: the call %s of player %d is buffered for later players\n", name.c_str(), owner);
}

// Calls go out in the order they were buffered, so a later player runs older ones first. They
// carry the present time, as the buffer does not keep the original one. A failed send is reported
// and the rest still go.
void NetworkPeerManager::SendBufferedCallsTo(const NetworkPlayerRecord& record) {
  const NetworkPlayerRecord copy = record;
  const uint64_t now = net::NetTimeMs();
  for (size_t i = 0; i < buffered_.size(); ++i) {
    const BufferedCall& call = buffered_[i];
    if (!SendCallToRecord(call.name, call.bytes.data(), call.bitCount, copy, now))
      ORRERY_ERROR(net::kBufferedCallSendFailedReport);
  }
}

// A call must pass all three tests to be removed. Player 3, an empty id and mask 0x2 remove each
// call of player 3 in group 1; a mask of 0 removes nothing. The remaining calls keep their order,
// which SendBufferedCallsTo depends on.
void NetworkPeerManager::RemoveMatchingBufferedCalls(int32_t playerId, const NetworkId& viewId, uint32_t groupMask) {
  const size_t before = buffered_.size();
  buffered_.erase(std::remove_if(buffered_.begin(), buffered_.end(),
                                 [&](const BufferedCall& call) {
                                   return HoldsGroup(groupMask, call.group) &&
                                          (viewId.IsEmpty() || call.viewId == viewId) &&
                                          (playerId == -1 || call.owner == playerId);
                                 }),
                  buffered_.end());
  LogInfo("Network: %zu buffered calls removed\n", before - buffered_.size());
}

// The buffer that later players receive is the server's, so a client sends a request and leaves
// its own state alone.
void NetworkPeerManager::RemoveBufferedCalls(int32_t playerId, const NetworkId& viewId, uint32_t groupMask) {
  if (IsClient()) {
    net::RemoveBufferedCallsMessage message;
    message.playerId = playerId;
    message.id = viewId;
    message.groupMask = groupMask;
    // work_ is a member used again between messages; without the reset, earlier contents would
    // precede this one.
    work_.Reset();
    net::WriteRemoveBufferedCalls(work_, message);
    Send(work_, serverAddress_);
    return;
  }
  RemoveMatchingBufferedCalls(playerId, viewId, groupMask);
}

void NetworkPeerManager::OnRemoveBufferedCalls(const net::NetPacket& packet) {
  const NetAddress& sender = packet.sender;
  const NetworkPlayerRecord* record = FindPlayerByAddress(sender);
  if (!IsServer() || record == nullptr || record->relayed != 0) {
    Refuse("a removal of buffered calls from a system that is not a player", sender);
    return;
  }
  net::RemoveBufferedCallsMessage message;
  if (!net::ReadRemoveBufferedCalls(packet.data.data(), packet.data.size(), message)) {
    Refuse("a malformed removal of buffered calls", sender);
    return;
  }
  // A player removes its own calls only: "any owner" means its own, and
  // another player's id is refused.
  if (message.playerId != -1 && message.playerId != record->playerId) {
    Refuse("a removal of another player's buffered calls", sender);
    return;
  }
  LogDetail("Network: player %d asks to remove buffered calls\n", record->playerId);
  // Passes the record's id and not the message's, which may be -1: RemoveMatchingBufferedCalls
  // would take that as any owner and clear other players' calls too.
  RemoveMatchingBufferedCalls(record->playerId, message.id, message.groupMask);
}

// A server makes the blocks it needs on the spot. A client can only ask for them and does not
// wait: the id is taken from the allocator at once, while replies arrive later through
// OnViewIdReply.
NetworkId NetworkPeerManager::AllocateViewId() {
  const int32_t needed = allocator_.BlocksNeeded();
  if (IsServer()) {
    for (int32_t i = 0; i < needed; ++i) {
      const int32_t block = allocator_.NewBlock(ownPlayerId_);
      if (block < 0) break;
      allocator_.AddLocalBlock(block);
    }
  } else if (IsClient() && needed > 0) {
    // Raised before the requests go out, because OnViewIdReply refuses a block when none is
    // pending. If two blocks are needed, the count rises by 2 and each reply takes 1 off.
    allocator_.SetPendingBlocks(allocator_.PendingBlocks() + needed);
    const NetBitStream none;
    for (int32_t i = 0; i < needed; ++i) {
      // The request carries zero bits, since OnViewIdRequest refuses one with arguments.
      if (!SendCallToServer(net::kCallViewIdRequest, none.Data(), 0, 0, net::NetTimeMs()))
        ORRERY_ERROR(net::kViewIdRequestFailedReport);
    }
  }
  const NetworkId id = allocator_.TakeId();
  LogDetail("Network: allocated %s\n", id.ToText().c_str());
  return id;
}

void NetworkPeerManager::OnViewIdRequest(const uint8_t*, size_t bitCount, const NetAddress& sender) {
  if (!IsServer()) {
    Refuse("a view-id request to a system that is not a server", sender);
    return;
  }
  const NetworkPlayerRecord* record = FindPlayerByAddress(sender);
  // A record whose id is still -1 can't own a block, so it is refused like a stranger.
  if (record == nullptr || record->playerId == -1) {
    Refuse("a view-id request from a system that is not a player", sender);
    return;
  }
  if (bitCount != 0) {
    Refuse("a view-id request with arguments", sender);
    return;
  }
  // Each request would hand out a block without end: a player holds at most
  // what its acceptance gave and a fixed number more.
  const int32_t atAcceptance = (minimumFreeViewIds_ - 1) / allocator_.BlockSize() + 1;
  // Tested before the new block is made, so a player who already holds the full number gets no
  // more.
  if (allocator_.BlocksOwnedBy(record->playerId) >= atAcceptance + net::kMaxViewIdBlocksBeyondMinimum) {
    Refuse("a view-id request beyond the blocks a player may hold", sender);
    return;
  }
  const int32_t playerId = record->playerId;
  const int32_t block = allocator_.NewBlock(playerId);
  if (block < 0) return;
  NetBitStream reply;
  // The reply is exactly these 32 bits, the only length OnViewIdReply accepts.
  WriteBigEndian32(reply, static_cast<uint32_t>(block));
  if (SendCallToPlayerId(net::kCallViewIdReply, reply.Data(), reply.BitCount(), playerId, net::NetTimeMs()))
    LogDetail("Network: view-id block %d handed to player %d\n", block, playerId);
}

void NetworkPeerManager::OnViewIdReply(const uint8_t* data, size_t bitCount, const NetAddress& sender) {
  // The same sender rule as in ReceiveCall: with a proxy in use the reply comes from the proxy's
  // address. On a server this is false, so a server takes no replies.
  const bool fromServer = IsClient() && (IsProxyEnabled() ? IsProxy(sender) : sender == serverAddress_);
  if (!fromServer) {
    Refuse("a view-id reply from a system that is not this client's server", sender);
    return;
  }
  // Each accepted reply uses up one pending request, so a server can't add more blocks than were
  // asked for.
  if (allocator_.PendingBlocks() <= 0) {
    Refuse("a view-id reply that was not asked for", sender);
    return;
  }
  NetBitStream stream(data, (bitCount + 7) / 8, false);
  uint32_t block = 0;
  // The upper limit keeps the cast below from turning negative: 0x80000000 would not fit an
  // int32_t, and negative block numbers stand for failure in this code.
  if (bitCount != 32 || !ReadBigEndian32(stream, block) || block > 0x7FFFFFFFu) {
    Refuse("a malformed view-id reply", sender);
    return;
  }
  allocator_.AddOwnBlock(static_cast<int32_t>(block));
  allocator_.SetPendingBlocks(allocator_.PendingBlocks() - 1);
  LogDetail("Network: view-id block %u received\n", block);
}

}  // namespace orrery

// Calls into script methods, both ways: the call stream a synchronised
// object sends, and ReceiveCall, the handler of every remote-call name. A
// received call is outside input: its sender must be a player (a client
// takes calls from its server only), the object must exist and the sender
// must be allowed its group; a call to one other player is forwarded by the
// server only after those checks, and a client never forwards.
#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/RemoteCallArguments.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;

namespace {

// The range test comes first because shifting a 32-bit value by a negative count or by 32 or more
// is undefined. With groups 0x5, group 2 gives 5 >> 2 = 1 and is held; group 1 gives 2, whose low
// bit is 0, so it is not.
bool HoldsGroup(uint32_t groups, int32_t group) { return group >= 0 && group < 32 && ((groups >> group) & 1u) != 0; }

// Copies the bits from the stream's read position up to bitCount.
void CopyRemainingBits(NetBitStream& from, size_t bitCount, NetBitStream& to) {
  // bitCount is an end position counted from the start of the stream, not a number of bits to
  // copy. With position 60 and bitCount 100 the loop takes 32 bits, then 8, and so leaves out the
  // padding of the last byte.
  while (from.ReadPosition() < bitCount) {
    const size_t left = bitCount - from.ReadPosition();
    const uint32_t take = left >= 32 ? 32u : static_cast<uint32_t>(left);
    uint32_t bits = 0;
    if (!from.ReadBits(bits, take)) return;
    to.WriteBits(bits, take);
  }
}

}  // namespace

void NetworkPeerManager::RegisterRemoteCall(const std::string& name) {
  // The handler captures this as a plain pointer, so peer_ must not run it once the manager is
  // gone. The called name is passed through, which lets one method serve all registered names.
  peer_->RegisterCall(name, [this](const uint8_t* data, size_t bits, const NetAddress& sender, uint64_t time,
                                   const std::string& called) { ReceiveCall(data, bits, sender, time, called); });
}

// Checks the sender, decodes the id and mode, then finds the object and tests its group, and only
// after that forwards, relays or runs the call. The order matters: the group comes from the local
// object, not from the message, so it can't be tested before the lookup.
void NetworkPeerManager::ReceiveCall(const uint8_t* data, size_t bitCount, const NetAddress& sender,
                                     uint64_t timestampMs, const std::string& name) {
  const NetworkPlayerRecord* record = FindPlayerByAddress(sender);
  // False on anything but a client. With a proxy in use the packet comes from the proxy's address,
  // so comparing with serverAddress_ would turn away the server's own calls.
  const bool fromServer = IsClient() && (IsProxyEnabled() ? IsProxy(sender) : sender == serverAddress_);
  // A client needs the record as well as fromServer, since the sender's groups and player id are
  // read from it below.
  if (record == nullptr || (IsClient() && !fromServer) || (!IsServer() && !IsClient())) {
    Refuse("a remote call from a system that is not a player", sender);
    return;
  }
  // Rounds up to whole bytes: 35 bits need 5 bytes, which leaves 5 padding bits that the stream
  // itself can't tell from data.
  NetBitStream stream(data, (bitCount + 7) / 8, false);
  NetworkId viewId;
  uint32_t mode = 0;
  // The position test catches a read that succeeded only by running into those padding bits.
  if (!viewId.Read(stream) || !stream.ReadBits(mode, 3) || stream.ReadPosition() > bitCount) {
    Refuse("a remote call that does not decode", sender);
    return;
  }
  if (logLevel_ >= 2) LogDetail("Network: call %s (mode %u) from %s\n", name.c_str(), mode, sender.ToText().c_str());
  bool relay = false;
  uint32_t target = 0;
  // The relay bit, and the 32-bit target after it, exist only in a call to one player. For other
  // modes the arguments start right after the mode, so reading the bit there would shift them all.
  if ((mode & net::kCallReceiversMask) == net::kCallToPlayer) {
    if (!stream.ReadBit(relay) || (relay && !ReadBigEndian32(stream, target)) || stream.ReadPosition() > bitCount) {
      Refuse("a remote call that does not decode", sender);
      return;
    }
  }
  if (relay && !IsServer()) {
    Refuse("a remote call for another player on a client", sender);
    return;
  }
  NetworkSyncComponent* component = FindSyncComponent(viewId);
  if (component == nullptr) {
    Refuse("a remote call to an id no synchronised object has", sender);
    return;
  }
  const int32_t group = component->GetGroup();
  // Receiving is judged by the sender's receiveGroups; the forwarding below is judged by the
  // target's sendGroups, because there the server is the one that sends.
  if (!HoldsGroup(record->receiveGroups, group)) {
    Refuse("a remote call outside the sender's groups", sender);
    return;
  }
  if (relay) {
    const NetworkPlayerRecord* to = FindPlayer(static_cast<int32_t>(target));
    if (to == nullptr || !HoldsGroup(to->sendGroups, group)) {
      Refuse("a remote call for a player who is not in the session or not in the group", sender);
      return;
    }
    // The forwarded call: the compact id every receiver reads, the mode, a
    // direct relay bit, then the arguments as they came.
    NetBitStream forwarded;
    if (!viewId.Write(forwarded)) return;
    forwarded.WriteBits(mode, 3);
    // With this bit 0 the receiver reads no target and runs the call itself instead of refusing it
    // as one to relay.
    forwarded.Write0();
    // The stream now stands just after the target id, so what is copied is the arguments alone.
    CopyRemainingBits(stream, bitCount, forwarded);
    LogDetail("Network: call %s forwarded to player %u\n", name.c_str(), target);
    // The caller's timestamp is kept, so the target sees when the call was made and not when it
    // was forwarded. The return that follows means a forwarded call is neither run nor buffered
    // here.
    SendCallToPlayerId(name, forwarded.Data(), forwarded.BitCount(), static_cast<int32_t>(target), timestampMs);
    return;
  }
  // Takes the original data, not the partly read stream: other receivers need the id and mode in
  // front of the arguments.
  RelayOrBufferReceivedCall(name, static_cast<int32_t>(mode), data, bitCount, viewId, group, sender, timestampMs);
  NetworkMessageInfo info;
  info.timestamp = static_cast<double>(timestampMs) / 1000.0;
  info.sender = record->playerId;
  info.viewId = viewId;
  NetworkCallDispatchHook dispatch = GetNetworkCallDispatchHook();
  EntityObject* entity = component->GetEntity();
  if (dispatch == nullptr || entity == nullptr) {
    Refuse("a remote call that no script layer can run", sender);
    return;
  }
  // The stream stands at the first argument, where the hook starts decoding. A negative result and
  // zero are refused for different reasons; a positive one passes without a report.
  const int32_t result = dispatch(entity, name, stream, info);
  if (result < 0) Refuse("a remote call whose arguments do not decode or whose method may not be called", sender);
  if (result == 0) Refuse("a remote call that no behaviour of the object has", sender);
}

// Builds id, mode and arguments in the order ReceiveCall reads them. The return value tells only
// about the sending: the result of a local run is dropped.
bool NetworkSyncComponent::SendCall(const std::string& name, int32_t mode, const std::vector<CallArgument>& arguments) {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager == nullptr || !manager->Peer().IsActive() || (!manager->IsServer() && !manager->IsClient())) {
    LogPrintf("Network: the call %s is not sent: not connected\n", name.c_str());
    return false;
  }
  if (!HoldsGroup(manager->GetSendGroups(), group_)) {
    LogPrintf("Network: the call %s is not sent: group %d is not enabled for sending\n", name.c_str(), group_);
    return false;
  }
  NetBitStream stream;
  if (!viewId_.Write(stream)) return false;
  stream.WriteBits(static_cast<uint32_t>(mode) & 7u, 3);
  // An argument that can't be written ends the call before it has been run or sent.
  for (const CallArgument& argument : arguments)
    if (!WriteCallArgument(stream, argument)) return false;
  if ((mode & net::kCallReceiversMask) == net::kCallToAll) {
    // Here at once, then the others.
    NetBitStream local(stream.Data(), stream.ByteCount(), false);
    NetworkId skipped;
    uint32_t skippedMode = 0;
    local.Rewind();
    // The id and mode are read only to move past them, so that the hook finds the stream at the
    // first argument, as it does in ReceiveCall.
    skipped.Read(local);
    local.ReadBits(skippedMode, 3);
    NetworkMessageInfo info;
    info.timestamp = net::NetTimeSeconds();
    info.sender = manager->OwnPlayerId();
    info.viewId = viewId_;
    // Without a hook or an entity the local run is skipped, but the call is still sent.
    if (NetworkCallDispatchHook dispatch = GetNetworkCallDispatchHook()) {
      if (GetEntity() != nullptr) dispatch(GetEntity(), name, local, info);
    }
  }
  return manager->SendRemoteCall(name, mode, stream, viewId_, group_);
}

// A client that lacks a record of the player asks the server to forward. For player 5 it writes
// bit 1 and the number 5 and sends to its first record; the server's ReceiveCall then looks up
// player 5.
bool NetworkSyncComponent::SendCallToPlayer(const std::string& name, int32_t playerId,
                                            const std::vector<CallArgument>& arguments) {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager == nullptr || !manager->Peer().IsActive() || (!manager->IsServer() && !manager->IsClient())) {
    LogPrintf("Network: the call %s is not sent: not connected\n", name.c_str());
    return false;
  }
  if (!HoldsGroup(manager->GetSendGroups(), group_)) {
    LogPrintf("Network: the call %s is not sent: group %d is not enabled for sending\n", name.c_str(), group_);
    return false;
  }
  NetBitStream stream;
  if (!viewId_.Write(stream)) return false;
  stream.WriteBits(net::kCallToPlayer, 3);
  const bool known = manager->PlayerRecord(playerId) != nullptr;
  int32_t sendTo = playerId;
  if (known) {
    stream.Write0();
  } else if (manager->IsClient()) {
    stream.Write1();
    WriteBigEndian32(stream, static_cast<uint32_t>(playerId));
    // On a client the first record is taken to be the server's, as in SendCallToServer.
    sendTo = manager->Players().empty() ? -1 : manager->Players().front().playerId;
  } else {
    LogPrintf("Network: the call %s names player %d, who is not in the session\n", name.c_str(), playerId);
    return false;
  }
  for (const CallArgument& argument : arguments)
    if (!WriteCallArgument(stream, argument)) return false;
  // Goes past SendRemoteCall, so a call to one player is not buffered here.
  return manager->SendCallToPlayerId(name, stream.Data(), stream.BitCount(), sendTo, net::NetTimeMs());
}

}  // namespace orrery

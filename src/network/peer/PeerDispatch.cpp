// The peer manager's dispatcher: what each packet id does, and who may send
// it. A packet from a system that may not send it is dropped with one log
// line per kind and sender; nothing is answered.
#include <algorithm>
#include <cinttypes>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/library/NatTraversalClient.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/peer/ConnectionTester.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;
using net::NetPacket;

namespace {

bool Contains(const std::vector<NetAddress>& list, const NetAddress& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

// Reads eight bytes, most significant first: six zero bytes followed by 01 02 give 0x0102, or 258.
// The caller must have checked that eight bytes are there.
uint64_t ReadU64(const uint8_t* data) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | data[i];
  return value;
}

}  // namespace

// The id alone picks the handler; whether the sender may send such a message is checked inside the
// handlers, against the peer's current role. An empty packet has id 0.
void NetworkPeerManager::Dispatch(const NetPacket& packet) {
  const uint8_t* data = packet.data.data();
  const size_t size = packet.data.size();
  const uint8_t id = net::PacketId(data, size);
  const NetAddress& sender = packet.sender;
  switch (id) {
    case net::kNoticeUnused1: return;
    case net::kNamedCallId:
      // The call's result is an error text, and null means the call was handled.
      if (const char* error = peer_->HandleCallPacket(data, size, sender))
        LogPrintf("Network: a call from %s was not handled: %s\n", sender.ToText().c_str(), error);
      return;
    case net::kNoticeConnectionAccepted: OnConnectionAccepted(packet); return;
    case net::kNoticeConnectionFailed:
      LogPrintf("Network: connecting to %s failed\n", sender.ToText().c_str());
      ORRERY_ERROR(net::kConnectFailedReport);
      // Cleared before the event is posted, because posting can run scripts, and these should see
      // the attempt as over.
      awaitingAcceptance_ = false;
      net::PostNetworkEvent(kNetMsgFailedToConnect, id);
      return;
    case net::kNoticeAlreadyConnected:
      LogPrintf("Network: already connected to %s\n", sender.ToText().c_str());
      net::PostNetworkEvent(kNetMsgFailedToConnect, id);
      return;
    case net::kNoticeNewIncomingConnection:
      if (IsTester(sender)) {
        // The test server reached this peer's game port: it can host.
        lastTestResult_ = 2;
        if (tester_ != nullptr) tester_->Stop(2);
      } else if (IsServer()) {
        LogInfo("Network: a new connection from %s\n", sender.ToText().c_str());
      } else {
        // The connection is closed at once, so a client does not keep a link that it did not ask
        // for.
        peer_->CloseConnection(sender, true, 0, 3);
        LogPrintf("Network: a client does not take connections; %s closed\n", sender.ToText().c_str());
      }
      return;
    // Three ways of being turned away that end alike: the attempt is over, and the event carries
    // the notice id so that a listener can tell them apart.
    case net::kNoticeNoFreeIncomingConnections:
    case net::kNoticeSecurityMismatch:
    case net::kNoticeBanned:
      ORRERY_ERROR(id == net::kNoticeNoFreeIncomingConnections ? net::kNoFreeConnectionsReport
                   : id == net::kNoticeSecurityMismatch       ? net::kSecurityMismatchReport
                                                              : net::kBannedReport);
      awaitingAcceptance_ = false;
      net::PostNetworkEvent(kNetMsgFailedToConnect, id);
      return;
    case net::kNoticeDisconnected:
    case net::kNoticeConnectionLost: OnConnectionEnded(packet, id); return;
    case net::kNoticeInvalidPassword:
      ORRERY_ERROR(IsProxy(sender) ? net::kWrongProxyPasswordReport : net::kWrongPasswordReport);
      awaitingAcceptance_ = false;
      net::PostNetworkEvent(kNetMsgFailedToConnect, id);
      return;
    case net::kNoticeUnused26: ORRERY_ERROR(net::kUnusedNoticeReport); return;
    case net::kNoticePong: OnPong(packet); return;
    case net::kNoticeUnused69:
    case net::kNoticeUnused71:
    case net::kNoticeUnused73:
    case net::kNoticeUnused74: OnNatNotice(packet, id); return;
    case net::kMsgStateUpdate:
    // The bytes and the sender are passed apart from the packet because OnRelayed uses the same
    // handler with an unwrapped inner message and the address behind the proxy.
    case net::kMsgStateUpdateDelta: OnStateUpdate(packet, data, size, sender); return;
    case net::kMsgAcceptance: OnAcceptance(packet); return;
    case net::kMsgRemoveBufferedCalls: OnRemoveBufferedCalls(packet); return;
    case net::kMsgHello: OnHello(packet, data, size, false, sender); return;
    case net::kMsgRelayed: OnRelayed(packet); return;
    case net::kMsgProxyRegister: OnProxyReply(packet); return;
    default:
      // Once per id and sender: a peer repeating a message nobody here takes
      // (a directory's message on a player connection among them) must not
      // grow the log by a line per packet.
      Refuse(FormatString("a message of id %u that is not one of ours", static_cast<unsigned>(id)).CStr(), sender);
      return;
  }
}

// An acceptance is the answer to a connection this peer opened, and the next step depends on who
// answered. The tests run from services to game server: facilitator, proxy, then the plain server
// that gets a hello. Reordering them could send a hello to a service.
void NetworkPeerManager::OnConnectionAccepted(const NetPacket& packet) {
  const NetAddress& sender = packet.sender;
  const bool fac = IsFacilitator(sender);
  const bool prox = IsProxy(sender);
  if (IsNatEnabled() && fac && !IsServer()) {
    LogInfo("Network: the facilitator accepted; opening a route\n");
    // A target must have been set before the facilitator is contacted. If the route opens, the
    // work goes on in OnNatNotice, which connects to the address that was reached.
    if (!natTarget_.IsAssigned() || !natClient_->OpenRoute(*peer_, natTarget_, sender))
      ORRERY_ERROR(net::kNatFailedReport);
    return;
  }
  if (fac && IsServer()) {
    LogInfo("Network: connected to the facilitator %s\n", sender.ToText().c_str());
    return;
  }
  if (prox && IsServer()) {
    if (!IsProxyEnabled()) {
      ORRERY_ERROR(net::kProxyDisabledReport);
      return;
    }
    // The stream is a member shared by the senders here, so it has to be emptied before each
    // message; otherwise the previous bytes would go out again in front.
    work_.Reset();
    // The proxy's answer comes back under the same message id and is taken up by OnProxyReply.
    net::WriteProxyRegister(work_);
    if (Send(work_, sender)) LogInfo("Network: asked the proxy %s for a relayed port\n", sender.ToText().c_str());
    return;
  }
  if (IsServer() || IsClient()) {
    // A server's own outgoing connections are the services above; a client
    // in a session connects nowhere else.
    Refuse("an unexpected connection acceptance", sender);
    return;
  }
  work_.Reset();
  if (IsProxyEnabled()) {
    // With the proxy enabled the game server is reached through it, so a direct acceptance by
    // another system is refused.
    if (!prox) {
      Refuse("an acceptance by a system other than the proxy", sender);
      return;
    }
    // The proxy learns from this message which server is meant, so serverAddress_ must still hold
    // the game server here. OnAcceptance later replaces it with the proxy's own address.
    net::WriteProxyConnect(work_, serverAddress_, IsNatEnabled());
    if (Send(work_, sender)) LogInfo("Network: asked the proxy %s to relay\n", sender.ToText().c_str());
    return;
  }
  net::WriteHello(work_);
  // OnAcceptance compares its sender with this address and requires the flag below, so both are
  // set before the hello leaves.
  serverAddress_ = sender;
  awaitingAcceptance_ = true;
  Send(work_, sender);
  LogInfo("Network: connected to %s; hello sent\n", sender.ToText().c_str());
}

// Sorts the ended connection by who was at the other end: tester, former service, facilitator,
// proxy, player, and last the server of a client. Each test returns when it matches, so a later
// branch can rely on the earlier roles being ruled out.
void NetworkPeerManager::OnConnectionEnded(const NetPacket& packet, uint8_t id) {
  const NetAddress& sender = packet.sender;
  if (IsTester(sender)) return;
  // Checked before the current facilitator, so an address that is also a former one gets no
  // reconnect. The IsAssigned tests keep an unset address from matching.
  if (IsServer() && ((formerDirectoryAddress_.IsAssigned() && sender == formerDirectoryAddress_) ||
                     (formerFacilitatorAddress_.IsAssigned() && sender == formerFacilitatorAddress_))) {
    return;
  }
  if (IsFacilitator(sender) && IsServer()) {
    // A true result means just that the attempt has started; its outcome arrives later as a notice
    // of its own.
    if (peer_->Connect(facilitatorAddress_.ToText(false), facilitatorAddress_.port, nullptr, 0)) {
      LogInfo("Network: connecting to the facilitator again\n");
    } else {
      ORRERY_ERROR(net::kFacilitatorReconnectReport);
    }
    return;
  }
  if (IsProxy(sender)) {
    LogDetail("Network: the proxy's connection ended\n");
    // A client reaches its server through the proxy, so losing the proxy ends the session. A
    // server keeps its role and its player table.
    if (!IsServer()) {
      // Worked out before the fields below are cleared, since clearing them would wipe out the
      // answer. The event goes last, so scripts find the session already closed.
      const bool inSession = IsClient() || awaitingAcceptance_;
      peerType_ = 0;
      players_.clear();
      awaitingAcceptance_ = false;
      if (inSession) net::PostNetworkEvent(kNetMsgDisconnectedFromServer, id);
    }
    return;
  }
  if (IsServer()) {
    if (NetworkPlayerRecord* record = FindPlayerByAddress(sender)) {
      // The number is logged first because RemovePlayer erases the record this pointer refers to.
      LogInfo("Network: player %d left\n", record->playerId);
      RemovePlayer(sender);
    } else {
      // A connection that never said hello (or a service's).
      greeted_.erase(std::remove(greeted_.begin(), greeted_.end(), sender), greeted_.end());
    }
    return;
  }
  LogPrintf("Network: the connection to %s ended (%s)\n", sender.ToText().c_str(), net::NoticeText(id));
  // Without a session or a pending acceptance, the end of the connection is logged and no event is
  // posted.
  const bool inSession = IsClient() || awaitingAcceptance_;
  awaitingAcceptance_ = false;
  peerType_ = 0;
  players_.clear();
  if (inSession) net::PostNetworkEvent(kNetMsgDisconnectedFromServer, id);
}

// Announces the departure first and then frees the slot, the record and the greeting. The address
// must not be a reference into players_, because erasing the record would change what it refers to
// before the last line uses it; the callers here pass the packet's own address or a local copy.
void NetworkPeerManager::RemovePlayer(const NetAddress& address) {
  auto found = std::find_if(players_.begin(), players_.end(),
                            [&](const NetworkPlayerRecord& record) { return record.address == address; });
  if (found == players_.end()) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return;
  }
  // Marks the record while it is still in the table, so code run by the event can tell a leaving
  // player from one who stays.
  found->disconnecting = 1;
  // Number and slot are copied out because the iterator may no longer be valid after the event.
  const int32_t playerId = found->playerId;
  const int32_t slot = found->slotIndex;
  net::PostNetworkEvent(kNetMsgPlayerDisconnected, playerId);
  // The broadcast may have run scripts that changed the table: find the
  // record again.
  found = std::find_if(players_.begin(), players_.end(),
                       [&](const NetworkPlayerRecord& record) { return record.playerId == playerId; });
  // Scripts may have changed the slot table too, so the slot is checked against its present size:
  // with 8 bits, slot 7 is cleared, while 8 or -1 is skipped.
  if (slot >= 0 && static_cast<uint32_t>(slot) < playerSlots_.BitCount()) playerSlots_.Reset(static_cast<uint32_t>(slot));
  // The record may already be gone if a script removed the player during the event.
  if (found != players_.end()) players_.erase(found);
  // Without this, OnHello would treat a later hello from the same address as a second one and
  // refuse it.
  greeted_.erase(std::remove(greeted_.begin(), greeted_.end(), address), greeted_.end());
}

// The first answer from a pinged address decides where to connect. If three addresses were pinged
// and the second answers first, it gets the connection, and the answers of the other two are
// refused because the list is then empty.
void NetworkPeerManager::OnPong(const NetPacket& packet) {
  const NetAddress& sender = packet.sender;
  LogInfo("Network: %s answered the ping\n", sender.ToText().c_str());
  if (pingPending_ == 0 || !Contains(pinged_, sender)) {
    Refuse("a ping answer that was not asked for", sender);
    return;
  }
  pingPending_ = 0;
  pinged_.clear();
  if (!peer_->Connect(sender.ToText(false), sender.port, password_.data(), password_.size())) {
    ORRERY_ERROR(net::kConnectRefusedReport);
    return;
  }
  // Set once the connect attempt has started; a failure notice clears it again.
  awaitingAcceptance_ = true;
}

// Handles four notices: two name a target that could not be reached, one reports that the
// facilitator opened no route, and one reports a route. Only the last can lead to a connection.
void NetworkPeerManager::OnNatNotice(const NetPacket& packet, uint8_t id) {
  // These notices come from the NAT traversal plug-in only (the layer drops
  // any peer's packet that poses as a notice).
  const uint8_t* data = packet.data.data();
  const size_t size = packet.data.size();
  const NetAddress& sender = packet.sender;
  if (id == net::kNoticeUnused69 || id == net::kNoticeUnused71) {
    // One id byte and the eight bytes of the target's id make nine.
    if (size < 9) {
      Refuse("a short NAT notice", sender);
      return;
    }
    const net::NetUniqueId target{ReadU64(data + 1)};
    LogPrintf("Network: NAT traversal to %s through %s failed\n", target.ToText().c_str(), sender.ToText().c_str());
    ORRERY_ERROR(id == net::kNoticeUnused69 ? net::kNatUnknownTargetReport : net::kNatTargetSilentReport);
    net::PostNetworkEvent(kNetMsgFailedToConnect, id);
    return;
  }
  if (id == net::kNoticeUnused73) {
    NetBitStream stream(data, size, false);
    bool bit = false;
    // The bit after the id byte decides whether the failure is announced to scripts or just logged
    // and reported.
    if (!stream.SkipBits(8) || !stream.ReadBit(bit)) {
      Refuse("a short NAT notice", sender);
      return;
    }
    LogPrintf("Network: the facilitator could not open a route for %s\n", packet.senderId.ToText().c_str());
    ORRERY_ERROR(net::kNatFailedReport);
    if (bit) net::PostNetworkEvent(kNetMsgFailedToConnect, id);
    return;
  }
  // The byte after the id tells the two sides apart: zero means there is nothing to do here but
  // log, any other value means this side has to connect.
  if (size < 2) {
    Refuse("a short NAT notice", sender);
    return;
  }
  if (data[1] == 0) {
    LogInfo("Network: the route to %s is open on this side\n", sender.ToText().c_str());
    return;
  }
  // A route is taken up only by a peer that has no role yet and still has a target outstanding.
  if (IsServer() || IsClient() || !natTarget_.IsAssigned()) {
    Refuse("a NAT route that was not asked for", sender);
    return;
  }
  LogInfo("Network: NAT traversal reached %s\n", sender.ToText().c_str());
  // The target is used up before connecting, so a repeated notice fails the test above and does
  // not start a second connection.
  natTarget_ = net::NetUniqueId::Unassigned();
  // The hello that follows the connection will be answered from this address.
  serverAddress_ = sender;
  if (!peer_->Connect(sender.ToText(false), sender.port, password_.data(), password_.size())) {
    ORRERY_ERROR(net::kConnectRefusedReport);
    return;
  }
  awaitingAcceptance_ = true;
}

// Ends the attempt for an acceptance that came from the right system but could not be read. The
// event comes last, after the flag is cleared and the connection closed, and carries a code of its
// own since no notice id applies.
void NetworkPeerManager::FailAcceptance(const NetAddress& sender, const char* why) {
  LogPrintf("Network: the acceptance from %s is refused: %s\n", sender.ToText().c_str(), why);
  ORRERY_ERROR(net::kBadAcceptanceReport);
  awaitingAcceptance_ = false;
  peer_->CloseConnection(sender, true);
  net::PostNetworkEvent(kNetMsgFailedToConnect, kBadAcceptanceCode);
}

void NetworkPeerManager::OnAcceptance(const NetPacket& packet) {
  const NetAddress& sender = packet.sender;
  // Through a proxy, the packet's sender is the proxy and not the game server, so comparing it
  // with the server's address would refuse each relayed acceptance.
  const bool fromServer = IsProxyEnabled() ? IsProxy(sender) : sender == serverAddress_;
  if (IsServer() || IsClient() || !awaitingAcceptance_ || !fromServer) {
    Refuse("an acceptance that was not waited for", sender);
    return;
  }
  net::AcceptanceMessage message;
  // ReadAcceptance has checked the block size and each block's range, so the allocator below is
  // given values within bounds.
  if (!net::ReadAcceptance(packet.data.data(), packet.data.size(), message)) {
    FailAcceptance(sender, "malformed");
    return;
  }
  awaitingAcceptance_ = false;
  // The block size has to be in place before the blocks are added, because a block number means a
  // range of ids only together with that size.
  allocator_.Reset(message.blockSize, minimumFreeViewIds_, message.serverPlayerId, message.newPlayerId);
  for (int32_t block : message.blocks) allocator_.AddOwnBlock(block);
  ownPlayerId_ = message.newPlayerId;
  NetworkPlayerRecord server;
  server.playerId = message.serverPlayerId;
  // Slots left from an earlier session are dropped, so the server's record, the only one a client
  // gets here, takes its slot from an empty table.
  playerSlots_.Resize(0);
  server.slotIndex = TakeSlot();
  server.address = sender;
  server.uniqueIdText = packet.senderId.ToText();
  players_.clear();
  players_.push_back(server);
  // From here on this peer counts as a client, and a second acceptance is refused. The role is set
  // after the allocator and the player table are filled, and before the event that scripts react
  // to.
  peerType_ = 2;
  sendGroups_ = 0xFFFFFFFFu;
  serverAddress_ = IsProxyEnabled() ? proxyAddress_ : sender;
  net::PostNetworkEventNoArgument(kNetMsgConnectedToServer);
  LogInfo("Network: the server %s accepted this client as player %d\n", sender.ToText().c_str(), ownPlayerId_);
}

// Admits a player, whether connected directly or through the proxy. For a relayed hello, the
// packet's sender is the proxy and stays the address to send to, while relayedSender is the
// player's identity in the tables. The checks come before any change, so a refused hello leaves no
// trace in them.
void NetworkPeerManager::OnHello(const NetPacket& packet, const uint8_t* message, size_t size, bool relayed,
                                 const NetAddress& relayedSender) {
  const NetAddress& sender = packet.sender;
  if (!IsServer()) {
    Refuse("a hello to a system that is not a server", sender);
    return;
  }
  // A service may not become a player over its own connection; the proxy can still pass on the
  // hello of someone else.
  if (!relayed && (IsFacilitator(sender) || IsTester(sender) || IsDirectory(sender) || IsProxy(sender))) {
    Refuse("a hello from a service connection", sender);
    return;
  }
  const NetAddress& playerAddress = relayed ? relayedSender : sender;
  if (Contains(greeted_, playerAddress) || FindPlayerByAddress(playerAddress) != nullptr) {
    Refuse("a second hello on one connection", sender);
    return;
  }
  if (!net::ReadHello(message, size)) {
    Refuse("a malformed hello", sender);
    return;
  }
  if (relayed && !peer_->GetIncomingPassword().empty()) {
    // The relayed hello carries nothing the server could check against its
    // password, so a password-protected server takes no relayed players.
    Refuse(net::kRelayedPasswordReport, relayedSender);
    return;
  }
  // With a maximum of 8, a hello is refused once eight players are counted.
  if (PlayerCount() >= maxConnections_) {
    Refuse("a hello beyond the maximum of connections", playerAddress);
    return;
  }
  greeted_.push_back(playerAddress);
  // Numbers count upwards and RemovePlayer does not hand them back, so with 4 as the last number
  // the next player is 5 even if 4 has left.
  const int32_t playerId = ++lastPlayerId_;
  LogDetail("Network: hello from %s; player %d\n", playerAddress.ToText().c_str(), playerId);
  NetworkPlayerRecord record;
  record.playerId = playerId;
  record.slotIndex = TakeSlot();
  record.address = playerAddress;
  record.relayed = relayed ? 1 : 0;
  record.uniqueIdText = packet.senderId.ToText();
  players_.push_back(record);

  net::AcceptanceMessage acceptance;
  acceptance.serverPlayerId = ownPlayerId_;
  acceptance.newPlayerId = playerId;
  acceptance.blockSize = allocator_.BlockSize();
  // Rounds up to whole blocks: a minimum of 100 ids with blocks of 50 gives 99 / 50 + 1 = 2, and
  // 101 gives 100 / 50 + 1 = 3. The block size must not be zero.
  const int32_t blockCount = (minimumFreeViewIds_ - 1) / acceptance.blockSize + 1;
  for (int32_t i = 0; i < blockCount; ++i) {
    const int32_t block = allocator_.NewBlock(playerId);
    // When no block is left, the player is still accepted with those gathered so far, which may be
    // none.
    if (block < 0) break;
    acceptance.blocks.push_back(block);
  }
  work_.Reset();
  // The header must come before the acceptance, since it tells the proxy which player the rest is
  // for.
  if (relayed) net::WriteRelayHeader(work_, net::kMsgRelayToPlayer, relayedSender);
  net::WriteAcceptance(work_, acceptance);
  Send(work_, sender);
  // The calls buffered so far reach the new player after its acceptance and
  // before anyone hears of it.
  SendBufferedCallsTo(record);
  net::PostNetworkEvent(kNetMsgPlayerConnected, playerId);
}

// Unwraps a packet the proxy passed on and treats the inner message as coming from the address in
// the header. That address is the proxy's word, so the packet is taken only from this server's own
// proxy.
void NetworkPeerManager::OnRelayed(const NetPacket& packet) {
  const NetAddress& sender = packet.sender;
  if (!IsServer() || !IsProxyEnabled() || !IsProxy(sender)) {
    Refuse("a relayed packet from a system that is not this server's proxy", sender);
    return;
  }
  net::RelayedPacket relayed;
  const uint8_t* data = packet.data.data();
  const size_t size = packet.data.size();
  if (!net::ReadRelayedPacket(data, size, relayed)) {
    Refuse("a malformed relayed packet", sender);
    return;
  }
  // The inner message is a view into the packet, not a copy. A relayed hello of 12 bytes has its 7
  // header bytes skipped and leaves the 5 that ReadHello expects.
  const uint8_t* inner = data + relayed.innerOffset;
  const size_t innerSize = size - relayed.innerOffset;
  NetworkPlayerRecord* record = FindPlayerByAddress(relayed.sender);
  // Being a known player is not enough: the record must be marked as relayed, so the proxy cannot
  // make calls for, or disconnect, a directly connected player.
  const bool relayedPlayer = record != nullptr && record->relayed != 0;
  switch (relayed.innerId) {
    case net::kNamedCallId:
      if (!relayedPlayer) {
        Refuse("a relayed call from a system that is not a relayed player", relayed.sender);
        return;
      }
      if (const char* error = peer_->HandleCallPacket(inner, innerSize, relayed.sender))
        LogPrintf("Network: a relayed call from %s was not handled: %s\n", relayed.sender.ToText().c_str(), error);
      return;
    case net::kNoticeDisconnected:
      if (!relayedPlayer) {
        Refuse("a relayed disconnect for a system that is not a relayed player", relayed.sender);
        return;
      }
      // Logged before the removal, which erases the record.
      LogInfo("Network: relayed player %d left\n", record->playerId);
      RemovePlayer(relayed.sender);
      return;
    case net::kMsgStateUpdate:
    case net::kMsgStateUpdateDelta: OnStateUpdate(packet, inner, innerSize, relayed.sender); return;
    case net::kMsgHello: OnHello(packet, inner, innerSize, true, relayed.sender); return;
    default:
      Refuse(FormatString("a relayed message of id %u that is not one of ours",
                          static_cast<unsigned>(relayed.innerId)).CStr(),
             relayed.sender);
      return;
  }
}

// Takes the proxy's answer to the registration sent in OnConnectionAccepted, and reports the
// server as initialized in either case.
void NetworkPeerManager::OnProxyReply(const NetPacket& packet) {
  const NetAddress& sender = packet.sender;
  if (!IsServer() || !IsProxyEnabled() || !IsProxy(sender)) {
    Refuse("a proxy reply from a system that is not this server's proxy", sender);
    return;
  }
  uint32_t value = 0;
  uint16_t port = 0;
  if (!net::ReadProxyReply(packet.data.data(), packet.data.size(), value, port)) {
    Refuse("a malformed proxy reply", sender);
    return;
  }
  // Port 0 means that none was assigned, and relayedPort_ then keeps its value. Listeners tell the
  // outcomes apart by the argument: -2 with a relayed port, -1 without.
  if (port != 0) {
    relayedPort_ = port;
    LogDetail("Network: the proxy relays port %u\n", static_cast<unsigned>(port));
    net::PostNetworkEvent(kNetMsgServerInitialized, -2);
  } else {
    LogDetail("Network: the proxy assigned no port\n");
    net::PostNetworkEvent(kNetMsgServerInitialized, -1);
  }
}

}  // namespace orrery

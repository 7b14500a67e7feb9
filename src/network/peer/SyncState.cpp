// The peer manager's side of synchronised objects: the lists, the lookups
// by view id, the scene ids, the per-frame state send and the received
// state, whose sender's right to write the object is checked first.
#include <algorithm>
#include <cinttypes>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;

namespace {

NetworkSyncComponent& OwnerOf(IntrusiveListNode& node) { return *static_cast<SyncListNode&>(node).owner; }

}  // namespace

void NetworkPeerManager::ForEachSync(IntrusiveList& list, void (*visit)(NetworkSyncComponent&, void*),
                                     void* context) {
  list.ForEach([&](IntrusiveListNode& node) { visit(OwnerOf(node), context); });
}

NetworkSyncComponent* NetworkPeerManager::FindSyncComponent(const NetworkId& id) {
  // Every state update and call looks its object up: the lookup is a table
  // of the lists' components by id, made again in one walk whenever a
  // component joined or left them or changed its id since (the first of the
  // state list, then of the call-only list, wins, as a walk would find it).
  if (syncIndexEpoch_ != SyncIndexEpoch()) {
    syncIndex_.clear();
    for (IntrusiveList* list : {&syncStateList_, &syncCallOnlyList_}) {
      for (IntrusiveListNode* node = list->Front(); node != nullptr && node != &list->Head(); node = node->next) {
        NetworkSyncComponent& component = OwnerOf(*node);
        syncIndex_.emplace(component.GetViewId(), &component);
      }
    }
    syncIndexEpoch_ = SyncIndexEpoch();
  }
  auto found = syncIndex_.find(id);
  return found != syncIndex_.end() ? found->second : nullptr;
}

bool NetworkPeerManager::HasOtherSyncComponentWithId(const NetworkSyncComponent* component, const NetworkId& id) {
  bool found = false;
  syncAllList_.ForEach([&](IntrusiveListNode& node) {
    const NetworkSyncComponent& other = OwnerOf(node);
    if (&other != component && other.GetViewId() == id) found = true;
  });
  return found;
}

NetworkId NetworkPeerManager::NextFreeSceneViewId() {
  uint32_t largest = 0;
  syncAllList_.ForEach([&](IntrusiveListNode& node) {
    const NetworkId& id = OwnerOf(node).GetViewId();
    if (id.isSceneId != 0) largest = std::max(largest, id.number);
  });
  return MakeSceneId(largest + 1);
}

NetworkId NetworkPeerManager::CheckSceneViewId(const NetworkSyncComponent* component, const NetworkId& id) {
  bool repeated = false;
  syncAllList_.ForEach([&](IntrusiveListNode& node) {
    const NetworkSyncComponent& other = OwnerOf(node);
    if (&other != component && other.GetViewId() == id) repeated = true;
  });
  if (id.isSceneId == 1 && id.number != 0 && !repeated) return id;
  ORRERY_WARNING(net::kRepeatedSceneIdReport);
  return NextFreeSceneViewId();
}

void NetworkPeerManager::OnSlotTaken(int32_t slot) {
  syncAllList_.ForEach([&](IntrusiveListNode& node) {
    NetworkSyncComponent& component = OwnerOf(node);
    component.SetScope(slot, true);
    component.SetInitialStateSent(slot, false);
  });
}

void NetworkPeerManager::ResetSyncSendStates() {
  syncAllList_.ForEach([&](IntrusiveListNode& node) { OwnerOf(node).ResetSendState(); });
}

void NetworkPeerManager::SendStateTo(const NetBitStream& stream, const NetworkPlayerRecord& record,
                                     int32_t reliability) {
  bool sent = false;
  if (IsServer() && record.relayed != 0) {
    NetBitStream wrapped;
    net::WriteRelayHeader(wrapped, net::kMsgRelayToPlayer, record.address);
    wrapped.WriteBytes(stream.Data(), stream.ByteCount());
    sent = peer_->Send(wrapped, 1, reliability, 0, proxyAddress_, false);
  } else {
    const NetAddress target = IsClient() && IsProxyEnabled() ? proxyAddress_ : record.address;
    sent = peer_->Send(stream, 1, reliability, 0, target, false);
  }
  if (!sent) LogPrintf("Network: a state could not be sent to player %d\n", record.playerId);
}

void NetworkPeerManager::SendSyncStates() {
  // A component's send may destroy nothing, but the list is walked with the
  // next node taken first all the same.
  const NetAddress own = peer_->OwnAddress();
  syncStateList_.ForEach([&](IntrusiveListNode& node) {
    NetworkSyncComponent& component = OwnerOf(node);
    const int32_t group = component.GetGroup();
    if (group < 0 || group > 31 || ((sendGroups_ >> group) & 1u) == 0) return;
    if (IsServer()) {
      component.SendStateToOthers();
    } else if (IsClient() && component.GetOwnerAddress() == own) {
      component.SendState(serverAddress_, false);
    }
  });
}

void NetworkPeerManager::OnStateUpdate(const net::NetPacket& packet, const uint8_t* message, size_t size,
                                       const NetAddress& sender) {
  const NetworkPlayerRecord* record = FindPlayerByAddress(sender);
  const bool fromServer = IsClient() && (IsProxyEnabled() ? IsProxy(packet.sender) : sender == serverAddress_);
  if (record == nullptr && !fromServer) {
    Refuse("a state update from a system that is not a player", sender);
    return;
  }
  if (IsClient() && !fromServer) {
    Refuse("a state update on a client from a system that is not its server", sender);
    return;
  }
  if (!IsServer() && !IsClient()) {
    Refuse("a state update outside a session", sender);
    return;
  }
  NetBitStream stream(message, size, false);
  uint32_t id = 0;
  stream.ReadBits(id, 8);
  uint64_t timeMs = 0;
  if (id == net::kNoticeTimestamp) {
    if (!ReadBigEndian64(stream, timeMs) || !stream.ReadBits(id, 8)) {
      Refuse("a short state update", sender);
      return;
    }
  }
  NetworkId networkId;
  if (!networkId.Read(stream)) {
    Refuse("a state update without a readable id", sender);
    return;
  }
  NetworkSyncComponent* component = FindSyncComponent(networkId);
  if (component == nullptr) {
    LogPrintf("Network: a state update for %s, which no synchronised object has\n", networkId.ToText().c_str());
    return;
  }
  const int32_t group = component->GetGroup();
  const uint32_t receiveGroups = record != nullptr ? record->receiveGroups : 0;
  if (group < 0 || group > 31 || ((receiveGroups >> group) & 1u) == 0) {
    Refuse("a state update in a group the sender may not send in", sender);
    return;
  }
  if (component->GetSyncMode() == NetworkSyncComponent::kSyncOff) {
    Refuse("a state update for an object that sends calls only", sender);
    return;
  }
  if (IsServer()) {
    // Only the owner of the id writes the object: no client writes another
    // player's objects or the scene's (scene ids are the server's).
    if (allocator_.OwnerOf(networkId) != record->playerId) {
      Refuse("a state update for an object the sender does not own", sender);
      return;
    }
  } else if (component->GetOwnerAddress() == peer_->OwnAddress() || IsOwnViewId(networkId)) {
    Refuse("a state update for an object this client owns", sender);
    return;
  }
  NetworkMessageInfo info;
  info.timestamp = static_cast<double>(timeMs) / 1000.0;
  info.sender = record != nullptr ? record->playerId : -1;
  info.viewId = networkId;
  if (component->ReadState(stream, info, static_cast<uint8_t>(id)) && logLevel_ >= 2)
    LogDetail("Network: the state of %s was received\n", networkId.ToText().c_str());
}

}  // namespace orrery

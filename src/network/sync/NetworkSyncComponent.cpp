/*
 * Replicates one observed component of an entity between peers, and tracks per player slot who is
 * in scope and who has had a whole state. SendState picks the recipients, WriteState builds a
 * message and ReadState takes one in; both go through SerializeObserved, which handles the two
 * directions with the same calls in the same order. In delta mode sender and receiver each keep
 * the last state as a baseline for the next one. Changes to view ids or list membership move an
 * epoch on, which makes the manager's lookup by id stale.
 */
#include "network/sync/NetworkSyncComponent.h"

#include <cmath>

#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/ScriptNetworkCalls.h"
#include "script/ScriptAsset.h"
#include "physics/RigidBodyComponent.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;

namespace {

constexpr int32_t kScriptBehaviourClassId = 114;

NetworkScriptStateHook gScriptStateHook = nullptr;

// Counts every change of which components the lists hold and of their ids;
// the manager's lookup by id is rebuilt when it has moved on.
uint64_t gSyncIndexEpoch = 0;
void NoteSyncIndexChange() { ++gSyncIndexEpoch; }

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Usable(const Quaternion& q) {
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) return false;
  // The products are taken in double so that large finite floats do not overflow. The bound is on
  // the squared length: (0, 0, 0, 1) gives 1 and passes, (0, 0, 0, 0) gives 0 and is refused, and
  // so is any length up to about 1e-6.
  const double length = double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z + double{q.w} * q.w;
  return length > 1e-12;
}

}  // namespace

void SetNetworkScriptStateHook(NetworkScriptStateHook hook) { gScriptStateHook = hook; }

uint64_t SyncIndexEpoch() { return gSyncIndexEpoch; }

NetworkSyncComponent::NetworkSyncComponent(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode) {
  // The nodes are members of the component, so owner is the way back from a list entry to it.
  stateListNode_.owner = this;
  allListNode_.owner = this;
  ownerAddress_ = NetAddress{0, 0};
}

NetworkSyncComponent::~NetworkSyncComponent() {
  // Out of the manager's lists before anything is freed: the next send,
  // dispatch or disconnect never meets this component.
  stateListNode_.Unlink();
  allListNode_.Unlink();
  // A lookup built earlier may still point at this component, so it has to become stale here.
  NoteSyncIndexChange();
}

void NetworkSyncComponent::AttachToManager() {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager == nullptr) return;
  // The list is chosen from the mode at this moment, and any value but kSyncOff goes to the state
  // list. One node serves both lists, so the component is in at most one of them.
  if (syncMode_ != kSyncOff) {
    manager->SyncStateList().PushBack(stateListNode_);
  } else {
    manager->SyncCallOnlyList().PushBack(stateListNode_);
  }
  NoteSyncIndexChange();
}

// Leaves the state or call-only list alone. The node in the list of all stays linked until the
// destructor, so a detached component can still be reached through that list.
void NetworkSyncComponent::DetachFromManager() {
  stateListNode_.Unlink();
  NoteSyncIndexChange();
}

// The order matters: the id is first completed or checked by EnsureSceneId, then given the
// manager's prefix, and only then compared with the ids of other components, so the comparison
// sees the id that will be used.
void NetworkSyncComponent::AfterLoad(int32_t mode) {
  BehaviourBase::AfterLoad(mode);
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager != nullptr) manager->SyncAllList().PushBack(allListNode_);
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy()) EnsureSceneId();
  if ((mode & 1) != 0 && viewId_.isSceneId != 0 && manager != nullptr) viewId_.prefix = manager->GetNetworkIdPrefix();
  // Stored content: a scene id of 0, or one another object already has,
  // would let one message address two objects; such an object takes no
  // part in the session.
  if (IsRuntimePlaying() && viewId_.isSceneId != 0 && manager != nullptr &&
      (viewId_.number == 0 || manager->HasOtherSyncComponentWithId(this, viewId_))) {
    ReportErrorString(FormatString(net::kRepeatedStoredSceneIdFormat, viewId_.ToText().c_str(),
                                   entity != nullptr ? entity->GetName() : "?"),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    viewId_ = NetworkId{};
  }
  // Comes last so that it replaces whatever id the steps above settled on.
  if (IsActivationBlocked()) viewId_ = MakeAllocatedId(0);
  NoteSyncIndexChange();
}

void NetworkSyncComponent::AfterReset() {
  // An observed component that was already chosen is kept; only an empty reference falls back to
  // the entity's own transform.
  if (!observed_.IsNull()) return;
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return;
  if (ComponentBase* transform = entity->FindComponentOfClass(TransformComponent::kClassId))
    observed_ = ObjectRef(transform->GetInstanceId());
}

void NetworkSyncComponent::EnsureSceneId() {
  if (IsRuntimePlaying()) return;
  // An allocated id was handed out at run time (an instantiated object); it
  // is no scene id to check.
  if (viewId_.isSceneId == 0 && !viewId_.IsEmpty()) return;
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager == nullptr) return;
  if (viewId_.IsEmpty()) {
    if (manager->GetLogLevel() > 0) LogPrintf("Network: a synchronised object without an id gets a scene id\n");
    viewId_ = manager->NextFreeSceneViewId();
  } else {
    // The returned id is stored in any case: it is either the id passed in or the replacement for
    // a repeated one.
    viewId_ = manager->CheckSceneViewId(this, viewId_);
  }
  NoteSyncIndexChange();
}

// The owner's address depends on who asks. For an id of its own a peer records its own address
// while the connection is active; the server looks up the owning player's record; a client that
// does not own the id records the zero address, as does a server without a record for the owner.
void NetworkSyncComponent::SetViewId(const NetworkId& id) {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager != nullptr) {
    if (manager->GetLogLevel() >= 2)
      manager->LogDetailText(("Network: view id " + viewId_.ToText() + " becomes " + id.ToText() + "\n").c_str());
    const int32_t owner = manager->GetViewIdAllocator().OwnerOf(id);
    if (owner == manager->OwnPlayerId()) {
      ownerAddress_ = manager->Peer().IsActive() ? manager->Peer().OwnAddress() : NetAddress{0, 0};
    } else if (manager->IsServer()) {
      const NetworkPlayerRecord* record = manager->PlayerRecord(owner);
      ownerAddress_ = record != nullptr ? record->address : NetAddress{0, 0};
    } else {
      ownerAddress_ = NetAddress{0, 0};
    }
    // One entry per player slot, all set to in scope, so earlier scope choices do not survive a
    // new id.
    inScope_.assign(manager->PlayerSlots().BitCount(), 1);
  } else {
    ownerAddress_ = NetAddress{0, 0};
    // An empty list counts as in scope for every slot that is not negative, as IsInScope reads it.
    inScope_.clear();
  }
  viewId_ = id;
  NoteSyncIndexChange();
}

void NetworkSyncComponent::SetGroup(int32_t group) {
  // Only the upper bound is the stored rule; a negative group would shift
  // every mask test by a negative count, so it is refused as well.
  if (group >= 32 || group < 0) {
    ORRERY_ERROR(net::kSyncGroupOutOfRangeReport);
    return;
  }
  group_ = group;
}

// With the list empty, IsInitialStateSent answers false for every slot, so the next send gives
// each player a whole state again.
void NetworkSyncComponent::ResetSendState() {
  initialStateSent_.clear();
  ownerAddress_.ip = 0;
}

void NetworkSyncComponent::SetInitialStateSent(int32_t slot, bool sent) {
  if (slot < 0) return;
  const size_t index = static_cast<size_t>(slot);
  if (index < initialStateSent_.size()) {
    // Clearing a slot beyond the end needs no growth, because a missing entry already reads as not
    // sent. Setting slot 3 on an empty list grows it to four bytes: 0, 0, 0, 1.
    initialStateSent_[index] = sent ? 1 : 0;
  } else if (sent) {
    initialStateSent_.resize(index + 1, 0);
    initialStateSent_[index] = 1;
  }
}

bool NetworkSyncComponent::IsInitialStateSent(int32_t slot) const {
  return slot >= 0 && static_cast<size_t>(slot) < initialStateSent_.size() && initialStateSent_[static_cast<size_t>(slot)] != 0;
}

void NetworkSyncComponent::SetScope(int32_t slot, bool inScope) {
  if (slot < 0) return;
  const size_t index = static_cast<size_t>(slot);
  if (index >= inScope_.size()) inScope_.resize(index + 1, 0);
  inScope_[index] = inScope ? 1 : 0;
}

// A missing entry means yes here, while in IsInitialStateSent it means no: a player whose slot
// lies past the end of the list still gets states. A negative slot has no place in the list and is
// out of scope.
bool NetworkSyncComponent::IsInScope(int32_t slot) const {
  if (slot < 0) return false;
  const size_t index = static_cast<size_t>(slot);
  return index >= inScope_.size() || inScope_[index] != 0;
}

bool NetworkSyncComponent::SetScopeForPlayer(int32_t playerId, bool inScope) {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  const NetworkPlayerRecord* record = manager != nullptr ? manager->PlayerRecord(playerId) : nullptr;
  // A record without a slot is treated like an unknown player, since the scope list is indexed by
  // slot.
  if (record == nullptr || record->slotIndex < 0) {
    LogPrintf("Network: player %d is not in the session; the scope of %s is unchanged\n", playerId,
              viewId_.ToText().c_str());
    return false;
  }
  SetScope(record->slotIndex, inScope);
  return true;
}

// One routine for both directions: the locals are filled from the component, each Serialize call
// writes a local or overwrites it from the stream, and only a read stores them back. The order of
// the calls is the message layout, so changing it breaks peers that still use the old order.
// unsupported is set only when the observed class matches none of the branches, which lets callers
// tell that case from a missing object or bad values.
bool NetworkSyncComponent::SerializeObserved(StateSyncStream& stream, const NetworkMessageInfo& info,
                                             bool& unsupported) {
  unsupported = false;
  // The checked resolution: an object that is no component counts as
  // missing, reported with the file and the field.
  EntityObject* owner = GetEntity();
  ObjectBase* object =
      observed_.ResolveAs<ComponentBase>(ReferenceSite{this, net::kStoredObservedField, owner != nullptr ? owner->GetName() : nullptr});
  if (object == nullptr) {
    ORRERY_WARNING(net::kSyncNothingObservedReport);
    return false;
  }
  const int32_t classId = object->GetClassId();
  const bool reading = stream.IsReading();
  if (IsClassDerivedFrom(classId, RigidBodyComponent::kClassId)) {
    RigidBodyComponent* body = static_cast<RigidBodyComponent*>(object);
    Vector3 position = body->GetPosition();
    Quaternion rotation = body->GetRotation();
    Vector3 velocity = body->GetVelocity();
    Vector3 angular = body->GetAngularVelocity();
    stream.SerializeVector(position, kSyncVectorThreshold);
    stream.SerializeQuaternion(rotation, kSyncRotationThreshold);
    stream.SerializeVector(velocity, kSyncVectorThreshold);
    stream.SerializeVector(angular, kSyncVectorThreshold);
    if (reading) {
      // The body has not been touched yet. Checking everything first means a refused message
      // cannot leave it with a new position and an old velocity.
      if (!stream.IsReadOk()) return false;
      if (!Finite(position) || !Usable(rotation) || !Finite(velocity) || !Finite(angular)) {
        LogPrintf("Network: a state for %s with values that are not finite (or a rotation of no length) is dropped\n",
                  viewId_.ToText().c_str());
        return false;
      }
      body->SetPosition(position);
      body->SetRotation(rotation);
      body->SetVelocity(velocity);
      body->SetAngularVelocity(angular);
    }
    return true;
  }
  if (IsClassDerivedFrom(classId, TransformComponent::kClassId)) {
    TransformComponent* transform = static_cast<TransformComponent*>(object);
    // These are local values, so the receiver applies them relative to its own parent transform.
    Vector3 position = transform->GetLocalPosition();
    Quaternion rotation = transform->GetLocalRotation();
    Vector3 scale = transform->GetLocalScale();
    stream.SerializeVector(position, kSyncVectorThreshold);
    stream.SerializeQuaternion(rotation, kSyncRotationThreshold);
    stream.SerializeVector(scale, kSyncVectorThreshold);
    if (reading) {
      if (!stream.IsReadOk()) return false;
      if (!Finite(position) || !Usable(rotation) || !Finite(scale)) {
        LogPrintf("Network: a state for %s with values that are not finite (or a rotation of no length) is dropped\n",
                  viewId_.ToText().c_str());
        return false;
      }
      transform->SetLocalTRS(position, rotation, scale);
    }
    return true;
  }
  if (IsClassDerivedFrom(classId, ClipPlayerComponent::kClassId)) {
    ClipPlayerComponent* player = static_cast<ClipPlayerComponent*>(object);
    // Neither the count nor the clip names travel. Entry i is matched by position alone, so both
    // peers need the same states in the same order.
    const int32_t count = player->GetStateCount();  // built first when missing
    struct Values {
      bool enabled;
      float blend;
      float time;
    };
    std::vector<Values> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      AnimationPlaybackState* state = player->GetStateAt(i);
      Values& v = values[static_cast<size_t>(i)];
      v.enabled = state->IsEnabled();
      v.blend = state->GetWeight();
      v.time = static_cast<float>(state->GetTime());
      stream.SerializeBool(v.enabled);
      stream.SerializeFloat(v.blend, kSyncClipThreshold);
      stream.SerializeFloat(v.time, kSyncClipThreshold);
    }
    if (reading) {
      if (!stream.IsReadOk()) return false;
      // All clips are checked before the first one is set, so one bad value refuses the whole
      // message instead of applying half of it.
      for (const Values& v : values) {
        if (!std::isfinite(v.blend) || !std::isfinite(v.time)) {
          LogPrintf("Network: a clip state for %s with values that are not finite is dropped\n",
                    viewId_.ToText().c_str());
          return false;
        }
      }
      for (int32_t i = 0; i < count; ++i) {
        AnimationPlaybackState* state = player->GetStateAt(i);
        const Values& v = values[static_cast<size_t>(i)];
        state->SetEnabled(v.enabled);
        state->SetWeight(v.blend);
        state->SetTime(v.time);
      }
    }
    return true;
  }
  if (IsClassDerivedFrom(classId, kScriptBehaviourClassId)) {
    if (gScriptStateHook == nullptr) {
      ORRERY_ERROR(net::kSyncScriptStateUnavailableReport);
      return false;
    }
    // The hook serves both directions, and its answer becomes the result as it is.
    return gScriptStateHook(static_cast<ComponentBase*>(object), stream, info);
  }
  unsupported = true;
  return false;
}

// Drops the written flag: false from this overload means either unchanged values or a message that
// could not be built.
bool NetworkSyncComponent::WriteState(NetBitStream& stream, std::vector<uint8_t>* newState, const uint8_t* previous,
                                      size_t previousSize, uint8_t messageId) {
  bool written = false;
  return WriteState(stream, newState, previous, previousSize, messageId, written);
}

// The message is an optional relay header, the byte 27, the sending time in 64 bits, the message
// id, the view id and then the values. The result says whether the values changed, while written
// says whether the message is complete; SendState goes by the result for updates and by written
// for first states.
bool NetworkSyncComponent::WriteState(NetBitStream& stream, std::vector<uint8_t>* newState, const uint8_t* previous,
                                      size_t previousSize, uint8_t messageId, bool& written) {
  written = false;
  // SendState uses one stream for two messages in turn, so what the first left behind must go.
  stream.Reset();
  NetworkPeerManager* manager = GetNetworkPeerManager();
  // The relay header has to precede everything else in the message, so it is written straight
  // after the reset.
  if (manager != nullptr && manager->IsClient() && manager->IsProxyEnabled())
    net::WriteRelayHeader(stream, net::kMsgRelayToServer, manager->RelayedServerAddress());
  stream.WriteBits(27, 8);
  WriteBigEndian64(stream, net::NetTimeMs());
  stream.WriteBits(messageId, 8);
  if (!viewId_.Write(stream)) return false;
  StateSyncStream values = newState != nullptr ? StateSyncStream(stream, newState, previous, previousSize, false)
                                               : StateSyncStream(stream, false);
  NetworkMessageInfo info;
  // A state being written has no sender or receiving time yet, so the hook of a script behaviour
  // sees 0 and -1 here.
  info.timestamp = 0.0;
  info.sender = -1;
  info.viewId = viewId_;
  bool unsupported = false;
  if (!SerializeObserved(values, info, unsupported)) {
    if (unsupported) LogPrintf("Network: the observed component of %s cannot be replicated\n", viewId_.ToText().c_str());
    return false;
  }
  if (values.WriteFailed()) return false;
  written = true;
  return values.IsChanged();
}

bool NetworkSyncComponent::ReadState(NetBitStream& stream, const NetworkMessageInfo& info, uint8_t messageId) {
  // kMsgStateUpdateDelta is the message that brings a whole state and kMsgStateUpdate the one for
  // later changes. In delta mode a change is meaningless without the state it builds on, so the
  // whole state must have been taken first.
  if (messageId == net::kMsgStateUpdate && initialStateReceived_ == 0 && syncMode_ == kSyncDelta) {
    LogPrintf("Network: a state change for %s came before its whole state; dropped\n", viewId_.ToText().c_str());
    return false;
  }
  std::vector<uint8_t> received;
  const bool delta = syncMode_ == kSyncDelta;
  // The whole state (128) reads against no previous state.
  const bool initial = messageId == net::kMsgStateUpdateDelta;
  // In delta mode received collects the new state while receivedBaseline_ is still being read
  // from, so the two must be separate buffers.
  StateSyncStream values = delta ? StateSyncStream(stream, &received, initial ? nullptr : receivedBaseline_.data(),
                                                   initial ? 0 : receivedBaseline_.size(), true)
                                 : StateSyncStream(stream, true);
  bool unsupported = false;
  const bool taken = SerializeObserved(values, info, unsupported);
  // Tested before taken, because SerializeObserved also returns false for a short message and the
  // log should name that cause.
  if (!values.IsReadOk()) {
    LogPrintf("Network: a state for %s could not be read; dropped\n", viewId_.ToText().c_str());
    return false;
  }
  if (!taken) {
    if (unsupported) ORRERY_ERROR(net::kSyncUnsupportedObservedReport);
    return false;
  }
  // The baseline is replaced only by a state that was accepted; a dropped message leaves the
  // previous one in place.
  if (delta) receivedBaseline_.swap(received);
  if (initial) initialStateReceived_ = 1;
  return true;
}

// Splits the chosen players into those who already had a whole state and those who did not, then
// writes at most one message for each group and sends the same bytes to all its members.
void NetworkSyncComponent::SendState(const NetAddress& address, bool exclude) {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  if (manager == nullptr) return;
  // The copy must outlive both lists below, which hold pointers into it.
  const std::vector<NetworkPlayerRecord> records = manager->CopyPlayers();
  std::vector<const NetworkPlayerRecord*> updates;
  std::vector<const NetworkPlayerRecord*> initials;
  for (const NetworkPlayerRecord& record : records) {
    // Only a peer that is not a client filters by address and group. A client sends to every
    // record in scope, whatever address and exclude say.
    if (!manager->IsClient()) {
      // With exclude set and address A, everyone but A passes; without it, only A does.
      const bool addressRule = exclude ? !(record.address == address) : record.address == address;
      if (!addressRule) continue;
      // Group 3 tests bit 3 of the mask: receiveGroups 8 lets the player through, 7 does not. The
      // range test comes first because a shift by a negative count or by 32 and more is undefined
      // for a 32-bit mask.
      if (group_ < 0 || group_ > 31 || ((record.receiveGroups >> group_) & 1u) == 0) continue;
    }
    if (!IsInScope(record.slotIndex)) continue;
    if (IsInitialStateSent(record.slotIndex)) {
      updates.push_back(&record);
    } else {
      initials.push_back(&record);
      SetInitialStateSent(record.slotIndex, true);
    }
  }
  const bool delta = syncMode_ == kSyncDelta;
  NetBitStream stream;
  // Updates go before first states because they are measured against sentBaseline_, which the next
  // block replaces. In the other order a move from 1.0 to 1.5 would already be in the baseline,
  // and players who hold 1.0 would not be told.
  if (!updates.empty()) {
    std::vector<uint8_t> next;
    const bool changed = WriteState(stream, delta ? &next : nullptr, sentBaseline_.data(), sentBaseline_.size(),
                                    net::kMsgStateUpdate);
    if (changed) {
      // Each delta builds on the one before, so delta mode needs every message, in order. In the
      // other modes a message carries the whole state, and a later one makes up for a lost one.
      for (const NetworkPlayerRecord* record : updates)
        manager->SendStateTo(stream, *record, delta ? net::kReliableOrdered : net::kUnreliableSequenced);
      if (delta) sentBaseline_.swap(next);
    }
  }
  if (!initials.empty()) {
    std::vector<uint8_t> next;
    bool written = false;
    // A new player has no baseline, so none is given here. The changed result is ignored: the
    // player needs the state even if nothing has moved.
    WriteState(stream, delta ? &next : nullptr, nullptr, 0, net::kMsgStateUpdateDelta, written);
    if (written) {
      for (const NetworkPlayerRecord* record : initials)
        manager->SendStateTo(stream, *record, net::kReliableOrdered);
      // The state just sent becomes the baseline for later updates, matching what the new players
      // store on receipt.
      if (delta) sentBaseline_.swap(next);
    }
  }
}

void NetworkSyncComponent::InitializeClass() {
  // Every method with the remote-call attribute of a script class being
  // prepared becomes a named call handled by ReceiveCall.
  SetRemoteCallRegistrationHook(&RegisterRemoteCallName);
  // Calls, instantiations and script state reach script behaviours.
  InstallScriptNetworkCalls();
}

void NetworkSyncComponent::RegisterClass() { RegisterConcreteClass<NetworkSyncComponent>(); }

bool NetworkSyncComponent::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  // For another class's id entry is left untouched.
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&NetworkSyncComponent::RegisterClass, &NetworkSyncComponent::InitializeClass, nullptr, nullptr};
  return true;
}

template <class TransferFunction>
void NetworkSyncComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(syncMode_, net::kStoredSyncModeField);
  transfer.Transfer(observed_, net::kStoredObservedField);
  // Only the number and the scene flag are stored. The prefix is not; AfterLoad takes it from the
  // manager for scene ids.
  transfer.Transfer(viewId_.number, net::kStoredViewIdNumberField, kViewIdMetaFlags);
  transfer.Transfer(viewId_.isSceneId, net::kStoredViewIdSceneField, kViewIdMetaFlags);
  // A read may just have replaced the id, so the lookup is made stale; a write moves the epoch on
  // too, which costs no more than a rebuild.
  NoteSyncIndexChange();
}

ORRERY_IMPLEMENT_TRANSFER(NetworkSyncComponent)

}  // namespace orrery

// NetworkSyncComponent (class 148): names its entity by the same NetworkId
// on every peer and replicates one observed component (a transform, a rigid
// body, a clip player or a script behaviour) from the peer that owns the id
// to the others: the first time whole, then only what changed. The peer
// manager keeps two lists of these components (the state or call-only list
// by the sync mode, and the list of all) and drives the sending. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "network/NetworkId.h"
#include "network/library/NetAddress.h"
#include "network/library/NetBitStream.h"
#include "objectstore/IntrusiveList.h"

namespace orrery {

class NetworkSyncComponent;

// A list node that knows its component.
struct SyncListNode : IntrusiveListNode {
  NetworkSyncComponent* owner = nullptr;
};

// What a received state or call carries for scripts: the sending time in
// the receiver's clock (seconds), the sender's player id (-1 when the
// sender is not a known player) and the view id.
struct NetworkMessageInfo {
  double timestamp = 0.0;
  int32_t sender = -1;
  NetworkId viewId;
};

class StateSyncStream;
struct CallArgument;

// The script layer's serialisation of a script behaviour's state (its
// network-state method called with a stream object over the values).
// Unset: a script behaviour's state cannot be replicated (reported).
using NetworkScriptStateHook = bool (*)(ComponentBase* behaviour, StateSyncStream& stream,
                                        const NetworkMessageInfo& info);
void SetNetworkScriptStateHook(NetworkScriptStateHook hook);

class NetworkSyncComponent : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(NetworkSyncComponent, BehaviourBase, 148)
  ORRERY_DECLARE_TRANSFER(NetworkSyncComponent)
 public:
  // Sync modes: calls only; delta-compressed and reliable; any other value
  // sends the whole state, unreliable.
  static constexpr int32_t kSyncOff = 0;
  static constexpr int32_t kSyncDelta = 1;
  static constexpr int32_t kSyncWhole = 2;
  // The layout meta flag of the stored view id.
  static constexpr uint32_t kViewIdMetaFlags = 16;

  NetworkSyncComponent(AllocationLabel label, ObjectCreationMode mode);
  ~NetworkSyncComponent() override;

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);
  static void InitializeClass();

  void AttachToManager() override;
  void DetachFromManager() override;
  void AfterLoad(int32_t mode) override;
  void AfterReset() override;

  const NetworkId& GetViewId() const { return viewId_; }
  // Records the owner's address by the allocator's owner of the id, and
  // gives every player slot its scope bit (set).
  void SetViewId(const NetworkId& id);
  // Groups at or above 32 are reported and change nothing.
  void SetGroup(int32_t group);
  int32_t GetGroup() const { return group_; }
  int32_t GetSyncMode() const { return syncMode_; }
  void SetSyncMode(int32_t mode) { syncMode_ = mode; }
  const net::NetAddress& GetOwnerAddress() const { return ownerAddress_; }
  void SetOwnerAddress(const net::NetAddress& address) { ownerAddress_ = address; }
  ObjectRef GetObserved() const { return observed_; }
  void SetObserved(ObjectRef observed) { observed_ = observed; }
  // The session ended: no player has had the whole state, no owner address.
  void ResetSendState();

  void SetInitialStateSent(int32_t slot, bool sent);
  bool IsInitialStateSent(int32_t slot) const;
  void SetScope(int32_t slot, bool inScope);
  bool IsInScope(int32_t slot) const;
  // False (logged) for a player that is not in the session.
  bool SetScopeForPlayer(int32_t playerId, bool inScope);
  bool HasReceivedInitialState() const { return initialStateReceived_ != 0; }

  // The state message (127 or 128) of the observed component into stream:
  // the changed flag (delta mode: against previous, the new state appended
  // to newState).
  bool WriteState(net::NetBitStream& stream, std::vector<uint8_t>* newState, const uint8_t* previous,
                  size_t previousSize, uint8_t messageId);
  // The same, and whether the message was written at all.
  bool WriteState(net::NetBitStream& stream, std::vector<uint8_t>* newState, const uint8_t* previous,
                  size_t previousSize, uint8_t messageId, bool& written);
  // Reads a state message's values (the stream after the view id) into the
  // observed component. False when the state is refused (logged).
  bool ReadState(net::NetBitStream& stream, const NetworkMessageInfo& info, uint8_t messageId);
  // Sends the state to the players: excluding the address (exclude set) or
  // only to it.
  void SendState(const net::NetAddress& address, bool exclude);
  void SendStateToOthers() { SendState(ownerAddress_, true); }

  // Remote calls: the call stream is the view id, the mode bits and the
  // arguments (already checked against the method by the caller). Mode 2
  // also runs the call here at once. False when nothing was sent.
  bool SendCall(const std::string& name, int32_t mode, const std::vector<CallArgument>& arguments);
  // To one player: a known player directly (relay bit 0); a client names a
  // player it does not know through the server (relay bit 1 and the id).
  bool SendCallToPlayer(const std::string& name, int32_t playerId, const std::vector<CallArgument>& arguments);

  SyncListNode& StateListNode() { return stateListNode_; }
  SyncListNode& AllListNode() { return allListNode_; }

  // A scene id for a component without one, or a repeated one replaced
  // (only while the runtime does not play: content building).
  void EnsureSceneId();

 private:
  // The observed component's state, both ways. False when the observed
  // object is not of a kind that can be replicated.
  bool SerializeObserved(StateSyncStream& stream, const NetworkMessageInfo& info, bool& unsupported);

  NetworkId viewId_;
  ObjectRef observed_;
  net::NetAddress ownerAddress_;
  int32_t group_ = 0;
  int32_t syncMode_ = kSyncDelta;
  std::vector<uint8_t> sentBaseline_;
  std::vector<uint8_t> receivedBaseline_;
  // One byte per player slot.
  std::vector<uint8_t> initialStateSent_;
  std::vector<uint8_t> inScope_;
  SyncListNode stateListNode_;
  SyncListNode allListNode_;
  uint8_t initialStateReceived_ = 0;
};

// Moves on whenever a component joins or leaves the manager's lists or its
// view id changes (main thread only): the manager's lookup by view id is
// valid while it has not moved.
uint64_t SyncIndexEpoch();

// The float thresholds of replicated state: positions and vectors,
// rotations, clip blend and time.
inline constexpr float kSyncVectorThreshold = 0.001f;
inline constexpr float kSyncRotationThreshold = 0.0001f;
inline constexpr float kSyncClipThreshold = 0.001f;

}  // namespace orrery

// NetworkPeerManager (class 149, global manager 15): the multiplayer session
// of the process. One peer of the networking layer that is a server or a
// client, the table of players with their slots and groups, the pump that
// takes packets every frame and dispatches them (with the sender checked
// for every message), and the addresses of the facilitator, relay proxy and
// connection-test servers. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/objects/DynamicBitset.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "network/NetworkId.h"
#include "network/library/NetAddress.h"
#include "network/library/NetBitStream.h"
#include "objectstore/IntrusiveList.h"

namespace orrery {

class ConnectionTester;
class NetworkSyncComponent;
class MessageIdentifier;

namespace net {
class EchoJob;
class EchoWorkerThread;
class NatTraversalClient;
class NetPeer;
struct NetPacket;
}  // namespace net

// The messages scripts hear (one integer argument, or none for the
// client's acceptance).
extern MessageIdentifier kNetMsgServerInitialized;
extern MessageIdentifier kNetMsgPlayerConnected;
extern MessageIdentifier kNetMsgConnectedToServer;
extern MessageIdentifier kNetMsgPlayerDisconnected;
extern MessageIdentifier kNetMsgDisconnectedFromServer;
extern MessageIdentifier kNetMsgFailedToConnect;

// The code of NetMsgFailedToConnect when a server's acceptance is malformed
// (the acceptance message's own id).
inline constexpr int32_t kBadAcceptanceCode = 129;

struct NetworkPlayerRecord {
  int32_t playerId = 0;
  int32_t slotIndex = 0;
  net::NetAddress address;
  uint32_t receiveGroups = 0xFFFFFFFFu;
  uint32_t sendGroups = 0xFFFFFFFFu;
  uint8_t disconnecting = 0;
  uint8_t relayed = 0;
  std::string uniqueIdText;
};

// The servers whose host texts are per-user settings.
enum class NetworkHostKind { kDirectory, kFacilitator, kTester, kProxy };
// The application installs the reader of those settings; unset (or an
// empty answer) leaves the host unknown.
using NetworkHostTextHook = std::string (*)(NetworkHostKind kind);
void SetNetworkHostTextHook(NetworkHostTextHook hook);
std::string GetNetworkHostText(NetworkHostKind kind);

// The calendar clock (seconds) the ping time-out reads; tests advance it.
using NetworkCalendarClock = double (*)();
void SetNetworkCalendarClock(NetworkCalendarClock clock);
double NetworkCalendarSeconds();

// SEAM (host directory client, issue 136): its server's address, so that
// its packets go to it and not to the dispatcher, and the hand-over of such
// a packet. Unset: no directory client exists.
struct NetworkDirectoryHooks {
  bool (*serverAddress)(net::NetAddress& address) = nullptr;
  void (*handlePacket)(const net::NetPacket& packet) = nullptr;
  void (*unregisterAndShutdown)() = nullptr;
};
void SetNetworkDirectoryHooks(const NetworkDirectoryHooks& hooks);

class NetworkPeerManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(NetworkPeerManager, GlobalManagerBase, 149)
  ORRERY_DECLARE_TRANSFER(NetworkPeerManager)
 public:
  NetworkPeerManager(AllocationLabel label, ObjectCreationMode mode);
  ~NetworkPeerManager() override;

  // Sessions. Results: 0; -2 start-up failed (or the proxy unreachable);
  // -3 connect refused; -4 an empty host list.
  int32_t InitializeServer(int32_t connections, int32_t listenPort, bool useNat);
  int32_t Connect(const std::string& host, int32_t remotePort, int32_t localPort, const std::string& password);
  int32_t ConnectToHostList(const std::vector<std::string>& hosts, int32_t remotePort, int32_t localPort,
                            const std::string& password);
  // Through NAT traversal to the server of that unique-id text: 0 or -2.
  int32_t ConnectByUniqueId(const std::string& uniqueIdText, int32_t localPort, const std::string& password);
  void Disconnect(uint32_t blockMs, bool resetSecurity = true);
  void CloseConnection(int32_t playerId, bool sendNotice);
  bool InitializeSecurity();

  void SetIncomingPassword(const std::string& password);
  std::string GetIncomingPassword() const;
  void SetMaxConnections(int32_t count);
  int32_t GetMaxConnections() const { return maxConnections_; }

  // Players.
  int32_t PlayerCount() const { return static_cast<int32_t>(players_.size()); }
  std::vector<int32_t> PlayerIds() const;
  std::string PlayerAddressText(int32_t playerId) const;
  int32_t PlayerPort(int32_t playerId) const;
  std::string PlayerUniqueIdText(int32_t playerId) const;
  int32_t PlayerPing(int32_t playerId) const;
  std::string OwnExternalAddressText() const;
  int32_t OwnPort() const;
  int32_t OwnExternalPort() const;
  std::string OwnUniqueIdText() const;
  const std::vector<NetworkPlayerRecord>& Players() const { return players_; }
  std::vector<NetworkPlayerRecord> CopyPlayers() const { return players_; }

  bool IsServer() const { return peerType_ == 1; }
  bool IsClient() const { return peerType_ == 2; }
  int32_t PeerType() const { return peerType_; }
  int32_t OwnPlayerId() const { return ownPlayerId_; }
  float GetSendRate() const { return sendRate_; }
  void SetSendRate(float rate);
  bool IsMessageQueueRunning() const { return messageQueueRunning_ != 0; }
  void SetMessageQueueRunning(bool running) { messageQueueRunning_ = running ? 1 : 0; }
  int32_t GetLogLevel() const { return logLevel_; }
  void SetLogLevel(int32_t level) { logLevel_ = level; }
  uint32_t GetNetworkIdPrefix() const { return networkIdPrefix_; }
  void SetNetworkIdPrefix(uint32_t prefix) { networkIdPrefix_ = prefix; }
  int32_t GetMinimumFreeViewIds() const { return minimumFreeViewIds_; }
  void SetMinimumFreeViewIds(int32_t count);

  // Groups.
  uint32_t GetSendGroups() const { return sendGroups_; }
  void SetSendGroupEnabled(int32_t group, bool enabled);
  void SetPlayerReceiveGroup(int32_t playerId, int32_t group, bool enabled);
  void SetPlayerSendGroup(int32_t playerId, int32_t group, bool enabled);

  // The servers the session uses.
  bool IsNatEnabled() const { return natEnabled_ != 0; }
  void SetNatEnabled(bool enabled);
  net::NetAddress GetFacilitatorAddress() const { return facilitatorAddress_; }
  void SetFacilitatorAddress(const net::NetAddress& address) { facilitatorAddress_ = address; }
  net::NetAddress GetTesterAddress() const { return testerAddress_; }
  void SetTesterAddress(const net::NetAddress& address);
  net::NetAddress GetProxyAddress() const { return proxyAddress_; }
  void SetProxyAddress(const net::NetAddress& address) { proxyAddress_ = address; }
  bool IsProxyEnabled() const { return proxyEnabled_ != 0; }
  void SetProxyEnabled(bool enabled) { proxyEnabled_ = enabled ? 1 : 0; }
  std::string GetProxyPassword() const { return proxyPassword_; }
  void SetProxyPassword(const std::string& password);
  int32_t GetRelayedPort() const { return relayedPort_; }
  int32_t GetLastTestResult() const { return lastTestResult_; }
  // The connection test (reach-back, or with natTest the NAT type): the
  // stored result unless forced or none is stored, else a step of the test.
  int32_t TestConnection(bool forced);
  int32_t TestConnectionNAT(bool forced);
  ConnectionTester* Tester() { return tester_.get(); }
  // The former directory and facilitator addresses (set by the host
  // directory client when it redirects).
  void SetFormerAddresses(const net::NetAddress& directory, const net::NetAddress& facilitator);

  // Network time: the layer's clock in seconds.
  double NetworkTime() const;

  // An echo request of the diagnostics: started at once when the worker is
  // idle, else queued (the update starts the next one when the worker is
  // idle). False with a report when kMaxQueuedEchoRequests already wait.
  // The manager takes its own reference to the job.
  bool RequestEcho(net::EchoJob* job);
  size_t QueuedEchoRequests() const { return echoQueue_.size(); }

  // One frame: take and dispatch packets, the ping time-out, the send timing.
  void Update();
  // The quit hook (the quit sequence, while the quit request stands).
  void QuitHook();

  bool IsPingPending() const { return pingPending_ != 0; }
  net::NetAddress GetServerAddress() const { return serverAddress_; }
  const ViewIdAllocator& GetViewIdAllocator() const { return allocator_; }
  int32_t LastPlayerId() const { return lastPlayerId_; }
  const DynamicBitset& PlayerSlots() const { return playerSlots_; }

  // The stored asset map: asset id (four words) to object.
  using AssetId = std::array<uint32_t, 4>;
  const std::map<AssetId, ObjectRef>& AssetMap() const { return assetMap_; }
  void SetAssetEntry(const AssetId& id, ObjectRef object);
  bool FindAssetId(InstanceId object, AssetId& id) const;
  // The entry's object when it is an entity or a component (the checked
  // resolution: any other object is reported, naming the file and the
  // entry, and counts as missing); null when the id is not in the map.
  ObjectBase* ResolveAsset(const AssetId& id);

  // Remote calls between the server and its clients (named calls of the
  // layer, priority 1, reliable and ordered, channel 0, timestamped).
  struct BufferedCall {
    std::string name;
    NetworkId viewId;
    int32_t owner = 0;
    int32_t group = 0;
    std::vector<uint8_t> bytes;
    size_t bitCount = 0;
  };
  // mode: bits 0-1 the receivers (net::kCallTo...), bit 2 buffered. A
  // client sends to its server; a server to every player whose send groups
  // hold the group, buffering the call under its own id with bit 2.
  bool SendRemoteCall(const std::string& name, int32_t mode, const net::NetBitStream& arguments,
                      const NetworkId& viewId, int32_t group);
  // What a server does with a call that arrived from a player: receivers 1
  // and 2 relay it to every other player with its time; bit 2 buffers it
  // under the sender's id. Nothing on a client.
  void RelayOrBufferReceivedCall(const std::string& name, int32_t mode, const uint8_t* data, size_t bitCount,
                                 const NetworkId& viewId, int32_t group, const net::NetAddress& sender,
                                 uint64_t timestampMs);
  // playerId -1 matches every owner, an empty id every id; a call matches
  // when its group's bit is in the mask. A client asks its server (130).
  void RemoveBufferedCalls(int32_t playerId, const NetworkId& viewId, uint32_t groupMask);
  const std::vector<BufferedCall>& BufferedCalls() const { return buffered_; }
  // A fresh allocated id; a client asks its server for the blocks it needs.
  NetworkId AllocateViewId();
  // One player's record by id: relayed players through the proxy; no group
  // check. False (logged) for an unknown player or a failed send.
  bool SendCallToPlayerId(const std::string& name, const uint8_t* data, size_t bitCount, int32_t playerId,
                          uint64_t timeMs);
  // A server's send to every player but the excluded address (unassigned:
  // none) whose send groups hold the group and who is not leaving.
  bool SendCallToAll(const std::string& name, const uint8_t* data, size_t bitCount, const net::NetAddress& excluded,
                     int32_t group, uint64_t timeMs);
  // A client's send to its server.
  bool SendCallToServer(const std::string& name, const uint8_t* data, size_t bitCount, int32_t group,
                        uint64_t timeMs);
  // The player id of the record at that address; -1 when none.
  int32_t PlayerIdAt(const net::NetAddress& address) const;
  const NetworkPlayerRecord* PlayerRecordAt(const net::NetAddress& address) const;
  const NetworkPlayerRecord* PlayerRecord(int32_t playerId) const { return FindPlayer(playerId); }
  // The refusal log of the session: one line per kind and sender.
  void RefuseFrom(const char* kind, const net::NetAddress& sender) { Refuse(kind, sender); }
  // How many packets of a kind were refused, from every sender together
  // (each kind and sender is logged only once).
  uint32_t RefusalsOfKind(const std::string& kind) const;

  // The synchronised objects: the state list (sync mode other than 0), the
  // call-only list, and the list of all.
  IntrusiveList& SyncStateList() { return syncStateList_; }
  IntrusiveList& SyncCallOnlyList() { return syncCallOnlyList_; }
  IntrusiveList& SyncAllList() { return syncAllList_; }
  // Whether a component other than this one, of any list, has the id.
  bool HasOtherSyncComponentWithId(const NetworkSyncComponent* component, const NetworkId& id);
  // By view id: the state list, then the call-only list; null when none.
  NetworkSyncComponent* FindSyncComponent(const NetworkId& id);
  // One more than the largest scene id number of all components.
  NetworkId NextFreeSceneViewId();
  // The id kept when it is a scene id of a number other than 0 that no
  // other component has; otherwise a warning and the next free scene id.
  NetworkId CheckSceneViewId(const NetworkSyncComponent* component, const NetworkId& id);
  // Whether the id belongs to this peer's player.
  bool IsOwnViewId(const NetworkId& id) const { return allocator_.OwnerOf(id) == ownPlayerId_; }
  // The state message to one player: relayed players get it wrapped in 134
  // through the proxy. Priority 1, channel 0.
  void SendStateTo(const net::NetBitStream& stream, const NetworkPlayerRecord& record, int32_t reliability);
  net::NetAddress RelayedServerAddress() const { return relayedServerAddress_; }
  void LogDetailText(const char* text) const { LogDetail("%s", text); }

  // Network instantiation of a prefab of the asset map (an entity, or a
  // component of one): on every peer, buffered for later players. The
  // clone, or null (logged).
  ObjectBase* NetworkInstantiate(ObjectBase* prefab, const Vector3& position, const Quaternion& rotation,
                                 int32_t group);
  // Destroys the entity of the component with that id, after the short
  // delay, on every peer.
  void NetworkDestroy(const NetworkId& id);
  // Every synchronised object whose id belongs to the player (a client names
  // only itself).
  void DestroyPlayerObjects(int32_t playerId);

  // Remote calls into script methods: a name of the call registry becomes
  // a named call with ReceiveCall as its handler.
  void RegisterRemoteCall(const std::string& name);
  // The handler of every remote-call name: the call stream (view id, three
  // mode bits, for one player a relay bit and maybe the target's id, then
  // the arguments) from a sender that must be a player of the object's
  // group; a server forwards a call to one player only after those checks.
  void ReceiveCall(const uint8_t* data, size_t bitCount, const net::NetAddress& sender, uint64_t timestampMs,
                   const std::string& name);

  net::NetPeer& Peer() { return *peer_; }
  // The packet dispatcher on its own (the pump hands every packet to it).
  void Dispatch(const net::NetPacket& packet);

 private:
  int32_t StartPeer(int32_t slots, int32_t localPort);
  void ResetSession();
  void DisconnectQuietly(uint32_t blockMs, bool resetSecurity);
  void RebuildReverseAssetMap();

  // Logging gated by the log level.
  void LogInfo(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void LogDetail(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Refuse(const char* kind, const net::NetAddress& sender);

  bool Send(const net::NetBitStream& stream, const net::NetAddress& address);
  bool IsFacilitator(const net::NetAddress& a) const;
  bool IsProxy(const net::NetAddress& a) const;
  bool IsTester(const net::NetAddress& a) const;
  bool IsDirectory(const net::NetAddress& a) const;
  NetworkPlayerRecord* FindPlayer(int32_t playerId);
  const NetworkPlayerRecord* FindPlayer(int32_t playerId) const;
  NetworkPlayerRecord* FindPlayerByAddress(const net::NetAddress& address);
  int32_t TakeSlot();

  void OnConnectionAccepted(const net::NetPacket& packet);
  void OnConnectionEnded(const net::NetPacket& packet, uint8_t id);
  void OnPong(const net::NetPacket& packet);
  void OnNatNotice(const net::NetPacket& packet, uint8_t id);
  void OnAcceptance(const net::NetPacket& packet);
  void OnHello(const net::NetPacket& packet, const uint8_t* message, size_t size, bool relayed,
               const net::NetAddress& relayedSender);
  void OnRelayed(const net::NetPacket& packet);
  void OnProxyReply(const net::NetPacket& packet);
  void OnStateUpdate(const net::NetPacket& packet, const uint8_t* message, size_t size,
                     const net::NetAddress& sender);
  void OnRemoveBufferedCalls(const net::NetPacket& packet);
  void OnViewIdRequest(const uint8_t* data, size_t bitCount, const net::NetAddress& sender);
  void OnViewIdReply(const uint8_t* data, size_t bitCount, const net::NetAddress& sender);
  void BufferCall(const std::string& name, const NetworkId& viewId, int32_t owner, int32_t group,
                  const uint8_t* data, size_t bitCount);
  void SendSyncStates();
  ObjectBase* OnInstantiate(const uint8_t* data, size_t bitCount, const net::NetAddress& sender,
                            uint64_t timestampMs, bool local);
  void OnDestroy(const uint8_t* data, size_t bitCount, const net::NetAddress& sender);
  void DestroySynced(NetworkSyncComponent& component);
  // A player takes the slot: every component puts it in scope and has sent
  // it nothing (a slot a former player left is used again).
  void OnSlotTaken(int32_t slot);
  void ResetSyncSendStates();
  void ForEachSync(IntrusiveList& list, void (*visit)(NetworkSyncComponent&, void*), void* context);
  void RemoveMatchingBufferedCalls(int32_t playerId, const NetworkId& viewId, uint32_t groupMask);
  void SendBufferedCallsTo(const NetworkPlayerRecord& record);
  bool SendCallToRecord(const std::string& name, const uint8_t* data, size_t bitCount,
                        const NetworkPlayerRecord& record, uint64_t timeMs);
  bool SendCallBytes(const std::string& name, const uint8_t* data, size_t bitCount, const net::NetAddress& address,
                     uint64_t timeMs, uint8_t relayHeader, const net::NetAddress& finalAddress);
  void RemovePlayer(const net::NetAddress& address);
  void FailAcceptance(const net::NetAddress& sender, const char* why);
  void StopEchoWorker();
  int32_t RunTest(bool forced, bool natTest);

  uint8_t messageQueueRunning_ = 1;
  float sendRate_;
  float lastSendTime_;
  // When the byte counters were last logged (real seconds since start).
  double lastByteLogTime_ = -1.0;
  int32_t peerType_ = 0;
  int32_t ownPlayerId_ = -1;
  int32_t lastPlayerId_ = 0;
  int32_t minimumFreeViewIds_;
  std::unique_ptr<net::NetPeer> peer_;
  uint32_t networkIdPrefix_ = 0;
  net::NetBitStream work_;
  net::NetAddress serverAddress_;
  std::string password_;
  net::NetUniqueId natTarget_;
  std::vector<NetworkPlayerRecord> players_;
  int32_t logLevel_ = 0;
  ViewIdAllocator allocator_;
  uint32_t sendGroups_ = 0;
  uint8_t natEnabled_ = 0;
  std::unique_ptr<net::NatTraversalClient> natClient_;
  net::NetAddress facilitatorAddress_;
  uint8_t pingPending_ = 0;
  double pingStart_ = 0;
  net::NetAddress formerDirectoryAddress_;
  net::NetAddress formerFacilitatorAddress_;
  DynamicBitset playerSlots_;
  std::unique_ptr<ConnectionTester> tester_;
  int32_t lastTestResult_ = -1;
  net::NetAddress testerAddress_;
  int32_t maxConnections_ = 0;
  std::unique_ptr<net::EchoWorkerThread> echoWorker_;
  std::vector<net::EchoJob*> echoQueue_;
  net::NetAddress proxyAddress_;
  uint8_t proxyEnabled_ = 0;
  std::string proxyPassword_;
  int32_t relayedPort_ = 0;
  std::map<AssetId, ObjectRef> assetMap_;
  std::map<InstanceId, AssetId> reverseAssetMap_;
  std::vector<BufferedCall> buffered_;
  IntrusiveList syncStateList_;
  IntrusiveList syncCallOnlyList_;
  IntrusiveList syncAllList_;
  // The lookup by view id of the state and call-only lists' components, as
  // of the sync index epoch it was made at.
  struct NetworkIdHash {
    size_t operator()(const NetworkId& id) const {
      return std::hash<uint64_t>()((uint64_t{id.prefix} << 33) ^ (uint64_t{id.number} << 1) ^
                                   static_cast<uint64_t>(id.isSceneId != 0));
    }
  };
  std::unordered_map<NetworkId, NetworkSyncComponent*, NetworkIdHash> syncIndex_;
  uint64_t syncIndexEpoch_ = ~uint64_t{0};
  // A client through the proxy: the server the proxy relays to.
  net::NetAddress relayedServerAddress_;

  // Checks of ours over hostile peers: the connection whose acceptance this
  // client waits for, the connections that have said hello, the addresses
  // a host-list ping went to, and the refusals logged once each.
  bool awaitingAcceptance_ = false;
  std::vector<net::NetAddress> greeted_;
  std::vector<net::NetAddress> pinged_;
  std::map<std::pair<std::string, uint64_t>, uint32_t> refusals_;
};

// Manager slot 15, or null.
NetworkPeerManager* GetNetworkPeerManager();
// The frame tick's step: the peer manager's update, then the host
// directory client's.
void UpdateNetworkManagers();
// The class entry source of the networking subsystem's stored classes.
void InstallNetworkClassEntries();

}  // namespace orrery

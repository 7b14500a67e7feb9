/*
 * Runs this machine's side of a network session: it starts a server or connects to one, directly,
 * through a proxy or by way of the NAT facilitator, and keeps the player records, groups and
 * service addresses. InitializeServer, Connect and ConnectByUniqueId first go through
 * DisconnectQuietly, which shuts the peer down and clears the session state, so they store new
 * state only afterwards. A return of 0 from a connecting call means only that the attempt has
 * begun. Update, called every frame, takes the packets from the peer and passes them to the
 * directory hook or to Dispatch, and also drives the ping timeout, connection tester, echo queue
 * and state sending.
 */
#include "network/peer/NetworkPeerManager.h"
#include "network/directory/NetworkServiceManager.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "core/log/Log.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/time/FrameTimeManager.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/EchoJob.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/library/NatTraversalClient.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/peer/ConnectionTester.h"
#include "network/peer/PeerMessages.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;
using net::NetPacket;

// Scripts hear them by name (a behaviour's method of the message's name),
// hence the default-handler flag.
MessageIdentifier kNetMsgServerInitialized(net::kMsgNameServerInitialized, kMessageFlagDefaultHandler,
                                           net::kNetworkEventArgumentKind);
MessageIdentifier kNetMsgPlayerConnected(net::kMsgNamePlayerConnected, kMessageFlagDefaultHandler,
                                         net::kNetworkEventArgumentKind);
// Alone of these six messages it carries no argument.
MessageIdentifier kNetMsgConnectedToServer(net::kMsgNameConnectedToServer, kMessageFlagDefaultHandler,
                                           kMessageArgumentNone);
MessageIdentifier kNetMsgPlayerDisconnected(net::kMsgNamePlayerDisconnected, kMessageFlagDefaultHandler,
                                            net::kNetworkEventArgumentKind);
// DisconnectQuietly posts it with a notice code as its argument, and only when a session was
// running.
MessageIdentifier kNetMsgDisconnectedFromServer(net::kMsgNameDisconnectedFromServer, kMessageFlagDefaultHandler,
                                                net::kNetworkEventArgumentKind);
// Update posts it with -5 when the pings to a host list go unanswered for too long.
MessageIdentifier kNetMsgFailedToConnect(net::kMsgNameFailedToConnect, kMessageFlagDefaultHandler,
                                         net::kNetworkEventArgumentKind);

namespace {

NetworkHostTextHook gHostTextHook = nullptr;
NetworkCalendarClock gCalendarClock = nullptr;
// Each hook in here may be null, so every use tests its hook first.
NetworkDirectoryHooks gDirectoryHooks;

// Wall-clock seconds since the system clock's epoch; the double duration keeps the fraction.
double SystemCalendarSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds since start for the send timing: the frame time manager's real
// time when it exists, else the layer's clock.
double RealtimeSinceStart() {
  if (FrameTimeManager* time = GetFrameTimeManager()) return time->GetRealtimeSinceStart();
  return net::NetTimeSeconds();
}

// The port fills the low 16 bits and the ip the bits above, so no two addresses share a key: ip 1
// with port 2 gives 65536 + 2 = 65538.
uint64_t AddressKey(const NetAddress& a) { return (uint64_t{a.ip} << 16) | a.port; }

// Sets the port alone and leaves the ip as a new NetAddress has it. The facilitator and proxy
// hosts are resolved just before they are connected to.
NetAddress DefaultAddress(uint16_t port) {
  NetAddress address;
  address.port = port;
  return address;
}

}  // namespace

void SetNetworkHostTextHook(NetworkHostTextHook hook) { gHostTextHook = hook; }
// Without a hook the host text is empty.
std::string GetNetworkHostText(NetworkHostKind kind) { return gHostTextHook != nullptr ? gHostTextHook(kind) : ""; }
void SetNetworkCalendarClock(NetworkCalendarClock clock) { gCalendarClock = clock; }
double NetworkCalendarSeconds() { return gCalendarClock != nullptr ? gCalendarClock() : SystemCalendarSeconds(); }
void SetNetworkDirectoryHooks(const NetworkDirectoryHooks& hooks) { gDirectoryHooks = hooks; }

// Registers the built-in calls and the named remote calls on the peer, then brings the session
// state to its resting values. The handlers capture this, which holds because the manager owns the
// peer.
NetworkPeerManager::NetworkPeerManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode),
      sendRate_(net::kDefaultSendRate),
      lastSendTime_(net::kResetLastSendTime),
      minimumFreeViewIds_(net::kDefaultMinimumFreeViewIds),
      peer_(std::make_unique<net::NetPeer>()),
      natClient_(std::make_unique<net::NatTraversalClient>()),
      echoWorker_(std::make_unique<net::EchoWorkerThread>()) {
  // The final false marks the call as received, so OnInstantiate checks its sender.
  peer_->RegisterCall(net::kCallInstantiate,
                      [this](const uint8_t* data, size_t bits, const NetAddress& sender, uint64_t time,
                             const std::string&) { OnInstantiate(data, bits, sender, time, false); });
  peer_->RegisterCall(net::kCallDestroy,
                      [this](const uint8_t* data, size_t bits, const NetAddress& sender, uint64_t, const std::string&) {
                        OnDestroy(data, bits, sender);
                      });
  peer_->RegisterCall(net::kCallViewIdRequest,
                      [this](const uint8_t* data, size_t bits, const NetAddress& sender, uint64_t, const std::string&) {
                        OnViewIdRequest(data, bits, sender);
                      });
  peer_->RegisterCall(net::kCallViewIdReply,
                      [this](const uint8_t* data, size_t bits, const NetAddress& sender, uint64_t, const std::string&) {
                        OnViewIdReply(data, bits, sender);
                      });
  for (const std::string& name : RemoteCallNames()) RegisterRemoteCall(name);
  // The layer measures round trips on every connection all the time (ENet's
  // own pings), so ping queries stay current without a switch.
  ResetSession();
  peer_->DisableSecurity();
  facilitatorAddress_ = DefaultAddress(net::kDefaultFacilitatorPort);
  testerAddress_ = DefaultAddress(net::kDefaultTesterPort);
  proxyAddress_ = DefaultAddress(net::kDefaultProxyPort);
}

// The echo worker is waited for and the tester dropped before the members go. The NAT client is
// detached so that the peer keeps no pointer to it while both are being destroyed.
NetworkPeerManager::~NetworkPeerManager() {
  StopEchoWorker();
  tester_.reset();
  peer_->DetachPlugin(natClient_.get());
  peer_->Shutdown(0);
}

// Starts the job at once when nobody is waiting and the worker accepts it, else puts it at the
// back of the queue. True means started or queued; false means a null job or a full queue.
bool NetworkPeerManager::RequestEcho(net::EchoJob* job) {
  if (job == nullptr) return false;
  // A waiting job blocks the direct start, so a newcomer cannot overtake the queue.
  if (echoQueue_.empty() && echoWorker_->Start(job)) return true;
  if (echoQueue_.size() >= net::kMaxQueuedEchoRequests) {
    ORRERY_ERROR(net::kEchoQueueFullReport);
    return false;
  }
  // The queue holds a reference of its own, released by Update once the job has started or by
  // StopEchoWorker.
  job->AddRef();
  echoQueue_.push_back(job);
  return true;
}

// Waits for the running job first, then gives back the references of those still queued, which are
// never started.
void NetworkPeerManager::StopEchoWorker() {
  echoWorker_->Wait();
  for (net::EchoJob* job : echoQueue_) job->Release();
  echoQueue_.clear();
  net::ReleaseHandedOverEchoJobs();
}

// Answers from the stored result unless it is -1 or the caller forces a test. With 2 stored, a
// plain call returns 2 without touching the tester, while a forced one goes to StartOrPoll. The
// tester is created here on first use.
int32_t NetworkPeerManager::RunTest(bool forced, bool natTest) {
  if (lastTestResult_ != -1 && !forced) return lastTestResult_;
  if (tester_ == nullptr) {
    ConnectionTester::Game game;
    game.context = this;
    // Lambdas without captures convert to plain function pointers, so the manager travels in the
    // context pointer instead.
    game.ownPort = [](void* context) { return static_cast<uint16_t>(static_cast<NetworkPeerManager*>(context)->OwnPort()); };
    game.isServer = [](void* context) { return static_cast<NetworkPeerManager*>(context)->IsServer(); };
    tester_ = std::make_unique<ConnectionTester>(testerAddress_, game);
  }
  lastTestResult_ = tester_->StartOrPoll(natTest);
  return lastTestResult_;
}

int32_t NetworkPeerManager::TestConnection(bool forced) { return RunTest(forced, false); }
int32_t NetworkPeerManager::TestConnectionNAT(bool forced) { return RunTest(forced, true); }

// Written from log level 1 upwards; LogDetail needs level 2.
void NetworkPeerManager::LogInfo(const char* format, ...) const {
  if (logLevel_ < 1) return;
  va_list arguments;
  va_start(arguments, format);
  LogWrite(0, format, arguments);
  va_end(arguments);
}

void NetworkPeerManager::LogDetail(const char* format, ...) const {
  if (logLevel_ < 2) return;
  va_list arguments;
  va_start(arguments, format);
  LogWrite(0, format, arguments);
  va_end(arguments);
}

// Refusals are counted for each pair of kind and sender, so the total of a kind is the sum over
// its senders.
uint32_t NetworkPeerManager::RefusalsOfKind(const std::string& kind) const {
  uint32_t count = 0;
  for (const auto& [key, times] : refusals_) {
    if (key.first == kind) count += times;
  }
  return count;
}

// Logs the first refusal of a kind from a sender and only counts the repeats, so one sender cannot
// fill the log with the same line. Once the table is full, a new pair is logged but not stored,
// which bounds the memory used.
void NetworkPeerManager::Refuse(const char* kind, const NetAddress& sender) {
  const auto key = std::make_pair(std::string(kind), AddressKey(sender));
  auto found = refusals_.find(key);
  if (found != refusals_.end()) {
    ++found->second;
    return;
  }
  if (refusals_.size() < net::kMaxSessionRefusalEntries) refusals_.emplace(key, 1u);
  LogPrintf("Network: %s from %s refused\n", kind, sender.ToText().c_str());
}

// Sends reliably and in order to one address. A failure is reported here, so callers need not
// report it again.
bool NetworkPeerManager::Send(const NetBitStream& stream, const NetAddress& address) {
  if (peer_->Send(stream, 1, net::kReliableOrdered, 0, address, false)) return true;
  ORRERY_ERROR(net::kSendFailedReport);
  return false;
}

// This test and the two after it first rule out a service address without an ip, so that a service
// not yet resolved matches no sender.
bool NetworkPeerManager::IsFacilitator(const NetAddress& a) const {
  return facilitatorAddress_.ip != NetAddress::Unassigned().ip && a == facilitatorAddress_;
}
bool NetworkPeerManager::IsProxy(const NetAddress& a) const {
  return proxyAddress_.ip != NetAddress::Unassigned().ip && a == proxyAddress_;
}
bool NetworkPeerManager::IsTester(const NetAddress& a) const {
  return testerAddress_.ip != NetAddress::Unassigned().ip && a == testerAddress_;
}
// The directory's address belongs to the hooks: without the hook, or while it has no address to
// give, no sender counts as the directory.
bool NetworkPeerManager::IsDirectory(const NetAddress& a) const {
  NetAddress directory;
  return gDirectoryHooks.serverAddress != nullptr && gDirectoryHooks.serverAddress(directory) && a == directory;
}

// The pointer leads into players_, so do not keep it across a change of that list.
NetworkPlayerRecord* NetworkPeerManager::FindPlayer(int32_t playerId) {
  for (NetworkPlayerRecord& record : players_)
    if (record.playerId == playerId) return &record;
  return nullptr;
}
const NetworkPlayerRecord* NetworkPeerManager::FindPlayer(int32_t playerId) const {
  for (const NetworkPlayerRecord& record : players_)
    if (record.playerId == playerId) return &record;
  return nullptr;
}
NetworkPlayerRecord* NetworkPeerManager::FindPlayerByAddress(const NetAddress& address) {
  for (NetworkPlayerRecord& record : players_)
    if (record.address == address) return &record;
  return nullptr;
}

// Gives the lowest free slot: with slots 0 and 2 taken it returns 1. With both of two slots taken
// it grows to three bits, sets all of them and returns 2; with no bits at all, as after
// ResetSession, it returns 0.
int32_t NetworkPeerManager::TakeSlot() {
  for (uint32_t bit = 0; bit < playerSlots_.BitCount(); ++bit) {
    if (!playerSlots_.Test(bit)) {
      playerSlots_.Set(bit);
      OnSlotTaken(static_cast<int32_t>(bit));
      return static_cast<int32_t>(bit);
    }
  }
  // Full: one bit more (the bit array keeps no bits when it is resized, so
  // the set ones are set again).
  const uint32_t count = playerSlots_.BitCount();
  playerSlots_.Resize(count + 1);
  // The bound includes count itself, which is the new slot.
  for (uint32_t bit = 0; bit <= count; ++bit) playerSlots_.Set(bit);
  OnSlotTaken(static_cast<int32_t>(count));
  return static_cast<int32_t>(count);
}

// Returns 0, or -2 when the peer does not start. Callers check the port against 0 to 65535 first,
// so the cast loses nothing.
int32_t NetworkPeerManager::StartPeer(int32_t slots, int32_t localPort) {
  net::NetSocketDescriptor socket;
  socket.port = static_cast<uint16_t>(localPort);
  if (!peer_->Startup(slots, 1, socket)) return -2;
  return 0;
}

// Puts the session state back to "no session". The NAT switch, the proxy settings and the service
// addresses are left alone, but password_, natTarget_ and both server addresses are cleared, so a
// caller must store those after this has run.
void NetworkPeerManager::ResetSession() {
  players_.clear();
  peerType_ = 0;
  messageQueueRunning_ = 1;
  sendGroups_ = 0;
  networkIdPrefix_ = 0;
  buffered_.clear();
  relayedServerAddress_ = NetAddress::Unassigned();
  serverAddress_ = NetAddress::Unassigned();
  password_.clear();
  pingPending_ = 0;
  lastSendTime_ = net::kResetLastSendTime;
  lastPlayerId_ = 0;
  // No player id is held until a session gives one; a server takes 0.
  ownPlayerId_ = -1;
  playerSlots_.Resize(0);
  awaitingAcceptance_ = false;
  natTarget_ = net::NetUniqueId::Unassigned();
  greeted_.clear();
  pinged_.clear();
  ResetSyncSendStates();
}

// The common way out of a session, also used before a new one starts. The directory hook runs
// first, while the peer is still up; then the peer shuts down and the state is cleared.
void NetworkPeerManager::DisconnectQuietly(uint32_t blockMs, bool resetSecurity) {
  if (gDirectoryHooks.unregisterAndShutdown != nullptr) gDirectoryHooks.unregisterAndShutdown();
  // Remembered early because ResetSession zeroes peerType_. Without a session the restart posts no
  // disconnected message.
  const bool wasInSession = peerType_ != 0;
  peer_->Shutdown(blockMs);
  if (wasInSession) net::PostNetworkEvent(kNetMsgDisconnectedFromServer, net::kNoticeDisconnected);
  if (resetSecurity) {
    peer_->DisableSecurity();
    peer_->SetIncomingPassword(nullptr, 0);
  }
  ResetSession();
}

void NetworkPeerManager::Disconnect(uint32_t blockMs, bool resetSecurity) { DisconnectQuietly(blockMs, resetSecurity); }

// Checks its arguments, ends the old session, starts the peer and sets up the view ids, then
// reaches out to the facilitator and the proxy where they are enabled. Returns 0 or -2. A
// facilitator or proxy that cannot be reached is reported, but the server keeps running and the
// result is still 0.
int32_t NetworkPeerManager::InitializeServer(int32_t connections, int32_t listenPort, bool useNat) {
  if (connections < 0 || connections > net::kMaxPeerSlots - net::kOutgoingServiceConnections) {
    ORRERY_ERROR(net::kBadConnectionCountReport);
    return -2;
  }
  if (listenPort < 0 || listenPort > 65535) {
    ORRERY_ERROR(net::kBadPortReport);
    return -2;
  }
  // The false keeps the security and the incoming password. InitializeSecurity works only while
  // the peer is inactive, so it has to be called before this method, and a reset here would undo
  // it.
  DisconnectQuietly(net::kRestartBlockMs, false);
  maxConnections_ = connections;
  if (useNat != IsNatEnabled()) SetNatEnabled(useNat);
  // Two slots beyond the incoming limit, and one more: the facilitator, the
  // proxy and the host directory are three outgoing connections, and each
  // must find a slot while every player's slot is taken.
  if (StartPeer(connections + net::kOutgoingServiceConnections, listenPort) != 0) {
    ORRERY_ERROR(net::kServerStartFailedReport);
    return -2;
  }
  // The extra slots stay out of the players' reach: for 8 connections the peer has 8 plus the
  // service slots, but accepts 8 incoming ones.
  peer_->SetMaximumIncomingConnections(connections);
  // The server is player 0, which is also the owner given for its first block of view ids.
  ownPlayerId_ = 0;
  lastPlayerId_ = 0;
  sendGroups_ = 0xFFFFFFFFu;
  allocator_.Reset(net::kViewIdBlockSize, minimumFreeViewIds_, 0, 0);
  // The allocator must be reset before this, or the reset would discard the block. A negative
  // result means no block was given, and none is added.
  const int32_t ownBlock = allocator_.NewBlock(0);
  if (ownBlock >= 0) allocator_.AddLocalBlock(ownBlock);
  peerType_ = 1;
  LogInfo("Network: server started on port %d for %d connections\n", OwnPort(), connections);
  if (IsNatEnabled() && !peer_->IsConnected(facilitatorAddress_)) {
    if (net::ResolveHostAddress(facilitatorAddress_, GetNetworkHostText(NetworkHostKind::kFacilitator),
                                net::kFacilitatorUnresolvedReport)) {
      natClient_->SetFacilitator(facilitatorAddress_);
      if (!peer_->Connect(facilitatorAddress_.ToText(false), facilitatorAddress_.port, nullptr, 0))
        ORRERY_ERROR(net::kFacilitatorConnectReport);
    }
  }
  // Without a proxy the server counts as initialised at once. With one, the message is not posted
  // here.
  if (!IsProxyEnabled()) {
    net::PostNetworkEvent(kNetMsgServerInitialized, ownPlayerId_);
    return 0;
  }
  if (net::ResolveHostAddress(proxyAddress_, GetNetworkHostText(NetworkHostKind::kProxy),
                              net::kProxyUnresolvedReport)) {
    if (!peer_->Connect(proxyAddress_.ToText(false), proxyAddress_.port, proxyPassword_.data(),
                        proxyPassword_.size()))
      ORRERY_ERROR(net::kProxyConnectReport);
  }
  return 0;
}

// Begins a connection to one host, straight or through the proxy. Returns -2 for bad arguments, a
// peer that does not start or a proxy that cannot be reached, -3 when the direct attempt cannot
// begin, and 0 once it is under way.
int32_t NetworkPeerManager::Connect(const std::string& host, int32_t remotePort, int32_t localPort,
                                    const std::string& password) {
  if (remotePort < 0 || remotePort > 65535 || localPort < 0 || localPort > 65535) {
    ORRERY_ERROR(net::kBadPortReport);
    return -2;
  }
  if (password.size() > net::kMaxSessionPasswordBytes) {
    ORRERY_ERROR(net::kLongPasswordReport);
    return -2;
  }
  if (IsNatEnabled()) SetNatEnabled(false);
  // The true also drops security and the incoming password, so a client does not carry over what
  // an earlier server set up.
  DisconnectQuietly(net::kRestartBlockMs, true);
  if (StartPeer(net::kClientSlots, localPort) != 0) {
    ORRERY_ERROR(net::kPeerStartFailedReport);
    return -2;
  }
  if (IsProxyEnabled()) {
    if (!net::ResolveHostAddress(proxyAddress_, GetNetworkHostText(NetworkHostKind::kProxy),
                                 net::kProxyUnresolvedReport))
      return -2;
    // With a proxy the peer connects to the proxy, using the proxy's own password. The game
    // server's address and password are only stored below, after DisconnectQuietly has cleared the
    // old ones.
    if (!peer_->Connect(proxyAddress_.ToText(false), proxyAddress_.port, proxyPassword_.data(),
                        proxyPassword_.size())) {
      ORRERY_ERROR(net::kProxyConnectReport);
      return -2;
    }
    NetAddress server;
    const std::string text = net::ResolveHostToIPv4Text(host);
    if (!text.empty() && server.Parse(text)) server.port = static_cast<uint16_t>(remotePort);
    serverAddress_ = server;
    relayedServerAddress_ = server;
    password_ = password;
  } else if (!peer_->Connect(host, static_cast<uint16_t>(remotePort), password.data(), password.size())) {
    ORRERY_ERROR(net::kConnectRefusedReport);
    return -3;
  }
  // Set after the restart, since ResetSession clears it, and only once an attempt has begun.
  awaitingAcceptance_ = true;
  LogInfo("Network: connecting to %s:%d\n", host.c_str(), remotePort);
  return 0;
}

// A single host goes straight to Connect. Several hosts are each pinged, and the call returns 0
// with the wait pending; Update ends it with -5 if time runs out. An empty list gives -4.
int32_t NetworkPeerManager::ConnectToHostList(const std::vector<std::string>& hosts, int32_t remotePort,
                                              int32_t localPort, const std::string& password) {
  if (hosts.empty()) {
    ORRERY_ERROR(net::kEmptyHostListReport);
    return -4;
  }
  if (hosts.size() == 1) return Connect(hosts[0], remotePort, localPort, password);
  if (remotePort < 0 || remotePort > 65535 || localPort < 0 || localPort > 65535) {
    ORRERY_ERROR(net::kBadPortReport);
    return -2;
  }
  if (password.size() > net::kMaxSessionPasswordBytes) {
    ORRERY_ERROR(net::kLongPasswordReport);
    return -2;
  }
  // An empty password leaves the stored one as it is.
  if (!password.empty()) password_ = password;
  size_t count = hosts.size();
  // A list that is too long is reported and cut to the limit, not refused.
  if (count > net::kMaxHostListEntries) {
    ORRERY_ERROR(net::kLongHostListReport);
    count = net::kMaxHostListEntries;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string& host = hosts[i];
    if (host.empty()) continue;
    // The peer is started at the first host that is not empty and is then used for the rest.
    if (!peer_->IsActive() && StartPeer(net::kClientSlots, localPort) != 0) {
      ORRERY_ERROR(net::kPeerStartFailedReport);
      return -2;
    }
    if (peer_->Ping(host, static_cast<uint16_t>(remotePort))) {
      NetAddress pinged;
      const std::string text = net::ResolveHostToIPv4Text(host);
      // A host enters pinged_ only when its ping went out and its name gave an IPv4 address.
      if (!text.empty() && pinged.Parse(text)) {
        pinged.port = static_cast<uint16_t>(remotePort);
        pinged_.push_back(pinged);
      }
    }
    // Set again for each host, so the timeout counts from the last ping. A list holding only empty
    // names starts no wait.
    pingPending_ = 1;
    pingStart_ = NetworkCalendarSeconds();
  }
  return 0;
}

void NetworkPeerManager::CloseConnection(int32_t playerId, bool sendNotice) {
  NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return;
  }
  // The address is copied because RemovePlayer works on the list that holds the record.
  const NetAddress address = record->address;
  peer_->CloseConnection(address, sendNotice);
  if (IsServer()) RemovePlayer(address);
}

// Security has to be chosen before the peer starts; on an active peer the call is reported and
// changes nothing.
bool NetworkPeerManager::InitializeSecurity() {
  if (peer_->IsActive()) {
    ORRERY_ERROR(net::kSecurityWhileActiveReport);
    return false;
  }
  return peer_->EnableSecurity();
}

void NetworkPeerManager::SetIncomingPassword(const std::string& password) {
  // A password that is too long is refused whole, and the earlier one stays in force.
  if (password.size() > net::kMaxSessionPasswordBytes) {
    ORRERY_ERROR(net::kLongPasswordReport);
    return;
  }
  peer_->SetIncomingPassword(password.data(), password.size());
}

std::string NetworkPeerManager::GetIncomingPassword() const { return peer_->GetIncomingPassword(); }

void NetworkPeerManager::SetMaxConnections(int32_t count) {
  // A count of -1 stands for the present number of players: with 3 connected the limit becomes 3.
  if (count == -1) count = PlayerCount();
  if (count < 0 || count > net::kMaxPeerSlots - net::kOutgoingServiceConnections) {
    ORRERY_ERROR(net::kBadConnectionCountReport);
    return;
  }
  maxConnections_ = count;
  peer_->SetMaximumIncomingConnections(count);
}

std::vector<int32_t> NetworkPeerManager::PlayerIds() const {
  std::vector<int32_t> ids;
  ids.reserve(players_.size());
  for (const NetworkPlayerRecord& record : players_) ids.push_back(record.playerId);
  return ids;
}

// On a server that uses the proxy, player -2 stands for the proxy side of the server itself, so
// the proxy's address is given. PlayerPort and PlayerUniqueIdText treat -2 in the same way.
std::string NetworkPeerManager::PlayerAddressText(int32_t playerId) const {
  if (playerId == -2 && IsProxyEnabled() && IsServer()) return proxyAddress_.ToText(false);
  const NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return "";
  }
  return record->address.ToText(false);
}

int32_t NetworkPeerManager::PlayerPort(int32_t playerId) const {
  // The port for -2 is the relayed one, not the port in the proxy's own address.
  if (playerId == -2 && IsProxyEnabled() && IsServer()) return relayedPort_;
  const NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return 0;
  }
  return record->address.port;
}

std::string NetworkPeerManager::PlayerUniqueIdText(int32_t playerId) const {
  if (playerId == -2 && IsProxyEnabled() && IsServer()) return peer_->UniqueIdOf(proxyAddress_).ToText();
  const NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return net::kUnknownPlayerUniqueIdText;
  }
  return record->uniqueIdText;
}

int32_t NetworkPeerManager::PlayerPing(int32_t playerId) const {
  const NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return -1;
  }
  // A relayed player is reached through the proxy, so the round trip measured is the one to the
  // proxy.
  return peer_->PingTime(record->relayed != 0 ? proxyAddress_ : record->address);
}

// Asks the peer for its external address with regard to the first player, and falls back on its
// own address when none is known.
std::string NetworkPeerManager::OwnExternalAddressText() const {
  const NetAddress other = !players_.empty() ? players_.front().address : NetAddress::Unassigned();
  NetAddress external = peer_->ExternalAddress(other);
  if (!external.IsAssigned()) external = peer_->OwnAddress();
  return external.ToText(false);
}

// Gives 0 while the peer is not running. The connection tester reads its game port through this
// method.
int32_t NetworkPeerManager::OwnPort() const { return peer_->IsActive() ? peer_->OwnAddress().port : 0; }

int32_t NetworkPeerManager::OwnExternalPort() const {
  const NetAddress other = !players_.empty() ? players_.front().address : NetAddress::Unassigned();
  const NetAddress external = peer_->ExternalAddress(other);
  // As in OwnExternalAddressText, the own port stands in when no external address is known.
  return external.IsAssigned() ? external.port : OwnPort();
}

std::string NetworkPeerManager::OwnUniqueIdText() const { return peer_->OwnUniqueId().ToText(); }

void NetworkPeerManager::SetSendRate(float rate) {
  // A rate of 0 or below (or not a number) would make the send interval
  // infinite or negative; the send timing then sends every frame it may.
  sendRate_ = rate;
}

// The new minimum reaches the allocator through a Reset that keeps the block size and the own
// player id. InitializeServer passes the stored value again.
void NetworkPeerManager::SetMinimumFreeViewIds(int32_t count) {
  if (count < 1 || count > net::kMaxMinimumFreeViewIds) {
    ORRERY_ERROR(net::kBadMinimumViewIdsReport);
    return;
  }
  minimumFreeViewIds_ = count;
  allocator_.Reset(allocator_.BlockSize(), count, 0, ownPlayerId_);
}

namespace {

// Groups are the bits of a 32-bit mask; a group outside it is the caller's
// mistake and changes nothing.
void SetGroupBit(uint32_t& groups, int32_t group, bool enabled) {
  if (group < 0 || group > 31) {
    ORRERY_ERROR(net::kBadGroupReport);
    return;
  }
  // Group 3 gives the bit 8: a mask of 1 becomes 9 when it is enabled, and 9 goes back to 1 when
  // it is disabled. The constant is unsigned so that group 31 can use the top bit, and the range
  // check above keeps the shift below 32.
  const uint32_t bit = 1u << group;
  groups = enabled ? (groups | bit) : (groups & ~bit);
}

}  // namespace

void NetworkPeerManager::SetSendGroupEnabled(int32_t group, bool enabled) { SetGroupBit(sendGroups_, group, enabled); }

// OnInstantiate reads this mask: with the bit cleared, instantiations arriving from that player in
// the group are dropped.
void NetworkPeerManager::SetPlayerReceiveGroup(int32_t playerId, int32_t group, bool enabled) {
  NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return;
  }
  SetGroupBit(record->receiveGroups, group, enabled);
}

void NetworkPeerManager::SetPlayerSendGroup(int32_t playerId, int32_t group, bool enabled) {
  NetworkPlayerRecord* record = FindPlayer(playerId);
  if (record == nullptr) {
    ORRERY_ERROR(net::kUnknownPlayerReport);
    return;
  }
  SetGroupBit(record->sendGroups, group, enabled);
}

void NetworkPeerManager::SetNatEnabled(bool enabled) {
  // Returning when nothing changes keeps the plugin from being attached twice or detached when it
  // is not attached.
  if (enabled == IsNatEnabled()) return;
  natEnabled_ = enabled ? 1 : 0;
  if (enabled) {
    peer_->AttachPlugin(natClient_.get());
  } else {
    peer_->DetachPlugin(natClient_.get());
  }
}

// Connects to the facilitator, not to the target, whose id is kept in natTarget_ for the later
// step. Returns 0 once that connection is under way and -2 for every failure.
int32_t NetworkPeerManager::ConnectByUniqueId(const std::string& uniqueIdText, int32_t localPort,
                                              const std::string& password) {
  net::NetUniqueId target;
  if (!target.FromText(uniqueIdText)) {
    ORRERY_ERROR(net::kBadUniqueIdReport);
    return -2;
  }
  if (localPort < 0 || localPort > 65535) {
    ORRERY_ERROR(net::kBadPortReport);
    return -2;
  }
  if (password.size() > net::kMaxSessionPasswordBytes) {
    ORRERY_ERROR(net::kLongPasswordReport);
    return -2;
  }
  // The plugin has to be attached for this way of connecting, whereas Connect switches it off.
  if (!IsNatEnabled()) SetNatEnabled(true);
  DisconnectQuietly(net::kRestartBlockMs, true);
  if (StartPeer(net::kClientSlots, localPort) != 0) {
    ORRERY_ERROR(net::kPeerStartFailedReport);
    return -2;
  }
  if (!net::ResolveHostAddress(facilitatorAddress_, GetNetworkHostText(NetworkHostKind::kFacilitator),
                               net::kFacilitatorUnresolvedReport))
    return -2;
  if (!peer_->Connect(facilitatorAddress_.ToText(false), facilitatorAddress_.port, nullptr, 0)) {
    ORRERY_ERROR(net::kFacilitatorConnectReport);
    return -2;
  }
  natClient_->SetFacilitator(facilitatorAddress_);
  // The password and the target are stored after DisconnectQuietly, because ResetSession clears
  // both.
  if (!password.empty()) password_ = password;
  natTarget_ = target;
  return 0;
}

void NetworkPeerManager::SetTesterAddress(const NetAddress& address) {
  // A result of another server says nothing about this one: the next test
  // runs instead of answering the stored result.
  if (!(address == testerAddress_)) lastTestResult_ = -1;
  testerAddress_ = address;
  // An existing tester keeps its own copy of the address, so it must be told as well.
  if (tester_ != nullptr) tester_->SetServerAddress(address);
}

void NetworkPeerManager::SetProxyPassword(const std::string& password) {
  if (password.size() > net::kMaxSessionPasswordBytes) {
    ORRERY_ERROR(net::kLongPasswordReport);
    return;
  }
  proxyPassword_ = password;
}

void NetworkPeerManager::SetFormerAddresses(const NetAddress& directory, const NetAddress& facilitator) {
  formerDirectoryAddress_ = directory;
  formerFacilitatorAddress_ = facilitator;
}

double NetworkPeerManager::NetworkTime() const { return net::NetTimeSeconds(); }

// One frame of networking: takes the first packet, handles timeouts, tester and echo jobs, then
// works through the packets and at last sends the states that are due. While messageQueueRunning_
// is 0 no packet is taken from the peer, but the rest still runs.
void NetworkPeerManager::Update() {
  NetPacket* packet = messageQueueRunning_ != 0 ? peer_->Receive() : nullptr;
  if (pingPending_ != 0 && NetworkCalendarSeconds() - pingStart_ > net::kHostListPingTimeoutSeconds) {
    // Clearing the flag makes the failure message go out once and not again in each later frame.
    pingPending_ = 0;
    pinged_.clear();
    LogPrintf("%s\n", net::kPingTimeoutReport);
    net::PostNetworkEvent(kNetMsgFailedToConnect, -5);
  }
  // The stored result follows the tester every frame, so an unforced RunTest can answer with a
  // finished test's status.
  if (tester_ != nullptr) lastTestResult_ = tester_->Step();
  // Probes the script runtime's finaliser let go of.
  net::ReleaseHandedOverEchoJobs();
  if (!echoQueue_.empty() && !echoWorker_->IsRunning()) {
    net::EchoJob* next = echoQueue_.front();
    // The job leaves the queue and loses the queue's reference only after the worker has accepted
    // it. If the start fails, it stays in front and is tried again in the next frame.
    if (echoWorker_->Start(next)) {
      echoQueue_.erase(echoQueue_.begin());
      next->Release();
    }
  }
  while (packet != nullptr) {
    if (gDirectoryHooks.handlePacket != nullptr && IsDirectory(packet->sender)) {
      gDirectoryHooks.handlePacket(*packet);
    } else {
      Dispatch(*packet);
    }
    peer_->ReleasePacket(packet);
    // The flag is read anew for each packet, since a handler may stop the queue; the packets
    // behind it then stay with the peer.
    packet = messageQueueRunning_ != 0 ? peer_->Receive() : nullptr;
  }
  if (peer_->IsActive()) {
    const double now = RealtimeSinceStart();
    // The interval is the inverse of the rate: at 20 sends a second it is 0.05, so after a send at
    // 10.0 the next goes out once the time passes 10.05. Nothing is sent without players.
    if (1.0 / sendRate_ + lastSendTime_ < now && !players_.empty()) {
      SendSyncStates();
      // The time of the actual send is stored, not the time it was due, so a slow frame is not
      // followed by a burst to catch up.
      lastSendTime_ = static_cast<float>(now);
    }
    // A negative time means that no count has been logged yet, so the first one is written at
    // once.
    if (logLevel_ >= 2 && (lastByteLogTime_ < 0.0 || now - lastByteLogTime_ >= net::kByteCountLogIntervalSeconds)) {
      lastByteLogTime_ = now;
      LogDetail(net::kByteCountLogFormat, static_cast<unsigned long long>(peer_->ProgramBytesSent()),
                static_cast<unsigned long long>(peer_->ProgramBytesReceived()));
    }
    std::this_thread::yield();
  }
}

// Ends the session and then restores what ResetSession leaves alone: NAT, service addresses,
// tester, connection limit and proxy settings. The disconnection comes first, while those settings
// are still the session's own.
void NetworkPeerManager::QuitHook() {
  Disconnect(net::kQuitBlockMs, true);
  minimumFreeViewIds_ = net::kDefaultMinimumFreeViewIds;
  SetNatEnabled(false);
  facilitatorAddress_ = DefaultAddress(net::kDefaultFacilitatorPort);
  testerAddress_ = DefaultAddress(net::kDefaultTesterPort);
  tester_.reset();
  lastTestResult_ = -1;
  maxConnections_ = 0;
  StopEchoWorker();
  proxyAddress_ = DefaultAddress(net::kDefaultProxyPort);
  proxyEnabled_ = 0;
  proxyPassword_.clear();
}

// The reverse map is rebuilt whole, so an object replaced under this id leaves no stale entry
// behind.
void NetworkPeerManager::SetAssetEntry(const AssetId& id, ObjectRef object) {
  assetMap_[id] = object;
  RebuildReverseAssetMap();
}

// Leaves id untouched when the object is not in the map; NetworkInstantiate then refuses the
// prefab.
bool NetworkPeerManager::FindAssetId(InstanceId object, AssetId& id) const {
  auto found = reverseAssetMap_.find(object);
  if (found == reverseAssetMap_.end()) return false;
  id = found->second;
  return true;
}

// Gives null for an unknown id, for a reference that no longer resolves and for an object that is
// neither an entity nor a component. Only the last is reported here, with the id in the field's
// name.
ObjectBase* NetworkPeerManager::ResolveAsset(const AssetId& id) {
  auto found = assetMap_.find(id);
  if (found == assetMap_.end()) return nullptr;
  ObjectBase* object = found->second.Resolve();
  if (object == nullptr) return nullptr;
  if (IsObjectOfClass(object, EntityObject::kClassId) || IsObjectOfClass(object, ComponentBase::kClassId))
    return object;
  char field[96];
  std::snprintf(field, sizeof field, "%s entry %08x%08x%08x%08x", net::kStoredAssetMapField, id[0], id[1], id[2],
                id[3]);
  ReportWrongClassReference(ReferenceSite{this, field, nullptr}, object, EntityObject::kClassId);
  return nullptr;
}

void NetworkPeerManager::RebuildReverseAssetMap() {
  reverseAssetMap_.clear();
  for (const auto& [id, object] : assetMap_)
    if (object.instanceId != 0) reverseAssetMap_[object.instanceId] = id;
}

NetworkPeerManager* GetNetworkPeerManager() {
  ManagerBase* manager = GetManagerByIndex(kManagerSlotNetworkPeers);
  // The class is checked before the cast, so an empty slot or another kind of manager gives null.
  if (manager == nullptr || !IsClassDerivedFrom(manager->GetClassId(), NetworkPeerManager::kClassId)) return nullptr;
  return static_cast<NetworkPeerManager*>(manager);
}

// The peer manager goes first, so the service manager runs after this frame's packets have been
// handled. Either may be absent.
void UpdateNetworkManagers() {
  if (NetworkPeerManager* peers = GetNetworkPeerManager()) peers->Update();
  if (NetworkServiceManager* services = GetNetworkServiceManager()) services->Update();
}

void NetworkPeerManager::RegisterClass() { RegisterConcreteClass<NetworkPeerManager>(); }

namespace {

// Fills the entry for the network classes and returns true. False tells the class table that this
// source does not know the id.
bool GetNetworkClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (NetworkSyncComponent::GetClassEntry(classId, entry)) return true;
  if (classId == NetworkServiceManager::kClassId) {
    entry = ClassInitEntry{&NetworkServiceManager::RegisterClass, &NetworkServiceManager::InitializeClass, nullptr,
                           nullptr};
    return true;
  }
  if (classId != NetworkPeerManager::kClassId) return false;
  // This class needs only its registration, so the other three functions are null.
  entry = ClassInitEntry{&NetworkPeerManager::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

}  // namespace

// Has to run before the network classes are looked up, since the table learns of them only through
// this source.
void InstallNetworkClassEntries() { AddClassEntrySource(&GetNetworkClassEntry); }

}  // namespace orrery

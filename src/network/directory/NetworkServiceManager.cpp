/*
 * Registers a game server with a remote host directory and fetches host lists from it.
 * Registrations travel over the game server's peer through updateClient_, list queries over peer_
 * through queryClient_. Without a connection, a request is noted in registrationPending_ or
 * hostListPending_, and the accepted notice in HandlePacket runs it again. Update refreshes the
 * registration, drains peer_ and closes it when idle; packets also enter through the installed
 * hook. Both sides share gameType_ and the directory address, which is resolved on first use and
 * replaced by a redirect. Results land in hosts_ and rowId_ and are announced as script events.
 */
#include "network/directory/NetworkServiceManager.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

using net::NetAddress;
using net::NetPacket;
using net::NetTableCell;

// The code sent with this message is either a negative number chosen here (-2, -3 or -5, for
// failures before a connection is under way) or the id of the notice that reported the failure.
MessageIdentifier kNetMsgDirectoryConnectFailed(net::kMsgNameDirectoryConnectFailed, kMessageFlagDefaultHandler,
                                                net::kNetworkEventArgumentKind);
MessageIdentifier kNetMsgDirectoryDisconnected(net::kMsgNameDirectoryDisconnected, kMessageFlagDefaultHandler,
                                               net::kNetworkEventArgumentKind);
MessageIdentifier kNetMsgDirectoryEvent(net::kMsgNameDirectoryEvent, kMessageFlagDefaultHandler,
                                        net::kNetworkEventArgumentKind);

namespace {

// Byte 0 of a packet is the id. A row id message is 5 bytes in all, a redirect 13, and a text has
// a 4-byte length before its characters.
constexpr uint8_t kMsgDirectoryRowId = 200;
constexpr uint8_t kMsgDirectoryRedirect = 201;
constexpr uint8_t kMsgDirectoryText = 202;

// Whole seconds, so differences count second boundaries: 10.9 and 12.1 become 10 and 12, which are
// 2 apart.
int64_t Now() { return static_cast<int64_t>(std::floor(NetworkCalendarSeconds())); }

// Big-endian. The caller has to have checked that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A redirect may name only a unicast IPv4 address with a port.
bool IsUnicastWithPort(const NetAddress& a) {
  if (a.port == 0 || a.ip == 0 || a.ip == 0xFFFFFFFFu) return false;
  // The top four bits 0xE cover multicast (224 to 239) and 0xF the reserved range from 240 up.
  return (a.ip >> 28) != 0xE && (a.ip >> 28) != 0xF;
}

// The inverted address form: four address bytes with every bit inverted,
// then the port, big-endian.
NetAddress ReadInvertedAddress(const uint8_t* p) {
  NetAddress a;
  a.ip = ~ReadU32(p);
  a.port = static_cast<uint16_t>((uint32_t{p[4]} << 8) | p[5]);
  return a;
}

// Control characters are shown as \xNN: a directory's text may not steer
// the log.
std::string Escaped(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    // The backslash is escaped as well, so a text containing the four characters \x0a cannot be
    // mistaken for an escaped line feed. Bytes from 0x80 up pass unchanged.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The three Has tests are for columns a row cannot do without: unset, of the wrong kind, empty or
// zero all count as missing. NumberOf and TextOf are for optional columns and turn an unset or
// wrongly typed cell into 0 or an empty text.
bool HasText(const NetTableCell& c) { return c.set && c.kind == net::TableCellKind::kText && !c.text.empty(); }
bool HasNumber(const NetTableCell& c) { return c.set && c.kind == net::TableCellKind::kNumber && c.number != 0; }
bool HasBytes(const NetTableCell& c) { return c.set && c.kind == net::TableCellKind::kBytes && !c.bytes.empty(); }
int32_t NumberOf(const NetTableCell& c) { return c.set && c.kind == net::TableCellKind::kNumber ? c.number : 0; }
std::string TextOf(const NetTableCell& c) { return c.set && c.kind == net::TableCellKind::kText ? c.text : ""; }

bool ServerAddressHook(NetAddress& address) {
  NetworkServiceManager* services = GetNetworkServiceManager();
  return services != nullptr && services->DirectoryAddress(address);
}
void HandlePacketHook(const NetPacket& packet) {
  if (NetworkServiceManager* services = GetNetworkServiceManager()) services->HandlePacket(packet);
}
// UnregisterHost sends the removal over the game server's peer, which stays up here; only the peer
// used for host lists is shut down.
void UnregisterHook() {
  if (NetworkServiceManager* services = GetNetworkServiceManager()) {
    services->UnregisterHost();
    services->OwnPeer().Shutdown(net::kQuitBlockMs);
  }
}

}  // namespace

NetworkServiceManager::NetworkServiceManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode),
      peer_(std::make_unique<net::NetPeer>()),
      updateClient_(std::make_unique<net::NetTableClient>()),
      refreshInterval_(net::kDefaultDirectoryRefreshSeconds),
      row_(8) {
  // The port is known from the start, but the address stays unassigned until a lookup succeeds;
  // directoryResolved_ tells the two states apart.
  directoryAddress_ = NetAddress{NetAddress::Unassigned().ip, net::kDefaultDirectoryPort};
}

// Both peers were given the plugins by address, so these are detached before the members are
// destroyed. The game server's peer belongs to another manager, which may already be gone.
NetworkServiceManager::~NetworkServiceManager() {
  if (NetworkPeerManager* peers = GetNetworkPeerManager()) {
    if (updateClient_->IsAttached()) peers->Peer().DetachPlugin(updateClient_.get());
  }
  peer_->DetachPlugin(&queryClient_);
  peer_->Shutdown(0);
}

// Looks the directory up on first use and keeps the answer. After a failure directoryResolved_
// stays false, so the next call tries again, and that call may block on a name query.
bool NetworkServiceManager::DirectoryAddress(NetAddress& address) {
  if (!directoryResolved_) {
    const std::string host = GetNetworkHostText(NetworkHostKind::kDirectory);
    if (host.empty()) return false;
    NetAddress resolved = directoryAddress_;
    // ResolveHostAddress returns at once for an address that already holds a value, so the copy is
    // reset first to force a real lookup. The copy keeps the port.
    resolved.ip = NetAddress::Unassigned().ip;
    if (!net::ResolveHostAddress(resolved, host, net::kDirectoryUnresolvedReport)) return false;
    directoryAddress_.ip = resolved.ip;
    directoryResolved_ = true;
  }
  address = directoryAddress_;
  return true;
}

bool NetworkServiceManager::SetDirectoryAddressText(const std::string& host) {
  NetAddress resolved = directoryAddress_;
  resolved.ip = NetAddress::Unassigned().ip;
  // On failure the earlier address and its resolved state remain in use.
  if (host.empty() || !net::ResolveHostAddress(resolved, host, net::kDirectoryUnresolvedReport)) return false;
  directoryAddress_.ip = resolved.ip;
  directoryResolved_ = true;
  return true;
}

std::string NetworkServiceManager::GetDirectoryAddressText() const {
  return directoryResolved_ ? directoryAddress_.ToText(false) : std::string();
}

void NetworkServiceManager::SetDirectoryPort(int32_t port) {
  // Checked before the cast, which would otherwise wrap: 65537 would become port 1.
  if (port < 0 || port > 65535) {
    ORRERY_ERROR(net::kBadPortReport);
    return;
  }
  directoryAddress_.port = static_cast<uint16_t>(port);
}

// True means only that a connection attempt has started. Its outcome arrives later as a notice,
// which HandlePacket receives from Update.
bool NetworkServiceManager::ConnectOwnPeer() {
  NetAddress directory;
  if (!DirectoryAddress(directory)) {
    ORRERY_ERROR(net::kDirectoryUnresolvedReport);
    return false;
  }
  if (!peer_->IsActive()) {
    net::NetSocketDescriptor socket;
    if (!peer_->Startup(1, 30, socket)) {
      ORRERY_ERROR(net::kDirectoryOwnPeerReport);
      net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, -2);
    }
  }
  peer_->AttachPlugin(&queryClient_);
  if (!peer_->Connect(directory.ToText(false), directory.port, nullptr, 0)) {
    if (peer_->MaximumPeers() >= peer_->NumberOfConnections()) {
      ORRERY_ERROR(net::kDirectoryConnectReport);
    } else {
      ORRERY_ERROR(net::kDirectoryTooManyConnectionsReport);
      net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, -3);
    }
    return false;
  }
  return true;
}

// True only when the game server is already connected to the directory, so callers may send at
// once. False covers both a failure and an attempt that has just started; in the second case
// registrationPending_ is set, and the accepted notice takes the registration up again.
bool NetworkServiceManager::ConnectServerPeer() {
  NetworkPeerManager* peers = GetNetworkPeerManager();
  NetAddress directory;
  if (peers == nullptr || !DirectoryAddress(directory)) {
    ORRERY_ERROR(net::kDirectoryUnresolvedReport);
    return false;
  }
  net::NetPeer& server = peers->Peer();
  if (server.IsActive() && server.IsConnected(directory)) return true;
  if (!server.Connect(directory.ToText(false), directory.port, nullptr, 0)) {
    ORRERY_ERROR(net::kDirectoryServerConnectReport);
    net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, -5);
    return false;
  }
  LogPrintf("Network: connecting the game server to the host directory %s\n", directory.ToText().c_str());
  registrationPending_ = 1;
  return false;
}

// Rebuilds the whole row from the current state of the game server. Without a peer manager the row
// stays eight unset cells.
void NetworkServiceManager::FillRow() {
  NetworkPeerManager* peers = GetNetworkPeerManager();
  row_.assign(8, NetTableCell{});
  if (peers == nullptr) return;
  // A server that is not dedicated counts its own player, in both the current number and the
  // limit: 3 connected players with a limit of 7 are published as 4 of 8.
  const int32_t self = dedicatedServer_ != 0 ? 0 : 1;
  net::LocalAddressTable table{};
  const int32_t count = net::GetLocalIPv4Addresses(table);
  if (count <= 0) ORRERY_ERROR(net::kDirectoryNoAddressesReport);
  std::vector<uint8_t> slots;
  for (int32_t i = 0; i < count; ++i) {
    const auto& slot = table[static_cast<size_t>(i)];
    // Each address fills exactly 16 bytes, padded with zeros. The longest dotted text has 15
    // characters, so at least one zero ends it; OnTableReply splits the column by the same width.
    uint8_t padded[16] = {};
    for (size_t k = 0; k < 16 && k < slot.size() && slot[k] != '\0'; ++k) padded[k] = static_cast<uint8_t>(slot[k]);
    slots.insert(slots.end(), padded, padded + 16);
  }
  const char* const* names = net::kDirectoryColumnNames;
  // The order of the cells is fixed: SendRegistration logs cells 2, 3 and 6 by position, and
  // OnTableReply reads these columns back at the same positions plus four.
  row_[0] = NetTableCell::Number(names[0], peers->IsNatEnabled() ? 1 : 0);
  row_[1] = NetTableCell::Text(names[1], gameName_);
  row_[2] = NetTableCell::Number(names[2], peers->PlayerCount() + self);
  row_[3] = NetTableCell::Number(names[3], peers->GetMaxConnections() + self);
  row_[4] = NetTableCell::Number(names[4], peers->GetIncomingPassword().empty() ? 0 : 1);
  row_[5] = NetTableCell::Bytes(names[5], slots);
  row_[6] = NetTableCell::Number(names[6], peers->OwnPort());
  row_[7] = NetTableCell::Text(names[7], comment_);
}

void NetworkServiceManager::SendRegistration(bool withRowId) {
  NetworkPeerManager* peers = GetNetworkPeerManager();
  NetAddress directory;
  if (peers == nullptr || !DirectoryAddress(directory)) return;
  // Has to come before the send and the log line, which both read row_.
  FillRow();
  lastRegistration_ = Now();
  // The id -1 asks for a new row; a known row id lets the directory match the update to the row it
  // already holds.
  updateClient_->UpdateRow(selector_, gameType_, 0, 1, withRowId ? rowId_ : -1, row_, directory);
  LogPrintf("Network: registering \"%s\" (%s) with the host directory: %d of %d players, port %d\n",
            gameName_.c_str(), gameType_.c_str(), row_[2].number, row_[3].number, row_[6].number);
  registered_ = 1;
}

void NetworkServiceManager::RegisterHost(const std::string& gameType, const std::string& gameName,
                                         const std::string& comment) {
  if (registrationPending_ != 0) return;
  // Calls that come too soon are dropped without an event. The time is stamped only in
  // SendRegistration, so a call refused for a bad argument does not start the wait, and 0 means no
  // wait applies.
  if (lastRegistration_ != 0 && Now() - lastRegistration_ < net::kDirectoryRegistrationSpacingSeconds) return;
  NetworkPeerManager* peers = GetNetworkPeerManager();
  if (gameType.empty()) {
    ORRERY_ERROR(net::kDirectoryNoGameTypeReport);
    net::PostNetworkEvent(kNetMsgDirectoryEvent, kDirectoryEventNoGameType);
    return;
  }
  if (gameName.empty()) {
    ORRERY_ERROR(net::kDirectoryNoGameNameReport);
    net::PostNetworkEvent(kNetMsgDirectoryEvent, kDirectoryEventNoGameName);
    return;
  }
  if (peers == nullptr || !peers->IsServer() || peers->OwnPort() == 0) {
    ORRERY_ERROR(net::kDirectoryNotServerReport);
    net::PostNetworkEvent(kNetMsgDirectoryEvent, kDirectoryEventNotServer);
    return;
  }
  // Stored before connecting: if ConnectServerPeer has only started an attempt, the accepted
  // notice repeats this call from these three members.
  gameType_ = gameType;
  gameName_ = gameName;
  comment_ = comment;
  peers->Peer().AttachPlugin(updateClient_.get());
  if (!ConnectServerPeer()) return;
  SendRegistration(false);
}

// Does not go through the spacing test in RegisterHost, so a refresh, a lost connection or a
// redirect can send at once.
void NetworkServiceManager::UpdateRegistration() {
  if (!ConnectServerPeer()) return;
  SendRegistration(rowId_ >= 0);
}

void NetworkServiceManager::UnregisterHost() {
  NetworkPeerManager* peers = GetNetworkPeerManager();
  NetAddress directory;
  // directoryResolved_ is tested first so that unregistering does not start a name lookup: if the
  // directory was not resolved, there is no row to remove. The local state below is cleared in
  // either case.
  if (peers != nullptr && directoryResolved_ && DirectoryAddress(directory) && peers->Peer().IsConnected(directory)) {
    updateClient_->RemoveRow(gameType_, std::string(), rowId_, directory);
    if (peers->IsServer()) peers->Peer().DetachPlugin(updateClient_.get());
  }
  rowId_ = -1;
  gameType_.clear();
  gameName_.clear();
  comment_.clear();
  registered_ = 0;
}

void NetworkServiceManager::RequestHostList(const std::string& gameType) {
  // Stamped even when a request is already waiting, because Update measures the idle time of peer_
  // from here.
  lastHostListRequest_ = Now();
  if (hostListPending_ != 0) return;
  if (gameType.empty()) {
    ORRERY_ERROR(net::kDirectoryQueryNoGameTypeReport);
    return;
  }
  // The same member that registration uses; OnTableReply copies it into the host records, since
  // the reply's own type column is not read.
  gameType_ = gameType;
  NetAddress directory;
  if (!DirectoryAddress(directory)) {
    ORRERY_ERROR(net::kDirectoryUnresolvedReport);
    return;
  }
  // With a connection the query goes out now. Otherwise the accepted notice calls this method
  // again with the stored game type.
  if (peer_->IsActive() && peer_->IsConnected(directory)) {
    queryClient_.Query(selector_, gameType_, directory);
    return;
  }
  ConnectOwnPeer();
  hostListPending_ = 1;
}

void NetworkServiceManager::Update() {
  if (peer_ == nullptr) return;
  // An interval of 0 or less turns the refresh off. While a registration waits for its connection
  // no refresh is started, since the waiting one will send the row.
  if (refreshInterval_ > 0 && registered_ != 0 && Now() - lastRegistration_ > refreshInterval_ &&
      gameName_.size() > 1 && registrationPending_ == 0)
    UpdateRegistration();
  if (!peer_->IsActive()) return;
  // peer_ is kept only while it is of use: with nothing registered or waiting to register and no
  // recent list request it is closed, and the next request starts it again.
  if (registered_ == 0 && registrationPending_ == 0 && Now() - lastHostListRequest_ > net::kDirectoryIdleSeconds) {
    peer_->Shutdown(50);
    return;
  }
  // Drains all that has arrived in one call. A packet belongs to the peer and goes back to it
  // after handling, so handlers must copy what they want to keep.
  while (NetPacket* packet = peer_->Receive()) {
    HandlePacket(*packet);
    peer_->ReleasePacket(packet);
  }
}

bool NetworkServiceManager::FromDirectory(const NetPacket& packet) {
  NetAddress directory;
  // The resolved flag comes first, so an incoming packet cannot set off a name lookup.
  if (!directoryResolved_ || !DirectoryAddress(directory) || !(packet.sender == directory)) return false;
  // Only over a connection this process opened to the directory: its own
  // peer's, or the game server's.
  if (peer_->IsActive() && peer_->IsConnected(directory)) return true;
  NetworkPeerManager* peers = GetNetworkPeerManager();
  return peers != nullptr && peers->Peer().IsActive() && peers->Peer().IsConnected(directory);
}

// Takes packets from both peers, through Update and through the hook. An empty packet is given id
// 0 so that byte 0 is not read.
void NetworkServiceManager::HandlePacket(const NetPacket& packet) {
  const uint8_t id = packet.data.empty() ? 0 : packet.data[0];
  const std::string from = packet.sender.ToText();
  switch (id) {
    case net::kNoticeConnectionAccepted:
      LogPrintf("Network: connected to the host directory %s\n", from.c_str());
      if (registrationPending_ != 0) {
        // Cleared before the repeat, because RegisterHost returns at once while it is set. The
        // texts are copied first, as RegisterHost takes references and assigns to these same
        // members.
        registrationPending_ = 0;
        const std::string type = gameType_, name = gameName_, comment = comment_;
        // The two-second spacing keeps a script from registering over and
        // over; the registration that waited for this connection (after a
        // redirect or a lost connection, often within two seconds of the
        // last one) would be lost to it.
        lastRegistration_ = 0;
        RegisterHost(type, name, comment);
      }
      if (hostListPending_ != 0) {
        // Cleared first for the same reason: RequestHostList does nothing while a request is
        // waiting.
        hostListPending_ = 0;
        RequestHostList(gameType_);
      }
      return;
    case net::kNoticeConnectionFailed:
      ReportError((std::string(net::kDirectoryConnectReport) + " at " + from).c_str(), 0, __FILE__, __LINE__,
                  kReportError);
      net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, id);
      registrationPending_ = 0;
      registered_ = 0;
      return;
    case net::kNoticeAlreadyConnected:
      LogPrintf("Network: already connected to the host directory %s\n", from.c_str());
      net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, id);
      hostListPending_ = 0;
      return;
    case net::kNoticeDisconnected:
      LogPrintf("Network: the host directory %s closed the connection\n", from.c_str());
      net::PostNetworkEvent(kNetMsgDirectoryDisconnected, id);
      hostListPending_ = 0;
      return;
    case net::kNoticeConnectionLost: {
      NetworkPeerManager* peers = GetNetworkPeerManager();
      if (peers != nullptr && peers->IsServer()) {
        LogPrintf("Network: the connection to the host directory was lost; registering again\n");
        registrationPending_ = 0;
        registered_ = 0;
        // The connection is gone, so ConnectServerPeer starts a new one and sets
        // registrationPending_ again; the row is sent once that is accepted.
        UpdateRegistration();
      } else {
        ORRERY_ERROR(net::kDirectoryLostReport);
        net::PostNetworkEvent(kNetMsgDirectoryDisconnected, id);
        hostListPending_ = 0;
      }
      return;
    }
    case net::kNoticeBanned:
      ORRERY_ERROR(net::kDirectoryBannedReport);
      net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, id);
      return;
    case net::kTableReply: OnTableReply(packet); return;
    case net::kTableNoSuchTable: ORRERY_ERROR(net::kDirectoryNoTableReport); return;
    case net::kTableUpdateRefused: ORRERY_ERROR(net::kDirectoryUpdateRefusedReport); return;
    default: break;
  }
  if (id == kMsgDirectoryRowId || id == kMsgDirectoryRedirect || id == kMsgDirectoryText) {
    // These three ids can change the row id or the directory's address or write to the log, so
    // they count only when they come from the directory itself.
    if (!FromDirectory(packet)) {
      LogPrintf("Network: a host directory message (id %u) from %s, which is not the host directory, is dropped\n",
                static_cast<unsigned>(id), from.c_str());
      return;
    }
    HandleDirectoryMessage(packet);
    return;
  }
  LogPrintf("Network: a message of id %u from %s is not one the host directory client takes\n",
            static_cast<unsigned>(id), from.c_str());
}

void NetworkServiceManager::HandleDirectoryMessage(const NetPacket& packet) {
  const uint8_t id = packet.data.empty() ? 0 : packet.data[0];
  if (id == kMsgDirectoryRowId) {
    if (packet.data.size() != 5) {
      LogPrintf("Network: a registration answer of the host directory does not decode\n");
      return;
    }
    // The top bit is masked off so that the id is never negative: 0x80000005 becomes 5. A negative
    // rowId_ is reserved for no row, which UpdateRegistration tests.
    rowId_ = static_cast<int32_t>(ReadU32(packet.data.data() + 1) & 0x7FFFFFFFu);
    LogPrintf("Network: the host directory registered this server (row %d)\n", rowId_);
    net::PostNetworkEvent(kNetMsgDirectoryEvent, kDirectoryEventRegistered);
  } else if (id == kMsgDirectoryRedirect) {
    OnRedirect(packet);
  } else if (id == kMsgDirectoryText) {
    OnDirectoryText(packet);
  }
}

void NetworkServiceManager::OnTableReply(const NetPacket& packet) {
  // Emptied before decoding, so a reply that does not decode leaves no hosts from an earlier one.
  // The list event is posted in that case too, and listeners then find an empty list.
  hosts_.clear();
  net::TableReply reply;
  const char* fault = net::ReadTableReply(packet.data.data() + 1, packet.data.size() - 1, reply);
  if (fault != nullptr) {
    LogPrintf("Network: the host list reply does not decode: %s\n", fault);
  } else {
    bool full = false;
    for (const std::vector<net::TableRow>& page : reply.pages) {
      for (const net::TableRow& row : page) {
        // Columns 4 to 11 are the eight of FillRow, in its order, and 12 is the unique id. Name,
        // addresses, port and id are required; a row without one of them is reported and skipped,
        // and the rest of the list is still read.
        if (row.size() < 13 || !HasText(row[5]) || !HasBytes(row[9]) || !HasNumber(row[10]) || !HasText(row[12])) {
          ORRERY_ERROR(net::kDirectoryBadRowReport);
          continue;
        }
        // Tested only when another good row turns up, so a list of exactly the maximum length is
        // not reported as too long.
        if (hosts_.size() >= net::kMaxDirectoryHosts) {
          full = true;
          break;
        }
        DirectoryHostRecord host;
        host.natEnabled = NumberOf(row[4]);
        host.gameType = gameType_;
        host.gameName = row[5].text;
        host.connectedPlayers = NumberOf(row[6]);
        host.playerLimit = NumberOf(row[7]);
        host.passwordProtected = NumberOf(row[8]) != 0 ? 1 : 0;
        const std::vector<uint8_t>& slots = row[9].bytes;
        // A length that is not a multiple of 16 cannot be split into slots. The host is still
        // listed, with no addresses.
        if (slots.size() % 16 != 0) {
          ORRERY_ERROR(net::kDirectoryBadAddressesReport);
        } else {
          for (size_t at = 0; at < slots.size(); at += 16) {
            std::string text;
            for (size_t k = 0; k < 16 && slots[at + k] != 0; ++k) text += static_cast<char>(slots[at + k]);
            // An empty slot ends the list: 48 bytes whose second slot starts with zero give one
            // address.
            if (text.empty()) break;
            host.addresses.push_back(text);
          }
        }
        host.port = NumberOf(row[10]);
        host.comment = TextOf(row[11]);
        host.uniqueIdText = row[12].text;
        hosts_.push_back(std::move(host));
      }
      if (full) break;
    }
    if (full) ORRERY_ERROR(net::kDirectoryLongListReport);
  }
  net::PostNetworkEvent(kNetMsgDirectoryEvent, kDirectoryEventHostList);
}

void NetworkServiceManager::OnRedirect(const NetPacket& packet) {
  // One id byte and two addresses of six bytes each, which start at offsets 1 and 7.
  if (packet.data.size() != 13) {
    LogPrintf("Network: a host directory redirect does not decode\n");
    return;
  }
  const NetAddress newDirectory = ReadInvertedAddress(packet.data.data() + 1);
  const NetAddress newFacilitator = ReadInvertedAddress(packet.data.data() + 7);
  // Both addresses are judged before anything changes, so a redirect with one bad address has no
  // effect at all.
  if (!IsUnicastWithPort(newDirectory) || !IsUnicastWithPort(newFacilitator)) {
    ORRERY_ERROR(net::kDirectoryBadRedirectReport);
    return;
  }
  const NetAddress oldDirectory = directoryAddress_;
  NetworkPeerManager* peers = GetNetworkPeerManager();
  if (peers != nullptr) {
    const NetAddress oldFacilitator = peers->GetFacilitatorAddress();
    net::NetPeer& server = peers->Peer();
    // The facilitator connection is moved only if there was one: the old one is closed here and a
    // new one started below. Otherwise just the address changes.
    const bool wasConnected = server.IsActive() && server.IsConnected(oldFacilitator);
    if (wasConnected) server.CloseConnection(oldFacilitator, true, 0, 3);
    peers->SetFormerAddresses(oldDirectory, oldFacilitator);
    peers->SetFacilitatorAddress(newFacilitator);
    if (wasConnected && !server.Connect(newFacilitator.ToText(false), newFacilitator.port, nullptr, 0))
      ORRERY_ERROR(net::kFacilitatorConnectReport);
  }
  // Set before the request is repeated below, so DirectoryAddress answers with the new address and
  // does not look up the configured host name.
  directoryAddress_ = newDirectory;
  directoryResolved_ = true;
  registrationPending_ = 0;
  registered_ = 0;
  if (peers != nullptr && peers->IsServer()) {
    // oldDirectory was saved above because directoryAddress_ already names the new one by now.
    if (peers->Peer().IsConnected(oldDirectory)) peers->Peer().CloseConnection(oldDirectory, true, 0, 3);
    LogPrintf("Network: the host directory moved from %s to %s\n", oldDirectory.ToText().c_str(),
              newDirectory.ToText().c_str());
    UpdateRegistration();
  } else {
    LogPrintf("Network: the host directory moved from %s to %s; asking again\n", oldDirectory.ToText().c_str(),
              newDirectory.ToText().c_str());
    peer_->Shutdown(200);
    // A request still waiting for the old directory would make RequestHostList return early, so
    // the flag is cleared first.
    hostListPending_ = 0;
    RequestHostList(gameType_);
  }
}

void NetworkServiceManager::OnDirectoryText(const NetPacket& packet) {
  if (packet.data.size() < 5) {
    LogPrintf("Network: a host directory text does not decode\n");
    return;
  }
  const uint32_t length = ReadU32(packet.data.data() + 1);
  // The size is known to be at least 5, so the subtraction cannot wrap. A 9-byte packet holds 4
  // characters, and a stated length of 5 is refused.
  if (length < 1 || length > packet.data.size() - 5) {
    LogPrintf("Network: a host directory text names more bytes than it holds\n");
    return;
  }
  const size_t shown = length < net::kMaxDirectoryTextBytes ? length : net::kMaxDirectoryTextBytes;
  ReportError(("Network: the host directory says: " + Escaped(packet.data.data() + 5, shown)).c_str(), 0, __FILE__,
              __LINE__, kReportLog);
}

// Puts the directory address, the texts, the flags and the refresh interval back to their starting
// values, so a later use resolves the host again and registers as a new row.
void NetworkServiceManager::QuitHook() {
  peer_->Shutdown(100);
  hosts_.clear();
  directoryAddress_ = NetAddress{NetAddress::Unassigned().ip, net::kDefaultDirectoryPort};
  directoryResolved_ = false;
  gameType_.clear();
  gameName_.clear();
  comment_.clear();
  registrationPending_ = 0;
  hostListPending_ = 0;
  registered_ = 0;
  rowId_ = -1;
  refreshInterval_ = net::kDefaultDirectoryRefreshSeconds;
}

template <class TransferFunction>
void NetworkServiceManager::Transfer(TransferFunction& transfer) {
  // Passes on only what the base class transfers; none of the directory state is saved or loaded.
  Super::Transfer(transfer);
}

ORRERY_IMPLEMENT_TRANSFER(NetworkServiceManager)

void NetworkServiceManager::RegisterClass() { RegisterConcreteClass<NetworkServiceManager>(); }

void NetworkServiceManager::InitializeClass() { InstallNetworkDirectoryHooks(); }

// The hooks are plain functions that look the manager up on each call, so they may stay installed
// while there is no manager and then do nothing.
void InstallNetworkDirectoryHooks() {
  NetworkDirectoryHooks hooks;
  hooks.serverAddress = &ServerAddressHook;
  hooks.handlePacket = &HandlePacketHook;
  hooks.unregisterAndShutdown = &UnregisterHook;
  SetNetworkDirectoryHooks(hooks);
}

NetworkServiceManager* GetNetworkServiceManager() {
  ManagerBase* manager = GetManagerByIndex(kManagerSlotNetworkServices);
  // The slot holds a base pointer, so the class is checked before the cast; an empty slot or
  // another class gives null, which callers have to expect.
  if (manager == nullptr || !IsClassDerivedFrom(manager->GetClassId(), NetworkServiceManager::kClassId)) return nullptr;
  return static_cast<NetworkServiceManager*>(manager);
}

}  // namespace orrery

// NetworkServiceManager (class 155, global manager 16): the host directory
// client. A server publishes itself as one row of the directory's table
// (sent over the game server's own peer, so that the directory sees the
// server's address); any system fetches the rows of one game type over this
// manager's own peer. The directory's answers to the server peer reach the
// packet handler through the peer manager's pump. Scripts hear the outcomes
// as network messages with one integer. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "network/library/NetAddress.h"
#include "network/library/NetTableClient.h"

namespace orrery {

class MessageIdentifier;

namespace net {
class NetPeer;
struct NetPacket;
}  // namespace net

extern MessageIdentifier kNetMsgDirectoryConnectFailed;
extern MessageIdentifier kNetMsgDirectoryDisconnected;
extern MessageIdentifier kNetMsgDirectoryEvent;

// The directory event codes.
inline constexpr int32_t kDirectoryEventNoGameType = 0;
inline constexpr int32_t kDirectoryEventNoGameName = 1;
inline constexpr int32_t kDirectoryEventNotServer = 2;
inline constexpr int32_t kDirectoryEventRegistered = 3;
inline constexpr int32_t kDirectoryEventHostList = 4;

struct DirectoryHostRecord {
  int32_t natEnabled = 0;
  std::string gameType;
  std::string gameName;
  int32_t connectedPlayers = 0;
  int32_t playerLimit = 0;
  std::vector<std::string> addresses;
  int32_t port = 0;
  uint8_t passwordProtected = 0;
  std::string comment;
  std::string uniqueIdText;
};

class NetworkServiceManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(NetworkServiceManager, GlobalManagerBase, 155)
  ORRERY_DECLARE_TRANSFER(NetworkServiceManager)
 public:
  NetworkServiceManager(AllocationLabel label, ObjectCreationMode mode);
  ~NetworkServiceManager() override;

  void RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment);
  void UnregisterHost();
  void RequestHostList(const std::string& gameType);
  void ClearHostList() { hosts_.clear(); }
  std::vector<DirectoryHostRecord> PollHostList() const { return hosts_; }

  // The directory's address: from dotted text (a name is resolved; false
  // when it does not resolve, the address unchanged), as text, its port.
  bool SetDirectoryAddressText(const std::string& host);
  std::string GetDirectoryAddressText() const;
  int32_t GetDirectoryPort() const { return directoryAddress_.port; }
  void SetDirectoryPort(int32_t port);
  // The address when it is known (resolved on first use from the per-user
  // setting); false when it is not.
  bool DirectoryAddress(net::NetAddress& address);
  int32_t GetRefreshInterval() const { return refreshInterval_; }
  void SetRefreshInterval(int32_t seconds) { refreshInterval_ = seconds; }
  bool IsDedicatedServer() const { return dedicatedServer_ != 0; }
  void SetDedicatedServer(bool dedicated) { dedicatedServer_ = dedicated ? 1 : 0; }

  // Once per frame, after the peer manager's update.
  void Update();
  // Every packet from the directory: this manager's own peer's, and those
  // the peer manager's pump hands over from the server peer.
  void HandlePacket(const net::NetPacket& packet);
  // The directory's own messages (200, 201, 202) once HandlePacket has
  // found that they come from the directory.
  void HandleDirectoryMessage(const net::NetPacket& packet);
  void QuitHook();
  static void InitializeClass();

  bool IsRegistrationPending() const { return registrationPending_ != 0; }
  bool IsHostListPending() const { return hostListPending_ != 0; }
  bool IsRegistered() const { return registered_ != 0; }
  int32_t RegisteredRowId() const { return rowId_; }
  const std::vector<net::NetTableCell>& RegistrationRow() const { return row_; }
  net::NetPeer& OwnPeer() { return *peer_; }

 private:
  bool ConnectOwnPeer();
  // False when the server peer is not yet connected to the directory (the
  // registration is then pending).
  bool ConnectServerPeer();
  void FillRow();
  void SendRegistration(bool withRowId);
  void UpdateRegistration();
  void OnTableReply(const net::NetPacket& packet);
  void OnRedirect(const net::NetPacket& packet);
  void OnDirectoryText(const net::NetPacket& packet);
  bool FromDirectory(const net::NetPacket& packet);

  std::unique_ptr<net::NetPeer> peer_;
  net::NetTableClient queryClient_;
  std::unique_ptr<net::NetTableClient> updateClient_;
  uint8_t registrationPending_ = 0;
  uint8_t hostListPending_ = 0;
  std::string gameType_;
  std::string gameName_;
  std::string comment_;
  std::vector<DirectoryHostRecord> hosts_;
  int32_t rowId_ = -1;
  uint8_t registered_ = 0;
  int64_t lastRegistration_ = 0;
  net::NetAddress directoryAddress_;
  net::TableSelector selector_;
  int32_t refreshInterval_;
  std::vector<net::NetTableCell> row_;
  uint8_t dedicatedServer_ = 0;
  int64_t lastHostListRequest_ = 0;
  bool directoryResolved_ = false;
};

// Manager slot 16, or null.
NetworkServiceManager* GetNetworkServiceManager();
// The peer manager's hooks into this manager (its class start-up installs
// them): the directory's address, the hand-over of its packets, the
// unregistration when the session ends.
void InstallNetworkDirectoryHooks();

}  // namespace orrery

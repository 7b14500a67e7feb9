// The relay proxy on 127.0.0.1 with the stand-in proxy: a server registers
// with it, and a client through it joins a server without a password and
// is refused by one with a password; the proxy never sees the password.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/peer/SessionTestSupport.h"
#include "network/standins/StandInProxy.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery::relay_proxy_tests {
namespace {

using net::testing::LogLinesWith;
using net::testing::StandInProxy;

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    net::testing::ClearLogLines();
    listener = PlaceRecorder("listener", true);
    server = MakePeerManager();
    client = MakePeerManager();
    ASSERT_TRUE(proxy.Ok());
    for (NetworkPeerManager* m : {server, client}) {
      m->SetProxyAddress(proxy.Address());
      m->SetProxyEnabled(true);
      m->SetProxyPassword("relay-pass");
    }
  }
  void TearDown() override {
    DestroyPeerManager(server);
    DestroyPeerManager(client);
    listener.Destroy();
    SetLogLineHook(nullptr);
  }
  bool Pump(const std::function<bool()>& done) {
    return PumpUntil({server, client}, [&] {
      proxy.Poll();
      return done();
    }, 5000);
  }
  bool Heard(const std::string& text) {
    const auto& seen = listener.recorder->seen;
    return std::find(seen.begin(), seen.end(), text) != seen.end();
  }
  StandInProxy proxy{32000};
  PlacedRecorder listener;
  NetworkPeerManager* server = nullptr;
  NetworkPeerManager* client = nullptr;
};

TEST_F(RelayTest, AClientThroughTheProxyJoinsAServerWithoutAPassword) {
  ASSERT_EQ(server->InitializeServer(4, 0, false), 0);
  ASSERT_TRUE(Pump([&] { return Heard("SessionServerStarted:-2"); }));
  EXPECT_EQ(proxy.registrations, 1);
  EXPECT_EQ(server->GetRelayedPort(), 32000);
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, "game-pass"), 0);
  ASSERT_TRUE(Pump([&] { return client->IsClient() && server->PlayerCount() == 1; }));
  EXPECT_EQ(server->Players()[0].relayed, 1);
  EXPECT_EQ(client->GetServerAddress(), proxy.Address());
  EXPECT_TRUE(Heard("SessionJoinedServer:none"));
  // The request names the server, says no password is present and carries
  // none of the game's password.
  ASSERT_EQ(proxy.proxyRequests.size(), 1u);
  const std::vector<uint8_t>& request = proxy.proxyRequests[0];
  net::ProxyConnectMessage read;
  ASSERT_TRUE(net::ReadProxyConnect(request.data(), request.size(), read));
  EXPECT_EQ(read.server.port, server->OwnPort());
  EXPECT_FALSE(read.passwordPresent);
  const std::string password = "game-pass";
  EXPECT_EQ(std::search(request.begin(), request.end(), password.begin(), password.end()), request.end());
}

TEST_F(RelayTest, AServerWithAPasswordRefusesAClientThroughTheProxy) {
  ASSERT_EQ(server->InitializeServer(4, 0, false), 0);
  server->SetIncomingPassword("game-pass");
  ASSERT_TRUE(Pump([&] { return Heard("SessionServerStarted:-2"); }));
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, "game-pass"), 0);
  ASSERT_TRUE(Pump([&] { return LogLinesWith(net::kRelayedPasswordReport) == 1; }));
  EXPECT_EQ(server->PlayerCount(), 0);
  EXPECT_FALSE(client->IsClient());
}

// A client behind the proxy sends its own object's state in the one form
// the proxy relays to the server (133: the server's address, then the
// message), and the server's copy of the object takes it.
TEST_F(RelayTest, AClientBehindTheProxySendsItsStateThroughIt) {
  ASSERT_EQ(server->InitializeServer(4, 0, false), 0);
  ASSERT_TRUE(Pump([&] { return Heard("SessionServerStarted:-2"); }));
  ASSERT_EQ(client->Connect("127.0.0.1", server->OwnPort(), 0, ""), 0);
  ASSERT_TRUE(Pump([&] { return client->IsClient() && server->PlayerCount() == 1; }));
  server->SetSendRate(1e-6f);
  client->SetSendRate(1e-6f);
  struct Object {
    EntityObject* entity = nullptr;
    TransformComponent* transform = nullptr;
    NetworkSyncComponent* sync = nullptr;
  };
  // Each manager's objects join its own lists: the one in the manager slot.
  const auto make = [](NetworkPeerManager* manager, const NetworkId& id) {
    SetManagerByIndex(kManagerSlotNetworkPeers, manager);
    Object o;
    o.entity = ProduceObjectOfClass<EntityObject>();
    o.transform = ProduceObjectOfClass<TransformComponent>();
    o.transform->Reset();
    o.entity->AttachComponent(o.transform);
    o.entity->Activate();
    o.sync = ProduceObjectOfClass<NetworkSyncComponent>();
    o.sync->Reset();
    o.entity->AttachComponent(o.sync);
    o.sync->AfterReset();
    o.sync->SetViewId(id);
    return o;
  };
  SetManagerByIndex(kManagerSlotNetworkPeers, client);
  const NetworkId id = client->AllocateViewId();
  ASSERT_FALSE(id.IsEmpty());
  Object own = make(client, id);
  Object copy = make(server, id);
  own.transform->SetLocalPosition(Vector3(4, 5, 6));

  SetManagerByIndex(kManagerSlotNetworkPeers, client);
  net::NetBitStream written;
  std::vector<uint8_t> state;
  own.sync->WriteState(written, &state, nullptr, 0, net::kMsgStateUpdateDelta);
  ASSERT_GT(written.ByteCount(), 8u);
  EXPECT_EQ(written.Data()[0], net::kMsgRelayToServer);
  net::NetBitStream header(written.Data(), written.ByteCount(), false);
  uint32_t word = 0;
  header.ReadBits(word, 8);
  net::NetAddress final;
  ASSERT_TRUE(net::ReadMessageAddress(header, final));
  EXPECT_EQ(final.port, server->OwnPort());

  own.sync->SendState(client->GetServerAddress(), false);
  EXPECT_TRUE(Pump([&] { return copy.transform->GetLocalPosition() == Vector3(4, 5, 6); }));
  EXPECT_TRUE(copy.sync->HasReceivedInitialState());
  SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
  for (Object* o : {&own, &copy}) {
    DestroyObjectAndFree(o->sync);
    DestroyObjectAndFree(o->transform);
    DestroyObjectAndFree(o->entity);
  }
}

}  // namespace
}  // namespace orrery::relay_proxy_tests

#include "network/library/NetNotices.h"
#include "network/standins/StandInFacilitator.h"
#include "network/standins/StandInTestServer.h"

namespace orrery::relay_proxy_tests {
namespace {

// A full server still finds a slot for each of its three outgoing
// connections (facilitator, proxy, and a third as the host directory's
// would be), and its incoming limit stays the number asked.
TEST_F(RelayTest, AFullServerStillMakesItsThreeOutgoingConnections) {
  net::testing::StandInFacilitator facilitator;
  net::testing::StandInTestServer directory({false, net::testing::StandInTestServer::Answer::kNone, 0});
  server->SetFacilitatorAddress(facilitator.Address());
  ASSERT_EQ(server->InitializeServer(1, 0, true), 0);
  net::NetPeer player;
  net::testing::Collector playerSeen(player);
  ASSERT_TRUE(net::testing::StartLoopback(player, 2, 0));
  ASSERT_TRUE(player.Connect("127.0.0.1", static_cast<uint16_t>(server->OwnPort()), nullptr, 0));
  ASSERT_TRUE(PumpUntil({server}, [&] {
    proxy.Poll();
    facilitator.Poll();
    playerSeen.Poll();
    return playerSeen.Has(net::kNoticeConnectionAccepted) && facilitator.connections == 1 &&
           server->Peer().IsConnected(facilitator.Address()) && Heard("SessionServerStarted:-2");
  }, 5000));
  ASSERT_TRUE(server->Peer().Connect("127.0.0.1", directory.Address().port, nullptr, 0));
  ASSERT_TRUE(PumpUntil({server}, [&] {
    directory.Poll();
    proxy.Poll();
    facilitator.Poll();
    // Both ends: the accepting side hears of the connection first.
    return directory.connections == 1 && server->Peer().IsConnected(directory.Address());
  }, 5000));
  EXPECT_EQ(server->Peer().GetMaximumIncomingConnections(), 1);
  EXPECT_EQ(server->Peer().NumberOfConnections(), 4);
}

}  // namespace
}  // namespace orrery::relay_proxy_tests

// NAT traversal on 127.0.0.1 with the stand-in facilitator: the protocol and
// the route opening (on loopback no address translation stands in the way).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkNames.h"
#include "network/library/NatTraversalClient.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"
#include "network/standins/StandInFacilitator.h"

namespace orrery::nat_traversal_tests {
namespace {

using net::NatRouteOutcome;
using net::testing::LogLinesWith;
using net::testing::StandInFacilitator;

class NatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    net::testing::ClearLogLines();
    listener = PlaceRecorder("listener", true);
    server = MakePeerManager();
    client = MakePeerManager();
    // Comes after the managers are made: gtest runs TearDown even when SetUp fails, and TearDown
    // destroys both.
    ASSERT_TRUE(facilitator.Ok());
    server->SetFacilitatorAddress(facilitator.Address());
    client->SetFacilitatorAddress(facilitator.Address());
  }
  void TearDown() override {
    DestroyPeerManager(server);
    DestroyPeerManager(client);
    listener.Destroy();
    SetLogLineHook(nullptr);
  }
  // The facilitator is polled inside the condition, just before done() looks, so its counters are
  // up to date in each round.
  bool Pump(const std::function<bool()>& done) {
    return PumpUntil({server, client}, [&] {
      facilitator.Poll();
      return done();
    }, 5000);
  }
  // Compares the whole text, event name, colon and argument, so "SessionPlayerJoined:1" does not
  // match a player 12.
  bool Heard(const std::string& text) {
    for (const std::string& seen : listener.recorder->seen)
      if (seen == text) return true;
    return false;
  }
  StandInFacilitator facilitator;
  PlacedRecorder listener;
  NetworkPeerManager* server = nullptr;
  NetworkPeerManager* client = nullptr;
};

TEST_F(NatTest, AClientReachesAServerByItsUniqueIdThroughTheFacilitator) {
  server->SetLogLevel(1);
  ASSERT_EQ(server->InitializeServer(4, 0, true), 0);
  EXPECT_TRUE(server->IsNatEnabled());
  // The server has to be known to the facilitator before the client asks for its id; without this
  // wait the client's request could come first.
  ASSERT_TRUE(Pump([&] { return facilitator.connections == 1; }));
  // A result of 0 means that the attempt has begun; whether it succeeds shows up later, in Update.
  ASSERT_EQ(client->ConnectByUniqueId(server->OwnUniqueIdText(), 0, ""), 0);
  EXPECT_TRUE(client->IsNatEnabled());
  ASSERT_TRUE(Pump([&] { return client->IsClient() && server->PlayerCount() == 1; }));
  EXPECT_EQ(facilitator.requests, 1);
  // The client ends up connected to the server itself, not to the facilitator that introduced
  // them.
  EXPECT_EQ(client->GetServerAddress().port, server->OwnPort());
  EXPECT_EQ(LogLinesWith("is open on this side"), 1u);  // the server's notice, byte 0
  EXPECT_TRUE(Heard("SessionJoinedServer:none"));
  EXPECT_TRUE(Heard("SessionPlayerJoined:1"));
}

// One way a route can fail: the outcome the facilitator is told to give, the event the client must
// raise and the report it must log once.
struct FailureCase {
  const char* name;
  NatRouteOutcome outcome;
  const char* event;
  const char* report;
};

class NatFailures : public NatTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NatFailures, BecomeAFailedConnection) {
  facilitator.SetOutcome(GetParam().outcome);
  ASSERT_EQ(server->InitializeServer(4, 0, true), 0);
  ASSERT_TRUE(Pump([&] { return facilitator.connections == 1; }));
  // Only the unknown-id case asks for a made-up id. The others name the real server, so that the
  // route fails and not the lookup.
  const std::string target =
      GetParam().outcome == NatRouteOutcome::kUnknownId ? "12345" : server->OwnUniqueIdText();
  ASSERT_EQ(client->ConnectByUniqueId(target, 0, ""), 0);
  ASSERT_TRUE(Pump([&] { return Heard(GetParam().event); }));
  EXPECT_EQ(LogLinesWith(GetParam().report), 1u);
  EXPECT_FALSE(client->IsClient());
  EXPECT_EQ(server->PlayerCount(), 0);
}

// Each outcome keeps its own code in the event, 69, 71 or 73, so a listener can tell them apart.
// The last argument names the instances after their cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, NatFailures,
    ::testing::Values(FailureCase{"UnknownId", NatRouteOutcome::kUnknownId, "SessionConnectFailed:69",
                                  net::kNatUnknownTargetReport},
                      FailureCase{"TargetSilent", NatRouteOutcome::kTargetSilent, "SessionConnectFailed:71",
                                  net::kNatTargetSilentReport},
                      FailureCase{"Failed", NatRouteOutcome::kFailed, "SessionConnectFailed:73", net::kNatFailedReport}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(NatTest, AServerWhoseFacilitatorConnectionEndsConnectsAgain) {
  ASSERT_EQ(server->InitializeServer(4, 0, true), 0);
  const net::NetAddress at = facilitator.Address();
  // Both ends: the accepting side hears of the connection first.
  ASSERT_TRUE(Pump([&] { return facilitator.connections == 1 && server->Peer().IsConnected(at); }));
  facilitator.Stop();
  // The server hears the end and starts its attempt to connect again; the
  // facilitator comes back while the attempt is under way.
  ASSERT_TRUE(PumpUntil({server}, [&] { return !server->Peer().IsConnected(at); }, 5000));
  ASSERT_TRUE(facilitator.StartAgain());
  // The counter runs on across Stop and StartAgain: the first connection made it 1, the renewed
  // one makes it 2.
  ASSERT_TRUE(Pump([&] { return facilitator.connections == 2; }));
  EXPECT_TRUE(server->IsServer());
}

TEST_F(NatTest, AServerWithNatAndNoFacilitatorStartsAndReportsOnce) {
  server->SetFacilitatorAddress(net::NetAddress{0xFFFFFFFFu, 50005});  // unset, no host text
  // Cleared after the address is set, so the count below covers what InitializeServer logs.
  net::testing::ClearLogLines();
  ASSERT_EQ(server->InitializeServer(4, 0, true), 0);
  EXPECT_TRUE(server->IsServer());
  EXPECT_EQ(LogLinesWith(net::kFacilitatorUnresolvedReport), 1u);
  EXPECT_TRUE(Heard("SessionServerStarted:0"));
}

TEST(NatMessages, TheRouteMessagesReadBackAndRefuseOtherSizes) {
  const net::NetAddress address{0x7F000001u, 5000};
  std::vector<uint8_t> bytes = net::WriteNatRouteAnswer(NatRouteOutcome::kOpen, address, {});
  // Starts as a value other than the one written, so that reading kOpen back proves the reader
  // filled it in.
  NatRouteOutcome outcome = NatRouteOutcome::kFailed;
  net::NetAddress read;
  net::NetUniqueId id;
  ASSERT_TRUE(net::ReadNatRouteAnswer(bytes.data(), bytes.size(), outcome, read, id));
  EXPECT_EQ(outcome, NatRouteOutcome::kOpen);
  EXPECT_EQ(read, address);
  EXPECT_FALSE(net::ReadNatRouteAnswer(bytes.data(), bytes.size() - 1, outcome, read, id));
  // The size is right this time; the message is refused for the value 4 in byte 1.
  bytes[1] = 4;
  EXPECT_FALSE(net::ReadNatRouteAnswer(bytes.data(), bytes.size(), outcome, read, id));
  bytes = net::WriteNatRouteNotice(address, net::NetUniqueId{99});
  ASSERT_TRUE(net::ReadNatRouteNotice(bytes.data(), bytes.size(), read, id));
  EXPECT_EQ(id.value, 99u);
  bytes = net::WriteNatRouteRequest(net::NetUniqueId{7});
  ASSERT_TRUE(net::ReadNatRouteRequest(bytes.data(), bytes.size(), id));
  EXPECT_EQ(id.value, 7u);
  // The buffer that was just read in full is refused when only eight of its bytes are offered.
  EXPECT_FALSE(net::ReadNatRouteRequest(bytes.data(), 8, id));
}

}  // namespace
}  // namespace orrery::nat_traversal_tests

// The connection tester against the stand-in test server on 127.0.0.1, with
// the calendar clock a test advances and the address table's hook giving a
// public or a private address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/library/NatTypeDetectionClient.h"
#include "network/peer/ConnectionTester.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"
#include "network/standins/StandInTestServer.h"

namespace orrery::connection_tester_tests {
namespace {

using net::testing::StandInTestServer;

// In seconds. The tester's one-minute limits are measured on this clock, so tests step over them
// by adding to it instead of waiting.
double gNow = 5000.0;
double Now() { return gNow; }

uint32_t gAddress = 0x08080808u;  // public
// Reports exactly one address and reads the global at each call, so a test can switch to a private
// address after SetUp has run.
bool ListAddresses(std::vector<uint32_t>& addresses, std::string&) {
  addresses = {gAddress};
  return true;
}
// At file scope so that the pointer installed in SetUp stays good until TearDown takes it out.
net::NetPlatformFunctions gFunctions;

class TesterTest : public ::testing::Test {
 protected:
  // The globals are set again because tests change them, and the recorded log lines are cleared
  // because tests count them. The manager is made last, so that it meets the test's clock,
  // addresses and log hook from its first step.
  void SetUp() override {
    StartNetworkObjectModel();
    gNow = 5000.0;
    gAddress = 0x08080808u;
    gFunctions.listIPv4Addresses = &ListAddresses;
    net::SetNetPlatformFunctions(&gFunctions);
    SetNetworkCalendarClock(&Now);
    SetLogLineHook(&net::testing::RecordLogLine);
    net::testing::ClearLogLines();
    manager = MakePeerManager();
  }
  // The reverse order: the manager goes while the hooks are still installed, and only then are
  // they removed.
  void TearDown() override {
    DestroyPeerManager(manager);
    SetLogLineHook(nullptr);
    SetNetworkCalendarClock(nullptr);
    net::SetNetPlatformFunctions(nullptr);
  }
  bool PumpUntilResult(StandInTestServer& server) {
    return PumpUntil({manager}, [&] {
      server.Poll();
      return manager->GetLastTestResult() != -1;
    }, 5000);
  }
  NetworkPeerManager* manager = nullptr;
};

struct ResultCase {
  const char* name;
  StandInTestServer::Answer answer;
  uint8_t byte;
  int32_t status;
};

class TesterReplies : public TesterTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(TesterReplies, GiveTheirStatus) {
  StandInTestServer server({false, GetParam().answer, GetParam().byte});
  ASSERT_TRUE(server.Ok());
  ASSERT_EQ(manager->InitializeServer(2, 0, false), 0);
  manager->SetTesterAddress(server.Address());
  EXPECT_EQ(manager->TestConnection(false), -1);
  ASSERT_TRUE(PumpUntilResult(server));
  EXPECT_EQ(manager->GetLastTestResult(), GetParam().status);
  ASSERT_EQ(server.requestedPorts.size(), 1u);
  // The port to be tested is the one the manager's server listens on, not that of the separate
  // peer the tester talks through.
  EXPECT_EQ(server.requestedPorts[0], static_cast<uint32_t>(manager->OwnPort()));
  EXPECT_EQ(manager->Tester()->Mode(), 0);
  EXPECT_FALSE(manager->Tester()->Peer().IsActive());
  // The stored result is answered without traffic until forced.
  EXPECT_EQ(manager->TestConnection(false), GetParam().status);
  EXPECT_EQ(server.connections, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TesterReplies,
    ::testing::Values(ResultCase{"Unreachable254", StandInTestServer::Answer::kUnreachable, 0, 3},
                      ResultCase{"Result0", StandInTestServer::Answer::kResult, 0, 2},
                      ResultCase{"Result1", StandInTestServer::Answer::kResult, 1, 7},
                      ResultCase{"Result2", StandInTestServer::Answer::kResult, 2, 8},
                      ResultCase{"Result3", StandInTestServer::Answer::kResult, 3, 5},
                      ResultCase{"Result4", StandInTestServer::Answer::kResult, 4, 6},
                      ResultCase{"ResultAboveFour", StandInTestServer::Answer::kResult, 5, -2}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(TesterTest, TheReachBackGivesTwoWhileTheRequestIsStillPending) {
  StandInTestServer server({true, StandInTestServer::Answer::kNone, 0});
  ASSERT_TRUE(server.Ok());
  ASSERT_EQ(manager->InitializeServer(2, 0, false), 0);
  manager->SetTesterAddress(server.Address());
  EXPECT_EQ(manager->TestConnection(false), -1);
  ASSERT_TRUE(PumpUntilResult(server));
  EXPECT_EQ(manager->GetLastTestResult(), 2);
  // The manager may see the reach-back arrive before the test server's peer
  // hands it the acceptance of its own connection: that notice comes, once.
  ASSERT_TRUE(PumpUntil({manager}, [&] {
    server.Poll();
    return server.reachBacksAccepted != 0;
  }, 5000));
  EXPECT_EQ(server.reachBacksAccepted, 1);
  EXPECT_EQ(manager->Tester()->Status(), 2);
  EXPECT_EQ(manager->Tester()->Mode(), 0);
  // The test server is not a player.
  EXPECT_EQ(manager->PlayerCount(), 0);
}

TEST_F(TesterTest, APublicAddressWithNoServerRunningGivesFourAtOnce) {
  StandInTestServer server({true, StandInTestServer::Answer::kUnreachable, 0});
  manager->SetTesterAddress(server.Address());
  EXPECT_EQ(manager->TestConnection(false), 4);
  // Gives a connection that should not happen twenty steps in which to show up before the count is
  // checked.
  for (int i = 0; i < 20; ++i) {
    manager->Update();
    server.Poll();
  }
  EXPECT_EQ(server.connections, 0);
  EXPECT_EQ(manager->GetLastTestResult(), 4);
}

TEST_F(TesterTest, APollWithinAMinuteOfAnErrorGivesMinusTwoWithoutTraffic) {
  StandInTestServer server({false, StandInTestServer::Answer::kResult, 9});
  ASSERT_EQ(manager->InitializeServer(2, 0, false), 0);
  manager->SetTesterAddress(server.Address());
  manager->TestConnection(false);
  ASSERT_TRUE(PumpUntilResult(server));
  EXPECT_EQ(manager->GetLastTestResult(), -2);
  EXPECT_EQ(net::testing::LogLinesWith(net::kTesterBadResultReport), 1u);
  gNow += 30;
  // Forcing passes over a stored result but not over the minute's wait after an error, so at 30
  // seconds the answer is still -2.
  EXPECT_EQ(manager->TestConnection(true), -2);
  server.SetBehaviour({false, StandInTestServer::Answer::kUnreachable, 0});
  for (int i = 0; i < 20; ++i) {
    manager->Update();
    server.Poll();
  }
  EXPECT_EQ(server.connections, 1);
  gNow += 32;  // 62 seconds after the failed test started
  EXPECT_EQ(manager->TestConnection(true), -1);
  ASSERT_TRUE(PumpUntil({manager}, [&] {
    server.Poll();
    return manager->GetLastTestResult() == 3;
  }, 5000));
  EXPECT_EQ(server.connections, 2);
}

TEST_F(TesterTest, ATestOverAMinuteGivesMinusTwoForOneStepThenMinusOne) {
  StandInTestServer server({false, StandInTestServer::Answer::kNone, 0});
  ASSERT_EQ(manager->InitializeServer(2, 0, false), 0);
  manager->SetTesterAddress(server.Address());
  manager->TestConnection(false);
  // Waits until the request has arrived, so the minute runs out on a test that is waiting for its
  // answer and not on one still connecting.
  ASSERT_TRUE(PumpUntil({manager}, [&] {
    server.Poll();
    return server.requestedPorts.size() == 1;
  }, 5000));
  gNow += 61;
  manager->Update();
  EXPECT_EQ(manager->GetLastTestResult(), -2);
  EXPECT_EQ(net::testing::LogLinesWith(net::kTesterTimeoutReport), 1u);
  // The error lasts for one update only: the next one goes back to -1, and the tester's peer is
  // still running.
  manager->Update();
  EXPECT_EQ(manager->GetLastTestResult(), -1);
  EXPECT_EQ(manager->Tester()->Status(), -1);
  EXPECT_TRUE(manager->Tester()->Peer().IsActive());
}

TEST_F(TesterTest, APrivateAddressRunsTheNatTestAndAChangedAddressResetsTheTester) {
  gAddress = 0xC0A80002u;  // 192.168.0.2
  StandInTestServer server({false, StandInTestServer::Answer::kNone, 0});
  manager->SetTesterAddress(server.Address());
  EXPECT_EQ(manager->TestConnectionNAT(false), -1);
  EXPECT_EQ(manager->Tester()->Mode(), 1);
  ASSERT_TRUE(PumpUntil({manager}, [&] {
    server.Poll();
    return server.connections == 1;
  }, 5000));
  // The same host with another port already counts as a changed address. It drops the running
  // test: the status is unknown again, the mode is 0 and the peer is stopped.
  manager->SetTesterAddress(net::NetAddress{0x7F000001u, 9});
  EXPECT_EQ(manager->Tester()->Status(), -1);
  EXPECT_EQ(manager->Tester()->Mode(), 0);
  EXPECT_FALSE(manager->Tester()->Peer().IsActive());
  manager->QuitHook();
  EXPECT_EQ(manager->Tester(), nullptr);
  EXPECT_EQ(manager->GetLastTestResult(), -1);
}

TEST_F(TesterTest, AnUnsetTesterHostFailsWithItsReport) {
  // With a public address and no server running the answer would be 4, as tested above, so a
  // server is started to let the missing host be what fails.
  ASSERT_EQ(manager->InitializeServer(2, 0, false), 0);
  EXPECT_EQ(manager->TestConnection(false), -2);
  EXPECT_EQ(net::testing::LogLinesWith(net::kTesterUnresolvedReport), 1u);
}

}  // namespace
}  // namespace orrery::connection_tester_tests

namespace orrery::connection_tester_tests {
namespace {

struct ProbeCase {
  const char* name;
  bool spoken, other, fresh;
  int32_t status;  // of the class the probes make
};

class NatTypeDetection : public TesterTest, public ::testing::WithParamInterface<ProbeCase> {};

// Each class comes from which probes the stand-in sends (it withholds the
// others), never from telling the client the answer.
TEST_P(NatTypeDetection, ClassifiesByTheProbesThatArrive) {
  net::testing::StandInTestServer server({false, StandInTestServer::Answer::kNone, 0});
  ASSERT_TRUE(server.Ok());
  StandInTestServer::Behaviour behaviour;
  behaviour.probeSpokenPort = GetParam().spoken;
  behaviour.probeOtherPort = GetParam().other;
  behaviour.probeFreshSocket = GetParam().fresh;
  server.SetBehaviour(behaviour);
  manager->SetTesterAddress(server.Address());
  // No server is running and the address is public, yet the answer is -1: unlike TestConnection,
  // the NAT test starts here instead of giving 4.
  EXPECT_EQ(manager->TestConnectionNAT(false), -1);
  ASSERT_TRUE(PumpUntilResult(server));
  EXPECT_EQ(manager->GetLastTestResult(), GetParam().status);
  EXPECT_EQ(server.detections, 1);
}

// The class found takes the same path as a result byte. KnownSocketsOnly sets bits 1 and 2, mask
// 3, which is class 1 in the table below and so status 7; Open is mask 7, class 0, status 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, NatTypeDetection,
    ::testing::Values(ProbeCase{"Open", true, true, true, 2}, ProbeCase{"KnownSocketsOnly", true, true, false, 7},
                      ProbeCase{"SpokenPortOnly", true, false, false, 8},
                      ProbeCase{"OtherPortsOnly", false, true, true, 5},
                      ProbeCase{"NothingReaches", false, false, false, 6}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(NatTypeClasses, EveryMaskHasOneClass) {
  // Indexed by mask, where 1 is the spoken port, 2 the other port and 4 the fresh socket. Without
  // the spoken port any other probe gives 3, and none at all gives 4. The spoken port without the
  // other one gives 2 whether or not the fresh socket got through, so masks 1 and 5 share a class.
  const uint8_t expected[8] = {4, 2, 3, 1, 3, 2, 3, 0};
  for (uint8_t mask = 0; mask < 8; ++mask) EXPECT_EQ(net::ClassifyNatProbes(mask), expected[mask]) << int(mask);
}

}  // namespace
}  // namespace orrery::connection_tester_tests

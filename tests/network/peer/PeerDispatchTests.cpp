// The dispatcher's rows, each as a case: a packet of an id from a sender in
// one role (a plain player, the server, the facilitator, the proxy, the
// tester, the former directory address) handed to a manager that is a
// server, a client or neither, and what it announces, reports and changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkNames.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::peer_dispatch_tests {
namespace {

using net::NetAddress;
using net::NetPacket;
using net::testing::ClearLogLines;
using net::testing::LogLinesWith;

const NetAddress kPlayer{0x7F000001u, 40001};
const NetAddress kServer{0x7F000001u, 40002};
const NetAddress kFacilitator{0x7F000001u, 40003};
const NetAddress kProxy{0x7F000001u, 40004};
const NetAddress kTester{0x7F000001u, 40005};
const NetAddress kFormerDirectory{0x7F000001u, 40006};

// The role the manager under test holds when the row's packet arrives. With kNone it is neither
// server nor client, but the service addresses are set all the same, so senders such as the
// facilitator can still be recognised.
enum class Role { kNone, kServer, kClient, kClientThroughProxy };

// Builds a packet as if it had just been received from the sender. Each one carries the same
// unique id, 77, so rows differ by address and bytes, not by id. The bit length is taken from
// packet.data because bytes has already been moved from; a five-byte hello gives 40 bits.
NetPacket Packet(const NetAddress& sender, std::vector<uint8_t> bytes) {
  NetPacket packet;
  packet.sender = sender;
  packet.senderId = net::NetUniqueId{77};
  packet.data = std::move(bytes);
  packet.bitLength = packet.data.size() * 8;
  return packet;
}

// Appends the value most significant byte first, so 50 becomes 0, 0, 0, 50. The shift counter is
// signed on purpose: after 0 it becomes -8 and ends the loop, where an unsigned one would wrap
// round and stay above zero.
void PushU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Puts the manager into the role without a network: a server on a port of
// the system's choice, or a client whose server's acceptance is handed to
// the dispatcher.
bool Become(NetworkPeerManager& m, Role role) {
  // The service addresses are set before any role is taken and for each role, so that the
  // dispatcher can match the row's sender against them.
  m.SetFacilitatorAddress(kFacilitator);
  m.SetProxyAddress(kProxy);
  m.SetTesterAddress(kTester);
  m.SetFormerAddresses(kFormerDirectory, NetAddress::Unassigned());
  // InitializeServer reports success with 0, which is turned into true here. The two client roles
  // go on below.
  if (role == Role::kServer) return m.InitializeServer(2, 0, false) == 0;
  if (role == Role::kNone) return true;
  // The acceptance has to come from the system the client believes it is joining: the proxy's
  // address when going through the proxy, otherwise the server's own.
  const NetAddress server = role == Role::kClientThroughProxy ? kProxy : kServer;
  if (role == Role::kClientThroughProxy) {
    m.SetProxyEnabled(true);
    // The attempt toward the proxy's address starts; its acceptance is
    // handed over below.
    if (m.Connect("127.0.0.1", 5, 0, "") != 0) return false;
  }
  // Joining takes two packets in this order: the library's notice that the connection was
  // accepted, then the server's own acceptance with id 129.
  m.Dispatch(Packet(server, {net::kNoticeConnectionAccepted}));
  std::vector<uint8_t> acceptance = {129};
  // Six 32-bit words follow the id, so the acceptance is 1 + 6 * 4 = 25 bytes long.
  for (uint32_t w : {1u, 0u, 4u, 50u, 1u, 1u}) PushU32(acceptance, w);
  m.Dispatch(Packet(server, acceptance));
  // Shows whether the two packets really made the manager a client; if not, the test stops at its
  // ASSERT_TRUE instead of checking the row in the wrong role.
  return m.IsClient();
}

// One row of the table. The rows are brace-initialised by position, so a field that is added or
// moved here changes the meaning of each row below.
struct DispatchCase {
  const char* name;
  Role role;
  NetAddress sender;
  std::vector<uint8_t> bytes;
  // The full list for both deliveries, in order. A repeated announcement is written out twice; one
  // that ends the session is written once.
  std::vector<std::string> events;  // heard after the role was taken
  const char* logText;              // appears exactly once ("" : not checked)
  // Runs after both deliveries, while the manager still exists. A nullptr in the row makes an
  // empty function, which is skipped.
  std::function<void(NetworkPeerManager&)> check;
};

class PeerDispatch : public ::testing::TestWithParam<DispatchCase> {};

// Puts a fresh manager into the row's role, delivers the same packet twice, then compares the
// announcements heard, the log lines and whatever the row's own check looks at.
TEST_P(PeerDispatch, HandlesTheRow) {
  const DispatchCase& c = GetParam();
  StartNetworkObjectModel();
  SetLogLineHook(&net::testing::RecordLogLine);
  PlacedRecorder listener = PlaceRecorder("listener", true);
  NetworkPeerManager* m = MakePeerManager();
  ASSERT_TRUE(Become(*m, c.role));
  // Taking the role may itself announce and log things, so both records are emptied before the
  // row's packet is delivered.
  listener.recorder->seen.clear();
  ClearLogLines();
  m->Dispatch(Packet(c.sender, c.bytes));
  m->Dispatch(Packet(c.sender, c.bytes));  // refusals are logged once
  std::vector<std::string> expected;
  // Copied as written, with no doubling here, since the row already spells out its repeats.
  for (const std::string& e : c.events) expected.push_back(e);
  // The packet came twice: what it announces is heard twice, except where
  // the first one ended a session.
  EXPECT_EQ(listener.recorder->seen, expected);
  // Only the first character is looked at, so a row must give "" and not a null pointer when it
  // has no text to check.
  if (c.logText[0] != '\0') {
    // Without events the text is a refusal, expected once for the two packets. With events one
    // line goes with each: Failed15 lists two events, so its report must appear twice. Rows that
    // fit neither pattern leave the text empty and count lines in their check.
    EXPECT_EQ(LogLinesWith(c.logText), c.events.empty() ? 1u : c.events.size()) << c.logText;
  }
  if (c.check) c.check(*m);
  // The manager is destroyed while the listener and the log hook are still in place, so both
  // outlive it. The hook is removed last, so it does not stay set for the next test.
  DestroyPeerManager(m);
  listener.Destroy();
  SetLogLineHook(nullptr);
}

// Makes a complete NAT notice: the id and an eight-byte unique id of 42, most significant byte
// first, nine bytes in all. NatShort69 sends two bytes instead and is refused as too short.
std::vector<uint8_t> WithUniqueId(uint8_t id) {
  std::vector<uint8_t> bytes = {id};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(i == 7 ? 42 : 0));
  return bytes;
}

// Each row becomes a test of its own, named by the function at the end. GoogleTest needs those
// names to be unique and made of plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, PeerDispatch,
    ::testing::Values(
        DispatchCase{"Id1IsIgnored", Role::kServer, kPlayer, {1}, {}, "", nullptr},
        DispatchCase{"Failed15", Role::kNone, kServer, {15}, {"SessionConnectFailed:15", "SessionConnectFailed:15"},
                     net::kConnectFailedReport, nullptr},
        DispatchCase{"AlreadyConnected16", Role::kNone, kServer, {16},
                     {"SessionConnectFailed:16", "SessionConnectFailed:16"}, "already connected", nullptr},
        DispatchCase{"NoFreeConnections18", Role::kNone, kServer, {18},
                     {"SessionConnectFailed:18", "SessionConnectFailed:18"}, net::kNoFreeConnectionsReport, nullptr},
        DispatchCase{"SecurityMismatch21", Role::kNone, kServer, {21},
                     {"SessionConnectFailed:21", "SessionConnectFailed:21"}, net::kSecurityMismatchReport, nullptr},
        DispatchCase{"Banned22", Role::kNone, kServer, {22}, {"SessionConnectFailed:22", "SessionConnectFailed:22"},
                     net::kBannedReport, nullptr},
        DispatchCase{"WrongPassword23", Role::kNone, kServer, {23},
                     {"SessionConnectFailed:23", "SessionConnectFailed:23"}, net::kWrongPasswordReport, nullptr},
        DispatchCase{"WrongProxyPassword23", Role::kNone, kProxy, {23},
                     {"SessionConnectFailed:23", "SessionConnectFailed:23"}, net::kWrongProxyPasswordReport, nullptr},
        DispatchCase{"Unused26ReportsOnly", Role::kServer, kPlayer, {26}, {}, "", nullptr},
        DispatchCase{"NewConnectionFromTheTester", Role::kServer, kTester, {17}, {}, "",
                     [](NetworkPeerManager& m) { EXPECT_EQ(m.GetLastTestResult(), 2); }},
        DispatchCase{"NewConnectionOnAClientIsClosed", Role::kClient, kPlayer, {17}, {}, "",
                     [](NetworkPeerManager& m) {
                       // Logged for each packet although nothing is announced, so the count is two
                       // and has to be made here; the general rule would expect one.
                       EXPECT_EQ(LogLinesWith("a client does not take connections"), 2u);
                       // The same notice from the tester sets this result to 2. From a player it
                       // must stay at -1.
                       EXPECT_EQ(m.GetLastTestResult(), -1);
                     }},
        DispatchCase{"DisconnectFromTheFormerDirectoryIsIgnored", Role::kServer, kFormerDirectory, {19}, {}, "",
                     [](NetworkPeerManager& m) { EXPECT_TRUE(m.IsServer()); }},
        DispatchCase{"DisconnectFromTheTesterIsIgnored", Role::kServer, kTester, {20}, {}, "",
                     [](NetworkPeerManager& m) { EXPECT_TRUE(m.IsServer()); }},
        DispatchCase{"ServerReconnectsToTheFacilitator", Role::kServer, kFacilitator, {19}, {},
                     "", [](NetworkPeerManager& m) { EXPECT_TRUE(m.IsServer()); }},
        DispatchCase{"ClientsServerClosed", Role::kClient, kServer, {19}, {"SessionLeftServer:19"}, "",
                     [](NetworkPeerManager& m) {
                       // The first packet already ended the session and left the manager without a
                       // role, so the second one announces nothing and the row lists a single
                       // event.
                       EXPECT_EQ(m.PeerType(), 0);
                       EXPECT_EQ(m.PlayerCount(), 0);
                     }},
        DispatchCase{"ClientsServerLost", Role::kClient, kServer, {20}, {"SessionLeftServer:20"}, "",
                     [](NetworkPeerManager& m) { EXPECT_EQ(m.PeerType(), 0); }},
        DispatchCase{"ClientsProxyEnded", Role::kClientThroughProxy, kProxy, {20}, {"SessionLeftServer:20"}, "",
                     [](NetworkPeerManager& m) { EXPECT_EQ(m.PeerType(), 0); }},
        DispatchCase{"UnaskedPingAnswer", Role::kNone, kServer, {28}, {}, "a ping answer that was not asked for",
                     nullptr},
        DispatchCase{"NatUnknownTarget69", Role::kNone, kFacilitator, WithUniqueId(69),
                     {"SessionConnectFailed:69", "SessionConnectFailed:69"}, net::kNatUnknownTargetReport, nullptr},
        DispatchCase{"NatTargetSilent71", Role::kNone, kFacilitator, WithUniqueId(71),
                     {"SessionConnectFailed:71", "SessionConnectFailed:71"}, net::kNatTargetSilentReport, nullptr},
        DispatchCase{"NatShort69", Role::kNone, kFacilitator, {69, 1}, {}, "a short NAT notice", nullptr},
        DispatchCase{"NatFailed73Bit1", Role::kNone, kFacilitator, {73, 0x80},
                     {"SessionConnectFailed:73", "SessionConnectFailed:73"}, net::kNatFailedReport, nullptr},
        DispatchCase{"NatFailed73Bit0", Role::kNone, kFacilitator, {73, 0x00}, {}, "", [](NetworkPeerManager&) {
                       // With the top bit of the second byte clear, the failure is logged for each
                       // packet but not announced. The row before sets that bit with 0x80 and
                       // expects two announcements.
                       EXPECT_EQ(LogLinesWith(net::kNatFailedReport), 2u);
                     }},
        DispatchCase{"NatRouteOpenOnThisSide74Byte0", Role::kServer, kPlayer, {74, 0}, {}, "", nullptr},
        DispatchCase{"NatRouteNotAskedFor74Byte1", Role::kNone, kServer, {74, 1}, {},
                     "a NAT route that was not asked for",
                     [](NetworkPeerManager& m) { EXPECT_FALSE(m.GetServerAddress().IsAssigned()); }},
        DispatchCase{"StateFromAStranger", Role::kServer, kPlayer, {127, 0, 0}, {},
                     "a state update from a system that is not a player", nullptr},
        DispatchCase{"StateOnAClientFromItsServer", Role::kClient, kServer, {127, 0x00, 0x05}, {}, "",
                     [](NetworkPeerManager&) { EXPECT_EQ(LogLinesWith("which no synchronised object has"), 2u); }},
        DispatchCase{"RemovalFromAStranger", Role::kServer, kPlayer, {130, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {},
                     "a removal of buffered calls from a system that is not a player", nullptr},
        DispatchCase{"HelloOnAClient", Role::kClient, kPlayer, {131, 0, 0, 0, 1}, {},
                     "a hello to a system that is not a server", nullptr},
        DispatchCase{"HelloFromTheFacilitator", Role::kServer, kFacilitator, {131, 0, 0, 0, 1}, {},
                     "a hello from a service connection", nullptr},
        DispatchCase{"HelloFromTheTester", Role::kServer, kTester, {131, 0, 0, 0, 1}, {},
                     "a hello from a service connection", nullptr},
        DispatchCase{"HelloFromTheProxyUnwrapped", Role::kServer, kProxy, {131, 0, 0, 0, 1}, {},
                     "a hello from a service connection", nullptr},
        DispatchCase{"RelayedFromTheProxyWithTheProxyDisabled", Role::kServer, kProxy,
                     {135, 0, 0, 0, 0, 0, 0, 131, 0, 0, 0, 1}, {},
                     "a relayed packet from a system that is not this server's proxy", nullptr},
        DispatchCase{"ProxyReplyOnAClient", Role::kClient, kProxy, {136, 0, 0, 0, 1, 0, 7}, {},
                     "a proxy reply from a system that is not this server's proxy", nullptr},
        DispatchCase{"TimestampedNineBytes", Role::kServer, kPlayer, {27, 1, 2, 3, 4, 5, 6, 7, 8}, {}, "",
                     [](NetworkPeerManager& m) {
                       // Sent twice, logged once for the sender, both counted.
                       EXPECT_EQ(LogLinesWith("a message of id 27 that is not one of ours from"), 1u);
                       // The kind is the refusal's text without the sender, and the message id is
                       // part of it, so refusals of id 27 and id 200 are counted apart.
                       EXPECT_EQ(m.RefusalsOfKind("a message of id 27 that is not one of ours"), 2u);
                     }},
        DispatchCase{"UnknownId", Role::kServer, kPlayer, {200}, {}, "",
                     [](NetworkPeerManager& m) {
                       EXPECT_EQ(LogLinesWith("a message of id 200 that is not one of ours from"), 1u);
                       EXPECT_EQ(m.RefusalsOfKind("a message of id 200 that is not one of ours"), 2u);
                     }}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::peer_dispatch_tests

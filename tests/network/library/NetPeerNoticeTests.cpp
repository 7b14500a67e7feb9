/*
 * Takes two or three peers on loopback through one connection story at a time and compares the
 * notice ids that each side received, in order, with a table. Each scenario function fills a Seen,
 * and the single parameterised test runs the scenario and compares both lists. WaitFor puts a
 * bound on the waits for expected notices, while Settle gives surplus ones time to turn up before
 * the lists are taken.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::net_peer_notice_tests {
namespace {

using testing::Collector;
using testing::LoopbackAt;
using testing::Settle;
using testing::StartLoopback;
using testing::WaitFor;

// The notices each side saw, in order.
struct Seen {
  // The side whose Connect call is under test; in IncomingLimit that is the second client, not the
  // first. A list that a scenario leaves empty means that no notice is expected there.
  std::vector<uint8_t> connecting;
  std::vector<uint8_t> accepting;
};

// Keeps the packets whose first byte is a layer notice id, in their order of arrival, so program
// messages do not disturb the comparison.
std::vector<uint8_t> Notices(const Collector& collector) {
  std::vector<uint8_t> ids;
  for (uint8_t id : collector.FirstBytes()) {
    if (IsLayerNoticeId(id)) ids.push_back(id);
  }
  return ids;
}

// Connects client to server and waits for the end of the handshake either
// way (a notice on the connecting side).
bool ConnectAndWait(NetPeer& client, Collector& clientSeen, NetPeer& server, Collector& serverSeen,
                    const std::string& password, uint32_t boundMs = 5000) {
  // False here means that Connect itself refused. After that, true means only that some notice
  // came, which may be a refusal such as a wrong password, so callers must look at which one it
  // was.
  if (!client.Connect("127.0.0.1", server.OwnAddress().port, password.data(), password.size())) return false;
  return WaitFor({&clientSeen, &serverSeen}, [&] { return !Notices(clientSeen).empty(); }, boundMs);
}

// One row of the table. The lists must match in full, so an extra notice fails a case just as a
// missing one does.
struct NoticeCase {
  const char* name;
  std::function<void(Seen&)> scenario;
  std::vector<uint8_t> connecting;
  std::vector<uint8_t> accepting;
};

// Parameterised tests print the case by its name.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class NetPeerNotices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NetPeerNotices, EachSideSeesItsNotices) {
  Seen seen;
  // A failed ASSERT inside a scenario returns from that scenario only, so the comparisons below
  // still run on whatever seen holds by then.
  GetParam().scenario(seen);
  EXPECT_EQ(seen.connecting, GetParam().connecting);
  EXPECT_EQ(seen.accepting, GetParam().accepting);
}

void NothingListens(Seen& seen) {
  NetPeer gone;
  // This peer is started only to obtain a port number and is shut down before the client connects,
  // so that nothing answers there.
  ASSERT_TRUE(StartLoopback(gone, 1, 0));
  const uint16_t port = gone.OwnAddress().port;
  gone.Shutdown(50);
  NetPeer client;
  Collector clientSeen(client);
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
  // Twelve attempts 500 ms apart: about six seconds.
  ASSERT_TRUE(WaitFor({&clientSeen}, [&] { return !clientSeen.packets.empty(); }, 10000));
  seen.connecting = Notices(clientSeen);
}

// The server demands the password incoming and the client offers given; two empty strings are the
// case without a password.
void Handshake(Seen& seen, const std::string& incoming, const std::string& given) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  server.SetIncomingPassword(incoming.data(), incoming.size());
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(ConnectAndWait(client, clientSeen, server, serverSeen, given));
  // The wait ended at the client's first notice. Without this pause an unwanted later notice on
  // either side would go unseen.
  Settle({&clientSeen, &serverSeen}, 200);
  seen.connecting = Notices(clientSeen);
  seen.accepting = Notices(serverSeen);
  // A password refusal must also leave no connection behind on either end.
  if (seen.connecting == std::vector<uint8_t>{kNoticeInvalidPassword}) {
    EXPECT_FALSE(client.IsConnected(LoopbackAt(server)));
    EXPECT_EQ(server.NumberOfConnections(), 0);
  }
}

void AlreadyConnected(Seen& seen) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  const uint16_t port = server.OwnAddress().port;
  ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
  EXPECT_FALSE(client.Connect("127.0.0.1", port, nullptr, 0));  // one under way
  ASSERT_TRUE(WaitFor({&clientSeen, &serverSeen}, [&] { return !Notices(clientSeen).empty(); }, 5000));
  // Connect answers in two ways. During the handshake a repeat returns false and adds no notice;
  // once the connection stands a repeat returns true and the answer comes as
  // kNoticeAlreadyConnected. The server sees one incoming connection throughout.
  ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
  Settle({&clientSeen, &serverSeen}, 200);
  seen.connecting = Notices(clientSeen);
  seen.accepting = Notices(serverSeen);
}

void IncomingLimit(Seen& seen) {
  // A server of limit 1 with three ENet slots: the refusal comes from the
  // limit, not from ENet running out of peers.
  NetPeer server, first, second;
  Collector serverSeen(server), firstSeen(first), secondSeen(second);
  ASSERT_TRUE(StartLoopback(server, 3, 1));
  ASSERT_TRUE(StartLoopback(first, 1, 0));
  ASSERT_TRUE(StartLoopback(second, 1, 0));
  ASSERT_TRUE(ConnectAndWait(first, firstSeen, server, serverSeen, ""));
  // The refusal reaches the second client as a notice, so ConnectAndWait returns true here as
  // well.
  ASSERT_TRUE(ConnectAndWait(second, secondSeen, server, serverSeen, ""));
  Settle({&serverSeen, &secondSeen}, 200);
  seen.connecting = Notices(secondSeen);
  seen.accepting = Notices(serverSeen);
  // The first client's connection has to survive the refusal of the second.
  EXPECT_EQ(server.NumberOfConnections(), 1);
}

void Closed(Seen& seen, bool withNotice) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  // The silent case passes 1000 to shorten the server's time-out, so that the loss falls within
  // the eight-second wait below.
  ASSERT_TRUE(StartLoopback(server, 2, 1, withNotice ? 0 : 1000));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(ConnectAndWait(client, clientSeen, server, serverSeen, ""));
  client.CloseConnection(LoopbackAt(server), withNotice);
  // Silence: the connection is lost after the shortened time-out.
  ASSERT_TRUE(WaitFor({&clientSeen, &serverSeen}, [&] { return Notices(serverSeen).size() >= 2; }, 8000));
  seen.connecting = Notices(clientSeen);
  seen.accepting = Notices(serverSeen);
}

// The table runs this with 50, 100 and 200, and each block time must be long enough for the server
// to hear of a disconnect instead of losing the connection in silence.
void ShutdownWithBlock(Seen& seen, uint32_t blockMs) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(ConnectAndWait(client, clientSeen, server, serverSeen, ""));
  client.Shutdown(blockMs);
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return Notices(serverSeen).size() >= 2; }, 5000));
  seen.accepting = Notices(serverSeen);
  // Set by hand to match the table, so in these cases the comparison that tells something is the
  // accepting side's.
  seen.connecting = {kNoticeConnectionAccepted};  // the shut-down side's packets went with it
}

// Each row gives the name, the scenario, the connecting side's notices and the accepting side's;
// the lambdas fix the extra arguments of shared scenarios. The wrong password differs only in the
// case of its last letter, so a comparison that ignored case or stopped early would let it in.
// Names become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, NetPeerNotices,
    ::testing::Values(
        NoticeCase{"NothingListensGives15", NothingListens, {kNoticeConnectionFailed}, {}},
        NoticeCase{"NoPasswordAccepts", [](Seen& s) { Handshake(s, "", ""); }, {kNoticeConnectionAccepted},
                   {kNoticeNewIncomingConnection}},
        NoticeCase{"RightPasswordAccepts", [](Seen& s) { Handshake(s, "open sesame", "open sesame"); },
                   {kNoticeConnectionAccepted}, {kNoticeNewIncomingConnection}},
        NoticeCase{"WrongPasswordGives23AndNothingOnTheOtherSide",
                   [](Seen& s) { Handshake(s, "open sesame", "open sesamE"); }, {kNoticeInvalidPassword}, {}},
        NoticeCase{"MissingPasswordGives23", [](Seen& s) { Handshake(s, "open sesame", ""); },
                   {kNoticeInvalidPassword}, {}},
        NoticeCase{"AlreadyConnectedGives16", AlreadyConnected,
                   {kNoticeConnectionAccepted, kNoticeAlreadyConnected}, {kNoticeNewIncomingConnection}},
        NoticeCase{"IncomingLimitGives18", IncomingLimit, {kNoticeNoFreeIncomingConnections},
                   {kNoticeNewIncomingConnection}},
        NoticeCase{"ClosedGives19", [](Seen& s) { Closed(s, true); }, {kNoticeConnectionAccepted},
                   {kNoticeNewIncomingConnection, kNoticeDisconnected}},
        NoticeCase{"SilentGives20", [](Seen& s) { Closed(s, false); }, {kNoticeConnectionAccepted},
                   {kNoticeNewIncomingConnection, kNoticeConnectionLost}},
        NoticeCase{"ShutdownBlock50Gives19", [](Seen& s) { ShutdownWithBlock(s, 50); },
                   {kNoticeConnectionAccepted}, {kNoticeNewIncomingConnection, kNoticeDisconnected}},
        NoticeCase{"ShutdownBlock100Gives19", [](Seen& s) { ShutdownWithBlock(s, 100); },
                   {kNoticeConnectionAccepted}, {kNoticeNewIncomingConnection, kNoticeDisconnected}},
        NoticeCase{"ShutdownBlock200Gives19", [](Seen& s) { ShutdownWithBlock(s, 200); },
                   {kNoticeConnectionAccepted}, {kNoticeNewIncomingConnection, kNoticeDisconnected}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::net::net_peer_notice_tests

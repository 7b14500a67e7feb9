// Sealed connections end to end: two peers with security on talk through a
// relay on 127.0.0.1 that looks at, alters and replays datagrams the way an
// attacker on the path would; the test opens the captured traffic with the
// connection's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/NetSeal.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/EnetDatagrams.h"
#include "network/standins/UdpRelay.h"

namespace orrery::net::net_peer_security_tests {
namespace {

using testing::Collector;
using testing::EnetPacketsIn;
using testing::FixEnetChecksum;
using testing::kLoopback;
using testing::Settle;
using testing::StartLoopback;
using testing::UdpRelay;
using testing::WaitFor;

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Matches whole messages, id byte included, so an altered or truncated copy is not counted. Tests
// compare the result with 1 to rule out both loss and double delivery.
size_t CountOf(const Collector& seen, const std::vector<uint8_t>& message) {
  return static_cast<size_t>(
      std::count_if(seen.packets.begin(), seen.packets.end(), [&](const NetPacket& p) { return p.data == message; }));
}

// Builds a program message: the id byte first, then the text without a terminator. Message(200,
// "ab") gives the three bytes 200, 97, 98.
std::vector<uint8_t> Message(uint8_t id, const std::string& text) {
  // Sized first (GCC 12 takes an insert after a one-byte start for an
  // over-read).
  std::vector<uint8_t> bytes(text.size() + 1);
  bytes[0] = id;
  for (size_t i = 0; i < text.size(); ++i) bytes[i + 1] = static_cast<uint8_t>(text[i]);
  return bytes;
}

// Holds an unstarted server and client with their collectors, so that each test chooses which side
// seals. A test calls StartBoth, creates its relay on the server's port, sets any tampering, and
// then calls ConnectSealed. The collectors are bound to the peers and must be declared after them.
class NetPeerSecurity : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLineHook(&testing::RecordLogLine); }
  void TearDown() override {
    // Both peers are shut down before the log hook is removed and the recorded lines are cleared,
    // so lines logged during shutdown do not leak into the next test's counts.
    client.Shutdown(0);
    server.Shutdown(0);
    SetLogLineHook(nullptr);
    testing::ClearLogLines();
  }
  // Both sides sealed; the client connects through the relay.
  void ConnectSealed(UdpRelay& relay, const std::string& password = "") {
    // A failed ASSERT in a helper ends only the helper, not the test that called it; the failure
    // is still recorded.
    ASSERT_TRUE(relay.Ok());
    ASSERT_TRUE(client.Connect("127.0.0.1", relay.Port(), password.data(), password.size()));
    // Waits for both sides, not just the client's acceptance, because tests afterwards take the
    // client's address from the server's first packet.
    ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                        [&] { return clientSeen.Has(kNoticeConnectionAccepted) && serverSeen.Has(kNoticeNewIncomingConnection); },
                        10000));
    // The client knows the server by the relay's port, so this is the address that its Send and
    // IsConnected calls need, not the server's own.
    serverAddress = NetAddress{kLoopback, relay.Port()};
  }
  void StartBoth(bool serverSealed = true, bool clientSealed = true) {
    // Security has to be switched on before the peers start, since an active peer refuses the
    // change.
    if (serverSealed) {
      ASSERT_TRUE(server.EnableSecurity());
    }
    if (clientSealed) {
      ASSERT_TRUE(client.EnableSecurity());
    }
    ASSERT_TRUE(StartLoopback(server, 2, 1));
    ASSERT_TRUE(StartLoopback(client, 1, 0));
  }
  NetPeer server, client;
  Collector serverSeen{server}, clientSeen{client};
  NetAddress serverAddress;
};

TEST_F(NetPeerSecurity, SwitchedOnlyWhileThePeerIsInactive) {
  EXPECT_FALSE(server.IsSecurityEnabled());
  EXPECT_TRUE(server.EnableSecurity());
  EXPECT_TRUE(server.IsSecurityEnabled());
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  // While the peer is active both switches answer false, even the one asking for the state it
  // already has, and the setting stays as it was.
  EXPECT_FALSE(server.DisableSecurity());
  EXPECT_FALSE(server.EnableSecurity());
  EXPECT_TRUE(server.IsSecurityEnabled());
  server.Shutdown(0);
  EXPECT_TRUE(server.DisableSecurity());
  EXPECT_FALSE(server.IsSecurityEnabled());
}

TEST_F(NetPeerSecurity, SealedPeersTalkAndTheirPlainBytesAreInNoDatagram) {
  StartBoth();
  const std::string password = "a password of the sealed test";
  server.SetIncomingPassword(password.data(), password.size());
  UdpRelay relay(server.OwnAddress().port, UdpRelay::Faults{});
  ConnectSealed(relay, password);
  // The server's id reaches the client unchanged although the relay stands between them; only the
  // address differs.
  EXPECT_EQ(client.UniqueIdOf(serverAddress), server.OwnUniqueId());
  EXPECT_EQ(client.ExternalAddress(serverAddress).ip, kLoopback);

  const auto state = Message(129, "state of the sealed test: 0123456789");
  const auto call = Message(127, "call of the sealed test: abcdefghij");
  const auto loose = Message(200, "unsequenced words of the sealed test");
  const std::vector<uint8_t> big(100000, 0x42);  // fragmented by ENet
  // The four sends use four different delivery kinds, so sealing is exercised on each. The two
  // unreliable ones are not sent again if lost, which is why this relay gets a default Faults.
  ASSERT_TRUE(client.Send(state.data(), state.size(), 1, kUnreliableSequenced, 0, serverAddress, false));
  ASSERT_TRUE(client.Send(call.data(), call.size(), 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(client.Send(loose.data(), loose.size(), 1, kUnsequenced, 0, serverAddress, false));
  ASSERT_TRUE(client.Send(big.data(), big.size(), 1, kReliable, 0, serverAddress, false));
  // The server sees the relay's socket as its client, so the address is taken from a received
  // packet rather than from the client itself.
  const NetAddress clientAtServer = serverSeen.packets[0].sender;
  ASSERT_TRUE(server.Send(call.data(), call.size(), 1, kReliableOrdered, 0, clientAtServer, false));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] {
                        // Exactly one of each: a count of 0 means still under way, and one that
                        // passes 1 never returns, so a double delivery lets the wait run out.
                        return CountOf(serverSeen, state) == 1 && CountOf(serverSeen, call) == 1 &&
                               CountOf(serverSeen, loose) == 1 && CountOf(serverSeen, big) == 1 &&
                               CountOf(clientSeen, call) == 1;
                      },
                      10000));

  // Neither the program's bytes nor the password cross the wire in clear.
  const auto datagrams = relay.Seen();
  const std::vector<uint8_t> passwordBytes(password.begin(), password.end());
  for (const auto& datagram : datagrams) {
    // The id byte is left out of the search, so the text is found even if it travels apart from
    // its id.
    EXPECT_FALSE(Contains(datagram, std::vector<uint8_t>(state.begin() + 1, state.end())));
    EXPECT_FALSE(Contains(datagram, std::vector<uint8_t>(call.begin() + 1, call.end())));
    EXPECT_FALSE(Contains(datagram, std::vector<uint8_t>(loose.begin() + 1, loose.end())));
    // A 100000-byte message cannot fit in one UDP datagram, so searching for all of it would never
    // match; a run of 64 equal bytes is short enough to show up in a plain fragment.
    EXPECT_FALSE(Contains(datagram, std::vector<uint8_t>(64, 0x42)));
    EXPECT_FALSE(Contains(datagram, passwordBytes));
  }

  // Opened with the connection's keys, the sealed packets hold the
  // program's messages byte for byte, nothing added.
  std::array<uint8_t, 32> sending{}, receiving{};
  ASSERT_TRUE(client.SessionKeysForTesting(serverAddress, sending, receiving));
  std::array<uint8_t, 32> serverSending{}, serverReceiving{};
  ASSERT_TRUE(server.SessionKeysForTesting(clientAtServer, serverSending, serverReceiving));
  // The keys are crosswise: what one side seals with, the other opens with, and the two directions
  // use different keys.
  EXPECT_EQ(sending, serverReceiving);
  EXPECT_EQ(receiving, serverSending);
  EXPECT_NE(sending, receiving);
  std::vector<std::vector<uint8_t>> opened;
  for (const auto& datagram : datagrams) {
    for (const auto& carried : EnetPacketsIn(datagram)) {
      // A fragment carries only a piece of a sealed packet and cannot be opened alone, so the big
      // message is left out of this part.
      if (carried.channel != 1 || carried.command == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT) continue;
      // The recorded datagrams do not say which way they went, so each packet is tried with both
      // keys; the wrong one fails to open it and adds nothing.
      for (const SealKey& key : {sending, receiving}) {
        SealClass deliveryClass{};
        uint64_t counter = 0;
        std::vector<uint8_t> plain;
        if (OpenPacket(key, 1, datagram.data() + carried.dataOffset, carried.dataLength, deliveryClass, counter,
                       plain) == OpenFault::kNone) {
          opened.push_back(plain);
        }
      }
    }
  }
  EXPECT_NE(std::find(opened.begin(), opened.end(), state), opened.end());
  EXPECT_NE(std::find(opened.begin(), opened.end(), call), opened.end());
  EXPECT_NE(std::find(opened.begin(), opened.end(), loose), opened.end());
}

// Alters the first unsequenced program packet on its way to the server: one
// bit of its tag flipped, ENet's checksum fixed.
TEST_F(NetPeerSecurity, AnAlteredDatagramIsDroppedLoggedAndTheConnectionGoesOn) {
  StartBoth();
  UdpRelay relay(server.OwnAddress().port, UdpRelay::Faults{});
  bool altered = false;
  // Direction 0 is client to server. The flag limits the change to one packet, so the second
  // unsequenced message passes untouched.
  relay.SetTamper([&](std::vector<uint8_t>& bytes, int direction, std::vector<std::vector<uint8_t>>&) {
    if (direction != 0 || altered) return;
    for (const auto& carried : EnetPacketsIn(bytes)) {
      if (carried.channel == 1 && carried.command == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) {
        // The datagram as it was is kept because the checksum repair takes both the altered and
        // the earlier bytes. Without the repair ENet would discard the datagram itself and the
        // seal would never be tested.
        const std::vector<uint8_t> before = bytes;
        bytes[carried.dataOffset + carried.dataLength - 1] ^= 0x01;
        FixEnetChecksum(bytes, before);
        altered = true;
        return;
      }
    }
  });
  ConnectSealed(relay);
  const auto first = Message(200, "the altered one");
  const auto second = Message(200, "the next one");
  const auto third = Message(201, "a reliable one after");
  ASSERT_TRUE(client.Send(first.data(), first.size(), 1, kUnsequenced, 0, serverAddress, false));
  // An unsequenced message is not sent again, so no arrival can be waited for; the log line is the
  // sign that the server has handled and refused it.
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return testing::LogLinesWith("does not open") == 1; }, 5000));
  ASSERT_TRUE(client.Send(second.data(), second.size(), 1, kUnsequenced, 0, serverAddress, false));
  ASSERT_TRUE(client.Send(third.data(), third.size(), 1, kReliableOrdered, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return CountOf(serverSeen, second) == 1 && CountOf(serverSeen, third) == 1; },
                      5000));
  // Checked only after two later messages have arrived, so the altered one has had its chance to
  // show up.
  EXPECT_EQ(CountOf(serverSeen, first), 0u);
  EXPECT_TRUE(client.IsConnected(serverAddress));
  EXPECT_EQ(server.NumberOfConnections(), 1);
}

// Sends the first unsequenced program packet to the server again, later,
// under a fresh ENet group number (ENet's own duplicate check would catch
// it as it was), the checksum fixed.
TEST_F(NetPeerSecurity, AReplayedDatagramIsDroppedAndLogged) {
  StartBoth();
  UdpRelay relay(server.OwnAddress().port, UdpRelay::Faults{});
  std::vector<uint8_t> kept;
  size_t keptCommand = 0;
  bool replayed = false;
  relay.SetTamper([&](std::vector<uint8_t>& bytes, int direction, std::vector<std::vector<uint8_t>>& alsoSend) {
    if (direction != 0) return;
    for (const auto& carried : EnetPacketsIn(bytes)) {
      if (carried.channel != 1 || carried.command != ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) continue;
      // The first matching datagram is stored whole and still goes through; the copy is sent along
      // with the next matching one. Both messages must therefore be sent for the replay to happen.
      if (kept.empty()) {
        kept = bytes;
        keptCommand = carried.commandOffset;
      } else if (!replayed) {
        std::vector<uint8_t> again = kept;
        // The group number is two bytes, high byte first, four bytes into the command. Group 100
        // becomes 300, written as 1 and 44; the cast makes it wrap at 65536.
        const uint16_t group = static_cast<uint16_t>((again[keptCommand + 4] << 8 | again[keptCommand + 5]) + 200);
        again[keptCommand + 4] = static_cast<uint8_t>(group >> 8);
        again[keptCommand + 5] = static_cast<uint8_t>(group);
        FixEnetChecksum(again, kept);
        alsoSend.push_back(again);
        replayed = true;
      }
      return;
    }
  });
  ConnectSealed(relay);
  const auto first = Message(200, "said once");
  const auto second = Message(200, "said after");
  ASSERT_TRUE(client.Send(first.data(), first.size(), 1, kUnsequenced, 0, serverAddress, false));
  // The genuine message must have been received before the second one triggers the replay, or the
  // copy could be the first to arrive.
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return CountOf(serverSeen, first) == 1; }, 5000));
  ASSERT_TRUE(client.Send(second.data(), second.size(), 1, kUnsequenced, 0, serverAddress, false));
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return testing::LogLinesWith("replayed") == 1 && CountOf(serverSeen, second) == 1; }, 5000));
  // Leaves time for a wrongly accepted copy to surface before the count is checked.
  Settle({&serverSeen}, 100);
  EXPECT_EQ(CountOf(serverSeen, first), 1u);
  EXPECT_TRUE(server.IsConnected(serverSeen.packets[0].sender));
}

// One row of the table: which side seals. The name also becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct MismatchCase {
  const char* name;
  bool serverSealed;
  bool clientSealed;
};

// GoogleTest finds this through the type's namespace and prints the name in failure messages
// instead of the raw bytes.
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class NetPeerSecurityMismatch : public NetPeerSecurity, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(NetPeerSecurityMismatch, TheConnectingSideSees21AndTheOtherNothing) {
  StartBoth(GetParam().serverSealed, GetParam().clientSealed);
  // No relay is needed here: the client connects straight to the server's own port.
  ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] { return !clientSeen.packets.empty(); }, 8000));
  // The extra wait gives a second notice on the client, or a stray one on the server, time to
  // appear before the exact comparisons.
  Settle({&serverSeen, &clientSeen}, 200);
  EXPECT_EQ(clientSeen.FirstBytes(), (std::vector<uint8_t>{kNoticeSecurityMismatch}));
  EXPECT_TRUE(serverSeen.packets.empty());
  EXPECT_EQ(server.NumberOfConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, NetPeerSecurityMismatch,
                         ::testing::Values(MismatchCase{"OnlyTheAcceptingSideSeals", true, false},
                                           MismatchCase{"OnlyTheConnectingSideSeals", false, true}),
                         [](const ::testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::net::net_peer_security_tests

/*
 * Runs a server and a client peer over loopback in one process, with a plugin attached to the
 * server, and checks that the plugin is shown packets ahead of the program and can keep them from
 * it. The plugin's list is compared with what the server's collector polled, so the packets taken
 * are the difference between the two.
 */
#include <gtest/gtest.h>

#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::net_plugin_tests {
namespace {

using testing::Collector;
using testing::LoopbackAt;
using testing::StartLoopback;
using testing::WaitFor;

// Takes the packets whose id is 210 and records what it was shown.
class RecordingPlugin : public NetPlugin {
 public:
  void OnAttach(NetPeer&) override { ++attached; }
  void OnDetach(NetPeer&) override { ++detached; }
  void Update(NetPeer&) override { ++updates; }
  bool OnReceive(NetPeer&, const NetPacket& packet) override {
    // Recorded before the decision, so taken packets appear in the list as well as those let
    // through.
    seen.push_back(packet.data[0]);
    return packet.data[0] == 210;
  }
  int attached = 0, detached = 0, updates = 0;
  std::vector<uint8_t> seen;
};

TEST(NetPlugin, APluginSeesEveryPacketFirstAndMayTakeIt) {
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  RecordingPlugin plugin;
  server.AttachPlugin(&plugin);
  server.AttachPlugin(&plugin);  // once only
  EXPECT_EQ(plugin.attached, 1);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(client.Connect("127.0.0.1", server.OwnAddress().port, nullptr, 0));
  // Both ends: the accepting side hears of the connection before the
  // connecting side has finished its handshake, and a send before then is
  // refused.
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen}, [&] {
    return serverSeen.Has(kNoticeNewIncomingConnection) && clientSeen.Has(kNoticeConnectionAccepted);
  }, 5000));
  // One 210 is sent between 200 and 201, so taking a packet is shown to leave the order of the
  // others alone. Reliable ordered sending on one channel makes 201 the last to arrive, so waiting
  // for it alone is enough.
  for (uint8_t id : {uint8_t{210}, uint8_t{200}, uint8_t{210}, uint8_t{201}}) {
    ASSERT_TRUE(client.Send(&id, 1, 1, kReliableOrdered, 0, LoopbackAt(server), false));
  }
  ASSERT_TRUE(WaitFor({&serverSeen}, [&] { return serverSeen.Has(201); }, 5000));
  EXPECT_EQ(serverSeen.FirstBytes(), (std::vector<uint8_t>{kNoticeNewIncomingConnection, 200, 201}));
  EXPECT_EQ(plugin.seen, (std::vector<uint8_t>{kNoticeNewIncomingConnection, 210, 200, 210, 201}));
  EXPECT_GT(plugin.updates, 0);
  server.DetachPlugin(&plugin);
  server.DetachPlugin(&plugin);
  EXPECT_EQ(plugin.detached, 1);
  // Read after the detach, so the poll below would raise it only if a detached plugin still got
  // updates.
  const int updates = plugin.updates;
  serverSeen.Poll();
  EXPECT_EQ(plugin.updates, updates);
}

}  // namespace
}  // namespace orrery::net::net_plugin_tests

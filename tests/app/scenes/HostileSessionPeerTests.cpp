// A hostile peer against the real player: a hosting player and an honest
// client player on the session test level (tests/app/data/scripts/
// SessionProbe.cs), and a raw client of the test (the networking layer, and
// plain UDP datagrams) that joins the host and sends fake notices, an
// acceptance, a second hello, the directory's messages, the proxy's,
// state for an object it does not own, calls of a method without the
// remote-call attribute and calls whose arguments do not decode, the
// destruction of the honest client's object and the host's, floods of
// buffered calls and view-id requests, messages beyond the layer's largest packet (from a raw
// ENet client of the test), and datagrams that are no protocol at all. The host
// keeps running and logs each kind of refusal once per sender; an
// attributed call within the raw client's groups runs; the honest client
// goes on seeing the host's object where it rests.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PlayerProcess.h"
#include "SessionTestSupport.h"
#include "network/NetworkConstants.h"
#include "network/NetworkId.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetBitStream.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/NetSeal.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/RawEnetClient.h"

namespace orrery::hostile_session_peer_tests {
namespace {

using test::PlayerCopy;
namespace fs = std::filesystem;

const std::string kSessionScene = ORRERY_TEST_SESSION_SCENE;

// Datagrams that are no protocol at all, straight to the port.
void SendGarbage(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<uint8_t> bytes(1400);
  for (int round = 0; round < 50; ++round) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + round * 7);
    const size_t size = static_cast<size_t>(1 + round * 27) % bytes.size();
    ::sendto(fd, bytes.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

TEST(HostileSessionPeer, TheHostRefusesEachKindOnceAndTheHonestClientSeesEverything) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(kSessionScene, data);
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  const int port = test::FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string root = copy.Root();
  const std::string hostLog = root + "/host.log";
  const std::string honestLog = root + "/honest.log";
  fs::create_directories(root + "/host");
  fs::create_directories(root + "/honest");
  test::RunningPlayer host({copy.Program(), "-no-window", "-log-file", hostLog, "-host-session", std::to_string(port)},
                           test::PlayerEnvironment(root, true), root + "/host");
  ASSERT_TRUE(host.WaitForText(hostLog, "Probe: instantiated True")) << test::ReadWholeFile(hostLog);
  test::RunningPlayer honest(
      {copy.Program(), "-no-window", "-log-file", honestLog, "-join-session", "127.0.0.1", std::to_string(port)},
      test::PlayerEnvironment(root, true), root + "/honest");
  ASSERT_TRUE(honest.WaitForText(honestLog, "Probe: instantiated True")) << test::ReadWholeFile(honestLog);
  // The host's object (its view-id number from the host's resting line).
  ASSERT_TRUE(host.WaitForText(hostLog, " of player 0 rests")) << test::ReadWholeFile(hostLog);
  const std::string hosted = test::ReadWholeFile(hostLog);
  const size_t restsAt = hosted.rfind("Probe: object ", hosted.find(" of player 0 rests"));
  ASSERT_NE(restsAt, std::string::npos);
  const uint32_t hostObject =
      static_cast<uint32_t>(std::atoi(hosted.c_str() + restsAt + std::string("Probe: object ").size()));
  const std::string resting = "Probe: object " + std::to_string(hostObject) + " at 0 1 0";
  // The honest client's object, resting where its owner left it.
  ASSERT_TRUE(honest.WaitForText(honestLog, " of player 1 rests")) << test::ReadWholeFile(honestLog);
  const std::string honestText = test::ReadWholeFile(honestLog);
  const size_t honestRestsAt = honestText.rfind("Probe: object ", honestText.find(" of player 1 rests"));
  ASSERT_NE(honestRestsAt, std::string::npos);
  const uint32_t honestObject =
      static_cast<uint32_t>(std::atoi(honestText.c_str() + honestRestsAt + std::string("Probe: object ").size()));

  // The raw client joins as a player.
  net::NetPeer raw;
  net::testing::Collector seen(raw);
  ASSERT_TRUE(net::testing::StartLoopback(raw, 2, 0));
  const net::NetAddress at{net::testing::kLoopback, static_cast<uint16_t>(port)};
  ASSERT_TRUE(raw.Connect("127.0.0.1", at.port, nullptr, 0));
  ASSERT_TRUE(net::testing::WaitFor({&seen}, [&] { return seen.Has(net::kNoticeConnectionAccepted); }, 20000));
  const auto send = [&](std::vector<uint8_t> bytes) {
    EXPECT_TRUE(raw.Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0, at, false));
  };
  send({131, 0, 0, 0, 1});
  ASSERT_TRUE(host.WaitForText(hostLog, "Probe: player 2 joined")) << test::ReadWholeFile(hostLog);

  // Fake notices, an acceptance, a second hello, the directory's and the
  // proxy's messages, malformed, truncated and oversized.
  for (uint8_t id : {14, 17, 28, 74, 129, 131, 135, 136, 200, 201, 202}) {
    send({id});
    send({id, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    std::vector<uint8_t> big(5000, 0xAB);
    big[0] = id;
    send(big);
  }
  // State for the host's object (the first allocated id) and for a scene
  // object, neither the raw client's.
  for (uint8_t id : {127, 128}) {
    net::NetBitStream state;
    state.WriteBits(id, 8);
    MakeAllocatedId(hostObject).Write(state);
    for (int i = 0; i < 8; ++i) state.WriteBits(0xFFFFFFFFu, 32);
    EXPECT_TRUE(raw.Send(state, 1, net::kReliableOrdered, 0, at, false));
    net::NetBitStream scene;
    scene.WriteBits(id, 8);
    MakeSceneId(1).Write(scene);
    EXPECT_TRUE(raw.Send(scene, 1, net::kReliableOrdered, 0, at, false));
  }
  // Calls on the host's object: a method without the attribute, arguments
  // that do not decode, and one attributed call with good arguments (which
  // runs: the raw client is a player of the object's group).
  const auto call = [&](const char* name, const std::function<void(net::NetBitStream&)>& arguments) {
    net::NetBitStream stream;
    MakeAllocatedId(hostObject).Write(stream);
    stream.WriteBits(0, 3);
    arguments(stream);
    EXPECT_TRUE(raw.Call(name, stream, 1, net::kReliableOrdered, 0, at, false, true));
  };
  call("OnFrame", [](net::NetBitStream&) {});
  call("Kinds", [](net::NetBitStream& s) { s.WriteBits(1, 8); });
  call("ToServer", [](net::NetBitStream& s) { WriteBigEndian32(s, 99); });
  // Destroying the honest client's object and the host's.
  for (uint32_t object : {honestObject, hostObject}) {
    net::NetBitStream destroy;
    MakeAllocatedId(object).Write(destroy);
    EXPECT_TRUE(raw.Call(net::kCallDestroy, destroy, 1, net::kReliableOrdered, 0, at, false, true));
  }
  // A flood of buffered calls (to the server only, each runs there): the
  // buffer keeps the raw client's share and refuses the rest.
  for (size_t i = 0; i < net::kMaxBufferedCallsPerOwner + 50; ++i) {
    net::NetBitStream stream;
    MakeAllocatedId(hostObject).Write(stream);
    stream.WriteBits(4, 3);
    WriteBigEndian32(stream, 98);
    EXPECT_TRUE(raw.Call("ToServer", stream, 1, net::kReliableOrdered, 0, at, false, true));
  }
  // A flood of view-id requests and of buffered-call removals.
  for (int i = 0; i < 300; ++i) {
    net::NetBitStream request;
    request.WriteBits(static_cast<uint32_t>(i), 8);
    EXPECT_TRUE(raw.Call(net::kCallViewIdRequest, request, 1, net::kReliableOrdered, 0, at, false, true));
    send({130, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  SendGarbage(port);
  // A raw ENet client of the test finishes the layer's handshake and sends
  // messages beyond the layer's largest packet: ENet refuses them at their
  // first fragment, and the layer logs the sender once.
  net::testing::RawEnetClient huge;
  ASSERT_TRUE(huge.ConnectAndShakeHands(static_cast<uint16_t>(port), 0x5A5A5A5Au, 20000));
  std::vector<uint8_t> beyond(net::kMaxPacketBytes + net::kSealOverheadBytes + 1, 0xEE);
  beyond[0] = 131;
  huge.Send(net::kProgramChannel, beyond);
  huge.Send(net::kProgramChannel, beyond);
  huge.Service(100);
  const std::string beyondLine = "Network: a fragment of a message beyond the largest packet from 127.0.0.1:";
  EXPECT_TRUE(host.WaitForText(hostLog, beyondLine)) << test::ReadWholeFile(hostLog);

  ASSERT_TRUE(host.WaitForText(hostLog, "Probe: ToServer from 99")) << test::ReadWholeFile(hostLog);
  // The honest client still sees the host's object move to and keep its
  // resting point after the attack.
  const size_t before = test::CountOccurrences(test::ReadWholeFile(honestLog), resting);
  const auto deadline = test::Clock::now() + std::chrono::seconds(60);
  while (test::Clock::now() < deadline && test::CountOccurrences(test::ReadWholeFile(honestLog), resting) < before + 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(test::CountOccurrences(test::ReadWholeFile(honestLog), resting), before + 3)
      << test::ReadWholeFile(honestLog);
  // The host still has the honest client's object where it rests.
  const std::string honestResting = "Probe: object " + std::to_string(honestObject) + " at 2 1 0";
  const size_t hostSaw = test::CountOccurrences(test::ReadWholeFile(hostLog), honestResting);
  while (test::Clock::now() < deadline &&
         test::CountOccurrences(test::ReadWholeFile(hostLog), honestResting) < hostSaw + 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(test::CountOccurrences(test::ReadWholeFile(hostLog), honestResting), hostSaw + 2)
      << test::ReadWholeFile(hostLog);
  raw.Shutdown(0);

  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(), 0);
  honest.Signal(SIGTERM);
  EXPECT_EQ(honest.WaitForExit(), 0);
  // One line per kind of refusal and sender: no refusal line repeats.
  const std::string log = test::ReadWholeFile(hostLog);
  std::set<std::string> refusals;
  size_t lines = 0;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.rfind("Network: ", 0) == 0 && line.size() > 8 && line.compare(line.size() - 8, 8, " refused") == 0) {
      ++lines;
      refusals.insert(line);
    }
    start = end + 1;
  }
  for (const char* kind : {"an acceptance that was not waited for", "a second hello on one connection",
                           "a destruction of an object the sender does not own", net::kBufferFullLog,
                           "a state update for an object the sender does not own",
                           "a remote call whose arguments do not decode or whose method may not be called",
                           "a relayed packet from a system that is not this server's proxy",
                           "a proxy reply from a system that is not this server's proxy",
                           "a view-id request with arguments", "a malformed removal of buffered calls"}) {
    EXPECT_EQ(test::CountOccurrences(log, std::string("Network: ") + kind + " from 127.0.0.1:"), 1u)
        << kind << "\n" << log;
  }
  // The directory's messages on a player connection are not the directory's
  // (the directory client takes them only from its own connection to the
  // directory): one line per id and sender, however often they come; fake
  // notices of the layer are dropped by the layer, once per sender.
  for (int id : {200, 201, 202}) {
    const std::string line =
        "Network: a message of id " + std::to_string(id) + " that is not one of ours from 127.0.0.1:";
    EXPECT_EQ(test::CountOccurrences(log, line), 1u) << line << "\n" << log;
  }
  EXPECT_EQ(test::CountOccurrences(log, "Network: a packet posing as a notice of the layer from 127.0.0.1:"), 1u)
      << log;
  EXPECT_EQ(test::CountOccurrences(log, " is not one of ours\n"), 0u) << log;
  EXPECT_EQ(test::CountOccurrences(log, beyondLine), 1u) << log;
  EXPECT_EQ(lines, refusals.size()) << log;
  EXPECT_EQ(test::CountOccurrences(log, "Probe: ToServer from 99"), 1u);
  // The honest client's file until its session ended: its own object and
  // the host's, neither gone, the host's call of every kind and its
  // welcome, nothing refused.
  const std::string honestFile = test::ReadWholeFile(honestLog);
  const std::string honestSaw = honestFile.substr(0, honestFile.find("Probe: left the server"));
  for (uint32_t object : {honestObject, hostObject}) {
    const std::string named = "Probe: object " + std::to_string(object);
    EXPECT_EQ(test::CountOccurrences(honestSaw, named + " appeared"), 1u) << honestSaw;
    EXPECT_EQ(test::CountOccurrences(honestSaw, named + " gone"), 0u) << honestSaw;
  }
  EXPECT_EQ(test::CountOccurrences(honestSaw, "Probe: Kinds from 0 True"), 1u) << honestSaw;
  EXPECT_EQ(test::CountOccurrences(honestSaw, "Probe: Kinds from 1 True"), 1u) << honestSaw;
  EXPECT_EQ(test::CountOccurrences(honestSaw, "Probe: welcomed by 0"), 1u) << honestSaw;
  EXPECT_EQ(test::CountOccurrences(honestSaw, " refused\n"), 0u) << honestSaw;
  EXPECT_EQ(test::CountOccurrences(log, "Probe: Kinds from 1 True"), 1u) << log;
}

}  // namespace
}  // namespace orrery::hostile_session_peer_tests

// A helper program of the network tests: a second process with a peer of the
// layer, whose clock starts later than the test's. It connects to
// 127.0.0.1:<port>, sends one timestamped message in its own clock, echoes
// every message starting with 201, and closes when told (202). Every wait
// is bounded; it ends by itself after kLifetimeMs.
//
// Usage: network_peer_process <port> <clock delay ms>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"

using namespace orrery::net;

namespace {

constexpr int kLifetimeMs = 20000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int port = std::atoi(argv[1]);
  const int clockDelayMs = std::atoi(argv[2]);
  // The layer's clock starts at its first use: after the delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(clockDelayMs));
  NetTimeMs();
  NetPeer peer;
  NetSocketDescriptor socket;
  socket.host = "127.0.0.1";
  if (!peer.Startup(1, 5, socket)) return 3;
  if (!peer.Connect("127.0.0.1", static_cast<uint16_t>(port), nullptr, 0)) return 4;
  const NetAddress server{0x7F000001u, static_cast<uint16_t>(port)};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
  while (std::chrono::steady_clock::now() < deadline) {
    while (NetPacket* packet = peer.Receive()) {
      const std::vector<uint8_t> data = packet->data;
      peer.ReleasePacket(packet);
      if (data.empty()) continue;
      if (data[0] == kNoticeConnectionAccepted) {
        std::vector<uint8_t> message = {kNoticeTimestamp};
        const uint64_t now = NetTimeMs();
        for (int i = 7; i >= 0; --i) message.push_back(static_cast<uint8_t>(now >> (8 * i)));
        message.push_back(200);
        peer.Send(message.data(), message.size(), 1, kReliableOrdered, 0, server, false);
      } else if (data[0] == 201) {
        peer.Send(data.data(), data.size(), 1, kReliableOrdered, 0, server, false);
      } else if (data[0] == 202) {
        peer.Shutdown(100);
        return 0;
      } else if (data[0] == kNoticeConnectionFailed || data[0] == kNoticeDisconnected ||
                 data[0] == kNoticeConnectionLost) {
        return 5;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 6;
}

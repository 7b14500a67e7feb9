// The connection tester: finds out whether this machine can host games that
// others reach. Its own peer connects to a connection-test server and
// either asks the NAT-type detection client to classify the network (mode
// 1) or asks the server to connect back to the game port (mode 2). The peer
// manager creates it on first use and runs one step of it every frame.
//
//   status | meaning
//   -------+------------------------------------------------------------
//     -1   | running, or not yet known
//     -2   | failed (refused or lost connection, a bad reply, a time-out)
//      2   | reachable: the reach-back arrived, or reply 108 with byte 0
//      3   | reply 254 (the server could not reach the game port)
//      4   | the local address is public and no server is running
//    5..8  | reply 108 with byte 3, 4, 1, 2
//
// Messages: request 253 (u32 the game's port, reliable, channel 0); replies
// 254 (nothing read) and 108 (a result byte at byte 1). Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "network/library/NetAddress.h"

namespace orrery::net {
class NatTypeDetectionClient;
class NetPeer;
struct NetPacket;
}  // namespace orrery::net

namespace orrery {

inline constexpr uint8_t kTesterRequestId = 253;
inline constexpr uint8_t kTesterUnreachableId = 254;
inline constexpr uint8_t kTesterResultId = 108;

// The status a result byte of reply 108 gives; -2 for a byte above 4.
int32_t TesterStatusForResultByte(uint8_t byte);

class ConnectionTester {
 public:
  // The game's peer (its port goes into the request) and whether the peer
  // manager is a server; both are asked when a test starts.
  struct Game {
    uint16_t (*ownPort)(void* context) = nullptr;
    bool (*isServer)(void* context) = nullptr;
    void* context = nullptr;
  };

  ConnectionTester(const net::NetAddress& server, const Game& game);
  ~ConnectionTester();
  ConnectionTester(const ConnectionTester&) = delete;
  ConnectionTester& operator=(const ConnectionTester&) = delete;

  // Starts a test when none runs (or an error is more than 60 seconds
  // old); the status.
  int32_t StartOrPoll(bool natTest);
  // Handles the test peer's packets; the status.
  int32_t Step();
  void Stop(int32_t status);
  // A new test server: status -1, mode 0, the own peer shut down.
  void SetServerAddress(const net::NetAddress& server);

  int32_t Status() const { return status_; }
  int32_t Mode() const { return mode_; }
  net::NetPeer& Peer() { return *peer_; }

 private:
  int32_t StartTest(bool natTest);
  void OnAccepted();

  int32_t status_ = -1;
  int32_t mode_ = 0;
  std::unique_ptr<net::NetPeer> peer_;
  std::unique_ptr<net::NatTypeDetectionClient> detector_;
  net::NetAddress server_;
  double startTime_ = 0;
  Game game_;
};

}  // namespace orrery

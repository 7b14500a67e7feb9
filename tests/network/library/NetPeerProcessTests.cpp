// Two peers in two processes: the helper program network_peer_process,
// whose clock starts seconds after this one's.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"

extern char** environ;

namespace orrery::net::net_peer_process_tests {
namespace {

using testing::Collector;
using testing::StartLoopback;
using testing::WaitFor;

// How far a message's age may stray from [0, round trip]: the clock offset
// is measured to half a round trip, the clock counts whole milliseconds, and
// the service threads pass every few milliseconds on a loaded machine.
constexpr int64_t kAgeToleranceMs = 25;
constexpr int kClockDelayMs = 2000;

class HelperProcess {
 public:
  HelperProcess(uint16_t port, int clockDelayMs) {
    const std::string portText = std::to_string(port);
    const std::string delayText = std::to_string(clockDelayMs);
    char* arguments[] = {const_cast<char*>(ORRERY_NETWORK_PEER_PROCESS), const_cast<char*>(portText.c_str()),
                         const_cast<char*>(delayText.c_str()), nullptr};
    if (posix_spawn(&pid_, ORRERY_NETWORK_PEER_PROCESS, nullptr, nullptr, arguments, environ) != 0) pid_ = -1;
  }
  ~HelperProcess() {
    if (pid_ > 0 && !Wait(0)) Kill();
  }
  bool Started() const { return pid_ > 0; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits up to boundMs for the helper to end; its exit code in *code.
  bool Wait(int boundMs, int* code = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (true) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        if (code != nullptr) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
};

uint64_t StampOf(const std::vector<uint8_t>& data) {
  uint64_t stamp = 0;
  for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | data[static_cast<size_t>(i)];
  return stamp;
}

TEST(NetPeerProcess, AMessagesAgeAcrossProcessesWithDifferentClocksLiesWithinTheRoundTrip) {
  NetPeer server;
  Collector seen(server);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  NetTimeMs();  // this clock starts now, the helper's about two seconds later
  HelperProcess helper(server.OwnAddress().port, kClockDelayMs);
  ASSERT_TRUE(helper.Started());
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.Has(kNoticeNewIncomingConnection); }, 15000));
  const NetAddress other = seen.packets[0].sender;
  EXPECT_TRUE(server.UniqueIdOf(other).IsAssigned());
  EXPECT_NE(server.UniqueIdOf(other), server.OwnUniqueId());
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.Has(kNoticeTimestamp); }, 5000));
  const uint64_t arrived = NetTimeMs();
  std::vector<uint8_t> stamped;
  for (const NetPacket& packet : seen.packets) {
    if (packet.data[0] == kNoticeTimestamp) stamped = packet.data;
  }
  ASSERT_EQ(stamped.size(), 10u);
  EXPECT_EQ(stamped[9], 200);
  // The round trip the test measures itself: a message and its echo.
  const uint8_t echo[] = {201, 7};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Send(echo, 2, 1, kReliableOrdered, 0, other, false));
  size_t before = seen.packets.size();
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.packets.size() > before; }, 5000));
  const int64_t roundTrip =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  int64_t offset = 0;
  ASSERT_TRUE(server.ClockOffsetMs(other, offset));
  EXPECT_LE(offset, -kClockDelayMs / 2) << "the helper's clock started later";
  const int64_t age = static_cast<int64_t>(arrived) - static_cast<int64_t>(StampOf(stamped));
  EXPECT_GE(age, -kAgeToleranceMs);
  EXPECT_LE(age, roundTrip + kAgeToleranceMs);
  const uint8_t close[] = {202};
  ASSERT_TRUE(server.Send(close, 1, 1, kReliableOrdered, 0, other, false));
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.Has(kNoticeDisconnected); }, 5000));
  int code = -1;
  ASSERT_TRUE(helper.Wait(5000, &code));
  EXPECT_EQ(code, 0);
}

TEST(NetPeerProcess, AKilledProcessIsLostAfterTheTimeOut) {
  NetPeer server;
  Collector seen(server);
  ASSERT_TRUE(StartLoopback(server, 2, 1, 1000));
  HelperProcess helper(server.OwnAddress().port, 0);
  ASSERT_TRUE(helper.Started());
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.Has(kNoticeNewIncomingConnection); }, 15000));
  helper.Kill();
  ASSERT_TRUE(WaitFor({&seen}, [&] { return seen.Has(kNoticeConnectionLost); }, 8000));
  EXPECT_FALSE(seen.Has(kNoticeDisconnected));
}

}  // namespace
}  // namespace orrery::net::net_peer_process_tests

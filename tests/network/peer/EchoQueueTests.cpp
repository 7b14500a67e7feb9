// The peer manager's queue of echo requests: one runs at a time on the echo
// worker, the next starts in the update once the worker is idle, and the
// queue is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/EchoJob.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::echo_queue_tests {
namespace {

std::atomic<bool> gRelease{false};
std::atomic<int> gEchoes{0};

// Holds the worker until the test lets it go (bounded).
net::EchoOutcome HeldEcho(uint32_t, const uint8_t*, size_t, uint32_t, uint32_t& roundTripMs, std::string&) {
  ++gEchoes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gRelease.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  roundTripMs = 3;
  return net::EchoOutcome::kReply;
}

TEST(EchoQueue, TheNextRequestStartsOnlyWhenTheWorkerIsIdle) {
  StartNetworkObjectModel();
  net::NetPlatformFunctions functions;
  functions.echo = &HeldEcho;
  net::SetNetPlatformFunctions(&functions);
  gRelease = false;
  gEchoes = 0;
  NetworkPeerManager* m = MakePeerManager();
  auto* first = new net::EchoJob("127.0.0.1");
  auto* second = new net::EchoJob("127.0.0.1");
  ASSERT_TRUE(m->RequestEcho(first));
  ASSERT_TRUE(m->RequestEcho(second));
  EXPECT_EQ(m->QueuedEchoRequests(), 1u);
  for (int i = 0; i < 10; ++i) m->Update();
  EXPECT_EQ(m->QueuedEchoRequests(), 1u);  // the worker is still busy
  gRelease = true;
  ASSERT_TRUE(PumpUntil({m}, [&] { return m->QueuedEchoRequests() == 0; }, 5000));
  ASSERT_TRUE(PumpUntil({m}, [&] { return second->IsDone(); }, 5000));
  EXPECT_TRUE(first->IsDone());
  EXPECT_EQ(second->GetResult(), 3);
  EXPECT_EQ(gEchoes.load(), 2);
  first->Release();
  second->Release();
  DestroyPeerManager(m);
  net::SetNetPlatformFunctions(nullptr);
}

TEST(EchoQueue, IsBoundedWithOneReport) {
  StartNetworkObjectModel();
  net::NetPlatformFunctions functions;
  functions.echo = &HeldEcho;
  net::SetNetPlatformFunctions(&functions);
  SetLogLineHook(&net::testing::RecordLogLine);
  net::testing::ClearLogLines();
  gRelease = false;
  NetworkPeerManager* m = MakePeerManager();
  std::vector<net::EchoJob*> jobs;
  size_t taken = 0;
  for (size_t i = 0; i < net::kMaxQueuedEchoRequests + 3; ++i) {
    jobs.push_back(new net::EchoJob("127.0.0.1"));
    taken += m->RequestEcho(jobs.back());
  }
  EXPECT_EQ(taken, net::kMaxQueuedEchoRequests + 1);  // one runs, the rest wait
  EXPECT_EQ(net::testing::LogLinesWith(net::kEchoQueueFullReport), 2u);
  gRelease = true;
  // The quit hook waits for the worker and lets the queue go.
  m->QuitHook();
  EXPECT_EQ(m->QueuedEchoRequests(), 0u);
  for (net::EchoJob* job : jobs) {
    EXPECT_EQ(job->RefCount(), 1);
    job->Release();
  }
  DestroyPeerManager(m);
  SetLogLineHook(nullptr);
  net::SetNetPlatformFunctions(nullptr);
}

}  // namespace
}  // namespace orrery::echo_queue_tests

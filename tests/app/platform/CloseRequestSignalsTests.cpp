#include "app/platform/CloseRequestSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace orrery::close_request_signals_tests {
namespace {

class CloseRequestSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallCloseRequestSignalHandlers();
    // Wakes left over from earlier requests are used up first.
    while (WaitForCloseRequestSignal(0)) {
    }
  }
  void TearDown() override { RemoveCloseRequestSignalHandlers(); }
};

// One request (a second untaken one would end the process): counted until
// taken, and it wakes a thread waiting for requests.
TEST_F(CloseRequestSignalsTest, ARequestIsCountedUntilTakenAndWakesTheWaiter) {
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken.store(WaitForCloseRequestSignal(60000)); });
  ASSERT_EQ(raise(SIGTERM), 0);
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_EQ(CountUntakenCloseRequests(), 1);
  EXPECT_TRUE(TakeCloseRequestSignal());
  EXPECT_EQ(CountUntakenCloseRequests(), 0);
  EXPECT_FALSE(TakeCloseRequestSignal());
}

TEST_F(CloseRequestSignalsTest, AWaitWithoutARequestEndsWhenWokenOrWhenItsTimeRunsOut) {
  EXPECT_FALSE(WaitForCloseRequestSignal(10));
  WakeCloseRequestWaiter();
  EXPECT_TRUE(WaitForCloseRequestSignal(60000));
  EXPECT_EQ(CountUntakenCloseRequests(), 0);
}

}  // namespace
}  // namespace orrery::close_request_signals_tests

/*
 * Starts real child processes and checks the three ways a wait can finish: a normal exit, a kill
 * at the time limit, and a child that cannot be waited for. The last two tests capture stderr
 * around the call, because the explanation goes there and not into the result.
 */
#include "app/platform/HelperProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orrery::test::helper_process_tests {
namespace {

using std::chrono::milliseconds;

TEST(HelperProcess, AProcessThatEndsGivesItsExitCodeAndOutput) {
  HelperProcessResult run = RunHelperProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "out\n");
  EXPECT_EQ(run.errors, "err\n");
}

TEST(HelperProcess, AProcessThatHangsIsKilledAfterTheLimitAndNamed) {
  ::testing::internal::CaptureStderr();
  HelperProcessResult run = RunHelperProcess({"/bin/sleep", "60"}, {}, milliseconds(200));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(run.timedOut);
  // A killed process returns no exit code, so the field keeps the struct's initial -1.
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_NE(said.find("/bin/sleep 60"), std::string::npos) << said;
  EXPECT_NE(said.find("its threads"), std::string::npos) << said;
  EXPECT_NE(said.find("(sleep)"), std::string::npos) << said;
}

// A child that was already reaped (ECHILD) used to make the wait spin for
// ever; it is now reported as lost at once.
TEST(HelperProcess, AChildReapedElsewhereIsReportedLostInsteadOfWaitedForEver) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::testing::internal::CaptureStderr();
  // The waitpid above has already collected the child, so the kernel has nothing left to report
  // for it. The ten minute limit makes a wait that merely runs into its time-out stand out from
  // one that notices the loss.
  const HelperWaitOutcome outcome = WaitForHelperProcess(child, milliseconds(600000), &status);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, HelperWaitOutcome::kLost);
  EXPECT_NE(said.find("failed"), std::string::npos) << said;
}

}  // namespace
}  // namespace orrery::test::helper_process_tests

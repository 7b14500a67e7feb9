/*
 * Drives the frame throttle with scripted event queries and a hand-moved clock, so that no device
 * or real time is involved. After each present the throttle creates and issues a query, then waits
 * for the oldest ones while more than the allowed number are outstanding; ReleaseAll returns what
 * is left. The fake records creations, releases, sleeps and the order in which queries are first
 * polled, and the tests read these counters afterwards. Log lines are captured through a hook that
 * is installed only around the call under test.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9FrameThrottle.h"

namespace d3d9_frame_throttle_tests {

using namespace orrery;
using namespace orrery::d3d9;

namespace {

// Queries that complete after a given number of polls (-1: never), on a
// clock that moves one millisecond per sleep.
class ScriptedQueries : public D3D9FrameQueries {
 public:
  int pollsToComplete = 0;
  bool failCreate = false;
  Result issueResult = kOk;
  int64_t now = 0;
  int created = 0, released = 0, sleeps = 0;
  std::map<uintptr_t, int> polls;
  std::vector<uintptr_t> waitedFor;

  uintptr_t CreateEventQuery() override {
    // A handle of 0 means that no query was made, which is why real handles start at 1.
    if (failCreate) return 0;
    return static_cast<uintptr_t>(++created);
  }
  Result Issue(uintptr_t) override { return issueResult; }
  Result Poll(uintptr_t query) override {
    // The old count is tested before it goes up, so a query enters the list on its first poll
    // only. From here on polls[query] includes the current call: with pollsToComplete at 2, polls
    // one and two answer kFalse and the third answers kOk.
    if (polls[query]++ == 0) waitedFor.push_back(query);
    if (pollsToComplete < 0) return kFalse;
    return polls[query] > pollsToComplete ? kOk : kFalse;
  }
  void Release(uintptr_t) override { ++released; }
  void SleepOneMillisecond() override {
    ++sleeps;
    // Time passes only here. A wait that polled without sleeping would never see its limit arrive.
    ++now;
  }
  int64_t NowMilliseconds() override { return now; }
};

std::vector<std::string> gLines;
void RecordLine(int, const char* format, va_list arguments) {
  char line[256];
  // vsnprintf cuts a longer line at 255 characters and still terminates it.
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

struct ThrottleCase {
  const char* name;
  int32_t maxQueuedFrames;
  int presents;
  int expectedCreated;
  size_t expectedOutstanding;
  int expectedWaits;
};
class D3D9FrameThrottleTable : public ::testing::TestWithParam<ThrottleCase> {};

}  // namespace

TEST_P(D3D9FrameThrottleTable, KeepsAtMostMaxQueuedFramesOutstanding) {
  const ThrottleCase& c = GetParam();
  ScriptedQueries queries;
  queries.pollsToComplete = 2;
  D3D9FrameThrottle throttle;
  // With a limit of 2, presents one and two wait for nothing. The third makes three outstanding
  // and waits for query 1, the fourth for query 2 and the fifth for query 3: five created, two
  // left, three waits.
  for (int i = 0; i < c.presents; ++i) throttle.AfterPresent(queries, c.maxQueuedFrames);
  EXPECT_EQ(queries.created, c.expectedCreated);
  EXPECT_EQ(throttle.Outstanding(), c.expectedOutstanding);
  EXPECT_EQ(static_cast<int>(queries.waitedFor.size()), c.expectedWaits);
  // Oldest first.
  for (size_t i = 0; i < queries.waitedFor.size(); ++i) EXPECT_EQ(queries.waitedFor[i], i + 1);
  EXPECT_EQ(queries.sleeps, 2 * c.expectedWaits);  // two S_FALSE answers per wait
  throttle.ReleaseAll(queries);
  // This holds only after ReleaseAll: queries that were waited for and queries still outstanding
  // must both have been given back, each once.
  EXPECT_EQ(queries.released, queries.created);
}

// A negative limit switches the throttle off before it creates anything. From 0 upwards the number
// of waits is presents minus the limit, so 5 presents with a limit of 1 give 4 waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9FrameThrottleTable,
    ::testing::Values(ThrottleCase{"OffIssuesNoQuery", -1, 5, 0, 0, 0},
                    ThrottleCase{"ZeroWaitsForItsOwn", 0, 5, 5, 0, 5},
                    ThrottleCase{"OneKeepsOne", 1, 5, 5, 1, 4},
                    ThrottleCase{"TwoLetsTwoBeOutstanding", 2, 5, 5, 2, 3}),
    [](const ::testing::TestParamInfo<ThrottleCase>& info) { return std::string(info.param.name); });

TEST(D3D9FrameThrottle, AFailedCreationOrIssueOnlySkipsThatFramesQuery) {
  ScriptedQueries queries;
  D3D9FrameThrottle throttle;
  queries.failCreate = true;
  throttle.AfterPresent(queries, 0);
  EXPECT_EQ(throttle.Outstanding(), 0u);
  queries.failCreate = false;
  queries.issueResult = kErrInvalidCall;
  throttle.AfterPresent(queries, 0);
  EXPECT_EQ(throttle.Outstanding(), 0u);
  EXPECT_EQ(queries.released, 1);  // the query that could not be issued
  queries.issueResult = kOk;
  // The limit is 1 here because with 0 the throttle would wait for the new query at once, and
  // nothing would be left to show that it works again after the two failures.
  throttle.AfterPresent(queries, 1);
  EXPECT_EQ(throttle.Outstanding(), 1u);
  throttle.ReleaseAll(queries);
}

TEST(D3D9FrameThrottle, AQueryThatNeverCompletesIsGivenUpAfterTheLimitWithOneLine) {
  ScriptedQueries queries;
  queries.pollsToComplete = -1;  // S_FALSE for ever
  D3D9FrameThrottle throttle;
  gLines.clear();
  SetLogLineHook(&RecordLine);
  throttle.AfterPresent(queries, 0);
  SetLogLineHook(nullptr);
  // A query that was given up is also dropped and released; if it stayed in the queue, the next
  // present would wait for the same one again.
  EXPECT_EQ(throttle.Outstanding(), 0u);
  EXPECT_EQ(queries.released, 1);
  // The clock starts at 0 and moves by one per sleep, so its final value is exactly the time spent
  // waiting.
  EXPECT_EQ(queries.now, kFrameQueryWaitLimitMilliseconds);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("did not finish"), std::string::npos) << gLines[0];
}

}  // namespace d3d9_frame_throttle_tests

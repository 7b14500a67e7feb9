/*
 * Runs the path queue over a small grid mesh and checks how it hands out handles, shares an
 * iteration budget between pending requests and gives up finished results. A request only waits
 * until Update spends iterations on it; its status then turns to succeeded, and GetPathResult
 * yields the corridor once. Budget sharing is checked against a separate model, fed with the
 * iteration counts that the same searches need on a query of their own.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestFixtures.h"
#include "navigation/runtime/NavPathQueue.h"

namespace nav_path_queue_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

// Members are destroyed in reverse order, so the queue goes before the mesh and the filter whose
// addresses it was given. Keep the queue declared last.
struct QueueOnMesh {
  LoadedMesh m{CellGrid(40, 3)};
  NavQueryFilter f;
  NavPathQueue queue;
  QueueOnMesh() { EXPECT_TRUE(queue.Init(256, 4096, m.mesh.get())); }
  NavPolyRef Cell(float x, float z) const {
    const float p[3] = {x, 0, z};
    return NearestRef(m, p, f);
  }
  // Searches run from the first row (z 0.5) to the third (z 2.5), so even equal x values give
  // different polygons. The result is the queue's handle, 0 when refused.
  uint32_t Request(float x0, float x1) {
    const float a[3] = {x0, 0, 0.5f}, b[3] = {x1, 0, 2.5f};
    return queue.Request(Cell(a[0], a[2]), Cell(b[0], b[2]), a, b, &f);
  }
  // Iterations the same search takes in one go on a query of its own.
  int IterationsOf(float x0, float x1) const {
    const float a[3] = {x0, 0, 0.5f}, b[3] = {x1, 0, 2.5f};
    // A separate query leaves the queue's own search untouched. It gets the same 4096 as the
    // queue's Init, so that the counts stay comparable.
    QueryPtr q(CreateNavigationQuery());
    EXPECT_EQ(q->Init(m.mesh.get(), 4096), Success);
    NavStatus s = q->InitSlicedFindPath(Cell(a[0], a[2]), Cell(b[0], b[2]), a, b, &f);
    int total = 0;
    while (StatusInProgress(s)) {
      int done = 0;
      s = q->UpdateSlicedFindPath(INT_MAX, &done);
      total += done;
    }
    return total;
  }
};

TEST(PathQueue, ANinthPendingRequestIsRefused) {
  QueueOnMesh q;
  for (int i = 0; i < kPathQueueSlots; ++i) EXPECT_EQ(q.Request(0.5f, 30.5f), static_cast<uint32_t>(i + 1));
  EXPECT_EQ(q.Request(0.5f, 30.5f), 0u);
}

TEST(PathQueue, HandlesCountFromOneAndWrapToOne) {
  QueueOnMesh q;
  EXPECT_EQ(q.Request(0.5f, 1.5f), 1u);
  EXPECT_EQ(q.Request(0.5f, 1.5f), 2u);
  // The counter passes over 0 when it wraps, since 0 is the answer for a refused request.
  q.queue.SetNextHandle(0xFFFFFFFFu);
  EXPECT_EQ(q.Request(0.5f, 1.5f), 0xFFFFFFFFu);
  EXPECT_EQ(q.Request(0.5f, 1.5f), 1u);
}

TEST(PathQueue, AStartEqualToTheEndFinishesInTheFirstUpdateWithOnePolygon) {
  QueueOnMesh q;
  const float a[3] = {3.5f, 0, 0.5f};
  const uint32_t same = q.queue.Request(q.Cell(3.5f, 0.5f), q.Cell(3.5f, 0.5f), a, a, &q.f);
  ASSERT_NE(same, 0u);
  EXPECT_EQ(q.queue.GetRequestStatus(same), 0u);
  q.queue.Update(100);
  EXPECT_TRUE(StatusSucceeded(q.queue.GetRequestStatus(same)));
  NavPolyRef path[8];
  int n = 0;
  EXPECT_EQ(q.queue.GetPathResult(same, path, &n, 8), Success);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(path[0], q.Cell(3.5f, 0.5f));
  // Collected: the handle names nothing any more.
  EXPECT_EQ(q.queue.GetRequestStatus(same), Failure);
  EXPECT_EQ(q.queue.GetPathResult(same, path, &n, 8), Failure);
}

TEST(PathQueue, AnUncollectedResultIsFreedAtTheThirdUpdateAfterItFinished) {
  QueueOnMesh q;
  const uint32_t h = q.Request(0.5f, 2.5f);
  q.queue.Update(1000);
  ASSERT_TRUE(StatusSucceeded(q.queue.GetRequestStatus(h)));
  // Updates two and three keep the finished result readable; the fourth, third after the finish,
  // drops it.
  q.queue.Update(1000);
  q.queue.Update(1000);
  EXPECT_TRUE(StatusSucceeded(q.queue.GetRequestStatus(h)));
  q.queue.Update(1000);
  EXPECT_EQ(q.queue.GetRequestStatus(h), Failure);
  // Its slot is free again: eight new requests find room.
  for (int i = 0; i < kPathQueueSlots; ++i) EXPECT_NE(q.Request(0.5f, 2.5f), 0u);
}

// The rule simulated by the test: every update spends at most the budget,
// slots in turn, and a slot that used the budget up goes on next update.
std::vector<int> PredictedFinishUpdates(const std::vector<int>& need, int budget) {
  // With need {5, 10} and budget 7, update 1 spends 5 on slot 0 and 2 on slot 1, update 2 spends 7
  // on slot 1 and update 3 its last 1, which gives {1, 3}. A slot that never finishes keeps -1.
  std::vector<int> left = need, finish(need.size(), -1);
  size_t head = 0;
  for (int update = 1; update < 1000; ++update) {
    int iterations = budget;
    for (size_t visit = 0; visit < need.size(); ++visit) {
      const size_t s = head % need.size();
      if (finish[s] >= 0) {
        ++head;
        continue;
      }
      const int done = std::min(iterations, left[s]);
      left[s] -= done;
      iterations -= done;
      if (left[s] == 0) finish[s] = update;
      // Leaving before the head moves is what lets the exhausted slot go first next time. If it
      // finished on the last iteration, the next update just steps over it at no cost.
      if (iterations <= 0) break;
      ++head;
    }
    bool all = true;
    for (int f : finish) all = all && f >= 0;
    if (all) break;
  }
  return finish;
}

TEST(PathQueue, EveryUpdateStaysWithinItsBudgetAndAnExhaustedSlotContinuesFirst) {
  for (int budget : {7, 16, 25, 1000}) {
    SCOPED_TRACE(budget);
    QueueOnMesh q;
    const std::vector<std::pair<float, float>> spans = {{0.5f, 30.5f}, {35.5f, 20.5f}, {10.5f, 12.5f}, {2.5f, 39.5f}};
    std::vector<int> need;
    std::vector<uint32_t> handles;
    for (const auto& s : spans) {
      need.push_back(q.IterationsOf(s.first, s.second));
      handles.push_back(q.Request(s.first, s.second));
    }
    // Free slots cost nothing, so four slots simulate the queue's eight.
    const std::vector<int> expected = PredictedFinishUpdates(need, budget);
    std::vector<int> seen(need.size(), -1);
    for (int update = 1; update <= 200; ++update) {
      q.queue.Update(budget);
      for (size_t i = 0; i < handles.size(); ++i) {
        if (seen[i] < 0 && StatusSucceeded(q.queue.GetRequestStatus(handles[i]))) {
          // The result is collected in the update that finished it, before its expiry could turn
          // the status into a failure.
          seen[i] = update;
          NavPolyRef path[256];
          int n = 0;
          q.queue.GetPathResult(handles[i], path, &n, 256);
          EXPECT_EQ(path[n - 1], q.Cell(spans[i].second, 2.5f));
        }
      }
    }
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace

}  // namespace nav_path_queue_tests

/*
 * Tests the node pool and the priority queue that a path search works on. The pool hands out one
 * node for each polygon reference from a fixed number of slots, and Clear makes the slots reusable
 * without wiping them. The queue is a binary heap of pointers to nodes ordered by total, so
 * whoever changes a queued node's total must call Modify to restore the order. The order among
 * equal totals is pinned down as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "navigation/runtime/NavNodePool.h"

namespace nav_node_pool_tests {

using namespace orrery::nav;

namespace {

TEST(NavNodePool, AFullPoolGivesNoNewNodeButStillFindsItsNodes) {
  NavNodePool pool(4, 2);
  for (NavPolyRef id = 1; id <= 4; ++id) ASSERT_NE(pool.GetNode(id), nullptr);
  EXPECT_EQ(pool.GetNode(5), nullptr);
  for (NavPolyRef id = 1; id <= 4; ++id) {
    NavNode* node = pool.FindNode(id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->id, id);
    EXPECT_EQ(pool.GetNode(id), node);
  }
}

// A reused slot gets its cost, total, flags and parent reset but keeps its old position, so a
// caller must set the position of a new node before reading it.
TEST(NavNodePool, ClearForgetsNodesThatKeepTheirDataAndNewNodesKeepTheSlotPosition) {
  NavNodePool pool(8, 4);
  NavNode* node = pool.GetNode(77);
  node->pos[0] = 1.5f;
  node->pos[2] = -2.0f;
  node->cost = 3;
  node->total = 4;
  node->SetFlags(NodeOpen);
  node->SetParentIndex(5);
  pool.Clear();
  EXPECT_EQ(pool.FindNode(77), nullptr);
  EXPECT_EQ(node->id, 77u);  // the slot still holds the old node
  NavNode* fresh = pool.GetNode(99);
  ASSERT_EQ(fresh, node);
  EXPECT_EQ(fresh->pos[0], 1.5f);
  EXPECT_EQ(fresh->pos[2], -2.0f);
  EXPECT_EQ(fresh->cost, 0.0f);
  EXPECT_EQ(fresh->total, 0.0f);
  EXPECT_EQ(fresh->GetFlags(), 0u);
  EXPECT_EQ(fresh->GetParentIndex(), 0u);
}

TEST(NavNodePool, IndicesAreOneBasedWithZeroForNone) {
  NavNodePool pool(8, 8);
  NavNode* a = pool.GetNode(10);
  NavNode* b = pool.GetNode(20);
  EXPECT_EQ(pool.GetNodeIndex(a), 1u);
  EXPECT_EQ(pool.GetNodeIndex(b), 2u);
  EXPECT_EQ(pool.GetNodeIndex(nullptr), 0u);
  EXPECT_EQ(pool.GetNodeAtIndex(2), b);
  EXPECT_EQ(pool.GetNodeAtIndex(0), nullptr);
  b->SetParentIndex(pool.GetNodeIndex(a));
  b->SetFlags(NodeClosed);
  EXPECT_EQ(b->GetParentIndex(), 1u);
  EXPECT_EQ(b->GetFlags(), NodeClosed);
}

TEST(NavNodePool, ReferenceHashWrapsInThirtyTwoBits) {
  // Worked by hand from the hash's steps for id 1.
  uint32_t a = 1;
  // The unsigned type makes overflow wrap. For a = 1 the shift gives 32768, its complement is
  // 0xFFFF7FFF, and adding 1 yields 0xFFFF8000.
  a += ~(a << 15);
  a ^= a >> 10;
  a += a << 3;
  a ^= a >> 6;
  a += ~(a << 11);
  a ^= a >> 16;
  EXPECT_EQ(HashPolyRef(1), a);
  EXPECT_NE(HashPolyRef(0xFFFFFFFFu), HashPolyRef(0));
}

TEST(NavNodeQueue, PopsInNonDecreasingTotalOrder) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> u(0, 50);
  // 300 nodes share 51 possible totals, so equal ones are certain to occur.
  std::vector<NavNode> nodes(300);
  NavNodeQueue queue(300);
  std::vector<float> totals;
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].total = static_cast<float>(u(random));
    totals.push_back(nodes[i].total);
    queue.Push(&nodes[i]);
  }
  std::sort(totals.begin(), totals.end());
  for (float want : totals) {
    ASSERT_FALSE(queue.Empty());
    EXPECT_EQ(queue.Pop()->total, want);
  }
  EXPECT_TRUE(queue.Empty());
}

TEST(NavNodeQueue, EqualTotalsFollowBubbleUpAndTrickleDown) {
  // Worked by hand: push A1 B1 C1 D0 E1. Bubble-up never passes an equal
  // parent, so the heap is [D A C B E] (D rose past B and A).
  NavNode n[5];
  const float totals[5] = {1, 1, 1, 0, 1};
  NavNodeQueue queue(5);
  for (int i = 0; i < 5; ++i) {
    n[i].total = totals[i];
    queue.Push(&n[i]);
  }
  ASSERT_EQ(queue.GetAt(0), &n[3]);
  ASSERT_EQ(queue.GetAt(1), &n[0]);
  ASSERT_EQ(queue.GetAt(2), &n[2]);
  ASSERT_EQ(queue.GetAt(3), &n[1]);
  ASSERT_EQ(queue.GetAt(4), &n[4]);
  // Pop D: E trickles from the root; children A, C are equal so A (the
  // first) moves up, then B (A's first child) moves up, E lands at 3.
  EXPECT_EQ(queue.Pop(), &n[3]);
  EXPECT_EQ(queue.GetAt(0), &n[0]);
  EXPECT_EQ(queue.GetAt(1), &n[1]);
  EXPECT_EQ(queue.GetAt(2), &n[2]);
  EXPECT_EQ(queue.GetAt(3), &n[4]);
  // After A leaves, the heap is [B E C]. Popping B moves the last entry C to the root, where E,
  // equal to it, rises past it. E therefore comes out before C although C was pushed first.
  EXPECT_EQ(queue.Pop(), &n[0]);
  EXPECT_EQ(queue.Pop(), &n[1]);
  EXPECT_EQ(queue.Pop(), &n[4]);
  EXPECT_EQ(queue.Pop(), &n[2]);
  EXPECT_EQ(queue.GetSize(), 0);
}

TEST(NavNodeQueue, ModifyAfterADecreaseResorts) {
  NavNode n[4];
  const float totals[4] = {1, 2, 3, 4};
  NavNodeQueue queue(4);
  for (int i = 0; i < 4; ++i) {
    n[i].total = totals[i];
    queue.Push(&n[i]);
  }
  n[3].total = 0.5f;
  queue.Modify(&n[3]);
  EXPECT_EQ(queue.Top(), &n[3]);
  // This node was never pushed. Its total of -1 would put it on top, so the checks below show that
  // Modify leaves the queue alone when it does not hold the node.
  NavNode outside;
  outside.total = -1;
  queue.Modify(&outside);
  EXPECT_EQ(queue.GetSize(), 4);
  EXPECT_EQ(queue.Pop(), &n[3]);
  EXPECT_EQ(queue.Pop(), &n[0]);
}

TEST(NavNodeQueue, PoppingTheLastLeavesSizeZero) {
  NavNode node;
  node.total = 3;
  NavNodeQueue queue(1);
  queue.Push(&node);
  EXPECT_EQ(queue.Pop(), &node);
  EXPECT_EQ(queue.GetSize(), 0);
  EXPECT_TRUE(queue.Empty());
}

}  // namespace

}  // namespace nav_node_pool_tests

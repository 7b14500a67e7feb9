/*
 * Checks a circular doubly linked list whose nodes live inside the items they link. The tests link
 * stack items, change the links through insert, unlink, splice and swap, and read the resulting
 * order back through Values. The head is itself a node that points at itself while the list is
 * empty, which is why inserts and unlinks can be aimed at it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "objectstore/IntrusiveList.h"

namespace orrery::intrusive_list_tests {
namespace {

struct Item {
  int value;
  IntrusiveListNode node;
};

std::vector<int> Values(IntrusiveList& list) {
  std::vector<int> values;
  list.ForEach([&](IntrusiveListNode& node) {
    // ForEach yields only the node, so the item's address is found by stepping back by the node's
    // offset within Item. This holds only for nodes that are embedded in an Item.
    const Item* item = reinterpret_cast<const Item*>(reinterpret_cast<const char*>(&node) - offsetof(Item, node));
    values.push_back(item->value);
  });
  return values;
}

TEST(IntrusiveList, InsertingBeforeTheHeadAppendsAndAfterItPrepends) {
  IntrusiveList list;
  Item a{1, {}}, b{2, {}}, c{3, {}};
  IntrusiveList::InsertBefore(list.Head(), a.node);
  list.PushBack(b.node);
  // The head sits between the last and the first item, so inserting after it puts c in front: 1, 2
  // becomes 3, 1, 2.
  IntrusiveList::InsertAfter(list.Head(), c.node);
  EXPECT_EQ(Values(list), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(list.Count(), 3u);
  IntrusiveList::InsertBefore(a.node, a.node);  // a node before itself: nothing
  EXPECT_EQ(Values(list), (std::vector<int>{3, 1, 2}));
  IntrusiveList::InsertBefore(c.node, b.node);  // moving a linked node unlinks it first
  EXPECT_EQ(Values(list), (std::vector<int>{2, 3, 1}));
}

TEST(IntrusiveList, UnlinkedNodesAreLeftAloneAndTryUnlinkSaysSo) {
  IntrusiveList list;
  Item a{1, {}}, b{2, {}};
  list.PushBack(a.node);
  list.PushBack(b.node);
  EXPECT_TRUE(a.node.TryUnlink());
  EXPECT_FALSE(a.node.IsLinked());
  EXPECT_FALSE(a.node.TryUnlink());
  a.node.Unlink();
  EXPECT_EQ(Values(list), (std::vector<int>{2}));
  // Destroying a list the crash reporter's way leaves the head unlinked too.
  list.UnlinkAll();
  EXPECT_FALSE(b.node.IsLinked());
  EXPECT_TRUE(list.Empty());
  EXPECT_TRUE(list.Head().TryUnlink());
  EXPECT_EQ(list.Head().next, nullptr);
  list.Head().previous = list.Head().next = &list.Head();  // back to an empty list for the destructor
}

TEST(IntrusiveList, SpliceMovesEveryNodeInOrderAndEmptiesTheSource) {
  IntrusiveList destination, source;
  Item a{1, {}}, b{2, {}}, c{3, {}};
  destination.PushBack(a.node);
  source.PushBack(b.node);
  source.PushBack(c.node);
  IntrusiveList::SpliceToBack(destination, source);
  EXPECT_EQ(Values(destination), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(source.Empty());
  IntrusiveList::SpliceToBack(destination, source);  // an empty source changes nothing
  EXPECT_EQ(destination.Count(), 3u);
}

TEST(IntrusiveList, SwapRepairsTheHeadOfAnEmptyList) {
  IntrusiveList full, empty;
  Item a{1, {}}, b{2, {}};
  full.PushBack(a.node);
  full.PushBack(b.node);
  IntrusiveList::Swap(full, empty);
  EXPECT_TRUE(full.Empty());
  // An empty list's head must point at itself; a plain exchange of pointers would leave it
  // pointing at the other list's head.
  EXPECT_EQ(full.Head().next, &full.Head());
  EXPECT_EQ(Values(empty), (std::vector<int>{1, 2}));
  Item c{3, {}};
  full.PushBack(c.node);
  IntrusiveList::Swap(full, empty);
  EXPECT_EQ(Values(full), (std::vector<int>{1, 2}));
  EXPECT_EQ(Values(empty), (std::vector<int>{3}));
}

}  // namespace
}  // namespace orrery::intrusive_list_tests

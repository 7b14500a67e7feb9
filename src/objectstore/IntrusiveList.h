// The intrusive doubly linked list: a sentinel head and nodes with the same
// two links, all circular. A node whose links are null is in no list; it is
// owned by the object that contains it and unlinks itself. The front of a
// list is the node after its head, the back the node before it, so inserting
// before the head appends.
#pragma once

#include <cstddef>

namespace orrery {

struct IntrusiveListNode {
  IntrusiveListNode* previous = nullptr;
  IntrusiveListNode* next = nullptr;

  IntrusiveListNode() = default;
  // Links are never copied: a copy is in no list.
  IntrusiveListNode(const IntrusiveListNode&) {}
  IntrusiveListNode& operator=(const IntrusiveListNode&) { return *this; }
  ~IntrusiveListNode() { Unlink(); }

  bool IsLinked() const { return previous != nullptr; }
  // Joins the neighbours and clears both links; an unlinked node is left
  // alone.
  void Unlink() { TryUnlink(); }
  // The same, answering whether the node was in a list.
  bool TryUnlink() {
    if (previous == nullptr) return false;
    previous->next = next;
    next->previous = previous;
    previous = nullptr;
    next = nullptr;
    return true;
  }
};

class IntrusiveList {
 public:
  IntrusiveList() { head_.previous = head_.next = &head_; }
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;
  ~IntrusiveList() { UnlinkAll(); }

  IntrusiveListNode& Head() { return head_; }
  bool Empty() const { return head_.next == &head_; }
  IntrusiveListNode* Front() { return Empty() ? nullptr : head_.next; }
  IntrusiveListNode* Back() { return Empty() ? nullptr : head_.previous; }

  // Places the node before `position` (a node in a list or a list's head),
  // unlinking it first; nothing when position is the node itself or is in no
  // list.
  static void InsertBefore(IntrusiveListNode& position, IntrusiveListNode& node) {
    if (&position == &node || position.previous == nullptr) return;
    node.Unlink();
    node.previous = position.previous;
    node.next = &position;
    position.previous->next = &node;
    position.previous = &node;
  }
  // Places the node right after `position`; with a head it becomes the front.
  static void InsertAfter(IntrusiveListNode& position, IntrusiveListNode& node) {
    if (&position == &node || position.next == nullptr) return;
    node.Unlink();
    node.next = position.next;
    node.previous = &position;
    position.next->previous = &node;
    position.next = &node;
  }
  void PushBack(IntrusiveListNode& node) { InsertBefore(head_, node); }
  void PushFront(IntrusiveListNode& node) { InsertAfter(head_, node); }

  // Clears the links of every node and empties the list.
  void UnlinkAll() {
    IntrusiveListNode* node = head_.next;
    while (node != &head_) {
      IntrusiveListNode* next = node->next;
      node->previous = node->next = nullptr;
      node = next;
    }
    head_.previous = head_.next = &head_;
  }

  size_t Count() const {
    size_t count = 0;
    for (const IntrusiveListNode* node = head_.next; node != &head_; node = node->next) ++count;
    return count;
  }

  // Moves every node of source, front to back, to the back of destination,
  // keeping their order; source ends empty.
  static void SpliceToBack(IntrusiveList& destination, IntrusiveList& source) {
    if (&destination == &source || source.Empty()) return;
    IntrusiveListNode* first = source.head_.next;
    IntrusiveListNode* last = source.head_.previous;
    IntrusiveListNode* tail = destination.head_.previous;
    tail->next = first;
    first->previous = tail;
    last->next = &destination.head_;
    destination.head_.previous = last;
    source.head_.previous = source.head_.next = &source.head_;
  }

  // Exchanges the contents of two lists; an empty list's head points to
  // itself afterwards, not to the other head.
  static void Swap(IntrusiveList& a, IntrusiveList& b) {
    if (&a == &b) return;
    IntrusiveListNode* aNext = a.head_.next;
    IntrusiveListNode* aPrevious = a.head_.previous;
    IntrusiveListNode* bNext = b.head_.next;
    IntrusiveListNode* bPrevious = b.head_.previous;
    TakeOver(a, bNext, bPrevious, &b.head_);
    TakeOver(b, aNext, aPrevious, &a.head_);
  }

  // Calls visit(IntrusiveListNode&) front to back; the visited node may
  // unlink itself.
  template <class Visit>
  void ForEach(Visit visit) {
    for (IntrusiveListNode* node = head_.next; node != &head_;) {
      IntrusiveListNode* next = node->next;
      visit(*node);
      node = next;
    }
  }

 private:
  static void TakeOver(IntrusiveList& list, IntrusiveListNode* first, IntrusiveListNode* last,
                       IntrusiveListNode* formerHead) {
    if (first == formerHead) {
      list.head_.previous = list.head_.next = &list.head_;
      return;
    }
    list.head_.next = first;
    list.head_.previous = last;
    first->previous = &list.head_;
    last->next = &list.head_;
  }

  IntrusiveListNode head_;
};

}  // namespace orrery

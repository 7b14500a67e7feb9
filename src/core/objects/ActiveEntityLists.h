// The entities that are active in the hierarchy, in two intrusive lists:
// tagged entities (tag != 0) and untagged ones. An entity is linked into one
// of them exactly while it is active; scripts and other subsystems find
// entities by tag through them. Main thread only.
#pragma once

#include <cstddef>

namespace orrery {

class EntityObject;

struct ActiveListNode {
  ActiveListNode* prev = nullptr;
  ActiveListNode* next = nullptr;
  EntityObject* owner = nullptr;

  bool IsLinked() const { return prev != nullptr; }
  // Unlinking an unlinked node does nothing.
  void Unlink() {
    if (prev == nullptr) return;
    prev->next = next;
    next->prev = prev;
    prev = nullptr;
    next = nullptr;
  }
};

class ActiveEntityList {
 public:
  ActiveEntityList() {
    head_.prev = &head_;
    head_.next = &head_;
  }
  ActiveEntityList(const ActiveEntityList&) = delete;
  ActiveEntityList& operator=(const ActiveEntityList&) = delete;

  // Links the node at the end (unlinking it first).
  void PushBack(ActiveListNode& node) {
    node.Unlink();
    node.prev = head_.prev;
    node.next = &head_;
    head_.prev->next = &node;
    head_.prev = &node;
  }
  bool Empty() const { return head_.next == &head_; }
  size_t Count() const {
    size_t count = 0;
    for (const ActiveListNode* node = head_.next; node != &head_; node = node->next) ++count;
    return count;
  }
  bool Contains(const EntityObject* entity) const {
    for (const ActiveListNode* node = head_.next; node != &head_; node = node->next)
      if (node->owner == entity) return true;
    return false;
  }
  // Calls visit(EntityObject*) front to back.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const ActiveListNode* node = head_.next; node != &head_;) {
      const ActiveListNode* next = node->next;
      visit(node->owner);
      node = next;
    }
  }

 private:
  ActiveListNode head_;
};

ActiveEntityList& GetTaggedActiveEntities();
ActiveEntityList& GetUntaggedActiveEntities();

}  // namespace orrery

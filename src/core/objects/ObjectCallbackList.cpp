/*
 * Builds callback lists from the nodes of one process-wide pool, which is made on first use and
 * never deleted. The caller owns the head pointer: it must store what Add and Remove return, and
 * forget its head after Clear.
 */
#include "core/objects/ObjectCallbackList.h"

#include "core/memory/AllocationLabel.h"
#include "core/memory/FixedBlockPool.h"

namespace orrery {

namespace {

FixedBlockPool& NodePool() {
  static auto* pool = new FixedBlockPool("object callbacks", ObjectCallbackList::kNodeBytes,
                                         ObjectCallbackList::kPoolBlockBytes, kLabelCallbackList);
  return *pool;
}

}  // namespace

ObjectCallbackNode* ObjectCallbackList::Add(ObjectCallbackNode* head, ObjectCallback function, void* userData) {
  auto* node = static_cast<ObjectCallbackNode*>(NodePool().AllocateElement());
  if (node == nullptr) return head;
  node->userData = userData;
  node->next = head;
  node->function = function;
  return node;
}

ObjectCallbackNode* ObjectCallbackList::Remove(ObjectCallbackNode* head, ObjectCallback function, void* userData) {
  // link addresses the pointer that leads to the current node, so unlinking the first node
  // rewrites head itself and needs no special case.
  ObjectCallbackNode** link = &head;
  for (ObjectCallbackNode* node = head; node != nullptr; node = node->next) {
    if (node->function == function && node->userData == userData) {
      *link = node->next;
      NodePool().Free(node);
      break;
    }
    link = &node->next;
  }
  return head;
}

void ObjectCallbackList::Clear(ObjectCallbackNode* head) {
  while (head != nullptr) {
    ObjectCallbackNode* next = head->next;
    NodePool().Free(head);
    head = next;
  }
}

void ObjectCallbackList::Invoke(const ObjectCallbackNode* head, ObjectBase* object, int32_t eventCode) {
  for (const ObjectCallbackNode* node = head; node != nullptr;) {
    // Read before the call so that a callback may remove its own node; it must not remove the one
    // after it.
    const ObjectCallbackNode* next = node->next;
    if (node->function != nullptr) node->function(node->userData, object, eventCode);
    node = next;
  }
}

}  // namespace orrery

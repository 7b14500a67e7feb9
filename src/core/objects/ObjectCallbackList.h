// A singly linked list of {function, user data} callbacks that an object
// holds as a head pointer and invokes with an event code. Nodes come from
// one process-wide block pool (label 47), so adding and removing callbacks
// allocates nothing in steady state. Not locked: its users are main-thread
// renderer code.
#pragma once

#include <cstdint>

namespace orrery {

class ObjectBase;

using ObjectCallback = void (*)(void* userData, ObjectBase* object, int32_t eventCode);

struct ObjectCallbackNode {
  void* userData;
  ObjectCallbackNode* next;
  ObjectCallback function;
};

class ObjectCallbackList {
 public:
  // Pool geometry: one node per element (three pointers on this platform).
  static constexpr uint32_t kNodeBytes = sizeof(ObjectCallbackNode);
  static constexpr uint32_t kPoolBlockBytes = 4096;

  // A new node in front; returns the new head (the old one when no node
  // could be had).
  static ObjectCallbackNode* Add(ObjectCallbackNode* head, ObjectCallback function, void* userData);
  // Frees the first node with that function and user data; returns the new
  // head.
  static ObjectCallbackNode* Remove(ObjectCallbackNode* head, ObjectCallback function, void* userData);
  // Frees every node.
  static void Clear(ObjectCallbackNode* head);
  // function(userData, object, eventCode) for every node, front to back.
  static void Invoke(const ObjectCallbackNode* head, ObjectBase* object, int32_t eventCode);
};

}  // namespace orrery

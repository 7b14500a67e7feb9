#include "core/objects/BehaviourCallbackRegistry.h"

#include "core/objects/BehaviourBase.h"

namespace orrery {

namespace {

BehaviourCallbackRegistry* gUpdateRegistry = nullptr;
BehaviourCallbackRegistry* gFixedUpdateRegistry = nullptr;
BehaviourCallbackRegistry* gLateUpdateRegistry = nullptr;
BehaviourCallbackRegistry* gPreRenderUpdateRegistry = nullptr;

}  // namespace

void BehaviourCallbackRegistry::NodeList::PushBack(BehaviourCallbackNode& node) {
  node.Unlink();
  node.prev = head.prev;
  node.next = &head;
  head.prev->next = &node;
  head.prev = &node;
}

void BehaviourCallbackRegistry::NodeList::SpliceBack(NodeList& other) {
  if (other.Empty()) return;
  BehaviourCallbackNode* first = other.head.next;
  BehaviourCallbackNode* last = other.head.prev;
  other.head.next = &other.head;
  other.head.prev = &other.head;
  first->prev = head.prev;
  head.prev->next = first;
  last->next = &head;
  head.prev = last;
}

void BehaviourCallbackRegistry::NodeList::Clear() {
  while (!Empty()) head.next->Unlink();
}

int32_t BehaviourCallbackRegistry::NodeList::Count() const {
  int32_t count = 0;
  for (const BehaviourCallbackNode* node = head.next; node != &head; node = node->next) ++count;
  return count;
}

BehaviourCallbackRegistry::~BehaviourCallbackRegistry() = default;

void BehaviourCallbackRegistry::Add(BehaviourCallbackNode& node, int32_t key) {
  lists_[key].pending.PushBack(node);
}

void BehaviourCallbackRegistry::Run() {
  for (auto& [key, lists] : lists_) lists.active.SpliceBack(lists.pending);
  // Keys added by a call during the run are reached in order; their nodes
  // wait in the pending lists until the next run.
  for (auto& [key, lists] : lists_) {
    NodeList waiting;
    waiting.SpliceBack(lists.active);
    while (!waiting.Empty()) {
      BehaviourCallbackNode* node = waiting.head.next;
      lists.active.PushBack(*node);
      if (node->owner != nullptr) (node->owner->*tick_)();
    }
  }
}

int32_t BehaviourCallbackRegistry::CountNodes() const {
  int32_t count = 0;
  for (const auto& [key, lists] : lists_) count += lists.active.Count() + lists.pending.Count();
  return count;
}

BehaviourCallbackRegistry* GetUpdateRegistry() { return gUpdateRegistry; }
BehaviourCallbackRegistry* GetFixedUpdateRegistry() { return gFixedUpdateRegistry; }
BehaviourCallbackRegistry* GetLateUpdateRegistry() { return gLateUpdateRegistry; }
BehaviourCallbackRegistry* GetPreRenderUpdateRegistry() { return gPreRenderUpdateRegistry; }

void CreateBehaviourRegistries() {
  if (gUpdateRegistry == nullptr) gUpdateRegistry = new BehaviourCallbackRegistry(&BehaviourBase::TickFrame);
  if (gFixedUpdateRegistry == nullptr) gFixedUpdateRegistry = new BehaviourCallbackRegistry(&BehaviourBase::TickFixed);
  if (gLateUpdateRegistry == nullptr) gLateUpdateRegistry = new BehaviourCallbackRegistry(&BehaviourBase::TickLate);
  if (gPreRenderUpdateRegistry == nullptr)
    gPreRenderUpdateRegistry = new BehaviourCallbackRegistry(&BehaviourBase::TickFrame);
}

void DestroyBehaviourRegistries() {
  for (BehaviourCallbackRegistry** registry :
       {&gUpdateRegistry, &gFixedUpdateRegistry, &gLateUpdateRegistry, &gPreRenderUpdateRegistry}) {
    delete *registry;
    *registry = nullptr;
  }
}

}  // namespace orrery

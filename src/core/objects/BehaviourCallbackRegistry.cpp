#include "core/objects/BehaviourCallbackRegistry.h"

#include "core/objects/BehaviourBase.h"

namespace orrery {

namespace {

BehaviourCallbackRegistry* gUpdateRegistry = nullptr;
BehaviourCallbackRegistry* gFixedUpdateRegistry = nullptr;
BehaviourCallbackRegistry* gLateUpdateRegistry = nullptr;
BehaviourCallbackRegistry* gPreRenderUpdateRegistry = nullptr;

}  // namespace

void BehaviourCallbackRegistry::Append(BehaviourCallbackSlots& list, BehaviourCallbackNode& node) {
  node.Unlink();
  node.list = &list;
  node.index = list.nodes.size();
  list.nodes.push_back(&node);
}

void BehaviourCallbackRegistry::Compact(BehaviourCallbackSlots& list) {
  size_t kept = 0;
  for (BehaviourCallbackNode* node : list.nodes) {
    if (node == nullptr) continue;
    node->index = kept;
    list.nodes[kept++] = node;
  }
  list.nodes.resize(kept);
  list.holes = 0;
}

void BehaviourCallbackRegistry::Release(BehaviourCallbackSlots& list) {
  for (BehaviourCallbackNode* node : list.nodes)
    if (node != nullptr) node->list = nullptr;
  list.nodes.clear();
  list.holes = 0;
}

BehaviourCallbackRegistry::~BehaviourCallbackRegistry() {
  for (auto& [key, lists] : lists_) {
    Release(lists.active);
    Release(lists.pending);
  }
}

void BehaviourCallbackRegistry::Add(BehaviourCallbackNode& node, int32_t key) {
  Append(lists_[key].pending, node);
}

void BehaviourCallbackRegistry::Run() {
  for (auto& [key, lists] : lists_) {
    // Holes are closed up once they are a quarter of the list (never under a
    // run in progress, whose positions they are), so that a behaviour that
    // leaves does not cost a pass over the others.
    if (running_ == 0 && lists.active.holes * 4 > lists.active.nodes.size()) Compact(lists.active);
    for (BehaviourCallbackNode* node : lists.pending.nodes)
      if (node != nullptr) {
        node->list = &lists.active;
        node->index = lists.active.nodes.size();
        lists.active.nodes.push_back(node);
      }
    lists.pending.nodes.clear();
    lists.pending.holes = 0;
  }
  // Keys added by a call during the run are reached in order; their nodes
  // wait in the pending lists until the next run. A node that leaves during
  // the run leaves a hole, which is skipped.
  running_ += 1;
  for (auto& [key, lists] : lists_) {
    const std::vector<BehaviourCallbackNode*>& nodes = lists.active.nodes;
    const size_t count = nodes.size();
    for (size_t i = 0; i < count && i < nodes.size(); ++i) {
      // The behaviours live wherever they were made: start fetching a few
      // ahead while this one runs.
      if (i + 4 < nodes.size()) __builtin_prefetch(nodes[i + 4]);
      BehaviourCallbackNode* node = nodes[i];
      if (node != nullptr && node->owner != nullptr) (node->owner->*tick_)();
    }
  }
  running_ -= 1;
}

int32_t BehaviourCallbackRegistry::CountNodes() const {
  int32_t count = 0;
  for (const auto& [key, lists] : lists_) {
    count += static_cast<int32_t>(lists.active.nodes.size() - lists.active.holes);
    count += static_cast<int32_t>(lists.pending.nodes.size() - lists.pending.holes);
  }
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

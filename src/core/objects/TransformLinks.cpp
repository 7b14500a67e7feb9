/*
 * Answers parent and child questions about a transform by calling through an installed table of
 * function pointers, and gives null or 0 when the table, the entry or the transform is null.
 */
#include "core/objects/TransformLinks.h"

#include <atomic>

namespace orrery {

namespace {

std::atomic<const TransformLinkHooks*> gTransformHooks{nullptr};

}  // namespace

void SetTransformLinkHooks(const TransformLinkHooks* hooks) {
  // The release store pairs with the acquire loads in the getters, so a thread that sees the
  // pointer also sees the table filled in before.
  gTransformHooks.store(hooks, std::memory_order_release);
}

ComponentBase* GetParentTransform(ComponentBase* transform) {
  const TransformLinkHooks* hooks = gTransformHooks.load(std::memory_order_acquire);
  if (transform == nullptr || hooks == nullptr || hooks->getParent == nullptr) return nullptr;
  return hooks->getParent(transform);
}

int32_t GetChildTransformCount(ComponentBase* transform) {
  const TransformLinkHooks* hooks = gTransformHooks.load(std::memory_order_acquire);
  if (transform == nullptr || hooks == nullptr || hooks->getChildCount == nullptr) return 0;
  return hooks->getChildCount(transform);
}

ComponentBase* GetChildTransform(ComponentBase* transform, int32_t index) {
  const TransformLinkHooks* hooks = gTransformHooks.load(std::memory_order_acquire);
  if (transform == nullptr || hooks == nullptr || hooks->getChild == nullptr) return nullptr;
  return hooks->getChild(transform, index);
}

}  // namespace orrery

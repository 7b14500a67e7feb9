// Depth-first walks over a transform's subtree without recursion, so a deep
// hierarchy cannot exhaust the call stack. The first 64 levels live on the
// stack; deeper levels spill into a vector.
#pragma once

#include <cstdint>
#include <vector>

#include "core/transform/TransformComponent.h"

namespace orrery {

// Calls visit(descendant) for every descendant of root, parents before their
// children, children in list order; when visit returns false, the
// descendant's own descendants are passed over. Children are resolved as
// they are reached and the counts are read again at every step, so a visit
// may change the lists it has not reached yet.
template <class Visit>
void ForEachDescendantPruned(TransformComponent* root, Visit&& visit) {
  // Most transforms are leaves: no walk to set up.
  if (root->GetChildCount() == 0) return;
  struct Frame {
    TransformComponent* transform;
    int32_t next;
  };
  constexpr int32_t kInlineFrames = 64;
  Frame inlineFrames[kInlineFrames];
  std::vector<Frame> spilled;
  int32_t depth = 0;
  auto push = [&](TransformComponent* transform) {
    if (depth < kInlineFrames) {
      inlineFrames[depth] = Frame{transform, 0};
    } else if (static_cast<size_t>(depth - kInlineFrames) < spilled.size()) {
      spilled[static_cast<size_t>(depth - kInlineFrames)] = Frame{transform, 0};
    } else {
      spilled.push_back(Frame{transform, 0});
    }
    ++depth;
  };
  auto top = [&]() -> Frame& {
    const int32_t index = depth - 1;
    return index < kInlineFrames ? inlineFrames[index] : spilled[static_cast<size_t>(index - kInlineFrames)];
  };
  push(root);
  while (depth > 0) {
    Frame& frame = top();
    if (frame.next >= frame.transform->GetChildCount()) {
      --depth;
      continue;
    }
    TransformComponent* child = frame.transform->GetChild(frame.next++);
    if (child == nullptr) continue;
    if (!visit(child)) continue;
    // A leaf needs no frame of its own.
    if (child->GetChildCount() != 0) push(child);
  }
}

// Calls visit(descendant) for every descendant of root, parents before their
// children, children in list order.
template <class Visit>
void ForEachDescendant(TransformComponent* root, Visit&& visit) {
  ForEachDescendantPruned(root, [&](TransformComponent* descendant) {
    visit(descendant);
    return true;
  });
}

}  // namespace orrery

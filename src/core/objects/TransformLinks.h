// What the entity needs of the transform component (class 4): the parent
// transform and the child transforms of a transform. The transform
// component installs these hooks when its class is set up; until then every
// transform answers "no parent, no children", so activity stops at each
// entity.
#pragma once

#include <cstdint>

namespace orrery {

class ComponentBase;

struct TransformLinkHooks {
  // The parent transform, or null.
  ComponentBase* (*getParent)(ComponentBase* transform) = nullptr;
  int32_t (*getChildCount)(ComponentBase* transform) = nullptr;
  // The child transform at the index (resolved), or null.
  ComponentBase* (*getChild)(ComponentBase* transform, int32_t index) = nullptr;
};

// Installs the hooks (the structure must outlive the run); null removes them.
void SetTransformLinkHooks(const TransformLinkHooks* hooks);

ComponentBase* GetParentTransform(ComponentBase* transform);
int32_t GetChildTransformCount(ComponentBase* transform);
ComponentBase* GetChildTransform(ComponentBase* transform, int32_t index);

}  // namespace orrery

// What the geometry renderers' table calls beyond one native operation: the
// skinned renderer's bone list and root bone as script objects, and the
// finite-bounds check.
#pragma once

#include <vector>

#include "core/math/Bounds.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class SkinnedRendererComponent;
class TransformComponent;

// The bones in skin order; a bone that no longer resolves is null.
std::vector<TransformComponent*> SkinnedBonesForScript(SkinnedRendererComponent& renderer);
void SetSkinnedBonesForScript(SkinnedRendererComponent& renderer, const std::vector<TransformComponent*>& bones);
TransformComponent* ResolveSkinnedRootBone(SkinnedRendererComponent& renderer);
bool IsFiniteBox(const CenterExtentBox& box);

}  // namespace orrery

/*
 * Translates a skinned renderer's bones between stored object references and transform pointers,
 * and tests boxes for finite numbers. Instance id 0 stands for no bone in both directions.
 */
#include "bindings/GeometryRenderersHelpers.h"

#include <cmath>

#include "core/objects/ObjectRef.h"
#include "core/transform/TransformComponent.h"
#include "mesh/SkinnedRendererComponent.h"

namespace orrery {

std::vector<TransformComponent*> SkinnedBonesForScript(SkinnedRendererComponent& renderer) {
  std::vector<TransformComponent*> bones;
  bones.reserve(renderer.GetBones().size());
  for (const ObjectRef& bone : renderer.GetBones()) {
    // Id 0 is not looked up, and an empty slot still adds a null, so each bone keeps the index the
    // skin refers to.
    ObjectBase* object = bone.instanceId != 0 ? bone.Resolve() : nullptr;
    bones.push_back(ObjectCast<TransformComponent>(object));
  }
  return bones;
}

void SetSkinnedBonesForScript(SkinnedRendererComponent& renderer, const std::vector<TransformComponent*>& bones) {
  std::vector<ObjectRef> references;
  references.reserve(bones.size());
  // A null bone is stored as id 0 instead of being dropped, so a list read by
  // SkinnedBonesForScript can be written back with its slots in place.
  for (TransformComponent* bone : bones) references.emplace_back(bone != nullptr ? bone->GetInstanceId() : 0);
  renderer.SetBones(references.data(), static_cast<int32_t>(references.size()));
}

TransformComponent* ResolveSkinnedRootBone(SkinnedRendererComponent& renderer) {
  ObjectRef root(renderer.GetRootBoneRef());
  ObjectBase* object = root.instanceId != 0 ? root.Resolve() : nullptr;
  return ObjectCast<TransformComponent>(object);
}

// A single NaN or infinity in any axis of the centre or extent fails the box.
bool IsFiniteBox(const CenterExtentBox& box) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(box.center[i]) || !std::isfinite(box.extent[i])) return false;
  }
  return true;
}

}  // namespace orrery

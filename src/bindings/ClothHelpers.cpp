/*
 * Gives scripts copies of a cloth's live vertices and normals, resolves ids to meshes and
 * colliders, and checks push modes. Ids are resolved on each call and no pointer is kept here.
 */
#include "bindings/ClothHelpers.h"

#include <algorithm>

#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "physics/ClothComponentBase.h"
#include "physics/ColliderBase.h"
#include "physics/SimulatedClothComponent.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

namespace {

std::vector<Vector3> FirstOf(const std::vector<Vector3>& all, uint32_t count) {
  // Takes the smaller of the two sizes: a count of 100 over 150 entries copies 100, while a count
  // of 200 copies all 150 and never reads past the end.
  const size_t n = std::min<size_t>(count, all.size());
  return std::vector<Vector3>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::vector<Vector3> ClothVerticesForScript(const ClothComponentBase& cloth) {
  if (cloth.GetSimCloth() == nullptr) return {};
  return FirstOf(cloth.GetSimulationPositions(), cloth.GetSimulatedVertexCount());
}

std::vector<Vector3> ClothNormalsForScript(const ClothComponentBase& cloth) {
  if (cloth.GetSimCloth() == nullptr) return {};
  return FirstOf(cloth.GetNormals(), cloth.GetSimulatedVertexCount());
}

MeshAsset* ClothMeshOf(const SimulatedClothComponent& cloth) {
  // An id that resolves to another class gives null through the cast.
  return dynamic_cast<MeshAsset*>(ResolveHandle(cloth.mesh.instanceId));
}

ColliderBase* ColliderOfId(InstanceId id) { return dynamic_cast<ColliderBase*>(ResolveHandle(id)); }

bool IsClothPushMode(int32_t mode) {
  return mode == kSimForce || mode == kSimImpulse || mode == kSimVelocityChange || mode == kSimAcceleration;
}

}  // namespace orrery

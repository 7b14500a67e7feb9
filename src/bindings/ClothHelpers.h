// What the rows of the cloth bindings call beyond one native operation: the
// cloth's current vertices and normals (as many as the cloth has now, not
// the room its buffers keep for tearing) and the checks of a push.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"
#include "core/objects/ObjectRef.h"

namespace orrery {

class ClothComponentBase;
class ColliderBase;
class MeshAsset;
class SimulatedClothComponent;

// Copies of the current simulation vertices and normals; empty while the
// cloth has none (no mesh, or none made yet).
std::vector<Vector3> ClothVerticesForScript(const ClothComponentBase& cloth);
std::vector<Vector3> ClothNormalsForScript(const ClothComponentBase& cloth);

// The mesh the cloth is made from, when its reference names a mesh.
MeshAsset* ClothMeshOf(const SimulatedClothComponent& cloth);

// The collider the id names; null for none, one that is gone, or an object
// of another class.
ColliderBase* ColliderOfId(InstanceId id);

// The push modes a cloth takes: force 0, impulse 1, velocity change 2,
// acceleration 5.
bool IsClothPushMode(int32_t mode);

}  // namespace orrery

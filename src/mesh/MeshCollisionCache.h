// The per-mesh cache of collision meshes shared by the colliders of a mesh.
//
// The physics subsystem fills the slots (it cooks the mesh on first use)
// and installs the release hook that frees what they hold; without physics
// the slots stay empty and releasing frees nothing.
#pragma once

#include <cstdint>

namespace orrery {

struct MeshCollisionCache;
// Frees what a cache's slots hold; installed by the physics subsystem.
using MeshCollisionReleaseHook = void (*)(MeshCollisionCache& cache);
inline MeshCollisionReleaseHook& MeshCollisionReleaseHookSlot() {
  static MeshCollisionReleaseHook hook = nullptr;
  return hook;
}

struct MeshCollisionCache {
  void* convex = nullptr;    // the physics engine's convex mesh
  void* triangle = nullptr;  // the physics engine's triangle mesh
  uint8_t dirty = 0;

  bool HoldsAnything() const { return convex != nullptr || triangle != nullptr; }
  // The mesh changed after the cached meshes were made.
  void MarkDirty() {
    if (HoldsAnything()) dirty = 1;
  }
  // A cache that holds anything becomes dirty unless mode has bit 1.
  void AfterLoad(int32_t mode) {
    if (HoldsAnything() && (mode & 1) == 0) dirty = 1;
  }
  void Release() {
    if (HoldsAnything() && MeshCollisionReleaseHookSlot() != nullptr) MeshCollisionReleaseHookSlot()(*this);
    convex = nullptr;
    triangle = nullptr;
  }
};

}  // namespace orrery

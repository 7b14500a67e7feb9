// The per-mesh cache of collision meshes shared by the colliders of a mesh.
//
// Seam: collision geometry is built and cooked with the physics subsystem.
// Until then the cache holds nothing: the slots stay empty, marking dirty
// and the after-load step only keep the flag, and releasing frees nothing.
// The physics subsystem fills the slots through its own hooks.
#pragma once

#include <cstdint>

namespace orrery {

struct MeshCollisionCache {
  void* convex = nullptr;    // the physics SDK's convex mesh, or a cooked stream before AfterLoad
  void* triangle = nullptr;  // the physics SDK's triangle mesh, or a cooked stream before AfterLoad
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
    convex = nullptr;
    triangle = nullptr;
  }
};

}  // namespace orrery

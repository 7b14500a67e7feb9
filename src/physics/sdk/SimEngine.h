// The simulation layer's engine object (SimulationLayer.h describes the layer).
#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class SimEngine {
 public:
  // Null when the version word is not kSimVersionWord or either object is
  // missing.
  static SimEngine* Create(uint32_t versionWord, SimAllocator* allocator, SimOutputStream* output,
                           const SimEngineDesc& desc);
  // Releases every scene still alive, then the engine.
  void Release();

  SimScene* CreateScene(const SimSceneDesc& desc);
  void ReleaseScene(SimScene* scene);
  const std::vector<SimScene*>& GetScenes() const { return scenes_; }

  // False (reported) for numbers outside 0..127 and for values the
  // parameter cannot take (not finite; offsets and speeds not above 0;
  // sleep speeds below 0); the parameter then keeps its value.
  bool SetParameter(int32_t number, float value);
  // 0 for numbers outside 0..127.
  float GetParameter(int32_t number) const;

  // --- Meshes (SimMesh.cpp) ---
  // Cooking: the mesh written into `out` as Bullet's serialised shape (a
  // ".bullet" image: header, the shape's chunk, its arrays and Bullet's type
  // description), docs/cooked-collision-meshes.md. False (reported) for
  // points that are not finite, indices past the points, no triangles, or a
  // hull without volume.
  bool CookTriangleMesh(const SimTriangleMeshDesc& desc, SimStream& out);
  bool CookConvexMesh(const SimConvexMeshDesc& desc, SimStream& out);
  // Reads a cooked mesh from the stream's readable bytes; null (reported)
  // when they do not parse as a cooked mesh of that kind or describe an
  // unusable one.
  SimTriangleMesh* CreateTriangleMesh(SimStream& in);
  SimConvexMesh* CreateConvexMesh(SimStream& in);
  // Refused (reported) while shapes use the mesh.
  bool ReleaseTriangleMesh(SimTriangleMesh* mesh);
  bool ReleaseConvexMesh(SimConvexMesh* mesh);
  // Whether the mesh is one of this engine's (not released).
  bool HoldsTriangleMesh(const void* mesh) const;
  bool HoldsConvexMesh(const void* mesh) const;
  uint32_t GetTriangleMeshCount() const { return static_cast<uint32_t>(triangleMeshes_.size()); }
  uint32_t GetConvexMeshCount() const { return static_cast<uint32_t>(convexMeshes_.size()); }

  // --- Heightfields (SimHeightfield.cpp) ---
  // Null (reported) for a description SimHeightfield refuses.
  SimHeightfield* CreateHeightfield(const SimHeightfieldDesc& desc);
  // Refused (reported) while shapes use it.
  bool ReleaseHeightfield(SimHeightfield* heightfield);
  bool HoldsHeightfield(const void* heightfield) const;
  uint32_t GetHeightfieldCount() const { return static_cast<uint32_t>(heightfields_.size()); }

  const SimEngineDesc& GetDesc() const { return desc_; }
  SimAllocator& GetAllocator() const { return *allocator_; }
  SimOutputStream& Output() const { return *output_; }
  void ReportError(int32_t code, const char* message, const char* file, int32_t line) const;

 private:
  SimEngine(SimAllocator* allocator, SimOutputStream* output, const SimEngineDesc& desc);
  ~SimEngine();

  SimAllocator* allocator_;
  SimOutputStream* output_;
  SimEngineDesc desc_;
  float parameters_[kSimParameterCount] = {};
  std::vector<SimScene*> scenes_;
  std::vector<SimTriangleMesh*> triangleMeshes_;
  std::vector<SimConvexMesh*> convexMeshes_;
  std::vector<SimHeightfield*> heightfields_;
};

// How many blocks the physics engine's own code (its arrays, trees and
// pools) has taken on the calling thread outside binding entries, since the
// thread started. A world whose population grows (bodies scripts add) grows
// them; a steady world takes none.
uint64_t PhysicsEngineBlocksOfThisThread();

}  // namespace orrery

// What the cloth renderer reads of the cloth on its entity. The cloth
// components belong to physics, which sits above the mesh renderers: they
// offer their arrays through this interface, and physics installs the
// lookup that finds an entity's cloth at start-up. Without it no entity has
// a cloth and the renderer draws nothing.
//
// Main thread only (the cloth's arrays are read while no cloth step runs).
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"

namespace orrery {

class EntityObject;

// The cloth's render arrays: `positions` and `normals` hold
// `positionCount` entries each (their capacity, torn vertices included);
// the other channels count as present only when they hold as many. The
// renderer may grow `colors` (with white) to the position count.
struct ClothRenderArrays {
  const Vector3* positions = nullptr;
  const Vector3* normals = nullptr;
  uint32_t positionCount = 0;
  std::vector<ColorRGBA32>* colors = nullptr;
  const Vector2* uv0 = nullptr;
  uint32_t uv0Count = 0;
  const Vector2* uv1 = nullptr;
  uint32_t uv1Count = 0;
  const Vector4* tangents = nullptr;
  uint32_t tangentCount = 0;
  const uint16_t* indices = nullptr;
  // What to draw: the first `vertexCount` vertices and `indexCount`
  // indices (never more than the arrays hold).
  uint32_t vertexCount = 0;
  uint32_t indexCount = 0;
};

class ClothRenderSource {
 public:
  // Whether the simulation delivered vertices the render arrays have not
  // taken over yet.
  virtual bool HasPendingClothData() const = 0;
  // Takes the delivered vertices into the render arrays and clears the
  // pending mark.
  virtual void TakeOverClothData() = 0;
  // The vertices the simulation holds (0 before the cloth exists).
  virtual uint32_t GetSimulatedVertexCount() const = 0;
  virtual ClothRenderArrays GetClothRenderArrays() = 0;
  // A renderer that shows the cloth became hidden (true) or visible again
  // (false).
  virtual void AddPauseReason(bool add) = 0;

 protected:
  ~ClothRenderSource() = default;
};

using ClothRenderSourceLookup = ClothRenderSource* (*)(EntityObject& entity);
void SetClothRenderSourceLookup(ClothRenderSourceLookup lookup);
// The entity's cloth, or null (also before physics installed the lookup).
ClothRenderSource* FindClothRenderSource(EntityObject& entity);

}  // namespace orrery

#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

// A convex mesh the engine made from a cooked stream: the hull's points,
// and its volume, centroid and inertia (for a mass of 1, about the
// centroid, on the mesh's axes).
class SimConvexMesh {
 public:
  uint32_t GetPointCount() const { return static_cast<uint32_t>(points_.size()); }
  const std::vector<Vector3>& GetPoints() const { return points_; }
  float GetVolume() const { return volume_; }
  Vector3 GetCentroid() const { return centroid_; }
  Vector3 GetUnitInertia() const { return unitInertia_; }
  uint32_t GetShapeCount() const { return shapeCount_; }

 private:
  friend class SimEngine;
  friend class SimShape;
  friend struct SimInternals;
  SimConvexMesh() = default;
  std::vector<Vector3> points_;
  float volume_ = 0.0f;
  Vector3 centroid_ = Vector3::Zero();
  Vector3 unitInertia_ = Vector3::Zero();
  uint32_t shapeCount_ = 0;
};

}  // namespace orrery

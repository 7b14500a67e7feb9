#pragma once

#include <cstdint>
#include <vector>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

// A triangle mesh the engine made from a cooked stream: its points and
// triangles, and Bullet's mesh and bounding-volume tree that every shape
// made from it shares.
class SimTriangleMesh {
 public:
  uint32_t GetPointCount() const { return static_cast<uint32_t>(points_.size()); }
  uint32_t GetTriangleCount() const { return static_cast<uint32_t>(indices_.size() / 3); }
  const std::vector<Vector3>& GetPoints() const { return points_; }
  const std::vector<int32_t>& GetIndices() const { return indices_; }
  // Shapes made from the mesh and not yet released.
  uint32_t GetShapeCount() const { return shapeCount_; }
  // Hits on the mesh name triangles and barycentric weights of the mesh
  // its points came from: `sourceTriangles[k]` is the number there of
  // triangle k (an empty list, or one of another length: the same
  // numbers), and with `reversedWinding` the triangles here turn the other
  // way (their second and third corners exchanged).
  void SetSourceTriangles(std::vector<uint32_t> sourceTriangles, bool reversedWinding);
  uint32_t GetSourceTriangle(uint32_t triangle) const {
    return triangle < sourceTriangles_.size() ? sourceTriangles_[triangle] : triangle;
  }
  bool HasReversedWinding() const { return reversedWinding_; }

 private:
  friend class SimEngine;
  friend class SimShape;
  friend struct SimInternals;
  SimTriangleMesh() = default;
  ~SimTriangleMesh();
  std::vector<Vector3> points_;
  std::vector<int32_t> indices_;
  std::vector<uint32_t> sourceTriangles_;
  bool reversedWinding_ = false;
  btTriangleIndexVertexArray* array_ = nullptr;
  btOptimizedBvh* tree_ = nullptr;
  uint32_t shapeCount_ = 0;
};

}  // namespace orrery

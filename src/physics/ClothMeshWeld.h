// Welding a mesh into a cloth's simulation mesh: vertices at identical
// positions (split by the mesh only for their texture coordinates, normals
// or colours) become one simulation vertex, so that the cloth holds
// together along those seams. The weld map names, for every mesh vertex,
// its simulation vertex; welded vertices are numbered in the order of their
// first mesh vertex.
//
// The mesh is content: the counts and indices are checked before they size
// or index anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/math/Vector3.h"

namespace orrery {

struct ClothWeld {
  std::vector<Vector3> points;      // one per simulation vertex
  std::vector<uint16_t> indices;    // the triangles over the simulation vertices, three each
  std::vector<uint16_t> weldMap;    // per mesh vertex: its simulation vertex
  std::vector<uint32_t> firstMeshVertex;  // per simulation vertex: the first mesh vertex welded into it
};

// False with the reason in `error` when a point is not finite, the index
// count is not a multiple of 3, an index is past the points, or more than
// 65536 simulation vertices would be left (the cloth's indices are 16-bit).
bool WeldClothMesh(std::span<const Vector3> points, std::span<const uint32_t> indices, ClothWeld& out,
                   std::string& error);

}  // namespace orrery

// The index lists of a terrain patch mesh (17 x 17 vertices, vertex
// v(x, y) = 17 x + y): one variant for each of the 16 combinations of
// full-resolution and stitched edges. A stitched edge uses only every second
// vertex, so that it meets a neighbour drawn at half the resolution without
// a crack. Each variant is built on first request, turned into one triangle
// strip of 16-bit indices and kept for the life of the program.
//
// Edge flags (a set bit is a full-resolution edge, a clear bit a stitched
// one): 1 the edge x = 0, 2 the edge x = 16, 4 the edge y = 16, 8 the edge
// y = 0; only the low four bits of a request count.
//
// Main thread only: the cache has no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MeshTypes.h"

namespace orrery {

class MeshAsset;

inline constexpr int32_t kPatchEdgeLeft = 1;    // x = 0
inline constexpr int32_t kPatchEdgeRight = 2;   // x = 16
inline constexpr int32_t kPatchEdgeTop = 4;     // y = 16
inline constexpr int32_t kPatchEdgeBottom = 8;  // y = 0
inline constexpr int32_t kPatchEdgesFull = 15;
inline constexpr int32_t kPatchIndexVariantCount = 16;
// The flags SetPatchIndices hands the mesh: 16-bit source indices, and
// sub-mesh 0 covers every vertex with the mesh's bounds.
inline constexpr uint32_t kPatchIndexFlags = 0x11;

// One cached variant: a single strip, or (when the stripifier could not make
// one strip of the list) the triangle list itself.
struct PatchIndexVariant {
  std::vector<uint16_t> indices;
  MeshTopology topology = kMeshTriangleStrip;
};

class PatchIndexBuilder {
 public:
  // The variant's indices; count gets their number. The topology is a strip
  // unless the variant fell back to its triangle list (see GetVariant).
  static const uint16_t* GetStrip(int32_t flags, int32_t& count);
  static const PatchIndexVariant& GetVariant(int32_t flags);
  // The triangle list of a variant, three vertex numbers per triangle, every
  // triangle with the same orientation.
  static void BuildTriangleList(int32_t flags, std::vector<uint32_t>& triangles);
  // A variant from a triangle list: its one strip, or the list drawn as
  // triangles when the stripifier does not give exactly one strip (reported
  // once, naming `what`). A patch never silently loses its indices.
  static PatchIndexVariant MakeVariant(const std::vector<uint32_t>& triangles, const char* what);
};

// Sets the variant as sub-mesh 0 of the patch mesh (16-bit source, covering
// every vertex with the mesh bounds). False when the mesh refused it.
bool SetPatchIndices(MeshAsset& mesh, int32_t flags);

}  // namespace orrery

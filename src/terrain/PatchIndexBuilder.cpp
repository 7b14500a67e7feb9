/*
 * Builds the index data that lets a terrain patch be drawn with any mix of full and stitched
 * edges. GetVariant is the centre: on a miss it has BuildTriangleList write the triangles, passes
 * them to MakeVariant to become a strip, and keeps the result in a static table beside a flag that
 * marks the slot as filled. GetStrip and SetPatchIndices read through it. The three Add functions
 * split the 16 x 16 cells between them, so their ranges must change together or the patch gets
 * holes or overlaps.
 */
#include "terrain/PatchIndexBuilder.h"

#include <array>
#include <cstdio>

#include "core/log/Log.h"
#include "mesh/MeshAsset.h"
#include "mesh/TriangleStripifier.h"
#include "terrain/TerrainNames.h"

namespace orrery {

namespace {

// x is the slow index: V(0, 16) is 16, V(1, 0) is 17, and the largest, V(16, 16), is 288, so the
// narrowing to 16 bits in MakeVariant loses nothing.
constexpr uint32_t V(int32_t x, int32_t y) { return static_cast<uint32_t>(17 * x + y); }

struct Triangles {
  std::vector<uint32_t>& out;
  void Add(uint32_t a, uint32_t b, uint32_t c) {
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
  }
};

// Covers the one-cell band along each stitched edge between coordinates 2 and 14; AddCorners fills
// both ends of the band and AddInterior keeps out of it.
void AddStitchedEdges(int32_t flags, Triangles& t) {
  // Three triangles fan from each inner vertex pair of the second row to
  // the even vertices of the edge, for k = 2, 4 .. 12.
  for (int32_t k = 2; k <= 12; k += 2) {
    if ((flags & kPatchEdgeLeft) == 0) {
      // For k = 2 these use (0, 2) and (0, 4) on the edge and (1, 2), (1, 3), (1, 4) inside it,
      // but not (0, 3), where the coarser neighbour has no vertex to match.
      t.Add(V(1, k), V(0, k), V(1, k + 1));
      t.Add(V(0, k), V(0, k + 2), V(1, k + 1));
      t.Add(V(0, k + 2), V(1, k + 2), V(1, k + 1));
    }
  }
  for (int32_t k = 2; k <= 12; k += 2) {
    if ((flags & kPatchEdgeRight) == 0) {
      t.Add(V(15, k), V(15, k + 1), V(16, k));
      t.Add(V(16, k), V(15, k + 1), V(16, k + 2));
      t.Add(V(16, k + 2), V(15, k + 1), V(15, k + 2));
    }
  }
  for (int32_t k = 2; k <= 12; k += 2) {
    if ((flags & kPatchEdgeTop) == 0) {
      t.Add(V(k, 16), V(k + 1, 15), V(k, 15));
      t.Add(V(k + 1, 15), V(k, 16), V(k + 2, 16));
      t.Add(V(k + 2, 16), V(k + 2, 15), V(k + 1, 15));
    }
  }
  for (int32_t k = 2; k <= 12; k += 2) {
    if ((flags & kPatchEdgeBottom) == 0) {
      t.Add(V(k, 0), V(k, 1), V(k + 1, 1));
      t.Add(V(k + 1, 1), V(k + 2, 0), V(k, 0));
      t.Add(V(k + 2, 0), V(k + 1, 1), V(k + 2, 1));
    }
  }
}

// Closes the patch corners, whose shape depends on both edges that meet there. One stitched edge
// needs three triangles for the two end cells of its band; two need four triangles for the L of
// three cells around the corner. With neither stitched no branch runs, because AddInterior already
// reaches the corner.
void AddCorners(int32_t flags, Triangles& t) {
  const bool left = (flags & kPatchEdgeLeft) == 0;
  const bool right = (flags & kPatchEdgeRight) == 0;
  const bool top = (flags & kPatchEdgeTop) == 0;
  const bool bottom = (flags & kPatchEdgeBottom) == 0;
  // Corner x 0, y 16.
  if (left && !top) {
    t.Add(V(1, 15), V(1, 14), V(0, 14));
    t.Add(V(0, 16), V(1, 15), V(0, 14));
    t.Add(V(1, 15), V(0, 16), V(1, 16));
  } else if (!left && top) {
    t.Add(V(0, 16), V(1, 15), V(0, 15));
    t.Add(V(1, 15), V(2, 16), V(2, 15));
    t.Add(V(2, 16), V(1, 15), V(0, 16));
  } else if (left && top) {
    // The areas 0.5 + 0.5 + 1 + 1 make up the three cells of the L. The fourth cell of the square,
    // x 1 to 2 and y 14 to 15, belongs to AddInterior.
    t.Add(V(0, 14), V(1, 15), V(1, 14));
    t.Add(V(1, 15), V(2, 16), V(2, 15));
    t.Add(V(0, 16), V(1, 15), V(0, 14));
    t.Add(V(2, 16), V(1, 15), V(0, 16));
  }
  // Corner x 16, y 16.
  if (right && !top) {
    t.Add(V(15, 14), V(15, 15), V(16, 14));
    t.Add(V(15, 15), V(16, 16), V(16, 14));
    t.Add(V(16, 16), V(15, 15), V(15, 16));
  } else if (!right && top) {
    t.Add(V(15, 15), V(16, 16), V(16, 15));
    t.Add(V(14, 16), V(15, 15), V(14, 15));
    t.Add(V(15, 15), V(14, 16), V(16, 16));
  } else if (right && top) {
    t.Add(V(15, 15), V(16, 14), V(15, 14));
    t.Add(V(14, 16), V(15, 15), V(14, 15));
    t.Add(V(15, 15), V(16, 16), V(16, 14));
    t.Add(V(15, 15), V(14, 16), V(16, 16));
  }
  // Corner x 0, y 0.
  if (left && !bottom) {
    t.Add(V(1, 2), V(1, 1), V(0, 2));
    t.Add(V(1, 1), V(0, 0), V(0, 2));
    t.Add(V(0, 0), V(1, 1), V(1, 0));
  } else if (!left && bottom) {
    t.Add(V(1, 1), V(0, 0), V(0, 1));
    t.Add(V(2, 0), V(1, 1), V(2, 1));
    t.Add(V(1, 1), V(2, 0), V(0, 0));
  } else if (left && bottom) {
    t.Add(V(1, 1), V(0, 2), V(1, 2));
    t.Add(V(2, 0), V(1, 1), V(2, 1));
    t.Add(V(1, 1), V(0, 0), V(0, 2));
    t.Add(V(1, 1), V(2, 0), V(0, 0));
  }
  // Corner x 16, y 0.
  if (right && !bottom) {
    t.Add(V(15, 1), V(15, 2), V(16, 2));
    t.Add(V(16, 0), V(15, 1), V(16, 2));
    t.Add(V(15, 1), V(16, 0), V(15, 0));
  } else if (!right && bottom) {
    t.Add(V(16, 0), V(15, 1), V(16, 1));
    t.Add(V(15, 1), V(14, 0), V(14, 1));
    t.Add(V(14, 0), V(15, 1), V(16, 0));
  } else if (right && bottom) {
    t.Add(V(16, 2), V(15, 1), V(15, 2));
    t.Add(V(15, 1), V(14, 0), V(14, 1));
    t.Add(V(16, 0), V(15, 1), V(16, 2));
    t.Add(V(14, 0), V(15, 1), V(16, 0));
  }
}

void AddInterior(int32_t flags, Triangles& t) {
  // Each stitched edge pulls its side in by one cell: flags 15 give 16 x 16 cells and 512
  // triangles, flags 0 give 14 x 14 cells and 392.
  const int32_t x0 = (flags & kPatchEdgeLeft) == 0 ? 1 : 0;
  const int32_t x1 = (flags & kPatchEdgeRight) == 0 ? 15 : 16;
  const int32_t y0 = (flags & kPatchEdgeBottom) == 0 ? 1 : 0;
  const int32_t y1 = (flags & kPatchEdgeTop) == 0 ? 15 : 16;
  for (int32_t x = x0; x < x1; ++x) {
    for (int32_t y = y0; y < y1; ++y) {
      t.Add(V(x, y), V(x, y + 1), V(x + 1, y + 1));
      t.Add(V(x, y), V(x + 1, y + 1), V(x + 1, y));
    }
  }
}

std::array<PatchIndexVariant, kPatchIndexVariantCount>& Cache() {
  static std::array<PatchIndexVariant, kPatchIndexVariantCount> cache;
  return cache;
}
// Kept apart from the cache because a default PatchIndexVariant already looks like an empty strip
// and cannot show that it was never built.
std::array<bool, kPatchIndexVariantCount>& Built() {
  static std::array<bool, kPatchIndexVariantCount> built{};
  return built;
}

}  // namespace

void PatchIndexBuilder::BuildTriangleList(int32_t flags, std::vector<uint32_t>& triangles) {
  flags &= kPatchEdgesFull;
  triangles.clear();
  // Room for the largest variant, 1536 indices. Stitching only lowers the count: one stitched edge
  // gives 480 + 18 + 6 = 504 triangles.
  triangles.reserve(3 * 2 * kPatchCells * kPatchCells);
  Triangles t{triangles};
  AddStitchedEdges(flags, t);
  AddCorners(flags, t);
  AddInterior(flags, t);
}

PatchIndexVariant PatchIndexBuilder::MakeVariant(const std::vector<uint32_t>& triangles, const char* what) {
  PatchIndexVariant variant;
  std::vector<std::vector<int32_t>> strips;
  const bool stripped = StripifyTriangles(reinterpret_cast<const int32_t*>(triangles.data()),
                                          static_cast<int32_t>(triangles.size() / 3), strips);
  // Several strips count as a failure too, since a variant holds one run of indices under one
  // topology.
  if (stripped && strips.size() == 1) {
    variant.topology = kMeshTriangleStrip;
    variant.indices.assign(strips[0].begin(), strips[0].end());
    return variant;
  }
  // Drawing the list as it is keeps the patch on screen; an empty variant
  // would make it vanish without a word.
  char text[160];
  std::snprintf(text, sizeof(text), "Terrain patch indices (%s): no single strip could be made, drawn as triangles",
                what);
  ORRERY_WARNING(text);
  variant.topology = kMeshTriangles;
  variant.indices.assign(triangles.begin(), triangles.end());
  return variant;
}

const PatchIndexVariant& PatchIndexBuilder::GetVariant(int32_t flags) {
  // Masked before use because the value indexes both tables: 16 becomes 0 and -1 becomes 15.
  flags &= kPatchEdgesFull;
  PatchIndexVariant& entry = Cache()[static_cast<size_t>(flags)];
  if (!Built()[static_cast<size_t>(flags)]) {
    std::vector<uint32_t> triangles;
    BuildTriangleList(flags, triangles);
    char what[32];
    std::snprintf(what, sizeof(what), "edge flags %d", flags);
    entry = MakeVariant(triangles, what);
    // Set for a fallback list as well, so the stripifier is not tried again for these flags and
    // its warning does not repeat.
    Built()[static_cast<size_t>(flags)] = true;
  }
  return entry;
}

const uint16_t* PatchIndexBuilder::GetStrip(int32_t flags, int32_t& count) {
  const PatchIndexVariant& variant = GetVariant(flags);
  count = static_cast<int32_t>(variant.indices.size());
  // Points into the cache, whose filled entries are not rewritten; the caller must not free it.
  return variant.indices.data();
}

bool SetPatchIndices(MeshAsset& mesh, int32_t flags) {
  // The topology has to travel with the indices: a fallback list read as a strip would draw wrong
  // triangles.
  const PatchIndexVariant& variant = PatchIndexBuilder::GetVariant(flags);
  return mesh.SetIndices(variant.indices.data(), static_cast<uint32_t>(variant.indices.size()), 0, variant.topology,
                         kPatchIndexFlags);
}

}  // namespace orrery

// Fixtures shared by the corridor, boundary, queue, avoidance and crowd
// tests: builder meshes, whole A* paths and the test's own geometry over the
// builder description (the double-precision oracles).
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "navigation/NavQueryOracles.h"
#include "navigation/runtime/NavQueryTestFixtures.h"

namespace orrery::nav::test {

namespace oracle = orrery::nav::oracle;

// A single tile of unit cells, `columns` x `rows`, with holes.
inline NavBuildDescription CellGrid(int columns, int rows, std::vector<std::array<int32_t, 2>> holes = {},
                                    float tileSize = 64.0f) {
  NavBuildDescription d;
  d.tileWidth = tileSize;
  d.tileDepth = tileSize;
  d.maxPolys = 4096;
  NavBuildTile t;
  t.cellRects = {Cells(0, 0, columns, rows, 0, std::move(holes))};
  d.tiles = {t};
  return d;
}

// LayeredTiles without its upper layer: four non-square tiles with holes.
inline NavBuildDescription GroundTiles() {
  NavBuildDescription d = LayeredTiles();
  d.tiles.pop_back();
  return d;
}

inline NavPolyRef NearestRef(const LoadedMesh& m, const float* p, const NavQueryFilter& f, float* outPoint = nullptr,
                             float reach = 0.2f) {
  const float extents[3] = {reach, 0.5f, reach};
  NavPolyRef ref = 0;
  float point[3];
  m.query->FindNearestPoly(p, extents, &f, &ref, point);
  if (outPoint != nullptr) {
    outPoint[0] = point[0];
    outPoint[1] = point[1];
    outPoint[2] = point[2];
  }
  return ref;
}

// The whole A* path between the polygons under a and b.
inline std::vector<NavPolyRef> FullPath(const LoadedMesh& m, const float* a, const float* b, const NavQueryFilter& f) {
  const NavPolyRef startRef = NearestRef(m, a, f);
  const NavPolyRef endRef = NearestRef(m, b, f);
  NavStatus status = m.query->InitSlicedFindPath(startRef, endRef, a, b, &f);
  while (StatusInProgress(status)) status = m.query->UpdateSlicedFindPath(INT_MAX, nullptr);
  std::vector<NavPolyRef> path(256);
  int count = 0;
  m.query->FinalizeSlicedFindPath(path.data(), &count, 256);
  path.resize(static_cast<size_t>(count));
  return path;
}

// The oracle polygon of a reference (null when it is no ground polygon).
inline const oracle::Poly* PolyOf(const std::vector<oracle::Poly>& polys, NavPolyRef ref) {
  for (const auto& p : polys) {
    if (p.ref == ref) return &p;
  }
  return nullptr;
}

inline bool InsidePoly(const std::vector<oracle::Poly>& polys, NavPolyRef ref, const float* p, double eps = 1e-5) {
  const oracle::Poly* poly = PolyOf(polys, ref);
  return poly != nullptr && oracle::InsideXZ(*poly, p[0], p[2], eps);
}

// Ground polygons sharing an edge part (the test's own adjacency).
inline bool Adjacent(const oracle::Poly& a, const oracle::Poly& b) {
  for (size_t i = 0; i < a.v.size(); ++i) {
    const oracle::P3& a0 = a.v[i];
    const oracle::P3& a1 = a.v[(i + 1) % a.v.size()];
    for (size_t j = 0; j < b.v.size(); ++j) {
      const oracle::P3& b0 = b.v[j];
      const oracle::P3& b1 = b.v[(j + 1) % b.v.size()];
      // Opposite, collinear edges that overlap over a length.
      if (std::abs(oracle::Cross2(a0, a1, b0)) > 1e-9 || std::abs(oracle::Cross2(a0, a1, b1)) > 1e-9) continue;
      const double ex = a1[0] - a0[0], ez = a1[2] - a0[2];
      const double len2 = ex * ex + ez * ez;
      const double t0 = ((b0[0] - a0[0]) * ex + (b0[2] - a0[2]) * ez) / len2;
      const double t1 = ((b1[0] - a0[0]) * ex + (b1[2] - a0[2]) * ez) / len2;
      const double lo = std::max(0.0, std::min(t0, t1)), hi = std::min(1.0, std::max(t0, t1));
      if (hi - lo > 1e-9 && std::abs(a0[1] - b0[1]) < 0.5) return true;
    }
  }
  return false;
}

}  // namespace orrery::nav::test

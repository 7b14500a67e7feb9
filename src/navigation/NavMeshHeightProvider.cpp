/*
 * Looks up the height at a point by raising the point by an offset and asking two places: the
 * detail triangles of the given polygon, and the terrain sources through the terrain height
 * service. Both lookups start from the same raised point and report whether they found anything,
 * so one can stand in for the other. Init stores bare pointers, so the query and the source list
 * must outlive their use here.
 */
#include "navigation/NavMeshHeightProvider.h"

#include <cmath>

#include "mesh/ServiceSlots.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/runtime/NavGeometry.h"
#include "navigation/runtime/NavigationMesh.h"

namespace orrery {

using namespace nav;

void NavMeshHeightProvider::Init(const NavigationQuery* query, const std::vector<NavHeightSource>* sources,
                                 float heightOffset) {
  query_ = query;
  sources_ = sources;
  // A NaN or infinite offset would spoil every comparison made from the raised point, so it
  // becomes 0.
  heightOffset_ = std::isfinite(heightOffset) ? heightOffset : 0.0f;
}

NavStatus NavMeshHeightProvider::GetHeight(NavPolyRef ref, const float* pos, float* outHeight) const {
  if (pos == nullptr || outHeight == nullptr) return Failure | InvalidParam;
  const float p[3] = {pos[0], pos[1] + heightOffset_, pos[2]};
  float detail = 0.0f;
  float source = 0.0f;
  const bool hasDetail = DetailHeight(ref, p, &detail);
  const bool hasSource = SourceHeight(p, &source);
  if (!hasDetail && !hasSource) {
    *outHeight = pos[1];
    return Failure;
  }
  // Distances are taken from the raised point: with pos y 2.0 and offset 0.5, a detail height of
  // 2.2 is 0.3 away and a terrain height of 1.9 is 0.6 away, so 2.2 is returned.
  if (hasDetail && hasSource) {
    *outHeight = std::fabs(p[1] - detail) < std::fabs(p[1] - source) ? detail : source;
  } else {
    *outHeight = hasDetail ? detail : source;
  }
  return Success;
}

bool NavMeshHeightProvider::DetailHeight(NavPolyRef ref, const float* p, float* out) const {
  if (query_ == nullptr || query_->GetMesh() == nullptr) return false;
  const NavMeshTile* tile = nullptr;
  const NavPolygon* poly = nullptr;
  if (StatusFailed(query_->GetMesh()->GetTileAndPolyByRef(ref, &tile, &poly))) return false;
  auto vertex = [&](int j) { return &tile->vertices[static_cast<size_t>(poly->verts[j]) * 3]; };
  if (poly->GetType() == kPolyTypeOffMeshLink) {
    const float* a = vertex(0);
    const float* b = vertex(1);
    // A link has no surface, so its height is blended by distance to the ends: heights 1 and 3
    // with da 1 and db 3 give 1 + 2 * 1 / 4 = 1.5.
    const float da = VecDistance(p, a);
    const float db = VecDistance(p, b);
    const float sum = da + db;
    *out = sum > 0.0f ? a[1] + (b[1] - a[1]) * da / sum : a[1];
    return true;
  }
  const int64_t index = poly - tile->polygons;
  if (index < 0 || index >= tile->header->detailMeshCount) return false;
  const NavDetailMesh& detail = tile->detailMeshes[index];
  bool found = false;
  float best = 0.0f;
  for (int t = 0; t < detail.triCount; ++t) {
    const NavDetailTriangle& tri = tile->detailTris[detail.triBase + static_cast<uint32_t>(t)];
    const float* v[3];
    for (int k = 0; k < 3; ++k) {
      // Indices below vertCount are the polygon's own corners, later ones its extra detail
      // vertices: with vertCount 4 and vertBase 10, index 5 reads detail vertex 11.
      const uint16_t i = tri.index[k];
      v[k] = i < poly->vertCount ? vertex(i)
                                 : &tile->detailVerts[(static_cast<size_t>(detail.vertBase) + i - poly->vertCount) * 3];
    }
    float h = 0.0f;
    if (!TriangleHeightAt(p, v[0], v[1], v[2], &h)) continue;
    if (!found || std::fabs(p[1] - h) < std::fabs(p[1] - best)) best = h;
    found = true;
  }
  if (found) *out = best;
  return found;
}

bool NavMeshHeightProvider::SourceHeight(const float* p, float* out) const {
  if (sources_ == nullptr || sources_->empty()) return false;
  TerrainHeightQuery* service = GetTerrainHeightQuery();
  if (service == nullptr) return false;
  const Vector3 point(p[0], p[1], p[2]);
  bool found = false;
  float best = 0.0f;
  for (const NavHeightSource& source : *sources_) {
    ObjectBase* object = source.object.Resolve();
    TerrainPlacement placement;
    placement.origin = source.position;
    placement.terrainData = source.object.instanceId;
    float h = 0.0f;
    if (!service->SampleHeight(object, placement, point, h) || !std::isfinite(h)) continue;
    // Surfaces level with or above the raised point are skipped, so the highest one left is also
    // the nearest.
    if (h >= p[1]) continue;
    if (!found || h > best) best = h;
    found = true;
  }
  if (found) *out = best;
  return found;
}

}  // namespace orrery

/*
 * Decides whether a tile image can be used in place, without changing it or allocating memory. The
 * checks build on each other: sizes and counts come first, because they prove that the array
 * pointers computed afterwards stay inside the image, and header numbers follow. Only then are the
 * arrays read, with each index tested against the counts already accepted. The first failed check
 * ends the work with a reason text, which NavigationMesh::AddTile keeps as its last refusal.
 */
#include "navigation/runtime/NavTileValidation.h"

#include <cmath>
#include <cstring>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavTileFormat.h"

namespace orrery::nav {

namespace {

bool IsSaneCoordinate(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxWorldCoordinate; }

// The count is in points of three floats each, so an empty array passes.
bool AreSanePoints(const float* points, int64_t count) {
  for (int64_t i = 0; i < count * 3; ++i) {
    if (!IsSaneCoordinate(points[i])) return false;
  }
  return true;
}

// Stores the pointer and not a copy of the text, so the reason must outlive the call, as the
// string literals used here do.
NavStatus Refuse(const char* reason, const char** outReason) {
  if (outReason != nullptr) *outReason = reason;
  return Failure | InvalidParam;
}

}  // namespace

NavStatus ValidateTileImage(const uint8_t* data, int32_t dataSize, uint32_t maxPolysInRef,
                            const char** outReason) {
  // The header size is cast to a signed type so that a negative dataSize is refused here too,
  // rather than turning into a huge unsigned value.
  if (dataSize < static_cast<int32_t>(sizeof(NavTileHeader))) return Refuse("image shorter than its header", outReason);
  const NavTileHeader* header = reinterpret_cast<const NavTileHeader*>(data);
  const NavTileCounts counts = GetTileCounts(*header);
  const int64_t imageSize = ComputeTileImageSize(counts);
  if (imageSize < 0) return Refuse("negative count", outReason);
  // Requires an exact match, so neither missing nor extra bytes get through. The pointer steps
  // further down rely on this.
  if (imageSize != dataSize) return Refuse("counts do not match the image size", outReason);
  if (static_cast<uint32_t>(counts.polyCount) > maxPolysInRef)
    return Refuse("more polygons than a reference can address", outReason);
  // Polygon and vertex indices are 16-bit fields.
  if (counts.polyCount > 0x7FFF || counts.vertCount > 0xFFFF) return Refuse("too many polygons or vertices", outReason);
  // Detail mesh i belongs to polygon i, and the detail loop below reads polys[i]; more meshes than
  // polygons would make it read past the polygon array.
  if (counts.detailMeshCount > counts.polyCount) return Refuse("more detail meshes than polygons", outReason);
  // Added in 64 bits, so a large first index cannot wrap round and appear to fit.
  if (header->firstOffMeshPolygon < 0 ||
      int64_t{header->firstOffMeshPolygon} + counts.offMeshLinkCount > counts.polyCount)
    return Refuse("off-mesh link polygons outside the polygon array", outReason);

  for (int i = 0; i < 3; ++i) {
    if (!IsSaneCoordinate(header->bmin[i]) || !IsSaneCoordinate(header->bmax[i]) || header->bmin[i] > header->bmax[i])
      return Refuse("bad tile bounds", outReason);
  }
  if (!std::isfinite(header->boundsQuantScale) || header->boundsQuantScale < 0.0f)
    return Refuse("bad quantisation scale", outReason);
  for (int i = 0; i < 3; ++i) {
    // This product is the largest value QueryPolygonsInTile can get when it turns a clamped offset
    // into node units, before the final rounding up. It is computed in double so that the limit is
    // tested with little rounding error.
    const double extent = (double{header->bmax[i]} - header->bmin[i]) * header->boundsQuantScale;
    if (extent > kMaxQuantisedExtent) return Refuse("quantised bounds leave the node range", outReason);
  }
  if (!std::isfinite(header->climbTolerance) || header->climbTolerance < 0.0f ||
      header->climbTolerance > kMaxWorldCoordinate)
    return Refuse("bad climb tolerance", outReason);

  // The array order and sizes must match the ones AddTile uses to set the tile's pointers; a
  // change in one place needs the same change in the other.
  const uint8_t* p = data + sizeof(NavTileHeader);
  const float* verts = reinterpret_cast<const float*>(p);
  p += 12 * static_cast<size_t>(counts.vertCount);
  const NavPolygon* polys = reinterpret_cast<const NavPolygon*>(p);
  p += sizeof(NavPolygon) * static_cast<size_t>(counts.polyCount);
  // Link records are skipped unread, because AddTile rebuilds their free list and AddLink fills
  // each record before it is used.
  p += sizeof(NavLink) * static_cast<size_t>(counts.linkCapacity);
  const NavDetailMesh* detailMeshes = reinterpret_cast<const NavDetailMesh*>(p);
  p += sizeof(NavDetailMesh) * static_cast<size_t>(counts.detailMeshCount);
  const float* detailVerts = reinterpret_cast<const float*>(p);
  p += 12 * static_cast<size_t>(counts.detailVertCount);
  const NavDetailTriangle* detailTris = reinterpret_cast<const NavDetailTriangle*>(p);
  p += sizeof(NavDetailTriangle) * static_cast<size_t>(counts.detailTriCount);
  const NavBvNode* nodes = reinterpret_cast<const NavBvNode*>(p);
  p += sizeof(NavBvNode) * static_cast<size_t>(counts.bvNodeCount);
  const NavOffMeshLink* links = reinterpret_cast<const NavOffMeshLink*>(p);

  if (!AreSanePoints(verts, counts.vertCount)) return Refuse("vertex not finite", outReason);
  if (!AreSanePoints(detailVerts, counts.detailVertCount)) return Refuse("detail vertex not finite", outReason);

  for (int32_t i = 0; i < counts.polyCount; ++i) {
    const NavPolygon& poly = polys[i];
    if (poly.GetArea() >= kAreaCount) return Refuse("area index 32 or above", outReason);
    const uint8_t type = poly.GetType();
    if (type == kPolyTypeGround) {
      if (poly.vertCount < 3 || poly.vertCount > kMaxPolyVerts) return Refuse("ground polygon vertex count", outReason);
    } else if (type == kPolyTypeOffMeshLink) {
      if (poly.vertCount != 2) return Refuse("link polygon vertex count", outReason);
      if (i < header->firstOffMeshPolygon || i >= header->firstOffMeshPolygon + counts.offMeshLinkCount)
        return Refuse("link polygon outside the off-mesh link range", outReason);
    } else {
      return Refuse("polygon type", outReason);
    }
    for (int j = 0; j < poly.vertCount; ++j) {
      if (poly.verts[j] >= counts.vertCount) return Refuse("vertex index out of range", outReason);
      const uint16_t neighbour = poly.edgeNeighbours[j];
      if (type == kPolyTypeOffMeshLink) {
        if (neighbour != 0) return Refuse("link polygon with an edge neighbour", outReason);
      } else if ((neighbour & kBorderEdgeBit) != 0) {
        // The whole field is compared, not just the low byte that the stitching code reads, so a
        // field of 0x104 is refused even though its low byte is 4.
        const uint16_t dir = neighbour & 0x7FFF;
        if (dir != 0 && dir != 2 && dir != 4 && dir != 6) return Refuse("border direction", outReason);
      } else if (neighbour != 0) {
        // Neighbours are stored as index plus one, so with 10 polygons the values 1 to 10 are
        // accepted. The target must be ground, since internal links are built only between ground
        // polygons.
        if (neighbour - 1 >= counts.polyCount || polys[neighbour - 1].GetType() != kPolyTypeGround)
          return Refuse("edge neighbour out of range", outReason);
      }
    }
  }

  for (int32_t i = 0; i < counts.detailMeshCount; ++i) {
    const NavDetailMesh& mesh = detailMeshes[i];
    // Summed in 64 bits, because base plus count could wrap in 32 bits and pass the comparison.
    if (uint64_t{mesh.vertBase} + mesh.vertCount > static_cast<uint64_t>(counts.detailVertCount) ||
        uint64_t{mesh.triBase} + mesh.triCount > static_cast<uint64_t>(counts.detailTriCount))
      return Refuse("detail mesh range out of its arrays", outReason);
    // Triangle corners may use the polygon's own vertices as well as those of the detail mesh:
    // four polygon vertices and three detail vertices allow indices 0 to 6.
    const uint32_t indexLimit = uint32_t{polys[i].vertCount} + mesh.vertCount;
    for (uint32_t t = 0; t < mesh.triCount; ++t) {
      const NavDetailTriangle& tri = detailTris[mesh.triBase + t];
      for (int k = 0; k < 3; ++k) {
        if (tri.index[k] >= indexLimit) return Refuse("detail triangle index out of range", outReason);
      }
    }
  }

  for (int32_t i = 0; i < counts.bvNodeCount; ++i) {
    const int32_t index = nodes[i].index;
    // An index of 0 or more names a leaf's polygon; a negative one is the distance to skip.
    // Landing exactly on the node count is allowed, as that ends the walk: node 3 with index -5 is
    // valid in a tree of 8.
    if (index >= 0) {
      if (index >= counts.polyCount) return Refuse("tree leaf names no polygon", outReason);
    } else if (int64_t{i} - index > counts.bvNodeCount) {
      return Refuse("tree escape count past the node array", outReason);
    }
  }

  for (int32_t k = 0; k < counts.offMeshLinkCount; ++k) {
    const NavOffMeshLink& link = links[k];
    // Link k must own polygon firstOffMeshPolygon + k. GetOffMeshLinkByRef depends on this to get
    // from polygon to link by subtraction alone.
    if (link.poly != header->firstOffMeshPolygon + k || polys[link.poly].GetType() != kPolyTypeOffMeshLink)
      return Refuse("off-mesh link polygon", outReason);
    if (!AreSanePoints(link.startPos, 1) || !AreSanePoints(link.endPos, 1))
      return Refuse("off-mesh link end not finite", outReason);
    if (!std::isfinite(link.radius) || link.radius < 0.0f || link.radius > kMaxWorldCoordinate)
      return Refuse("off-mesh link radius", outReason);
  }
  return Success;
}

}  // namespace orrery::nav

/*
 * Builds the binary image of one navigation tile, or of a whole set of tiles, from a plain
 * description. A tile is first assembled in memory: polygons are checked and their corners welded,
 * edges are matched to neighbours or borders, then off-mesh links, detail triangles and the
 * bounding-volume tree are added. These steps share the vertex list, the polygon list and the
 * tile's height range, so their order matters. Writing starts after the checks have passed, and a
 * failed build leaves the output empty. The set image wraps the tile images behind its own header.
 */
#include "content/NavigationTileBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

namespace orrery::content {

namespace {

// The stored format, written here from its layout rather than through the
// runtime's records, so that the runtime's reader is checked against an
// independent writer.
constexpr uint32_t kTileMagic = 0x444E4156u;
constexpr int32_t kTileVersion = 13;
constexpr uint32_t kSetMagic = 0x4D534554u;
constexpr int32_t kSetVersion = 1;
// Also the fixed number of corner and neighbour slots in a stored polygon, so changing it changes
// the record size.
constexpr int kMaxVerts = 6;
// Areas below 32 fit in the low five bits of the byte they share with the polygon type, which
// starts at bit 6.
constexpr int kAreaLimit = 32;
// Marks a neighbour entry as a border direction instead of a polygon number.
constexpr uint16_t kBorder = 0x8000u;
// Links a border edge can receive from a neighbouring tile.
constexpr int kLinksPerBorderEdge = 4;
// Vertices closer than this are one vertex; points this far outside a
// tile's bounds still count as on them.
constexpr float kWeldTolerance = 1e-4f;
// Bounding-volume units per world unit, at most (the whole tile must fit
// in 16 bits).
constexpr float kTreeUnitsPerWorldUnit = 20.0f;

// Collects the image byte by byte in the chosen order. Values are split by shifts, so the result
// does not depend on the byte order of the machine running the builder.
class ImageWriter {
 public:
  explicit ImageWriter(bool bigEndian) : bigEndian_(bigEndian) {}
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    if (bigEndian_) {
      U8(static_cast<uint8_t>(v >> 8));
      U8(static_cast<uint8_t>(v));
    } else {
      U8(static_cast<uint8_t>(v));
      U8(static_cast<uint8_t>(v >> 8));
    }
  }
  void U32(uint32_t v) {
    // 0x11223344 comes out as 11 22 33 44 in big-endian order and as 44 33 22 11 in little-endian
    // order.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (bigEndian_ ? 24 - 8 * i : 8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void Point(const NavPoint& p) {
    F32(p[0]);
    F32(p[1]);
    F32(p[2]);
  }
  // Appends without swapping, so the bytes must already be in this writer's order.
  void Bytes(const std::vector<uint8_t>& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  std::vector<uint8_t>& Data() { return bytes_; }

 private:
  bool bigEndian_;
  std::vector<uint8_t> bytes_;
};

// Twice the signed area of the triangle in the x-z plane; height plays no part. For (x, z) corners
// (0,0), (0,1), (1,1) it gives 1 * 1 - 1 * 0 = 1, so that winding is the positive one.
float Area2D(const NavPoint& a, const NavPoint& b, const NavPoint& c) {
  return (b[2] - a[2]) * (c[0] - a[0]) - (c[2] - a[2]) * (b[0] - a[0]);
}

// A neighbour entry is 0 for none, the polygon index plus one for a shared edge, or kBorder with a
// direction. Link polygons have two corners and use vertex slots 4 and 5 for other data.
struct OutPolygon {
  uint16_t verts[kMaxVerts] = {};
  uint16_t neighbours[kMaxVerts] = {};
  uint32_t flags = 0;
  uint8_t vertCount = 0;
  uint8_t areaAndType = 0;
};

struct TileBounds {
  float bmin[3];
  float bmax[3];
};

// Bits needed to number `value` things: 1 gives 0, 5 gives 3, 8 gives 3. The 64-bit shift keeps
// the loop correct up to the largest int32.
int32_t Log2Ceil(int32_t value) {
  int32_t bits = 0;
  while ((int64_t{1} << bits) < value) ++bits;
  return bits;
}

std::string Place(size_t tile, const char* what, size_t index) {
  return "tile " + std::to_string(tile) + " " + what + " " + std::to_string(index);
}

// Box corners are in quantised units from the tile's minimum. `poly` is a polygon index in a leaf
// and negative in an internal node.
struct TreeItem {
  uint16_t bmin[3];
  uint16_t bmax[3];
  int32_t poly;
};

// Depth-first nodes over items[begin, end): a leaf per polygon, an internal
// node holding minus the size of its subtree.
void BuildTree(std::vector<TreeItem>& items, size_t begin, size_t end, std::vector<TreeItem>& nodes) {
  // Needs at least one item: an empty range would not reach the leaf case that ends the recursion.
  std::function<void(size_t, size_t)> build;  // depth is log2 of the item count
  build = [&](size_t b, size_t e) {
    TreeItem node{};
    // The minimum starts at the top of the range and the maximum at 0 from the initialiser, so the
    // first item sets both.
    node.bmin[0] = node.bmin[1] = node.bmin[2] = 0xFFFF;
    for (size_t i = b; i < e; ++i) {
      for (int k = 0; k < 3; ++k) {
        node.bmin[k] = std::min(node.bmin[k], items[i].bmin[k]);
        node.bmax[k] = std::max(node.bmax[k], items[i].bmax[k]);
      }
    }
    if (e - b == 1) {
      node.poly = items[b].poly;
      nodes.push_back(node);
      return;
    }
    // A subtree over n leaves has n - 1 internal nodes, 2n - 1 in total. Three polygons give -5,
    // and a reader that misses this box moves five nodes ahead to skip the subtree.
    node.poly = -static_cast<int32_t>(2 * (e - b) - 1);
    nodes.push_back(node);
    int axis = 0;
    int extent = -1;
    for (int k = 0; k < 3; ++k) {
      const int length = node.bmax[k] - node.bmin[k];
      // The strict comparison gives a tie to the lower axis, and starting from -1 picks axis 0
      // when the box is flat on every side.
      if (length > extent) extent = length, axis = k;
    }
    // Minimum plus maximum is twice the centre, which avoids halves. Equal centres fall back to
    // the polygon index, so the same description gives the same tree.
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(b), items.begin() + static_cast<std::ptrdiff_t>(e),
              [axis](const TreeItem& l, const TreeItem& r) {
                return l.bmin[axis] + l.bmax[axis] != r.bmin[axis] + r.bmax[axis]
                           ? l.bmin[axis] + l.bmax[axis] < r.bmin[axis] + r.bmax[axis]
                           : l.poly < r.poly;
              });
    // With two or more items both halves are non-empty: five items split into two and three.
    const size_t middle = b + (e - b) / 2;
    build(b, middle);
    build(middle, e);
  };
  build(begin, end);
}

// Finds the tile column and row of a point. The floor sends x = -0.5 with origin 0 and width 10 to
// column -1, and x = 10 to column 1, so a point on a tile's upper side belongs to the next tile.
bool CellOf(const NavBuildDescription& d, const NavPoint& p, int64_t* cx, int64_t* cy) {
  const double fx = std::floor((double{p[0]} - d.origin[0]) / d.tileWidth);
  const double fy = std::floor((double{p[2]} - d.origin[2]) / d.tileDepth);
  // The negated tests also catch NaN, and they come before the casts because an out-of-range
  // double has no defined integer value.
  if (!(std::fabs(fx) < 2e9) || !(std::fabs(fy) < 2e9)) return false;
  *cx = static_cast<int64_t>(fx);
  *cy = static_cast<int64_t>(fy);
  return true;
}

}  // namespace

// The described polygons come first, then the cells rect by rect and row by row. The position in
// this list is the polygon index used in the tile and in its error messages.
std::vector<NavBuildPolygon> ExpandNavigationTilePolygons(const NavBuildTile& tile) {
  std::vector<NavBuildPolygon> polygons = tile.polygons;
  for (const NavBuildCellRect& rect : tile.cellRects) {
    for (int32_t row = 0; row < rect.rows; ++row) {
      for (int32_t column = 0; column < rect.columns; ++column) {
        if (std::find(rect.holes.begin(), rect.holes.end(), std::array<int32_t, 2>{column, row}) != rect.holes.end())
          continue;
        const float x0 = rect.minX + column * rect.cellSize;
        // The far side is computed with the same formula as the next cell's near side, so
        // adjoining cells get equal corners and share vertices after welding.
        const float x1 = rect.minX + (column + 1) * rect.cellSize;
        const float z0 = rect.minZ + row * rect.cellSize;
        const float z1 = rect.minZ + (row + 1) * rect.cellSize;
        NavBuildPolygon cell;
        // The corner order gives a positive Area2D for a positive cell size, as the tile builder
        // demands.
        cell.verts = {{x0, rect.height, z0}, {x0, rect.height, z1}, {x1, rect.height, z1}, {x1, rect.height, z0}};
        cell.area = rect.area;
        cell.flags = rect.flags;
        polygons.push_back(cell);
      }
    }
  }
  return polygons;
}

// Packs the salt above the tile index and leaves the polygon bits 0. With 128 tiles and 1024
// polygons the fields take 7 and 10 bits, leaving 15 for the salt; salt 1 and tile 3 give (1 <<
// 17) | (3 << 10) = 134144.
uint32_t MakeNavigationTileRef(const NavBuildDescription& description, uint32_t salt, uint32_t tileIndex) {
  const int32_t tileBits = Log2Ceil(std::max(description.maxTiles, 1));
  const int32_t polyBits = Log2Ceil(std::max(description.maxPolys, 1));
  const int32_t saltBits = std::min(31, 32 - tileBits - polyBits);
  // A salt too large for its field wraps. The tile index is not masked, so the caller must keep it
  // below maxTiles.
  const uint64_t saltMask = (uint64_t{1} << saltBits) - 1;
  return static_cast<uint32_t>(((uint64_t{salt} & saltMask) << (tileBits + polyBits)) |
                               (uint64_t{tileIndex} << polyBits));
}

bool BuildNavigationTileImage(const NavBuildDescription& description, size_t tileIndex, bool bigEndian,
                              std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (tileIndex >= description.tiles.size()) {
    error = "no tile " + std::to_string(tileIndex);
    return false;
  }
  // Later steps divide by these sizes; the negated comparisons refuse NaN along with zero and
  // negative values.
  if (!(description.tileWidth > 0.0f) || !(description.tileDepth > 0.0f)) {
    error = "tile width and depth must be positive";
    return false;
  }
  const NavBuildTile& tile = description.tiles[tileIndex];
  const std::vector<NavBuildPolygon> ground = ExpandNavigationTilePolygons(tile);

  TileBounds bounds;
  // The x and z bounds come from the grid, not from the polygons, because border edges are
  // recognised by lying on them. The height range starts inverted and grows with the vertices.
  bounds.bmin[0] = description.origin[0] + static_cast<float>(tile.x) * description.tileWidth;
  bounds.bmax[0] = description.origin[0] + static_cast<float>(tile.x + 1) * description.tileWidth;
  bounds.bmin[2] = description.origin[2] + static_cast<float>(tile.y) * description.tileDepth;
  bounds.bmax[2] = description.origin[2] + static_cast<float>(tile.y + 1) * description.tileDepth;
  bounds.bmin[1] = INFINITY;
  bounds.bmax[1] = -INFINITY;

  std::vector<NavPoint> verts;
  // Keys are coordinates rounded to multiples of the tolerance: x = 1.00002 and x = 1.00004 both
  // round to 10000 and share an index. The position seen first is the one stored.
  std::map<std::tuple<long long, long long, long long>, uint16_t> weld;
  auto vertexIndex = [&](const NavPoint& p, uint16_t* outIndex) {
    const auto key = std::make_tuple(std::llround(p[0] / kWeldTolerance), std::llround(p[1] / kWeldTolerance),
                                     std::llround(p[2] / kWeldTolerance));
    auto found = weld.find(key);
    if (found != weld.end()) {
      *outIndex = found->second;
      return true;
    }
    if (verts.size() >= 0xFFFF) return false;
    *outIndex = static_cast<uint16_t>(verts.size());
    weld.emplace(key, *outIndex);
    verts.push_back(p);
    return true;
  };

  std::vector<OutPolygon> polys;
  for (size_t i = 0; i < ground.size(); ++i) {
    const NavBuildPolygon& source = ground[i];
    const size_t n = source.verts.size();
    if (n < 3 || n > kMaxVerts) {
      error = Place(tileIndex, "polygon", i) + ": " + std::to_string(n) + " vertices (3 to 6 allowed)";
      return false;
    }
    if (source.area >= kAreaLimit) {
      error = Place(tileIndex, "polygon", i) + ": area index " + std::to_string(source.area) + " (below 32 allowed)";
      return false;
    }
    for (size_t j = 0; j < n; ++j) {
      // Each corner must turn in the positive direction. Three corners in a line give 0 and are
      // refused as well.
      if (Area2D(source.verts[j], source.verts[(j + 1) % n], source.verts[(j + 2) % n]) <= 0.0f) {
        error = Place(tileIndex, "polygon", i) + ": not convex in the runtime's winding, or degenerate";
        return false;
      }
    }
    OutPolygon poly;
    poly.vertCount = static_cast<uint8_t>(n);
    poly.flags = source.flags;
    poly.areaAndType = source.area;
    for (size_t j = 0; j < n; ++j) {
      const NavPoint& p = source.verts[j];
      // The small margin lets corners computed with rounding error still count as on the side.
      // Height has no limits, but must be finite.
      if (!std::isfinite(p[1]) || p[0] < bounds.bmin[0] - kWeldTolerance || p[0] > bounds.bmax[0] + kWeldTolerance ||
          p[2] < bounds.bmin[2] - kWeldTolerance || p[2] > bounds.bmax[2] + kWeldTolerance) {
        error = Place(tileIndex, "polygon", i) + ": vertex " + std::to_string(j) + " outside the tile's bounds";
        return false;
      }
      if (!vertexIndex(p, &poly.verts[j])) {
        error = Place(tileIndex, "polygon", i) + ": more than 65535 vertices in the tile";
        return false;
      }
      bounds.bmin[1] = std::min(bounds.bmin[1], p[1]);
      bounds.bmax[1] = std::max(bounds.bmax[1], p[1]);
    }
    polys.push_back(poly);
  }
  const size_t groundCount = polys.size();
  // Ground and link polygons share one array. The cap keeps index + 1 at or below 0x7FFF, clear of
  // the kBorder bit in a neighbour entry.
  if (groundCount + tile.offMeshLinks.size() > 0x7FFF) {
    error = "tile " + std::to_string(tileIndex) + ": more than 32767 polygons";
    return false;
  }

  // Edge neighbours: an edge shared by two polygons runs both ways.
  std::map<std::pair<uint16_t, uint16_t>, std::pair<size_t, int>> edges;
  // Records edges by direction. Since the polygons wind the same way, two that share an edge run
  // it in opposite directions, so the lookup below asks for (b, a). If a directed edge occurs
  // twice, the later polygon stays.
  for (size_t i = 0; i < groundCount; ++i) {
    for (int j = 0; j < polys[i].vertCount; ++j)
      edges[{polys[i].verts[j], polys[i].verts[(j + 1) % polys[i].vertCount]}] = {i, j};
  }
  size_t internalEdges = 0;
  size_t borderEdges = 0;
  for (size_t i = 0; i < groundCount; ++i) {
    OutPolygon& poly = polys[i];
    for (int j = 0; j < poly.vertCount; ++j) {
      const uint16_t a = poly.verts[j];
      const uint16_t b = poly.verts[(j + 1) % poly.vertCount];
      auto other = edges.find({b, a});
      if (other != edges.end()) {
        // Stored plus one because 0 means no neighbour: polygon 0 is written as 1.
        poly.neighbours[j] = static_cast<uint16_t>(other->second.first + 1);
        ++internalEdges;
        continue;
      }
      const NavPoint& va = verts[a];
      const NavPoint& vb = verts[b];
      auto on = [](float v, float edge) { return std::fabs(v - edge) <= kWeldTolerance; };
      // Directions count from 0 in steps of two: +x, +z, -x, -z. Both ends must lie on the same
      // side, so an edge on the minimum x side is stored as 0x8004. An edge neither shared nor on
      // a side keeps 0.
      int dir = -1;
      if (on(va[0], bounds.bmax[0]) && on(vb[0], bounds.bmax[0])) dir = 0;
      else if (on(va[2], bounds.bmax[2]) && on(vb[2], bounds.bmax[2])) dir = 2;
      else if (on(va[0], bounds.bmin[0]) && on(vb[0], bounds.bmin[0])) dir = 4;
      else if (on(va[2], bounds.bmin[2]) && on(vb[2], bounds.bmin[2])) dir = 6;
      if (dir >= 0) {
        poly.neighbours[j] = static_cast<uint16_t>(kBorder | dir);
        ++borderEdges;
      }
    }
  }

  // Off-mesh links: one link polygon each, after the ground polygons, with
  // its own two vertices (the runtime moves them onto the ground).
  struct OutLink {
    // The ends are kept here as described, besides their copies in the vertex list.
    NavPoint start, end;
    float radius;
    uint16_t poly;
    uint8_t flags;
    uint8_t side;
  };
  std::vector<OutLink> links;
  std::vector<uint16_t> linkTypes;
  for (size_t k = 0; k < tile.offMeshLinks.size(); ++k) {
    const NavBuildOffMeshLink& source = tile.offMeshLinks[k];
    if (source.area >= kAreaLimit) {
      error = Place(tileIndex, "off-mesh link", k) + ": area index " + std::to_string(source.area);
      return false;
    }
    if (!(source.radius >= 0.0f)) {
      error = Place(tileIndex, "off-mesh link", k) + ": negative radius";
      return false;
    }
    int64_t sx, sy, ex, ey;
    // A link belongs to the tile its start falls in by CellOf, without the welding tolerance that
    // polygon corners get.
    if (!CellOf(description, source.start, &sx, &sy) || !CellOf(description, source.end, &ex, &ey) || sx != tile.x ||
        sy != tile.y) {
      error = Place(tileIndex, "off-mesh link", k) + ": start point outside the tile";
      return false;
    }
    const int64_t dx = ex - tile.x;
    const int64_t dy = ey - tile.y;
    if (dx < -1 || dx > 1 || dy < -1 || dy > 1) {
      error = Place(tileIndex, "off-mesh link", k) + ": end point beyond the neighbouring tiles";
      return false;
    }
    // Uses the same numbering as the border edges, with odd numbers for the diagonals: an end one
    // column up (dx 1, dy 0) gives 0, and one row up (dx 0, dy 1) gives 2. The -1 in the middle
    // means the end stays in this tile.
    static const int kDirection[3][3] = {{5, 6, 7}, {4, -1, 0}, {3, 2, 1}};  // [dy + 1][dx + 1]
    const int dir = kDirection[dy + 1][dx + 1];
    OutPolygon poly;
    poly.vertCount = 2;
    poly.flags = source.flags;
    // Bit 6 sets the polygon type to 1, a link, above the area bits: area 3 is stored as 0x43.
    poly.areaAndType = static_cast<uint8_t>(source.area | (1u << 6));
    if (verts.size() + 2 > 0xFFFF) {
      error = Place(tileIndex, "off-mesh link", k) + ": more than 65535 vertices in the tile";
      return false;
    }
    // Link ends bypass the weld map and get vertices of their own. Sharing one with the ground
    // would move a ground corner when the runtime moves the link's end.
    poly.verts[0] = static_cast<uint16_t>(verts.size());
    verts.push_back(source.start);
    poly.verts[1] = static_cast<uint16_t>(verts.size());
    verts.push_back(source.end);
    poly.verts[4] = 0;  // state word: set when the mesh is attached
    // With a vertex count of 2, the slots from 2 up are not corners, so the last one is free to
    // carry the link type.
    poly.verts[5] = source.linkType;
    // The tile's height range holds the ends that lie in it.
    bounds.bmin[1] = std::min(bounds.bmin[1], source.start[1]);
    bounds.bmax[1] = std::max(bounds.bmax[1], source.start[1]);
    // An end in a neighbouring tile is left out, so it does not stretch this tile's height range.
    if (dir < 0) {
      bounds.bmin[1] = std::min(bounds.bmin[1], source.end[1]);
      bounds.bmax[1] = std::max(bounds.bmax[1], source.end[1]);
    }
    // The polygon number is the list's size before the push below, so the two statements must keep
    // this order. Side 0xFF marks a link that ends in its own tile.
    links.push_back({source.start, source.end, source.radius, static_cast<uint16_t>(polys.size()),
                     static_cast<uint8_t>(source.bothWays ? 1 : 0), static_cast<uint8_t>(dir < 0 ? 0xFF : dir)});
    polys.push_back(poly);
  }
  // A tile without polygons and links still has the inverted infinite range here; it becomes a
  // flat range at height 0.
  if (!(bounds.bmin[1] <= bounds.bmax[1])) bounds.bmin[1] = bounds.bmax[1] = 0.0f;

  // Detail meshes: the polygon's own fan unless triangles are given.
  struct OutDetail {
    // The bases are positions in the tile-wide detail lists, and the counts say how many entries
    // from there belong to the polygon.
    uint32_t vertBase, triBase;
    uint16_t vertCount, triCount;
  };
  std::vector<OutDetail> details;
  std::vector<NavPoint> detailVerts;
  std::vector<std::array<uint16_t, 3>> detailTris;
  for (size_t i = 0; i < groundCount; ++i) {
    const NavBuildPolygon& source = ground[i];
    OutDetail detail{static_cast<uint32_t>(detailVerts.size()), static_cast<uint32_t>(detailTris.size()), 0, 0};
    // Detail indices number the polygon's corners first and its detail vertices after them.
    // Leaving room for six corners keeps the highest index within 16 bits.
    if (source.detailVerts.size() > 0xFFFF - kMaxVerts || source.detailTris.size() > 0xFFFF) {
      error = Place(tileIndex, "polygon", i) + ": detail counts beyond 16 bits";
      return false;
    }
    if (source.detailTris.empty()) {
      // A polygon of n corners gives n - 2 triangles around corner 0: a quad gives (0,1,2) and
      // (0,2,3).
      for (int j = 1; j + 1 < polys[i].vertCount; ++j)
        detailTris.push_back({0, static_cast<uint16_t>(j), static_cast<uint16_t>(j + 1)});
    } else {
      // A quad with two detail vertices may use indices 0 to 5, where 4 and 5 are the detail
      // vertices.
      const size_t limit = source.verts.size() + source.detailVerts.size();
      for (size_t t = 0; t < source.detailTris.size(); ++t) {
        for (uint16_t index : source.detailTris[t]) {
          if (index >= limit) {
            error = Place(tileIndex, "polygon", i) + ": detail triangle " + std::to_string(t) + " index out of range";
            return false;
          }
        }
        detailTris.push_back(source.detailTris[t]);
      }
      detailVerts.insert(detailVerts.end(), source.detailVerts.begin(), source.detailVerts.end());
      // Detail heights must widen the range before the tree is built, because the quantised boxes
      // are measured from the final minimum.
      for (const NavPoint& p : source.detailVerts) {
        bounds.bmin[1] = std::min(bounds.bmin[1], p[1]);
        bounds.bmax[1] = std::max(bounds.bmax[1], p[1]);
      }
    }
    detail.vertCount = static_cast<uint16_t>(detailVerts.size() - detail.vertBase);
    detail.triCount = static_cast<uint16_t>(detailTris.size() - detail.triBase);
    details.push_back(detail);
  }

  // The bounding-volume tree over the ground polygons.
  float quantScale = 0.0f;
  std::vector<TreeItem> nodes;
  // Without a tree the scale stays 0 and the node count written is 0.
  if (tile.withTree && groundCount > 0) {
    float extent = 0.0f;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, bounds.bmax[k] - bounds.bmin[k]);
    // One scale serves the three axes, so the longest side decides. A side of 100 keeps the full
    // 20 units; one of 6553.4 lowers it to 10. Using 65534 leaves a unit of room for rounding up.
    quantScale = extent > 0.0f ? std::min(kTreeUnitsPerWorldUnit, 65534.0f / extent) : kTreeUnitsPerWorldUnit;
    std::vector<TreeItem> items(groundCount);
    for (size_t i = 0; i < groundCount; ++i) {
      TreeItem& item = items[i];
      item.poly = static_cast<int32_t>(i);
      for (int k = 0; k < 3; ++k) {
        float lo = INFINITY, hi = -INFINITY;
        for (int j = 0; j < polys[i].vertCount; ++j) {
          lo = std::min(lo, verts[polys[i].verts[j]][k]);
          hi = std::max(hi, verts[polys[i].verts[j]][k]);
        }
        // Rounding outward keeps the box around the polygon: at 20 units, 1.03 to 2.03 above the
        // minimum becomes 20 to 41. The clamp brings corners just outside the bounds back into 16
        // bits.
        const float qlo = std::floor((lo - bounds.bmin[k]) * quantScale);
        const float qhi = std::ceil((hi - bounds.bmin[k]) * quantScale);
        item.bmin[k] = static_cast<uint16_t>(std::clamp(qlo, 0.0f, 65535.0f));
        item.bmax[k] = static_cast<uint16_t>(std::clamp(qhi, 0.0f, 65535.0f));
      }
    }
    BuildTree(items, 0, items.size(), nodes);
  }

  // Every link the runtime can make: one per shared edge, the touching
  // polygons of each border edge, both ends and both landing links of each
  // own off-mesh link, and a landing link for every link of a tile in the
  // same or a neighbouring column.
  size_t foreignLinks = 0;
  for (size_t t = 0; t < description.tiles.size(); ++t) {
    if (t == tileIndex) continue;
    const NavBuildTile& other = description.tiles[t];
    // Covers the diagonal neighbours and other layers at the same x and y. The subtraction is done
    // in 64 bits so that extreme coordinates cannot overflow.
    if (std::abs(int64_t{other.x} - tile.x) <= 1 && std::abs(int64_t{other.y} - tile.y) <= 1)
      foreignLinks += other.offMeshLinks.size();
  }
  // A shared edge was counted from both of its polygons. Two quads with one edge in common, two
  // border edges and one own link need 2 + 4 * 2 + 4 = 14 records.
  const size_t linkCapacity = internalEdges + kLinksPerBorderEdge * borderEdges + 4 * links.size() + foreignLinks;
  // A link record takes 12 bytes; the limit keeps the whole link section within a signed 32-bit
  // size.
  if (linkCapacity > 0x7FFFFFFF / 12) {
    error = "tile " + std::to_string(tileIndex) + ": too many links";
    return false;
  }

  // The header is 26 fields of four bytes, 104 bytes in all. Its counts are the way to find the
  // sections behind it, so they must match what the loops below write, in the same order.
  ImageWriter w(bigEndian);
  w.U32(kTileMagic);
  w.I32(kTileVersion);
  w.I32(tile.x);
  w.I32(tile.y);
  w.I32(tile.layer);
  w.U32(tile.userValue);
  w.I32(static_cast<int32_t>(polys.size()));
  w.I32(static_cast<int32_t>(verts.size()));
  w.I32(static_cast<int32_t>(linkCapacity));
  w.I32(static_cast<int32_t>(details.size()));
  w.I32(static_cast<int32_t>(detailVerts.size()));
  w.I32(static_cast<int32_t>(detailTris.size()));
  w.I32(static_cast<int32_t>(nodes.size()));
  w.I32(static_cast<int32_t>(links.size()));
  // Also the index of the first link polygon, as those follow the ground polygons.
  w.I32(static_cast<int32_t>(groundCount));
  w.U32(tile.tileFlags);
  w.F32(tile.buildValue0);
  w.F32(tile.buildValue1);
  w.F32(tile.climbTolerance);
  for (int k = 0; k < 3; ++k) w.F32(bounds.bmin[k]);
  for (int k = 0; k < 3; ++k) w.F32(bounds.bmax[k]);
  w.F32(quantScale);
  for (const NavPoint& p : verts) w.Point(p);
  for (const OutPolygon& poly : polys) {
    w.U32(0xFFFFFFFFu);  // first link: rebuilt at load
    for (uint16_t v : poly.verts) w.U16(v);
    for (uint16_t n : poly.neighbours) w.U16(n);
    w.U32(poly.flags);
    w.U8(poly.vertCount);
    w.U8(poly.areaAndType);
    // Two filler bytes bring the polygon record to 36 bytes, a multiple of four.
    w.U8(0);
    w.U8(0);
  }
  // The zeros reserve the room announced by the link count in the header, and the sections after
  // it are placed behind that room.
  for (size_t i = 0; i < linkCapacity * 12; ++i) w.U8(0);  // link records: rebuilt at load
  for (const OutDetail& detail : details) {
    w.U32(detail.vertBase);
    w.U32(detail.triBase);
    w.U16(detail.vertCount);
    w.U16(detail.triCount);
  }
  for (const NavPoint& p : detailVerts) w.Point(p);
  for (const auto& tri : detailTris) {
    w.U16(tri[0]);
    w.U16(tri[1]);
    w.U16(tri[2]);
    // Fills the triangle up to 8 bytes.
    w.U16(0);
  }
  // A node takes 16 bytes. Nodes go out in depth-first order, which the negative subtree sizes
  // depend on.
  for (const TreeItem& node : nodes) {
    for (uint16_t v : node.bmin) w.U16(v);
    for (uint16_t v : node.bmax) w.U16(v);
    w.I32(node.poly);
  }
  // A link record takes 40 bytes, with the two zero words included.
  for (const OutLink& link : links) {
    w.Point(link.start);
    w.Point(link.end);
    w.F32(link.radius);
    w.F32(0.0f);
    w.U16(link.poly);
    w.U8(link.flags);
    w.U8(link.side);
    w.U32(0);
  }
  out = std::move(w.Data());
  return true;
}

// Writes a 40-byte header, then for each tile its reference, the byte size of its image and the
// image itself. The count in the header includes empty entries.
bool BuildNavigationSetImage(const NavBuildDescription& description, bool bigEndian, std::vector<uint8_t>& out,
                             std::string& error) {
  out.clear();
  ImageWriter w(bigEndian);
  w.U32(kSetMagic);
  w.I32(kSetVersion);
  w.I32(static_cast<int32_t>(description.tiles.size()));
  w.Point(description.origin);
  w.F32(description.tileWidth);
  w.F32(description.tileDepth);
  w.I32(description.maxTiles);
  w.I32(description.maxPolys);
  for (size_t i = 0; i < description.tiles.size(); ++i) {
    std::vector<uint8_t> image;
    // An empty entry skips the build and its checks, and is written as a reference with size 0.
    // The first tile that fails ends the whole set, with `out` still empty.
    if (!description.tiles[i].emptyEntry && !BuildNavigationTileImage(description, i, bigEndian, image, error))
      return false;
    // The reference is taken from the description as it is; a caller can make one with
    // MakeNavigationTileRef.
    w.U32(description.tiles[i].tileRef);
    w.I32(static_cast<int32_t>(image.size()));
    w.Bytes(image);
  }
  out = std::move(w.Data());
  return true;
}

}  // namespace orrery::content

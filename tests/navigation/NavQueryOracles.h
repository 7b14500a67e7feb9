// Independent answers to the navigation queries, for the runtime's tests
// (and the crowd, component and sample tests after them): computed in double
// precision from a tile-data builder description alone, sharing no code with
// the runtime. Polygons are the description's ground polygons, their
// adjacency found from their geometry, their references the set's
// (tileRef | polygon index).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "content/NavigationTileBuilder.h"

namespace orrery::nav::oracle {

using P3 = std::array<double, 3>;

struct Poly {
  std::vector<P3> v;
  int area = 0;
  uint32_t flags = 0;
  uint32_t ref = 0;
  size_t tile = 0;
};

inline P3 ToP3(const content::NavPoint& p) { return {p[0], p[1], p[2]}; }

// Every ground polygon of every tile with a reference; reference bases are
// the tiles' stored references.
inline std::vector<Poly> GroundPolygons(const content::NavBuildDescription& d) {
  std::vector<Poly> out;
  for (size_t t = 0; t < d.tiles.size(); ++t) {
    const auto polys = content::ExpandNavigationTilePolygons(d.tiles[t]);
    for (size_t i = 0; i < polys.size(); ++i) {
      Poly p;
      for (const auto& v : polys[i].verts) p.v.push_back(ToP3(v));
      p.area = polys[i].area;
      p.flags = polys[i].flags;
      p.ref = d.tiles[t].tileRef | static_cast<uint32_t>(i);
      p.tile = t;
      out.push_back(p);
    }
  }
  return out;
}

inline double Cross2(const P3& a, const P3& b, const P3& c) {
  return (b[0] - a[0]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[0] - a[0]);
}

inline double Dist3(const P3& a, const P3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

inline double DistXZ(const P3& a, const P3& b) { return std::hypot(a[0] - b[0], a[2] - b[2]); }

// Inside or within eps of the boundary, in xz (either winding).
inline bool InsideXZ(const Poly& poly, double x, double z, double eps = 1e-9) {
  const size_t n = poly.v.size();
  double sign = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const P3& a = poly.v[i];
    const P3& b = poly.v[(i + 1) % n];
    const double len = std::hypot(b[0] - a[0], b[2] - a[2]);
    const double c = ((b[0] - a[0]) * (z - a[2]) - (b[2] - a[2]) * (x - a[0])) / len;
    if (sign == 0.0) sign = Cross2(poly.v[0], poly.v[1], poly.v[2]) > 0 ? 1.0 : -1.0;
    if (c * sign < -eps) return false;
  }
  return true;
}

// The height of the polygon's plane (its first three vertices) at x, z.
inline double PlaneHeight(const Poly& poly, double x, double z) {
  const P3& a = poly.v[0];
  const P3& b = poly.v[1];
  const P3& c = poly.v[2];
  const double det = (b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2]);
  const double u = ((x - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (z - a[2])) / det;
  const double w = ((b[0] - a[0]) * (z - a[2]) - (x - a[0]) * (b[2] - a[2])) / det;
  return a[1] + u * (b[1] - a[1]) + w * (c[1] - a[1]);
}

inline P3 NearestOnSegmentXZ(const P3& p, const P3& a, const P3& b, double* outT = nullptr) {
  const double dx = b[0] - a[0], dz = b[2] - a[2];
  const double len2 = dx * dx + dz * dz;
  double t = len2 > 0 ? ((p[0] - a[0]) * dx + (p[2] - a[2]) * dz) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  if (outT) *outT = t;
  return {a[0] + dx * t, a[1] + (b[1] - a[1]) * t, a[2] + dz * t};
}

// The point of a flat polygon nearest to p in xz, at the polygon's height.
inline P3 ClosestPointXZ(const Poly& poly, const P3& p) {
  P3 q = p;
  if (!InsideXZ(poly, p[0], p[2], 0.0)) {
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < poly.v.size(); ++i) {
      const P3 c = NearestOnSegmentXZ(p, poly.v[i], poly.v[(i + 1) % poly.v.size()]);
      const double d = DistXZ(p, c);
      if (d < best) best = d, q = c;
    }
  }
  q[1] = PlaneHeight(poly, q[0], q[2]);
  return q;
}

// Parameter along p0 -> p1 where it crosses segment a-b properly (strictly
// inside both), or -1.
inline double CrossParam(const P3& p0, const P3& p1, const P3& a, const P3& b) {
  const double rx = p1[0] - p0[0], rz = p1[2] - p0[2];
  const double sx = b[0] - a[0], sz = b[2] - a[2];
  const double den = rx * sz - rz * sx;
  if (std::fabs(den) < 1e-15) return -1.0;
  const double qx = a[0] - p0[0], qz = a[2] - p0[2];
  const double t = (qx * sz - qz * sx) / den;
  const double u = (qx * rz - qz * rx) / den;
  if (t < 0.0 || t > 1.0 || u < 0.0 || u > 1.0) return -1.0;
  return t;
}

// The sorted parameters where p0 -> p1 meets any edge of the polygons,
// with 0 and 1.
inline std::vector<double> EdgeCrossings(const P3& p0, const P3& p1, const std::vector<const Poly*>& polys) {
  std::vector<double> ts = {0.0, 1.0};
  for (const Poly* poly : polys) {
    for (size_t i = 0; i < poly->v.size(); ++i) {
      const double t = CrossParam(p0, p1, poly->v[i], poly->v[(i + 1) % poly->v.size()]);
      if (t >= 0.0) ts.push_back(t);
    }
  }
  std::sort(ts.begin(), ts.end());
  return ts;
}

inline const Poly* HolderXZ(const std::vector<const Poly*>& polys, double x, double z, double eps) {
  for (const Poly* poly : polys) {
    if (InsideXZ(*poly, x, z, eps)) return poly;
  }
  return nullptr;
}

// The segment stays inside the union of the polygons (in xz): the midpoint
// of every piece between edge crossings lies in one of them.
inline bool SegmentInsideUnion(const P3& a, const P3& b, const std::vector<const Poly*>& polys, double eps = 1e-7) {
  const std::vector<double> ts = EdgeCrossings(a, b, polys);
  for (size_t i = 0; i + 1 < ts.size(); ++i) {
    if (ts[i + 1] - ts[i] < 1e-12) continue;
    const double m = 0.5 * (ts[i] + ts[i + 1]);
    if (HolderXZ(polys, a[0] + (b[0] - a[0]) * m, a[2] + (b[2] - a[2]) * m, eps) == nullptr) return false;
  }
  return true;
}

// Dijkstra over the visibility graph of the points (xz lengths): the
// shortest path from points[0] to points[1] staying inside the union.
// Returns infinity when none; outPath receives the points' indices.
inline double ShortestPathInUnion(const std::vector<P3>& points, const std::vector<const Poly*>& polys,
                                  std::vector<size_t>* outPath = nullptr) {
  const size_t n = points.size();
  std::vector<double> dist(n, std::numeric_limits<double>::infinity());
  std::vector<size_t> parent(n, n);
  std::vector<char> done(n, 0);
  dist[0] = 0.0;
  for (size_t iter = 0; iter < n; ++iter) {
    size_t u = n;
    for (size_t i = 0; i < n; ++i) {
      if (!done[i] && (u == n || dist[i] < dist[u])) u = i;
    }
    if (u == n || !std::isfinite(dist[u])) break;
    done[u] = 1;
    if (u == 1) break;
    for (size_t w = 0; w < n; ++w) {
      if (done[w]) continue;
      const double d = dist[u] + DistXZ(points[u], points[w]);
      if (d < dist[w] - 1e-12 && SegmentInsideUnion(points[u], points[w], polys)) dist[w] = d, parent[w] = u;
    }
  }
  if (outPath != nullptr && std::isfinite(dist[1])) {
    outPath->clear();
    for (size_t i = 1; i != n; i = parent[i]) outPath->insert(outPath->begin(), i);
  }
  return dist[1];
}

// A portal of the polygon graph: the part of an edge of `from` shared with
// `to`, its ends in from's winding order (left at the smaller parameter).
struct Portal {
  size_t from;
  size_t to;
  P3 left;
  P3 right;
};

// Spans shared by collinear, opposite edges of two polygons at one height
// (within `climb`), in xz. Partial overlaps across tile borders keep the
// stored form's resolution: the span's parameters along from's edge are
// cut to whole 255ths (the low end down, the high end down), as the links
// store them, unless the span covers the edge whole or lies inside a tile.
inline std::vector<Portal> GroundPortals(const std::vector<Poly>& polys, double climb = 0.5) {
  std::vector<Portal> out;
  for (size_t i = 0; i < polys.size(); ++i) {
    const Poly& a = polys[i];
    for (size_t e = 0; e < a.v.size(); ++e) {
      const P3& va = a.v[e];
      const P3& vb = a.v[(e + 1) % a.v.size()];
      const double ex = vb[0] - va[0], ez = vb[2] - va[2];
      const double len2 = ex * ex + ez * ez;
      for (size_t j = 0; j < polys.size(); ++j) {
        if (j == i) continue;
        const Poly& b = polys[j];
        for (size_t f = 0; f < b.v.size(); ++f) {
          const P3& wa = b.v[f];
          const P3& wb = b.v[(f + 1) % b.v.size()];
          // Collinear in xz and running the other way.
          if (std::fabs(Cross2(va, vb, wa)) > 1e-6 * len2 || std::fabs(Cross2(va, vb, wb)) > 1e-6 * len2) continue;
          const double ta = ((wa[0] - va[0]) * ex + (wa[2] - va[2]) * ez) / len2;
          const double tb = ((wb[0] - va[0]) * ex + (wb[2] - va[2]) * ez) / len2;
          if (ta < tb) continue;
          double t0 = std::max(0.0, tb), t1 = std::min(1.0, ta);
          if (t1 - t0 < 1e-6) continue;
          const double ya = va[1] + (vb[1] - va[1]) * t0, yb = wa[1] + (wb[1] - wa[1]) * ((ta - t0) / (ta - tb));
          if (std::fabs(ya - yb) > climb) continue;
          const bool whole = t0 < 1e-9 && t1 > 1 - 1e-9;
          if (a.tile != b.tile && !whole) {
            t0 = std::floor(t0 * 255.0 + 1e-6) / 255.0;
            t1 = std::floor(t1 * 255.0 + 1e-6) / 255.0;
          }
          Portal p{i, j, {}, {}};
          for (int k = 0; k < 3; ++k) {
            p.left[k] = va[k] + (vb[k] - va[k]) * t0;
            p.right[k] = va[k] + (vb[k] - va[k]) * t1;
          }
          out.push_back(p);
        }
      }
    }
  }
  return out;
}

// The polygon graph with off-mesh links as extra nodes: node i < polys
// is a ground polygon; a link node carries its landing points.
struct Graph {
  std::vector<Poly> polys;
  std::vector<Portal> portals;  // from, to index nodes
  struct Link {
    size_t startPoly, endPoly;
    P3 start, end;  // landing points on the ground
    double cost;    // cost factor of crossing the link
    bool bothWays;
    uint32_t flags;
  };
  std::vector<Link> links;
  std::vector<double> areaCost = std::vector<double>(32, 1.0);
  uint32_t include = 0xFFFFFFFFu;
  uint32_t exclude = 0;

  size_t NodeCount() const { return polys.size() + links.size(); }
  bool Passable(size_t node) const {
    const uint32_t f = node < polys.size() ? polys[node].flags : links[node - polys.size()].flags;
    return (f & include) != 0 && (f & exclude) == 0;
  }
  double Cost(size_t node) const {
    return node < polys.size() ? areaCost[polys[node].area] : links[node - polys.size()].cost;
  }
};

// Lands an off-mesh link the way a builder's link description says: each
// end on the nearest ground polygon within the radius (xz), at its nearest
// point. False when an end finds no ground.
inline bool AddLink(Graph& g, const content::NavBuildOffMeshLink& link, double cost) {
  auto land = [&](const P3& p, size_t* outPoly, P3* outPoint) {
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < g.polys.size(); ++i) {
      const P3 c = ClosestPointXZ(g.polys[i], p);
      const double d = Dist3(c, p);
      if (DistXZ(c, p) <= link.radius && d < best) best = d, *outPoly = i, *outPoint = c;
    }
    return std::isfinite(best);
  };
  Graph::Link l{};
  if (!land(ToP3(link.start), &l.startPoly, &l.start) || !land(ToP3(link.end), &l.endPoly, &l.end)) return false;
  l.cost = cost;
  l.bothWays = link.bothWays;
  l.flags = link.flags;
  const size_t node = g.polys.size() + g.links.size();
  g.links.push_back(l);
  g.portals.push_back({l.startPoly, node, l.start, l.start});
  g.portals.push_back({node, l.endPoly, l.end, l.end});
  if (l.bothWays) {
    g.portals.push_back({l.endPoly, node, l.end, l.end});
    g.portals.push_back({node, l.startPoly, l.start, l.start});
  }
  return true;
}

// The node point placed on a portal from the previous point: nearest on
// left -> right (3D parameter), clamped to [lo, hi].
inline P3 PlaceOnPortal(const P3& from, const Portal& portal, double lo, double hi) {
  P3 e;
  double len2 = 0.0, dot = 0.0;
  for (int k = 0; k < 3; ++k) {
    e[k] = portal.right[k] - portal.left[k];
    len2 += e[k] * e[k];
    dot += (from[k] - portal.left[k]) * e[k];
  }
  if (len2 <= 1e-12) return portal.left;
  const double t = std::clamp(dot / len2, lo, hi);
  return {portal.left[0] + e[0] * t, portal.left[1] + e[1] * t, portal.left[2] + e[2] * t};
}

// The price of a node path (each step through the given portal), every
// point placed from its predecessor in this path.
inline double PricePath(const Graph& g, const std::vector<size_t>& nodes, const std::vector<const Portal*>& via,
                        const P3& start, const P3& end, double lo, double hi) {
  P3 pos = start;
  double cost = 0.0;
  for (size_t k = 0; k + 1 < nodes.size(); ++k) {
    const P3 next = PlaceOnPortal(pos, *via[k], lo, hi);
    cost += Dist3(pos, next) * g.Cost(nodes[k]);
    pos = next;
  }
  return cost + Dist3(pos, end) * g.Cost(nodes.back());
}

// The cheapest simple path over passable nodes (every portal choice
// enumerated), priced by PricePath. Infinity when the end is unreachable.
inline double CheapestPath(const Graph& g, size_t startNode, size_t endNode, const P3& start, const P3& end, double lo,
                           double hi, std::vector<size_t>* outNodes = nullptr) {
  double best = std::numeric_limits<double>::infinity();
  std::vector<size_t> nodes = {startNode};
  std::vector<const Portal*> via;
  std::vector<char> onPath(g.NodeCount(), 0);
  onPath[startNode] = 1;
  std::function<void()> walk = [&]() {
    const size_t at = nodes.back();
    if (at == endNode) {
      const double c = PricePath(g, nodes, via, start, end, lo, hi);
      if (c < best) {
        best = c;
        if (outNodes) *outNodes = nodes;
      }
      return;
    }
    for (const Portal& p : g.portals) {
      if (p.from != at || onPath[p.to] || !g.Passable(p.to)) continue;
      onPath[p.to] = 1;
      nodes.push_back(p.to);
      via.push_back(&p);
      walk();
      via.pop_back();
      nodes.pop_back();
      onPath[p.to] = 0;
    }
  };
  if (g.Passable(startNode)) walk();
  return best;
}

// The first portal of the graph between two nodes, or null.
inline const Portal* PortalBetween(const Graph& g, size_t from, size_t to) {
  for (const Portal& p : g.portals) {
    if (p.from == from && p.to == to) return &p;
  }
  return nullptr;
}

inline size_t NodeOfRef(const Graph& g, uint32_t ref) {
  for (size_t i = 0; i < g.polys.size(); ++i) {
    if (g.polys[i].ref == ref) return i;
  }
  return g.NodeCount();
}

// The first parameter along p0 -> p1 after which the segment leaves the
// union of the polygons (xz), 1 when it never does; -1 when p0 is outside.
inline double FirstExit(const P3& p0, const P3& p1, const std::vector<const Poly*>& polys, double eps = 1e-7) {
  const std::vector<double> ts = EdgeCrossings(p0, p1, polys);
  for (size_t i = 0; i + 1 < ts.size(); ++i) {
    if (ts[i + 1] - ts[i] < 1e-12) continue;
    const double m = 0.5 * (ts[i] + ts[i + 1]);
    if (HolderXZ(polys, p0[0] + (p1[0] - p0[0]) * m, p0[2] + (p1[2] - p0[2]) * m, eps) == nullptr)
      return i == 0 ? -1.0 : ts[i];
  }
  return 1.0;
}

}  // namespace orrery::nav::oracle

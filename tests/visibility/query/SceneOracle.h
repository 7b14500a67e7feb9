// The scene oracle of the query's tests and benchmark: from a generator
// description (not from the baked bytes), rays cast in double precision
// through the described cells, stopped by walls (every cell face that no
// open portal covers) and by closed gates, and the object each ray hits
// first.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "visibility/query/QueryFixtures.h"

namespace orrery::visquery::oracle {

using testlevels::Box;
using testlevels::BoxOf;

struct SceneCell {
  Box box;
  int tile;
  int global;
};
struct ScenePortal {
  int fromCell, toCell;  // indices into Scene::cells
  int axis;
  double plane;
  double lo[2], hi[2];   // on axes (axis + 1) % 3 and (axis + 2) % 3
  int gate;
};
struct Scene {
  std::vector<SceneCell> cells;
  std::vector<ScenePortal> portals;
  std::vector<Box> objects;
  std::vector<bool> gateOpen;
};

inline Scene SceneOf(const nlohmann::json& d) {
  Scene s;
  std::vector<int> firstOfTile;
  int global = 0;
  for (size_t t = 0; t < d["tiles"].size(); ++t) {
    firstOfTile.push_back(static_cast<int>(s.cells.size()));
    for (const auto& c : d["tiles"][t]["cells"]) s.cells.push_back({BoxOf(c), static_cast<int>(t), global++});
  }
  for (size_t t = 0; t < d["tiles"].size(); ++t) {
    const auto& tile = d["tiles"][t];
    if (!tile.contains("portals")) continue;
    for (const auto& p : tile["portals"]) {
      ScenePortal sp;
      sp.fromCell = firstOfTile[t] + p["from"].get<int>();
      const int toTile = p.contains("toTile") ? p["toTile"].get<int>() : static_cast<int>(t);
      sp.toCell = firstOfTile[toTile] + p["to"].get<int>();
      sp.axis = p["axis"].get<int>();
      sp.plane = p["plane"].get<double>();
      for (int k = 0; k < 2; ++k) {
        sp.lo[k] = p["min"][k].get<double>();
        sp.hi[k] = p["max"][k].get<double>();
      }
      sp.gate = p.contains("gate") ? p["gate"].get<int>() : -1;
      s.portals.push_back(sp);
    }
  }
  for (const auto& o : d["objects"]) s.objects.push_back(BoxOf(o));
  s.gateOpen.assign(d.contains("gates") ? d["gates"].size() : 0, true);
  return s;
}

inline bool Contains(const Box& b, const double p[3], double eps = 0.0) {
  for (int k = 0; k < 3; ++k)
    if (p[k] < b.min[k] - eps || p[k] > b.max[k] + eps) return false;
  return true;
}

// Entry distance of the ray into the box (0 when it starts inside), or a
// negative value when it misses.
inline double RayBox(const double o[3], const double d[3], const Box& b) {
  double t0 = 0.0, t1 = 1e300;
  for (int k = 0; k < 3; ++k) {
    if (d[k] == 0.0) {
      if (o[k] < b.min[k] || o[k] > b.max[k]) return -1.0;
      continue;
    }
    double a = (b.min[k] - o[k]) / d[k], c = (b.max[k] - o[k]) / d[k];
    if (a > c) std::swap(a, c);
    t0 = std::max(t0, a);
    t1 = std::min(t1, c);
  }
  return t0 <= t1 ? t0 : -1.0;
}

struct OracleRay {
  int firstObject = -1;     // -1: none
  std::vector<int> cells;   // the cells it passed through (indices)
  double wall = 0.0;
};

// Casts one ray from `o` along `d`, starting in cell `start`. `shrink`
// narrows every object box; `nearest` ignores hits closer than that.
inline OracleRay Cast(const Scene& s, const double o[3], const double d[3], int start, const std::vector<Box>& targets,
               double shrink, double nearest) {
  OracleRay ray;
  int cell = start;
  double t = 0.0;
  for (int step = 0; step < 4096 && cell >= 0; ++step) {
    ray.cells.push_back(cell);
    const Box& b = s.cells[cell].box;
    double exit = 1e300;
    int axis = -1;
    for (int k = 0; k < 3; ++k) {
      if (d[k] == 0.0) continue;
      const double e = ((d[k] > 0 ? b.max[k] : b.min[k]) - o[k]) / d[k];
      if (e < exit) exit = e, axis = k;
    }
    if (axis < 0) break;
    const double p[3] = {o[0] + d[0] * exit, o[1] + d[1] * exit, o[2] + d[2] * exit};
    const double face = d[axis] > 0 ? b.max[axis] : b.min[axis];
    int next = -1;
    for (const ScenePortal& portal : s.portals) {
      if (portal.axis != axis || std::fabs(portal.plane - face) > 1e-9) continue;
      int other = -1;
      if (portal.fromCell == cell) {
        other = portal.toCell;
      } else if (portal.toCell == cell) {
        other = portal.fromCell;
      }
      if (other < 0) continue;
      if (portal.gate >= 0 && !s.gateOpen[portal.gate]) continue;
      bool inside = true;
      for (int k = 0; k < 2; ++k) {
        const double v = p[(axis + 1 + k) % 3];
        inside = inside && v >= portal.lo[k] && v <= portal.hi[k];
      }
      if (inside) next = other;
    }
    t = exit;
    cell = next;
  }
  ray.wall = t;
  double best = 1e300;
  for (size_t i = 0; i < targets.size(); ++i) {
    Box b = targets[i];
    bool empty = false;
    for (int k = 0; k < 3; ++k) {
      b.min[k] += shrink;
      b.max[k] -= shrink;
      empty = empty || b.min[k] > b.max[k];
    }
    if (empty) continue;
    const double hit = RayBox(o, d, b);
    if (hit < 0 || hit >= ray.wall) continue;
    // Too near the eye: the near plane would cut it.
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (hit * len < nearest) continue;
    if (hit < best) best = hit, ray.firstObject = static_cast<int>(i);
  }
  return ray;
}

inline int CellOfPoint(const Scene& s, const double p[3]) {
  for (size_t c = 0; c < s.cells.size(); ++c)
    if (Contains(s.cells[c].box, p)) return static_cast<int>(c);
  return -1;
}

// The world direction through clip point (x, y) of the camera.
inline void DirectionThrough(const testcams::Matrix& inverse, const double eye[3], double x, double y, double d[3]) {
  const double clip[4] = {x, y, 1.0, 1.0};
  double w[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) w[r] += testcams::At(inverse, r, c) * clip[c];
  for (int k = 0; k < 3; ++k) d[k] = w[k] / w[3] - eye[k];
}

}  // namespace orrery::visquery::oracle

#include "PrimitiveMeshes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FigureMesh.h"
#include "MeshGeometryDescription.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Normalized(V3 a) {
  const double length = Length(a);
  return length > 1e-12 ? a * (1.0 / length) : V3{};
}

// The vertices and triangles of one shape while it is made.
class ShapeBuilder {
 public:
  uint32_t Add(V3 position, V3 normal, double u, double v) {
    positions_.push_back(position);
    normals_.push_back(Normalized(normal));
    uvs_.push_back({u, v});
    return static_cast<uint32_t>(positions_.size() - 1);
  }
  // A triangle given in the order that makes it face out.
  void Triangle(uint32_t a, uint32_t b, uint32_t c) { indices_.insert(indices_.end(), {a, b, c}); }
  // The quad a-b-c-d whose triangles (a, b, c) and (a, c, d) face out.
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Triangle(a, b, c);
    Triangle(a, c, d);
  }
  // The triangles added from here on form the next sub-mesh (a shape with
  // parts drawn in different materials).
  void StartSubMesh() { subMeshStarts_.push_back(indices_.size()); }
  ContentJson ToGeometry() const {
    ContentJson positions = ContentJson::array(), normals = ContentJson::array(), tangents = ContentJson::array(),
                uvs = ContentJson::array(), indices = ContentJson::array();
    const std::vector<std::pair<V3, double>> tangentList = Tangents();
    for (size_t i = 0; i < positions_.size(); ++i) {
      positions.push_back({Round(positions_[i].x), Round(positions_[i].y), Round(positions_[i].z)});
      normals.push_back({Round(normals_[i].x), Round(normals_[i].y), Round(normals_[i].z)});
      const V3 t = tangentList[i].first;
      tangents.push_back({Round(t.x), Round(t.y), Round(t.z), tangentList[i].second});
      uvs.push_back({Round(uvs_[i].first), Round(uvs_[i].second)});
    }
    ContentJson geometry = ContentJson::object();
    geometry["positions"] = std::move(positions);
    geometry["normals"] = std::move(normals);
    geometry["tangents"] = std::move(tangents);
    geometry["uv0"] = std::move(uvs);
    ContentJson subMeshes = ContentJson::array();
    for (size_t part = 0; part < subMeshStarts_.size(); ++part) {
      const size_t end = part + 1 < subMeshStarts_.size() ? subMeshStarts_[part + 1] : indices_.size();
      ContentJson indices = ContentJson::array();
      for (size_t i = subMeshStarts_[part]; i < end; ++i) indices.push_back(indices_[i]);
      ContentJson subMesh = ContentJson::object();
      subMesh["topology"] = "triangles";
      subMesh["indices"] = std::move(indices);
      subMeshes.push_back(std::move(subMesh));
    }
    geometry["subMeshes"] = std::move(subMeshes);
    return geometry;
  }

 private:
  // Single-precision values without the noise of double arithmetic (so
  // that 0.5 stays 0.5 and a zero is not -1e-17).
  static double Round(double value) {
    const double rounded = std::round(value * 1e6) / 1e6;
    return rounded == 0.0 ? 0.0 : rounded;
  }

  // Per-vertex tangents from the texture coordinates: the direction of
  // increasing u, made perpendicular to the normal, and the sign that makes
  // cross(normal, tangent) * sign point along increasing v.
  std::vector<std::pair<V3, double>> Tangents() const {
    std::vector<V3> sumU(positions_.size()), sumV(positions_.size());
    for (size_t t = 0; t + 2 < indices_.size(); t += 3) {
      const uint32_t i0 = indices_[t], i1 = indices_[t + 1], i2 = indices_[t + 2];
      const V3 e1 = positions_[i1] - positions_[i0], e2 = positions_[i2] - positions_[i0];
      const double du1 = uvs_[i1].first - uvs_[i0].first, dv1 = uvs_[i1].second - uvs_[i0].second;
      const double du2 = uvs_[i2].first - uvs_[i0].first, dv2 = uvs_[i2].second - uvs_[i0].second;
      const double determinant = du1 * dv2 - du2 * dv1;
      if (std::fabs(determinant) < 1e-12) continue;
      const double r = 1.0 / determinant;
      const V3 directionU = (e1 * dv2 - e2 * dv1) * r;
      const V3 directionV = (e2 * du1 - e1 * du2) * r;
      for (uint32_t corner : {i0, i1, i2}) {
        sumU[corner] = sumU[corner] + directionU;
        sumV[corner] = sumV[corner] + directionV;
      }
    }
    std::vector<std::pair<V3, double>> out(positions_.size());
    for (size_t i = 0; i < positions_.size(); ++i) {
      const V3 n = normals_[i];
      V3 tangent = Normalized(sumU[i] - n * Dot(n, sumU[i]));
      if (Length(tangent) < 0.5) {
        // No texture gradient here (a pole): any direction across the normal.
        const V3 axis = std::fabs(n.x) < 0.9 ? V3{1, 0, 0} : V3{0, 1, 0};
        tangent = Normalized(axis - n * Dot(n, axis));
      }
      const double sign = Dot(Cross(n, tangent), sumV[i]) < 0.0 ? -1.0 : 1.0;
      out[i] = {tangent, sign};
    }
    return out;
  }

  std::vector<V3> positions_;
  std::vector<V3> normals_;
  std::vector<std::pair<double, double>> uvs_;
  std::vector<uint32_t> indices_;
  // Where each sub-mesh's indices begin; one sub-mesh unless a shape asks
  // for more.
  std::vector<size_t> subMeshStarts_{0};
};

// A grid on the x-z plane, y up, side `size`, `segments` cells per side.
// Texture u runs along +x and v along +z.
void MakePlane(ShapeBuilder& shape, double size, int segments) {
  const int row = segments + 1;
  for (int j = 0; j <= segments; ++j) {
    for (int i = 0; i <= segments; ++i) {
      const double u = static_cast<double>(i) / segments, v = static_cast<double>(j) / segments;
      shape.Add({(u - 0.5) * size, 0.0, (v - 0.5) * size}, {0, 1, 0}, u, v);
    }
  }
  for (int j = 0; j < segments; ++j) {
    for (int i = 0; i < segments; ++i) {
      const uint32_t a = static_cast<uint32_t>(j * row + i);
      // Seen from above (+y) with x to the right and z forward.
      shape.Quad(a, a + static_cast<uint32_t>(row), a + static_cast<uint32_t>(row) + 1, a + 1);
    }
  }
}

// A square on the x-y plane facing -z: the side a camera looking along +z
// sees, with u along +x and v along +y.
void MakeQuad(ShapeBuilder& shape) {
  const uint32_t a = shape.Add({-0.5, -0.5, 0}, {0, 0, -1}, 0, 0);
  const uint32_t b = shape.Add({0.5, -0.5, 0}, {0, 0, -1}, 1, 0);
  const uint32_t c = shape.Add({0.5, 0.5, 0}, {0, 0, -1}, 1, 1);
  const uint32_t d = shape.Add({-0.5, 0.5, 0}, {0, 0, -1}, 0, 1);
  shape.Quad(a, d, c, b);
}

// One face of a box: centre, outward normal, and the face's right and up
// directions (half extents) as a viewer outside sees them.
void BoxFace(ShapeBuilder& shape, V3 centre, V3 normal, V3 right, V3 up) {
  const V3 pa = centre - right - up, pb = centre + right - up, pc = centre + right + up;
  const uint32_t a = shape.Add(pa, normal, 0, 0);
  const uint32_t b = shape.Add(pb, normal, 1, 0);
  const uint32_t c = shape.Add(pc, normal, 1, 1);
  const uint32_t d = shape.Add(centre - right + up, normal, 0, 1);
  if (Dot(Cross(pb - pa, pc - pa), normal) > 0.0) {
    shape.Quad(a, b, c, d);
  } else {
    shape.Quad(a, d, c, b);
  }
}

void MakeCube(ShapeBuilder& shape) {
  const double h = 0.5;
  // Right and up as a viewer outside each face sees them (in the player's
  // left-handed world right = up x forward, forward = -normal), so that the
  // picture is upright and unmirrored on every face.
  BoxFace(shape, {0, 0, -h}, {0, 0, -1}, {h, 0, 0}, {0, h, 0});   // front (seen from -z)
  BoxFace(shape, {h, 0, 0}, {1, 0, 0}, {0, 0, h}, {0, h, 0});     // right
  BoxFace(shape, {0, 0, h}, {0, 0, 1}, {-h, 0, 0}, {0, h, 0});    // back
  BoxFace(shape, {-h, 0, 0}, {-1, 0, 0}, {0, 0, -h}, {0, h, 0});  // left
  BoxFace(shape, {0, h, 0}, {0, 1, 0}, {h, 0, 0}, {0, 0, h});     // top
  BoxFace(shape, {0, -h, 0}, {0, -1, 0}, {h, 0, 0}, {0, 0, -h});  // bottom
}

// The direction of step i of `segments` around the y axis. Angle 0 is +x
// and the steps run towards +z: for a viewer outside the shape (in the
// player's left-handed world, right = up x forward) that is to the right,
// so u grows to the right and pictures read unmirrored.
V3 RingDirection(int i, int segments) {
  const double angle = 2.0 * kPi * i / segments;
  return {std::cos(angle), 0.0, std::sin(angle)};
}

// The side of a body of revolution from a profile: points (radius, y) with
// their profile normals (nr, ny), bottom to top, and v of each point.
void MakeRevolution(ShapeBuilder& shape, const std::vector<std::pair<double, double>>& profile,
                    const std::vector<std::pair<double, double>>& profileNormals, const std::vector<double>& vs,
                    int segments) {
  std::vector<uint32_t> rows;
  for (size_t p = 0; p < profile.size(); ++p) {
    uint32_t rowStart = 0;
    for (int i = 0; i <= segments; ++i) {
      const V3 d = RingDirection(i, segments);
      const V3 position{d.x * profile[p].first, profile[p].second, d.z * profile[p].first};
      const V3 normal{d.x * profileNormals[p].first, profileNormals[p].second, d.z * profileNormals[p].first};
      const uint32_t index = shape.Add(position, normal, static_cast<double>(i) / segments, vs[p]);
      if (i == 0) rowStart = index;
    }
    rows.push_back(rowStart);
  }
  for (size_t p = 0; p + 1 < profile.size(); ++p) {
    for (int i = 0; i < segments; ++i) {
      const uint32_t a = rows[p] + static_cast<uint32_t>(i), b = a + 1;
      const uint32_t c = rows[p + 1] + static_cast<uint32_t>(i) + 1, d = rows[p + 1] + static_cast<uint32_t>(i);
      // A row of radius 0 (a pole, the apex) collapses one of the two
      // triangles; it is left out.
      if (profile[p + 1].first > 1e-9) shape.Triangle(a, d, c);
      if (profile[p].first > 1e-9) shape.Triangle(a, c, b);
    }
  }
}

// A flat disc at height y facing up (+1) or down (-1).
void MakeDisc(ShapeBuilder& shape, double radius, double y, double facing, int segments) {
  const uint32_t centre = shape.Add({0, y, 0}, {0, facing, 0}, 0.5, 0.5);
  const uint32_t ring = centre + 1;
  for (int i = 0; i <= segments; ++i) {
    const V3 d = RingDirection(i, segments);
    // Seen from outside the disc (screen up towards +z from above, towards
    // -z from below), u runs along +x and v along screen up.
    shape.Add({d.x * radius, y, d.z * radius}, {0, facing, 0}, 0.5 + 0.5 * d.x, 0.5 + 0.5 * d.z * facing);
  }
  for (int i = 0; i < segments; ++i) {
    const uint32_t a = ring + static_cast<uint32_t>(i), b = a + 1;
    // The ring runs from +x towards +z: seen from above that turns the
    // cross product downwards.
    if (facing > 0) {
      shape.Triangle(centre, b, a);
    } else {
      shape.Triangle(centre, a, b);
    }
  }
}

void MakeSphere(ShapeBuilder& shape, int segments, int rings) {
  std::vector<std::pair<double, double>> profile, normals;
  std::vector<double> vs;
  for (int r = 0; r <= rings; ++r) {
    const double polar = kPi * (1.0 - static_cast<double>(r) / rings);  // bottom pole first
    const double s = std::sin(polar), c = std::cos(polar);
    profile.push_back({0.5 * s, 0.5 * c});
    normals.push_back({s, c});
    vs.push_back(static_cast<double>(r) / rings);
  }
  MakeRevolution(shape, profile, normals, vs, segments);
}

void MakeCylinder(ShapeBuilder& shape, int segments) {
  MakeRevolution(shape, {{0.5, -1.0}, {0.5, 1.0}}, {{1.0, 0.0}, {1.0, 0.0}}, {0.0, 1.0}, segments);
  MakeDisc(shape, 0.5, 1.0, 1.0, segments);
  MakeDisc(shape, 0.5, -1.0, -1.0, segments);
}

void MakeCapsule(ShapeBuilder& shape, int segments, int rings) {
  // Bottom half sphere centred at y = -0.5, the side, the top half sphere
  // centred at y = +0.5; v runs over the whole height of 2.
  std::vector<std::pair<double, double>> profile, normals;
  std::vector<double> vs;
  for (int r = 0; r <= rings; ++r) {
    const double polar = kPi - 0.5 * kPi * static_cast<double>(r) / rings;
    const double s = std::sin(polar), c = std::cos(polar);
    profile.push_back({0.5 * s, -0.5 + 0.5 * c});
    normals.push_back({s, c});
  }
  for (int r = 0; r <= rings; ++r) {
    const double polar = 0.5 * kPi - 0.5 * kPi * static_cast<double>(r) / rings;
    const double s = std::sin(polar), c = std::cos(polar);
    profile.push_back({0.5 * s, 0.5 + 0.5 * c});
    normals.push_back({s, c});
  }
  for (const auto& point : profile) vs.push_back((point.second + 1.0) / 2.0);
  MakeRevolution(shape, profile, normals, vs, segments);
}

void MakeCone(ShapeBuilder& shape, int segments) {
  // Side normals lean up by the slope: radius 0.5 over height 1.
  const double ny = 0.5 / std::sqrt(1.25), nr = 1.0 / std::sqrt(1.25);
  MakeRevolution(shape, {{0.5, -0.5}, {0.0, 0.5}}, {{nr, ny}, {nr, ny}}, {0.0, 1.0}, segments);
  MakeDisc(shape, 0.5, -0.5, -1.0, segments);
}

void MakeTorus(ShapeBuilder& shape, int segments, int sides) {
  const double ring = 0.5, tube = 0.2;
  const int row = sides + 1;
  for (int i = 0; i <= segments; ++i) {
    const V3 d = RingDirection(i, segments);
    for (int j = 0; j <= sides; ++j) {
      const double angle = 2.0 * kPi * j / sides;
      // Around the tube starting outside, going up over the top first.
      const V3 normal = d * std::cos(angle) + V3{0, std::sin(angle), 0};
      const V3 position = d * ring + normal * tube;
      shape.Add(position, normal, static_cast<double>(i) / segments, static_cast<double>(j) / sides);
    }
  }
  for (int i = 0; i < segments; ++i) {
    for (int j = 0; j < sides; ++j) {
      const uint32_t a = static_cast<uint32_t>(i * row + j), b = a + static_cast<uint32_t>(row);
      const uint32_t c = b + 1, dd = a + 1;
      // a to b runs along the ring (screen right from outside), a to dd
      // around the tube (screen up).
      shape.Quad(a, dd, c, b);
    }
  }
}

// The numbers of a "tree" primitive (PrimitiveMeshes.h), in units.
struct TreeShape {
  double trunkHeight = 2.0, trunkRadius = 0.15, trunkTopRadius = 0.1;
  double crownBase = 1.5, crownHeight = 3.0, crownRadius = 1.2;
  bool roundCrown = false;
  int segments = 12, rings = 8;
};

// The trunk (sub-mesh 0: a tapered column standing on y = 0, closed at
// both ends) and the crown (sub-mesh 1: a cone or an ellipsoid resting on
// the trunk), each drawn with its own material.
void MakeTree(ShapeBuilder& shape, const TreeShape& tree) {
  const double th = tree.trunkHeight, r0 = tree.trunkRadius, r1 = tree.trunkTopRadius;
  // The side leans in by (r0 - r1) over th: its normal leans up by as much.
  const double slant = std::sqrt(th * th + (r0 - r1) * (r0 - r1));
  const std::pair<double, double> trunkNormal{th / slant, (r0 - r1) / slant};
  MakeRevolution(shape, {{r0, 0.0}, {r1, th}}, {trunkNormal, trunkNormal}, {0.0, 1.0}, tree.segments);
  MakeDisc(shape, r0, 0.0, -1.0, tree.segments);
  MakeDisc(shape, r1, th, 1.0, tree.segments);
  shape.StartSubMesh();
  const double b = tree.crownBase, h = tree.crownHeight, r = tree.crownRadius;
  if (!tree.roundCrown) {
    const double side = std::sqrt(h * h + r * r);
    const std::pair<double, double> coneNormal{h / side, r / side};
    MakeRevolution(shape, {{r, b}, {0.0, b + h}}, {coneNormal, coneNormal}, {0.0, 1.0}, tree.segments);
    MakeDisc(shape, r, b, -1.0, tree.segments);
    return;
  }
  // An ellipsoid of radius r across and h / 2 up, its lowest point on
  // crownBase; the normal of (r sin, h/2 cos) is (sin / r, cos / (h/2)).
  std::vector<std::pair<double, double>> profile, normals;
  std::vector<double> vs;
  for (int ring = 0; ring <= tree.rings; ++ring) {
    const double polar = kPi * (1.0 - static_cast<double>(ring) / tree.rings);
    const double s = std::sin(polar), c = std::cos(polar);
    profile.push_back({r * s, b + 0.5 * h + 0.5 * h * c});
    normals.push_back({s / r, c / (0.5 * h)});
    vs.push_back(static_cast<double>(ring) / tree.rings);
  }
  MakeRevolution(shape, profile, normals, vs, tree.segments);
}

void MakeIcosphere(ShapeBuilder& shape, int subdivisions) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<V3> points = {{-1, t, 0}, {1, t, 0},   {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                            {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  for (V3& p : points) p = Normalized(p);
  std::vector<std::array<uint32_t, 3>> faces = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
      {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},   {4, 9, 5}, {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int level = 0; level < subdivisions; ++level) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
    auto middle = [&](uint32_t a, uint32_t b) {
      const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
      auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      points.push_back(Normalized(points[a] + points[b]));
      const uint32_t index = static_cast<uint32_t>(points.size() - 1);
      middles.emplace(key, index);
      return index;
    };
    std::vector<std::array<uint32_t, 3>> next;
    for (const auto& f : faces) {
      const uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
      next.push_back({f[0], ab, ca});
      next.push_back({f[1], bc, ab});
      next.push_back({f[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    faces = std::move(next);
  }
  // Spherical texture coordinates as on the sphere (u around from +x
  // towards +z, v from the bottom pole); a triangle that crosses the seam
  // gets its own copies of the corners with u moved past 1.
  auto uOf = [](V3 p) {
    double u = std::atan2(p.z, p.x) / (2.0 * kPi);
    return u < 0.0 ? u + 1.0 : u;
  };
  auto vOf = [](V3 p) { return 0.5 + std::asin(std::fmax(-1.0, std::fmin(1.0, p.y))) / kPi; };
  for (const auto& f : faces) {
    double us[3];
    for (int k = 0; k < 3; ++k) us[k] = uOf(points[f[k]]);
    const double high = std::fmax(us[0], std::fmax(us[1], us[2]));
    uint32_t corners[3];
    for (int k = 0; k < 3; ++k) {
      const V3 p = points[f[k]];
      double u = us[k];
      if (high - u > 0.5) u += 1.0;
      // At a pole u is free: take the middle of the other two corners.
      if (std::fabs(p.y) > 0.999999) {
        double sum = 0.0;
        int count = 0;
        for (int o = 0; o < 3; ++o) {
          if (o == k) continue;
          double uo = us[o];
          if (high - uo > 0.5) uo += 1.0;
          sum += uo;
          ++count;
        }
        u = sum / count;
      }
      corners[k] = shape.Add(p * 0.5, p, u, vOf(p));
    }
    const V3 a = points[f[0]], b = points[f[1]], c = points[f[2]];
    if (Dot(Cross(b - a, c - a), a + b + c) > 0.0) {
      shape.Triangle(corners[0], corners[1], corners[2]);
    } else {
      shape.Triangle(corners[0], corners[2], corners[1]);
    }
  }
}

bool ReadDetail(const ContentJson& primitive, const char* key, int minimum, int maximum, int& value,
                LabeledString& error) {
  auto it = primitive.find(key);
  if (it == primitive.end()) return true;
  if (!it->is_number_integer() || it->get<int64_t>() < minimum || it->get<int64_t>() > maximum) {
    error = FormatString("primitive: \"%s\" must be an integer from %d to %d", key, minimum, maximum);
    return false;
  }
  value = static_cast<int>(it->get<int64_t>());
  return true;
}

// A length of the tree primitive: a number inside [minimum, maximum].
bool ReadLength(const ContentJson& primitive, const char* key, double minimum, double maximum, double& value,
                LabeledString& error) {
  auto it = primitive.find(key);
  if (it == primitive.end()) return true;
  if (!it->is_number() || !(it->get<double>() >= minimum) || !(it->get<double>() <= maximum)) {
    error = FormatString("primitive: \"%s\" must be a number from %g to %g", key, minimum, maximum);
    return false;
  }
  value = it->get<double>();
  return true;
}

bool ReadTree(const ContentJson& primitive, TreeShape& tree, LabeledString& error) {
  if (!ReadDetail(primitive, "segments", 3, kMaxPrimitiveDetail, tree.segments, error) ||
      !ReadDetail(primitive, "rings", 2, kMaxPrimitiveDetail, tree.rings, error) ||
      !ReadLength(primitive, "trunkHeight", kMinTreeLength, kMaxTreeLength, tree.trunkHeight, error) ||
      !ReadLength(primitive, "trunkRadius", kMinTreeLength, kMaxTreeLength, tree.trunkRadius, error) ||
      !ReadLength(primitive, "trunkTopRadius", kMinTreeLength, kMaxTreeLength, tree.trunkTopRadius, error) ||
      !ReadLength(primitive, "crownBase", 0.0, kMaxTreeLength, tree.crownBase, error) ||
      !ReadLength(primitive, "crownHeight", kMinTreeLength, kMaxTreeLength, tree.crownHeight, error) ||
      !ReadLength(primitive, "crownRadius", kMinTreeLength, kMaxTreeLength, tree.crownRadius, error)) {
    return false;
  }
  // A crown that starts above the trunk's top would float.
  if (tree.crownBase > tree.trunkHeight) {
    error = FormatString("primitive: \"crownBase\" (%g) must not lie above \"trunkHeight\" (%g)", tree.crownBase,
                         tree.trunkHeight);
    return false;
  }
  auto crown = primitive.find("crown");
  if (crown != primitive.end()) {
    if (!crown->is_string() || (*crown != "cone" && *crown != "round")) {
      error = "primitive: \"crown\" must be \"cone\" or \"round\"";
      return false;
    }
    tree.roundCrown = *crown == "round";
  }
  return true;
}

}  // namespace

bool MakePrimitiveGeometry(const ContentJson& primitive, ContentJson& geometry, LabeledString& error) {
  if (!primitive.is_object() || !primitive.contains("kind") || !primitive["kind"].is_string()) {
    error = "primitive: expected an object with a \"kind\"";
    return false;
  }
  static const std::set<std::string> kKeys = {"kind", "segments", "rings", "sides", "subdivisions"};
  static const std::set<std::string> kTreeKeys = {"trunkHeight", "trunkRadius", "trunkTopRadius", "crownBase",
                                                  "crownHeight", "crownRadius", "crown"};
  const bool isTree = primitive["kind"] == "tree";
  for (auto it = primitive.begin(); it != primitive.end(); ++it) {
    if (kKeys.count(it.key()) == 0 && (!isTree || kTreeKeys.count(it.key()) == 0)) {
      error = FormatString("primitive: unknown key \"%s\"", it.key().c_str());
      return false;
    }
  }
  const std::string& kind = primitive["kind"].get_ref<const std::string&>();
  ShapeBuilder shape;
  int segments = 24, rings = 8, sides = 16, subdivisions = 2;
  if (kind == "plane") {
    segments = 10;
    if (!ReadDetail(primitive, "segments", 1, kMaxPrimitiveDetail, segments, error)) return false;
    MakePlane(shape, 10.0, segments);
  } else if (kind == "quad") {
    MakeQuad(shape);
  } else if (kind == "cube") {
    MakeCube(shape);
  } else if (kind == "sphere") {
    rings = 16;
    if (!ReadDetail(primitive, "segments", 3, kMaxPrimitiveDetail, segments, error) ||
        !ReadDetail(primitive, "rings", 2, kMaxPrimitiveDetail, rings, error)) {
      return false;
    }
    MakeSphere(shape, segments, rings);
  } else if (kind == "cylinder") {
    if (!ReadDetail(primitive, "segments", 3, kMaxPrimitiveDetail, segments, error)) return false;
    MakeCylinder(shape, segments);
  } else if (kind == "capsule") {
    if (!ReadDetail(primitive, "segments", 3, kMaxPrimitiveDetail, segments, error) ||
        !ReadDetail(primitive, "rings", 1, kMaxPrimitiveDetail / 2, rings, error)) {
      return false;
    }
    MakeCapsule(shape, segments, rings);
  } else if (kind == "cone") {
    if (!ReadDetail(primitive, "segments", 3, kMaxPrimitiveDetail, segments, error)) return false;
    MakeCone(shape, segments);
  } else if (kind == "torus") {
    segments = 32;
    if (!ReadDetail(primitive, "segments", 3, kMaxPrimitiveDetail, segments, error) ||
        !ReadDetail(primitive, "sides", 3, kMaxPrimitiveDetail, sides, error)) {
      return false;
    }
    MakeTorus(shape, segments, sides);
  } else if (kind == "icosphere") {
    if (!ReadDetail(primitive, "subdivisions", 0, 5, subdivisions, error)) return false;
    MakeIcosphere(shape, subdivisions);
  } else if (kind == "figure") {
    geometry = MakeFigureGeometry();
    return true;
  } else if (kind == "tree") {
    TreeShape tree;
    if (!ReadTree(primitive, tree, error)) return false;
    MakeTree(shape, tree);
  } else {
    error = FormatString("primitive: unknown kind \"%s\" (plane, quad, cube, sphere, cylinder, capsule, cone, torus, "
                         "icosphere, figure, tree)",
                         kind.c_str());
    return false;
  }
  geometry = shape.ToGeometry();
  return true;
}

bool ApplyPrimitiveMesh(ObjectBase& object, const ContentJson& primitive, LabeledString& error) {
  ContentJson geometry;
  if (!MakePrimitiveGeometry(primitive, geometry, error)) return false;
  return ApplyMeshGeometry(object, geometry, error);
}

}  // namespace orrery

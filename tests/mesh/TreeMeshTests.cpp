// The content tool's "tree" primitive: a trunk and a crown as two
// sub-meshes, checked against the shape its numbers describe, computed here
// from those numbers alone: the bounds, each sub-mesh's vertices inside its
// own part, no vertex shared by the parts, unit normals pointing away from a
// point inside each (convex) part, and every triangle facing outwards.
// Out-of-range numbers are refused with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "content/PrimitiveMeshes.h"

namespace orrery::mesh_test::tree_mesh_tests {
namespace {

struct TreeCase {
  const char* name;
  const char* description;
  // The numbers the description gives or the defaults it leaves.
  double trunkHeight, trunkRadius, trunkTopRadius, crownBase, crownHeight, crownRadius;
  bool round;
  size_t vertexCount;  // (segments + 1) per ring row and per disc rim, plus each disc's centre
};

class TreePrimitive : public ::testing::TestWithParam<TreeCase> {};

struct P3 {
  double x, y, z;
};
P3 At(const ContentJson& list, size_t i) {
  return {list[i][0].get<double>(), list[i][1].get<double>(), list[i][2].get<double>()};
}
P3 Minus(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 Cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

TEST_P(TreePrimitive, HasATrunkAndACrownInsideTheirShapesFacingOutwards) {
  const TreeCase& c = GetParam();
  ContentJson geometry;
  LabeledString error;
  ASSERT_TRUE(MakePrimitiveGeometry(ContentJson::parse(c.description), geometry, error)) << error.CStr();
  const ContentJson& positions = geometry["positions"];
  const ContentJson& normals = geometry["normals"];
  ASSERT_EQ(positions.size(), c.vertexCount);
  ASSERT_EQ(normals.size(), c.vertexCount);
  ASSERT_EQ(geometry["uv0"].size(), c.vertexCount);
  const ContentJson& tangents = geometry["tangents"];
  ASSERT_EQ(tangents.size(), c.vertexCount);
  for (size_t i = 0; i < c.vertexCount; ++i) {
    EXPECT_NEAR(Dot(At(tangents, i), At(normals, i)), 0.0, 1e-4) << "tangent " << i;
    EXPECT_EQ(std::fabs(tangents[i][3].get<double>()), 1.0) << "tangent sign " << i;
  }
  ASSERT_EQ(geometry["subMeshes"].size(), 2u);
  const double tolerance = 1e-5;

  // Whole bounds: standing on y = 0, as wide as the wider part.
  double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
  for (size_t i = 0; i < positions.size(); ++i) {
    for (size_t k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], positions[i][k].get<double>());
      high[k] = std::max(high[k], positions[i][k].get<double>());
    }
  }
  const double halfWidth = std::max({c.trunkRadius, c.trunkTopRadius, c.crownRadius});
  EXPECT_NEAR(low[1], 0.0, tolerance);
  EXPECT_NEAR(high[1], std::max(c.trunkHeight, c.crownBase + c.crownHeight), tolerance);
  // Ring vertex 0 lies on +x, so the widest ring reaches the half width
  // exactly there; -x is reached within the polygon's inscribed radius.
  EXPECT_NEAR(high[0], halfWidth, tolerance);
  EXPECT_LE(-low[0], halfWidth + tolerance);
  EXPECT_LE(high[2], halfWidth + tolerance);
  EXPECT_LE(-low[2], halfWidth + tolerance);

  struct Part {
    double bottom, top;
    double widest;                              // radius bound at any height
    double (*radiusAt)(const TreeCase&, double y);  // the part's radius at height y
    P3 inside;                                  // a point inside the part
  };
  const Part parts[2] = {
      {0.0, c.trunkHeight, std::max(c.trunkRadius, c.trunkTopRadius),
       [](const TreeCase& t, double y) {
         return t.trunkRadius + (t.trunkTopRadius - t.trunkRadius) * y / t.trunkHeight;
       },
       {0.0, 0.5 * c.trunkHeight, 0.0}},
      {c.crownBase, c.crownBase + c.crownHeight, c.crownRadius,
       [](const TreeCase& t, double y) {
         const double share = (y - t.crownBase) / t.crownHeight;
         if (!t.round) return t.crownRadius * (1.0 - share);
         const double across = 1.0 - (2.0 * share - 1.0) * (2.0 * share - 1.0);
         return t.crownRadius * std::sqrt(std::max(0.0, across));
       },
       {0.0, c.crownBase + c.crownHeight / 3.0, 0.0}},
  };
  std::set<size_t> used[2];
  for (int part = 0; part < 2; ++part) {
    const ContentJson& subMesh = geometry["subMeshes"][part];
    EXPECT_EQ(subMesh["topology"], "triangles");
    const ContentJson& indices = subMesh["indices"];
    ASSERT_GT(indices.size(), 0u);
    ASSERT_EQ(indices.size() % 3, 0u);
    const Part& shape = parts[part];
    for (const auto& index : indices) {
      const size_t i = index.get<size_t>();
      ASSERT_LT(i, c.vertexCount);
      used[part].insert(i);
    }
    for (size_t i : used[part]) {
      const P3 p = At(positions, i), n = At(normals, i);
      const double radius = std::hypot(p.x, p.z);
      EXPECT_GE(p.y, shape.bottom - tolerance) << "part " << part << " vertex " << i;
      EXPECT_LE(p.y, shape.top + tolerance) << "part " << part << " vertex " << i;
      EXPECT_LE(radius, shape.widest + tolerance) << "part " << part << " vertex " << i;
      // On the side (not a disc's rim or centre) the vertex lies on the
      // part's surface; the inscribed polygon's vertices are on it exactly.
      const bool onCap = std::fabs(std::fabs(n.y) - 1.0) < 1e-6;
      if (!onCap) {
        EXPECT_NEAR(radius, shape.radiusAt(c, p.y), 1e-4) << "part " << part << " vertex " << i;
      }
      EXPECT_NEAR(Dot(n, n), 1.0, 1e-5) << "part " << part << " vertex " << i;
      EXPECT_GT(Dot(n, Minus(p, shape.inside)), 0.0) << "part " << part << " vertex " << i << " normal points in";
    }
    for (size_t t = 0; t < indices.size(); t += 3) {
      const P3 a = At(positions, indices[t].get<size_t>()), b = At(positions, indices[t + 1].get<size_t>()),
               d = At(positions, indices[t + 2].get<size_t>());
      const P3 centroid{(a.x + b.x + d.x) / 3.0, (a.y + b.y + d.y) / 3.0, (a.z + b.z + d.z) / 3.0};
      EXPECT_GT(Dot(Cross(Minus(b, a), Minus(d, a)), Minus(centroid, shape.inside)), 0.0)
          << "part " << part << " triangle " << t / 3 << " faces inwards";
    }
  }
  // The parts share no vertex (each keeps its own texture coordinates), and
  // a vertex no triangle uses is a spare copy of a pole (the cone's apex,
  // the round crown's ends), where one row of triangles meets in a point.
  for (size_t i : used[0]) EXPECT_EQ(used[1].count(i), 0u) << i;
  size_t spare = 0;
  for (size_t i = 0; i < c.vertexCount; ++i) {
    if (used[0].count(i) != 0 || used[1].count(i) != 0) continue;
    ++spare;
    const P3 p = At(positions, i);
    EXPECT_LT(std::hypot(p.x, p.z), 1e-6) << "vertex " << i << " is used by no triangle";
  }
  EXPECT_LE(spare, c.round ? 2u : 1u);
  EXPECT_LT(*used[0].rbegin(), *used[1].begin()) << "the trunk's vertices come first";
}

// Vertex counts: trunk side 2 rows + two discs of (segments + 2) each; a
// cone crown 2 rows + one disc, a round crown (rings + 1) rows.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TreePrimitive,
    ::testing::Values(
        TreeCase{"Defaults", R"({"kind": "tree"})", 2.0, 0.15, 0.1, 1.5, 3.0, 1.2, false, 13 * 4 + 14 * 3},
        TreeCase{"RoundCrown",
                 R"({"kind": "tree", "crown": "round", "segments": 10, "rings": 6, "trunkHeight": 1.8,
                     "trunkRadius": 0.2, "trunkTopRadius": 0.12, "crownBase": 1.2, "crownHeight": 2.6,
                     "crownRadius": 1.4})",
                 1.8, 0.2, 0.12, 1.2, 2.6, 1.4, true, 11 * 2 + 12 * 2 + 11 * 7},
        TreeCase{"TallConifer",
                 R"({"kind": "tree", "segments": 16, "trunkHeight": 4, "trunkRadius": 0.25,
                     "trunkTopRadius": 0.25, "crownBase": 0.5, "crownHeight": 9, "crownRadius": 1.6})",
                 4.0, 0.25, 0.25, 0.5, 9.0, 1.6, false, 17 * 4 + 18 * 3},
        TreeCase{"CrownNarrowerThanTheTrunk",
                 R"({"kind": "tree", "crown": "round", "segments": 3, "rings": 2, "trunkHeight": 3,
                     "trunkRadius": 0.5, "trunkTopRadius": 0.4, "crownBase": 3, "crownHeight": 1,
                     "crownRadius": 0.3})",
                 3.0, 0.5, 0.4, 3.0, 1.0, 0.3, true, 4 * 2 + 5 * 2 + 4 * 3},
        TreeCase{"Finest", R"({"kind": "tree", "crown": "round", "segments": 128, "rings": 128})", 2.0, 0.15, 0.1,
                 1.5, 3.0, 1.2, true, 129 * 2 + 130 * 2 + 129 * 129}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(TreePrimitiveDescriptions, NumbersOutOfRangeAreRefusedWithTheReason) {
  const struct {
    const char* description;
    const char* reason;
  } cases[] = {
      {R"({"kind": "tree", "segments": 2})", "\"segments\""},
      {R"({"kind": "tree", "segments": 129})", "\"segments\""},
      {R"({"kind": "tree", "rings": 1})", "\"rings\""},
      {R"({"kind": "tree", "trunkHeight": 0})", "\"trunkHeight\""},
      {R"({"kind": "tree", "trunkHeight": 1000, "crownBase": 1})", "\"trunkHeight\""},
      {R"({"kind": "tree", "trunkRadius": -0.1})", "\"trunkRadius\""},
      {R"({"kind": "tree", "trunkTopRadius": "thin"})", "\"trunkTopRadius\""},
      {R"({"kind": "tree", "crownRadius": 1e300})", "\"crownRadius\""},
      {R"({"kind": "tree", "crownHeight": 0.001})", "\"crownHeight\""},
      {R"({"kind": "tree", "crownBase": -1})", "\"crownBase\""},
      {R"({"kind": "tree", "trunkHeight": 1, "crownBase": 1.5})", "must not lie above"},
      {R"({"kind": "tree", "crown": "square"})", "\"crown\""},
      {R"({"kind": "tree", "crown": 1})", "\"crown\""},
      {R"({"kind": "tree", "leaves": 3})", "unknown key"},
      {R"({"kind": "sphere", "trunkHeight": 2})", "unknown key"},
  };
  for (const auto& c : cases) {
    ContentJson geometry;
    LabeledString error;
    EXPECT_FALSE(MakePrimitiveGeometry(ContentJson::parse(c.description), geometry, error)) << c.description;
    EXPECT_NE(std::string(error.CStr()).find(c.reason), std::string::npos) << c.description << ": " << error.CStr();
  }
}

}  // namespace
}  // namespace orrery::mesh_test::tree_mesh_tests

// The content tool's primitive meshes (the built-in meshes are made from
// them): for every kind, every index inside the vertex list, unit normals,
// tangents across the normals with a sign of +1 or -1, texture coordinates
// inside 0..1 (the icosphere's seam copies excepted), the shape inside its
// stated extent, and every triangle wound so that it faces the same way as
// its corners' normals (the player's front faces). Bad descriptions are
// refused with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "content/FigureMesh.h"
#include "content/PrimitiveMeshes.h"

namespace orrery::primitive_mesh_tests {
namespace {

// The three halves are the greatest distance from the origin along each axis. The name becomes the
// suffix of the test's name.
struct PrimitiveCase {
  const char* name;
  const char* description;
  float halfX, halfY, halfZ;
};

class Primitives : public ::testing::TestWithParam<PrimitiveCase> {};

double Get(const ContentJson& list, size_t i, size_t c) { return list[i][c].get<double>(); }

TEST_P(Primitives, AreWellFormedAndFaceOutwards) {
  const PrimitiveCase& c = GetParam();
  ContentJson geometry;
  LabeledString error;
  ASSERT_TRUE(MakePrimitiveGeometry(ContentJson::parse(c.description), geometry, error)) << error.CStr();
  const ContentJson& positions = geometry["positions"];
  const ContentJson& normals = geometry["normals"];
  const ContentJson& tangents = geometry["tangents"];
  const ContentJson& uvs = geometry["uv0"];
  const ContentJson& indices = geometry["subMeshes"][0]["indices"];
  const size_t count = positions.size();
  // Fatal checks come first because the loops below index all the lists by the same count, and a
  // shorter list would be read past its end.
  ASSERT_GT(count, 3u);
  // A 16-bit index reaches 65535, so 65536 vertices are the most it can address.
  ASSERT_LE(count, 65536u) << "16-bit indices";
  ASSERT_EQ(normals.size(), count);
  ASSERT_EQ(tangents.size(), count);
  ASSERT_EQ(uvs.size(), count);
  ASSERT_EQ(indices.size() % 3, 0u);
  double extent[3] = {0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    double length = 0, dot = 0;
    for (size_t k = 0; k < 3; ++k) {
      // The greatest absolute coordinate on each axis is compared with the case's halves, so a
      // shape that is too small fails as well as one too large.
      extent[k] = std::fmax(extent[k], std::fabs(Get(positions, i, k)));
      // This is the squared length. It is 1 exactly when the length is, so no root is taken.
      length += Get(normals, i, k) * Get(normals, i, k);
      dot += Get(normals, i, k) * Get(tangents, i, k);
    }
    EXPECT_NEAR(length, 1.0, 1e-4) << "normal " << i;
    EXPECT_NEAR(dot, 0.0, 1e-4) << "tangent " << i;
    EXPECT_EQ(std::fabs(Get(tangents, i, 3)), 1.0) << "tangent sign " << i;
    // Only the second coordinate is held to the range, as the first may leave it on the seam
    // copies.
    EXPECT_GE(Get(uvs, i, 1), -1e-6);
    EXPECT_LE(Get(uvs, i, 1), 1.0 + 1e-6);
  }
  // The plane has a half height of 0 and the quad a half depth of 0, so these checks also keep
  // flat shapes flat.
  EXPECT_NEAR(extent[0], c.halfX, 1e-3);
  EXPECT_NEAR(extent[1], c.halfY, 1e-3);
  EXPECT_NEAR(extent[2], c.halfZ, 1e-3);
  // Triangles are counted instead of reported singly, so a shape wound the wrong way gives one
  // failure and not thousands.
  size_t inward = 0;
  for (size_t t = 0; t < indices.size(); t += 3) {
    const size_t a = indices[t].get<size_t>(), b = indices[t + 1].get<size_t>(), d = indices[t + 2].get<size_t>();
    // These must pass before the corners are used to index the positions and normals.
    ASSERT_LT(a, count);
    ASSERT_LT(b, count);
    ASSERT_LT(d, count);
    double e1[3], e2[3], n[3];
    for (size_t k = 0; k < 3; ++k) {
      e1[k] = Get(positions, b, k) - Get(positions, a, k);
      e2[k] = Get(positions, d, k) - Get(positions, a, k);
      // On curved shapes the corner normals differ, so their sum stands for the direction the
      // triangle should face.
      n[k] = Get(normals, a, k) + Get(normals, b, k) + Get(normals, d, k);
    }
    const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    // For corners (0,0,0), (1,0,0), (0,1,0) with normals along +z, the cross product is (0,0,1)
    // and the result is 3; exchanging two corners gives -3. A triangle without area gives 0 and is
    // counted too.
    if (cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] <= 0.0) ++inward;
  }
  EXPECT_EQ(inward, 0u) << "triangles wound against their normals";
}

// The two finest cases use the largest counts that are accepted; the refused descriptions further
// down go one beyond them, with 129 segments and 6 subdivisions.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Primitives,
    ::testing::Values(PrimitiveCase{"Plane", R"({"kind": "plane"})", 5.0f, 0.0f, 5.0f},
                      PrimitiveCase{"Quad", R"({"kind": "quad"})", 0.5f, 0.5f, 0.0f},
                      PrimitiveCase{"Cube", R"({"kind": "cube"})", 0.5f, 0.5f, 0.5f},
                      PrimitiveCase{"Sphere", R"({"kind": "sphere"})", 0.5f, 0.5f, 0.5f},
                      PrimitiveCase{"Cylinder", R"({"kind": "cylinder"})", 0.5f, 1.0f, 0.5f},
                      PrimitiveCase{"Capsule", R"({"kind": "capsule"})", 0.5f, 1.0f, 0.5f},
                      PrimitiveCase{"Cone", R"({"kind": "cone"})", 0.5f, 0.5f, 0.5f},
                      PrimitiveCase{"Torus", R"({"kind": "torus"})", 0.7f, 0.2f, 0.7f},
                      PrimitiveCase{"Icosphere", R"({"kind": "icosphere"})", 0.5f, 0.5f, 0.5f},
                      PrimitiveCase{"FinestSphere", R"({"kind": "sphere", "segments": 128, "rings": 128})", 0.5f,
                                    0.5f, 0.5f},
                      PrimitiveCase{"FinestIcosphere", R"({"kind": "icosphere", "subdivisions": 5})", 0.5f, 0.5f,
                                    0.5f}),
    [](const ::testing::TestParamInfo<PrimitiveCase>& info) { return std::string(info.param.name); });

// The descriptions are valid JSON, because parse throws on anything else before the generator is
// reached. They cover a value that is no object, an unknown kind, counts too low, too high or not
// whole, and a stray key.
TEST(PrimitiveDescriptions, BadOnesAreRefusedWithTheReason) {
  const struct {
    const char* description;
    const char* reason;
  } cases[] = {
      {R"("cube")", "\"kind\""},
      {R"({"kind": "teapot"})", "unknown kind"},
      {R"({"kind": "sphere", "segments": 2})", "\"segments\""},
      {R"({"kind": "sphere", "segments": 129})", "\"segments\""},
      {R"({"kind": "sphere", "rings": 1.5})", "\"rings\""},
      {R"({"kind": "icosphere", "subdivisions": 6})", "\"subdivisions\""},
      {R"({"kind": "cube", "size": 2})", "unknown key"},
  };
  for (const auto& c : cases) {
    ContentJson geometry;
    LabeledString error;
    EXPECT_FALSE(MakePrimitiveGeometry(ContentJson::parse(c.description), geometry, error)) << c.description;
    // Only a part of the message is searched for, so its wording may change as long as the
    // offending key or the kind of mistake is still named.
    EXPECT_NE(std::string(error.CStr()).find(c.reason), std::string::npos) << error.CStr();
  }
}

// The figure: every vertex moved wholly by one bone of the skeleton and
// lying near that bone's joint in the rest pose, one bind pose per bone
// (the rest position's opposite shift, the rest skeleton being unrotated),
// triangles facing their normals, and clip paths that follow the parents.
TEST(FigurePrimitive, IsSkinnedToItsSkeletonAndFacesOutwards) {
  ContentJson geometry;
  LabeledString error;
  ASSERT_TRUE(MakePrimitiveGeometry(ContentJson::parse(R"({"kind": "figure"})"), geometry, error)) << error.CStr();
  const ContentJson& positions = geometry["positions"];
  const ContentJson& normals = geometry["normals"];
  const ContentJson& skin = geometry["skin"];
  const ContentJson& bindPoses = geometry["bindPoses"];
  const ContentJson& indices = geometry["subMeshes"][0]["indices"];
  ASSERT_EQ(skin.size(), positions.size());
  ASSERT_EQ(bindPoses.size(), static_cast<size_t>(kFigureBoneCount));
  double rest[kFigureBoneCount][3];
  for (int bone = 0; bone < kFigureBoneCount; ++bone) {
    const FigureBone& b = kFigureBones[bone];
    // The rest position below is built from the parent's, which must already be filled in when the
    // child is reached. The root has a negative parent and starts from zero.
    ASSERT_LT(b.parent, bone) << "parents come first";
    const double offset[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 3; ++k) rest[bone][k] = (b.parent < 0 ? 0.0 : rest[b.parent][k]) + offset[k];
    const ContentJson& pose = bindPoses[static_cast<size_t>(bone)];
    ASSERT_EQ(pose.size(), 16u);
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        // The list runs row by row with the translation in the last column. A bone resting at (0,
        // 1, 0) has -1 at entry 1 * 4 + 3 = 7, ones on the diagonal and zeros elsewhere.
        const double expected = column == 3 && row < 3 ? -rest[bone][row] : (row == column ? 1.0 : 0.0);
        EXPECT_NEAR(pose[static_cast<size_t>(row * 4 + column)].get<double>(), expected, 1e-9)
            << kFigureBones[bone].name << " row " << row << " column " << column;
      }
    }
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    // Exactly one bone of weight 1 moves each vertex, so there is no blending at the joints.
    ASSERT_EQ(skin[i]["bones"].size(), 1u);
    ASSERT_EQ(skin[i]["weights"].size(), 1u);
    EXPECT_EQ(skin[i]["weights"][0].get<double>(), 1.0);
    const int bone = skin[i]["bones"][0].get<int>();
    // The bone number indexes the rest positions and the bone table next, so both bounds are fatal
    // checks.
    ASSERT_GE(bone, 0);
    ASSERT_LT(bone, kFigureBoneCount);
    double distance = 0;
    for (size_t k = 0; k < 3; ++k) distance += std::pow(Get(positions, i, k) - rest[bone][k], 2);
    // A vertex tied to the wrong bone usually lies far from that bone's joint, and half a unit is
    // the limit that catches it.
    EXPECT_LT(std::sqrt(distance), 0.5) << "vertex " << i << " of " << kFigureBones[bone].name;
  }
  ASSERT_EQ(indices.size() % 3, 0u);
  for (size_t t = 0; t < indices.size(); t += 3) {
    const size_t a = indices[t].get<size_t>(), b = indices[t + 1].get<size_t>(), c = indices[t + 2].get<size_t>();
    double e1[3], e2[3];
    for (size_t k = 0; k < 3; ++k) {
      e1[k] = Get(positions, b, k) - Get(positions, a, k);
      e2[k] = Get(positions, c, k) - Get(positions, a, k);
    }
    const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    double facing = 0;
    // One corner's normal decides here, where the primitives use the sum of three. The result must
    // be above zero, so a triangle without area fails as well.
    for (size_t k = 0; k < 3; ++k) facing += cross[k] * Get(normals, a, k);
    EXPECT_GT(facing, 0.0) << "triangle " << t / 3;
  }
  // The path joins the names from the root down with slashes, and the root's path is its own name.
  // The fixed numbers also pin the order of the bones: 10 is the right hand and 13 the left foot.
  EXPECT_EQ(FigureBonePath(0), "Hips");
  EXPECT_EQ(FigureBonePath(13), "Hips/LeftUpperLeg/LeftLowerLeg/LeftFoot");
  EXPECT_EQ(FigureBonePath(10), "Hips/Spine/Chest/RightUpperArm/RightLowerArm/RightHand");
}

}  // namespace
}  // namespace orrery::primitive_mesh_tests

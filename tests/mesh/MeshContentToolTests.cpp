// The content tool builds meshes from plain geometry lists, plain and
// compressed, in both byte orders, and dumps them in a form that builds the
// same bytes again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"

namespace orrery::mesh_test {
namespace {

const char* const kTriangleMesh = R"J({"objects": [
  {"localId": 5, "class": "MeshAsset", "fields": {"name": "Tri", "compressionLevel": %d},
   "geometry": {"positions": [[0, 0, 0], [2, 0, 0], [0, 2, 0], [3, 3, 3]],
     "uv0": [[0, 0], [1, 0], [0, 1], [1, 1]],
     "colors": [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255], [9, 9, 9, 9]],
     "subMeshes": [{"topology": "triangles", "indices": [0, 1, 2]}, {"topology": "lines", "indices": [2, 3]}],
     "skin": [{"weights": [1], "bones": [0]}, {"weights": [0.5, 0.5], "bones": [0, 1]},
              {"weights": [1], "bones": [1]}, {"weights": [1], "bones": [0]}],
     "bindPoses": [[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]],
     "recalculateNormals": true}}]})J";

std::string Describe(int32_t level) {
  char text[2048];
  std::snprintf(text, sizeof(text), kTriangleMesh, level);
  return text;
}

std::vector<uint8_t> Build(const std::string& description, bool bigEndian, LabeledString* failure = nullptr) {
  ContentBuildOverrides overrides;
  overrides.bigEndian = bigEndian ? 1 : 0;
  std::vector<uint8_t> bytes;
  LabeledString error;
  const bool built = BuildObjectStoreBytesFromText(description, overrides, bytes, error);
  if (failure != nullptr) {
    *failure = error;
  } else {
    EXPECT_TRUE(built) << error.CStr();
  }
  return bytes;
}

class ToolMesh : public ::testing::TestWithParam<std::tuple<int32_t, bool>> {};

TEST_P(ToolMesh, IsBuiltFromGeometryAndReadBack) {
  const auto [level, bigEndian] = GetParam();
  ErrorCapture errors;
  MeshPtr mesh = ReadMeshFileObject(Build(Describe(level), bigEndian), 5);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  EXPECT_EQ(mesh->GetCompressionLevel(), level);
  EXPECT_EQ(mesh->GetVertexCount(), 4u);
  EXPECT_EQ(mesh->GetChannelMask(), kMaskPosition | kMaskNormal | kMaskColor | kMaskUv0);
  EXPECT_EQ(mesh->GetSubMeshCount(), 2u);
  EXPECT_EQ(mesh->GetSubMesh(1).topology, kMeshLines);
  EXPECT_EQ(mesh->GetIndexCount(), 5u);
  const Vector3 normal =
      ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelNormal), mesh->GetChannelStride(kChannelNormal), 1);
  EXPECT_NEAR(normal.z, level == 0 ? 1.0f : 1.0f, 1e-3f);
  const Vector3 corner = ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelPosition),
                                                     mesh->GetChannelStride(kChannelPosition), 1);
  EXPECT_NEAR(corner.x, 2.0f, level == 0 ? 0.0f : 0.01f);
  ColorRGBA32 colors[4];
  mesh->GetColors32(colors);
  EXPECT_EQ(colors[2], ColorRGBA32(0, 0, 255, 255));
  ASSERT_EQ(mesh->GetSkin().size(), 4u);
  EXPECT_EQ(mesh->GetSkin()[1].boneIndex[1], 1);
  ASSERT_EQ(mesh->GetBindPoses().size(), 2u);
  EXPECT_EQ(mesh->GetBindPoses()[1].m[12], 5.0f);  // the first row's last number is the x translation
  EXPECT_EQ(mesh->GetLocalBounds().extent.x, 1.5f);
}

TEST_P(ToolMesh, DumpsToADescriptionThatBuildsTheSameBytes) {
  const auto [level, bigEndian] = GetParam();
  const std::vector<uint8_t> first = Build(Describe(level), bigEndian);
  std::string dump;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "tool mesh", dump, error)) << error.CStr();
  EXPECT_EQ(Build(dump, bigEndian), first);
}

INSTANTIATE_TEST_SUITE_P(Levels, ToolMesh, ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, bool>>& info) {
                           return "Level" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "BigEndian" : "LittleEndian");
                         });

struct GeometryError {
  const char* name;
  const char* description;
  const char* expected;
};

class ToolMeshGeometryError : public ::testing::TestWithParam<GeometryError> {};

TEST_P(ToolMeshGeometryError, IsRefusedWithTheReason) {
  LabeledString error;
  EXPECT_TRUE(Build(GetParam().description, false, &error).empty());
  EXPECT_NE(std::string(error.CStr()).find(GetParam().expected), std::string::npos) << error.CStr();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolMeshGeometryError,
    ::testing::Values(
        GeometryError{"NotAMesh", R"J({"objects": [{"localId": 1, "class": "MaterialAsset", "geometry": {}}]})J",
                      "only a MeshAsset has geometry"},
        GeometryError{"ShortTuple",
                      R"J({"objects": [{"localId": 1, "class": "MeshAsset", "geometry": {"positions": [[1, 2]]}}]})J",
                      "must be 3 numbers"},
        GeometryError{"IndexBeyondVertices", R"J({"objects": [{"localId": 1, "class": "MeshAsset", "geometry":
                      {"positions": [[0, 0, 0]], "subMeshes": [{"indices": [0, 0, 1]}]}}]})J",
                      "refuses the indices"},
        GeometryError{"NormalsOfOtherVertices", R"J({"objects": [{"localId": 1, "class": "MeshAsset", "geometry":
                      {"positions": [[0, 0, 0]], "normals": [[0, 0, 1], [0, 0, 1]]}}]})J",
                      "must match"},
        GeometryError{"UnknownKey",
                      R"J({"objects": [{"localId": 1, "class": "MeshAsset", "geometry": {"vertices": []}}]})J",
                      "unknown key"}),
    [](const ::testing::TestParamInfo<GeometryError>& info) { return info.param.name; });

TEST(SampleContent, HoldsATexturedLitCube) {
  std::ifstream file(std::string(ORRERY_SOURCE_DIR) + "/resources/sample/content0.json");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  ErrorCapture errors;
  MeshPtr cube = ReadMeshFileObject(Build(text.str(), false), 2000);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  EXPECT_EQ(cube->GetVertexCount(), 24u);
  EXPECT_EQ(cube->GetChannelMask() & (kMaskPosition | kMaskNormal | kMaskUv0), kMaskPosition | kMaskNormal | kMaskUv0);
  EXPECT_EQ(cube->GetIndexCount(), 36u);
  EXPECT_EQ(cube->GetPrimitiveCount(), 12u);
  EXPECT_EQ(cube->GetLocalBounds().extent, Vector3(0.5f, 0.5f, 0.5f));
  // Every triangle faces away from the centre, along its vertices' normal.
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  cube->CollectIndices(triangles);
  for (size_t t = 0; t < triangles.size(); t += 3) {
    auto position = [&](int32_t v) {
      return ReadChannelElement<Vector3>(cube->GetChannelPointer(kChannelPosition),
                                         cube->GetChannelStride(kChannelPosition), static_cast<uint32_t>(v));
    };
    const Vector3 face = Cross(position(triangles[t + 1]) - position(triangles[t]),
                               position(triangles[t + 2]) - position(triangles[t]));
    const Vector3 normal = ReadChannelElement<Vector3>(cube->GetChannelPointer(kChannelNormal),
                                                       cube->GetChannelStride(kChannelNormal),
                                                       static_cast<uint32_t>(triangles[t]));
    EXPECT_GT(Dot(face, normal), 0.0f) << t;
  }
}

}  // namespace
}  // namespace orrery::mesh_test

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
#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "content/ContentDumper.h"

namespace orrery::mesh_test::mesh_content_tool_tests {
namespace {

// A printf format whose one argument is the compression level, so a literal percent sign added to
// the text would have to be doubled. The fourth vertex is used by the line sub-mesh alone; it is
// what stretches the bounds to 3 on each axis.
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
  // snprintf cuts off what does not fit, so a description that grows past 2047 characters would
  // lose its end and no longer be valid JSON. Enlarge the buffer along with the text.
  char text[2048];
  std::snprintf(text, sizeof(text), kTriangleMesh, level);
  return text;
}

// Has two modes. Without a failure string the build is expected to succeed and an error fails the
// test. With one, nothing is checked here: the message is handed over, empty or not, and the
// caller judges it together with the returned bytes.
std::vector<uint8_t> Build(const std::string& description, bool bigEndian, LabeledString* failure = nullptr) {
  ContentBuildOverrides overrides;
  // Set explicitly for both orders, so the byte order of the result depends on the argument and
  // not on the description.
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

// The parameter is a pair of compression level and byte order, with true for big-endian.
class ToolMesh : public ::testing::TestWithParam<std::tuple<int32_t, bool>> {};

TEST_P(ToolMesh, IsBuiltFromGeometryAndReadBack) {
  const auto [level, bigEndian] = GetParam();
  ErrorCapture errors;
  MeshPtr mesh = ReadMeshFileObject(Build(Describe(level), bigEndian), 5);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  EXPECT_EQ(mesh->GetCompressionLevel(), level);
  EXPECT_EQ(mesh->GetVertexCount(), 4u);
  // The description lists no normals; their bit is present because it asks for them to be
  // recalculated.
  EXPECT_EQ(mesh->GetChannelMask(), kMaskPosition | kMaskNormal | kMaskColor | kMaskUv0);
  EXPECT_EQ(mesh->GetSubMeshCount(), 2u);
  EXPECT_EQ(mesh->GetSubMesh(1).topology, kMeshLines);
  EXPECT_EQ(mesh->GetIndexCount(), 5u);
  // Vertex 1 belongs to the triangle (0, 0, 0), (2, 0, 0), (0, 2, 0). The cross product of its
  // edges is (0, 0, 4), so the computed normal must point along +z.
  const Vector3 normal =
      ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelNormal), mesh->GetChannelStride(kChannelNormal), 1);
  EXPECT_NEAR(normal.z, level == 0 ? 1.0f : 1.0f, 1e-3f);
  const Vector3 corner = ReadChannelElement<Vector3>(mesh->GetChannelPointer(kChannelPosition),
                                                     mesh->GetChannelStride(kChannelPosition), 1);
  // Without compression the coordinate must come back exactly; packing rounds it, so the other
  // levels get a tolerance of 0.01.
  EXPECT_NEAR(corner.x, 2.0f, level == 0 ? 0.0f : 0.01f);
  ColorRGBA32 colors[4];
  mesh->GetColors32(colors);
  EXPECT_EQ(colors[2], ColorRGBA32(0, 0, 255, 255));
  ASSERT_EQ(mesh->GetSkin().size(), 4u);
  EXPECT_EQ(mesh->GetSkin()[1].boneIndex[1], 1);
  // The description writes a matrix row by row, while m holds it column by column: the number at
  // position 3 of the text is row 0, column 3, and lands at 3 * 4 + 0 = 12.
  ASSERT_EQ(mesh->GetBindPoses().size(), 2u);
  EXPECT_EQ(mesh->GetBindPoses()[1].m[12], 5.0f);  // the first row's last number is the x translation
  // The x coordinates run from 0 to 3, and the extent is half of that.
  EXPECT_EQ(mesh->GetLocalBounds().extent.x, 1.5f);
}

TEST_P(ToolMesh, DumpsToADescriptionThatBuildsTheSameBytes) {
  const auto [level, bigEndian] = GetParam();
  const std::vector<uint8_t> first = Build(Describe(level), bigEndian);
  std::string dump;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "tool mesh", dump, error)) << error.CStr();
  // Comparing bytes is stricter than comparing the two meshes, since packed values, padding and
  // header must come out the same too. The second build has to use the same byte order as the
  // first, or the files would differ even with a perfect dump.
  EXPECT_EQ(Build(dump, bigEndian), first);
}

// Four levels times two byte orders make eight runs of each test above, with names such as
// Level2BigEndian.
INSTANTIATE_TEST_SUITE_P(Levels, ToolMesh, ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, bool>>& info) {
                           return "Level" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "BigEndian" : "LittleEndian");
                         });

// A description that must not build, with a piece of the message it must produce. Matching a piece
// leaves the rest of the wording free to change.
struct GeometryError {
  const char* name;
  const char* description;
  const char* expected;
};

class ToolMeshGeometryError : public ::testing::TestWithParam<GeometryError> {};

TEST_P(ToolMeshGeometryError, IsRefusedWithTheReason) {
  LabeledString error;
  // Passing a string for the error switches off Build's own check for success. A refused
  // description must also leave no bytes behind, not a partly written file.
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
  std::ifstream file(std::string(ORRERY_SOURCE_DIR) + "/resources/sample/assets0.json");
  // Stops here if the file cannot be opened; otherwise the parser would be given empty text and
  // the failure would look like a JSON error.
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  // The sample's texture is read from its picture file beside the description.
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesWithPictures(ContentJson::parse(text.str()), ContentBuildOverrides{},
                                                std::string(ORRERY_SOURCE_DIR) + "/resources/sample", bytes, error))
      << error.CStr();
  ErrorCapture errors;
  // 2000 is the local id of the cube in the sample description, so renumbering it there breaks
  // this test.
  MeshPtr cube = ReadMeshFileObject(bytes, 2000);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  // Four vertices for each of six faces, not eight shared corners, because a corner needs a
  // different normal on each face it touches. Two triangles per face give 12 triangles and 36
  // indices.
  EXPECT_EQ(cube->GetVertexCount(), 24u);
  // Masked before comparing, so the cube may have further channels without failing the test.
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
    // The cross product of two edges points to the side from which the triangle's winding is seen,
    // so a positive dot product with the stored normal means that winding and lighting agree.
    // Swapping two indices of a triangle would turn the sign, and a triangle without area gives 0
    // and fails as well.
    const Vector3 face = Cross(position(triangles[t + 1]) - position(triangles[t]),
                               position(triangles[t + 2]) - position(triangles[t]));
    const Vector3 normal = ReadChannelElement<Vector3>(cube->GetChannelPointer(kChannelNormal),
                                                       cube->GetChannelStride(kChannelNormal),
                                                       static_cast<uint32_t>(triangles[t]));
    EXPECT_GT(Dot(face, normal), 0.0f) << t;
  }
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_content_tool_tests

namespace orrery::mesh_test::mesh_content_tool_tests {
namespace {

// Files of older stored versions, written by hand in their own layouts and
// read by name.
const char* const kVector3Layout =
    R"J({"type": "Vector3", "children": [{"field": "x", "type": "Float32"}, {"field": "y", "type": "Float32"},
        {"field": "z", "type": "Float32"}]})J";

// Joins a field layout for an old version with the matching object. The name and positions fields
// are built in; extraLayout continues the list of children, so it must begin with a comma and
// close its own braces, or be empty. The fields argument is a complete JSON object whose members
// follow that layout.
std::string LegacyMeshDescription(int32_t version, const std::string& extraLayout, const std::string& fields) {
  std::string layout = R"J({"fieldLayouts": [{"typeId": 43, "layout": {"field": "object", "type": "MeshAsset",
      "version": )J" + std::to_string(version) + R"J(, "children": [
      {"field": "name", "type": "String", "alignAfter": true},
      {"field": "positions", "type": "Vector", "element": )J" + std::string(kVector3Layout) + "}" + extraLayout +
      R"J(]}}], "objects": [{"localId": 1, "class": "MeshAsset", "fields": )J" + fields + "}]}";
  return layout;
}

TEST(LegacyStoredMesh, AVersionOneStripOnlySubMeshLoadsAsTriangles) {
  const std::string extra = R"J(, {"field": "indexLists", "type": "Vector", "element": {"type": "Vector",
      "element": {"type": "LegacyIndexLists", "children": [
        {"field": "triangles", "type": "Vector", "element": {"type": "UInt16"}},
        {"field": "strip", "type": "Vector", "element": {"type": "UInt16"}},
        {"field": "unused", "type": "Int32"}]}}})J";
  // The outer list has one entry per sub-mesh. Its triangle list is empty on purpose, so the
  // indices can come from the strip alone.
  const std::string fields = R"J({"name": "Old", "positions": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 0, "z": 0},
      {"x": 0, "y": 1, "z": 0}, {"x": 1, "y": 1, "z": 0}],
      "indexLists": [[{"triangles": [], "strip": [0, 1, 2, 3], "unused": 7}]]})J";
  ErrorCapture errors;
  MeshPtr mesh = ReadMeshFileObject(Build(LegacyMeshDescription(1, extra, fields), false), 1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  EXPECT_EQ(mesh->GetVertexCount(), 4u);
  ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
  EXPECT_EQ(mesh->GetSubMesh(0).topology, kMeshTriangles);
  EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 6u);
  EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 4u);
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh->CollectIndices(triangles);
  // A strip of four indices holds two triangles, which become six indices. The second one, 1, 2,
  // 3, has its first two corners swapped to 2, 1, 3, because strips alternate their winding and
  // lists do not.
  EXPECT_EQ(std::vector<int32_t>(triangles.begin(), triangles.end()), (std::vector<int32_t>{0, 1, 2, 2, 1, 3}));
}

TEST(LegacyStoredMesh, AVersionFiveFileKeepsItsChannelsInSeparateArrays) {
  const std::string extra = R"J(, {"field": "normals", "type": "Vector", "element": )J" + std::string(kVector3Layout) +
                            R"J(}, {"field": "colors", "type": "Vector", "element": {"type": "ColorRGBA32",
        "children": [{"field": "rgba", "type": "UInt32"}]}},
      {"field": "subMeshes", "type": "Vector", "element": {"type": "SubMeshRange", "version": 2, "children": [
        {"field": "firstByte", "type": "UInt32"}, {"field": "indexCount", "type": "UInt32"},
        {"field": "topology", "type": "Int32"}]}},
      {"field": "indexBuffer", "type": "Vector", "element": {"type": "UInt8"}, "alignAfter": true})J";
  // The colours are 32-bit numbers with red in the lowest byte: 4278190335 is 0xFF0000FF, opaque
  // red, and the next two are green and blue. The index buffer is hex with the low byte first, so
  // it reads 0, 1, 2.
  const std::string fields = R"J({"name": "Five", "positions": [{"x": 0, "y": 0, "z": 0}, {"x": 2, "y": 0, "z": 0},
      {"x": 0, "y": 2, "z": 0}], "normals": [{"x": 0, "y": 0, "z": 1}, {"x": 0, "y": 0, "z": 1},
      {"x": 0, "y": 0, "z": 1}], "colors": [{"rgba": 4278190335}, {"rgba": 4278255360}, {"rgba": 4294901760}],
      "subMeshes": [{"firstByte": 0, "indexCount": 3, "topology": 0}], "indexBuffer": "000001000200"})J";
  ErrorCapture errors;
  MeshPtr mesh = ReadMeshFileObject(Build(LegacyMeshDescription(5, extra, fields), false), 1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << (errors.Count() != 0 ? errors.Messages()[0] : "");
  // The separate arrays have to end up as channels of one mesh, with a bit for each array the file
  // filled.
  EXPECT_EQ(mesh->GetChannelMask(), kMaskPosition | kMaskNormal | kMaskColor);
  ColorRGBA32 colors[3];
  mesh->GetColors32(colors);
  EXPECT_EQ(colors[0], ColorRGBA32(255, 0, 0, 255));
  // Version 4 and lower did not store the sub-meshes' ranges and bounds; 5
  // keeps what is stored (none here).
  EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 3u);
  EXPECT_EQ(mesh->GetIndexCount(), 3u);
}

// Stored strips of several sub-meshes, between triangle lists, become
// triangle lists in place; every later sub-mesh follows the one before.
TEST(LegacyStoredMesh, StripsAmongSeveralSubMeshesBecomeTriangleListsInOrder) {
  const std::string extra = R"J(, {"field": "subMeshes", "type": "Vector", "element": {"type": "SubMeshRange",
        "version": 2, "children": [{"field": "firstByte", "type": "UInt32"}, {"field": "indexCount", "type": "UInt32"},
        {"field": "topology", "type": "Int32"}]}},
      {"field": "indexBuffer", "type": "Vector", "element": {"type": "UInt8"}, "alignAfter": true})J";
  // The four ranges take 6, 8, 10 and 6 bytes and lie back to back from 0, 6, 14 and 24. Lists
  // stand on both sides of the strips, so the test also sees whether data after an expanded strip
  // is moved and data before it stays put.
  const std::string fields = R"J({"name": "Strips", "positions": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 0, "z": 0},
      {"x": 0, "y": 1, "z": 0}, {"x": 1, "y": 1, "z": 0}],
      "subMeshes": [{"firstByte": 0, "indexCount": 3, "topology": 0}, {"firstByte": 6, "indexCount": 4, "topology": 1},
                    {"firstByte": 14, "indexCount": 5, "topology": 1}, {"firstByte": 24, "indexCount": 3, "topology": 0}],
      "indexBuffer": "000001000200000001000200030001000200030000000100030002000100"})J";
  ErrorCapture errors;
  MeshPtr mesh = ReadMeshFileObject(Build(LegacyMeshDescription(5, extra, fields), false), 1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << (errors.Count() != 0 ? errors.Messages()[0] : "");
  struct Expected {
    uint32_t firstByte;
    std::vector<uint16_t> indices;
  };
  // A strip of n indices becomes 3 * (n - 2): the 4 turn into 6 and the 5 into 9. The byte offsets
  // follow: 6 + 12 = 18 and 18 + 18 = 36. In the longer strip 1, 2, 3, 0, 1 the middle triangle 2,
  // 3, 0 is written as 3, 2, 0 to keep its facing, and the last list is moved without being
  // changed.
  const Expected expected[4] = {{0, {0, 1, 2}},
                                {6, {0, 1, 2, 2, 1, 3}},
                                {18, {1, 2, 3, 3, 2, 0, 3, 0, 1}},
                                {36, {3, 2, 1}}};
  ASSERT_EQ(mesh->GetSubMeshCount(), 4u);
  for (uint32_t s = 0; s < 4; ++s) {
    EXPECT_EQ(mesh->GetSubMesh(s).topology, kMeshTriangles) << s;
    EXPECT_EQ(mesh->GetSubMesh(s).firstByte, expected[s].firstByte) << s;
    LabeledVector<uint16_t> indices = MakeLabeledVector<uint16_t>(kLabelTempScratch);
    mesh->GetSubMeshIndices(indices, s);
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.end()), expected[s].indices) << s;
  }
  EXPECT_EQ(mesh->GetIndexCount(), 21u);
}

TEST(LegacyStoredMesh, VersionFourRecomputesTheSubMeshRangesAndBounds) {
  const std::string extra = R"J(, {"field": "subMeshes", "type": "Vector", "element": {"type": "SubMeshRange",
        "version": 2, "children": [{"field": "firstByte", "type": "UInt32"}, {"field": "indexCount", "type": "UInt32"},
        {"field": "topology", "type": "Int32"}]}},
      {"field": "indexBuffer", "type": "Vector", "element": {"type": "UInt8"}, "alignAfter": true})J";
  // The indices are 1, 2, 3, so vertex 0 is left out of the sub-mesh. The layout has no fields for
  // the range or the bounds, so the values checked below must have been computed while loading.
  const std::string fields = R"J({"name": "Four", "positions": [{"x": 0, "y": 0, "z": 0}, {"x": 2, "y": 0, "z": 0},
      {"x": 0, "y": 2, "z": 0}, {"x": 9, "y": 9, "z": 9}],
      "subMeshes": [{"firstByte": 0, "indexCount": 3, "topology": 0}], "indexBuffer": "010002000300"})J";
  MeshPtr mesh = ReadMeshFileObject(Build(LegacyMeshDescription(4, extra, fields), false), 1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 1u);
  EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 3u);
  // Vertices 1 to 3 span 0 to 9 on each axis, which gives half sizes of 4.5.
  EXPECT_EQ(mesh->GetSubMesh(0).localBounds.extent, Vector3(4.5f, 4.5f, 4.5f));
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_content_tool_tests

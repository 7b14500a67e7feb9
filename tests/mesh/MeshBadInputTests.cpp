// Stored meshes come from content: a mesh that breaks the mesh's invariants
// is refused with one error naming it and reads as an empty mesh, and the
// other objects of the file are not touched.
#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MeshTestSupport.h"
#include "content/StoredValueCodec.h"

namespace orrery::mesh_test::mesh_bad_input_tests {
namespace {

using Edit = std::function<void(ContentJson&)>;

// Replaces byte `index` of a hex field.
Edit PatchHexByte(const char* outer, const char* field, size_t index, uint8_t value) {
  // The lambda copies the two name pointers, not the text, so both must outlive the returned Edit;
  // the string literals passed in BadCases() do. Its ASSERT checks return from the lambda alone: a
  // field that is not hex or an index past its end marks the test failed, but the caller carries
  // on with the field unedited.
  return [=](ContentJson& fields) {
    ContentJson& node = outer != nullptr ? fields[outer][field] : fields[field];
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(HexToBytes(node.get<std::string>(), bytes));
    ASSERT_LT(index, bytes.size());
    // With index 2 and value 6 on "indexBuffer" this hits the low byte of the second 16-bit index,
    // since the bytes are little-endian. The sample has six vertices, so 5 is the last valid index
    // and 6 is the smallest one that must be refused.
    bytes[index] = value;
    node = BytesToHex(bytes.data(), bytes.size());
  };
}

// Drops the last `count` bytes of a hex field.
Edit TruncateHex(const char* outer, const char* field, size_t count) {
  return [=](ContentJson& fields) {
    ContentJson& node = outer != nullptr ? fields[outer][field] : fields[field];
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(HexToBytes(node.get<std::string>(), bytes));
    // The subtraction is unsigned, so count must not exceed the decoded size; a larger count would
    // wrap to a huge length. Cutting one byte from an index buffer leaves half an index at its
    // end.
    bytes.resize(bytes.size() - count);
    node = BytesToHex(bytes.data(), bytes.size());
  };
}

// One row of the table: which sample mesh to write and the single edit that spoils its stored
// fields. The name is also the test's suffix, so it must be unique and hold just letters, digits
// and underscores, as gtest demands of parameter names.
struct BadCase {
  const char* name;
  int32_t level;
  bool skinned;
  Edit edit;
};

// Level 0 rows edit the plain fields (vertexData, indexBuffer, subMeshes, skin), while level 2
// rows edit packedData, which holds the compressed channels. A new row should break one rule and
// keep the remaining fields consistent with it, or the mesh may be refused for a different reason
// than the row's name says.
std::vector<BadCase> BadCases() {
  return {
      {"IndexBeyondTheVertices", 0, false, PatchHexByte(nullptr, "indexBuffer", 2, 6)},
      {"OddIndexBytes", 0, false, TruncateHex(nullptr, "indexBuffer", 1)},
      {"SubMeshBeyondTheIndices", 0, false, [](ContentJson& f) { f["subMeshes"][1]["indexCount"] = 100; }},
      {"SubMeshesNotBackToBack", 0, false, [](ContentJson& f) { f["subMeshes"][1]["firstByte"] = 14; }},
      {"UnknownTopology", 0, false, [](ContentJson& f) { f["subMeshes"][0]["topology"] = 9; }},
      {"NegativeTopology", 0, false, [](ContentJson& f) { f["subMeshes"][0]["topology"] = -1; }},
      {"PartialTriangle", 0, false,
       [](ContentJson& f) {
         // The counts still add up to the ten stored indices and the second range starts where the
         // first ends (5 indices of 2 bytes are 10 bytes). What is left to refuse is a triangle
         // list whose length is not a multiple of three.
         f["subMeshes"][0]["indexCount"] = 5;
         f["subMeshes"][1]["firstByte"] = 10;
         f["subMeshes"][1]["indexCount"] = 5;
       }},
      {"VertexRangeBeyondTheVertices", 0, false, [](ContentJson& f) { f["subMeshes"][0]["vertexCount"] = 50; }},
      {"VertexBytesShort", 0, false, TruncateHex("vertexData", "bytes", 8)},
      {"VertexCountBeyondTheBytes", 0, false, [](ContentJson& f) { f["vertexData"]["vertexCount"] = 1000000; }},
      {"VertexCountWrapping", 0, false, [](ContentJson& f) { f["vertexData"]["vertexCount"] = 0xFFFFFFFFu; }},
      {"VerticesWithoutData", 0, false,
       [](ContentJson& f) {
         // Clearing the mask of the mesh and of its streams together keeps them in agreement, and
         // a vertex without channels takes no bytes, so the empty byte field fits whatever the
         // count is. Indices and sub-meshes go too, so that nothing refers to a vertex. The
         // enormous count is then the thing to refuse.
         ContentJson& data = f["vertexData"];
         data["channelMask"] = 0;
         for (ContentJson& stream : data["streams"]) stream["channelMask"] = 0;
         data["vertexCount"] = 0x7FFFFFFF;
         data["bytes"] = "";
         f["indexBuffer"] = "";
         f["subMeshes"] = ContentJson::array();
       }},
      {"UnknownFormat", 0, false, [](ContentJson& f) { f["vertexData"]["channels"][1]["format"] = 9; }},
      {"DimensionTooLarge", 0, false, [](ContentJson& f) { f["vertexData"]["channels"][1]["dimension"] = 200; }},
      {"ColourAsFloats", 0, false, [](ContentJson& f) { f["vertexData"]["channels"][2]["format"] = 0; }},
      {"ChannelInTwoStreams", 0, false, [](ContentJson& f) { f["vertexData"]["streams"][1]["channelMask"] = 1; }},
      {"UnknownChannel", 0, false, [](ContentJson& f) { f["vertexData"]["streams"][1]["channelMask"] = 0x40; }},
      {"SkinShorterThanTheVertices", 0, true, [](ContentJson& f) { f["skin"].erase(f["skin"].size() - 1); }},
      {"NegativeBoneIndex", 0, true, [](ContentJson& f) { f["skin"][0]["boneIndex1"] = -3; }},
      {"BoneIndexBeyondTheBindPoses", 0, true, [](ContentJson& f) { f["skin"][2]["boneIndex0"] = 2; }},
      {"NegativeBoneWeight", 0, true, [](ContentJson& f) { f["skin"][1]["weight2"] = -0.25; }},
      {"BoneWeightNotANumber", 0, true, [](ContentJson& f) { f["skin"][3]["weight0"] = std::nanf(""); }},
      {"PackedBitSizeAbove32", 2, false, [](ContentJson& f) { f["packedData"]["vertices"]["bitSize"] = 40; }},
      {"PackedDataShort", 2, false,
       [](ContentJson& f) {
         ContentJson triangles = f["packedData"]["triangles"];
         // A null outer name makes TruncateHex look for "data" directly in the object it is given,
         // so it can work on this copy of the packed vector. The copy has to be stored back
         // afterwards for the edit to take effect.
         TruncateHex(nullptr, "data", 1)(triangles);
         f["packedData"]["triangles"] = triangles;
       }},
      {"PackedZeroBitCountHuge", 2, false,
       [](ContentJson& f) {
         // At zero bits per value a hundred million values need zero bytes, so the empty data
         // agrees with the count and a check of the data's length cannot catch it.
         f["packedData"]["normalSigns"] = {{"count", 100000000}, {"data", ""}, {"bitSize", 0}};
       }},
      // Bytes the reader drops pad the object, so a bound per stored byte
      // lets a million identical vertices through; nothing that stores bits
      // justifies them.
      {"PackedZeroBitPositionsPaddedWithDroppedBytes", 2, false,
       [](ContentJson& f) {
         // Two hex digits make a byte, so this stores 65,536 zero bytes of index data that make
         // the object larger.
         f["indexBuffer"] = std::string(size_t{2} * 65536, '0');
         // Three million numbers are a million positions of three, and with a range of 0 and a
         // start of 1 they would unpack to the same point (1, 1, 1). The texture coordinates are
         // emptied below so that their count does not contradict the new vertex count.
         f["packedData"]["vertices"] = {{"count", 3000000}, {"range", 0.0}, {"start", 1.0}, {"data", ""}, {"bitSize", 0}};
         f["packedData"]["uv"] = {{"count", 0}, {"range", 0.0}, {"start", 0.0}, {"data", ""}, {"bitSize", 0}};
       }},
      {"PackedPositionsNotWhole", 2, false,
       [](ContentJson& f) {
         // Six vertices have 18 coordinates; 17 cannot be split into threes. The data is resized
         // along with the count: 68 hex digits are 34 bytes, or 16 bits for each of the 17 values.
         f["packedData"]["vertices"]["count"] = 17;
         f["packedData"]["vertices"]["data"] = std::string(68, '0');
       }},
      {"PackedIndexBeyondTheVertices", 2, false,
       [](ContentJson& f) {
         // Ten values of 8 bits fill the ten bytes given, and ten is also the sample's index
         // count, so the lengths agree. The values are the fault: each unpacks to 255, far beyond
         // vertex 5.
         f["packedData"]["triangles"] = {{"count", 10}, {"data", "ffffffffffffffffffff"}, {"bitSize", 8}};
       }},
      {"PackedTexCoordsForOtherVertices", 2, false,
       [](ContentJson& f) { f["packedData"]["uv"] = {{"count", 6}, {"range", 1.0}, {"start", 0.0},
                                                     {"data", "000000000000"}, {"bitSize", 8}}; }},
      {"PackedDirectionsWithoutSigns", 2, false,
       [](ContentJson& f) { f["packedData"]["normalSigns"] = {{"count", 0}, {"data", ""}, {"bitSize", 0}}; }},
      {"PackedSkinWithoutBoneIndices", 2, true,
       [](ContentJson& f) { f["packedData"]["boneIndices"] = {{"count", 0}, {"data", ""}, {"bitSize", 0}}; }},
      {"PackedBindPosesNotWhole", 2, true,
       [](ContentJson& f) { f["packedData"]["bindPoses"] = {{"count", 3}, {"range", 0.0}, {"start", 0.0},
                                                            {"data", "000000"}, {"bitSize", 8}}; }},
  };
}

// gtest finds this by argument-dependent lookup, so it must stay in BadCase's namespace. Without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }

class BadStoredMesh : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadStoredMesh, IsRefusedByNameAndTheNextObjectStillLoads) {
  const BadCase& bad = GetParam();
  MeshPtr mesh = MakeSampleMesh(bad.skinned);
  // The level has to be set before the file is written, because the edits of the level 2 rows
  // expect packedData to be filled.
  mesh->SetCompressionLevel(bad.level);
  MeshPtr other = MakeSampleMesh(false);
  other->SetName("Neighbour");
  const std::vector<uint8_t> file = WriteEditedMeshFile(*mesh, bad.edit, other.get());

  // Capturing starts after the file is written, so the count covers reading alone. It stays active
  // for the second read as well, which is how the test shows that the neighbour adds no error of
  // its own.
  ErrorCapture errors;
  MeshPtr read = ReadMeshFileObject(file, 1);
  ASSERT_NE(read, nullptr);
  std::string all;
  for (const std::string& message : errors.Messages()) all += message + "\n";
  ASSERT_EQ(errors.Count(), 1u) << all;
  EXPECT_TRUE(errors.Contains("Mesh 'Sample' is refused")) << all;
  // A refused mesh keeps its name and has one sub-mesh, but holds no vertices, indices or skin.
  // The single sub-mesh is expected even in the row that stores an empty sub-mesh list.
  EXPECT_EQ(read->GetVertexCount(), 0u);
  EXPECT_EQ(read->GetIndexCount(), 0u);
  EXPECT_EQ(read->GetSubMeshCount(), 1u);
  EXPECT_TRUE(read->GetSkin().empty());
  EXPECT_STREQ(read->GetName(), "Sample");

  MeshPtr neighbour = ReadMeshFileObject(file, 2);
  ASSERT_NE(neighbour, nullptr);
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(neighbour->GetVertexCount(), 6u);
  EXPECT_EQ(NativeBytes(*neighbour), NativeBytes(*other));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadStoredMesh, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// The control for the table above: an edit that does nothing goes through the same writer and
// reader without an error, so the refusals come from the edits. Plain TEST can share the suite
// name because the instantiated suite is called "Cases/BadStoredMesh".
TEST(BadStoredMesh, AnUntouchedFileOfTheSameFormIsRead) {
  MeshPtr mesh = MakeSampleMesh(true);
  ErrorCapture errors;
  MeshPtr read = ReadMeshFileObject(WriteEditedMeshFile(*mesh, [](ContentJson&) {}), 1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  EXPECT_EQ(read->GetVertexCount(), 6u);
}

// Channels of zeros pack to zero bits per value (black transparent
// colours, every vertex on bone 0); their counts follow the vertices, which
// the positions' bits justify.
TEST(BadStoredMesh, ACompressedMeshWithChannelsOfZerosStillLoads) {
  MeshPtr mesh = MakeSampleMesh(true);
  std::vector<ColorRGBA32> colors(6, ColorRGBA32(0, 0, 0, 0));
  mesh->SetColors32(colors.data(), 6);
  BoneInfluence skin[6];
  for (BoneInfluence& influence : skin) influence.weight[0] = 1.0f;
  ASSERT_TRUE(mesh->SetSkin(skin, 6));
  mesh->SetCompressionLevel(2);
  ErrorCapture errors;
  MeshPtr read = ReadMeshFileObject(WriteEditedMeshFile(*mesh, [](ContentJson& f) {
    // These confirm that the file really holds the zero-bit form the test is about; if packing
    // spent bits on the zeros, the reads below would prove nothing about it. A failure here leaves
    // the lambda only, but still fails the test.
    ASSERT_EQ(f["packedData"]["colors"]["bitSize"], 0);
    ASSERT_EQ(f["packedData"]["boneIndices"]["bitSize"], 0);
  }), 1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << (errors.Count() != 0 ? errors.Messages()[0] : "");
  EXPECT_EQ(read->GetVertexCount(), 6u);
  ASSERT_EQ(read->GetSkin().size(), 6u);
  EXPECT_EQ(read->GetSkin()[5].boneIndex[0], 0);
  EXPECT_EQ(read->GetSkin()[5].weight[0], 1.0f);
}

TEST(BadStoredMesh, AMeshOfMoreVerticesThanIndicesCanAddressStillLoads) {
  // Stored meshes may hold more vertices than 16-bit indices reach; only
  // editing refuses them.
  MeshPtr mesh = MakeSampleMesh(false);
  const std::vector<uint8_t> file = WriteEditedMeshFile(*mesh, [](ContentJson& f) {
    const uint32_t count = 70000;
    const uint32_t stride = f["vertexData"]["streams"][0]["stride"].get<uint32_t>();
    f["vertexData"]["vertexCount"] = count;
    // Starting the product with size_t keeps the whole multiplication in that type. The size is
    // two hex digits for each byte of stream 0, with the stride taken from the file. The index
    // buffer is untouched, so it still refers to the first six vertices.
    f["vertexData"]["bytes"] = std::string(size_t{2} * stride * count, '0');
  });
  ErrorCapture errors;
  MeshPtr read = ReadMeshFileObject(file, 1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u);
  EXPECT_EQ(read->GetVertexCount(), 70000u);
}

}  // namespace
}  // namespace orrery::mesh_test::mesh_bad_input_tests

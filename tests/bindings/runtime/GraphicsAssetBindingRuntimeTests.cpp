// Scripts' meshes, materials, shaders, property blocks and textures from C#
// (tests/script/managed/GraphicsAssetBindingTests.cs): each made, filled and
// read back against known values; and script misuse, refused with one error
// report per call (or, for textures without readable pixels, the engine's
// exception), with nothing changed.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "bindings/MaterialsHelpers.h"
#include "bindings/MeshesHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "shader/properties/RendererPropertyBlockServices.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/VolumeTexture.h"

namespace orrery::graphics_asset_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Runs the C# checks by name and counts the error reports they leave. There is no TearDown:
// objects made by a test are not destroyed here, so tests that look for objects search by name or
// compare counts before and after.
class GraphicsAssetBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    // The tests compare exact totals, so reports left by an earlier test must go first.
    ScriptTestRuntime::ClearReports();
    // Renderers keep their own values as the player's renderers do.
    InstallRendererPropertyBlockServices();
  }

  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("GraphicsAssetBindingTests", name, std::move(arguments)));
  }

  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
  // Matches by fragment, so a count of 1 does not rule out other reports; tests that need that
  // also check Reports().
  static size_t ReportsWith(const char* fragment) { return ScriptTestRuntime::ReportsContaining(fragment).size(); }
};

TEST_F(GraphicsAssetBinding, AMeshIsBuiltFromArraysReadBackAndRecalculated) {
  EXPECT_EQ(Check("Meshes"), "ok");
  // The combined part without a mesh, left out with a warning.
  EXPECT_EQ(Reports(), 1u);
}

// C# builds the batch and returns just a text, so the mesh is fetched from the object table by its
// name and its indices are checked natively.
TEST_F(GraphicsAssetBinding, TwoMeshesAreBatchedIntoOneVerticesThenIndices) {
  EXPECT_EQ(Check("MeshBatches"), "ok");
  std::vector<ObjectBase*> meshes;
  FindObjectsOfClass(MeshAsset::kClassId, &meshes, true);
  MeshAsset* batch = nullptr;
  for (ObjectBase* object : meshes) {
    // The downcast holds because the search was made by the class id of MeshAsset. If several
    // meshes bear the name, the last one found is used.
    if (object->GetName() == std::string("batch-of-two")) batch = static_cast<MeshAsset*>(object);
  }
  ASSERT_NE(batch, nullptr);
  // The two parts stay separate sub-meshes in the shared vertex list, one for each source mesh.
  ASSERT_EQ(batch->GetSubMeshCount(), 2u);
  LabeledVector<int32_t> first, second;
  batch->GetSubMeshTriangles(first, 0);
  batch->GetSubMeshTriangles(second, 1);
  // The left panel's first quad as it was; the right panel's second quad
  // moved past the left panel's six vertices.
  EXPECT_EQ(std::vector<int32_t>(first.begin(), first.end()), (std::vector<int32_t>{0, 3, 1, 1, 3, 4}));
  // The right panel's second quad is {1, 4, 2, 2, 4, 5} in its own numbering; adding the left
  // panel's 6 vertices gives these indices.
  EXPECT_EQ(std::vector<int32_t>(second.begin(), second.end()), (std::vector<int32_t>{7, 10, 8, 8, 10, 11}));
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(GraphicsAssetBinding, BadBatchListsRaiseAndChangeNothing) {
  EXPECT_EQ(Check("MeshBatchMisuse"), "ok");
}

// The fragments below account for 1 + 1 + 1 + 2 + 1 + 1 = 7 reports. The mesh's own add three for
// indices, two for channel lengths, one for weights and one for the vertex count, 7 more, which
// makes the total of 14. A new misuse in the C# method changes that total.
TEST_F(GraphicsAssetBinding, MeshMisuseIsReportedOnceEachAndChangesNothing) {
  EXPECT_EQ(Check("MeshMisuse"), "ok");
  EXPECT_EQ(ReportsWith("MeshAsset.GetTriangles: subMesh -1 is out of range (0 to 1)."), 1u);
  EXPECT_EQ(ReportsWith("MeshAsset.SetTriangles: subMesh 2 is out of range (0 to 1)."), 1u);
  EXPECT_EQ(ReportsWith("MeshAsset.SetIndices: topology 9 is out of range"), 1u);
  EXPECT_EQ(ReportsWith("MeshAsset.GetTopology: subMesh -1 is out of range"), 2u);
  EXPECT_EQ(ReportsWith("a sub-mesh count cannot be negative"), 1u);
  EXPECT_EQ(ReportsWith("bone index 2 of vertex 2 lies past the mesh's 2 bind poses"), 1u);
  // The indices past the vertices (two in one sub-mesh, one for all), the
  // two channel lengths, the four weights and the 65536 vertices are the
  // mesh's own reports.
  EXPECT_EQ(Reports(), 14u);
}

TEST_F(GraphicsAssetBinding, AMeshWithoutReadableCopyRefusesScriptsWithOneReportNamingIt) {
  auto* mesh = ProduceObjectOfClass<MeshAsset>();
  mesh->Reset();
  mesh->SetName("Baked rock");
  const Vector3 points[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)};
  mesh->SetVertices(points, 3);
  // Turned off after the vertices are in, so the mesh does hold points and the flag is what makes
  // the script calls fail.
  mesh->SetIsReadable(false);
  EXPECT_EQ(Check("UnreadableMesh", {GetOrCreateScriptObject(mesh)}), "ok");
  EXPECT_EQ(Reports(), 2u);
  // Equal to the total above, so both reports name the mesh and there is no third.
  EXPECT_EQ(ReportsWith("Mesh 'Baked rock': its vertices cannot be read or changed"), 2u);
}

TEST_F(GraphicsAssetBinding, MaterialsTakeAndGiveColoursFloatsTexturesOffsetsAndKeywords) {
  // Made natively and handed over as a script object, so the C# check has a texture to set on a
  // material and read back.
  auto* texture = ProduceObjectOfClass<ImageTexture>();
  texture->Reset();
  EXPECT_EQ(Check("Materials", {GetOrCreateScriptObject(texture)}), "ok");
  EXPECT_EQ(Reports(), 0u);
}

// The two pass fragments do not overlap: "pass 1 does not exist" is not part of the text for pass
// -1, so each is counted apart. With one pass, 0 is the sole valid index.
TEST_F(GraphicsAssetBinding, MaterialMisuseIsReportedOrRaisedAndChangesNothing) {
  EXPECT_EQ(Check("MaterialMisuse"), "ok");
  EXPECT_EQ(ReportsWith("pass -1 does not exist (the material has 1 passes)"), 1u);
  EXPECT_EQ(ReportsWith("pass 1 does not exist"), 1u);
  EXPECT_EQ(ReportsWith(kMaterialCopyNothingText), 1u);
}

TEST_F(GraphicsAssetBinding, TexturesAreMadeFilledReadBackAndEncoded) {
  EXPECT_EQ(Check("Textures"), "ok");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(GraphicsAssetBinding, TextureMisuseIsReportedOnceEachAndChangesNothing) {
  // A null list asks for the count alone. Volumes left by other tests are in it too, so the end of
  // the test compares with this number and not with zero.
  const int32_t texturesBefore = FindObjectsOfClass(VolumeTexture::kClassId, nullptr, false);
  EXPECT_EQ(Check("TextureMisuse"), "ok");
  EXPECT_EQ(ReportsWith("ImageTexture.SetPixel: x -1 is out of range (0 to 7)."), 1u);
  EXPECT_EQ(ReportsWith("ImageTexture.SetPixel: y 4 is out of range (0 to 3)."), 1u);
  EXPECT_EQ(ReportsWith("the block must lie inside the texture's level"), 2u);
  // A 2 x 2 block needs 4 colours. The two lines after it sit on either side of the 8 x 4 = 32 the
  // whole texture needs, so both too few and too many are refused.
  EXPECT_EQ(ReportsWith("3 colours given for a block of 2 x 2 pixels"), 1u);
  EXPECT_EQ(ReportsWith("31 colours given for a block of 8 x 4 pixels"), 1u);
  EXPECT_EQ(ReportsWith("33 colours given for a block of 8 x 4 pixels"), 1u);
  // The levels of an 8 x 4 texture are 8, 4, 2 and 1 wide, so 3 is the last and 4 the first one
  // refused.
  EXPECT_EQ(ReportsWith("mipLevel 4 is out of range (0 to 3)"), 1u);
  EXPECT_EQ(ReportsWith("mipLevel -1 is out of range"), 1u);
  EXPECT_EQ(ReportsWith("CubeImageTexture.GetPixels: face 6 is out of range (0 to 5)."), 1u);
  EXPECT_EQ(ReportsWith("CubeImageTexture.SetPixel: face -1 is out of range"), 1u);
  // The width set to 0 raises, as the refused constructors do: no report.
  EXPECT_EQ(ReportsWith("a render texture's sides must lie between 1 and 8192"), 0u);
  // The refused volumes left no object behind.
  EXPECT_EQ(FindObjectsOfClass(VolumeTexture::kClassId, nullptr, false), texturesBefore);
}

TEST_F(GraphicsAssetBinding, ATextureWithoutReadablePixelsRaisesTheEngineExceptionNamingIt) {
  auto* texture = ProduceObjectOfClass<ImageTexture>();
  texture->Reset();
  texture->SetName("Baked sky");
  // The pixels must exist before reading is turned off; otherwise the exception could come from an
  // empty texture instead of the flag.
  ASSERT_TRUE(texture->InitTexture(4, 2, kFormatRGBA32, 0, 1));
  texture->SetReadable(false);
  EXPECT_EQ(Check("UnreadableTexture", {GetOrCreateScriptObject(texture)}), "ok");
  // The exception reaches the C# check, which answers "ok"; it must not be reported as an error as
  // well.
  EXPECT_EQ(Reports(), 0u);
}


// Each kind of script misuse: one report whose text names the fault, no
// exception, nothing changed.
struct MisuseCase {
  // Chooses the case in the C# method and, through CaseName, names the test.
  const char* kind;
  // A fragment that must appear in exactly one report; it need not be the whole text.
  const char* report;
};

class GraphicsAssetMisuse : public GraphicsAssetBinding, public ::testing::WithParamInterface<MisuseCase> {};

// Each kind runs as a test of its own with the reports cleared, so unlike the tests that do many
// misuses in one call, a wrong count points straight at its kind.
TEST_P(GraphicsAssetMisuse, IsReportedOnceAndChangesNothing) {
  EXPECT_EQ(Check("Misuse", {NewScriptStringOrEmpty(GetParam().kind)}), "ok");
  EXPECT_EQ(ReportsWith(GetParam().report), 1u);
  // A refused shader compile of the material case reports nothing more.
  EXPECT_EQ(Reports(), 1u);
}

// Many of the values are the first ones out of range: index 6 of 6 vertices, x 8 of 0 to 7, face 6
// of 0 to 5, layer 32 of 0 to 31. The texture unit text stops before the upper limit, so that
// number is not checked. A kind must match the C# side's spelling, and kinds must stay distinct
// once spaces and hyphens are gone.
const MisuseCase kMisuseCases[] = {
    {"negative sub-mesh", "MeshAsset.GetTriangles: subMesh -1 is out of range (0 to 1)."},
    {"sub-mesh past the end", "MeshAsset.SetTriangles: subMesh 2 is out of range (0 to 1)."},
    {"index past the vertices", "index 6 references a vertex beyond the 6 vertices"},
    {"unknown topology", "MeshAsset.SetIndices: topology 9 is out of range (0 to 5)."},
    {"negative sub-mesh count", "a sub-mesh count cannot be negative (-1)"},
    {"channel length", "the normals array has 5 elements but the mesh has 6 vertices"},
    {"too many vertices", "65536 vertices are more than 16-bit indices can address"},
    {"bone index past the bones", "bone index 2 of vertex 4 lies past the mesh's 2 bind poses"},
    {"pixel outside", "ImageTexture.SetPixel: x 8 is out of range (0 to 7)."},
    {"block outside", "ImageTexture.GetPixels: the block must lie inside the texture's level"},
    {"colours for a block", "3 colours given for a block of 2 x 2 pixels"},
    {"colours for the texture", "33 colours given for a block of 8 x 4 pixels"},
    {"mip level", "ImageTexture.GetPixels: mipLevel 4 is out of range (0 to 3)."},
    {"cube face", "CubeImageTexture.GetPixels: face 6 is out of range (0 to 5)."},
    {"texture unit", "DeviceDrawing.UnitTexCoord: unit 8 is out of range (0 to "},
    {"drawing layer", "Drawing.DrawMesh: layer 32 is out of range (0 to 31)."},
    {"procedural topology", "Drawing.DrawProcedural: topology 6 is out of range (0 to 5)."},
    {"frustum planes", "the planes array must hold six planes"},
    {"material pass", "pass 1 does not exist (the material has 1 passes)"},
    {"blit without material", "a blit through a material needs a material"},
};

// Joins the words of a kind in capitals, since gtest allows no spaces or hyphens in a name:
// "negative sub-mesh" becomes "NegativeSubMesh". Other punctuation is copied as it is, so a kind
// must not contain it.
std::string CaseName(const ::testing::TestParamInfo<MisuseCase>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.kind; *c != 0; ++c) {
    if (*c == ' ' || *c == '-') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
    // pass unchanged, so "width 0" ends as "Width0".
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, GraphicsAssetMisuse, ::testing::ValuesIn(kMisuseCases), CaseName);

// The kinds that raise: the engine's exception (a mode or a texture size no
// texture can have), the null-reference exception, the argument exception.
class GraphicsAssetRaising : public GraphicsAssetBinding, public ::testing::WithParamInterface<const char*> {};

// No report count is checked here; the C# method's "ok" is the whole verdict.
TEST_P(GraphicsAssetRaising, RaisesTheScriptException) {
  EXPECT_EQ(Check("Raising", {NewScriptStringOrEmpty(GetParam())}), "ok");
}

INSTANTIATE_TEST_SUITE_P(Kinds, GraphicsAssetRaising,
                         ::testing::Values("drawing mode", "volume size", "cube size", "render texture of width 0",
                                           "render texture past the limit", "null mesh drawn at once",
                                           "shader text past the limit"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // CaseName takes the info of a MisuseCase, so the bare kind is wrapped
                           // in one with an empty report, which CaseName does not read.
                           return CaseName({MisuseCase{info.param, ""}, info.index});
                         });

}  // namespace
}  // namespace orrery::graphics_asset_binding_runtime_tests

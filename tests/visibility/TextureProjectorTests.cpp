// The texture projector (class 119): its stored form in every archive kind
// and through the content tool, its older layout read by name, its defaults,
// projection matrix and consistency check, and its place among the camera
// registry's queue callbacks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/objects/ProduceObject.h"
#include "texture/ImageBuffer.h"
#include "core/objects/ReportCapture.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "visibility/TextureProjector.h"
#include "content/VisibilityDataGenerator.h"
#include "core/objects/ManagerTable.h"
#include "render/screen/CameraCullResults.h"
#include "visibility/LevelVisibilityBinding.h"
#include "visibility/LevelVisibilityManager.h"

namespace orrery {
namespace {

using render_test::kStoredForms;
using render_test::LoadStoredObject;
using render_test::StoredForm;

// The fractions are exact in binary (0.5, 1.5, 3.25), so they survive text and storage without
// rounding. The mask 4097 is 4096 + 1, bits 12 and 0, which lie in different bytes, so swapped
// bytes would change the value.
const char* kProjectorDescription = R"({"objects": [
  {"localId": 1, "class": "TextureProjector", "fields": {"enabled": 1, "owner": null,
    "nearClip": 0.5, "farClip": 40.0, "fieldOfView": 35.0, "aspectRatio": 1.5, "orthographic": 1,
    "orthographicSize": 3.25, "material": null, "excludedLayers": {"bits": 4097}}}]})";

class StoredProjector : public render_test::RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  // Stored objects are freed here, while the base fixture is still set up.
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

// Reads the one object of the description back in the archive kind given by the parameter. The
// class id is asserted before the projector's own getters are used, because the static cast does
// not check it.
TEST_P(StoredProjector, IsReadInEveryArchiveKind) {
  auto* projector = static_cast<TextureProjector*>(LoadStoredObject(kProjectorDescription, GetParam(), 1));
  ASSERT_NE(projector, nullptr);
  ASSERT_EQ(projector->GetClassId(), 119);
  EXPECT_FLOAT_EQ(projector->GetNearClip(), 0.5f);
  EXPECT_FLOAT_EQ(projector->GetFarClip(), 40.0f);
  EXPECT_FLOAT_EQ(projector->GetFieldOfView(), 35.0f);
  EXPECT_FLOAT_EQ(projector->GetAspectRatio(), 1.5f);
  EXPECT_TRUE(projector->IsOrthographic());
  EXPECT_FLOAT_EQ(projector->GetOrthographicSize(), 3.25f);
  EXPECT_EQ(projector->GetExcludedLayers().bits, 4097u);
  EXPECT_EQ(projector->GetMaterial(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllForms, StoredProjector, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

using Projector = render_test::RenderTest;

// Builds bytes from the description, dumps them to text, checks a few fields and builds again from
// that text. Comparing whole byte vectors also covers the header, padding and fields that are not
// checked by name.
TEST_F(Projector, TheContentToolBuildsDumpsAndRebuildsItByteForByteInBothByteOrders) {
  for (int32_t big = 0; big <= 1; ++big) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(kProjectorDescription, ContentBuildOverrides{0, big, 1, true}, bytes,
                                              error))
        << error.CStr();
    std::string text;
    ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "projector.assets", text, error)) << error.CStr();
    const ContentJson dump = ContentJson::parse(text);
    const ContentJson& fields = dump["objects"][0]["fields"];
    EXPECT_EQ(dump["objects"][0]["class"], "TextureProjector");
    EXPECT_EQ(fields["farClip"], 40.0);
    EXPECT_EQ(fields["orthographicSize"], 3.25);
    EXPECT_EQ(fields["excludedLayers"]["bits"], 4097);
    std::vector<uint8_t> rebuilt;
    // The second build gets default overrides, not the byte order of this pass. The dumped text
    // therefore has to carry the byte order itself, or the big-endian pass would not match.
    ASSERT_TRUE(BuildObjectStoreBytesFromText(text, ContentBuildOverrides{}, rebuilt, error)) << error.CStr();
    EXPECT_EQ(rebuilt, bytes);
  }
}

// Checks the description of the stored fields, not their values: version, flags, nested record and
// order. A change to any of these alters what is written, so it has to be made on purpose.
TEST_F(Projector, ItsLayoutCarriesTheMetaFlagsAlignmentAndTheLayerMaskRecord) {
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*projector, layout, 0);
  EXPECT_EQ(layout.version, kProjectorStoredVersion);
  // The four fields named here must carry flag 0x800 and aspectRatio must not, so the flag cannot
  // simply be put on the whole class.
  for (const char* field : {"nearClip", "farClip", "fieldOfView", "material"})
    EXPECT_EQ(layout.FindByPath(field)->metaFlags & 0x800u, 0x800u) << field;
  EXPECT_EQ(layout.FindByPath("aspectRatio")->metaFlags & 0x800u, 0u);
  EXPECT_NE(layout.FindByPath("orthographic")->metaFlags & kMetaAlignAfter, 0u);
  const FieldLayoutNode* layers = layout.FindByPath("excludedLayers");
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(std::string(layers->typeName.CStr()), "LayerMask");
  EXPECT_EQ(layers->version, 2);
  ASSERT_EQ(layers->ChildCount(), 1u);
  // Comparing the masked value with the full mask requires both bits. A plain test for non-zero
  // would pass with one of them.
  EXPECT_EQ(layers->Child(0).metaFlags & 0x400001u, 0x400001u);
  // Fields in the stored order.
  std::vector<std::string> order;
  for (size_t i = 0; i < layout.ChildCount(); ++i) order.push_back(layout.Child(i).fieldName.CStr());
  // The class's own fields come last, after those of its base classes, so the end of the list is
  // compared and fields in front may vary. The size assertion above the comparison keeps the
  // iterator from stepping back past the start.
  const std::vector<std::string> tail = {"nearClip",         "farClip",  "fieldOfView",   "aspectRatio", "orthographic",
                                         "orthographicSize", "material", "excludedLayers"};
  ASSERT_GE(order.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(order.end() - static_cast<long>(tail.size()), order.end()), tail);
  DestroyObjectAndFree(projector);
}

// An older layout: the two orthographic fields under their former names and
// the mask of layout version 1. Read by name.
std::string OlderProjector(uint32_t layerBits) {
  // The raw strings use the delimiter json because the text contains Link(ObjectBase) followed by
  // a quote, which would end a plain raw string early. The former field names are spliced in from
  // the constants, once in the layout and once in the values, and the two places must agree for
  // the object to match its layout.
  return std::string(R"json({"fieldLayouts": [{"typeId": 119, "layout":
      {"field": "object", "type": "TextureProjector", "version": 1, "children": [
        {"field": "owner", "type": "Link(ObjectBase)"},
        {"field": "enabled", "type": "UInt8", "alignAfter": true},
        {"field": "farClip", "type": "Float32"},
        {"field": ")json") + kProjectorFormerOrthographicField + R"json(", "type": "UInt8", "alignAfter": true},
        {"field": ")json" + kProjectorFormerOrthographicSizeField + R"json(", "type": "Float32"},
        {"field": "excludedLayers", "type": "LayerMask", "version": 1, "children": [
          {"field": "bits", "type": "UInt32"}]}]}}],
    "objects": [{"localId": 1, "class": "TextureProjector", "typeId": 119, "fields": {
      "owner": null, "enabled": 1, "farClip": 25.0, ")json" + kProjectorFormerOrthographicField + R"json(": 1, ")json" +
         kProjectorFormerOrthographicSizeField + R"json(": 7.5, "excludedLayers": {"bits": )json" +
         std::to_string(layerBits) + "}}}]}";
}

// The stored mask is what goes into the older text, and the read mask is what the loaded projector
// must report.
struct MaskCase {
  const char* name;
  uint32_t stored;
  uint32_t read;
};

class OlderProjectorLayout : public render_test::RenderTest, public ::testing::WithParamInterface<MaskCase> {
 protected:
  // Each parameter loads its own object, so the stored objects are freed after each one.
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

// Loads a projector through the older layout and checks three things: renamed fields arrive under
// their present getters, the old mask is converted, and a field the layout lacks keeps its
// default.
TEST_P(OlderProjectorLayout, IsReadByNameWithTheFormerNamesAndTheOldMaskRule) {
  // Starts false, so a true value afterwards must come from the loader and proves that the by-name
  // path was taken.
  bool byName = false;
  auto* projector = static_cast<TextureProjector*>(
      LoadStoredObject(OlderProjector(GetParam().stored), StoredForm{"Older", false, true}, 1, &byName));
  ASSERT_NE(projector, nullptr);
  EXPECT_TRUE(byName);
  EXPECT_TRUE(projector->IsOrthographic());
  EXPECT_FLOAT_EQ(projector->GetOrthographicSize(), 7.5f);
  EXPECT_FLOAT_EQ(projector->GetFarClip(), 25.0f);
  EXPECT_EQ(projector->GetExcludedLayers().bits, GetParam().read);
  EXPECT_FLOAT_EQ(projector->GetFieldOfView(), kProjectorDefaultFieldOfView);  // not in the old layout
}

// 0x20 is bit 5 alone, and reading it adds the upper sixteen bits: 0x20 | 0xFFFF0000 = 0xFFFF0020.
// 0x3 has bits 0 and 1 but not bit 5, so it comes back as it was stored.
INSTANTIATE_TEST_SUITE_P(Table, OlderProjectorLayout,
                         ::testing::Values(MaskCase{"BitFiveGainsTheHighLayers", 0x20u, 0xFFFF0020u},
                                           MaskCase{"WithoutBitFiveUnchanged", 0x3u, 0x3u}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST_F(Projector, TheFactoryEnablesWithNoMaterialAndResetGivesTheDefaults) {
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  EXPECT_TRUE(projector->IsEnabled());
  EXPECT_EQ(projector->GetMaterial(), nullptr);
  // The fields are moved to other values first, so that finding the defaults after Reset shows
  // that Reset wrote them. For instance the aspect ratio goes from 3 to 1 and the mask from 7 to
  // 0.
  projector->SetNearClip(9);
  projector->SetFarClip(10);
  projector->SetFieldOfView(1);
  projector->SetAspectRatio(3);
  projector->SetOrthographic(true);
  projector->SetOrthographicSize(8);
  projector->SetExcludedLayers(LayerMask(7));
  projector->Reset();
  EXPECT_EQ(projector->GetNearClip(), kProjectorDefaultNearClip);
  EXPECT_EQ(projector->GetFarClip(), kProjectorDefaultFarClip);
  EXPECT_EQ(projector->GetFieldOfView(), kProjectorDefaultFieldOfView);
  EXPECT_EQ(projector->GetAspectRatio(), 1.0f);
  EXPECT_FALSE(projector->IsOrthographic());
  EXPECT_EQ(projector->GetOrthographicSize(), kProjectorDefaultOrthographicSize);
  EXPECT_EQ(projector->GetExcludedLayers().bits, 0u);
  DestroyObjectAndFree(projector);
}

// Compares with matrices built directly from the same numbers. Exact equality is meant: the
// projector has to make the same call with the same arguments, so no rounding difference is
// expected.
TEST_F(Projector, TheProjectionMatrixIsTheOrthoOrPerspectiveOfItsFields) {
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  projector->SetNearClip(0.5f);
  projector->SetFarClip(30.0f);
  projector->SetFieldOfView(50.0f);
  projector->SetAspectRatio(1.25f);
  // Set before the perspective comparison too, which shows that the size has no influence until
  // the projector is orthographic.
  projector->SetOrthographicSize(4.0f);
  Matrix4x4 expected;
  expected.SetPerspective(50.0f, 1.25f, 0.5f, 30.0f);
  Matrix4x4 got = projector->GetProjectionMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.m[i], expected.m[i]) << i;
  projector->SetOrthographic(true);
  // The size is half the height and the aspect ratio scales the width: 1.25 * 4 = 5, so the box
  // runs from -5 to 5 across and from -4 to 4 up.
  expected.SetOrtho(-1.25f * 4.0f, 1.25f * 4.0f, -4.0f, 4.0f, 0.5f, 30.0f);
  got = projector->GetProjectionMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.m[i], expected.m[i]) << i;
  DestroyObjectAndFree(projector);
}

// One row holds the mode, the five numbers set, the five expected after the check in the same
// order, and the number of reports. Reports count values that were not finite or far too large;
// clips moved apart and tiny values replaced count as none.
struct CheckCase {
  const char* name;
  bool orthographic;
  float nearClip, farClip, fieldOfView, aspectRatio, orthographicSize;
  float expectNear, expectFar, expectFieldOfView, expectAspect, expectSize;
  int reports;
};

constexpr float kE = kProjectorReplacementMagnitude;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// In the orthographic rows far moves to the side of near it was already on: 1.999 against 2 ends
// below 2, while equal clips move up. In the perspective rows far ends beyond near. At 532480
// neighbouring floats are 1/16 apart, so the gap becomes 532480 / 65536 = 8.125 instead. The row
// with NaN in near and field of view expects two reports, the one with bad far, aspect and size
// expects three.
const CheckCase kCheckCases[] = {
    {"OrthographicEqualClipsMoveFarBySeparation", true, 2, 2, 60, 1, 2, 2, 2 + kProjectorClipSeparation, 60, 1, 2, 0},
    {"OrthographicFarJustBelowNearMovesDown", true, 2, 1.999f, 60, 1, 2, 2, 2 - kProjectorClipSeparation, 60, 1, 2, 0},
    {"PerspectiveNearZeroIsRaisedToTheMinimum", false, 0, 50, 60, 1, 2, kProjectorMinimumClip, 50, 60, 1, 2, 0},
    {"PerspectiveFarBelowNearIsMovedBeyondIt", false, 5, 1, 60, 1, 2, 5, 5 + kProjectorClipSeparation, 60, 1, 2, 0},
    {"SmallMagnitudesBecomeTheReplacementKeepingTheSign", false, 1, 10, 1e-7f, -1e-8f, 0, 1, 10, kE, -kE, kE, 0},
    {"OrdinaryValuesStay", false, 0.3f, 80, 45, 2, 3, 0.3f, 80, 45, 2, 3, 0},
    {"NotANumberIsRepairedToTheDefaultWithAReport", false, kNaN, 10, kNaN, 1, 2, kProjectorDefaultNearClip, 10,
     kProjectorDefaultFieldOfView, 1, 2, 2},
    {"InfiniteAndHugeAreRepaired", true, 1, kInf, 60, -1e30f, 1e20f, 1, kProjectorDefaultFarClip, 60, 1,
     kProjectorDefaultOrthographicSize, 3},
    // Far from the origin the separation is below the floats' spacing:
    // near + 0.01 rounds back to near, and 1 / (far - near) is infinite.
    {"PerspectiveFarBeyondALargeNearIsStillApart", false, 532480, 1e-8f, 60, 1, 2, 532480,
     532480 + 532480.0f / 65536.0f, 60, 1, 2, 0},
    {"OrthographicEqualLargeClipsAreStillApart", true, 4e6f, 4e6f, 60, 1, 2, 4e6f, 4e6f + 4e6f / 65536.0f, 60, 1,
     2, 0},
};

class ProjectorCheck : public render_test::RenderTest, public ::testing::WithParamInterface<CheckCase> {};

// Sets the raw numbers, runs the check once and compares the result with the row. The matrix at
// the end ties the repairs to their purpose, which is a projection without infinities or NaN.
TEST_P(ProjectorCheck, RepairsTheNumbers) {
  const CheckCase& c = GetParam();
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  projector->SetOrthographic(c.orthographic);
  projector->SetNearClip(c.nearClip);
  projector->SetFarClip(c.farClip);
  projector->SetFieldOfView(c.fieldOfView);
  projector->SetAspectRatio(c.aspectRatio);
  projector->SetOrthographicSize(c.orthographicSize);
  // Created after the setters, so the count covers what CheckConsistency reports.
  testing::ReportCapture reports;
  projector->CheckConsistency();
  EXPECT_EQ(static_cast<int>(reports.Count()), c.reports);
  if (c.reports > 0) {
    EXPECT_GE(reports.CountContaining("Texture projector"), 1u);
  }
  EXPECT_FLOAT_EQ(projector->GetNearClip(), c.expectNear);
  EXPECT_FLOAT_EQ(projector->GetFarClip(), c.expectFar);
  // EXPECT_FLOAT_EQ accepts values a few float steps apart, so this exact comparison is needed to
  // show that the clips really differ.
  EXPECT_NE(projector->GetFarClip(), projector->GetNearClip());
  EXPECT_FLOAT_EQ(projector->GetFieldOfView(), c.expectFieldOfView);
  EXPECT_FLOAT_EQ(projector->GetAspectRatio(), c.expectAspect);
  EXPECT_FLOAT_EQ(projector->GetOrthographicSize(), c.expectSize);
  // The projection divides by the distance between the clips, and in perspective also depends on
  // the angle and aspect ratio, so one unrepaired number would show up here.
  const Matrix4x4 m = projector->GetProjectionMatrix();
  for (float v : m.m) EXPECT_TRUE(std::isfinite(v));
  DestroyObjectAndFree(projector);
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectorCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The queue positions of the projector's registrations.
std::vector<int32_t> QueuesOf(const RenderQueueHook* hook) {
  // Walks the whole registry and keeps each queue registered for this hook. A leftover
  // registration therefore shows as an extra element, and a detached hook gives an empty list.
  std::vector<int32_t> queues;
  for (const auto& [queue, registered] : GetCameraRegistry().GetQueueHooks())
    if (registered == hook) queues.push_back(queue);
  return queues;
}

// Follows one projector through attaching, a changed material, re-attaching and detaching. The
// queue is taken from the material at the moment of attaching, so a later change to the material
// has no effect until AttachToManager runs again.
TEST_F(Projector, AttachesAtItsMaterialsQueueAndDetachesCompletely) {
  InitializeShaderPropertyGlobals();
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  projector->AttachToManager();
  EXPECT_EQ(QueuesOf(projector), std::vector<int32_t>{kProjectorDefaultQueue}) << "no material";
  MaterialAsset* material = MaterialAsset::CreateMaterial(0, kLabelTextureAssets);
  material->SetRenderQueue(2000);
  projector->SetMaterial(material);
  projector->AttachToManager();
  EXPECT_EQ(QueuesOf(projector), std::vector<int32_t>{2501}) << "2000 becomes 2501, the earlier one removed";
  material->SetRenderQueue(3100);
  EXPECT_EQ(QueuesOf(projector), std::vector<int32_t>{2501}) << "not followed while attached";
  projector->AttachToManager();
  EXPECT_EQ(QueuesOf(projector), std::vector<int32_t>{3100}) << "re-attaching refreshes it";
  GetCameraRegistry().AddQueueHook(projector, 1000);  // a stray second registration
  // Two registrations exist at this point, at 3100 and 1000, and detaching has to remove both.
  // Removing just the queue the projector last used would leave the stray one behind.
  projector->DetachFromManager();
  EXPECT_TRUE(QueuesOf(projector).empty());
  // A reference to an object that is not a material counts as none.
  auto* other = ProduceObjectOfClass<TextureProjector>();
  // Another projector serves as the wrong class. The getter gives null for it, and the queue falls
  // back to the default as it does with no material.
  projector->SetMaterial(other);
  EXPECT_EQ(projector->GetMaterial(), nullptr);
  EXPECT_EQ(projector->GetQueue(), kProjectorDefaultQueue);
  DestroyObjectAndFree(other);
  DestroyObjectAndFree(projector);
  DestroyObjectAndFree(material);
}


// --- The projector's pass, on a recording device over the renderer scene ---

namespace pass_test {

using orrery::testing::RecordingRenderDevice;
using render_test::TestRenderer;

constexpr const char* kProjectedText = R"(shader "Test/Projected" { alternative { pass { color (1, 1, 1, 1); } } })";
constexpr const char* kPlainText = R"(shader "Test/Plain" { alternative { pass { color (1, 0, 0, 1); } } })";
// The skip_projectors entry is what marks this shader. A material slot that uses it receives no
// projection, while other slots of the same renderer still do.
constexpr const char* kSkipText =
    R"(shader "Test/KeepsProjectorsOff" { alternative { meta { "skip_projectors" = "true"; } pass { } } })";

using DoubleMatrix = std::array<double, 16>;  // column-major

// Expected matrices are multiplied in double, so their own rounding stays far below the tolerance
// used against the device's floats.
DoubleMatrix ToDouble(const Matrix4x4& m) {
  DoubleMatrix d;
  for (int i = 0; i < 16; ++i) d[i] = m.m[i];
  return d;
}
// Element (row r, column c) is at 4 * c + r, and the result applies b first and then a to a column
// vector. Chains of Mul therefore read from right to left.
DoubleMatrix Mul(const DoubleMatrix& a, const DoubleMatrix& b) {
  DoubleMatrix out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out[4 * c + r] += a[4 * k + r] * b[4 * c + k];
  return out;
}
// Scales the three axes and leaves w at 1, so a translation multiplied in later keeps its full
// length.
DoubleMatrix Diagonal(double x, double y, double z) {
  DoubleMatrix d{};
  d[0] = x;
  d[5] = y;
  d[10] = z;
  d[15] = 1.0;
  return d;
}
// The translation sits in elements 12 to 14, the last column.
DoubleMatrix Shift(double x, double y, double z) {
  DoubleMatrix d = Diagonal(1, 1, 1);
  d[12] = x;
  d[13] = y;
  d[14] = z;
  return d;
}
// Copies z into x and leaves the other rows alone, so the point (0, 0, 10) becomes (10, 0, 10).
// The distance and clip values are looked up by x, which is why depth has to end up there.
DoubleMatrix DepthFirst() {
  DoubleMatrix d = Diagonal(1, 1, 1);
  d[0] = 0.0;
  d[8] = 1.0;  // row 0, column 2
  return d;
}

// The tolerance grows with the expected value and has a floor: 1e-5 around an expected 0, and
// about 4e-4 around 39.
void ExpectMatrixNear(const float* got, const DoubleMatrix& expected, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5 * (1.0 + std::fabs(expected[i]))) << what << " " << i;
}

// Sets up a recording device, three materials, a current camera at z = -50 and a projector with
// clips 1 and 40. Tests add renderers, call RenderProjector directly, and read the outcome from
// each renderer's drawnSubsets and from the device's built-in matrices.
class ProjectorPass : public render_test::RenderTest {
 protected:
  void SetUp() override {
    render_test::RenderTest::SetUp();
    SetRenderDevice(&device_);
    InitializeShaderPropertyGlobals();
    // Copied before the next line changes the global capabilities, so TearDown can put the earlier
    // values back for other tests.
    savedCaps_ = GetGraphicsCapabilities();
    GetGraphicsCapabilities().fixedFunctionPasses = 1;
    projected_ = Own(MaterialAsset::CreateFromShaderText(kProjectedText, 0));
    plain_ = Own(MaterialAsset::CreateFromShaderText(kPlainText, 0));
    skip_ = Own(MaterialAsset::CreateFromShaderText(kSkipText, 0));
    // A camera behind everything, looking along +z.
    camera_ = Attach<CameraComponent>(MakeEntity("Eye", Vector3(0, 0, -50)));
    camera_->SetFarClip(1000.0f);
    // RenderProjector takes no arguments, so the camera whose layers and frustum count is provided
    // through the registry.
    GetCameraRegistry().SetCurrentCamera(camera_);
    EntityObject* holder = MakeEntity("Projector");
    projector_ = Attach<TextureProjector>(holder);
    projector_->SetMaterial(projected_);
    projector_->SetNearClip(1.0f);
    projector_->SetFarClip(40.0f);
    projector_->SetFieldOfView(40.0f);
  }
  // The registry drops the camera before the base fixture is taken down, and the materials go
  // after the scene that used them. The device pointer is cleared last, because device_ is a
  // member and the global pointer would otherwise outlive it.
  void TearDown() override {
    GetCameraRegistry().SetCurrentCamera(nullptr);
    render_test::RenderTest::TearDown();
    for (MaterialAsset* m : materials_) DestroyObjectAndFree(m);
    GetGraphicsCapabilities() = savedCaps_;
    SetRenderDevice(nullptr);
  }
  // Notes the material for destruction in TearDown and hands the same pointer back, so creation
  // and bookkeeping fit in one expression.
  MaterialAsset* Own(MaterialAsset* m) {
    materials_.push_back(m);
    return m;
  }
  // Makes a renderer with one material slot per entry in slots. A null entry becomes a reference
  // with id 0, and the slot index is what later appears in drawnSubsets.
  TestRenderer* Renderer(const char* name, const Vector3& at, std::vector<MaterialAsset*> slots, int32_t layer = 0) {
    TestRenderer* r = MakeRenderer(name, at, 0.5f, layer);
    r->SetMaterialCount(static_cast<int32_t>(slots.size()));
    for (size_t i = 0; i < slots.size(); ++i)
      r->SetMaterialAt(static_cast<int32_t>(i), ObjectRef(slots[i] != nullptr ? slots[i]->GetInstanceId() : 0));
    return r;
  }

  RecordingRenderDevice device_;
  GraphicsCapabilities savedCaps_;
  std::vector<MaterialAsset*> materials_;
  MaterialAsset* projected_ = nullptr;
  MaterialAsset* plain_ = nullptr;
  MaterialAsset* skip_ = nullptr;
  CameraComponent* camera_ = nullptr;
  TextureProjector* projector_ = nullptr;
};

// Places one renderer ahead of the projector, one behind and one to the side, and expects a single
// draw: slot 0 of the front one. That single draw also means the device's last matrices belong to
// that renderer.
TEST_F(ProjectorPass, DrawsTheRenderersInItsFrustumSlotBySlotWithItsMatrices) {
  TestRenderer* front = Renderer("Front", Vector3(0, 0, 10), {plain_, skip_});
  TestRenderer* behind = Renderer("Behind", Vector3(0, 0, -10), {plain_});
  TestRenderer* aside = Renderer("Aside", Vector3(30, 0, 10), {plain_});
  float view[16], world[16];
  // Numbers that no real view or world matrix would hold (1 to 16, and 0 to 30 in steps of 2), so
  // the comparison at the end shows that they were put back.
  for (int i = 0; i < 16; ++i) view[i] = static_cast<float>(i + 1), world[i] = static_cast<float>(2 * i);
  device_.SetViewMatrix(view);
  device_.SetWorldMatrix(world);
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets, std::vector<int32_t>{0}) << "the second slot's shader keeps projectors off";
  EXPECT_TRUE(behind->drawnSubsets.empty()) << "behind the projector";
  EXPECT_TRUE(aside->drawnSubsets.empty()) << "outside its frustum";
  // The matrices of the last renderer drawn, from the products in double.
  const DoubleMatrix P = ToDouble(projector_->GetProjectionMatrix());
  // The projector looks along +z, as the front renderer at z = 10 shows, so depth is mirrored
  // before the projection is applied.
  const DoubleMatrix Z = Diagonal(1, 1, -1);
  const DoubleMatrix W = Diagonal(1, 1, 1);  // the projector at the origin, unrotated
  const DoubleMatrix R = ToDouble(front->GetNode().worldMatrix);
  // From right to left: renderer to world, world to projector, x and y halved, depth mirrored,
  // projected, then shifted by half. After the divide by w, an edge at 1 becomes 0.5 + 0.5 = 1 and
  // one at -1 becomes -0.5 + 0.5 = 0, so the frustum covers 0 to 1 in texture space.
  const DoubleMatrix mp = Mul(Mul(Mul(Mul(Mul(Shift(0.5, 0.5, 0), P), Z), Diagonal(0.5, 0.5, 1)), W), R);
  // Divides the depth by the far clip, 40, and moves it into x.
  const DoubleMatrix md = Mul(Mul(Mul(DepthFirst(), Diagonal(1 / 40.0, 1 / 40.0, 1 / 40.0)), W), R);
  // Subtracts the near clip, 1, and divides by far minus near, 39, so depth 1 gives 0 and depth 40
  // gives 1 in x.
  const DoubleMatrix mc =
      Mul(Mul(Mul(Mul(DepthFirst(), Diagonal(1 / 39.0, 1 / 39.0, 1 / 39.0)), Shift(-1, -1, -1)), W), R);
  const BuiltinShaderValues& values = device_.GetBuiltinValues();
  ExpectMatrixNear(values.matrices[kBuiltinMatrixProjector], mp, "texture");
  ExpectMatrixNear(values.matrices[kBuiltinMatrixProjectorDistance], md, "distance");
  ExpectMatrixNear(values.matrices[kBuiltinMatrixProjectorClip], mc, "clip");
  // The renderer's centre is 10 along the projector: distance 10 / 40, clip 9 / 39.
  EXPECT_NEAR(values.matrices[kBuiltinMatrixProjectorDistance][12], 0.25, 1e-6);
  EXPECT_NEAR(values.matrices[kBuiltinMatrixProjectorClip][12], 9.0 / 39.0, 1e-6);
  // The device's view and world matrices are back.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(device_.view[i], view[i]);
    EXPECT_EQ(device_.world[i], world[i]);
  }
}

// Goes through the reasons for drawing nothing one at a time and undoes each before the next.
// Draws add up in drawnSubsets, so an unchanged size of 1 means that nothing was drawn in that
// step.
TEST_F(ProjectorPass, ExcludedLayersAndTheCamerasMaskAndAMissingMaterialDrawNothing) {
  TestRenderer* front = Renderer("Front", Vector3(0, 0, 10), {plain_});
  TestRenderer* layered = Renderer("Layered", Vector3(1, 0, 10), {plain_}, 3);
  // 1 << 3 is layer 3 alone, the layer of the second renderer. The front one is on layer 0 and is
  // still drawn.
  projector_->SetExcludedLayers(LayerMask(1u << 3));
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets.size(), 1u);
  EXPECT_TRUE(layered->drawnSubsets.empty()) << "its layer is excluded";
  projector_->SetExcludedLayers(LayerMask::All());
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets.size(), 1u) << "every layer excluded";
  projector_->SetExcludedLayers(LayerMask());
  // ~1 clears bit 0 and keeps the rest. The renderer in front is on layer 0 too, but the check
  // named in the message concerns the projector's own entity.
  camera_->SetLayerFilter(LayerMask(~1u));  // the projector's entity is on layer 0
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets.size(), 1u) << "the camera does not see the projector's layer";
  camera_->SetLayerFilter(LayerMask::All());
  projector_->SetMaterial(nullptr);
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets.size(), 1u) << "no material";
  projector_->SetMaterial(projected_);
  // A renderer the camera does not see (beyond its far plane) is left alone.
  camera_->SetFarClip(45.0f);
  // From z = -50 a far plane at 45 reaches z = -5, while the renderer is at z = 10. It is still
  // inside the projector's own frustum, so the camera's is what rules it out.
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets.size(), 1u) << "outside the camera's frustum";
  camera_->SetFarClip(1000.0f);
  // With the conditions restored the size rises to 2, which shows that the earlier steps failed
  // for their stated reasons and not because the setup had broken.
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets.size(), 2u);
}

// The camera is not culled between the move and the second pass, so RenderProjector itself has to
// bring the node's transform and bounds up to date before testing and drawing.
TEST_F(ProjectorPass, AMovedRendererIsRefreshedAndDrawnWhereItNowIs) {
  TestRenderer* front = Renderer("Front", Vector3(0, 0, 10), {plain_});
  projector_->RenderProjector();
  ASSERT_EQ(front->drawnSubsets.size(), 1u);
  TransformOf(front->GetEntity())->SetLocalPosition(Vector3(0, 0, 20));
  // Makes sure that the move really left something to refresh. Without it the two checks for
  // cleared flags could pass trivially.
  ASSERT_TRUE(front->GetNode().transformDirty != 0 || front->GetNode().boundsDirty != 0);
  projector_->RenderProjector();
  EXPECT_EQ(front->GetNode().transformDirty, 0);
  EXPECT_EQ(front->GetNode().boundsDirty, 0);
  EXPECT_FLOAT_EQ(front->GetNode().worldMatrix.m[14], 20.0f);
  EXPECT_EQ(front->drawnSubsets.size(), 2u);
  // The renderer is now 20 ahead, and 20 / 40 = 0.5. A stale matrix would still give 0.25.
  EXPECT_NEAR(device_.GetBuiltinValues().matrices[kBuiltinMatrixProjectorDistance][12], 0.5, 1e-6);
}

// With the level's baked data bound, the projector still culls by its own
// frustum: a renderer the camera sees (the baked query keeps it) but that
// lies outside the projector's frustum receives nothing, one inside it
// receives the projection.
TEST_F(ProjectorPass, WithBoundBakedDataCullsByItsOwnFrustum) {
  TestRenderer* front = Renderer("Front", Vector3(0, 0, 10), {plain_});
  TestRenderer* aside = Renderer("Aside", Vector3(30, 0, 10), {plain_});
  // One cell encloses the camera at z = -50 and both renderers. The two boxes match the renderers'
  // places, and each userIndex is a position in the manager's list of renderer references.
  const nlohmann::json description = nlohmann::json::parse(R"({
    "tiles": [{"min": [-60, -20, -60], "max": [60, 20, 60], "cells": [{"min": [-60, -20, -60], "max": [60, 20, 60]}]}],
    "objects": [{"min": [-0.5, -0.5, 9.5], "max": [0.5, 0.5, 10.5], "userIndex": 0},
                {"min": [29.5, -0.5, 9.5], "max": [30.5, 0.5, 10.5], "userIndex": 1}]})");
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(content::GenerateVisibilityContainer(description, false, &bytes, &error)) << error;
  auto* manager = new LevelVisibilityManager(kLabelLoadedObjectQueue, ObjectCreationMode::kDefault);
  ASSERT_TRUE(manager->SetDataBytes(bytes.data(), bytes.size()));
  manager->SetQueryFlags(3);
  // The order must follow the userIndex values above: front is 0 and aside is 1. Swapping the two
  // lines would tie each renderer to the other's baked box.
  manager->MutableRendererRefs().push_back(ObjectRef(front->GetInstanceId()));
  manager->MutableRendererRefs().push_back(ObjectRef(aside->GetInstanceId()));
  // The manager is put in its slot before AfterLoad runs, as the loaded data is then bound for the
  // camera's query.
  SetManagerByIndex(kManagerSlotLevelVisibility, manager);
  manager->AfterLoad(0);
  // The camera binds the data and sees both.
  camera_->SetFieldOfView(60.0f);
  // Culling runs between BeginCamera and EndCamera, and the names are copied out before the camera
  // ends, so the later checks do not depend on the cull results.
  GetRendererScene().BeginCamera();
  camera_->CullSelf();
  std::vector<std::string> seen;
  for (const VisibleNodeRecord& record : camera_->GetCullResults())
    seen.push_back(record.node->GetOwnerComponent()->GetName());
  GetRendererScene().EndCamera();
  EXPECT_EQ(GetLevelVisibilityBinding().GetObjectCount(), 2);
  EXPECT_EQ(GetLevelVisibilityBinding().GetLastKeptCount(), 2);
  // Sorted because the order in which culling lists the renderers is not what is tested.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Aside", "Front"}));
  // These indices equal the userIndex values of the baked objects, which is how a baked result is
  // matched to its renderer.
  EXPECT_EQ(front->GetSceneIndex(), 0);
  EXPECT_EQ(aside->GetSceneIndex(), 1);

  // The data is still bound here, and both renderers passed the baked query. A projector relying
  // on that result would draw the side one as well.
  projector_->RenderProjector();
  EXPECT_EQ(front->drawnSubsets, std::vector<int32_t>{0});
  EXPECT_TRUE(aside->drawnSubsets.empty()) << "outside the projector's frustum";
  // Turned towards the aside renderer, the projector reaches it and not the front one.
  TransformOf(projector_->GetEntity())->SetLocalPosition(Vector3(30, 0, 0));
  projector_->RenderProjector();
  // Still the one draw from the pass before the move, so the second pass added nothing to it.
  EXPECT_EQ(front->drawnSubsets.size(), 1u);
  EXPECT_EQ(aside->drawnSubsets, std::vector<int32_t>{0});

  // The slot is emptied before the manager is deleted, so that no lookup reaches freed memory. The
  // scene's baked visibility provider is cleared as well, since the scene is shared with the tests
  // that follow.
  SetManagerByIndex(kManagerSlotLevelVisibility, nullptr);
  delete manager;
  GetRendererScene().SetBakedVisibilityProvider(nullptr);
}

}  // namespace pass_test

}  // namespace
}  // namespace orrery

// The texture projector (class 119): its stored form in every archive kind
// and through the content tool, its older layout read by name, its defaults,
// projection matrix and consistency check, and its place among the camera
// registry's queue callbacks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
#include "render/camera/CameraRegistry.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "visibility/TextureProjector.h"

namespace orrery {
namespace {

using render_test::kStoredForms;
using render_test::LoadStoredObject;
using render_test::StoredForm;

const char* kProjectorDescription = R"({"objects": [
  {"localId": 1, "class": "TextureProjector", "fields": {"enabled": 1, "owner": null,
    "nearClip": 0.5, "farClip": 40.0, "fieldOfView": 35.0, "aspectRatio": 1.5, "orthographic": 1,
    "orthographicSize": 3.25, "material": null, "excludedLayers": {"bits": 4097}}}]})";

class StoredProjector : public render_test::RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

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
    ASSERT_TRUE(BuildObjectStoreBytesFromText(text, ContentBuildOverrides{}, rebuilt, error)) << error.CStr();
    EXPECT_EQ(rebuilt, bytes);
  }
}

TEST_F(Projector, ItsLayoutCarriesTheMetaFlagsAlignmentAndTheLayerMaskRecord) {
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*projector, layout, 0);
  EXPECT_EQ(layout.version, kProjectorStoredVersion);
  for (const char* field : {"nearClip", "farClip", "fieldOfView", "material"})
    EXPECT_EQ(layout.FindByPath(field)->metaFlags & 0x800u, 0x800u) << field;
  EXPECT_EQ(layout.FindByPath("aspectRatio")->metaFlags & 0x800u, 0u);
  EXPECT_NE(layout.FindByPath("orthographic")->metaFlags & kMetaAlignAfter, 0u);
  const FieldLayoutNode* layers = layout.FindByPath("excludedLayers");
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(std::string(layers->typeName.CStr()), "LayerMask");
  EXPECT_EQ(layers->version, 2);
  ASSERT_EQ(layers->ChildCount(), 1u);
  EXPECT_EQ(layers->Child(0).metaFlags & 0x400001u, 0x400001u);
  // Fields in the stored order.
  std::vector<std::string> order;
  for (size_t i = 0; i < layout.ChildCount(); ++i) order.push_back(layout.Child(i).fieldName.CStr());
  const std::vector<std::string> tail = {"nearClip",         "farClip",  "fieldOfView",   "aspectRatio", "orthographic",
                                         "orthographicSize", "material", "excludedLayers"};
  ASSERT_GE(order.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(order.end() - static_cast<long>(tail.size()), order.end()), tail);
  DestroyObjectAndFree(projector);
}

// An older layout: the two orthographic fields under their former names and
// the mask of layout version 1. Read by name.
std::string OlderProjector(uint32_t layerBits) {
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

struct MaskCase {
  const char* name;
  uint32_t stored;
  uint32_t read;
};

class OlderProjectorLayout : public render_test::RenderTest, public ::testing::WithParamInterface<MaskCase> {
 protected:
  void TearDown() override {
    render_test::FreeStoredObjects();
    render_test::RenderTest::TearDown();
  }
};

TEST_P(OlderProjectorLayout, IsReadByNameWithTheFormerNamesAndTheOldMaskRule) {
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

INSTANTIATE_TEST_SUITE_P(Table, OlderProjectorLayout,
                         ::testing::Values(MaskCase{"BitFiveGainsTheHighLayers", 0x20u, 0xFFFF0020u},
                                           MaskCase{"WithoutBitFiveUnchanged", 0x3u, 0x3u}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST_F(Projector, TheFactoryEnablesWithNoMaterialAndResetGivesTheDefaults) {
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  EXPECT_TRUE(projector->IsEnabled());
  EXPECT_EQ(projector->GetMaterial(), nullptr);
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

TEST_F(Projector, TheProjectionMatrixIsTheOrthoOrPerspectiveOfItsFields) {
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  projector->SetNearClip(0.5f);
  projector->SetFarClip(30.0f);
  projector->SetFieldOfView(50.0f);
  projector->SetAspectRatio(1.25f);
  projector->SetOrthographicSize(4.0f);
  Matrix4x4 expected;
  expected.SetPerspective(50.0f, 1.25f, 0.5f, 30.0f);
  Matrix4x4 got = projector->GetProjectionMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.m[i], expected.m[i]) << i;
  projector->SetOrthographic(true);
  expected.SetOrtho(-1.25f * 4.0f, 1.25f * 4.0f, -4.0f, 4.0f, 0.5f, 30.0f);
  got = projector->GetProjectionMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.m[i], expected.m[i]) << i;
  DestroyObjectAndFree(projector);
}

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
};

class ProjectorCheck : public render_test::RenderTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ProjectorCheck, RepairsTheNumbers) {
  const CheckCase& c = GetParam();
  auto* projector = ProduceObjectOfClass<TextureProjector>();
  projector->SetOrthographic(c.orthographic);
  projector->SetNearClip(c.nearClip);
  projector->SetFarClip(c.farClip);
  projector->SetFieldOfView(c.fieldOfView);
  projector->SetAspectRatio(c.aspectRatio);
  projector->SetOrthographicSize(c.orthographicSize);
  testing::ReportCapture reports;
  projector->CheckConsistency();
  EXPECT_EQ(static_cast<int>(reports.Count()), c.reports);
  if (c.reports > 0) {
    EXPECT_GE(reports.CountContaining("Texture projector"), 1u);
  }
  EXPECT_FLOAT_EQ(projector->GetNearClip(), c.expectNear);
  EXPECT_FLOAT_EQ(projector->GetFarClip(), c.expectFar);
  EXPECT_FLOAT_EQ(projector->GetFieldOfView(), c.expectFieldOfView);
  EXPECT_FLOAT_EQ(projector->GetAspectRatio(), c.expectAspect);
  EXPECT_FLOAT_EQ(projector->GetOrthographicSize(), c.expectSize);
  const Matrix4x4 m = projector->GetProjectionMatrix();
  for (float v : m.m) EXPECT_TRUE(std::isfinite(v));
  DestroyObjectAndFree(projector);
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectorCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The queue positions of the projector's registrations.
std::vector<int32_t> QueuesOf(const RenderQueueHook* hook) {
  std::vector<int32_t> queues;
  for (const auto& [queue, registered] : GetCameraRegistry().GetQueueHooks())
    if (registered == hook) queues.push_back(queue);
  return queues;
}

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
  projector->DetachFromManager();
  EXPECT_TRUE(QueuesOf(projector).empty());
  // A reference to an object that is not a material counts as none.
  auto* other = ProduceObjectOfClass<TextureProjector>();
  projector->SetMaterial(other);
  EXPECT_EQ(projector->GetMaterial(), nullptr);
  EXPECT_EQ(projector->GetQueue(), kProjectorDefaultQueue);
  DestroyObjectAndFree(other);
  DestroyObjectAndFree(projector);
  DestroyObjectAndFree(material);
}

}  // namespace
}  // namespace orrery

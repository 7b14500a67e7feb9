/*
 * Loads camera descriptions and checks the component that comes out. The first suite sends one
 * description through the entries of kStoredForms. The second puts a field layout of its own into
 * the description, so that fields are matched by name and the rules for older layouts apply. The
 * last test stores values out of range and expects them repaired on reading, then breaks a setting
 * by an edit and runs the consistency check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "RenderTestSupport.h"
#include "render/RenderNames.h"
#include "render/camera/CameraComponent.h"

namespace orrery::render_test::camera_stored_form_tests {
namespace {

// Every stored field with a value other than its default.
const char* kCameraDescription = R"({"objects": [
  {"localId": 1, "class": "CameraComponent", "fields": {
    "enabled": 0, "clearMode": 3,
    "backgroundColor": {"r": 0.25, "g": 0.5, "b": 0.75, "a": 1.0},
    "viewportRect": {"x": 0.1, "y": 0.2, "width": 0.5, "height": 0.25},
    "nearClip": 0.5, "farClip": 250.0, "fieldOfView": 45.0, "orthographic": 1,
    "orthoHalfHeight": 7.5, "depth": -2.0, "layerFilter": {"bits": 4660},
    "renderPath": 1, "hdr": 1}}]})";

class CameraStoredForm : public RenderTest, public ::testing::WithParamInterface<StoredForm> {};

TEST_P(CameraStoredForm, EveryStoredSettingComesBack) {
  auto* camera = static_cast<CameraComponent*>(LoadStoredObject(kCameraDescription, GetParam(), 1));
  ASSERT_NE(camera, nullptr);
  // The static_cast does not check the type, so the class id has to be confirmed before the
  // camera's own getters mean anything.
  ASSERT_EQ(camera->GetClassId(), CameraComponent::kClassId);
  EXPECT_FALSE(camera->IsEnabled());
  // The description stores modes and paths as plain numbers, here 3, so renumbering the constants
  // would change what existing data means.
  EXPECT_EQ(camera->GetClearMode(), kClearDepthOnly);
  EXPECT_EQ(camera->GetBackgroundColor(), ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f));
  EXPECT_EQ(camera->GetViewportRect(), Rect(0.1f, 0.2f, 0.5f, 0.25f));
  EXPECT_FLOAT_EQ(camera->GetNearClip(), 0.5f);
  EXPECT_FLOAT_EQ(camera->GetFarClip(), 250.0f);
  EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 45.0f);
  EXPECT_TRUE(camera->IsOrthographic());
  EXPECT_FLOAT_EQ(camera->GetOrthoHalfHeight(), 7.5f);
  EXPECT_FLOAT_EQ(camera->GetDepth(), -2.0f);
  // 4660 is 0x1234. Its two low bytes differ, so a byte-order mistake would change the value.
  EXPECT_EQ(camera->GetLayerFilter().bits, 4660u);
  EXPECT_EQ(camera->GetStoredRenderPath(), kRenderPathForward);
  EXPECT_TRUE(camera->GetHdr());
}

INSTANTIATE_TEST_SUITE_P(AllForms, CameraStoredForm, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

// An older layout: the orthographic switch under its former name and the
// layer filter of layout version 1. Read by name.
std::string OlderLayoutDescription(uint32_t layerBits) {
  // The name is spliced in twice, into the layout and into the values. Both places must agree,
  // because the reader matches by name.
  const std::string former = kCameraOrthographicFormerName;
  // The raw string needs its own delimiter: the type Link(ObjectBase) is followed by a quote,
  // which would end a plain raw string early.
  return R"json({"fieldLayouts": [{"typeId": 20, "layout":
      {"field": "object", "type": "CameraComponent", "version": 2, "children": [
        {"field": "owner", "type": "Link(ObjectBase)"},
        {"field": "enabled", "type": "UInt8", "alignAfter": true},
        {"field": "clearMode", "type": "UInt32"},
        {"field": "fieldOfView", "type": "Float32"},
        {"field": ")json" + former + R"json(", "type": "UInt8", "alignAfter": true},
        {"field": "layerFilter", "type": "LayerMask", "version": 1, "children": [
          {"field": "bits", "type": "UInt32"}]}]}}],
    "objects": [{"localId": 1, "class": "CameraComponent", "typeId": 20, "fields": {
      "owner": null, "enabled": 1, "clearMode": 2, "fieldOfView": 30.0, ")json" +
         former + R"json(": 1, "layerFilter": {"bits": )json" + std::to_string(layerBits) + "}}}]}";
}

struct LayerMaskCase {
  const char* name;
  uint32_t stored;
  uint32_t read;
};

class CameraOlderLayout : public RenderTest, public ::testing::WithParamInterface<LayerMaskCase> {};

TEST_P(CameraOlderLayout, IsReadByNameWithTheFormerFieldNameAndTheOldMaskRule) {
  const LayerMaskCase& c = GetParam();
  // Starts false, so the check below shows that the load itself reported reading by name.
  bool byName = false;
  auto* camera = static_cast<CameraComponent*>(
      LoadStoredObject(OlderLayoutDescription(c.stored), StoredForm{"Older", false, true}, 1, &byName));
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(byName);
  // The description holds this switch under its former name alone, so the value can only have come
  // from there.
  EXPECT_TRUE(camera->IsOrthographic());
  EXPECT_EQ(camera->GetClearMode(), kClearToColor);
  EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 30.0f);
  EXPECT_EQ(camera->GetLayerFilter().bits, c.read);
  // Fields the old layout lacks keep their defaults.
  EXPECT_FLOAT_EQ(camera->GetFarClip(), kDefaultFarClip);
}

// 0x20 has bit 5 set and gains bits 16 to 31, giving 0xFFFF0020. 0x11 has bits 0 and 4 and is read
// back as stored.
INSTANTIATE_TEST_SUITE_P(Table, CameraOlderLayout,
                         ::testing::Values(LayerMaskCase{"OnlyBitFiveGainsTheHighLayers", 0x20u, 0xFFFF0020u},
                                           LayerMaskCase{"WithoutBitFiveUnchanged", 0x11u, 0x11u}),
                         [](const ::testing::TestParamInfo<LayerMaskCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTest, StoredRenderPathAndClipPlanesAreRepairedWhenRead) {
  auto* camera = static_cast<CameraComponent*>(LoadStoredObject(R"({"objects": [
      {"localId": 1, "class": "CameraComponent", "fields": {
        "renderPath": 7, "nearClip": -3.0, "farClip": -5.0, "orthographic": 0}}]})",
                                                                kStoredForms[0], 1));
  ASSERT_NE(camera, nullptr);
  // 7 is brought down to deferred lighting and does not turn into the default, which is to use the
  // settings.
  EXPECT_EQ(camera->GetStoredRenderPath(), kRenderPathDeferredLighting);
  EXPECT_FLOAT_EQ(camera->GetNearClip(), kMinimumNearClip);
  // The far plane is repaired against the near plane after its repair: -3 becomes the minimum, and
  // -5 becomes that minimum plus the gap.
  EXPECT_FLOAT_EQ(camera->GetFarClip(), kMinimumNearClip + kMinimumNearFarGap);
  // The effective path falls back on a device without the deferred features.
  EXPECT_NE(camera->GetRenderPath(), kRenderPathDeferredLighting);
  // Edits are repaired by the consistency check.
  camera->SetNearClip(std::nanf(""));
  camera->CheckConsistency();
  // NaN compares false with any number, so a less-than test against the minimum would let it
  // through. It becomes the default, not the minimum that a negative value gets.
  EXPECT_FLOAT_EQ(camera->GetNearClip(), kDefaultNearClip);
}

}  // namespace
}  // namespace orrery::render_test::camera_stored_form_tests

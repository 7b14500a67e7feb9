// The screen text element: its stored form through the content tool, its
// screen rectangle for the nine anchors (worked out here from the layout's
// size), hit tests by that rectangle, and fonts set by id with a class
// check.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "FontTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "gui/fonts/ScreenTextElement.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "render/camera/CameraRegistry.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery::font_test::screen_text_element_tests {
namespace {

using nlohmann::json;

// Checks the screen text element along two paths. On the first, a JSON description is built into
// store bytes, dumped and rebuilt for comparison, then written to a scratch folder and loaded
// through the object store. On the second, the fixture makes a two-glyph font with known advances,
// and Element attaches a text "AB" to a new entity, so that rectangles and hit tests can be worked
// out by hand. The screen rectangle and the cached layouts are shared with other tests, so SetUp
// prepares them and TearDown puts them back or clears them.
json Description() {
  return json::parse(R"({"objects": [
    {"localId": 7001, "class": "ScreenTextElement", "fields": {"enabled": 1, "text": "Score: <bold>12</bold>",
      "anchorPoint": 4, "textAlignment": 2, "offsetPixels": {"x": 3, "y": -2}, "lineSpacingFactor": 1.5,
      "tabWidth": 24, "font": {"localId": 7002}, "material": {"localId": 7003}, "fontPixelSize": 20,
      "fontStyleIndex": 1, "snapToPixels": 0, "parseMarkup": 1}},
    {"localId": 7002, "class": "FontAsset", "fields": {"name": "Label", "characterMode": -2, "fontSize": 16,
      "ascent": 15, "lineSpacing": 19, "fontNames": ["DejaVu Sans"], "texture": {"localId": 7004}}},
    {"localId": 7003, "class": "MaterialAsset", "fields": {"name": "Label material"}},
    {"localId": 7004, "class": "ImageTexture", "fields": {"name": "Label atlas"}}
  ]})");
}

// EXPECT is used because ASSERT can only stand in functions returning void. After a failed build
// the test goes on with whatever bytes there are, and the builder's message is in the output.
std::vector<uint8_t> Build(const json& description, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytes(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

// If the dump is not valid JSON, parse throws and googletest reports the exception as a failure of
// the running test.
json Dump(const std::vector<uint8_t>& bytes) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString("dump"), text, error)) << error.CStr();
  return json::parse(text);
}

class ScreenTexts : public FontFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so that whatever this class adds lives
    // within its span.
    FontFixture::SetUp();
    InstallTextLayoutHooks();
    // Clears layouts left by earlier tests before this test's font is measured.
    DestroyCachedTextLayouts();
    // The registry outlives the test, so its rectangle is kept here and restored in TearDown.
    savedScreen_ = GetCameraRegistry().GetScreenRect();
    GetCameraRegistry().SetScreenRect(Rect(0, 0, 160, 48));
    // 'A' advances 8, 'B' 6; lines are 10 high.
    font = Make<FontAsset>("records");
    font->lineSpacing = 10.0f;
    // The advances, not the quads, give the text its width: 8 + 6 = 14, whereas the quads are 6
    // and 5 wide.
    font->AddGlyphRecord(Rect(0.1f, 0.2f, 0.3f, 0.4f), Rect(1, -2, 6, -8), 8.0f, 'A', false, 0, 0);
    font->AddGlyphRecord(Rect(0.5f, 0.5f, 0.25f, 0.25f), Rect(0, 0, 5, -5), 6.0f, 'B', true, 0, 0);
  }
  void TearDown() override {
    // Layouts are dropped before the objects they were made for are destroyed.
    DestroyCachedTextLayouts();
    // Stays null in tests that never call Element, such as the stored-form test.
    if (entity_ != nullptr) {
      std::vector<ComponentBase*> components;
      // The components are collected first, because destroying one may change the list that the
      // entity is being asked for by index. The entity itself goes after them.
      for (int32_t i = 0; i < entity_->GetComponentCount(); ++i) components.push_back(entity_->GetComponentAt(i));
      for (ComponentBase* component : components) DestroyObjectAndFree(component);
      DestroyObjectAndFree(entity_);
    }
    GetCameraRegistry().SetScreenRect(savedScreen_);
    FontFixture::TearDown();
  }
  // Call this at most once per test: entity_ holds a single entity, and a second call would
  // overwrite the pointer TearDown uses to destroy the first one.
  ScreenTextElement* Element(const Vector3& position) {
    entity_ = ProduceObjectOfClass<EntityObject>();
    entity_->SetName("Label");
    auto* transform = testing::AttachNew<TransformComponent>(entity_);
    // x and y are fractions of the viewport, not pixels: 0.25 of a width of 160 is pixel 40.
    transform->SetLocalPosition(position);
    auto* element = testing::AttachNew<ScreenTextElement>(entity_);
    element->SetFont(font->GetInstanceId());
    element->SetText(LabeledString("AB"));
    return element;
  }

  FontAsset* font = nullptr;
  EntityObject* entity_ = nullptr;
  Rect savedScreen_;
};

TEST_F(ScreenTexts, TheStoredFormRoundTripsAndLoads) {
  const std::vector<uint8_t> file = Build(Description());
  // The dump carries enough to rebuild the file byte for byte, not merely an equivalent one.
  EXPECT_EQ(Build(Dump(file)), file);
  ContentBuildOverrides big;
  big.bigEndian = 1;
  const std::vector<uint8_t> swapped = Build(Description(), big);
  // The rebuild needs the byte-order override again to compare like with like.
  EXPECT_EQ(Build(Dump(swapped), big), swapped);
  json dump = Dump(file);
  int32_t layouts = 0;
  for (const json& layout : dump["fieldLayouts"]) {
    if (layout["typeId"] != 132) continue;
    // Counted because the loop would pass without checking anything if no layout had this type id.
    ++layouts;
    EXPECT_EQ(layout["layout"]["version"], 3);
  }
  EXPECT_EQ(layouts, 1);
  store_test::ScratchDataFolder folder;
  folder.Write("text.assets", file);
  PlayerObjectStoreManager store(0, 2);
  // The cast gives null for an object of another class as well as for a null handle, so one check
  // covers both.
  auto* element = dynamic_cast<ScreenTextElement*>(
      ResolveHandle(store.InstanceIdForFileObject(LabeledString("text.assets"), 7001)));
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->GetText().CStr(), "Score: <bold>12</bold>");
  EXPECT_EQ(element->anchorPoint, 4);
  EXPECT_EQ(element->textAlignment, 2);
  EXPECT_FLOAT_EQ(element->offsetPixels.x, 3.0f);
  EXPECT_FLOAT_EQ(element->offsetPixels.y, -2.0f);
  EXPECT_FLOAT_EQ(element->lineSpacingFactor, 1.5f);
  EXPECT_FLOAT_EQ(element->tabWidth, 24.0f);
  EXPECT_EQ(element->fontPixelSize, 20);
  EXPECT_EQ(element->fontStyleIndex, 1);
  // Stored as 0 because a new element has 1; a field that was skipped on reading would show here.
  EXPECT_EQ(element->snapToPixels, 0);
  EXPECT_EQ(element->parseMarkup, 1);
  FontAsset* label = element->GetFont();
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->GetName(), "Label");
  FontAsset* resolvedFont = nullptr;
  MaterialAsset* material = nullptr;
  element->ResolveFontAndMaterial(resolvedFont, material);
  EXPECT_EQ(resolvedFont, label);
  ASSERT_NE(material, nullptr);
  EXPECT_STREQ(material->GetName(), "Label material");
  // Loading the element brings in the objects it refers to, so the whole id range of the
  // description is destroyed, down to the texture. Ids with no live object are passed over. This
  // has to happen while the store that maps the ids still exists.
  for (int32_t localId = 7001; localId <= 7004; ++localId) {
    const InstanceId id = store.InstanceIdForFileObject(LabeledString("text.assets"), localId);
    if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectAndFree(object);
  }
}

// Element sets only the position, font and text, so these four fields are as construction left
// them.
TEST_F(ScreenTexts, ANewElementHasTheDefaults) {
  ScreenTextElement* element = Element(Vector3(0, 0, 0));
  EXPECT_EQ(element->snapToPixels, 1);
  EXPECT_EQ(element->parseMarkup, 1);
  EXPECT_FLOAT_EQ(element->lineSpacingFactor, 1.0f);
  EXPECT_FLOAT_EQ(element->tabWidth, kScreenTextTabWidth);
}

// "AB" is 14 x 10. At (0.25, 0.5) of a 160 x 48 screen the position is
// pixel (40, 24) (plus the offset); the anchor says which point of the text
// sits there, with y growing upwards on the screen.
struct RectCase {
  int16_t anchor;
  Vector2 offset;
  // Lower left corner and size, in pixels.
  Rect expected;
};

// Adds the table's parameter to the same fixture, so the font and the screen are those of the
// other tests.
class ScreenTextRects : public ScreenTexts, public ::testing::WithParamInterface<RectCase> {};

TEST_P(ScreenTextRects, PlaceTheTextByItsAnchor) {
  ScreenTextElement* element = Element(Vector3(0.25f, 0.5f, 0));
  element->anchorPoint = GetParam().anchor;
  element->offsetPixels = GetParam().offset;
  const Rect got = element->GetScreenRect(Rect(0, 0, 160, 48));
  const Rect& e = GetParam().expected;
  EXPECT_FLOAT_EQ(got.x, e.x);
  EXPECT_FLOAT_EQ(got.y, e.y);
  EXPECT_FLOAT_EQ(got.width, e.width);
  EXPECT_FLOAT_EQ(got.height, e.height);
}

// Anchors run left, centre, right within a row, and rows run from top to bottom. Anchor 4 is the
// centre of both: x = 40 - 14 / 2 = 33 and y = 24 - 10 / 2 = 19. Anchor 0 hangs the text below the
// point: y = 24 - 10 = 14. With the offset, y is 24 - 3.4 + 0.5 = 21.1, cut to 21, less the height
// 10, which gives 11.
INSTANTIATE_TEST_SUITE_P(
    Table, ScreenTextRects,
    ::testing::Values(RectCase{0, Vector2(0, 0), Rect(40, 14, 14, 10)}, RectCase{1, Vector2(0, 0), Rect(33, 14, 14, 10)},
                      RectCase{2, Vector2(0, 0), Rect(26, 14, 14, 10)}, RectCase{3, Vector2(0, 0), Rect(40, 19, 14, 10)},
                      RectCase{4, Vector2(0, 0), Rect(33, 19, 14, 10)}, RectCase{5, Vector2(0, 0), Rect(26, 19, 14, 10)},
                      RectCase{6, Vector2(0, 0), Rect(40, 24, 14, 10)}, RectCase{7, Vector2(0, 0), Rect(33, 24, 14, 10)},
                      RectCase{8, Vector2(0, 0), Rect(26, 24, 14, 10)},
                      // Offsets add before the rounding: 40 + 2.6 + 0.5 -> 43.
                      RectCase{0, Vector2(2.6f, -3.4f), Rect(43, 11, 14, 10)}),
    [](const auto& info) {
      // The suffix keeps names unique, as googletest requires; anchor 0 appears twice in the
      // table.
      return "Anchor" + std::to_string(info.param.anchor) + (info.param.offset.x != 0 ? "WithOffset" : "");
    });

// Without pixel snapping the text is measured in viewport units: the font's
// worldUnitsPerPixel (0.1 here) times the unit scale per font pixel, times
// the entity's scale.
TEST_F(ScreenTexts, UnsnappedTextsScaleWithTheEntity) {
  ScreenTextElement* element = Element(Vector3(0.25f, 0.5f, 0));
  element->snapToPixels = 0;
  auto* transform = static_cast<TransformComponent*>(entity_->FindComponentExactClass(TransformComponent::kClassId));
  // Different factors for x and y would reveal swapped axes.
  transform->SetLocalScale(Vector3(2.0f, 3.0f, 1.0f));
  const float sx = font->worldUnitsPerPixel * kScreenTextUnitScaleX * 2.0f;
  const float sy = font->worldUnitsPerPixel * kScreenTextUnitScaleY * 3.0f;
  const Rect got = element->GetScreenRect(Rect(0, 0, 160, 48));
  EXPECT_FLOAT_EQ(got.x, 0.25f * 160);
  EXPECT_FLOAT_EQ(got.width, sx * 14 * 160);
  EXPECT_FLOAT_EQ(got.height, sy * 10 * 48);
  // The text's top sits at pixel 24 and its height reaches down from there, without rounding to
  // whole pixels.
  EXPECT_FLOAT_EQ(got.y, 0.5f * 48 - sy * 10 * 48);
}

// Hit tests take the left and bottom edges (the rectangle's x and y) and
// leave the right and top ones.
TEST_F(ScreenTexts, HitTestsUseTheScreenRectangle) {
  // The rectangle is (40, 14, 14, 10), so the right edge is at 54 and the top edge at 24; the
  // points below lie on or just beside those limits.
  ScreenTextElement* element = Element(Vector3(0.25f, 0.5f, 0));
  const Rect viewport(0, 0, 160, 48);
  EXPECT_TRUE(element->HitTest(Vector2(40, 14), viewport));
  EXPECT_TRUE(element->HitTest(Vector2(53.9f, 23.9f), viewport));
  EXPECT_FALSE(element->HitTest(Vector2(54, 20), viewport));
  EXPECT_FALSE(element->HitTest(Vector2(45, 24), viewport));
  EXPECT_FALSE(element->HitTest(Vector2(39.9f, 20), viewport));
  element->SetText(LabeledString(""));
  // The same rectangle with "AB" would contain this point; an empty text cannot be hit anywhere.
  EXPECT_FALSE(element->HitTest(Vector2(45, 20), viewport));
}

// A font set by id is resolved with a class check: a material is refused
// with one report naming the element's entity, and the font stays.
TEST_F(ScreenTexts, AnObjectThatIsNotAFontIsRefused) {
  ScreenTextElement* element = Element(Vector3(0.25f, 0.5f, 0));
  auto* material = Make<MaterialAsset>("not a font");
  // Capturing starts after the objects are made, so only reports from SetFont are counted.
  testing::ReportCapture reports;
  element->SetFont(material->GetInstanceId());
  // "Label" is the name Element gave the entity; the font is called "records".
  EXPECT_EQ(reports.CountContaining("Screen text \"Label\": object"), 1u);
  EXPECT_EQ(element->GetFont(), font);
}

}  // namespace
}  // namespace orrery::font_test::screen_text_element_tests

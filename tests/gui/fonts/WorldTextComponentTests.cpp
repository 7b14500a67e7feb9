// The world text component: its stored form through the content tool, the
// setters (each stores and rebuilds only when the value differs, 16-bit
// fields compared as 16-bit), the placement of the mesh (character size
// times the font's scale, y flipped, the anchor's origin and the alignment
// shift), the hand-over to a mesh renderer added later, an inactive entity
// and the fonts' refresh after an atlas rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "FontTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "gui/fonts/TextLayout.h"
#include "gui/fonts/WorldTextComponent.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery::font_test::world_text_component_tests {
namespace {

using nlohmann::json;

json Description() {
  return json::parse(R"({"objects": [
    {"localId": 8001, "class": "WorldTextComponent", "fields": {"text": "Cube <tint=red>1</tint>",
      "depthOffset": -0.25, "characterScale": 0.5, "lineSpacingFactor": 1.25, "anchorPoint": 7,
      "textAlignment": 1, "tabWidth": 12, "fontPixelSize": 18, "fontStyleIndex": 2, "parseMarkup": 0,
      "font": {"localId": 8002}}},
    {"localId": 8002, "class": "FontAsset", "fields": {"name": "Label", "characterMode": -2, "fontSize": 16,
      "ascent": 15, "lineSpacing": 19, "fontNames": ["DejaVu Sans"], "texture": {"localId": 8003}}},
    {"localId": 8003, "class": "ImageTexture", "fields": {"name": "Label atlas"}}
  ]})");
}

std::vector<uint8_t> Build(const json& description, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytes(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

json Dump(const std::vector<uint8_t>& bytes) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString("dump"), text, error)) << error.CStr();
  return json::parse(text);
}

struct Extent {
  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
};

// The extent of vertices [first, last) of the mesh.
Extent ExtentOf(const MeshAsset& mesh, uint32_t first, uint32_t last) {
  Extent e;
  const uint8_t* p = mesh.GetChannelPointer(kChannelPosition);
  const uint32_t stride = mesh.GetChannelStride(kChannelPosition);
  for (uint32_t i = first; i < last && i < mesh.GetVertexCount(); ++i) {
    Vector3 v;
    std::memcpy(&v, p + static_cast<size_t>(i) * stride, sizeof(v));
    e.minX = std::min(e.minX, v.x);
    e.maxX = std::max(e.maxX, v.x);
    e.minY = std::min(e.minY, v.y);
    e.maxY = std::max(e.maxY, v.y);
  }
  return e;
}

class WorldTexts : public FontFixture {
 protected:
  void SetUp() override {
    FontFixture::SetUp();
    // Built once per process, as the player does (building it again would
    // leave no class hearing any message).
    if (GetMessageHandlerTable().GetClassStride() == 0) BuildMessageDispatchTable();
    InstallTextLayoutHooks();
    SetRefreshWorldTextMeshesHook(&RebuildAllWorldTextMeshes);
    DestroyCachedTextLayouts();
    // 'A' advances 8 and covers x 1..7, 'B' advances 6 and covers 0..5;
    // lines are 10 high; one font pixel is half a world unit.
    font = Make<FontAsset>("records");
    font->lineSpacing = 10.0f;
    font->worldUnitsPerPixel = 0.5f;
    font->AddGlyphRecord(Rect(0.1f, 0.2f, 0.3f, 0.4f), Rect(1, -2, 6, -8), 8.0f, 'A', false, 0, 0);
    font->AddGlyphRecord(Rect(0.5f, 0.5f, 0.25f, 0.25f), Rect(0, 0, 5, -5), 6.0f, 'B', true, 0, 0);
  }
  void TearDown() override {
    DestroyCachedTextLayouts();
    for (EntityObject* entity : entities_) {
      std::vector<ComponentBase*> components;
      for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
      for (ComponentBase* component : components) DestroyObjectAndFree(component);
      DestroyObjectAndFree(entity);
    }
    FontFixture::TearDown();
  }
  EntityObject* NewEntity(bool withRenderer) {
    EntityObject* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName("Label");
    entities_.push_back(entity);
    testing::AttachNew<TransformComponent>(entity);
    entity->RequestActivation(true);
    if (withRenderer) testing::AttachNew<MeshRendererComponent>(entity);
    return entity;
  }
  WorldTextComponent* Text(EntityObject* entity, const char* text) {
    auto* component = testing::AttachNew<WorldTextComponent>(entity);
    component->SetFont(font->GetInstanceId());
    component->SetCharacterSize(3.0f);
    component->SetText(text);
    return component;
  }

  FontAsset* font = nullptr;
  std::vector<EntityObject*> entities_;
};

TEST_F(WorldTexts, TheStoredFormRoundTripsAndLoads) {
  const std::vector<uint8_t> file = Build(Description());
  EXPECT_EQ(Build(Dump(file)), file);
  ContentBuildOverrides big;
  big.bigEndian = 1;
  const std::vector<uint8_t> swapped = Build(Description(), big);
  EXPECT_EQ(Build(Dump(swapped), big), swapped);
  int32_t layouts = 0;
  const json dump = Dump(file);
  for (const json& layout : dump["fieldLayouts"]) {
    if (layout["typeId"] != 102) continue;
    ++layouts;
    EXPECT_EQ(layout["layout"]["version"], 3);
  }
  EXPECT_EQ(layouts, 1);
  for (const auto& bytes : {file, swapped}) {
    store_test::ScratchDataFolder folder;
    folder.Write("world-text.assets", bytes);
    PlayerObjectStoreManager store(0, 2);
    auto* text = dynamic_cast<WorldTextComponent*>(
        ResolveHandle(store.InstanceIdForFileObject(LabeledString("world-text.assets"), 8001)));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->GetText().CStr(), "Cube <tint=red>1</tint>");
    EXPECT_FLOAT_EQ(text->GetOffsetZ(), -0.25f);
    EXPECT_FLOAT_EQ(text->GetCharacterSize(), 0.5f);
    EXPECT_FLOAT_EQ(text->GetLineSpacing(), 1.25f);
    EXPECT_EQ(text->GetAnchor(), 7);
    EXPECT_EQ(text->GetAlignment(), 1);
    EXPECT_FLOAT_EQ(text->GetTabSize(), 12.0f);
    EXPECT_EQ(text->GetFontSize(), 18);
    EXPECT_EQ(text->GetFontStyle(), 2);
    EXPECT_FALSE(text->GetTextLayoutFlag());
    ASSERT_NE(text->GetFont(), nullptr);
    EXPECT_STREQ(text->GetFont()->GetName(), "Label");
    // No entity: nothing is built at load.
    EXPECT_EQ(text->GetMesh(), nullptr);
    for (int32_t localId = 8001; localId <= 8003; ++localId) {
      const InstanceId id = store.InstanceIdForFileObject(LabeledString("world-text.assets"), localId);
      if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectAndFree(object);
    }
  }
}

TEST_F(WorldTexts, ANewComponentHasTheDefaults) {
  auto* text = testing::AttachNew<WorldTextComponent>(NewEntity(false));
  EXPECT_FLOAT_EQ(text->GetOffsetZ(), 0.0f);
  EXPECT_FLOAT_EQ(text->GetCharacterSize(), 1.0f);
  EXPECT_FLOAT_EQ(text->GetLineSpacing(), 1.0f);
  EXPECT_FLOAT_EQ(text->GetTabSize(), kWorldTextTabSize);
  EXPECT_EQ(text->GetAlignment(), 0);
  EXPECT_EQ(text->GetAnchor(), 0);
  EXPECT_EQ(text->GetFontSize(), 0);
  EXPECT_TRUE(text->GetTextLayoutFlag());
  EXPECT_STREQ(text->GetText().CStr(), "");
}

// Each setter: the current value (and, for the 16-bit fields, a value whose
// low 16 bits are the current one) rebuilds nothing; a new value stores and
// rebuilds once.
struct SetterCase {
  const char* name;
  std::function<void(WorldTextComponent&)> same;
  std::function<void(WorldTextComponent&)> changed;
  std::function<bool(WorldTextComponent&)> stored;
};

class WorldTextSetters : public WorldTexts, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(WorldTextSetters, RebuildOnlyWhenTheValueDiffers) {
  WorldTextComponent* text = Text(NewEntity(true), "AB");
  const uint32_t before = text->GetRebuildCount();
  GetParam().same(*text);
  EXPECT_EQ(text->GetRebuildCount(), before);
  GetParam().changed(*text);
  EXPECT_EQ(text->GetRebuildCount(), before + 1);
  EXPECT_TRUE(GetParam().stored(*text));
  GetParam().changed(*text);
  EXPECT_EQ(text->GetRebuildCount(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WorldTextSetters,
    ::testing::Values(
        SetterCase{"Text", [](auto& t) { t.SetText("AB"); }, [](auto& t) { t.SetText("BA"); },
                   [](auto& t) { return std::string(t.GetText().CStr()) == "BA"; }},
        SetterCase{"Font", [](auto& t) { t.SetFont(t.GetFontRef()); }, [](auto& t) { t.SetFont(0); },
                   [](auto& t) { return t.GetFontRef() == 0; }},
        SetterCase{"FontSize", [](auto& t) { t.SetFontSize(0); }, [](auto& t) { t.SetFontSize(20); },
                   [](auto& t) { return t.GetFontSize() == 20; }},
        SetterCase{"FontStyle", [](auto& t) { t.SetFontStyle(0); }, [](auto& t) { t.SetFontStyle(1); },
                   [](auto& t) { return t.GetFontStyle() == 1; }},
        SetterCase{"Alignment", [](auto& t) { t.SetAlignment(65536); }, [](auto& t) { t.SetAlignment(65538); },
                   [](auto& t) { return t.GetAlignment() == 2; }},
        SetterCase{"Anchor", [](auto& t) { t.SetAnchor(0x10000); }, [](auto& t) { t.SetAnchor(4); },
                   [](auto& t) { return t.GetAnchor() == 4; }},
        SetterCase{"OffsetZ", [](auto& t) { t.SetOffsetZ(0.0f); }, [](auto& t) { t.SetOffsetZ(0.5f); },
                   [](auto& t) { return t.GetOffsetZ() == 0.5f; }},
        SetterCase{"CharacterSize", [](auto& t) { t.SetCharacterSize(3.0f); },
                   [](auto& t) { t.SetCharacterSize(2.0f); }, [](auto& t) { return t.GetCharacterSize() == 2.0f; }},
        SetterCase{"LineSpacing", [](auto& t) { t.SetLineSpacing(1.0f); }, [](auto& t) { t.SetLineSpacing(2.0f); },
                   [](auto& t) { return t.GetLineSpacing() == 2.0f; }},
        SetterCase{"TabSize", [](auto& t) { t.SetTabSize(kWorldTextTabSize); }, [](auto& t) { t.SetTabSize(4.0f); },
                   [](auto& t) { return t.GetTabSize() == 4.0f; }},
        SetterCase{"TextLayoutFlag", [](auto& t) { t.SetTextLayoutFlag(true); },
                   [](auto& t) { t.SetTextLayoutFlag(false); }, [](auto& t) { return !t.GetTextLayoutFlag(); }}),
    [](const ::testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.name); });

// One line of "AB": 14 font pixels wide, scale 3 x 0.5 = 1.5 world units
// per pixel. Anchor 0 puts the layout's top left at the entity; the quads
// hang down (world y is the negated layout y) and the z is the offset.
TEST_F(WorldTexts, TheMeshIsTheLayoutScaledWithYFlipped) {
  EntityObject* entity = NewEntity(true);
  WorldTextComponent* text = Text(entity, "AB");
  text->SetOffsetZ(0.75f);
  MeshAsset* mesh = text->GetMesh();
  ASSERT_NE(mesh, nullptr);
  // 'A' covers x 1..7 and layout y 2..10 below the top of the line ('B' is
  // rotated and covers x 8..13); the line's top is its ascent above the
  // baseline, so compare against the layout's own corners.
  TextLayoutRequest request;
  request.font = font;
  request.markupEnabled = true;
  const std::u16string wide = u"AB";
  TextLayout* layout =
      GetCachedTextLayout(reinterpret_cast<const uint16_t*>(wide.data()), static_cast<int32_t>(wide.size()), request);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(mesh->GetVertexCount(), layout->vertices.size());
  const uint8_t* p = mesh->GetChannelPointer(kChannelPosition);
  const uint32_t stride = mesh->GetChannelStride(kChannelPosition);
  const Vector2 origin = layout->AnchorOrigin(Rect(0, 0, -layout->rect.width, 2 * layout->rect.height));
  for (uint32_t i = 0; i < mesh->GetVertexCount(); ++i) {
    Vector3 v;
    std::memcpy(&v, p + static_cast<size_t>(i) * stride, sizeof(v));
    const TextGlyphVertex& g = layout->vertices[i];
    EXPECT_FLOAT_EQ(v.x, 1.5f * (g.x + origin.x)) << i;
    EXPECT_FLOAT_EQ(v.y, -1.5f * (g.y - origin.y)) << i;
    EXPECT_FLOAT_EQ(v.z, 0.75f) << i;
  }
  const Extent a = ExtentOf(*mesh, 0, 4);
  EXPECT_FLOAT_EQ(a.maxX - a.minX, 1.5f * 6);
  EXPECT_FLOAT_EQ(a.maxY - a.minY, 1.5f * 8);
  // Sub-mesh 0 holds both glyphs' triangles (and the trailing empty quad's).
  EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
  EXPECT_EQ(mesh->GetIndexCount(), layout->materialIndices[0].size());
  // The bounds are those of the placed vertices.
  const Extent all = ExtentOf(*mesh, 0, mesh->GetVertexCount());
  const CenterExtentBox& bounds = mesh->GetLocalBounds();
  EXPECT_FLOAT_EQ(bounds.center.x - bounds.extent.x, all.minX);
  EXPECT_FLOAT_EQ(bounds.center.y + bounds.extent.y, all.maxY);
}

// Two lines of different widths: alignment 1 centres the second line under
// the first and 2 puts their right edges together, while the block's left
// edge stays where alignment 0 has it (the shift of half or all of the width
// on top of the anchor's origin undoes the layout's own shift).
TEST_F(WorldTexts, AlignmentShiftsTheOriginByHalfOrAllOfTheWidth) {
  WorldTextComponent* text = Text(NewEntity(true), "AAA\nA");
  MeshAsset* mesh = text->GetMesh();
  ASSERT_NE(mesh, nullptr);
  const Extent left = ExtentOf(*mesh, 0, 12);
  const Extent leftSecond = ExtentOf(*mesh, 16, 20);
  EXPECT_FLOAT_EQ(leftSecond.minX, left.minX);
  EXPECT_LT(leftSecond.maxY, left.minY);  // the second line is below the first

  text->SetAlignment(1);
  const Extent centred = ExtentOf(*mesh, 0, 12);
  const Extent centredSecond = ExtentOf(*mesh, 16, 20);
  EXPECT_FLOAT_EQ(centred.minX, left.minX);
  // The lines' pens: 24 and 8 pixels; centred, the second starts 8 later.
  EXPECT_FLOAT_EQ(centredSecond.minX - centred.minX, 1.5f * 8);

  text->SetAlignment(2);
  const Extent right = ExtentOf(*mesh, 0, 12);
  const Extent rightSecond = ExtentOf(*mesh, 16, 20);
  EXPECT_FLOAT_EQ(right.minX, left.minX);
  EXPECT_FLOAT_EQ(rightSecond.minX - right.minX, 1.5f * 16);
}

// Anchor 8 (lower right) puts the text's lower right corner at the entity:
// the whole block lies left of and above the origin.
TEST_F(WorldTexts, TheAnchorPlacesTheBlockAroundTheEntity) {
  WorldTextComponent* text = Text(NewEntity(true), "AB");
  text->SetAnchor(8);
  const Extent e = ExtentOf(*text->GetMesh(), 0, text->GetMesh()->GetVertexCount());
  EXPECT_LE(e.maxX, 0.0f);
  EXPECT_GE(e.minY, 0.0f);
  text->SetAnchor(0);
  const Extent top = ExtentOf(*text->GetMesh(), 0, text->GetMesh()->GetVertexCount());
  EXPECT_GE(top.minX, 0.0f);
  EXPECT_LE(top.maxY, 0.0f);
}

TEST_F(WorldTexts, AMeshRendererAddedLaterReceivesTheMesh) {
  EntityObject* entity = NewEntity(false);
  WorldTextComponent* text = Text(entity, "AB");
  ASSERT_NE(text->GetMesh(), nullptr);
  auto* renderer = testing::AttachNew<MeshRendererComponent>(entity);
  EXPECT_EQ(renderer->GetMeshRef(), text->GetMesh()->GetInstanceId());
}

TEST_F(WorldTexts, AnEmptyTextStillGivesTheRendererAMesh) {
  EntityObject* entity = NewEntity(true);
  // Attached to an active entity, the component builds at once.
  auto* text = testing::AttachNew<WorldTextComponent>(entity);
  auto* renderer =
      static_cast<MeshRendererComponent*>(entity->FindComponentExactClass(MeshRendererComponent::kClassId));
  text->SetFont(font->GetInstanceId());
  ASSERT_NE(text->GetMesh(), nullptr);
  EXPECT_EQ(renderer->GetMeshRef(), text->GetMesh()->GetInstanceId());
  EXPECT_EQ(text->GetMesh()->GetVertexCount(), 4u);
}

TEST_F(WorldTexts, AnInactiveEntityBuildsNothingUntilASetterRuns) {
  EntityObject* entity = NewEntity(true);
  entity->RequestActivation(false);
  ASSERT_FALSE(entity->IsActiveInHierarchy());
  // Attaching runs the component's after-load step.
  auto* text = testing::AttachNew<WorldTextComponent>(entity);
  EXPECT_EQ(text->GetMesh(), nullptr);
  EXPECT_EQ(text->GetRebuildCount(), 0u);
  text->SetFont(font->GetInstanceId());
  EXPECT_NE(text->GetMesh(), nullptr);
  EXPECT_EQ(text->GetRebuildCount(), 1u);
  entity->RequestActivation(true);
  ASSERT_TRUE(entity->IsActiveInHierarchy());
  const uint32_t before = text->GetRebuildCount();
  text->AfterLoad(kAfterLoadActivated);
  EXPECT_EQ(text->GetRebuildCount(), before + 1);
}

TEST_F(WorldTexts, AnAtlasRebuildRebuildsEveryWorldText) {
  WorldTextComponent* first = Text(NewEntity(true), "AB");
  WorldTextComponent* second = Text(NewEntity(false), "BA");
  const uint32_t a = first->GetRebuildCount(), b = second->GetRebuildCount();
  RefreshWorldTextMeshes();
  EXPECT_EQ(first->GetRebuildCount(), a + 1);
  EXPECT_EQ(second->GetRebuildCount(), b + 1);
}

TEST_F(WorldTexts, AnObjectThatIsNotAFontIsRefused) {
  WorldTextComponent* text = Text(NewEntity(true), "AB");
  auto* material = Make<MaterialAsset>("not a font");
  const uint32_t before = text->GetRebuildCount();
  testing::ReportCapture reports;
  text->SetFont(material->GetInstanceId());
  EXPECT_EQ(reports.CountContaining("World text \"Label\": object"), 1u);
  EXPECT_EQ(text->GetFontRef(), font->GetInstanceId());
  EXPECT_EQ(text->GetRebuildCount(), before);
}

}  // namespace
}  // namespace orrery::font_test::world_text_component_tests

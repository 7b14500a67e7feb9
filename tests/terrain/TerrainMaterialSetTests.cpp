// The splat material set: one pass per four layers with the layers' tiled
// textures and the pass's weight map, the base-map material, templates, the
// custom render queues, and the limits of a terrain with very many layers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/TerrainMaterialSet.h"
#include "texture/ImageTexture.h"

namespace orrery::terrain_material_set_tests {
namespace {

using terrain_test::TestShaders;

// A splat shader as the built-in ones are laid out (the properties and the
// tag), drawing nothing in particular.
std::string SplatShaderText(const char* name, const char* tagValue, bool dependencies, const char* order) {
  // Only the header, the tag and the dependencies vary between callers. The params block stays the
  // same, so a test can read any splat property back from a material made with any of these
  // shaders.
  std::string text = std::string("shader \"") + name + "\" {\n  params {\n";
  text += "    albedo \"Base\" texture 2d = \"white\";\n    tint \"Tint\" color = (1, 1, 1, 1);\n";
  text += "    layer_weights \"Weights\" texture 2d = \"black\";\n";
  for (int i = 0; i < 4; ++i) {
    text += "    layer" + std::to_string(i) + " \"Layer\" texture 2d = \"white\";\n";
    text += "    layer_second" + std::to_string(i) + " \"Second\" texture 2d = \"white\";\n";
  }
  text += "  }\n";
  // These names must match the ones Template() registers; otherwise a template's added pass and
  // base map have no shader to resolve to.
  if (dependencies) {
    text += "  depends_on \"add_pass\" \"Test/Splat Add\";\n  depends_on \"base_map\" \"Test/Splat Base\";\n";
  }
  text += std::string("  alternative {\n    meta { order = \"") + order + "\";";
  // A null tag leaves layers_per_pass out altogether, which is a different case from a tag with
  // another value. TemplateTagTest covers both.
  if (tagValue != nullptr) text += std::string(" layers_per_pass = \"") + tagValue + "\";";
  text += " }\n    pass { color (1, 1, 1, 1); }\n  }\n}\n";
  return text;
}

// Passes no list to fill and uses only the returned number. It counts materials from everywhere,
// not just the set's, so compare it before and after a step instead of with a fixed number.
int32_t CountMaterials() { return FindObjectIdsOfClass(MaterialAsset::kClassId, nullptr, false); }

int32_t Id(const char* name) { return MakePropertyNameId(name); }

class TerrainMaterialSetTest : public terrain_test::TerrainTest {
 protected:
  void SetUp() override {
    TerrainTest::SetUp();
    shaders_ = std::make_unique<TestShaders>();
    // The three shaders carry the names used when no template is given. The base map one has no
    // tag because it draws no layers.
    shaders_->Add(SplatShaderText("Terrain/Layer Base", "4", false, "surfaces"), "Terrain/Layer Base");
    shaders_->Add(SplatShaderText("Terrain/Layer Pass", "4", false, "surfaces"), "Terrain/Layer Pass");
    shaders_->Add(SplatShaderText("Terrain/Base Map", nullptr, false, "surfaces"), "Terrain/Base Map");
    terrain_ = Terrain(33);
    terrain_->GetLayerSet().SetWeightMapSize(16);
    terrain_->GetLayerSet().SetBaseMapSize(16);
    set_ = std::make_unique<TerrainMaterialSet>(terrain_->GetInstanceId());
  }
  void TearDown() override {
    // The set goes first, then the templates, then the shaders, so that no material outlives the
    // shader it was made from.
    set_.reset();
    for (MaterialAsset* material : templates_) DestroyObjectAndFree(material);
    shaders_.reset();
    TerrainTest::TearDown();
  }
  // Makes a 4 x 4 texture and hands it to owned_ for cleanup. A test that destroys one itself must
  // take it out of owned_ first.
  ImageTexture* Texture() {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    EXPECT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    owned_.push_back(texture);
    return texture;
  }
  // Gives each layer two textures of its own but returns only the first ones, in layer order, so
  // layers[i] is the texture expected for layer i. A count of zero clears the layers.
  std::vector<ImageTexture*> SetLayers(int count) {
    std::vector<TerrainLayerRecord> records(static_cast<size_t>(count));
    std::vector<ImageTexture*> textures;
    for (TerrainLayerRecord& record : records) {
      textures.push_back(Texture());
      record.layerTexture = ObjectRef(textures.back()->GetInstanceId());
      record.secondTexture = ObjectRef(Texture()->GetInstanceId());
    }
    terrain_->GetLayerSet().SetLayers(records);
    return textures;
  }
  MaterialAsset* Template(const char* tagValue) {
    // The two dependency shaders are added once per test, before the first template shader that
    // names them, while the template shader is added on every call.
    if (!dependenciesMade_) {
      dependenciesMade_ = true;
      shaders_->Add(SplatShaderText("Test/Splat Add", "4", false, "surfaces"), "Test/Splat Add");
      shaders_->Add(SplatShaderText("Test/Splat Base", nullptr, false, "surfaces"), "Test/Splat Base");
    }
    ShaderAsset* shader = shaders_->Add(SplatShaderText("Test/Template", tagValue, true, "surfaces"), "Test/Template");
    MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
    // Kept in templates_ because the fixture, not the material set, destroys the templates.
    templates_.push_back(material);
    return material;
  }

  std::unique_ptr<TestShaders> shaders_;
  TerrainDataAsset* terrain_ = nullptr;
  std::unique_ptr<TerrainMaterialSet> set_;
  std::vector<MaterialAsset*> templates_;
  bool dependenciesMade_ = false;
};

TEST_F(TerrainMaterialSetTest, ATerrainWithoutLayersGetsOnePassWithNoControlOrLayerTextures) {
  // Builds with one layer first, so the second build has a texture in slot 0 to clear. Starting
  // from no layers would not show a stale texture left behind.
  SetLayers(1);
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(nullptr, count);
  ASSERT_EQ(count, 1);
  ASSERT_NE(passes[0]->GetTexture(Id("layer0")), nullptr);
  SetLayers(0);
  passes = set_->BuildSplatPasses(nullptr, count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(passes[0]->GetShader(), set_->GetFirstPassShader());
  EXPECT_EQ(passes[0]->GetTexture(Id("layer_weights")), nullptr);
  for (const char* slot : kTerrainSplatProperties) EXPECT_EQ(passes[0]->GetTexture(Id(slot)), nullptr) << slot;
}

TEST_F(TerrainMaterialSetTest, FiveLayersGiveTwoPassesWhoseSecondHasOneLayer) {
  // Four layers fill the first pass, and the fifth, index 4, lands in slot 0 of the second: 4 / 4
  // = pass 1, 4 % 4 = slot 0.
  const std::vector<ImageTexture*> layers = SetLayers(5);
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(nullptr, count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(passes[0]->GetShader(), set_->GetFirstPassShader());
  EXPECT_EQ(passes[1]->GetShader(), set_->GetAddPassShader());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(passes[0]->GetTexture(Id(kTerrainSplatProperties[i])), layers[i]);
  EXPECT_EQ(passes[1]->GetTexture(Id("layer0")), layers[4]);
  // Unused slots must read back as null, so nothing from another pass or an earlier build stays in
  // them.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(passes[1]->GetTexture(Id(kTerrainSplatProperties[i])), nullptr) << i;
  EXPECT_EQ(passes[0]->GetTexture(Id("layer_weights")), terrain_->GetLayerSet().GetWeightMap(0));
  EXPECT_EQ(passes[1]->GetTexture(Id("layer_weights")), terrain_->GetLayerSet().GetWeightMap(1));
  EXPECT_NE(passes[1]->GetTexture(Id("layer_second0")), nullptr);
  EXPECT_EQ(passes[1]->GetTexture(Id("layer_second1")), nullptr);
  EXPECT_EQ(passes[0]->GetTexture(Id("albedo")), terrain_->GetLayerSet().GetBaseMapTexture());
}

TEST_F(TerrainMaterialSetTest, EachPassDrawsInTheShadersQueuePlusItsIndexAsACustomQueue) {
  // Nine layers need three passes (4 + 4 + 1), giving queues 2000, 2001 and 2002, so the added
  // passes draw after the first in order.
  SetLayers(9);
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(nullptr, count);
  ASSERT_EQ(count, 3);
  for (int32_t b = 0; b < count; ++b) {
    // The top bit marks the queue as custom and the rest holds its number; for b = 2 the raw value
    // is 0x800007D2. The cast to unsigned is needed because that bit makes the signed value
    // negative.
    EXPECT_EQ(static_cast<uint32_t>(passes[b]->GetRawRenderQueue()), 0x80000000u | static_cast<uint32_t>(2000 + b));
  }
}

TEST_F(TerrainMaterialSetTest, LayerTilesFollowTheRepeatSizeAndOffset) {
  SetLayers(2);
  terrain_->GetHeightfield().SetSize(Vector3(200.0f, 50.0f, 100.0f));
  terrain_->GetLayerSet().layers[1].repeatSize = Vector2(10.0f, 20.0f);
  terrain_->GetLayerSet().layers[1].repeatOffset = Vector2(5.0f, 4.0f);
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(nullptr, count);
  float scale[2], offset[2];
  passes[0]->GetTextureScale(Id("layer1"), scale);
  passes[0]->GetTextureOffset(Id("layer1"), offset);
  // The scale is terrain size over repeat size, taking x and z of the terrain: 200 / 10 = 20 and
  // 100 / 20 = 5. The offset is divided by the repeat size too: 5 / 10 = 0.5 and 4 / 20 = 0.2.
  EXPECT_FLOAT_EQ(scale[0], 20.0f);
  EXPECT_FLOAT_EQ(scale[1], 5.0f);
  EXPECT_FLOAT_EQ(offset[0], 0.5f);
  EXPECT_FLOAT_EQ(offset[1], 0.2f);
  // The default repeat (15 a side).
  passes[0]->GetTextureScale(Id("layer0"), scale);
  EXPECT_FLOAT_EQ(scale[0], 200.0f / 15.0f);
  EXPECT_FLOAT_EQ(scale[1], 100.0f / 15.0f);
  // A repeat of zero tiles the layer once instead of dividing by zero.
  terrain_->GetLayerSet().layers[1].repeatSize = Vector2(0.0f, -3.0f);
  // The layer was edited in place, so the new repeat reaches the material only through another
  // build. The negative side, -3, must fall back to a scale of 1 just as the zero does.
  passes = set_->BuildSplatPasses(nullptr, count);
  passes[0]->GetTextureScale(Id("layer1"), scale);
  EXPECT_FLOAT_EQ(scale[0], 1.0f);
  EXPECT_FLOAT_EQ(scale[1], 1.0f);
}

TEST_F(TerrainMaterialSetTest, BuildingTwiceWithTheSameTemplateMakesNoNewMaterial) {
  SetLayers(6);
  MaterialAsset* templateMaterial = Template("4");
  int32_t count = 0;
  set_->BuildSplatPasses(templateMaterial, count);
  // The base-map material is made before the count is taken; otherwise the later call would add
  // one and look like a failed reuse.
  set_->GetBaseMapMaterial(templateMaterial);
  const int32_t made = CountMaterials();
  MaterialAsset* const* passes = set_->BuildSplatPasses(templateMaterial, count);
  set_->GetBaseMapMaterial(templateMaterial);
  EXPECT_EQ(CountMaterials(), made);
  EXPECT_EQ(count, 2);
  // Six layers give two passes, and the base-map material is the third.
  EXPECT_EQ(set_->CountLiveMaterials(), 3);
  // The template's shader draws the first pass, its dependencies the others.
  EXPECT_EQ(passes[0]->GetShader(), templateMaterial->GetShader());
  EXPECT_STREQ(passes[1]->GetShader()->GetName(), "Test/Splat Add");
  EXPECT_STREQ(set_->GetBaseMapMaterial(templateMaterial)->GetShader()->GetName(), "Test/Splat Base");
}

struct TagCase {
  const char* name;
  const char* value;  // null: no tag
};

// Inherits the whole fixture and adds only the tag value as a parameter.
class TemplateTagTest : public TerrainMaterialSetTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TemplateTagTest, ATemplateWithoutTheSplatTagGivesOnePlainPass) {
  SetLayers(6);
  MaterialAsset* templateMaterial = Template(GetParam().value);
  // Red differs from the shader's default white in green and blue, so a green of 0 in the pass
  // shows that the template's own values were carried over.
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  templateMaterial->SetColor(Id("tint"), red);
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(templateMaterial, count);
  // The same six layers give two passes with a tag of 4, so a count of one comes from the tag
  // alone.
  ASSERT_EQ(count, 1);
  float tint[4];
  passes[0]->GetColor(Id("tint"), tint);
  EXPECT_FLOAT_EQ(tint[1], 0.0f);
  EXPECT_EQ(passes[0]->GetTexture(Id("albedo")), terrain_->GetLayerSet().GetBaseMapTexture());
  EXPECT_EQ(passes[0]->GetTexture(Id("layer_weights")), nullptr);
  EXPECT_EQ(passes[0]->GetTexture(Id("layer0")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateTagTest,
                         ::testing::Values(TagCase{"NoTag", nullptr}, TagCase{"OtherValue", "3"}),
                         [](const ::testing::TestParamInfo<TagCase>& info) { return info.param.name; });

TEST_F(TerrainMaterialSetTest, ANewTemplateReleasesTheOldMaterials) {
  SetLayers(5);
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(nullptr, count);
  // Ids are kept instead of pointers, because the materials are gone after the next build and only
  // a lookup by id can be asked about them.
  const InstanceId first = passes[0]->GetInstanceId(), second = passes[1]->GetInstanceId();
  const InstanceId base = set_->GetBaseMapMaterial(nullptr)->GetInstanceId();
  set_->BuildSplatPasses(Template("4"), count);
  EXPECT_EQ(FindObjectByIdLocked(first), nullptr);
  EXPECT_EQ(FindObjectByIdLocked(second), nullptr);
  EXPECT_EQ(FindObjectByIdLocked(base), nullptr);
}

TEST_F(TerrainMaterialSetTest, ABaseMapMaterialThatLostItsTextureIsMadeAgain) {
  SetLayers(1);
  MaterialAsset* material = set_->GetBaseMapMaterial(nullptr);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetShader(), set_->GetBaseMapShader());
  EXPECT_EQ(material->GetTexture(Id("albedo")), terrain_->GetLayerSet().GetBaseMapTexture());
  EXPECT_EQ(set_->GetBaseMapMaterial(nullptr), material);
  // Its texture destroyed under it:
  ImageTexture* gone = Texture();
  material->SetTexture(Id("albedo"), gone);
  // Drops the texture just made, which is the last entry, so that TearDown does not destroy it a
  // second time.
  owned_.pop_back();
  DestroyObjectAndFree(gone);
  const InstanceId old = material->GetInstanceId();
  MaterialAsset* again = set_->GetBaseMapMaterial(nullptr);
  ASSERT_NE(again, nullptr);
  // Compares ids, not addresses, since a new material could be allocated where the old one was.
  EXPECT_NE(again->GetInstanceId(), old);
  EXPECT_EQ(FindObjectByIdLocked(old), nullptr);
  EXPECT_EQ(again->GetTexture(Id("albedo")), terrain_->GetLayerSet().GetBaseMapTexture());
}

TEST_F(TerrainMaterialSetTest, LayersPastTheLastPassAreNotDrawnWithOneReport) {
  SetLayers(kTerrainMaxDrawnLayers + 5);
  // Capture starts before the first build, and two builds follow, so the count of one shows that
  // the report is not repeated.
  testing::ReportCapture reports;
  int32_t count = 0;
  MaterialAsset* const* passes = set_->BuildSplatPasses(nullptr, count);
  EXPECT_EQ(count, kTerrainMaxSplatPasses);
  set_->BuildSplatPasses(nullptr, count);
  EXPECT_EQ(reports.CountContaining("texture layers"), 1u);
  // No base-map material was asked for here, so the live materials are exactly the passes.
  EXPECT_EQ(set_->CountLiveMaterials(), kTerrainMaxSplatPasses);
  EXPECT_EQ(passes[kTerrainMaxSplatPasses - 1]->GetTexture(Id("layer_weights")),
            terrain_->GetLayerSet().GetWeightMap(kTerrainMaxSplatPasses - 1));
}

TEST_F(TerrainMaterialSetTest, TheOlderSplatShaderNamesFindTheLayerShaders) {
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  ASSERT_NE(registry, nullptr);
  int32_t count = 0;
  // Run before the shaders are read from the set. Even with no layers it makes one pass, which
  // needs the first-pass shader.
  set_->BuildSplatPasses(nullptr, count);
  EXPECT_EQ(registry->FindShader("Land/Splat Base"), set_->GetFirstPassShader());
  EXPECT_EQ(registry->FindShader("Land/Splat Pass"), set_->GetAddPassShader());
  // Without this check, a name that finds nothing and a shader that was never set would compare
  // equal as two nulls.
  EXPECT_NE(set_->GetFirstPassShader(), nullptr);
}

TEST_F(TerrainMaterialSetTest, ADestroyedTerrainGivesNoPasses) {
  // An id far from the terrain's stands for a terrain that no longer exists.
  TerrainMaterialSet orphan(terrain_->GetInstanceId() + 1000000);
  // Starts at -1 so that the expected 0 has to be written by the call.
  int32_t count = -1;
  orphan.BuildSplatPasses(nullptr, count);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace orrery::terrain_material_set_tests

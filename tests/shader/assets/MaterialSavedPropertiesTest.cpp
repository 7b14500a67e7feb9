// Material saved properties: shader defaults, application to a sheet with
// colour-space conversion, merging, and the stored form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/ContentDumper.h"
#include "content/ContentJson.h"
#include "core/time/ColorSpaceSetting.h"
#include "shader/assets/MaterialSavedProperties.h"
#include "shader/assets/ShaderAssetTestSupport.h"

namespace orrery::material_saved_properties_test {
namespace {

using namespace shader_test;

// Checks the record of values a material saves, apart from the material itself. The record is
// filled from a shader's default sheet or by hand, merged with others, and applied to a sheet,
// where colours are converted and undeclared names are passed over. The last test sends it through
// the stored form: text is built into store bytes, and those bytes are dumped back to JSON. The
// compiled shader objects made here are given to no asset, so each test deletes its own.
class SavedProperties : public ::testing::Test {
 protected:
  SavedProperties() { StartShaderWorld(); }
  ~SavedProperties() override { SetColorSpaceSetting(0); }
};

// Two shaders are copied in one after the other. They disagree on "gloss" (0.25 and 0.9) and only
// the second has "metal", so the result shows both that a present value is kept and that a missing
// one is added.
TEST_F(SavedProperties, ShaderDefaultsFillOnlyWhatIsMissing) {
  ShaderObject* first = MakeShaderObject();
  ShaderObject* second = MakeShaderObject();
  second->defaultProperties->SetFloat(Id("gloss"), 0.9f);
  second->defaultProperties->SetFloat(Id("metal"), 0.5f);
  MaterialSavedProperties saved;
  saved.CopyFromShaderDefaults(*first->defaultProperties);
  saved.CopyFromShaderDefaults(*second->defaultProperties);
  EXPECT_FLOAT_EQ(saved.floats.at(Id("gloss")), 0.25f) << "the first shader's value stays";
  EXPECT_FLOAT_EQ(saved.floats.at(Id("metal")), 0.5f);
  EXPECT_EQ(saved.colors.count(Id("tint")), 1u);
  EXPECT_EQ(saved.colors.count(Id("wind")), 1u) << "vectors are saved with the colours";
  ASSERT_EQ(saved.textures.count(Id("albedo")), 1u);
  EXPECT_FLOAT_EQ(saved.textures.at(Id("albedo")).scale[0], 1.0f);
  EXPECT_TRUE(saved.textures.at(Id("albedo")).texture.IsNull());
  // The texture's companions (scale-offset, texel size) are not colours.
  EXPECT_EQ(saved.colors.count(Id("albedo_uv")), 0u);
  // Only "tint" and "wind" may remain, hence the total of 2 below, which would also catch a
  // companion under a different name.
  EXPECT_EQ(saved.colors.count(Id("albedo_texeldims")), 0u);
  EXPECT_EQ(saved.colors.size(), 2u);
  delete first;
  delete second;
}

// Both properties hold the same four numbers, so any difference in the sheet comes from how the
// shader declares them: "tint" is a colour and its 0.5 becomes about 0.214, "wind" is a plain
// vector and stays 0.5.
TEST_F(SavedProperties, ColoursAreDecodedForLinearRenderingAndCopiedOtherwise) {
  ShaderObject* shader = MakeShaderObject();
  MaterialSavedProperties saved;
  saved.colors[Id("tint")] = SavedColor{{0.5f, 0.5f, 0.5f, 0.5f}};
  saved.colors[Id("wind")] = SavedColor{{0.5f, 0.5f, 0.5f, 0.5f}};
  SetColorSpaceSetting(1);
  MaterialPropertySheet linear(*shader->defaultProperties);
  saved.ApplyTo(linear);
  EXPECT_NEAR(linear.GetVector(Id("tint"))[0], 0.214f, 0.001f);
  EXPECT_FLOAT_EQ(linear.GetVector(Id("tint"))[3], 0.5f) << "alpha is never converted";
  EXPECT_FLOAT_EQ(linear.GetVector(Id("wind"))[0], 0.5f) << "a vector that is not a colour is copied";
  SetColorSpaceSetting(0);
  // Starts from a fresh sheet, so that nothing converted in the linear round can be left in it.
  MaterialPropertySheet gamma(*shader->defaultProperties);
  saved.ApplyTo(gamma);
  EXPECT_FLOAT_EQ(gamma.GetVector(Id("tint"))[0], 0.5f);
  delete shader;
}

TEST_F(SavedProperties, ValuesOfUndeclaredPropertiesStayInTheRecordButNeverReachTheSheet) {
  ShaderObject* shader = MakeShaderObject();
  MaterialSavedProperties saved;
  saved.floats[Id("gloss")] = 0.75f;
  saved.floats[Id("not_declared")] = 3.0f;
  MaterialPropertySheet sheet(*shader->defaultProperties);
  saved.ApplyTo(sheet);
  EXPECT_FLOAT_EQ(sheet.GetFloat(Id("gloss")), 0.75f);
  // FindFloat tells a missing property from one that is 0, which a check through GetFloat could
  // not do.
  EXPECT_EQ(sheet.FindFloat(Id("not_declared")), nullptr);
  EXPECT_EQ(saved.floats.size(), 2u);
  delete shader;
}

// The binding keeps scale and offset in one array of four, with the scale in elements 0 and 1 and
// the offset in 2 and 3. So scale[0] is found at transform[0] and offset[1] at transform[3].
TEST_F(SavedProperties, SavedTextureTransformsReachTheBinding) {
  ShaderObject* shader = MakeShaderObject();
  MaterialSavedProperties saved;
  // The reference leads into the record itself, so the two assignments below change what ApplyTo
  // reads.
  SavedTextureProperty& texture = saved.FindOrAddTexture(Id("albedo"));
  texture.scale[0] = 2.0f;
  texture.offset[1] = 0.5f;
  MaterialPropertySheet sheet(*shader->defaultProperties);
  saved.ApplyTo(sheet);
  const TexturePropertyBinding* binding = sheet.GetTextureBinding(Id("albedo"));
  ASSERT_NE(binding, nullptr);
  EXPECT_FLOAT_EQ(binding->transform[0], 2.0f);
  EXPECT_FLOAT_EQ(binding->transform[3], 0.5f);
  delete shader;
}

// The receiver wins: "gloss" keeps its 1.0 against the other's 2.0, while "metal" and the whole
// "albedo" entry, scale included, are taken over because the receiver had neither.
TEST_F(SavedProperties, MergeAddsOnlyMissingEntries) {
  MaterialSavedProperties a;
  a.floats[Id("gloss")] = 1.0f;
  MaterialSavedProperties b;
  b.floats[Id("gloss")] = 2.0f;
  b.floats[Id("metal")] = 3.0f;
  b.FindOrAddTexture(Id("albedo")).scale[1] = 4.0f;
  a.MergeFrom(b);
  EXPECT_FLOAT_EQ(a.floats.at(Id("gloss")), 1.0f);
  EXPECT_FLOAT_EQ(a.floats.at(Id("metal")), 3.0f);
  EXPECT_FLOAT_EQ(a.textures.at(Id("albedo")).scale[1], 4.0f);
}

// A material stored with the content tool and read back through the object
// store's reader (the builder verifies every object it writes).
std::vector<uint8_t> BuildMaterial(const std::string& savedProperties) {
  // The argument is spliced in as it stands, so it has to be a complete JSON object. The material
  // gets local id 1 and is the only object, which is why the dump is read at objects[0].
  const std::string description = R"({"objects": [{"localId": 1, "class": "MaterialAsset", "fields": {"name": "M",
      "savedProperties": )" + savedProperties + "}}]}";
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, {}, bytes, error)) << error.CStr();
  return bytes;
}

// Reads the bytes back into JSON for comparison. A failed dump is recorded with the reader's own
// error text.
ContentJson Dump(const std::vector<uint8_t>& bytes) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "material.assets", text, error)) << error.CStr();
  return ContentJson::parse(text);
}

TEST_F(SavedProperties, TheStoredFormKeepsNamesScaleAndOffsetAndTheFirstOfARepeatedName) {
  const std::vector<uint8_t> bytes = BuildMaterial(R"({
      "textures": [{"name": "albedo", "value": {"texture": {"localId": 0}, "scale": {"x": 2, "y": 3},
                    "offset": {"x": 0.25, "y": 0.5}}}],
      "floats": [{"name": "gloss", "value": 0.5}, {"name": "gloss", "value": 0.9}],
      "colors": [{"name": "tint", "value": {"r": 1, "g": 0.5, "b": 0.25, "a": 1}}]})");
  const ContentJson dump = Dump(bytes);
  // Refers into `dump`, which must stay alive and unchanged while `saved` is used.
  const ContentJson& saved = dump["objects"][0]["fields"]["savedProperties"];
  EXPECT_EQ(saved["textures"][0]["name"], "albedo");
  EXPECT_EQ(saved["textures"][0]["value"]["scale"]["y"], 3.0);
  EXPECT_EQ(saved["textures"][0]["value"]["offset"]["x"], 0.25);
  EXPECT_EQ(saved["colors"][0]["value"]["b"], 0.25);
  // Written in id order after the read kept one "gloss": the first.
  ASSERT_EQ(saved["floats"].size(), 1u);
  // 0.5 is the first of the two values given for "gloss", 0.9 the second. The numbers compared
  // exactly in this test, 3, 0.25 and 0.5, are ones a float holds without rounding.
  EXPECT_EQ(saved["floats"][0]["value"], 0.5);
}

}  // namespace
}  // namespace orrery::material_saved_properties_test

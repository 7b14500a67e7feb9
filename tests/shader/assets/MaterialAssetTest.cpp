// Materials: sheets built from the shader's defaults and the saved values,
// render queues, setters and getters with colour-space conversion, shader
// changes, copies, and pass application.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/objects/RuntimePlayState.h"
#include "core/time/ColorSpaceSetting.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery::material_asset_test {
namespace {

using namespace shader_test;

// Drives materials through their whole life against a recording device: made for a shader, given
// values, applied, copied, moved to another shader and destroyed. A value set on a material goes
// into its property sheet, and for declared properties also into the saved values from which the
// sheet can be rebuilt; applying a pass then reads the sheet and the global sheet and sends state
// to the device. The tests check both ends, the getters and the recorded device state. Colour
// space, keyword mask, play state and global sheet are shared by all tests, so what a test changes
// there can reach the next one.
class Materials : public ::testing::Test {
 protected:
  // The world has to be started before the first object is made. The "translucent" order given
  // here is what the queue of 3000 and the "order" tag in the tests below come from.
  Materials() {
    StartShaderWorld();
    shader = MakeShaderAsset("Test/Grey", MakeShaderObject("translucent"));
  }
  // Shared settings go back to 0 first. The materials are then destroyed before the fixture's
  // shader, so none of them loses its shader while still using it.
  ~Materials() override {
    SetColorSpaceSetting(0);
    SetGlobalKeywordMask(0);
    for (MaterialAsset* material : made) DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
  }
  // Registers the material for destruction by the fixture. A material obtained in another way,
  // such as a copy, has to be added to `made` by hand.
  MaterialAsset* Make(ShaderAsset* forShader) {
    MaterialAsset* material = MaterialAsset::CreateForShader(forShader, 0);
    made.push_back(material);
    return material;
  }

  ShaderAsset* shader = nullptr;
  std::vector<MaterialAsset*> made;
};

// A queue set by hand belongs to the material and outlives its shader: 2100 stays although
// "topmost" would give 4000. A material without such a queue reports the one of its current
// shader.
TEST_F(Materials, ANewMaterialFollowsItsShadersQueueUntilOneIsSetExplicitly) {
  MaterialAsset* material = Make(shader);
  EXPECT_EQ(material->GetRenderQueue(), 3000);
  material->SetRenderQueue(2100);
  ShaderAsset* other = MakeShaderAsset("Test/Other", MakeShaderObject("topmost"));
  material->SetShader(other);
  EXPECT_EQ(material->GetRenderQueue(), 2100) << "an explicit queue survives a shader change";
  MaterialAsset* following = Make(other);
  EXPECT_EQ(following->GetRenderQueue(), 4000);
  // Takes this material off the shader before the shader is destroyed, since the material itself
  // lives until the fixture's destructor.
  material->SetShader(nullptr);
  DestroyObjectAndFree(other);
}

// Nothing was set on the material, so 0.25 can only be the shader's default for "gloss". Making
// the material also registers it as a user of the shader and gives it the shader's name.
TEST_F(Materials, TheSheetStartsFromTheShaderDefaultsAndTheSavedValues) {
  MaterialAsset* material = Make(shader);
  EXPECT_FLOAT_EQ(material->GetFloat(Id("gloss")), 0.25f);
  EXPECT_TRUE(material->HasProperty(Id("albedo")));
  EXPECT_FALSE(material->HasProperty(Id("nothing_here")));
  EXPECT_TRUE(material->IsShaderUser());
  EXPECT_EQ(shader->CountUsers(), 1);
  EXPECT_EQ(material->GetName(), std::string("Test/Grey"));
}

TEST_F(Materials, ColoursAreStoredAsGivenAndConvertedForALinearSheet) {
  SetColorSpaceSetting(1);
  MaterialAsset* material = Make(shader);
  const float value[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  material->SetColor(Id("tint"), value);
  EXPECT_FLOAT_EQ(material->SavedProperties().colors.at(Id("tint")).v[0], 0.5f);
  EXPECT_NEAR(material->GetPropertySheet()->GetVector(Id("tint"))[0], 0.214f, 0.001f);
  float back[4];
  material->GetColor(Id("tint"), back);
  EXPECT_NEAR(back[0], 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(back[3], 0.5f);
  // Component 3 is alpha, so 0.25 must arrive in the sheet unconverted even though the linear
  // setting is still on.
  material->SetColorComponent(Id("tint"), 3, 0.25f);
  EXPECT_FLOAT_EQ(material->GetPropertySheet()->GetVector(Id("tint"))[3], 0.25f);
  material->SetColorComponent(Id("tint"), 7, 9.0f);  // ignored
  // The setting is consulted when the colour is set: the same input that gave 0.214 before now
  // reaches the sheet as 0.5.
  SetColorSpaceSetting(0);
  material->SetColor(Id("tint"), value);
  EXPECT_FLOAT_EQ(material->GetPropertySheet()->GetVector(Id("tint"))[0], 0.5f);
}

// Setting a property the shader doesn't declare writes the sheet only. The rebuild starts again
// from shader defaults and saved values, so the undeclared 2.0 falls back to 0 while the 0.8 of
// the declared "gloss" was saved and returns.
TEST_F(Materials, ValuesOfUndeclaredPropertiesAreLostAtTheNextRebuild) {
  MaterialAsset* material = Make(shader);
  material->SetFloat(Id("undeclared_float"), 2.0f);
  EXPECT_FLOAT_EQ(material->GetFloat(Id("undeclared_float")), 2.0f);
  EXPECT_EQ(material->SavedProperties().floats.count(Id("undeclared_float")), 0u);
  material->SetFloat(Id("gloss"), 0.8f);
  material->BuildPropertySheet();
  EXPECT_FLOAT_EQ(material->GetFloat(Id("undeclared_float")), 0.0f);
  EXPECT_FLOAT_EQ(material->GetFloat(Id("gloss")), 0.8f);
}

// Asking for something unknown yields neutral values: a matrix with 1 in its first element and a
// scale of 1. A transform set on a declared texture is readable at once and is saved as well.
TEST_F(Materials, MatricesAndTextureTransformsHaveTheirDefaults) {
  MaterialAsset* material = Make(shader);
  EXPECT_FLOAT_EQ(material->GetMatrix(Id("no_matrix"))[0], 1.0f);
  float scale[2];
  material->GetTextureScale(Id("no_texture"), scale);
  EXPECT_FLOAT_EQ(scale[0], 1.0f);
  const float newScale[2] = {2.0f, 3.0f};
  material->SetTextureScale(Id("albedo"), newScale);
  material->GetTextureScale(Id("albedo"), scale);
  EXPECT_FLOAT_EQ(scale[1], 3.0f);
  EXPECT_FLOAT_EQ(material->SavedProperties().textures.at(Id("albedo")).scale[1], 3.0f);
  material->SetTextureTransformParam(Id("albedo"), 9, 1.0f);  // ignored
  EXPECT_EQ(material->GetTexture(Id("albedo")), nullptr);
}

// GetShader falls back to the default shader, yet the material doesn't count as a shader user and
// its former shader's user count drops to 0. The fallback has no "order" tag to offer, so the
// caller's own default comes back.
TEST_F(Materials, WithoutAShaderTheDefaultShaderDraws) {
  MaterialAsset* material = Make(shader);
  material->SetShader(nullptr);
  EXPECT_EQ(material->GetShader(), GetDefaultShader());
  EXPECT_EQ(GetDefaultShader(), GetDefaultShader());
  EXPECT_TRUE(GetDefaultShader()->HasAllObjectFlags(13));
  EXPECT_FALSE(material->IsShaderUser());
  EXPECT_EQ(shader->CountUsers(), 0);
  EXPECT_EQ(material->GetTag("order", true, "none"), std::string("none"));
}

TEST_F(Materials, TagsComeFromTheMaterialsOwnShader) {
  MaterialAsset* material = Make(shader);
  EXPECT_EQ(std::string(material->GetTag("order", true, "none")), "translucent");
  EXPECT_EQ(std::string(material->GetTag("missing", false, "none")), "none");
}

// Follows a colour from SetColor on the material to the device. The call log is emptied first, so
// that the "SetColor" entry found afterwards must stem from this application.
TEST_F(Materials, ApplyingAPassDrawsWithTheMaterialsValues) {
  MaterialAsset* material = Make(shader);
  const float red[4] = {1, 0, 0, 1};
  material->SetColor(Id("tint"), red);
  Device().calls.clear();
  EXPECT_NE(material->ApplyPass(0, 0, true), nullptr);
  EXPECT_NE(std::find(Device().calls.begin(), Device().calls.end(), "SetColor"), Device().calls.end());
  EXPECT_FLOAT_EQ(Device().color[0], 1.0f);
  EXPECT_FLOAT_EQ(Device().color[1], 0.0f);
  EXPECT_EQ(material->ApplyPass(5, 0, true), nullptr) << "a pass that does not exist draws nothing";
  EXPECT_EQ(material->ApplyShadowCasterPass(), nullptr) << "no shadow-writer pass";
  EXPECT_EQ(material->GetPassCount(), 1);
  // Setting a colour and applying passes leave the changed mark unset, whereas CopyPropertiesFrom
  // sets it, as a later test shows.
  EXPECT_FALSE(material->IsChanged());
}

// The mode is written "SHADOW_write" here, and the pass still has to be recognised as a shadow
// writer, both by the shader asset and when the material applies it.
TEST_F(Materials, TheShadowCasterPassIsTheShadersFirstShadowWriter) {
  ShaderAsset* caster = MakeShaderAsset("Test/Caster", MakeShaderObject(nullptr, "SHADOW_write"));
  MaterialAsset* material = Make(caster);
  EXPECT_NE(caster->GetLightMode8Pass(), nullptr);
  EXPECT_NE(material->ApplyShadowCasterPass(), nullptr);
  material->SetShader(nullptr);
  DestroyObjectAndFree(caster);
}

// A copy remembers the instance id of the renderer it was made for. Asking again with that copy
// and the same renderer returns the copy itself, while asking with the shared original makes a new
// one each time.
TEST_F(Materials, CopiesForRenderersAreMadeOncePerRenderer) {
  SetRuntimePlaying(true);
  MaterialAsset* shared = Make(shader);
  MaterialAsset* renderer = Make(shader);  // stands in for a renderer object
  MaterialAsset* copy = MaterialAsset::CreateInstanceCopy(shared, renderer, false);
  made.push_back(copy);
  ASSERT_NE(copy, shared);
  EXPECT_EQ(copy->GetInstanceOwner(), renderer->GetInstanceId());
  EXPECT_EQ(MaterialAsset::CreateInstanceCopy(copy, renderer, false), copy);
  MaterialAsset* second = MaterialAsset::CreateInstanceCopy(shared, renderer, false);
  made.push_back(second);
  EXPECT_NE(second, copy) << "a shared material is copied on every call";
  EXPECT_EQ(std::string(copy->GetName()), std::string(shared->GetName()) + " (copy)");
  EXPECT_EQ(copy->GetShader(), shader);
  // The four users are the shared material, the one standing in for the renderer, and the two
  // copies.
  EXPECT_EQ(shader->CountUsers(), 4);
  SetRuntimePlaying(false);
}

// The target was made for the default shader, which has no "gloss", so a reading of 0.6 shows that
// the copied values arrive there too. CopyPropertiesFrom also marks the target as changed.
TEST_F(Materials, CopiesAndPropertyCopiesCarryTheValues) {
  MaterialAsset* source = Make(shader);
  source->SetFloat(Id("gloss"), 0.6f);
  MaterialAsset* copy = MaterialAsset::CreateCopy(source, 0);
  made.push_back(copy);
  EXPECT_FLOAT_EQ(copy->GetFloat(Id("gloss")), 0.6f);
  MaterialAsset* target = Make(GetDefaultShader());
  target->CopyPropertiesFrom(*source);
  EXPECT_FLOAT_EQ(target->GetFloat(Id("gloss")), 0.6f);
  EXPECT_TRUE(target->IsChanged());
}

TEST_F(Materials, ASharedPlaceholderDrawsWithTheDefaultShader) {
  MaterialAsset* placeholder = MaterialAsset::GetSharedPlaceholder();
  EXPECT_EQ(placeholder, MaterialAsset::GetSharedPlaceholder());
  EXPECT_EQ(placeholder->GetShader(), GetDefaultShader());
  EXPECT_TRUE(placeholder->HasAllObjectFlags(13));
}

// The raw queue is a signed 32-bit number, so a set top bit makes it negative. GetRenderQueue must
// leave that bit out and still answer 3000, unlike a caller that reads the raw value.
TEST_F(Materials, ShaderLevelOfDetailStoresTheQueueOfFollowingMaterials) {
  MaterialAsset* material = Make(shader);
  EXPECT_EQ(material->GetRenderQueue(), 3000);
  const int32_t before = material->GetRawRenderQueue();
  shader->SetMaximumLod(shader->GetMaximumLod());
  EXPECT_EQ(material->GetRawRenderQueue(), before) << "the same level changes nothing";
  shader->SetMaximumLod(100);
  EXPECT_LT(material->GetRawRenderQueue(), 0) << "the queue is stored with the top bit";
  EXPECT_EQ(material->GetRenderQueue(), 3000);
}

}  // namespace
}  // namespace orrery::material_asset_test

namespace orrery::material_asset_test {
namespace {

using namespace shader_test;

// A pass applied again is replayed from where its values live: values set
// later in the global sheet or the material are seen, and a property that
// appears later is found.
TEST_F(Materials, ReplayedPassesSeeTheCurrentValues) {
  // The pass takes its diffuse colour from a property that neither the shader nor the material
  // has. Only the global sheet can supply it, and the test adds it there after the first
  // application.
  ShaderObject* object = MakeShaderObject();
  object->subShaders[0]->passes[0]->diffuse.vectorPropertyId = Id("replay_global_colour");
  object->subShaders[0]->passes[0]->lighting = 1;
  ShaderAsset* own = MakeShaderAsset("Test/Replay", object);
  MaterialAsset* material = Make(own);
  // This first application meets the property while it is missing. A replay that remembered the
  // miss for good would keep sending 0 and fail the blue check below.
  material->ApplyPass(0, 0, true);
  EXPECT_FLOAT_EQ(Device().material[1][0], 0.0f) << "not found anywhere yet";
  const float blue[4] = {0, 0, 1, 1};
  GetGlobalPropertySheet()->SetVector(Id("replay_global_colour"), blue);
  material->ApplyPass(0, 0, true);
  EXPECT_FLOAT_EQ(Device().material[1][2], 1.0f) << "a property added later is found";
  const float green[4] = {0, 1, 0, 1};
  GetGlobalPropertySheet()->SetVector(Id("replay_global_colour"), green);
  Device().calls.clear();
  material->ApplyPass(0, 0, true);
  EXPECT_FLOAT_EQ(Device().material[1][1], 1.0f) << "a changed value is read again";
  const float red[4] = {1, 0, 0, 1};
  material->SetColor(Id("tint"), red);
  material->ApplyPass(0, 0, true);
  EXPECT_FLOAT_EQ(Device().color[0], 1.0f);
  EXPECT_FLOAT_EQ(Device().color[1], 0.0f);
  // The old sheet was built from the compiled object being replaced, so it has to go at once. The
  // next application builds a new one, which is why ApplyPass succeeds right after the sheet was
  // null.
  own->AdoptCompiled(MakeShaderObject());
  EXPECT_EQ(material->GetPropertySheet(), nullptr) << "a new compiled object rebuilds the sheet";
  EXPECT_NE(material->ApplyPass(0, 0, true), nullptr);
  material->SetShader(nullptr);
  DestroyObjectAndFree(own);
}

// Each pass and sub-shader replays its own values however the applications
// alternate, although the material remembers only the entry it used last.
TEST_F(Materials, AlternatingPassesAndSubShadersEachReplayTheirOwnValues) {
  // Builds two sub-shaders of two passes, each pass with a colour of its own: tint and green in
  // the first, blue and a mix of literals and a property in the second. A replay of the wrong pass
  // then shows up as a wrong colour.
  ShaderObject* object = MakeShaderObject();
  auto literalColour = [](ShaderPass* pass, float r, float g, float b) {
    const float values[4] = {r, g, b, 1};
    // An id of -1 means that no property is read. With the vector and all four components at -1,
    // the numbers stored in the components are used as they are.
    pass->color.vectorPropertyId = -1;
    for (int i = 0; i < 4; ++i) pass->color.components[i] = {values[i], -1};
  };
  ShaderPass* green = new ShaderPass;
  literalColour(green, 0, 1, 0);
  object->subShaders[0]->AppendPass(green);
  SubShader* second = new SubShader;
  ShaderPass* blue = new ShaderPass;
  literalColour(blue, 0, 0, 1);
  second->AppendPass(blue);
  // Red from a float property, green and blue literals: read component by
  // component.
  ShaderPass* mixed = new ShaderPass;
  literalColour(mixed, 0, 0.5f, 0.75f);
  // Replaces the literal 0 in red by "gloss". No test value is set for it, so the shader's default
  // of 0.25 is what the {1, 1} cases expect in red.
  mixed->color.components[0].propertyId = Id("gloss");
  second->AppendPass(mixed);
  object->subShaders.push_back(second);
  ShaderAsset* own = MakeShaderAsset("Test/Alternating", object);
  MaterialAsset* material = Make(own);
  const float red[4] = {1, 0, 0, 1};
  material->SetColor(Id("tint"), red);
  struct Case {
    int32_t pass, subShader;
    float r, g, b;
  };
  // The order matters: it returns to passes used earlier, switches pass and sub-shader, and
  // repeats {1, 1} and {1, 0} back to back. Both the remembered entry and its replacement are
  // exercised this way.
  const Case cases[] = {{0, 0, 1, 0, 0},       {1, 0, 0, 1, 0},       {0, 1, 0, 0, 1}, {0, 0, 1, 0, 0},
                        {1, 1, 0.25f, 0.5f, 0.75f}, {1, 1, 0.25f, 0.5f, 0.75f}, {0, 0, 1, 0, 0}, {0, 1, 0, 0, 1},
                        {1, 0, 0, 1, 0},       {1, 0, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pass " << c.pass << " of sub-shader " << c.subShader);
    // No case expects -1, so a colour left over from the previous application can't pass for one
    // sent by this one.
    Device().color[0] = Device().color[1] = Device().color[2] = -1;
    EXPECT_NE(material->ApplyPass(c.pass, c.subShader, true), nullptr);
    EXPECT_FLOAT_EQ(Device().color[0], c.r);
    EXPECT_FLOAT_EQ(Device().color[1], c.g);
    EXPECT_FLOAT_EQ(Device().color[2], c.b);
  }
  material->SetShader(nullptr);
  DestroyObjectAndFree(own);
}

}  // namespace
}  // namespace orrery::material_asset_test

namespace orrery::material_asset_test {
namespace {

using namespace shader_test;

// A material whose shader is destroyed draws with the default shader: it
// neither replays the destroyed shader's pass nor keeps a sheet made from
// it. What it sends to the device is exactly what a material made for the
// default shader sends.
TEST_F(Materials, AMaterialWhoseShaderIsDestroyedDrawsWithTheDefaultShader) {
  ShaderObject* object = MakeShaderObject();
  object->subShaders[0]->passes[0]->lighting = 1;
  object->subShaders[0]->passes[0]->diffuse.vectorPropertyId = Id("wind");
  ShaderAsset* doomed = MakeShaderAsset("Test/Doomed", object);
  MaterialAsset* material = Make(doomed);
  const float red[4] = {1, 0, 0, 1};
  material->SetColor(Id("tint"), red);
  ASSERT_NE(material->ApplyPass(0, 0, true), nullptr);
  ASSERT_NE(material->ApplyPass(0, 0, true), nullptr) << "the second application replays";
  // Unlike the other tests, the shader goes while the material still uses it and after a pass has
  // been replayed. Sheet and remembered pass both stem from it, so both must be dropped.
  DestroyObjectAndFree(doomed);
  EXPECT_EQ(material->GetPropertySheet(), nullptr) << "the sheet made from the destroyed shader is gone";
  EXPECT_FALSE(material->IsShaderUser());
  // The question itself brings a new sheet about. "gloss" was declared by the destroyed shader
  // only, so finding it would mean that the old sheet was still in use.
  EXPECT_FALSE(material->HasProperty(Id("gloss"))) << "the sheet is the default shader's";

  // A material that never knew the destroyed shader gives the expected call list, so the test
  // needn't spell out what the default shader sends.
  MaterialAsset* reference = Make(GetDefaultShader());
  Device().calls.clear();
  const VertexBatchLayout* expectedLayout = reference->ApplyPass(0, 0, true);
  const std::vector<std::string> expected = Device().calls;
  // Two rounds, because the first application prepares the pass and the second can replay it. Both
  // have to return the same layout and send the same calls in the same order.
  for (int round = 0; round < 2; ++round) {
    Device().calls.clear();
    EXPECT_EQ(material->ApplyPass(0, 0, true), expectedLayout) << "round " << round;
    EXPECT_EQ(Device().calls, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace orrery::material_asset_test

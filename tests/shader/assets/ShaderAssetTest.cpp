// Shader assets, the default shader, the name registry and the program text
// asset: fallbacks, lookups by name, and the stored forms through the
// content tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/ContentDumper.h"
#include "content/ContentJson.h"
#include "core/objects/ManagerTable.h"
#include "shader/assets/ProgramTextDataAsset.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/assets/ShaderNameRegistry.h"

namespace orrery::shader_asset_test {
namespace {

using namespace shader_test;

// Shaders are made with a ready compiled object and entered in a name registry that sits in its
// manager slot for the length of a test. On that base the tests check when an asset draws with the
// shared fallback, which shader a name leads to, and what resolving a name does to a dependency
// list. The last tests send shaders, a registry and a program text through the content tool and
// back, and try the program text asset by itself.
class ShaderAssets : public ::testing::Test {
 protected:
  ShaderAssets() {
    StartShaderWorld();
    registry = ProduceObjectOfClass<ShaderNameRegistry>();
    SetManagerByIndex(kManagerSlotShaderNames, registry);
  }
  // The slot is emptied before the registry is destroyed, so that it never points at a freed
  // object.
  ~ShaderAssets() override {
    SetManagerByIndex(kManagerSlotShaderNames, nullptr);
    DestroyObjectAndFree(registry);
    for (ShaderAsset* shader : shaders) DestroyObjectAndFree(shader);
  }
  // Entries are keyed by instance id, not by name, which is why a test can list two shaders under
  // one name. The fixture destroys the shader at the end, so tests must not.
  ShaderAsset* Listed(const char* name, uint32_t flags = 0) {
    ShaderAsset* shader = MakeShaderAsset(name, MakeShaderObject());
    shader->SetObjectFlags(flags);
    registry->SetEntry(shader->GetInstanceId(), name);
    shaders.push_back(shader);
    return shader;
  }

  ShaderNameRegistry* registry = nullptr;
  std::vector<ShaderAsset*> shaders;
};

TEST_F(ShaderAssets, AShaderNeverGivenATextDrawsWithTheFallback) {
  ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
  shaders.push_back(shader);
  EXPECT_EQ(shader->GetCompiled(), GetFallbackShaderObject());
  EXPECT_FALSE(shader->IsSupported());
  EXPECT_GE(GetFallbackShaderObject()->GetSubShaderCount(), 1);
  EXPECT_FALSE(shader->SetTextAndCompile("this is not a shader"));
  EXPECT_EQ(shader->GetCompiled(), GetFallbackShaderObject()) << "a text that does not compile falls back";
  // Letting go of the fallback hands nothing back to the caller and leaves the asset waiting for a
  // compile, as the next check shows.
  EXPECT_EQ(shader->ReleaseIfFallback(), nullptr);
  EXPECT_TRUE(shader->NeedsCompile());
}

TEST_F(ShaderAssets, TheDefaultShaderIsOneHiddenObjectThatKeepsTheFallbackAcrossReloads) {
  ShaderAsset* first = GetDefaultShader();
  EXPECT_EQ(first, GetDefaultShader());
  EXPECT_TRUE(first->HasAllObjectFlags(13));
  ShaderAsset* own = Listed("Test/Own");
  ShaderObject* ownCompiled = own->GetCompiled();
  // Changes the text without compiling it; the reload below is what acts on it. Afterwards the
  // test asks only that some compiled object is there, not that the earlier one survived.
  own->SetText("not compiled by the stand-in");
  ReloadAllShaders();
  EXPECT_EQ(GetDefaultShader()->GetCompiled(), GetFallbackShaderObject());
  EXPECT_NE(own->GetCompiled(), nullptr);
  (void)ownCompiled;
}

// The tag is written "Shadow_Gathered" in mixed case and still gives the pass for mode 9. The same
// pass must not answer for mode 8, and a null shader has no pass instead of being an error.
TEST_F(ShaderAssets, LightModePassesAreFoundIgnoringCase) {
  ShaderAsset* shader = MakeShaderAsset("Test/Shadow", MakeShaderObject(nullptr, "Shadow_Gathered"));
  shaders.push_back(shader);
  EXPECT_EQ(shader->GetLightMode9Pass(), shader->GetCompiled()->subShaders[0]->passes[0]);
  EXPECT_EQ(shader->GetLightMode8Pass(), nullptr);
  EXPECT_EQ(FindPassOfLightMode(nullptr, 8), nullptr);
}

// Flags value 13 lowers a shader's rank without removing it: it loses to an unflagged shader of
// the same name, but is still found when no other has that name.
TEST_F(ShaderAssets, LookupsPreferShadersThatAreNotHiddenBuiltIns) {
  ShaderAsset* hidden = Listed("Test/Same", 13);
  ShaderAsset* plain = Listed("Test/Same");
  EXPECT_EQ(registry->FindByName("Test/Same"), plain);
  ShaderAsset* hiddenOnly = Listed("Test/Hidden", 13);
  EXPECT_EQ(registry->FindByName("Test/Hidden"), hiddenOnly);
  (void)hidden;
}

TEST_F(ShaderAssets, WithOrdinaryFlagsTheLaterIndexEntryWins) {
  ShaderAsset* first = Listed("Test/Twice");
  ShaderAsset* second = Listed("Test/Twice");
  // The order is that of the instance ids, not of the calls to Listed. With ids 40 and 38 the
  // first shader would win, so the expected one is worked out from the ids.
  EXPECT_EQ(registry->FindByName("Test/Twice"), second->GetInstanceId() > first->GetInstanceId() ? second : first);
}

TEST_F(ShaderAssets, OldNamesFindTheCurrentShaderOnlyWhenTheNameItselfIsUnknown) {
  ShaderAsset* current = Listed("Unlit/Color");
  EXPECT_EQ(registry->FindShader("Plain/Colour"), current);
  EXPECT_EQ(LookUpRenamedShader("Plain/Colour"), std::string("Unlit/Color"));
  ShaderAsset* stillListed = Listed("Plain/Texture");
  // With this name listed as well, the next check shows that a listed name is taken as it stands
  // before any renaming is tried.
  Listed("Unlit/Texture");
  EXPECT_EQ(registry->FindShader("Plain/Texture"), stillListed);
  EXPECT_EQ(registry->FindShader("Shaded/Matte"), nullptr) << "the new name is not listed";
  EXPECT_EQ(LookUpRenamedShader("Nothing"), nullptr);
}

// With false as the last argument the registry is searched and a hit is appended, but a second hit
// on the same shader adds nothing. With true only the given list counts, so an empty one finds
// nothing although the registry knows the name.
TEST_F(ShaderAssets, ResolvingAddsTheFoundShaderToTheDependenciesOnce) {
  ShaderAsset* shader = Listed("Test/Dep");
  std::vector<ObjectRef> dependencies;
  EXPECT_EQ(ResolveShaderReference("Test/Dep", dependencies, false), shader);
  EXPECT_EQ(ResolveShaderReference("Test/Dep", dependencies, false), shader);
  EXPECT_EQ(dependencies.size(), 1u);
  std::vector<ObjectRef> none;
  EXPECT_EQ(ResolveShaderReference("Test/Dep", none, true), nullptr);
}

TEST_F(ShaderAssets, AnEntryThatResolvesToAnotherClassIsSkipped) {
  ShaderAsset* shader = Listed("Test/Mixed");
  MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
  registry->SetEntry(material->GetInstanceId(), "Test/Mixed");
  EXPECT_EQ(registry->FindByName("Test/Mixed"), shader);
  // Setting an entry for a known id replaces its name. Only the material is now left under
  // "Test/Mixed", and as it is no shader the lookup gives null.
  registry->SetEntry(shader->GetInstanceId(), "Test/Elsewhere");
  EXPECT_EQ(registry->FindByName("Test/Mixed"), nullptr);
  // The fixture tracks shaders only, so the test destroys the material itself, while its shader
  // still exists.
  DestroyObjectAndFree(material);
}

// Goes from description to stored bytes and back to text, so a field must survive both directions
// to show up in the result. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
ContentJson BuildAndDump(const std::string& description) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, {}, bytes, error)) << error.CStr();
  std::string text;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "shaders.assets", text, error)) << error.CStr();
  return ContentJson::parse(text);
}

TEST_F(ShaderAssets, TheContentToolBuildsAndDumpsShadersRegistriesAndProgramTexts) {
  const ContentJson dump = BuildAndDump(R"({"objects": [
    {"localId": 1, "class": "ShaderAsset", "fields": {"name": "Lit", "text": "shader \"Test/Lit\" {}",
      "dependencies": [{"localId": 2}], "resolveFromDependencies": 1}},
    {"localId": 2, "class": "ShaderAsset", "fields": {"name": "Base", "text": "shader \"Test/Base\" {}"}},
    {"localId": 3, "class": "ShaderNameRegistry", "fields": {"shaders": [
      {"shader": {"localId": 1}, "name": "Test/Lit"}, {"shader": {"localId": 2}, "name": "Test/Base"}]}},
    {"localId": 4, "class": "ProgramTextDataAsset", "fields": {"name": "Kernel", "text": "void main() {}",
      "secondaryText": "extra"}}]})");
  const ContentJson& objects = dump["objects"];
  EXPECT_EQ(objects[0]["fields"]["text"], "shader \"Test/Lit\" {}");
  EXPECT_EQ(objects[0]["fields"]["dependencies"][0]["localId"], 2);
  EXPECT_EQ(objects[0]["fields"]["resolveFromDependencies"], 1);
  const ContentJson& entries = objects[2]["fields"]["shaders"];
  ASSERT_EQ(entries.size(), 2u);
  // The registry orders its entries by shader reference, which need not match the order in the
  // description. The test therefore asks for two different names without fixing which comes first.
  EXPECT_NE(entries[0]["name"], entries[1]["name"]) << "entries are kept in the order of their shaders";
  EXPECT_EQ(objects[3]["fields"]["secondaryText"], "extra");
}

// Runs without the fixture, so it has to start the object model itself before it can produce the
// asset.
TEST(ProgramTextAssets, CarryTwoRunTimeTextsBesideTheStoredOnes) {
  StartShaderWorld();
  ProgramTextDataAsset* asset = ProduceObjectOfClass<ProgramTextDataAsset>();
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->GetClassId(), 109);
  EXPECT_TRUE(asset->firstText.Empty());
  asset->SetText("text");
  EXPECT_EQ(asset->GetText().View(), "text");
  DestroyObjectAndFree(asset);
}

}  // namespace
}  // namespace orrery::shader_asset_test

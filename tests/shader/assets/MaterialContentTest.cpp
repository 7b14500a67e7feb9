// Shaders and materials loaded through the object store from a stored file
// the way content loads them: compiled on load, sheets built from the
// shader and the saved values, and bad content reported with the asset's
// name while the rest of the file still loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "shader/assets/ShaderAssetTestSupport.h"

namespace orrery::material_content_test {
namespace {

using namespace shader_test;

// Content is described as text, built into the bytes of a stored file, written to a scratch folder
// and read back object by object through the object store. The objects are tied together by local
// ids: materials 3 and 7 use the working shader 1, material 6 uses shader 2, which doesn't
// compile, and material 4 names object 5, which is no shader. "roughness" in material 3 is a value
// its shader doesn't declare. Each test writes its file before loading from it, and captures
// reports before the load that causes them.
const char* const kContent = R"J({"objects": [
  {"localId": 1, "class": "ShaderAsset", "fields": {"name": "Surface", "text":
    "shader \"Test/Surface\" { params { tint \"Tint\" color = (1, 1, 1, 1); gloss \"Gloss\" float = 0.5; } alternative { meta { order = \"alphaclip\"; } pass { color tint; } } }"}},
  {"localId": 2, "class": "ShaderAsset", "fields": {"name": "Broken", "text":
    "shader \"Test/Broken\" {\n alternative {\n  pass { cull sideways; }\n }\n}\n"}},
  {"localId": 3, "class": "MaterialAsset", "fields": {"name": "Painted", "shader": {"localId": 1},
    "savedProperties": {"floats": [{"name": "gloss", "value": 0.25}, {"name": "roughness", "value": 0.75}],
                        "colors": [{"name": "tint", "value": {"r": 1, "g": 0, "b": 0, "a": 1}}]}}},
  {"localId": 4, "class": "MaterialAsset", "fields": {"name": "Misdirected", "shader": {"localId": 5}}},
  {"localId": 5, "class": "ProgramTextDataAsset", "fields": {"name": "Not a shader"}},
  {"localId": 6, "class": "MaterialAsset", "fields": {"name": "On a broken shader", "shader": {"localId": 2}}},
  {"localId": 7, "class": "MaterialAsset", "fields": {"name": "Unpainted", "shader": {"localId": 1}}}
]})J";

// Holds the scratch folder and the store that reads from it, and clears away every loaded object
// between tests.
class MaterialContent : public ::testing::Test {
 protected:
  MaterialContent() {
    StartShaderWorld();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  // Objects are destroyed while the store still exists, and the store is deleted last.
  ~MaterialContent() override {
    // Everything read from the files goes (also what references brought in),
    // so that the next store's ids name nothing stale.
    std::vector<ObjectBase*> objects;
    // The list is gathered in full before anything is destroyed, so the search never runs over
    // objects that are disappearing.
    FindObjectsOfClass(ObjectBase::kClassId, &objects, false);
    for (ObjectBase* object : objects) {
      if (object->IsPersistent()) DestroyObjectAndFree(object);
    }
    delete store_;
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) { folder_.Write(name, bytes); }
  static std::vector<uint8_t> Build(const char* description) { return store_test::BuildStoreBytes(description); }
  // Turns file and local id into an instance id and resolves it, which loads the object if need
  // be. The result is null both when nothing could be loaded and when the class isn't exactly T:
  // ids are compared for equality, so a derived class is turned down too. That comparison is what
  // makes the cast valid.
  template <class T>
  T* Load(const char* file, int32_t localId) {
    ObjectBase* object = ResolveHandle(store_->InstanceIdForFileObject(file, localId));
    return object != nullptr && object->GetClassId() == T::kClassId ? static_cast<T*>(object) : nullptr;
  }

 private:
  // Members are destroyed after the destructor's body, so the folder outlives the store that is
  // deleted there.
  store_test::ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
};

// Each expected number has its own source: 2450 is the queue of the shader's "alphaclip" order,
// and 0.25 is the saved "gloss", which wins over the shader's default of 0.5. The undeclared
// "roughness" must be reported exactly once, by material and property name.
TEST_F(MaterialContent, StoredMaterialsDrawWithTheirShaderAndSavedValues) {
  Write("materials.assets", Build(kContent));
  testing::ReportCapture reports;
  MaterialAsset* material = Load<MaterialAsset>("materials.assets", 3);
  ASSERT_NE(material, nullptr);
  ASSERT_NE(material->GetShader(), nullptr);
  EXPECT_EQ(std::string(material->GetShader()->GetShaderNameText()), "Test/Surface");
  EXPECT_TRUE(material->GetShader()->IsSupported());
  EXPECT_EQ(material->GetRenderQueue(), 2450);
  EXPECT_FLOAT_EQ(material->GetFloat(Id("gloss")), 0.25f);
  float tint[4];
  material->GetColor(Id("tint"), tint);
  EXPECT_FLOAT_EQ(tint[1], 0.0f);
  EXPECT_EQ(reports.CountContaining("Material 'Painted' stores a value for 'roughness'"), 1u);
  // Checks that the saved red also reaches the device, not only the getters.
  Device().calls.clear();
  EXPECT_NE(material->ApplyPass(0, 0, true), nullptr);
  EXPECT_FLOAT_EQ(Device().color[0], 1.0f);
  EXPECT_FLOAT_EQ(Device().color[1], 0.0f);
}

TEST_F(MaterialContent, AMaterialDescribedWithoutValuesStoresNoneAndTakesItsShadersDefaults) {
  Write("materials.assets", Build(kContent));
  MaterialAsset* material = Load<MaterialAsset>("materials.assets", 7);
  ASSERT_NE(material, nullptr);
  // Nothing of the shader that draws a material without one (a flat
  // magenta) may end up stored with it.
  EXPECT_TRUE(material->SavedProperties().colors.empty());
  // The white tint and the gloss of 0.5 read below therefore come from the shader's defaults
  // alone, not from stored copies of them.
  EXPECT_TRUE(material->SavedProperties().floats.empty());
  float tint[4];
  material->GetColor(Id("tint"), tint);
  EXPECT_FLOAT_EQ(tint[0], 1.0f);
  EXPECT_FLOAT_EQ(tint[1], 1.0f);
  EXPECT_FLOAT_EQ(tint[2], 1.0f);
  EXPECT_FLOAT_EQ(material->GetFloat(Id("gloss")), 0.5f);
}

TEST_F(MaterialContent, BadShadersAndReferencesAreReportedWithTheAssetsNameAndFallBack) {
  Write("materials.assets", Build(kContent));
  testing::ReportCapture reports;
  // A shader that fails to compile is still loaded as an object, only marked as unsupported. The
  // report counts lines within the shader text: "cull sideways" stands on the third.
  ShaderAsset* broken = Load<ShaderAsset>("materials.assets", 2);
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->IsSupported());
  EXPECT_GE(reports.CountContaining("Shader 'Test/Broken', line 3"), 1u);
  MaterialAsset* onBroken = Load<MaterialAsset>("materials.assets", 6);
  ASSERT_NE(onBroken, nullptr);
  // The sub-shader index is taken from whatever compiled object the shader ended up with, since
  // the text's own alternative didn't compile. A non-null result means the material still draws
  // something.
  EXPECT_NE(onBroken->ApplyPass(0, onBroken->GetShader()->GetCompiled()->activeSubShader, true), nullptr);
  MaterialAsset* misdirected = Load<MaterialAsset>("materials.assets", 4);
  ASSERT_NE(misdirected, nullptr);
  EXPECT_EQ(misdirected->GetShader(), GetDefaultShader());
  // The result is dropped. Asking for the queue of a material whose shader reference leads nowhere
  // just has to work.
  misdirected->GetRenderQueue();
  EXPECT_GE(reports.CountContaining("Material 'Misdirected' names a shader that cannot be found"), 1u);
  EXPECT_NE(Load<MaterialAsset>("materials.assets", 3), nullptr) << "the rest of the file still loads";
}

TEST_F(MaterialContent, ASavedPropertyCountBeyondTheFileIsReportedAndNothingElseIsLost) {
  std::vector<uint8_t> bytes = Build(kContent);
  // The float map of "Painted" is stored as a count, then ("gloss", value)
  // pairs: the count sits right before the length of the first name.
  const char pattern[] = "\x05\x00\x00\x00gloss";
  // The pattern is nine bytes long, four for the little-endian length 5 and five for "gloss"; the
  // literal's closing zero is left out. The length bytes keep the search from stopping at the word
  // inside the shader text.
  auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 9);
  ASSERT_NE(at, bytes.end());
  const uint32_t huge = 0x40000000u;
  // Overwrites the four bytes before the match, turning the count of 2 into 0x40000000, about a
  // thousand million pairs in a file that holds two.
  std::memcpy(&*(at - 4), &huge, 4);
  Write("damaged.assets", bytes);
  testing::ReportCapture reports;
  MaterialAsset* damaged = Load<MaterialAsset>("damaged.assets", 3);
  bool named = false;
  // Looks through all reports, since damage may lead to more than one and any of them may carry
  // the file's name.
  for (const auto& report : reports.Reports()) named |= report.text.find("damaged.assets") != std::string::npos;
  EXPECT_TRUE(named) << "the damage is reported with the file's name";
  // Two outcomes are accepted: no object at all, or a material with at most the two stored floats
  // that can still be used.
  if (damaged != nullptr) {
    EXPECT_TRUE(damaged->SavedProperties().floats.size() <= 2u);
    damaged->GetRenderQueue();
  }
  EXPECT_NE(Load<ShaderAsset>("damaged.assets", 1), nullptr) << "the file's other objects still load";
}

}  // namespace
}  // namespace orrery::material_content_test

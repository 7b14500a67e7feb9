// The stored forms of the script bridge's classes, built and dumped by the
// content tool and read by the object-store reader: the script manager (the
// script asset references, a set, and the assembly list), the script asset
// and the script behaviour component, with their older versions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/InstanceIdTable.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"

namespace orrery::script_stored_form_tests {
namespace {

// Each test describes objects in JSON, has the content tool build bytes from them, and reads one
// object back by its local id to check its accessors; some also dump the bytes and inspect the
// JSON. Older versions are tested by giving the description a field layout of its own, so the
// bytes have the old form and the reader has to convert them. References pass through this hook
// while a test runs, so local id 5 of file 0 is expected as instance id 10. The fixture remembers
// what it has read and cleans up at the end, which lets a test read several times.
InstanceId LocalIdTimesTwo(int32_t fileIndex, int32_t localId) { return fileIndex * 100000 + localId * 2; }

class ScriptManagerTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    SetFileReferenceHooks(&LocalIdTimesTwo, nullptr);
  }
  void TearDown() override {
    // A failed read leaves a null in the list, which is passed over. The others are destroyed only
    // if the id table still gives that same pointer for their id.
    for (ObjectBase* object : read_)
      if (object != nullptr && FindObjectByIdLocked(object->GetInstanceId()) == object) DestroyObjectAndFree(object);
    // The hooks are global, so they are removed last, after the objects are gone, and do not carry
    // over into other tests.
    SetFileReferenceHooks(nullptr, nullptr);
  }

  static std::vector<uint8_t> Build(const std::string& description, bool bigEndian = false) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    ContentBuildOverrides overrides;
    overrides.bigEndian = bigEndian ? 1 : 0;
    // A failure is recorded but does not stop the test, as a function that returns a value cannot
    // use ASSERT. The error text of the tool is added to the report.
    EXPECT_TRUE(BuildObjectStoreBytesFromText(description, overrides, bytes, error)) << error.CStr();
    return bytes;
  }

  // Reads an object of the bytes (local id 1 unless given).
  template <class T = ScriptManager>
  T* Read(const std::vector<uint8_t>& bytes, int32_t localId = 1) {
    // The blocks handed to the file are made from this member and not from the argument, which is
    // often a temporary.
    bytes_ = bytes;
    ObjectStoreFile file;
    EXPECT_TRUE(file.OpenFromMemory("manager.assets", ObjectStoreMemoryBlocks(bytes_), static_cast<uint32_t>(bytes_.size()), 0, 0));
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    EXPECT_TRUE(file.ReadObject(localId, 0, false, true, layout, converted, object));
    // Noted before the cast below, so an object of an unexpected class is still cleaned up
    // although the caller gets null.
    read_.push_back(object);
    if constexpr (std::is_same_v<T, ScriptManager>) manager_ = dynamic_cast<ScriptManager*>(object);
    return dynamic_cast<T*>(object);
  }

  std::vector<uint8_t> bytes_;
  std::vector<ObjectBase*> read_;
  ScriptManager* manager_ = nullptr;
};

std::vector<std::string> Names(const ScriptManager& manager) {
  std::vector<std::string> names;
  for (const LabeledString& name : manager.GetAssemblyNames()) names.emplace_back(name.CStr());
  return names;
}

// Local id 5 is listed twice and the ids are out of order, which tells a set from a plain list.
// The empty name in the middle shows that a blank entry keeps its place.
const char* const kManagerDescription = R"({"objects": [
  {"localId": 1, "class": "ScriptManager", "fields": {
    "scriptAssets": [{"localId": 5}, {"localId": 3}, {"localId": 5}, {"localId": 4}],
    "assemblyNames": ["OrreryEngine.dll", "", "Game.dll"]}},
  {"localId": 3, "class": "ScriptAsset"}, {"localId": 4, "class": "ScriptAsset"}, {"localId": 5, "class": "ScriptAsset"}]})";

TEST_F(ScriptManagerTransfer, AssetReferencesAreASetAndNamesKeepTheirOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    ScriptManager* manager = Read(Build(kManagerDescription, big));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Names(*manager), (std::vector<std::string>{"OrreryEngine.dll", "", "Game.dll"}));
    std::vector<InstanceId> ids;
    for (const ObjectRef& reference : manager->GetScriptAssetReferences()) ids.push_back(reference.instanceId);
    // Local ids 3, 4 and 5 doubled by the hook, each once and ascending, although they are stored
    // as 5, 3, 5, 4.
    EXPECT_EQ(ids, (std::vector<InstanceId>{6, 8, 10}));
  }
}

TEST_F(ScriptManagerTransfer, TheContentToolDumpsWhatItBuilds) {
  const std::vector<uint8_t> bytes = Build(kManagerDescription);
  std::string text;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "globalmanagers.assets", text, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(text);
  const ContentJson& fields = dump["objects"][0]["fields"];
  EXPECT_EQ(dump["objects"][0]["class"], "ScriptManager");
  EXPECT_EQ(fields["assemblyNames"][2], "Game.dll");
  // A set: each asset once (in the order of the ids the tool gave them).
  std::set<int> localIds;
  for (const ContentJson& reference : fields["scriptAssets"]) localIds.insert(reference["localId"].get<int>());
  // The array's own length is checked because collecting the ids in a std::set would hide a
  // repeated one.
  EXPECT_EQ(fields["scriptAssets"].size(), 3u);
  EXPECT_EQ(localIds, (std::set<int>{3, 4, 5}));
}

TEST_F(ScriptManagerTransfer, StoredVersionOneGetsTheEngineLibraryAndTheFormerNameSet) {
  // The layout given here is marked version 1 and has the additional assemblyNameSet field, so the
  // tool writes the older form and the read has to convert it.
  const char* description = R"J({"fieldLayouts": [{"typeId": 116, "layout": {"field": "object", "type": "ScriptManager",
      "version": 1, "children": [
        {"field": "scriptAssets", "type": "Vector", "element": {"type": "Link(ObjectBase)"}},
        {"field": "assemblyNames", "type": "Vector", "element": {"type": "String"}},
        {"field": "assemblyNameSet", "type": "Vector", "element": {"type": "String"}}]}}],
    "objects": [{"localId": 1, "class": "ScriptManager", "fields": {
      "scriptAssets": [], "assemblyNames": ["a", "b", "c"], "assemblyNameSet": ["d", "c"]}}]})J";
  ScriptManager* manager = Read(Build(description));
  ASSERT_NE(manager, nullptr);
  // The converted list starts with the engine library and an empty name, then takes the former set
  // in sorted order. Of the old list only "c" is seen again, and that one is in the set too.
  EXPECT_EQ(Names(*manager), (std::vector<std::string>{kEngineAssemblyFileName, "", "c", "d"}));
}

// The entity and its component refer to each other, by the component list on one side and the
// owner on the other, and the component also names its script. Object 1 serves the asset test,
// object 3 the component test.
const char* const kScriptsDescription = R"({"objects": [
  {"localId": 1, "class": "ScriptAsset", "fields": {"name": "Mover", "text": "class Mover {}",
    "executionOrder": -20, "secondValue": 7, "className": "Mover", "namespaceName": "Game",
    "assemblyName": "Game.dll", "storedFlag": 1}},
  {"localId": 2, "class": "EntityObject", "fields": {"name": "Ship", "activeSelf": 1,
    "components": [{"classId": 114, "component": {"localId": 3}}]}},
  {"localId": 3, "class": "ScriptBehaviourComponent", "fields": {"owner": {"localId": 2}, "enabled": 0,
    "script": {"localId": 1}, "ownName": "unused"}}]})";

TEST_F(ScriptManagerTransfer, ScriptAssetsKeepTheirNamesOrderAndTexts) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto* asset = Read<ScriptAsset>(Build(kScriptsDescription, big), 1);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetScriptClassName(), "Mover");
    EXPECT_EQ(asset->GetNamespace(), "Game");
    EXPECT_EQ(asset->GetAssemblyName(), "Game.dll");
    // Namespace and class name joined by a dot; the description stores only the two parts.
    EXPECT_EQ(asset->GetFullClassName(), "Game.Mover");
    // A negative order shows that the sign survives in both byte orders.
    EXPECT_EQ(asset->GetExecutionOrder(), -20);
    EXPECT_EQ(asset->GetText(), "class Mover {}");
    // Reading the asset fills in names only; the script class behind them has not been looked up
    // yet.
    EXPECT_EQ(asset->GetStateCode(), kScriptStateUnresolved);
  }
}

TEST_F(ScriptManagerTransfer, TextAssetsKeepBothTexts) {
  // The text asset is the parent of a placeholder class registered before
  // it (the shader asset): its own class, not a placeholder, reads it.
  const char* description = R"({"objects": [{"localId": 1, "class": "TextDataAssetBase", "fields": {
      "name": "Notes", "text": "some text", "secondaryText": "more"}}]})";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto* text = Read<TextDataAssetBase>(Build(description, big), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "some text");
    EXPECT_EQ(text->GetSecondaryText(), "more");
  }
}

TEST_F(ScriptManagerTransfer, BehaviourComponentsKeepTheirScriptAndSwitch) {
  auto* behaviour = Read<ScriptBehaviourComponent>(Build(kScriptsDescription), 3);
  ASSERT_NE(behaviour, nullptr);
  // The reference is compared as an instance id: local id 1 in file 0 gives 2.
  EXPECT_EQ(behaviour->GetScriptAssetReference(), LocalIdTimesTwo(0, 1));
  EXPECT_FALSE(behaviour->IsEnabled());
  // Without a runtime nothing binds.
  EXPECT_EQ(behaviour->GetBoundScriptObject(), nullptr);

  std::string text;
  LabeledString error;
  const std::vector<uint8_t> bytes = Build(kScriptsDescription);
  ASSERT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), "scripts.assets", text, error)) << error.CStr();
  const ContentJson dump = ContentJson::parse(text);
  // The dump lists objects in the order of the description, so index 0 is the asset with local id
  // 1 and index 2 the component with local id 3.
  EXPECT_EQ(dump["objects"][0]["fields"]["executionOrder"], -20);
  EXPECT_EQ(dump["objects"][2]["class"], "ScriptBehaviourComponent");
  // The dump shows the local id as it was written, not the doubled instance id that the reader's
  // hook produces.
  EXPECT_EQ(dump["objects"][2]["fields"]["script"]["localId"], 1);
  EXPECT_EQ(dump["objects"][2]["fields"]["ownName"], "unused");
}

TEST_F(ScriptManagerTransfer, ABehavioursScriptFieldsAreSkippedToTheObjectsEnd) {
  // A behaviour stored with fields of its script after its own: the readers
  // skip them (the file's layout names them; the class's does not yet).
  const char* description = R"J({"layouts": false, "fieldLayouts": [{"typeId": 114, "layout": {"field": "object",
      "type": "ScriptBehaviourComponent", "children": [
        {"field": "owner", "type": "Link(ObjectBase)"}, {"field": "enabled", "type": "UInt8", "alignAfter": true},
        {"field": "script", "type": "Link(ObjectBase)"}, {"field": "ownName", "type": "String"},
        {"field": "speed", "type": "Float32"}, {"field": "label", "type": "String"}]}}],
    "objects": [{"localId": 3, "class": "ScriptBehaviourComponent", "fields": {"enabled": 1, "script": {"localId": 1},
      "ownName": "x", "speed": 2.5, "label": "a script field"}}]})J";
  ::testing::internal::CaptureStdout();
  auto* behaviour = Read<ScriptBehaviourComponent>(Build(description), 3);
  // Capturing ends before the first ASSERT, because a failing one leaves the test at once and
  // standard output would stay captured.
  const std::string output = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(behaviour, nullptr);
  // The script reference is stored ahead of the additional speed and label fields, and must come
  // through unchanged with them present.
  EXPECT_EQ(behaviour->GetScriptAssetReference(), LocalIdTimesTwo(0, 1));
  // The load must print nothing containing "read", so the skipped fields may not lead to such a
  // message; if one appears, the whole output is shown.
  EXPECT_EQ(output.find("read"), std::string::npos) << output;
}

TEST_F(ScriptManagerTransfer, StoredVersionOneAssetsGetTheirAssemblyFromTheFormerField) {
  // One former assembly identifier with the assembly file name and the namespace expected after
  // conversion.
  struct Case {
    const char* former;
    const char* assembly;
    const char* space;
  };
  // The two known identifiers turn into their library's file name and replace the stored namespace
  // "Kept" with the engine's. Another identifier, such as "Game", gets ".dll" appended and keeps
  // its namespace.
  const Case cases[] = {{kFormerEngineAssemblyText, kEngineAssemblyFileName, kEngineNamespace},
                        {kFormerExtrasAssemblyText, kExtrasAssemblyFileName, kEngineNamespace},
                        {"Game", "Game.dll", "Kept"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.former);
    // The identifier is pasted between two raw strings without escaping, so a case must not
    // contain quotes or backslashes that would break the JSON.
    const std::string description = std::string(R"J({"fieldLayouts": [{"typeId": 115, "layout": {"field": "object",
        "type": "ScriptAsset", "version": 1, "children": [
          {"field": "name", "type": "String"}, {"field": "text", "type": "String"},
          {"field": "secondaryText", "type": "String"}, {"field": "className", "type": "String"},
          {"field": "namespaceName", "type": "String"}, {"field": "assemblyIdentifier", "type": "String"}]}}],
      "objects": [{"localId": 1, "class": "ScriptAsset", "fields": {"className": "Old", "namespaceName": "Kept",
        "assemblyIdentifier": ")J") + c.former + R"J("}}]})J";
    auto* asset = Read<ScriptAsset>(Build(description), 1);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetAssemblyName(), c.assembly);
    EXPECT_EQ(asset->GetNamespace(), c.space);
    // The class name is the same in all three cases, as the conversion touches only assembly and
    // namespace.
    EXPECT_EQ(asset->GetScriptClassName(), "Old");
  }
}

}  // namespace
}  // namespace orrery::script_stored_form_tests

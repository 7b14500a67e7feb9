// The script manager's stored form: the script asset references (a set) and
// the assembly list, in every archive kind through the content tool and the
// object-store reader, and the conversion of stored version 1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentToolStartup.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/objects/InstanceIdTable.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"

namespace orrery {
namespace {

// Descriptions in JSON are built into object-store bytes, read back from memory, and compared with
// what the resulting ScriptManager reports. While a test runs, this hook stands in for the mapping
// of file references: local id 3 of file 0 becomes instance id 6, so expected ids can be worked
// out by hand. The fixture keeps the bytes and the last manager read, and its teardown destroys
// that one manager, so a test that reads twice has to destroy the first itself. The dump test goes
// through the content tool alone and creates no manager.
InstanceId LocalIdTimesTwo(int32_t fileIndex, int32_t localId) { return fileIndex * 100000 + localId * 2; }

class ScriptManagerTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    SetFileReferenceHooks(&LocalIdTimesTwo, nullptr);
  }
  void TearDown() override {
    if (manager_ != nullptr) DestroyObjectAndFree(manager_);
    // Taken out again so that the mapping does not reach tests that run later in the same process.
    SetFileReferenceHooks(nullptr, nullptr);
  }

  static std::vector<uint8_t> Build(const std::string& description, bool bigEndian = false) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    ContentBuildOverrides overrides;
    overrides.bigEndian = bigEndian ? 1 : 0;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. After a failed build the test goes on with whatever bytes there are.
    EXPECT_TRUE(BuildObjectStoreBytesFromText(description, overrides, bytes, error)) << error.CStr();
    return bytes;
  }

  // Reads local id 1 of the bytes into a new script manager.
  ScriptManager* Read(const std::vector<uint8_t>& bytes) {
    // Callers pass a temporary, and the block pointers below point into the vector, so the bytes
    // are kept in a member first.
    bytes_ = bytes;
    std::vector<const uint8_t*> blocks;
    // The last block may be shorter than the rest; the total size passed to OpenFromMemory tells
    // where the data ends.
    for (size_t offset = 0; offset < bytes_.size(); offset += kObjectStoreMemoryBlockSize)
      blocks.push_back(bytes_.data() + offset);
    ObjectStoreFile file;
    EXPECT_TRUE(file.OpenFromMemory("manager.assets", blocks, static_cast<uint32_t>(bytes_.size()), 0, 0));
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    EXPECT_TRUE(file.ReadObject(1, 0, false, true, layout, converted, object));
    // Gives null both for a missing object and for one of another class, which is why tests assert
    // on the result before using it.
    manager_ = dynamic_cast<ScriptManager*>(object);
    return manager_;
  }

  std::vector<uint8_t> bytes_;
  ScriptManager* manager_ = nullptr;
};

std::vector<std::string> Names(const ScriptManager& manager) {
  std::vector<std::string> names;
  for (const LabeledString& name : manager.GetAssemblyNames()) names.emplace_back(name.CStr());
  return names;
}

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
    // The stored local ids 5, 3, 5, 4 map to 10, 6, 10, 8; as a set they come out once each and
    // ascending.
    EXPECT_EQ(ids, (std::vector<InstanceId>{6, 8, 10}));
    // The next round overwrites the pointer, so this manager goes now. Clearing the pointer keeps
    // TearDown from destroying it a second time.
    DestroyObjectAndFree(manager_);
    manager_ = nullptr;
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
  // Counted on the dumped array, since the std::set above would hide a duplicate.
  EXPECT_EQ(fields["scriptAssets"].size(), 3u);
  EXPECT_EQ(localIds, (std::set<int>{3, 4, 5}));
}

TEST_F(ScriptManagerTransfer, StoredVersionOneGetsTheEngineLibraryAndTheFormerNameSet) {
  const char* description = R"J({"fieldLayouts": [{"typeId": 116, "layout": {"field": "object", "type": "ScriptManager",
      "version": 1, "children": [
        {"field": "scriptAssets", "type": "Vector", "element": {"type": "Link(ObjectBase)"}},
        {"field": "assemblyNames", "type": "Vector", "element": {"type": "String"}},
        {"field": "assemblyNameSet", "type": "Vector", "element": {"type": "String"}}]}}],
    "objects": [{"localId": 1, "class": "ScriptManager", "fields": {
      "scriptAssets": [], "assemblyNames": ["a", "b", "c"], "assemblyNameSet": ["d", "c"]}}]})J";
  ScriptManager* manager = Read(Build(description));
  ASSERT_NE(manager, nullptr);
  // The names come from the former set {d, c}, in sorted order, behind the engine library and an
  // empty name. "a" and "b", which stood only in the old list, are gone.
  EXPECT_EQ(Names(*manager), (std::vector<std::string>{kEngineAssemblyFileName, "", "c", "d"}));
}

}  // namespace
}  // namespace orrery

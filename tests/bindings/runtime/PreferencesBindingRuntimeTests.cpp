// The preference and resource bindings, called from the test assembly's
// PreferencesBindingTests (tests/script/managed/PreferencesBindingTests.cs):
// values of each kind stored in the settings store of a private user folder
// and read back after the store's file is read again, defaults for absent
// keys, removal, what scripts may get wrong (null keys and texts, keys and
// texts longer than the store keeps, a text holding NUL); and objects by
// path from the bundle manager's name table, with the class check, an
// entity's component, folders, and a missing path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/RegistrySettingsStore.h"
#include "app/platform/ScopedUserFolders.h"
#include "app/settings/RegistrySettings.h"
#include "app/wiring/PreferenceBindingServices.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/NameLists.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/content/BundleAsset.h"
#include "bindings/PreferencesHelpers.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::preferences_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

constexpr const char* kTests = "PreferencesBindingTests";

bool TestIdentity(LabeledString& company, LabeledString& product) {
  company = "Lantern Works";
  product = "Quarry Walk";
  return true;
}

bool NoIdentity(LabeledString&, LabeledString&) { return false; }

std::string Call(const char* method) { return TextOf(CallTestStatic(kTests, method)); }

class PreferenceBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    SetApplicationIdentityProvider(&TestIdentity);
    InstallPreferenceBindingServices();
  }
  void TearDown() override {
    SetPreferenceServices(PreferenceServices{});
    SetApplicationIdentityProvider(nullptr);
  }

  std::string Folder() const { return std::string(GetRegistrySettingsFolder("Lantern Works", "Quarry Walk").View()); }

  // Everything under the private folder, so the real user's settings are
  // never read or written.
  orrery::testing::ScopedUserFolders folders_;
};

TEST_F(PreferenceBindings, ValuesOfEachKindComeBackAndAbsentKeysGiveTheDefault) {
  EXPECT_EQ(Call("StoreAndRead"),
            "stored=True lives=-7 volume=0.3 player=Ödön Quarry has=TrueTrueTrueFalse absent=42,1.5,none,0 "
            "otherKind=5,2.5,t");
}

TEST_F(PreferenceBindings, ValuesAreInTheStoresFileAndSurviveReadingItAgain) {
  ASSERT_EQ(Call("StoreAndRead").rfind("stored=True", 0), 0u);
  // The file as another run of the player would find it.
  RegistrySettingsKey key;
  ASSERT_TRUE(key.Open(Folder(), false));
  EXPECT_NE(key.FindValue(StoredSettingName("lives").View()), nullptr);
  EXPECT_NE(key.FindValue(StoredSettingName("player").View()), nullptr);
  EXPECT_EQ(RegistryGetInt("lives", 0), -7);
  EXPECT_FLOAT_EQ(RegistryGetFloat("volume", 0.0f), 0.3f);
  EXPECT_EQ(RegistryGetString("player", ""), "Ödön Quarry");
  // Values written by the store itself are read by scripts.
  ASSERT_TRUE(RegistrySetInt("lives", 12));
  EXPECT_EQ(Call("ReadBack"), "lives=12 volume=0.3 player=Ödön Quarry");
}

TEST_F(PreferenceBindings, RemovingOneKeyKeepsTheOthersAndRemovingAllEmptiesTheStore) {
  ASSERT_EQ(Call("StoreAndRead").rfind("stored=True", 0), 0u);
  EXPECT_EQ(Call("Remove"), "afterOne=FalseTrue,11 afterAll=FalseFalse,gone");
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/" + kRegistrySettingsFileName));
}

TEST_F(PreferenceBindings, NullKeysAndTextsAreRefusedAndNothingIsWritten) {
  EXPECT_EQ(Call("NullInput"),
            "ArgumentNullException,ArgumentNullException,ArgumentNullException,ArgumentNullException,"
            "ArgumentNullException,ArgumentNullException,ArgumentNullException,ArgumentNullException,"
            "ArgumentNullException stored=False");
}

TEST_F(PreferenceBindings, KeysAndTextsBeyondTheStoresLimitsOrWithNulAreRefused) {
  EXPECT_EQ(Call("Limits"),
            "longest=True,3 tooLong=ArgumentException,ArgumentException,ArgumentException,ArgumentException,"
            "ArgumentException wide=ArgumentException longestText=True,16777215 tooLongText=ArgumentException "
            "nul=ArgumentException stored=FalseFalse");
  EXPECT_FALSE(RegistryHasKey("nul"));
}

TEST_F(PreferenceBindings, WithoutAStoreSettersFailAndGettersGiveTheDefault) {
  SetApplicationIdentityProvider(&NoIdentity);
  EXPECT_EQ(Call("WithoutStore"), "False,False,4,d,False");
  SetApplicationIdentityProvider(&TestIdentity);
  SetPreferenceServices(PreferenceServices{});
  EXPECT_EQ(Call("WithoutStore"), "False,False,4,d,False");
  EXPECT_FALSE(std::filesystem::exists(Folder()));
}

// The resource table: two entities below "props", one beside it whose path
// merely begins alike, and bundles (another class) at "props" itself and
// elsewhere.
class ResourceBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
    manager_ = ProduceObjectOfClass<BundleManager>();
    SetManagerByIndex(kManagerSlotBundles, manager_);
    Add("props/lamp", ScriptTestWorld::MakeEntity("Lamp"));
    Add("props/deep/rope", ScriptTestWorld::MakeEntity("Rope"));
    Add("propshop/sign", ScriptTestWorld::MakeEntity("Sign"));
    Add("props", Bundle("Props Bundle"));
    Add("tools/kit", Bundle("Kit"));
  }
  void TearDown() override { SetManagerByIndex(kManagerSlotBundles, nullptr); }

  ObjectBase* Bundle(const char* name) {
    auto* bundle = ProduceObjectOfClass<BundleAsset>();
    bundle->SetName(name);
    return bundle;
  }
  void Add(const char* path, ObjectBase* object) {
    ASSERT_NE(object, nullptr);
    manager_->SetNameEntry(path, ObjectRef(object->GetInstanceId()));
  }

  BundleManager* manager_ = nullptr;
};

TEST_F(ResourceBindings, AnObjectIsFoundByPathInAnyCaseWhenItsClassFits) {
  EXPECT_EQ(Call("LoadByPath"),
            "EntityObject:Lamp|EntityObject:Lamp|TransformComponent:Lamp|null|BundleAsset:Kit|null|null|null|"
            "EntityObject:Lamp|True");
}

// In table order: the table is sorted by path bytes.
TEST_F(ResourceBindings, AFolderHoldsThePathsBelowItButNotThoseThatBeginAlike) {
  EXPECT_EQ(Call("LoadAllInFolder"),
            "EntityObject[EntityObject:Rope,EntityObject:Lamp]|"
            "ObjectBase[BundleAsset:Props Bundle,EntityObject:Rope,EntityObject:Lamp]|"
            "TransformComponent[TransformComponent:Rope,TransformComponent:Lamp]|"
            "EntityObject[EntityObject:Rope,EntityObject:Lamp,EntityObject:Sign]|"
            "EntityObject[EntityObject:Lamp]|ObjectBase[]");
}

TEST_F(ResourceBindings, NullPathsAndTypesAreRefused) {
  EXPECT_EQ(Call("ResourceNullInput"),
            "ArgumentNullException,ArgumentNullException,ArgumentNullException,ArgumentNullException,"
            "ArgumentNullException");
}

TEST_F(ResourceBindings, WithoutTheTableNothingIsFound) {
  SetManagerByIndex(kManagerSlotBundles, nullptr);
  EXPECT_EQ(Call("WithoutTable"), "null|ObjectBase[]");
}

TEST_F(ResourceBindings, StandaloneObjectsAreMadeByClassNameOnly) {
  ScriptTestWorld::Asset("DataObject");
  ScriptTestWorld::Asset("LifecycleProbe");
  ScriptTestWorld::Take();
  EXPECT_EQ(Call("CreateByName"), "DataObject:7|True|True|ArgumentNullException|ArgumentException");
  EXPECT_EQ(ScriptTestWorld::Take(), "DataObject.OnCreated|DataObject.OnEnabled");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("LifecycleProbe is no standalone script object class").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("NoSuchClass").size(), 1u);
}

TEST_F(ResourceBindings, LayersAreFoundByTheirExactName) {
  RegisterLayer(9, "Lanterns");
  EXPECT_EQ(Call("Layers"), "0,4,9,-1,-1,-1");
}

}  // namespace
}  // namespace orrery::preferences_binding_runtime_tests

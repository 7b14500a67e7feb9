// The script manager on a running runtime: assembly selection and loading,
// the engine class table against the contract, the class-id tables, lookups
// by assembly name, and reloading as far as one runtime allows.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::script_manager_runtime_tests {
namespace {

using test::ScriptTestRuntime;

const ScriptRuntimeApi& Api() { return GetScriptRuntimeApi(); }

// Walks the contract table and lets the kind of a row decide what is compared: a class or a method
// by the name the runtime gives it, an array class by its element class. GetEngineEntry returns an
// untyped pointer, so the casts below are valid just for the kind of their own case.
TEST(ScriptManagerRuntime, FillsEveryEngineEntryTheContractNames) {
  ScriptTestRuntime::ClearReports();
  ScriptManager& manager = ScriptTestRuntime::Manager();
  for (const EngineScriptEntry& entry : kEngineScriptEntries) {
    // The array case names no class in its failure message, so this trace is what tells which row
    // failed.
    SCOPED_TRACE(entry.index);
    void* value = manager.GetEngineEntry(entry.index);
    switch (entry.kind) {
      case EngineEntryKind::kClass:
        // A fatal check, because the name on the next line is read through this pointer.
        ASSERT_NE(value, nullptr) << entry.className;
        EXPECT_STREQ(Api().ScriptApiClassGetName(static_cast<ScriptClass*>(value)), entry.className);
        break;
      case EngineEntryKind::kMethod:
        ASSERT_NE(value, nullptr) << entry.className << "." << entry.methodName;
        EXPECT_STREQ(GetScriptMethodName(manager.GetEngineMethod(entry.index)), entry.methodName);
        break;
      case EngineEntryKind::kArrayClass:
        ASSERT_NE(value, nullptr);
        // An array class is identified through its elements: the element class must be the very
        // same pointer the manager holds at the entry arrayOf, not merely a class of equal name.
        EXPECT_EQ(Api().ScriptApiClassGetElementClass(static_cast<ScriptClass*>(value)),
                  manager.GetEngineClass(entry.arrayOf));
        break;
      case EngineEntryKind::kRuntimeValue:
      case EngineEntryKind::kUnused:
        // These two kinds stand in the table without a class or a method behind them, and the
        // manager has to leave them null.
        EXPECT_EQ(value, nullptr);
        break;
    }
  }
  EXPECT_TRUE(ScriptTestRuntime::ReportsContaining("engine script library has no").empty());
}

// The contract's value layouts, as the runtime lays the engine library's
// value types out (the native side is checked by static_asserts).
TEST(ScriptManagerRuntime, ValueTypesHaveTheContractLayout) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  // The contract is checked field by field, so a type with several rows has its size compared
  // again on each of them.
  for (const EngineValueField& row : kEngineValueFields) {
    SCOPED_TRACE(std::string(row.typeName) + "." + row.fieldName);
    ScriptClass* type = manager.FindEngineScriptClass(row.typeName, false);
    ASSERT_NE(type, nullptr);
    uint32_t alignment = 0;
    EXPECT_EQ(static_cast<uint32_t>(Api().ScriptApiClassValueSize(type, &alignment)), EngineValueSize(row.typeName));
    ScriptField* field = Api().ScriptApiClassGetFieldByName(type, row.fieldName);
    ASSERT_NE(field, nullptr);
    // A value type's field offsets count the object header of its boxed form.
    const uint32_t header = static_cast<uint32_t>(2 * sizeof(void*));
    // With 8-byte pointers the header is 16 bytes, so a field the runtime reports at 20 is
    // compared as offset 4. The subtraction is unsigned: a reported offset below the header would
    // wrap to a huge number and fail the comparison.
    EXPECT_EQ(Api().ScriptApiFieldGetOffset(field) - header, row.offset);
  }
}

// Pins the fields of the root script class by name, number and order, then checks the offsets the
// binding code works with. An additional field in the script library fails here as surely as a
// renamed one.
TEST(ScriptManagerRuntime, RootObjectKeepsInstanceIdThenNativeAddress) {
  ScriptClass* root = ScriptTestRuntime::Manager().GetEngineClass(kEngineRootObjectClass);
  ASSERT_NE(root, nullptr);
  // Holds the position of the enumeration: it starts as null, is passed by address to the call
  // below, and the loop ends when that call returns a null field.
  void* iterator = nullptr;
  std::vector<std::string> names;
  while (ScriptField* field = Api().ScriptApiClassNextField(root, &iterator)) names.emplace_back(Api().ScriptApiFieldGetName(field));
  ASSERT_EQ(names, (std::vector<std::string>{kRootInstanceIdField, kRootNativeObjectField}));
  const ScriptObjectLayout& layout = GetScriptObjectLayout();
  EXPECT_LT(layout.instanceIdOffset, layout.nativeObjectOffset);
  // The field holds a native pointer, so its offset has to be a multiple of the pointer size, for
  // example 24 but not 20 with 8-byte pointers.
  EXPECT_EQ(layout.nativeObjectOffset % sizeof(void*), 0u);
  // Instance fields lie behind the object header, so 0 cannot be a real offset; a 0 here would
  // mean that the field was not found.
  EXPECT_NE(layout.coroutineRecordOffset, 0u);
  EXPECT_NE(layout.waitSecondsOffset, 0u);
}

TEST(ScriptManagerRuntime, MissingRequiredEntriesAreReportedByNameAndStayEmpty) {
  ScriptTestRuntime::ClearReports();
  // The library stands at position 0, the place of the engine assembly, so the engine table is
  // filled from it.
  ScriptManager* manager = ScriptTestRuntime::MakeManager({"IncompleteEngine.dll"});
  // Shows that the library did load and fill part of the table; without this the null class below
  // could just as well come from a failed load.
  EXPECT_NE(manager->GetEngineClass(kEngineBehaviourBaseClass), nullptr);
  EXPECT_EQ(manager->GetEngineClass(kEngineWaitSecondsClass), nullptr);
  // Exactly one report is expected for the missing entry, so reporting it twice would fail as
  // well.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("has no class Orrery.WaitSeconds").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("has no method EngineCalls.DescribeException").size(), 1u);
  // Optional entries stay empty silently; present ones are not reported.
  EXPECT_TRUE(ScriptTestRuntime::ReportsContaining("DownloadRequest").empty());
  EXPECT_TRUE(ScriptTestRuntime::ReportsContaining("StandaloneScript").empty());
  // Without the root class nothing gets a wrapper.
  ObjectBase* transform = ProduceObject(ProduceObjectRequest{TransformComponent::kClassId});
  EXPECT_EQ(GetOrCreateScriptObject(transform), nullptr);
  EXPECT_EQ(transform->GetScriptObject(), nullptr);
  // The test produced this object itself and has to free it; no wrapper was bound to it.
  DestroyObjectAndFree(transform);
}

// One row of the reload table. Positions in assemblies carry meaning: 0 is the engine library, 1
// is passed over, and content starts at 2. The name also becomes the suffix of the test's name, so
// it must be unique and made of letters and digits. failureReports counts the files that were
// selected but could not be loaded.
struct ReloadCase {
  const char* name;
  std::vector<std::string> assemblies;
  ScriptReloadResult result;
  size_t failureReports;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReloadCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const ReloadCase& c, std::ostream* out) { *out << c.name; }


class ScriptManagerReload : public ::testing::TestWithParam<ReloadCase> {};

// Makes a manager from the list of the case and checks three things that must agree: the reload
// result, the failure reports, and what the manager can do afterwards.
TEST_P(ScriptManagerReload, GivesTheResultOfWhatLoaded) {
  const ReloadCase& c = GetParam();
  ScriptTestRuntime::ClearReports();
  ScriptReloadResult result = kScriptReloadAllLoaded;
  ScriptManager* manager = ScriptTestRuntime::MakeManager(c.assemblies, &result);
  EXPECT_EQ(result, c.result);
  const std::vector<test::RecordedReport> failures = ScriptTestRuntime::ReportsContaining("is not a loadable script assembly");
  // A missing engine and a failure report are separate matters: an empty list gives
  // kScriptReloadEngineMissing too, but there is no file to report, hence 0.
  ASSERT_EQ(failures.size(), c.failureReports);
  for (const test::RecordedReport& report : failures) {
    EXPECT_EQ(report.flags, 0x44u);
    // The report carries the instance id of the manager, which ties the failure to this manager
    // and not to one made by an earlier case.
    EXPECT_EQ(report.instanceId, manager->GetInstanceId());
  }
  if (result == kScriptReloadEngineMissing) {
    // Without the engine library no other assembly keeps an image. In MissingEngine the list also
    // names ScriptTests.dll, which loads in WithContent, yet its image must be null here.
    for (ScriptImage* image : manager->GetAssemblyImages()) EXPECT_EQ(image, nullptr);
    EXPECT_EQ(NewScriptObjectForClassId(TransformComponent::kClassId), nullptr);
    EXPECT_EQ(manager->GetEngineEntry(kEngineRootObjectClass), nullptr);
  } else {
    // This branch also covers kScriptReloadSomeFailed: a broken content file leaves the engine
    // classes usable.
    EXPECT_NE(NewScriptObjectForClassId(TransformComponent::kClassId), nullptr);
  }
}

// An absent file counts differently by position. At 0 it is selected all the same, so loading
// fails and gives one report; from 2 on it is dropped before loading and gives none.
INSTANTIATE_TEST_SUITE_P(
    Lists, ScriptManagerReload,
    ::testing::Values(ReloadCase{"EngineOnly", {kEngineAssemblyFileName}, kScriptReloadAllLoaded, 0},
                      ReloadCase{"WithContent", {kEngineAssemblyFileName, "", "ScriptTests.dll"}, kScriptReloadAllLoaded, 0},
                      // A listed content file that is not there is not selected at all.
                      ReloadCase{"MissingContentFile", {kEngineAssemblyFileName, "", "Absent.dll"}, kScriptReloadAllLoaded, 0},
                      ReloadCase{"BrokenContentFile", {kEngineAssemblyFileName, "", "Broken.dll"}, kScriptReloadSomeFailed, 1},
                      // Entry 1 is never loaded, whatever it names.
                      ReloadCase{"SecondEntryIgnored", {kEngineAssemblyFileName, "Broken.dll"}, kScriptReloadAllLoaded, 0},
                      ReloadCase{"MissingEngine", {"Absent.dll", "", "ScriptTests.dll"}, kScriptReloadEngineMissing, 1},
                      ReloadCase{"EmptyList", {}, kScriptReloadEngineMissing, 0}),
    [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

TEST(ScriptManagerRuntime, SelectsTheEngineAlwaysAndContentWhenItsFileExists) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  // The shared manager starts with three names, so these two take positions 3 and 4.
  manager.MutableAssemblyNames().emplace_back("Absent.dll");
  manager.MutableAssemblyNames().emplace_back("Broken.dll");
  // The selection is a bit set in 32-bit words, bit n standing for name n; five names fit into one
  // word. Broken.dll gets its bit because selection looks at whether the file exists, not at
  // whether it can be loaded.
  const std::vector<uint32_t> selection = manager.SelectPresentAssemblies();
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_EQ(selection[0], 0b10101u);  // 0, 2 (ScriptTests), 4 (Broken); never 1; not 3 (absent)
  // Cuts the list back to its first three names. Later tests use the same manager, and the reload
  // test selects from this list: with Broken.dll left in it, that reload would not give
  // kScriptReloadAllLoaded.
  manager.MutableAssemblyNames().resize(3);
}

// Follows the mapping both ways. From native to script it may settle for an ancestor's class; from
// script to native it needs an exact pair and otherwise gives -1.
TEST(ScriptManagerRuntime, MapsNativeClassesToTheNearestScriptClassAndPairsOnlyExactNames) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  ScriptClass* transform = manager.GetScriptClassForClassId(TransformComponent::kClassId);
  ASSERT_NE(transform, nullptr);
  EXPECT_STREQ(Api().ScriptApiClassGetName(transform), "TransformComponent");
  EXPECT_EQ(manager.FindNativeClassIdForScriptClass(transform), TransformComponent::kClassId);
  // The script manager has no script class of its own name: it maps to the
  // nearest ancestor that has one and has no pair.
  ScriptClass* forManager = manager.GetScriptClassForClassId(ScriptManager::kClassId);
  EXPECT_EQ(forManager, manager.GetEngineClass(kEngineRootObjectClass));
  // A plain class of the test library has no native class of its name, hence -1.
  EXPECT_EQ(manager.FindNativeClassIdForScriptClass(test::TestClass("CallTargets")), -1);
  EXPECT_EQ(manager.GetScriptClassForClassId(-1), nullptr);
  // Valid ids run from 0 to the table size less one, so the size itself is the first id past the
  // end. Both ends must give null instead of reading outside the table.
  EXPECT_EQ(manager.GetScriptClassForClassId(static_cast<int32_t>(manager.GetClassTableSize())), nullptr);
  EXPECT_EQ(NewScriptObjectForClassId(static_cast<int32_t>(manager.GetClassTableSize())), nullptr);
}

TEST(ScriptManagerRuntime, FindsClassesByAssemblyName) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  EXPECT_NE(manager.FindScriptClassInAssembly("CallTargets", "ScriptTests", "ScriptTests.dll"), nullptr);
  // An assembly name that is not listed is looked for among the runtime's
  // loaded assemblies by its parsed name.
  EXPECT_NE(manager.FindScriptClassInAssembly("CallTargets", "ScriptTests", "ScriptTests"), nullptr);
  EXPECT_EQ(manager.FindScriptClassInAssembly("CallTargets", "ScriptTests", "NotLoaded"), nullptr);
  EXPECT_EQ(manager.FindScriptClassInAssembly("Nothing", "ScriptTests", "ScriptTests.dll"), nullptr);
  // A listed assembly whose image is none gives none without asking the
  // runtime.
  manager.MutableAssemblyNames().emplace_back("Unloaded.dll");
  EXPECT_EQ(manager.FindScriptClassInAssembly("CallTargets", "ScriptTests", "Unloaded.dll"), nullptr);
  manager.MutableAssemblyNames().resize(3);
}

// Checks that a reload cuts the link between an object and its wrapper on both sides, while the
// native object lives on and can be given a new wrapper.
TEST(ScriptManagerRuntime, ReloadingUnbindsEveryWrapperAndRebuildsTheTables) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  ObjectBase* transform = ProduceObject(ProduceObjectRequest{TransformComponent::kClassId});
  ScriptObject* before = GetOrCreateScriptObject(transform);
  ASSERT_NE(before, nullptr);
  // Taken as a copy, so it still holds the old pointers when it is compared after the reload.
  const std::vector<ScriptImage*> images = manager.GetAssemblyImages();
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(manager.ReloadAssemblies(manager.SelectPresentAssemblies()), kScriptReloadAllLoaded);
  // The reload is announced as a second load.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("already loaded").size(), 1u);
  // One runtime keeps one image per assembly.
  EXPECT_EQ(manager.GetAssemblyImages(), images);
  EXPECT_EQ(transform->GetScriptObject(), nullptr);
  // The old wrapper may still be held by script code, so its native address must be null;
  // otherwise it would reach an object it is no longer bound to.
  EXPECT_EQ(ReadWrapperNativeObject(before), nullptr);
  ScriptObject* after = GetOrCreateScriptObject(transform);
  EXPECT_NE(after, nullptr);
  // The new wrapper is a different script object: the old one is not bound again.
  EXPECT_NE(after, before);
  EXPECT_NE(manager.GetEngineClass(kEngineRootObjectClass), nullptr);
  DestroyObjectAndFree(transform);
}

// Reads the folder back through a script getter, which shows that the value passed at startup
// arrived on the script side. The path arrives with a closing slash that the build constant does
// not have.
TEST(ScriptManagerRuntime, TheEngineStartMethodReceivesTheDataFolder) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  const ScriptMethodRecord* getter = manager.GetMethodCache().Find(kEngineNamespace, "EngineCalls", "get_DataFolder", 0);
  // Fatal, since the call object below is built from this record.
  ASSERT_NE(getter, nullptr);
  ScriptMethodCall call(getter);
  EXPECT_EQ(test::TextOf(call.Invoke()), std::string(ORRERY_TEST_SCRIPT_DATA) + "/");
}

TEST(ScriptManagerRuntime, ReloadFilterAcceptsOnlyPathsDirectlyInARuntimeDirectory) {
  // The filter judges paths against the directories of the runtime, so the runtime has to be
  // started first; no manager is needed.
  ScriptTestRuntime::Start();
  const std::string folder = std::string(ORRERY_TEST_SCRIPT_DATA) + "/Scripts";
  EXPECT_TRUE(ScriptReloadFilter((folder + "/Some.dll").c_str()));
  // The path is resolved before it is compared: Scripts/../Scripts is the same directory as
  // Scripts, though the text differs. Below, Sub lies one level too deep and is refused.
  EXPECT_TRUE(ScriptReloadFilter((folder + "/../Scripts/Some.dll").c_str()));
  EXPECT_FALSE(ScriptReloadFilter((folder + "/Sub/Some.dll").c_str()));
  EXPECT_FALSE(ScriptReloadFilter("/elsewhere/Some.dll"));
}

}  // namespace
}  // namespace orrery::script_manager_runtime_tests

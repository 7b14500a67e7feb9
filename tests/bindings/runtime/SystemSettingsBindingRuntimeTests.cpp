// The system-settings bindings called from the test assembly's
// SystemSettingsBindingTests (tests/bindings/managed/): the machine's facts
// against the platform layer's own answers (and empty without the shell's
// services), the graphics device record filled with values of the test's
// choosing, the render-target format table and its bounds, layer names and
// their bounds, objects hidden from scenes, the built-in resources by
// script type, and the mixer's blocks and the driver's speaker mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/platform/SystemInformation.h"
#include "app/wiring/ApplicationBindingServices.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "bindings/SystemSettingsHelpers.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/NameLists.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/text/PathUtilities.h"
#include "core/threads/ThreadIds.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/GraphicsCapabilities.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::system_settings_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

constexpr const char* kTests = "SystemSettingsBindingTests";

// The three overloads run a static method of the managed test class and give its result as text,
// so a test can compare many values in one string, mostly joined with "|".
std::string Call(const char* method) { return TextOf(CallTestStatic(kTests, method)); }
// An integer argument is passed by its address, while the string overload below passes the script
// string object itself.
std::string Call(const char* method, int32_t value) { return TextOf(CallTestStatic(kTests, method, {&value})); }
std::string Call(const char* method, const char* text) {
  ScriptString* argument = NewScriptStringOrEmpty(text);
  return TextOf(CallTestStatic(kTests, method, {argument}));
}

class SystemSettingsBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
  }
  // The services are global. Putting back an empty set keeps a test that installed the real ones
  // from changing what the next test sees.
  void TearDown() override { SetSystemInformationBindingServices(SystemInformationBindingServices{}); }
};

// The expected text is put together from the platform functions at run time, so the test holds on
// whatever machine runs it; the order of the parts must match the managed method's.
TEST_F(SystemSettingsBindings, TheMachinesFactsAreThePlatformLayers) {
  InstallApplicationBindingServices();
  const std::string expected = std::to_string(GetProcessorCount()) + "|" + std::to_string(GetPhysicalMemoryMB()) + "|" +
                               GetProcessorAndMemoryText().CStr() + "|" + GetProcessorName().CStr() + "|" +
                               GetOperatingSystemText().CStr() + "|" + GetComputerNameUtf8().CStr() + "|" +
                               GetDeviceUniqueIdentifier().CStr();
  EXPECT_EQ(Call("Machine"), expected);
  // Real answers, not the empty ones.
  EXPECT_GT(GetProcessorCount(), 0);
  // Without the services the memory size reads 0, so this check shows that the comparison above
  // was not between two empty answers.
  EXPECT_GT(GetPhysicalMemoryMB(), 0);
}

// The processor count does not depend on the services and stays real; the memory size falls to 0
// and the five texts to empty. On a machine with 8 processors the answer is "8|0|||||".
TEST_F(SystemSettingsBindings, WithoutTheShellsServicesTheMachineIsUnknown) {
  SetSystemInformationBindingServices(SystemInformationBindingServices{});
  EXPECT_EQ(Call("Machine"), std::to_string(GetProcessorCount()) + "|0|||||");
}

// The record as the graphics device left it, restored after the test.
class DeviceRecord : public SystemSettingsBindings {
 protected:
  void SetUp() override {
    SystemSettingsBindings::SetUp();
    // The getters return references to global records, so this takes a full copy of the graphics
    // one. Of the compute record only the one flag that the tests change is kept.
    saved_ = GetGraphicsCapabilities();
    savedCompute_ = GetComputeCapabilities().hasComputePrograms;
  }
  void TearDown() override {
    GetGraphicsCapabilities() = saved_;
    GetComputeCapabilities().hasComputePrograms = savedCompute_;
    SystemSettingsBindings::TearDown();
  }
  GraphicsCapabilities saved_;
  uint8_t savedCompute_ = 0;
};

// Neighbouring flags in the printed text hold opposite values, and the second pass turns them
// round, so an entry that reads the field beside its own, or returns a constant, fails at least
// one pass.
TEST_F(DeviceRecord, EveryEntryReadsItsFieldOfTheRecord) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  caps.rendererName = "Quarry Raster 9";
  caps.vendorName = "Lantern Silicon";
  caps.versionText = "4.5 build 77";
  // The ids come back in decimal: 0x10de is 4318 and 0x1b81 is 7041.
  caps.pciVendorId = 0x10de;
  caps.pciDeviceId = 0x1b81;
  // The size reaches the script as a whole number, cut and not rounded: 2047.9 gives 2047, and the
  // 0.5 of the second pass gives 0.
  caps.videoMemoryMB = 2047.9f;
  caps.shaderLevel = 20;
  caps.hasVertexPrograms = 1;
  caps.hasFragmentPrograms = 1;
  caps.hasShadows = 0;
  caps.has3DTextures = 1;
  GetComputeCapabilities().hasComputePrograms = 0;
  caps.hasInstancing = 1;
  caps.maxDrawBuffers = 3;
  caps.hasFramebufferObjects = 0;
  // A listed device: 64 output units at 1506 MHz.
  EXPECT_EQ(Call("Device"),
            "Quarry Raster 9|Lantern Silicon|4.5 build 77|4318|7041|2047|20|96384|True|False|True|False|True|3|False");
  // Each flag the other way round, and a device the table does not list.
  caps.pciDeviceId = 0x1b82;
  caps.hasVertexPrograms = 0;
  caps.hasShadows = 1;
  caps.has3DTextures = 0;
  GetComputeCapabilities().hasComputePrograms = 1;
  caps.hasInstancing = 0;
  caps.hasFramebufferObjects = 1;
  caps.videoMemoryMB = 0.5f;
  EXPECT_EQ(Call("Device"),
            "Quarry Raster 9|Lantern Silicon|4.5 build 77|4318|7042|0|20|-1|False|True|False|True|False|3|True");
}

// `value` is the expected fill rate, or -1 for a device that is not listed. The ids are signed, so
// negative ones can be tried as well.
struct TableCase {
  const char* name;
  int32_t vendor;
  int32_t device;
  int32_t value;
};

// Built on DeviceRecord because each case overwrites the ids in the global record, which that
// fixture restores.
class DeviceTable : public DeviceRecord, public ::testing::WithParamInterface<TableCase> {};

// Units times base clock (MHz) of the listed devices; -1 for the others.
TEST_P(DeviceTable, GivesTheFillRateOfListedDevicesOnly) {
  GetGraphicsCapabilities().pciVendorId = GetParam().vendor;
  GetGraphicsCapabilities().pciDeviceId = GetParam().device;
  EXPECT_EQ(Call("FillRate"), std::to_string(GetParam().value));
}

// Vendor and device must both match: 0x1b80 gives 64 * 1607 = 102848 under 0x10de and -1 under
// 0x1002. 0x1b90 lies between two listed ids, so a lookup that only checked the range would fail
// here.
INSTANTIATE_TEST_SUITE_P(Devices, DeviceTable,
                         ::testing::Values(TableCase{"First", 0x10de, 0x1b80, 64 * 1607},
                                           TableCase{"Last", 0x10de, 0x1c03, 48 * 1506},
                                           TableCase{"DeviceOfAnotherVendor", 0x1002, 0x1b80, -1},
                                           TableCase{"BetweenRows", 0x10de, 0x1b90, -1},
                                           TableCase{"NoDevice", 0, 0, -1},
                                           TableCase{"NegativeIds", -1, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceRecord, RenderTargetFormatsOutsideTheTableAreReportedAndUnsupported) {
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Slots 0, 3, 6 and so on up to 18 are set, and 19 as well, so that the last slot reads 1 and a
  // bound one too short shows up in the text.
  for (int32_t i = 0; i < kRenderTargetFormatSlots; ++i) caps.renderTextureFormats[i] = (i % 3 == 0 || i == 19) ? 1 : 0;
  // The byte after the table, as it lies in the record: it must not be read.
  caps.hasCubeMaps = 1;
  ScriptTestRuntime::ClearReports();
  // -2, -1, then 0..19, then 20, 21; then the extremes.
  EXPECT_EQ(Call("TargetFormats"), std::string("00") + "10010010010010010011" + "00|FalseFalse");
  // One report for each index outside the table: -2, -1, 20, 21 and the two extremes.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("render target formats").size(), 6u);
}

// `text` is the name in square brackets, which makes an empty name visible as "[]"; `reports` is
// the exact number of reports the call may leave.
struct LayerCase {
  const char* name;
  int32_t layer;
  const char* text;
  size_t reports;
};

class LayerNameCases : public SystemSettingsBindings, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(LayerNameCases, NamesLayersZeroThroughThirtyOneAndReportsOthersOnce) {
  // The name lists are global: they are reset here so that only the two layers below are added to
  // the built-in ones, and again at the end so that these do not reach other tests.
  ResetNameLists();
  RegisterLayer(9, "Lanterns");
  RegisterLayer(31, "Topmost");
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(Call("LayerName", GetParam().layer), GetParam().text);
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), GetParam().reports);
  ResetNameLists();
}

// Layer 10 is valid but unnamed and gives "[]" just as 32 and -1 do; only the report count tells
// an unnamed layer from one out of range.
INSTANTIATE_TEST_SUITE_P(Layers, LayerNameCases,
                         ::testing::Values(LayerCase{"BuiltIn", 0, "[Default]", 0},
                                           LayerCase{"Content", 9, "[Lanterns]", 0},
                                           LayerCase{"Unnamed", 10, "[]", 0},
                                           LayerCase{"Last", 31, "[Topmost]", 0},
                                           LayerCase{"ThirtyTwo", 32, "[]", 1},
                                           LayerCase{"Negative", -1, "[]", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemSettingsBindings, TheHiddenSearchAlsoFindsObjectsHiddenFromScenes) {
  EntityObject* hidden = ScriptTestWorld::MakeEntity("Hidden marker");
  // This flag hides the entity from scenes: the plain search must then give the shown marker
  // alone, while the hidden search gives both.
  hidden->SetObjectFlags(4);
  EntityObject* shown = ScriptTestWorld::MakeEntity("Shown marker");
  // In ascending instance id. A type that is no engine object type finds
  // nothing.
  const std::string both = hidden->GetInstanceId() < shown->GetInstanceId() ? "Hidden marker,Shown marker"
                                                                            : "Shown marker,Hidden marker";
  EXPECT_EQ(Call("FindHidden"), "Shown marker|" + both + "|EntityObject[]|0");
  ScriptTestWorld::Destroy(hidden);
  ScriptTestWorld::Destroy(shown);
}

// Each made object is hosted (its created and enabled messages); a script's
// own thread is refused before anything is made.
TEST_F(SystemSettingsBindings, StandaloneObjectsAreMadeByTypeAndHostedWhenScriptsConstructThem) {
  ScriptTestWorld::Asset("DataObject");
  ScriptTestWorld::Asset("LifecycleProbe");
  // Takes and drops the messages recorded so far, so that the second Take returns only those of
  // CreateStandalone.
  ScriptTestWorld::Take();
  EXPECT_EQ(Call("CreateStandalone"),
            "DataObject:7:True|DataObject:7:True|null|null|null|EngineException,EngineException");
  // Created and enabled come in pairs, so the first object is fully hosted before the second one
  // is. The refused calls add no messages here; they show up as one report for each entry, checked
  // below.
  EXPECT_EQ(ScriptTestWorld::Take(), "DataObject.OnCreated|DataObject.OnEnabled|DataObject.OnCreated|DataObject.OnEnabled");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("StandaloneScript.CreateOfType").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("StandaloneScript.HostConstructed").size(), 1u);
}

#ifdef ORRERY_BUILTIN_RESOURCES_FILE
// Compiled only where the build names a built-in resources file, since the lookups need its
// content.
class BuiltinLookup : public SystemSettingsBindings {
 protected:
  void SetUp() override {
    SystemSettingsBindings::SetUp();
    // A store that already exists is used as it is. The flag records that this fixture made one,
    // so that TearDown destroys only its own.
    if (GetObjectStoreManager() == nullptr) {
      createdStore_ = true;
      ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
    }
    GetBuiltinResources().Build();
  }
  void TearDown() override {
    // The order matters: the entries supply the ids of the objects to destroy, so they are cleared
    // only after the loop, and the store goes last. An entry whose object is not found by its id
    // is passed over.
    for (const BuiltinResourceEntry& entry : GetBuiltinResources().Entries())
      if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectAndFree(object);
    GetBuiltinResources().Clear();
    if (createdStore_) DestroyObjectStore();
    SystemSettingsBindings::TearDown();
  }
  bool createdStore_ = false;
};

// The answer carries the type before the name, so both are checked. The name has to match exactly:
// "cube mesh" finds nothing.
TEST_F(BuiltinLookup, FindsTheResourceOfTheTypeAndNameOnly) {
  EXPECT_EQ(Call("Builtin", kBuiltinCubeMeshName), std::string("MeshAsset:") + kBuiltinCubeMeshName);
  EXPECT_EQ(Call("Builtin", kBuiltinSphereMeshName), std::string("MeshAsset:") + kBuiltinSphereMeshName);
  EXPECT_EQ(Call("Builtin", "cube mesh"), "null");
  EXPECT_EQ(Call("Builtin", "No Such Mesh"), "null");
  // A script class derived from the mesh's finds nothing (the mesh is no
  // object of it); so does a base class whose own entries hold no mesh.
  EXPECT_EQ(Call("BuiltinMisuse"), "ArgumentNullException|ArgumentException|ArgumentException|True|True|True|True");
}
#endif

class SoundOutputSettings : public SystemSettingsBindings {
 protected:
  void SetUp() override {
    SystemSettingsBindings::SetUp();
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("orrery_system_settings_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    SoundOutputChoice choice;
    choice.outputType = kOutputTypeWavWriter;
    choice.driverData = (folder_ / "mix.wav").string();
    // The choice is static and must be in place before the manager loads, so that the engine
    // writes to the WAV file and needs no sound device.
    SoundSystemManager::SetOutputChoice(choice);
    manager_ = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, manager_);
    manager_->AfterLoad(0);
    manager_->SetDspBufferSize(768, 3);
    ASSERT_NE(manager_->GetSystem(), nullptr);
  }
  void TearDown() override {
    // A test may have emptied the slot, so the manager is put back for the shutdown. The slot is
    // then cleared before the manager is destroyed, so that it never holds a pointer to a dead
    // object.
    SetManagerByIndex(kManagerSlotSoundSystem, manager_);
    manager_->ShutdownEngine();
    SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
    DestroyObjectNow(manager_, false);
    SoundSystemManager::SetOutputChoice(SoundOutputChoice{});
    std::filesystem::remove_all(folder_);
    SystemSettingsBindings::TearDown();
  }
  std::filesystem::path folder_;
  SoundSystemManager* manager_ = nullptr;
};

// The buffer size is read from the engine itself and not from the manager's settings, so this
// shows that the 768 by 3 asked for in SetUp took effect and that the script sees it: "768,3|" and
// then the driver's speaker mode.
TEST_F(SoundOutputSettings, TheMixersBlocksAndTheDriversSpeakerModeAreTheEnginesInForce) {
  uint32_t length = 0;
  int32_t count = 0;
  ASSERT_EQ(AudioSystemGetDspBufferSize(manager_->GetSystem(), &length, &count), kAudioOk);
  ASSERT_EQ(length, 768u);
  EXPECT_EQ(Call("DspBlocks"), std::to_string(length) + "," + std::to_string(count) + "|" +
                                   std::to_string(manager_->GetDriverSpeakerMode()));
  EXPECT_EQ(count, 3);
}

// The engine still runs here and only the manager slot is empty, which is enough for the entries
// to raise. The "7,8" in the middle shows that the failed call left the script's two values alone.
TEST_F(SoundOutputSettings, WithoutAnOutputTheEntriesRaiseAndLeaveTheValues) {
  SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
  EXPECT_EQ(Call("WithoutSoundOutput"), "EngineException|7,8|EngineException");
}

}  // namespace
}  // namespace orrery::system_settings_binding_runtime_tests

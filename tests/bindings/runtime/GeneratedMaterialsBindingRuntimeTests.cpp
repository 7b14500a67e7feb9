// The generated-material and text-asset bindings from C#
// (tests/bindings/managed/GeneratedMaterialsBindingTests.cs): every input
// entry by name with a missing name, values that are not finite refused,
// null and destroyed objects, the settings and the static entries, the
// input descriptions, the textures as texture objects, a colour set from C#
// and rebuilt now reaching the device's upload, and the text asset's text
// and bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "content/MaterialPackageBuilder.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/TextDataAssetBase.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/JobManager.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "shader/assets/ShaderAsset.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery::bindings_test::generated_materials_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// Drives static methods of a C# test class against native objects built here, then checks natively
// what the scripts left behind. The fixture puts in a recording render device and fixed
// capabilities, and makes two sorts of material: one without a package, for the input, settings
// and description entries, and one whose package turns its tint into a texture, to follow a colour
// from script to upload. Call hands wrapped objects to C# and brings back its verdict, where "ok"
// is a pass. Device, capabilities and job manager are process-wide, so TearDown puts them back
// once the test's objects are gone.
constexpr const char* kTests = "GeneratedMaterialsBindingTests";

// The float's bit pattern, copied with memcpy because reading it through a uint32_t pointer would
// break the aliasing rules. 1.0f gives 0x3F800000.
uint32_t Bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A package whose output 100 is a uniform colour read from input 200.
std::vector<uint8_t> PackageBytes() {
  content::PackageDataWriter data;
  data.Words({0});
  content::ValueGraphDescription graph;
  content::ValueGraphNodeDescription read;
  read.op = 2;
  read.type = 7;  // four floats
  // The uid of the input to read. It has to match the uid in record.inputs below and that of the
  // tint input in Linked.
  read.value[0] = 200;
  graph.nodes = {read};
  uint32_t programAt = 0;
  std::string error;
  // Comes before the node record, which takes programAt, and before data.bytes is copied into the
  // description; words written later would be missing from the image.
  data.ValueGraph(graph, programAt, error);
  content::PackageDescription description;
  content::PackageIndexDescription record;
  record.outputUids = {100};
  record.inputs = {{3, 200}};
  content::PackageGraphDescription g;
  g.nodeRecords = {{content::NodeHeaderWord(13, 2, 2, 2u << 24), programAt}};
  g.outputs = {{0, 0, 0}};
  g.inputDefaults = {Bits(0.5f), Bits(0.5f), Bits(0.5f), Bits(1.0f)};
  record.graphs = {g};
  description.records = {record};
  description.data = data.bytes;
  std::vector<uint8_t> image;
  EXPECT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  return image;
}

// Keeps the first pixel (four bytes) of each texture's last upload.
class PixelDevice : public orrery::testing::RecordingRenderDevice {
 public:
  void LoadTexture2DData(int32_t id, int32_t, const void* data, int32_t, int32_t width, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t) override {
    // Must come before the four bytes are read. A call turned away here neither replaces the
    // stored pixel nor counts in loads.
    if (width < 1 || data == nullptr) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    firstPixel[id] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    ++loads;
  }
  std::map<int32_t, std::vector<uint8_t>> firstPixel;
  int loads = 0;
};

GeneratedMaterialInput Input(const char* name, int32_t kind, uint32_t uid) {
  GeneratedMaterialInput input;
  input.name = name;
  input.kind = kind;
  input.uid = uid;
  return input;
}

class GeneratedMaterialsBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // The whole struct is saved before two of its fields are overwritten, so that TearDown can
    // restore it in one assignment.
    savedCaps_ = caps;
    caps.maxTextureSize = 4096;
    caps.textureFormatSupport[kFormatARGB32] = 1;
    SetRenderDevice(&device_);
    // A manager that already stands is used as it is; madeManager_ makes TearDown destroy just the
    // one made here.
    if (JobManager::Get() == nullptr) {
      JobManager::CreateSingleton();
      madeManager_ = true;
    }
  }
  void TearDown() override {
    // Newest first, so Linked's material goes before the texture and package it refers to. With
    // three ids the loop visits 2, 1, 0, and with none it stops at once. Each id is looked up
    // again because a script may have destroyed the object already.
    for (size_t i = owned_.size(); i-- > 0;) {
      if (FindLoadedObject(owned_[i]) != nullptr) DestroyObjectAndFree(FindLoadedObject(owned_[i]));
    }
    if (madeManager_) JobManager::DestroySingleton();
    SetRenderDevice(nullptr);
    GetGraphicsCapabilities() = savedCaps_;
  }
  // Makes an object that TearDown destroys. The instance id is kept rather than the pointer, which
  // would dangle if a script destroyed the object first.
  template <class T>
  T* Make() {
    T* object = ProduceObjectOfClass<T>();
    object->Reset();
    owned_.push_back(object->GetInstanceId());
    return object;
  }
  // Never linked: no package, load behaviour 3.
  GeneratedMaterial* Unlinked() {
    auto* material = Make<GeneratedMaterial>();
    material->SetName("unlinked");
    material->SetLoadBehaviour(3);
    auto* texture = Make<GeneratedTexture>();
    material->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
    {
      // The input list is filled and read under this lock throughout these tests. The block ends
      // the hold before ResolveTextures runs.
      PlatformMutexLock hold(GeneratedInputLock());
      GeneratedMaterialInput amount = Input("amount", 0, 1);
      amount.label = "Amount";
      amount.minimum = 0;
      amount.maximum = 1;
      amount.extra = 0.1f;
      amount.inputFlags |= kInputClamp;
      GeneratedMaterialInput flag = Input("flag", 0, 2);
      flag.value[0] = 0.5f;
      GeneratedMaterialInput pick = Input("pick", 4, 3);
      pick.widget = kWidgetChoiceList;
      // Equals the value of the choice at index 1, so a choice's value and its position differ
      // here.
      pick.value[0] = 7;
      GeneratedInputChoice three;
      three.value = 3;
      three.text = "three";
      GeneratedInputChoice seven;
      seven.value = 7;
      seven.text = "seven";
      pick.choices = {three, seven};
      GeneratedMaterialInput picture = Input("picture", kKindImage, 4);
      picture.widget = kWidgetImage;
      // The order differs from that of the uids, which run 1, 2, 5, 3, 4, so sorting by uid would
      // not give the input order.
      material->Inputs() = {amount, flag, Input("offset", 3, 5), pick, picture};
    }
    material->ResolveTextures(false);
    EXPECT_FALSE(material->IsFailed());
    return material;
  }
  // Linked: the package's tint colour fills its one ARGB texture.
  GeneratedMaterial* Linked() {
    auto* package = Make<GeneratorPackageAsset>();
    for (uint8_t b : PackageBytes()) package->MutablePackageData().PushBack(b);
    auto* texture = Make<GeneratedTexture>();
    // Puts 100 in both 32-bit halves, 0x6400000064, as << binds tighter than |. The constant must
    // be 64 bits wide before the shift, since shifting a 32-bit value by 32 is undefined.
    texture->SetOutputUid(uint64_t{100} << 32 | 100);
    texture->SetFormatChoice(1);
    texture->RefreshFormat();
    auto* material = Make<GeneratedMaterial>();
    material->SetName("linked");
    material->SetLoadBehaviour(1);
    material->PackageRef().instanceId = package->GetInstanceId();
    material->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
    {
      PlatformMutexLock hold(GeneratedInputLock());
      GeneratedMaterialInput tint = Input("tint", 3, 200);
      for (float& v : tint.value) v = 0.5f;
      // Names the output that the texture above shows. This 100 and the tint's uid 200 must change
      // together with those in PackageBytes.
      tint.affectedOutputs = {100};
      material->Inputs() = {tint};
    }
    material->ResolveTextures(false);
    EXPECT_FALSE(material->IsFailed());
    return material;
  }
  // Objects are passed as their script objects, numbers as the address of a local, which must
  // therefore outlive the call.
  std::string Call(const char* method, std::vector<void*> arguments) {
    return TextOf(CallTestStatic(kTests, method, std::move(arguments)));
  }
  PixelDevice device_;
  std::vector<InstanceId> owned_;
  GraphicsCapabilities savedCaps_;
  bool madeManager_ = false;
};

TEST_F(GeneratedMaterialsBindings, InputsByNameAndMissingInputsGiveDefaults) {
  GeneratedMaterial* material = Unlinked();
  auto* image = Make<ImageTexture>();
  EXPECT_EQ(Call("Inputs", {GetOrCreateScriptObject(material), GetOrCreateScriptObject(image)}), "ok");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

TEST_F(GeneratedMaterialsBindings, ValuesThatAreNotFiniteAreRefused) {
  GeneratedMaterial* material = Unlinked();
  EXPECT_EQ(Call("HostileValues", {GetOrCreateScriptObject(material)}), "ok");
  // Looks at the stored values themselves, so a setter that raised an error but still wrote the
  // number would fail here.
  PlatformMutexLock hold(GeneratedInputLock());
  for (const GeneratedMaterialInput& input : material->Inputs()) {
    for (float v : input.value) EXPECT_TRUE(std::isfinite(v)) << input.name.CStr();
  }
}

TEST_F(GeneratedMaterialsBindings, SettingsAndTheStaticEntries) {
  GeneratedMaterial* material = Unlinked();
  // The mode belongs to the whole process, so the script has to leave it as it found it.
  const int32_t mode = JobManager::GetProcessingMode();
  EXPECT_EQ(Call("Settings", {GetOrCreateScriptObject(material)}), "ok");
  EXPECT_EQ(JobManager::GetProcessingMode(), mode);
}

TEST_F(GeneratedMaterialsBindings, DescriptionsInInputOrderWithTheirChoiceLabels) {
  GeneratedMaterial* material = Unlinked();
  EXPECT_EQ(Call("Descriptions", {GetOrCreateScriptObject(material)}), "ok");
}

TEST_F(GeneratedMaterialsBindings, AColourSetFromScriptsAndRebuiltNowReachesTheUpload) {
  GeneratedMaterial* material = Linked();
  GeneratedMaterial* other = Unlinked();
  EXPECT_EQ(Call("Textures", {GetOrCreateScriptObject(material), GetOrCreateScriptObject(other)}), "ok");
  struct Case {
    float r, g, b;
  };
  for (const Case& c : {Case{1.0f, 0.0f, 0.0f}, Case{0.0f, 0.25f, 1.0f}}) {
    // Copies, because the arguments are plain void pointers and c is const.
    float r = c.r, g = c.g, b = c.b;
    ASSERT_EQ(Call("Rebuild", {GetOrCreateScriptObject(material), &r, &g, &b}), "ok");
    ASSERT_EQ(material->Textures().size(), 1u);
    const int32_t id = material->Textures()[0]->GetTextureId();
    // Checked before indexing, which would insert an empty entry for an unknown id. In the second
    // pass the first upload may already satisfy this, so it is the changed colour below that
    // proves a new one. For 0, 0.25, 1 the bytes are 255, 0, 64, 255, since 0.25 * 255 + 0.5 =
    // 64.25 is cut to 64.
    ASSERT_EQ(device_.firstPixel.count(id), 1u);
    // The uniform colour's picture: that colour in every pixel, alpha first.
    const std::vector<uint8_t> expected = {255, static_cast<uint8_t>(c.r * 255 + 0.5f),
                                           static_cast<uint8_t>(c.g * 255 + 0.5f),
                                           static_cast<uint8_t>(c.b * 255 + 0.5f)};
    EXPECT_EQ(device_.firstPixel[id], expected) << c.r << " " << c.g << " " << c.b;
  }
  // Linked now: the cache level reads and writes the handle's code.
  EXPECT_EQ(Call("CacheLevels", {GetOrCreateScriptObject(material)}), "ok");
}

TEST_F(GeneratedMaterialsBindings, NullAndDestroyedObjectsRaiseEvenWhenAJobWasQueued) {
  GeneratedMaterial* material = Linked();
  float r = 0.5f, g = 0.5f, b = 0.5f;
  ASSERT_EQ(Call("Rebuild", {GetOrCreateScriptObject(material), &r, &g, &b}), "ok");
  auto* text = Make<TextDataAssetBase>();
  text->SetText("gone");
  // Taken after the rebuild, so that its own upload is not counted against the destroyed material.
  const int loads = device_.loads;
  EXPECT_EQ(Call("NullAndDestroyed", {GetOrCreateScriptObject(material), GetOrCreateScriptObject(text)}), "ok");
  // The destroyed material's queued job went with it: nothing is uploaded.
  JobManager::WaitUntilIdle(nullptr);
  // Waiting and collecting come before the count is compared; otherwise it could match merely
  // because a job had not finished yet.
  JobManager::Collect(false);
  EXPECT_TRUE(JobManager::IsIdle());
  EXPECT_EQ(device_.loads, loads);
}

struct TextCase {
  const char* name;
  const char* text;
};

// Adds just the parameter interface, since TestWithParam would bring in a second Test base beside
// the fixture's.
class TextAssetBindings : public GeneratedMaterialsBindings, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextAssetBindings, TextAndItsUtf8Bytes) {
  for (bool shader : {false, true}) {
    TextDataAssetBase* asset = shader ? static_cast<TextDataAssetBase*>(Make<ShaderAsset>()) : Make<TextDataAssetBase>();
    asset->SetText(GetParam().text);
    // Counts UTF-8 bytes, not characters: the NonAscii text has 9 characters in 16 bytes.
    int32_t count = static_cast<int32_t>(std::strlen(GetParam().text));
    EXPECT_EQ(Call("Text", {GetOrCreateScriptObject(asset), NewScriptStringOrEmpty(GetParam().text), &count}), "ok")
        << (shader ? "shader" : "text asset");
  }
}

// The case names become parts of the test names, so they must be unique and free of spaces. In the
// last text the e is written \x65 because a plain e after \x9f would be read as another digit of
// that escape.
INSTANTIATE_TEST_SUITE_P(Texts, TextAssetBindings,
                         ::testing::Values(TextCase{"Empty", ""}, TextCase{"Ascii", "plain text"},
                                           TextCase{"NonAscii", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93 \xf0\x9f\x8c\x8d"}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::bindings_test::generated_materials_binding_runtime_tests

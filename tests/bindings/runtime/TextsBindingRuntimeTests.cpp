// The screen element, world text and font entries from C#
// (tests/bindings/managed/TextsBindingTests.cs) on a 320 x 200 screen: hit
// tests by the element's rectangle with its left and top edges inside, the
// border as copies, 16-bit fields, world text rebuilt only on a change,
// glyph records read and replaced, characters requested into a dynamic
// font's atlas, and a wrapper that names a material refused as a font.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/WorldTextComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenElements.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/ImageTexture.h"

namespace orrery::texts_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

// A path fixed to one place on the system: the fonts built by MakeDynamicFont read their outlines
// from it at run time.
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that can't be opened ends the read at once and gives an empty vector, with no error
// raised here. An unexpected failure in the dynamic font tests is therefore worth tracing back to
// this read.
std::vector<uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Native objects are made through Make, which notes their instance ids, and TearDown destroys them
// by those ids. The tests then compare what the script side answers with the native objects' state
// and with the number of reports logged.
class TextsBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    // The tests compare exact report counts, so reports left by an earlier test must not carry
    // over.
    ScriptTestRuntime::ClearReports();
    // Started when no library exists yet and not shut down in TearDown, so later tests in the same
    // process find it running.
    if (GetFontLibrary() == nullptr) FontSystemStartup();
    previous_ = GetRenderDevice();
    // The device is a member and dies with the fixture, so the global pointer has to be put back
    // before then. TearDown restores the saved one after the objects are destroyed, while this
    // device is still in place for them.
    SetRenderDevice(&device_);
    GetCameraRegistry().SetScreenRect(Rect(0.0f, 0.0f, 320.0f, 200.0f));
  }
  void TearDown() override {
    // Newest first: a dynamic font's atlas goes before the font. The index is unsigned, so the
    // test and the decrement share one expression: with two ids it visits 1 and 0, and with none
    // the body never runs.
    for (size_t i = owned_.size(); i-- > 0;) DestroyObjectAndFree(FindObjectByIdLocked(owned_[i]));
    SetRenderDevice(previous_);
  }

  template <class T>
  T* Make(const char* name) {
    T* object = ProduceObjectOfClass<T>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    object->Reset();
    object->SetName(name);
    // The id is kept, not the pointer, so TearDown looks the object up afresh.
    owned_.push_back(object->GetInstanceId());
    return object;
  }

  FontAsset* MakeDynamicFont() {
    FontAsset* font = Make<FontAsset>("Script dynamic font");
    font->characterMode = kDynamicCharacterMode;
    font->fontSize = 16;
    font->fontData = ReadBytes(kDejaVuSans);
    font->fontNames = {LabeledString("DejaVu Sans")};
    font->texture = ObjectRef(Make<ImageTexture>("Script font atlas")->GetInstanceId());
    // Comes last, once the mode, size, font bytes, names and atlas are set, so that the load step
    // finds them filled in.
    font->AfterLoad(1);
    return font;
  }

  // Records for A (index 65) and B (66, turned) of a font without an
  // offset.
  FontAsset* MakeStaticFont() {
    FontAsset* font = Make<FontAsset>("Script static font");
    GlyphRecord a;
    a.index = 65;
    a.atlasRect = Rect(0.0f, 0.0f, 0.5f, 0.5f);
    a.quadRect = Rect(0.0f, -2.0f, 6.0f, 9.0f);
    a.width = 7.0f;
    // B starts as a copy of A and so shares its quad and its width of 7; the index, the atlas
    // rectangle and the turn are what differ.
    GlyphRecord b = a;
    b.index = 66;
    b.atlasRect = Rect(0.5f, 0.0f, 0.5f, 0.5f);
    b.rotated = true;
    font->glyphRecords = {a, b};
    // The records were assigned straight to the field, so the lookup has to be rebuilt before
    // characters are searched for.
    font->RebuildCharacterLookup();
    return font;
  }

  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("TextsBindingTests", name, std::move(arguments)));
  }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
  // Goes into the failure message of the count checks. The count is tested first because front()
  // on an empty list is undefined.
  static std::string FirstReport() { return Reports() > 0 ? ScriptTestRuntime::Reports().front().text : std::string(); }

  NullRenderDevice device_;
  RenderDevice* previous_ = nullptr;
  std::vector<InstanceId> owned_;
};

TEST_F(TextsBinding, ImageElementsAreHitOnTheirLeftAndTopEdgesButNotTheirRightAndBottomOnes) {
  EXPECT_EQ(Check("ImageRectangleAndHitTests"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(TextsBinding, TheBorderIsReadAsANewCopyEachTimeAndANullOneRaises) {
  ImageTexture* texture = Make<ImageTexture>("Script picture");
  EXPECT_EQ(Check("ImageColourTextureAndBorder", {GetOrCreateScriptObject(texture)}), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(TextsBinding, TextElementFieldsKeepTheirValuesAndSixteenBitFieldsAreTruncated) {
  FontAsset* font = MakeDynamicFont();
  EXPECT_EQ(Check("TextElementFields", {GetOrCreateScriptObject(font)}), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(TextsBinding, AWrapperNamingAMaterialIsRefusedAsAFontWithOneReportEach) {
  FontAsset* font = MakeDynamicFont();
  auto* material = Make<MaterialAsset>("Not a font");
  ASSERT_EQ(Check("TextElementFields", {GetOrCreateScriptObject(font)}), "ok");
  EXPECT_EQ(Check("AFontThatIsAMaterialIsRefused", {GetOrCreateScriptObject(material), GetOrCreateScriptObject(font)}),
            "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("is not a font").size(), 2u);
  // Two reports match the text and two exist in total, so the refusals logged nothing else.
  EXPECT_EQ(Reports(), 2u) << FirstReport();
}

TEST_F(TextsBinding, AWorldTextIsRebuiltOnlyWhenAValueChanges) {
  FontAsset* font = MakeDynamicFont();
  ScriptObject* wrapper = CallTestStatic("TextsBindingTests", "MakeWorldText", {GetOrCreateScriptObject(font)});
  auto* label = dynamic_cast<WorldTextComponent*>(ReadWrapperNativeObject(wrapper));
  // The cast gives null when the wrapper names no native object or one of another type, so the
  // test stops here before the label is used.
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText(), "Orrery");
  // Taken after the script has built the label, so rebuilds during its setup don't count. The
  // checks below are relative to it: if this were 3, the final count would have to be 13.
  const uint32_t built = label->GetRebuildCount();
  EXPECT_EQ(Check("WorldTextSameText", {wrapper}), "ok");
  EXPECT_EQ(label->GetRebuildCount(), built) << "the same text again rebuilds nothing";
  EXPECT_EQ(Check("WorldTextFields", {wrapper}), "ok");
  // Ten setters changed a value, each one rebuild.
  EXPECT_EQ(label->GetRebuildCount(), built + 10);
  EXPECT_EQ(label->GetFontSize(), 20);
  EXPECT_EQ(label->GetAnchor(), 7);
  EXPECT_FALSE(label->GetTextLayoutFlag());
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(TextsBinding, ADynamicFontHoldsEveryCodeFrom32AndRequestedCharactersReachItsAtlas) {
  FontAsset* font = MakeDynamicFont();
  EXPECT_EQ(Check("DynamicFontCharacters", {GetOrCreateScriptObject(font)}), "ok");
  // MakeDynamicFont set a single name, so the second one comes from the script call. The size is
  // asserted before index 1 is read.
  ASSERT_EQ(font->fontNames.size(), 2u);
  EXPECT_EQ(font->fontNames[1], "DejaVu Serif");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(TextsBinding, StaticFontRecordsAreReadAndReplacedAndNamesAreRefused) {
  FontAsset* font = MakeStaticFont();
  auto* material = Make<MaterialAsset>("Glyph material");
  EXPECT_EQ(Check("StaticFontRecords", {GetOrCreateScriptObject(font), GetOrCreateScriptObject(material)}), "ok");
  // The names of a static font are its one report.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("font names belong to dynamic fonts").size(), 1u);
  EXPECT_EQ(Reports(), 1u) << FirstReport();
  // MakeStaticFont wrote two records, so a size of three shows that the script's array replaced
  // them. It also guards the reads at index 2 below.
  ASSERT_EQ(font->glyphRecords.size(), 3u);
  // The script's records keep the native record's own word at its default.
  EXPECT_EQ(font->glyphRecords[2].lastUsedFrame, 0u);
  EXPECT_TRUE(font->glyphRecords[2].rotated);
  // The font refers to its material by instance id, so ids are compared, not pointers.
  EXPECT_EQ(font->defaultMaterial.instanceId, material->GetInstanceId());
}

TEST_F(TextsBinding, TheLayerAnswersTheTopmostElementUnderTheScreenPoint) {
  ScriptObject* front = CallTestStatic("TextsBindingTests", "MakeLayerScene");
  ASSERT_NE(front, nullptr);
  // Elements join the registry when a layer next draws.
  GetScreenElementRegistry().ApplyPending();
  EXPECT_EQ(Check("LayerHitTests", {front}), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

}  // namespace
}  // namespace orrery::texts_binding_runtime_tests

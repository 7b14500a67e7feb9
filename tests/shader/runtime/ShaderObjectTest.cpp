// Compiled shader objects: sub-shader selection, render queues, light
// modes, categories and the device support filter.
#include <gtest/gtest.h>

#include <string>

#include "core/log/Log.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/language/ShaderTagIds.h"
#include "shader/runtime/ShaderObject.h"
#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery::shader_object_test {
namespace {

using testing::RecordingRenderDevice;
namespace names = shader_names;

// The tests build shaders, sub-shaders and passes by hand and check which sub-shader is chosen,
// what its tags yield and which passes a limited device leaves in place. The fixture installs a
// recording device and fresh capabilities, which single tests then restrict. Passes are reference
// counted: one handed to a sub-shader goes with it, while a test releases those it keeps to
// itself. A null light mode here leaves the tag unset, which differs from naming an unknown mode.
ShaderPass* PassWithLightMode(const char* mode) {
  ShaderPass* pass = new ShaderPass;
  if (mode != nullptr) pass->tags[ShaderTagId(names::kLightModeTag)] = ShaderTagId(mode);
  return pass;
}

// AppendPass takes over the new pass's reference but leaves passCount alone, so the helper raises
// the count itself. Two modes therefore give a passCount of 2.
SubShader* SubShaderWith(std::initializer_list<const char*> modes, int32_t lod = 0) {
  SubShader* subShader = new SubShader;
  for (const char* mode : modes) {
    subShader->AppendPass(PassWithLightMode(mode));
    ++subShader->passCount;
  }
  subShader->lod = lod;
  return subShader;
}

class ShaderObjects : public ::testing::Test {
 protected:
  ShaderObjects() {
    InitializeShaderPropertyGlobals();
    SetRenderDevice(&device);
    GetGraphicsCapabilities().Construct();
    // Set after Construct, so that the tests begin on a device with fixed-function passes; one
    // test turns this off later.
    GetGraphicsCapabilities().fixedFunctionPasses = 1;
  }
  ~ShaderObjects() override {
    // The device is a member of the fixture, so the global pointer must be cleared before the
    // member is destroyed.
    SetRenderDevice(nullptr);
    // Destroying and constructing again leaves a live global object without the switches a test
    // has changed, so they don't leak into the next test.
    GetGraphicsCapabilities().Destruct();
    GetGraphicsCapabilities().Construct();
    ReleaseShaderPropertyGlobals();
  }
  RecordingRenderDevice device{kRendererNull};
};

// One row of the parser table; queue is compared only when ok is true, so the zeros in the failing
// rows are not expectations.
struct QueueCase {
  const char* name;
  const char* text;
  bool ok;
  int32_t queue;
};

class RenderQueueNames : public ::testing::TestWithParam<QueueCase> {};

TEST_P(RenderQueueNames, ParseAsTheBaseNumberPlusAnOffset) {
  // No row expects -7, so a parse that reports success without writing the queue is caught.
  int32_t queue = -7;
  EXPECT_EQ(ParseRenderQueueName(GetParam().text, &queue), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(queue, GetParam().queue);
  }
}

// The rows cover base names in mixed case and offsets with or without a sign: "surfaces+25" is
// 2000 + 25 = 2025 and "topmost7" is 4000 + 7 = 4007. A sign without digits fails, while an offset
// too large for 32 bits is clamped instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderQueueNames,
    ::testing::Values(QueueCase{"Underlayer", "UNDERLAYER", true, 1000}, QueueCase{"LowerCase", "surfaces", true, 2000},
                      QueueCase{"AlphaClip", "AlphaClip", true, 2450}, QueueCase{"Translucent", "translucent", true, 3000},
                      QueueCase{"Topmost", "topmost", true, 4000}, QueueCase{"PlusOffset", "surfaces+25", true, 2025},
                      QueueCase{"MinusOffset", "Translucent-100", true, 2900},
                      QueueCase{"BareDigits", "topmost7", true, 4007},
                      QueueCase{"OtherTextAfterName", "surfacesX", false, 0},
                      QueueCase{"SignWithoutDigits", "surfaces+", false, 0}, QueueCase{"Unknown", "middle", false, 0},
                      QueueCase{"Empty", "", false, 0},
                      QueueCase{"HugeOffsetIsClamped", "topmost+99999999999", true, INT32_MAX}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST_F(ShaderObjects, SubShadersAllAboveTheLodLimitStillSelectTheFirst) {
  ShaderObject shader;
  shader.subShaders.push_back(SubShaderWith({nullptr}, 500));
  shader.subShaders.push_back(SubShaderWith({nullptr}, 400));
  // Both 500 and 400 exceed 300, so nothing qualifies and selection falls back to index 0.
  shader.SetMaximumLod(300);
  EXPECT_EQ(shader.activeSubShader, 0);
  // With a limit of 450 the first sub-shader, at 500, is still too high, and the second, at 400,
  // is taken.
  shader.SetMaximumLod(450);
  EXPECT_EQ(shader.activeSubShader, 1);
  shader.SetMaximumLod(-1);  // the global limit admits both
  EXPECT_EQ(shader.activeSubShader, 0);
}

TEST_F(ShaderObjects, ACategoryIsClearedWhenAnEarlierCategoryHoldsASmallerIndexExceptCategoryOne) {
  ShaderObject shader;
  shader.subShaders.push_back(SubShaderWith({names::kLightModeNames[1]}));  // bit 0
  shader.subShaders.push_back(SubShaderWith({names::kLightModeNames[4]}));  // bit 2
  shader.subShaders.push_back(SubShaderWith({names::kLightModeNames[2]}));  // bit 1
  // The first holders are index 0 for category 0, index 2 for category 1 and index 1 for category
  // 2. Category 2 is cleared because category 0 already holds the smaller index 0; category 1
  // keeps its 2 although the same comparison would clear it. Category 3 has no holder and stays
  // -1.
  shader.SelectSubShader();
  EXPECT_EQ(shader.firstSubShaderForCategory[0], 0);
  EXPECT_EQ(shader.firstSubShaderForCategory[1], 2) << "category 1 is never cleared";
  EXPECT_EQ(shader.firstSubShaderForCategory[2], -1);
  EXPECT_EQ(shader.firstSubShaderForCategory[3], -1);
  EXPECT_EQ(shader.activeSubShader, 0);
}

TEST_F(ShaderObjects, CategoriesComeFromTheLightModesOfThePasses) {
  SubShader plain;
  plain.AppendPass(PassWithLightMode(nullptr));
  plain.ComputeCategories();
  EXPECT_EQ(plain.categoryBits, 5u) << "only plain passes: bits 0 and 2";
  SubShader deferred;
  deferred.AppendPass(PassWithLightMode(names::kLightModeNames[6]));
  deferred.AppendPass(PassWithLightMode(names::kLightModeNames[8]));
  deferred.ComputeCategories();
  // Both deferred modes map to bit 3, so two passes still give 8.
  EXPECT_EQ(deferred.categoryBits, 8u);
  SubShader baked;
  baked.AppendPass(PassWithLightMode(names::kLightModeNames[5]));
  baked.ComputeCategories();
  // Mode 5 is recorded in its own flag and adds no category bit.
  EXPECT_EQ(baked.hasModeFivePass, 1);
  EXPECT_EQ(baked.categoryBits, 0u);
}

TEST_F(ShaderObjects, LightModeComesFromTheTagIgnoringCaseOrFromLighting) {
  ShaderPass* lit = PassWithLightMode(nullptr);
  // Without a tag the mode is taken from lighting, so a lit pass gets mode 1.
  lit->lighting = 1;
  EXPECT_EQ(lit->ComputeLightMode(), 1);
  ShaderPass* shouting = PassWithLightMode("SHADOW_WRITE");
  EXPECT_EQ(shouting->ComputeLightMode(), 8);
  // The mode is stored shifted up by 16 bits, so comparing the word with a plain 8 would fail.
  EXPECT_EQ(shouting->lightModeWord, 8 << 16);
  ShaderPass* unknown = PassWithLightMode("sideways");
  // A tag that matches no known mode gives 0 and is not treated as an error.
  EXPECT_EQ(unknown->ComputeLightMode(), 0);
  ShaderPass* optional = PassWithLightMode(names::kLightModeNames[2]);
  // The option is a separate tag: it leaves the mode at 2 and shows up through HasLightOption.
  optional->tags[ShaderTagId(names::kLightOptionTag)] = ShaderTagId("shadows optional");
  EXPECT_EQ(optional->ComputeLightMode(), 2);
  EXPECT_TRUE(optional->HasLightOption());
  // These passes were never given to a sub-shader, so the test must drop their references itself.
  for (ShaderPass* pass : {lit, shouting, unknown, optional}) pass->Release();
}

TEST_F(ShaderObjects, TheRenderQueueAndTheProjectorFlagComeFromTheActiveSubShader) {
  ShaderObject shader;
  SubShader* subShader = SubShaderWith({nullptr});
  subShader->tags[ShaderTagId(names::kRenderQueueTag)] = ShaderTagId("translucent+5");
  subShader->tags[ShaderTagId(names::kSkipProjectorsTag)] = ShaderTagId("TRUE");
  shader.subShaders.push_back(subShader);
  // Selection is what reads the tags into the shader: "translucent+5" becomes 3000 + 5 = 3005, and
  // "TRUE" counts despite its capitals.
  shader.SelectSubShader();
  EXPECT_EQ(shader.renderQueue, 3005);
  EXPECT_EQ(shader.tagFlag, 1);
  subShader->tags[ShaderTagId(names::kRenderQueueTag)] = ShaderTagId("nowhere");
  // Changing a tag has no effect on the shader until selection runs again; the old 3005 must then
  // give way to the default, not linger.
  shader.SelectSubShader();
  EXPECT_EQ(shader.renderQueue, 2000) << "an unknown queue reports and keeps the default";
}

TEST_F(ShaderObjects, FindTagLooksAtTheActiveSubShaderOrTheFirstThatHasIt) {
  ShaderObject shader;
  // A shader without sub-shaders answers -1 for a missing tag, even when all of them may be
  // searched.
  EXPECT_EQ(shader.FindTag(ShaderTagId("kind"), false), -1);
  shader.subShaders.push_back(SubShaderWith({nullptr}));
  shader.subShaders.push_back(SubShaderWith({nullptr}));
  shader.subShaders[1]->tags[ShaderTagId("kind")] = ShaderTagId("opaque");
  shader.SelectSubShader();
  // Passing true limits the search to the active sub-shader, index 0, which lacks the tag; passing
  // false goes on to index 1.
  EXPECT_EQ(shader.FindTag(ShaderTagId("kind"), true), -1);
  EXPECT_EQ(shader.FindTag(ShaderTagId("kind"), false), ShaderTagId("opaque"));
}

TEST_F(ShaderObjects, PassesNeedCombinerStateAndSupportedBlending) {
  ShaderPass* pass = PassWithLightMode(nullptr);
  EXPECT_TRUE(pass->IsSupported(nullptr));
  EXPECT_NE(pass->stageState, nullptr);
  // The second call finds the state from the first, so the device must still have seen a single
  // request.
  EXPECT_TRUE(pass->IsSupported(nullptr));
  EXPECT_EQ(device.combinerRequests.size(), 1u) << "the state is made once";
  ShaderPass* subtract = PassWithLightMode(nullptr);
  subtract->blendDesc.blendOperation = 1;
  subtract->blendDesc.blendOperationAlpha = 1;
  GetGraphicsCapabilities().hasBlendSubtract = 0;
  EXPECT_FALSE(subtract->IsSupported(nullptr));
  GetGraphicsCapabilities().hasBlendSubtract = 1;
  EXPECT_TRUE(subtract->IsSupported(nullptr));
  ShaderPass* separate = PassWithLightMode(nullptr);
  // Changing only the alpha factor makes it differ from the colour factor, which needs separate
  // blend functions.
  separate->blendDesc.destinationBlendAlpha = 1;
  GetGraphicsCapabilities().hasBlendFuncSeparate = 0;
  EXPECT_FALSE(separate->IsSupported(nullptr));
  // From here the device refuses combiners, so even a plain pass with ordinary blending is
  // unsupported.
  device.combinersSupported = false;
  ShaderPass* noStages = PassWithLightMode(nullptr);
  EXPECT_FALSE(noStages->IsSupported(nullptr));
  for (ShaderPass* p : {pass, subtract, separate, noStages}) p->Release();
  // The first pass and the subtracting one got a state. The separate one was turned down for its
  // blending before a state was made, and the last was refused by the device.
  EXPECT_EQ(device.combinersDestroyed, 2) << "only the passes that got a state give one back";
}

TEST_F(ShaderObjects, UnsupportedPassesAreKeptDroppedOrSinkTheSubShader) {
  // Refusing combiners makes the passes below unsupported, so the outcome depends on their light
  // modes and on the fixed-function setting.
  device.combinersSupported = false;
  // Kept: the two exempt light modes stay, uncounted.
  SubShader* kept = SubShaderWith({names::kKeptLightModeA, names::kKeptLightModeB});
  EXPECT_TRUE(kept->RemoveUnsupportedPasses(nullptr));
  EXPECT_EQ(kept->passes.size(), 2u);
  EXPECT_EQ(kept->passCount, 0);
  // Fixed-function device: the droppable mode is removed, anything else fails.
  SubShader* droppable = SubShaderWith({names::kDroppableLightMode, names::kKeptLightModeA});
  EXPECT_TRUE(droppable->RemoveUnsupportedPasses(nullptr));
  EXPECT_EQ(droppable->passes.size(), 1u);
  SubShader* failing = SubShaderWith({nullptr});
  // A pass without a light mode is neither exempt nor droppable, so it fails the whole sub-shader.
  EXPECT_FALSE(failing->RemoveUnsupportedPasses(nullptr));
  // Without fixed-function passes every unsupported pass goes; what is left
  // must be exempt.
  GetGraphicsCapabilities().fixedFunctionPasses = 0;
  SubShader* onlyExempt = SubShaderWith({nullptr, names::kKeptLightModeB});
  EXPECT_TRUE(onlyExempt->RemoveUnsupportedPasses(nullptr));
  // The plain pass is dropped and the exempt one stays, counted in keptUnsupportedPasses.
  EXPECT_EQ(onlyExempt->keptUnsupportedPasses, 1);
  EXPECT_EQ(onlyExempt->passes.size(), 1u);
  SubShader* emptied = SubShaderWith({nullptr});
  // Nothing is left after the drop, so the sub-shader is reported as unusable; it isn't freed by
  // the call, and the loop below deletes it.
  EXPECT_FALSE(emptied->RemoveUnsupportedPasses(nullptr));
  for (SubShader* s : {kept, droppable, failing, onlyExempt, emptied}) delete s;
}

TEST_F(ShaderObjects, ACopiedSubShaderSharesItsPasses) {
  SubShader* original = SubShaderWith({nullptr, nullptr});
  original->lod = 200;
  ShaderPass* first = original->passes[0];
  SubShader* copy = new SubShader(*original);
  // Copying adds a reference to the same pass instead of cloning it, so deleting the original must
  // not destroy the pass.
  EXPECT_EQ(first->referenceCount, 2);
  EXPECT_EQ(copy->passCount, 2);
  EXPECT_EQ(copy->lod, 200);
  delete original;
  EXPECT_EQ(first->referenceCount, 1);
  ShaderPass* extra = PassWithLightMode(nullptr);
  copy->PrependPass(extra);
  // PrependPass takes its own reference, unlike AppendPass, so the creator's reference has to be
  // released.
  extra->Release();
  EXPECT_EQ(copy->passes[0], extra);
  EXPECT_EQ(copy->passCount, 3);
  std::vector<ShaderPass*> found;
  extra->name = LabeledString("OUTLINE");
  copy->CollectPassesByName(LabeledString("OUTLINE"), found);
  // Pass names are matched with case, so this second search adds nothing to the list.
  copy->CollectPassesByName(LabeledString("outline"), found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(extra->referenceCount, 2);
  // Collecting added a reference to the pass, making two; the caller has to give that one back.
  found[0]->Release();
  delete copy;
}

TEST_F(ShaderObjects, ChannelsOfAFixedFunctionPassFollowLightingAndTextureStages) {
  MaterialPropertySheet sheet;
  ShaderPass* pass = new ShaderPass;
  pass->lighting = 1;
  pass->colorMaterial = 1;
  TextureCombinerStage stage;
  stage.textureProperty = MakePropertyNameId("channels_albedo");
  pass->textureStages.push_back(stage);
  // Position is present from the start, lighting adds the normal, colorMaterial the colour and the
  // one texture stage a texture unit. The slots are numbered 0 to 3 in that order, and the mask
  // has four bits set, 0xF.
  const uint32_t mask = pass->ComputeChannels(&sheet);
  EXPECT_EQ(pass->channels.slots[kBatchSlotPosition], 0);
  EXPECT_EQ(pass->channels.slots[kBatchSlotNormal], 1);
  EXPECT_EQ(pass->channels.slots[kBatchSlotColor], 2);
  EXPECT_EQ(pass->channels.slots[kBatchSlotTexUnit0], 3);
  EXPECT_EQ(mask, 0xFu);
  pass->Release();
}

}  // namespace
}  // namespace orrery::shader_object_test

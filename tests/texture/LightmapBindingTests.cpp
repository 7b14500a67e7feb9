// Binding a renderer's lightmap set before it is drawn, on the recording
// device: which textures land on the built-in lightmap bindings, the
// scale-offset vector and texture matrix, and the baked-light keywords, for
// sets of one, two and three textures in each lightmaps mode, and for
// indices that select no usable set. Also the render loop's entry
// (ApplyLightmapSet), which reaches the loaded level's manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/objects/ManagerTable.h"
#include "render/lighting/LevelLightmaps.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/runtime/ShaderKeywords.h"
#include "texture/BuiltinTextures.h"
#include "texture/LightmapBinding.h"
#include "texture/LightmapSetManager.h"
#include "TextureTestSupport.h"

namespace orrery::texture_test::lightmap_binding_tests {
namespace {

// Which texture a built-in lightmap binding should hold.
enum class Slot { kFirst, kSecond, kThird, kDefault, kUntouched };

// One row of the table. index picks a set from the manager's entries; bound is both the expected
// return value and whether the "on" keyword is set. expected lists the texture for each lightmap
// binding in order.
struct BindingCase {
  const char* name;
  int32_t mode;
  int32_t index;
  bool bound;
  bool directional;
  Slot expected[3];
};

// The sets of every case: 0 {first, second}, 1 {second, -}, 2 {-, second},
// 3 {first, second, third}.
constexpr BindingCase kBindingCases[] = {
    {"TwoTexturesWithSingleLightmaps", kLightmapsModeSingle, 0, true, false,
     {Slot::kFirst, Slot::kSecond, Slot::kDefault}},
    {"TwoTexturesWithDualLightmaps", kLightmapsModeDual, 0, true, false,
     {Slot::kFirst, Slot::kSecond, Slot::kDefault}},
    {"TwoTexturesWithDirectionalLightmaps", kLightmapsModeDirectional, 0, true, true,
     {Slot::kFirst, Slot::kSecond, Slot::kDefault}},
    {"OnlyAMainTextureFillsTheOthersWithTheDefault", kLightmapsModeDual, 1, true, false,
     {Slot::kSecond, Slot::kDefault, Slot::kDefault}},
    {"AllThreeTextures", kLightmapsModeDirectional, 3, true, true, {Slot::kFirst, Slot::kSecond, Slot::kThird}},
    {"ASetWithoutItsMainTextureIsNone", kLightmapsModeDual, 2, false, false,
     {Slot::kUntouched, Slot::kUntouched, Slot::kUntouched}},
    {"NoLightmap", kLightmapsModeDirectional, -1, false, false,
     {Slot::kUntouched, Slot::kUntouched, Slot::kUntouched}},
    {"AnIndexPastTheSets", kLightmapsModeSingle, 4, false, false,
     {Slot::kUntouched, Slot::kUntouched, Slot::kUntouched}},
    {"TheStoredNoLightmapIndex", kLightmapsModeSingle, 255, false, false,
     {Slot::kUntouched, Slot::kUntouched, Slot::kUntouched}},
    {"AHugeIndex", kLightmapsModeSingle, 0x7fffffff, false, false,
     {Slot::kUntouched, Slot::kUntouched, Slot::kUntouched}},
};

// Ordered scale x, scale y, offset x, offset y. The values are exact in binary, so the tests can
// compare floats for equality.
constexpr float kScaleOffset[4] = {0.25f, 0.5f, 0.625f, 0.125f};
// Must differ from the values a case binds, otherwise a write that should not happen, or one that
// is missing, would go unnoticed.
constexpr float kSentinel[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
constexpr int32_t kSentinelTexture = 987654;

// Sets up three textures and a manager with four sets on top of the recording device. The manager
// is not put in the manager table here: most tests pass it directly, and the render loop test
// registers it itself.
class LightmapBinding : public TextureFixture {
 protected:
  void SetUp() override {
    // Comes before the base SetUp, and TearDown releases these globals after the base TearDown, so
    // they outlive the device and the textures.
    InitializeShaderPropertyGlobals();
    TextureFixture::SetUp();
    CreateBuiltinTextures();
    int32_t id = 0;
    defaultId_ = *GetBuiltinTransparentTextureId(&id);
    ASSERT_NE(defaultId_, 0);
    manager_ = ProduceObjectOfClass<LightmapSetManager>(0, kLabelLightmapSets, ObjectCreationMode::kDefault);
    manager_->Reset();
    textures_[0] = Make<ImageTexture>("far");
    textures_[1] = Make<ImageTexture>("near");
    textures_[2] = Make<ImageTexture>("third");
    // The positions of these entries are the indices used in kBindingCases and in the tests below,
    // so reordering them changes what every case means.
    manager_->SetEntries({Entry(textures_[0], textures_[1]), Entry(textures_[1], nullptr),
                          Entry(nullptr, textures_[1]), Entry(textures_[0], textures_[1], textures_[2])});
    // The keyword mask is global state. It is saved and cleared here and put back in TearDown, so
    // that no test sees another's keywords.
    savedMask_ = GetGlobalKeywordMask();
    SetGlobalKeywordMask(0);
    // Checked once here because the tests and Mark dereference the bindings without a null check.
    for (int32_t slot = 0; slot < 3; ++slot) ASSERT_NE(Binding(slot), nullptr);
  }
  void TearDown() override {
    SetGlobalKeywordMask(savedMask_);
    // Empties the slot before the manager is destroyed, so the table does not keep a pointer to a
    // freed object. It also runs for tests that never filled the slot.
    SetManagerByIndex(kManagerSlotLightmaps, nullptr);
    DestroyObjectAndFree(manager_);
    DestroyBuiltinTextures();
    TextureFixture::TearDown();
    ReleaseShaderPropertyGlobals();
  }
  // A null texture becomes instance id 0, the empty reference.
  static LightmapEntry Entry(ObjectBase* a, ObjectBase* b, ObjectBase* c = nullptr) {
    LightmapEntry entry;
    entry.lightmap0 = ObjectRef(a != nullptr ? a->GetInstanceId() : 0);
    entry.lightmap1 = ObjectRef(b != nullptr ? b->GetInstanceId() : 0);
    entry.lightmap2 = ObjectRef(c != nullptr ? c->GetInstanceId() : 0);
    return entry;
  }
  TexturePropertyBinding* Binding(int32_t slot) {
    // Relies on the three lightmap bindings having consecutive indices, starting at
    // kBuiltinLightmapTexture0.
    return device->GetBuiltinValues().textures[kBuiltinLightmapTexture0 + slot];
  }
  // Points into the device's own values, so Mark writes to the same storage that binding changes.
  float* ScaleOffsetVector() { return device->GetBuiltinValues().vectors[kBuiltinLightmapScaleOffset]; }
  // Marks the bindings and the vector so that a change shows.
  void Mark() {
    for (int32_t slot = 0; slot < 3; ++slot) Binding(slot)->SetDeviceTexture(kSentinelTexture, 1.0f, 1.0f);
    std::memcpy(ScaleOffsetVector(), kSentinel, sizeof(kSentinel));
  }
  // kUntouched ends in the default branch and yields the sentinel id, so the comparison only makes
  // sense after Mark has run.
  int32_t Expected(Slot slot) const {
    switch (slot) {
      case Slot::kFirst: return textures_[0]->GetTextureId();
      case Slot::kSecond: return textures_[1]->GetTextureId();
      case Slot::kThird: return textures_[2]->GetTextureId();
      case Slot::kDefault: return defaultId_;
      default: return kSentinelTexture;
    }
  }
  static bool On(int32_t keyword) { return (GetGlobalKeywordMask() & KeywordBit(keyword)) != 0; }

  LightmapSetManager* manager_ = nullptr;
  ImageTexture* textures_[3] = {};
  int32_t defaultId_ = 0;
  ShaderKeywordMask savedMask_ = 0;
};

class LightmapBindingTable : public LightmapBinding, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(LightmapBindingTable, BindsTheSetsTexturesScaleOffsetAndKeywords) {
  const BindingCase& c = GetParam();
  manager_->SetLightmapsMode(c.mode);
  Mark();
  // The keywords of another state before: each call sets all four.
  const BakedLightKeywords& k = GetBakedLightKeywords();
  // Starts with on and off the opposite of what the case expects. Directional is set either way
  // and plain is clear, so a call that merely adds its own keywords and leaves old ones would
  // fail.
  SetGlobalKeywordMask(c.bound ? KeywordBit(k.off) | KeywordBit(k.directional)
                               : KeywordBit(k.on) | KeywordBit(k.directional));
  // A false result still updates the keywords, to off and plain. Only the textures and the
  // scale-offset vector stay as they were.
  EXPECT_EQ(BindLightmapForRenderer(manager_, c.index, kScaleOffset, false), c.bound);
  EXPECT_EQ(On(k.on), c.bound);
  EXPECT_EQ(On(k.off), !c.bound);
  EXPECT_EQ(On(k.directional), c.directional);
  EXPECT_EQ(On(k.plain), !c.directional);
  for (int32_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(Binding(slot)->effectiveTextureId, Expected(c.expected[slot])) << "slot " << slot;
    if (c.bound) {
      EXPECT_EQ(Binding(slot)->dimension, kTextureDimension2D) << "slot " << slot;
    }
  }
  const float* expected = c.bound ? kScaleOffset : kSentinel;
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ScaleOffsetVector()[i], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, LightmapBindingTable, ::testing::ValuesIn(kBindingCases),
                         [](const ::testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

TEST_F(LightmapBinding, TheFourKeywordsAreDistinctAndTheBakedOnesAreTheBuiltInNames) {
  const BakedLightKeywords& k = GetBakedLightKeywords();
  const int32_t indices[4] = {k.on, k.off, k.plain, k.directional};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_GE(indices[i], 0);
    // The index selects a bit of the global mask through KeywordBit, so it has to stay below the
    // keyword limit.
    EXPECT_LT(indices[i], kMaxShaderKeywords);
    for (int32_t j = 0; j < i; ++j) EXPECT_NE(indices[i], indices[j]);
  }
  EXPECT_STREQ(ShaderKeywordName(k.on), "BAKED_ONE_MAP");
  EXPECT_STREQ(ShaderKeywordName(k.off), "BAKED_NO_MAP");
  EXPECT_STREQ(ShaderKeywordName(k.directional), "BAKED_TWO_MAPS");
  EXPECT_STREQ(ShaderKeywordName(k.plain), "BAKED_MAP_PLAIN");
}

TEST_F(LightmapBinding, TheTextureMatrixHoldsTheScaleAndOffsetOnlyWhenAsked) {
  float before[16];
  std::memcpy(before, Binding(0)->matrix, sizeof(before));
  ASSERT_TRUE(BindLightmapForRenderer(manager_, 0, kScaleOffset, false));
  // With the last argument false the set is bound but the matrix must stay the same byte for byte.
  EXPECT_EQ(std::memcmp(before, Binding(0)->matrix, sizeof(before)), 0);

  ASSERT_TRUE(BindLightmapForRenderer(manager_, 3, kScaleOffset, true));
  // Stored by columns: the scale sits at elements 0 and 5 of the diagonal, the offset at 12 and
  // 13, the translation part.
  const float expected[16] = {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.625f, 0.125f, 0, 1};
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(Binding(0)->matrix[i], expected[i]) << i;
  float resolved[16];
  // Starts as true so that ResolveMatrix has to clear it. The binding must know that its matrix
  // now does something.
  bool identity = true;
  Binding(0)->ResolveMatrix(nullptr, resolved, &identity);
  EXPECT_FALSE(identity);
  EXPECT_EQ(resolved[12], 0.625f);

  // No set: the matrix stays as the last set left it.
  EXPECT_FALSE(BindLightmapForRenderer(manager_, 2, kSentinel, true));
  // Had the refused call written the matrix, its sentinel vector would show as -7 in the scale and
  // offset elements.
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(Binding(0)->matrix[i], expected[i]) << i;
}

// One NaN or infinite component discards all four, giving scale 1 and offset 0. In the first case
// the valid y scale of 0.5 becomes 1 as well. The textures are still bound and the call returns
// true.
TEST_F(LightmapBinding, AScaleOffsetThatIsNotANumberIsBoundUnplaced) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float cases[3][4] = {{std::nanf(""), 0.5f, 0.0f, 0.0f}, {0.5f, 0.5f, kInf, 0.0f}, {0.5f, 0.5f, 0.0f, -kInf}};
  for (const auto& scaleOffset : cases) {
    Mark();
    ASSERT_TRUE(BindLightmapForRenderer(manager_, 0, scaleOffset, true));
    const float unplaced[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ScaleOffsetVector()[i], unplaced[i]) << i;
    EXPECT_EQ(Binding(0)->matrix[0], 1.0f);
    EXPECT_EQ(Binding(0)->matrix[12], 0.0f);
  }
  // Huge but finite values are the content's own business.
  const float huge[4] = {-3.0e38f, 1.0e30f, -1.0e38f, 7.0e37f};
  ASSERT_TRUE(BindLightmapForRenderer(manager_, 0, huge, false));
  // -3.0e38 is close to the float limit of about 3.4e38 but finite, so it passes through without
  // clamping.
  EXPECT_EQ(ScaleOffsetVector()[0], -3.0e38f);
}

// ApplyLightmapSet takes no manager and finds it through the manager table. The first half runs
// with that slot empty: the call returns false and selects the off keyword, but leaves the
// bindings alone.
TEST_F(LightmapBinding, TheRenderLoopBindsThroughTheLoadedLevelsManager) {
  const BakedLightKeywords& k = GetBakedLightKeywords();
  // No level manager: nothing is bound, and no set is selected.
  Mark();
  EXPECT_FALSE(ApplyLightmapSet(0, kScaleOffset, false));
  EXPECT_TRUE(On(k.off));
  EXPECT_FALSE(On(k.on));
  EXPECT_EQ(Binding(0)->effectiveTextureId, kSentinelTexture);

  SetManagerByIndex(kManagerSlotLightmaps, manager_);
  // The mode belongs to the manager and is read when a set is bound, so it has to be set before
  // the call.
  manager_->SetLightmapsMode(kLightmapsModeDirectional);
  EXPECT_TRUE(ApplyLightmapSet(3, kScaleOffset, false));
  EXPECT_TRUE(On(k.on));
  EXPECT_TRUE(On(k.directional));
  EXPECT_EQ(Binding(2)->effectiveTextureId, textures_[2]->GetTextureId());
  EXPECT_EQ(ScaleOffsetVector()[2], 0.625f);
  // 254 is past the four sets. It follows a successful directional call, so the keywords must
  // switch from on and directional back to off and plain.
  EXPECT_FALSE(ApplyLightmapSet(254, kScaleOffset, false)) << "the index of no usable lightmap";
  EXPECT_TRUE(On(k.off));
  EXPECT_TRUE(On(k.plain));
  EXPECT_FALSE(On(k.directional));
}

}  // namespace
}  // namespace orrery::texture_test::lightmap_binding_tests

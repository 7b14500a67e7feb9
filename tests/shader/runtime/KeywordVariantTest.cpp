// Keyword names and masks, and the variant a program variant set picks for
// the keywords enabled at draw time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/runtime/ProgramVariant.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderRuntimeNames.h"

namespace orrery::keyword_variant_test {
namespace {

using testing::RecordingRenderDevice;

// The keyword table and the global mask are shared by the whole process. Releasing the table
// before and after each test makes the numbering start afresh, so exact indices can be expected.
class Keywords : public ::testing::Test {
 protected:
  Keywords() { ReleaseShaderKeywordTable(); }
  ~Keywords() override {
    ReleaseShaderKeywordTable();
    SetGlobalKeywordMask(0);
  }
};

TEST_F(Keywords, BuiltinNamesHoldTheFirstNineteenIndicesWithTheirFixedLengths) {
  // One length for each built-in keyword, in index order, so that swapping, dropping or respelling
  // names is likely to show up.
  const size_t lengths[] = {4, 11, 18, 5, 12, 11, 13, 14, 12, 12, 21, 14, 12, 11, 15, 14, 14, 16, 20};
  for (int32_t i = 0; i < shader_names::kBuiltinKeywordCount; ++i) {
    EXPECT_EQ(ShaderKeywordIndex(shader_names::kBuiltinKeywords[i]), i);
    EXPECT_EQ(std::string(shader_names::kBuiltinKeywords[i]).size(), lengths[i]) << i;
  }
  // The built-in names take 0 to 18, so the first new name gets 19, and asking again must not use
  // up another index.
  EXPECT_EQ(ShaderKeywordIndex("MY_FIRST_OWN"), 19);
  EXPECT_EQ(ShaderKeywordIndex("MY_FIRST_OWN"), 19);
  EXPECT_EQ(ShaderKeywordIndex("my_first_own"), 20) << "names are case-sensitive";
}

TEST_F(Keywords, TheSixtyFifthNameGetsSixtyFourAndAddsNoBit) {
  // Fills the indices that are still free, up to 63, the last one a 64-bit mask has a bit for.
  for (int32_t i = ShaderKeywordCount(); i < 64; ++i) ShaderKeywordIndex(("K" + std::to_string(i)).c_str());
  EXPECT_EQ(ShaderKeywordCount(), 64);
  // 64 means that the table is full. The name is not stored, so the count stays at 64.
  EXPECT_EQ(ShaderKeywordIndex("ONE_TOO_MANY"), 64);
  EXPECT_EQ(ShaderKeywordIndex("ONE_TOO_MANY"), 64);
  EXPECT_EQ(ShaderKeywordCount(), 64);
  const char* names[] = {"ONE_TOO_MANY", shader_names::kBuiltinKeywords[0]};
  // Only the built-in keyword with index 0 adds a bit. An index of 64 must be left out, since
  // shifting a 64-bit value by 64 is undefined.
  EXPECT_EQ(KeywordMaskFromNames(names, 2), ShaderKeywordMask{1});
}

// A set of variants with given masks, made on the null device (which keeps
// every variant even without a program).
class VariantSets : public Keywords {
 protected:
  VariantSets() { SetRenderDevice(&device); }
  ~VariantSets() override { SetRenderDevice(nullptr); }

  // The caller holds the set's one reference and has to release it. Variants keep the order of the
  // masks, so expected results can be given as indices.
  ProgramVariantSet* MakeSet(const std::vector<ShaderKeywordMask>& masks) {
    ProgramVariantSet* set = new ProgramVariantSet(static_cast<int32_t>(masks.size()));
    for (ShaderKeywordMask mask : masks) set->AddVariant(new ProgramVariant(LabeledString("!!GLSL"), nullptr), mask);
    return set;
  }
  // A null variant is not found and gives -1, the same value the set caches when there is nothing
  // to choose.
  static int32_t IndexOf(ProgramVariantSet* set, ProgramVariant* variant) {
    for (int32_t i = 0; i < set->GetCount(); ++i)
      if (set->GetVariant(i) == variant) return i;
    return -1;
  }

  RecordingRenderDevice device{kRendererNull};
};

// One row of the selection table: the enabled keywords, the masks of the variants in order, and
// the index that must win, or -1 for none.
struct SelectionCase {
  const char* name;
  ShaderKeywordMask enabled;
  std::vector<ShaderKeywordMask> variants;
  int32_t expected;
};

constexpr ShaderKeywordMask Bits(std::initializer_list<int> indices) {
  ShaderKeywordMask mask = 0;
  // The 1 must have the mask's type: shifting a plain int would not reach bits such as 40 and 63.
  for (int i : indices) mask |= ShaderKeywordMask{1} << i;
  return mask;
}

class VariantSelection : public VariantSets, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(VariantSelection, PicksTheFirstBestScoringVariant) {
  const SelectionCase& c = GetParam();
  SetGlobalKeywordMask(c.enabled);
  ProgramVariantSet* set = MakeSet(c.variants);
  EXPECT_EQ(IndexOf(set, KeywordVariantSelector(set)), c.expected);
  EXPECT_EQ(set->GetCachedIndex(), c.expected);
  set->Release();
}

// In the first row the four variants score 0, 1, 2 and 2 - 16 = -14, so index 2 wins. With one
// missing keyword against an empty mask it is -16 against 0, so the empty one wins. On equal
// scores the earlier variant stays, even when both are at -16.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantSelection,
    ::testing::Values(
        SelectionCase{"EnabledOneThreeBestIsOneThree", Bits({1, 3}), {0, Bits({1}), Bits({1, 3}), Bits({1, 3, 5})}, 2},
        SelectionCase{"EqualMasksEarlierWins", Bits({2}), {Bits({2}), Bits({2})}, 0},
        SelectionCase{"OneMissingKeywordLosesToEmpty", 0, {Bits({4}), 0}, 1},
        SelectionCase{"NothingEnabledFirstEmptyWins", 0, {0, 0, Bits({7})}, 0},
        SelectionCase{"AllMissingFirstWins", Bits({9}), {Bits({1}), Bits({2})}, 0},
        SelectionCase{"HighBitsCount", Bits({63, 40}), {Bits({40}), Bits({40, 63})}, 1},
        SelectionCase{"ExtraEnabledKeywordsDoNotHurt", Bits({1, 2, 3, 4}), {Bits({1}), Bits({5})}, 0},
        SelectionCase{"EmptySet", Bits({1}), {}, -1}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// The score is the number of the variant's keywords that are enabled, minus 16 for each one that
// is not. Enabled keywords that the variant lacks cost nothing.
TEST(KeywordScore, CountsMatchesAndPenalisesMissingKeywordsSixteenFold) {
  EXPECT_EQ(KeywordMatchScore(0, Bits({1, 3})), 0);
  EXPECT_EQ(KeywordMatchScore(Bits({1}), Bits({1, 3})), 1);
  EXPECT_EQ(KeywordMatchScore(Bits({1, 3}), Bits({1, 3})), 2);
  // Keywords 1 and 3 match and 5 is missing: 2 - 16 = -14. One missing keyword thus outweighs up
  // to fifteen matches.
  EXPECT_EQ(KeywordMatchScore(Bits({1, 3, 5}), Bits({1, 3})), -14);
}

TEST_F(VariantSets, SelectionIsCachedUntilTheGlobalMaskChanges) {
  ProgramVariantSet* set = MakeSet({0, Bits({1})});
  SetGlobalKeywordMask(Bits({1}));
  ProgramVariant* first = KeywordVariantSelector(set);
  EXPECT_EQ(first, set->GetVariant(1));
  // The mask has not changed, so the same variant must come back; the cached choice may be used
  // only as long as that holds.
  EXPECT_EQ(KeywordVariantSelector(set), first);
  SetGlobalKeywordMask(0);
  EXPECT_EQ(KeywordVariantSelector(set), set->GetVariant(0));
  set->Release();
}

TEST_F(VariantSets, AnEmptySetAnswersNullEveryTime) {
  ProgramVariantSet* set = MakeSet({});
  EXPECT_EQ(KeywordVariantSelector(set), nullptr);
  // The cached index of an empty set is -1, so a second call must not use it to read a variant.
  EXPECT_EQ(KeywordVariantSelector(set), nullptr);
  EXPECT_EQ(set->GetCachedIndex(), -1);
  EXPECT_FALSE(set->IsUsable());
  set->Release();
  EXPECT_EQ(KeywordVariantSelector(nullptr), nullptr);
}

TEST_F(VariantSets, NullVariantsChangeNothingAndTheNullDeviceKeepsProgramlessOnes) {
  ProgramVariantSet* set = new ProgramVariantSet(2);
  // A null variant is skipped, so the set stays empty and unusable although it was made with room
  // for two.
  set->AddVariant(nullptr, 1);
  EXPECT_FALSE(set->IsUsable());
  set->AddVariant(new ProgramVariant(LabeledString("!!GLSL"), nullptr), 1);
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(set->GetVariant(0)->GetProgram(), nullptr);
  EXPECT_TRUE(set->IsUsable());
  set->Release();
}

TEST_F(VariantSets, OtherDevicesRejectVariantsWithoutAUsableProgram) {
  RecordingRenderDevice openGL(kRendererOpenGL);
  SetRenderDevice(&openGL);
  ProgramVariantSet* set = new ProgramVariantSet(1);
  set->AddVariant(new ProgramVariant(LabeledString("!!GLSL"), nullptr), 0);
  // The same variant is kept on the null device; here its missing program keeps it out, which
  // leaves the set unusable.
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_FALSE(set->IsUsable());
  set->Release();
}

TEST_F(VariantSets, BakedLightingKeywordsAreNoticedAndChannelMasksCombine) {
  ProgramVariantSet* set = MakeSet({Bits({1}), Bits({shader_names::kBakedKeywordIndices[1]})});
  set->GetVariant(0)->channels.Bind(0, 1);
  set->GetVariant(1)->channels.Bind(3, 5);
  // The first argument of Bind selects the bit, and the set joins the bits of its variants: 1 | 8
  // = 9.
  EXPECT_EQ(set->ChannelMask(), (1u << 0) | (1u << 3));
  EXPECT_TRUE(set->UsesSpecialKeywords());
  set->Release();
  ProgramVariantSet* plain = MakeSet({Bits({1, 2})});
  plain->UpdateSpecialKeywordFlag();
  EXPECT_FALSE(plain->UsesSpecialKeywords());
  plain->Release();
}

TEST_F(VariantSets, ReferencesKeepTheSetAlive) {
  ProgramVariantSet* set = MakeSet({0});
  set->AddRef();
  // A new set starts with one reference, which belongs to its maker, so each AddRef needs a
  // Release of its own.
  EXPECT_EQ(set->GetReferenceCount(), 2);
  set->Release();
  EXPECT_EQ(set->GetReferenceCount(), 1);
  set->Release();
}

}  // namespace
}  // namespace orrery::keyword_variant_test

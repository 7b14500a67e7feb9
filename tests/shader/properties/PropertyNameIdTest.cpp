/*
 * Checks the registry that turns shader property names into integer ids and ids back into names.
 * Ordinary names are numbered upward as they are first seen, while built-in names carry a kind tag
 * or'ed onto their table index. The registry is shared by the whole process, so tests that need an
 * empty one release it first, and the others compare ids with each other instead of expecting
 * fixed numbers. Releasing it raises a generation count, which a kept id relies on to look its
 * name up again.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "render/device/BuiltinNameTables.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery::property_name_id_test {
namespace {

TEST(PropertyNameIds, SameNameSameIdAndNewNamesCountUp) {
  const PropertyNameId first("test_first_name");
  const PropertyNameId again("test_first_name");
  const PropertyNameId second("test_second_name");
  EXPECT_EQ(first, again);
  // Holds because the repeated lookup of the first name used up no id and nothing else makes a
  // name in between.
  EXPECT_EQ(second.index, first.index + 1);
  EXPECT_FALSE(first.IsBuiltin());
  EXPECT_STREQ(second.GetName(), "test_second_name");
}

TEST(PropertyNameIds, BuiltinNamesCarryTheirTagAndIndex) {
  const PropertyNameId vector("orr_AmbientColor");
  EXPECT_EQ(vector.index, 32 | kBuiltinVectorTag);
  EXPECT_STREQ(vector.GetName(), "orr_AmbientColor");
  const PropertyNameId alias("orr_Ambient");
  EXPECT_EQ(alias, vector);
  // The alias shares the id of the main name, so the way back gives the main spelling and not the
  // one passed in.
  EXPECT_STREQ(alias.GetName(), "orr_AmbientColor");
  EXPECT_EQ(PropertyNameId("orr_CameraToWorld").index, 3 | kBuiltinMatrixTag);
  EXPECT_EQ(PropertyNameId("orr_Lightmap").index, 9 | kBuiltinTextureTag);
  EXPECT_STREQ(PropertyNameId::GetName(9 | kBuiltinTextureTag), "orr_Lightmap");
}

TEST(PropertyNameIds, CaseVariantsAndTheEmptyNameAreOrdinary) {
  const PropertyNameId lower("_ambientlight");
  EXPECT_FALSE(lower.IsBuiltin());
  EXPECT_NE(lower.index, kNoPropertyId);
  const PropertyNameId empty("");
  EXPECT_FALSE(empty.IsBuiltin());
  // The empty string is registered like other text; it is not a way to say "no property".
  EXPECT_NE(empty.index, kNoPropertyId);
  EXPECT_STREQ(empty.GetName(), "");
}

TEST(PropertyNameIds, UnknownIdsGiveThePlaceholder) {
  EXPECT_STREQ(PropertyNameId::GetName(kNoPropertyId), kUnknownPropertyName);
  EXPECT_STREQ(PropertyNameId::GetName(0x3FFFFFF0), kUnknownPropertyName);
  // The tag alone is not enough: index 500 has no texture name behind it, so the lookup must check
  // the index too.
  EXPECT_STREQ(PropertyNameId::GetName(kBuiltinTextureTag | 500), kUnknownPropertyName);
  EXPECT_TRUE(PropertyNameId().IsNone());
}

TEST(PropertyNameIds, FirstIdBuildsTheBuiltinTables) {
  // Earlier tests in the same process may already have built the tables, so they are dropped
  // before the check.
  PropertyNameId::ReleaseRegistry();
  EXPECT_FALSE(AreBuiltinNameTablesBuilt());
  const PropertyNameId id("after_release");
  EXPECT_TRUE(AreBuiltinNameTablesBuilt());
  EXPECT_STREQ(id.GetName(), "after_release");
}

TEST(PropertyNameIds, ConcurrentCreationOnTwoThreadsAgreesOnEveryId) {
  // Starting from an empty registry makes the two threads compete for its first creation as well
  // as for each name.
  PropertyNameId::ReleaseRegistry();
  constexpr int kNames = 500;
  std::vector<int32_t> fromMain(kNames), fromLoader(kNames);
  auto makeAll = [](std::vector<int32_t>& out) {
    for (int i = 0; i < kNames; ++i) out[i] = PropertyNameId(("concurrent" + std::to_string(i)).c_str()).index;
  };
  std::thread loader([&] { makeAll(fromLoader); });
  makeAll(fromMain);
  loader.join();
  EXPECT_EQ(fromMain, fromLoader);
  std::vector<int32_t> sorted = fromMain;
  std::sort(sorted.begin(), sorted.end());
  // std::unique only drops neighbouring duplicates, hence the sort. Getting the end back means
  // that all 500 ids differ.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (int i = 0; i < kNames; ++i) {
    EXPECT_EQ(std::string(PropertyNameId::GetName(fromMain[i])), "concurrent" + std::to_string(i));
  }
}

TEST(PropertyNameIds, KeptIdsAreMadeAgainAfterTheRegistryIsReleased) {
  KeptPropertyId kept("kept_light_value");
  KeptPropertyId other("kept_other_value");
  const int32_t first = kept.Get();
  EXPECT_EQ(first, MakePropertyNameId("kept_light_value"));
  EXPECT_EQ(kept.Get(), first) << "kept while the registry lives";
  EXPECT_NE(other.Get(), first);
  const int32_t generation = PropertyNameRegistryGeneration();
  PropertyNameId::ReleaseRegistry();
  EXPECT_EQ(PropertyNameRegistryGeneration(), generation + 1);
  // Other names are made first, so the released id would now name one of
  // them: the kept id follows its own name.
  const int32_t taken = MakePropertyNameId("made_after_release");
  const int32_t again = kept.Get();
  EXPECT_NE(again, first);
  EXPECT_NE(again, taken);
  EXPECT_EQ(again, MakePropertyNameId("kept_light_value"));
  EXPECT_STREQ(PropertyNameId::GetName(again), "kept_light_value");
  // This id was last read before the release, so it is made again only here, after the other
  // names.
  EXPECT_STREQ(PropertyNameId::GetName(other.Get()), "kept_other_value");
}

}  // namespace
}  // namespace orrery::property_name_id_test

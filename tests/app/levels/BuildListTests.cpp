/*
 * Checks what a BuildListManager answers from its level paths, version text and class table:
 * content files and bare names by index, an index by name, a packed version number and a value for
 * a class id. Some tests set the fields directly and then call AfterLoad before asking; others
 * read a hand-built byte image in native order, in swapped order or by field names. The expected
 * values of that image are shared, so all three ways of reading must give the same object.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/levels/BuildListManager.h"
#include "core/text/NumberText.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "../settings/SettingsManagersTestSupport.h"

namespace build_list_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

using BuildListHolder = ScopedManager<BuildListManager>;

// Replaces the whole list and then runs the step that follows a load, so the manager is queried in
// the state it has after reading a file.
void SetLevels(BuildListManager& manager, const std::vector<std::string>& paths) {
  manager.levelNames.clear();
  for (const std::string& path : paths) manager.levelNames.emplace_back(std::string_view(path));
  manager.AfterLoad(0);
}

TEST(BuildList, GetterFindsTheManagerInSlotEleven) {
  EnsureSettingsObjectModel();
  // This check has to come before the holder, which puts the manager into its slot.
  EXPECT_EQ(GetBuildListManager(), nullptr);
  BuildListHolder manager(kManagerSlotBuildList);
  EXPECT_EQ(GetBuildListManager(), manager.Get());
}

TEST(BuildList, LevelsGetTheFirstContentFileAndThenNumberedFiles) {
  BuildListHolder manager(kManagerSlotBuildList);
  SetLevels(*manager, {"Assets/Scenes/Intro.level", "Assets/Sub/Main.level", "Outro"});
  ASSERT_EQ(manager->GetLevelCount(), 3);
  // Only index 0 has the special name. The others are numbered by their own index, so the second
  // level is content1 and no content0 appears.
  EXPECT_EQ(manager->GetLevelFile(0), kFirstContentFileName);
  EXPECT_EQ(manager->GetLevelFile(1), "content1");
  EXPECT_EQ(manager->GetLevelFile(2), "content2");
  // The bare name drops both the folders and the extension; a path with neither, such as Outro,
  // stays as it is.
  EXPECT_EQ(manager->GetLevelName(0), "Intro");
  EXPECT_EQ(manager->GetLevelName(1), "Main");
  EXPECT_EQ(manager->GetLevelName(2), "Outro");
}

TEST(BuildList, ABuildWithoutLevelsHasOneUnnamedLevelInTheFirstContentFile) {
  BuildListHolder manager(kManagerSlotBuildList);
  SetLevels(*manager, {});
  // The count is 1 although levelNames is empty, so code that loops up to GetLevelCount must not
  // index levelNames directly.
  EXPECT_EQ(manager->GetLevelCount(), 1);
  EXPECT_TRUE(manager->GetLevelName(0).Empty());
  EXPECT_EQ(manager->GetLevelFile(0), kFirstContentFileName);
}

TEST(BuildList, LevelsAreFoundByBareFileNameInAnyLetterCase) {
  BuildListHolder manager(kManagerSlotBuildList);
  SetLevels(*manager, {"Levels/Intro.level", "Other/MAIN.lvl", "Again/main.level", "Plain"});
  struct Case {
    const char* name;
    int32_t expected;
  };
  // Only the stored paths are cut down to bare names, not the text asked for, so a name with an
  // extension or a folder finds nothing. Index 2 shares its bare name with index 1 and therefore
  // cannot be reached by name.
  const Case cases[] = {{"Intro", 0},      {"intro", 0},  {"main", 1},  {"Main", 1},  // the first of two
                        {"plain", 3},      {"Main.lvl", -1}, {"Levels/Intro", -1}, {"", -1}, {"Missing", -1}};
  for (const Case& c : cases) EXPECT_EQ(manager->FindLevelIndex(c.name), c.expected) << c.name;
}

TEST(BuildList, IndicesOutsideTheListGiveEmptyTexts) {
  BuildListHolder manager(kManagerSlotBuildList);
  SetLevels(*manager, {"A", "B"});
  // With two levels, 2 is the first index past the end. The extreme values would expose index
  // arithmetic that overflows before the range check.
  for (int32_t index : {-1, 2, 3, INT_MAX, INT_MIN}) {
    const LabeledString name = manager->GetLevelName(index);
    EXPECT_TRUE(name.Empty()) << index;
    EXPECT_EQ(name.Label(), kLabelString);
    EXPECT_TRUE(manager->GetLevelFile(index).Empty()) << index;
  }
  EXPECT_EQ(manager->GetLevelName(1), "B");
}

TEST(BuildList, VersionTextIsPackedForTheFocusMessageDecision) {
  BuildListHolder manager(kManagerSlotBuildList);
  EXPECT_EQ(manager->versionText, kDefaultBuildVersionText);
  manager->versionText = "2.1.3b4";
  manager->AfterLoad(0);
  EXPECT_EQ(manager->versionNumber, ParseVersionToBcd("2.1.3b4"));
  EXPECT_TRUE(manager->IsNewerThanFocusMessageVersion());
  // An empty text packs to 0, the lowest value there is, so the version counts as not newer.
  manager->versionText = "";
  manager->AfterLoad(0);
  EXPECT_EQ(manager->versionNumber, 0u);
  EXPECT_FALSE(manager->IsNewerThanFocusMessageVersion());
}

// The stored image: two levels, twelve bytes, version, unread text, and an
// unsorted class table.
std::vector<uint8_t> StoredBuildList(bool swapped) {
  StoredImage image(swapped);
  image.Int(2).String("Scenes/First.level").String("Second");
  for (uint8_t byte = 1; byte <= 12; ++byte) image.Byte(byte);
  image.Align();
  image.String("3.2.1").String("notes");
  // Three pairs of class id and value: 129 has 9, 4 has 7 and 20 has 0x80000005. The last value
  // has its top bit set, so it survives only if values are treated as unsigned.
  image.Int(3).Int(129).Int(9).Int(4).Int(7).Int(20).Put<uint32_t>(0x80000005u);
  return image.Bytes();
}

void ExpectStoredBuildList(const BuildListManager& manager) {
  ASSERT_EQ(manager.levelNames.size(), 2u);
  EXPECT_EQ(manager.levelNames[0], "Scenes/First.level");
  EXPECT_EQ(manager.levelNames[1], "Second");
  // The bytes run from 1 to 12, so a read that is shifted by even one byte shows up here.
  for (int i = 0; i < BuildListManager::kReservedByteCount; ++i) EXPECT_EQ(manager.reservedBytes[i], i + 1);
  EXPECT_EQ(manager.versionText, "3.2.1");
  EXPECT_EQ(manager.unreadText, "notes");
  // Read tables are kept sorted by class id.
  ASSERT_EQ(manager.classVersions.size(), 3u);
  EXPECT_EQ(manager.classVersions[0].classId, 4);
  EXPECT_EQ(manager.classVersions[1].classId, 20);
  EXPECT_EQ(manager.classVersions[2].classId, 129);
}

TEST(BuildList, StoredFormReadsInBothByteOrdersAndByName) {
  EnsureSettingsObjectModel();
  ScopedObject<BuildListManager> native;
  const std::vector<uint8_t> image = StoredBuildList(false);
  // The returned size must equal the image size, which proves that the read went through to the
  // end. A field of the wrong width would leave bytes over or run past them.
  EXPECT_EQ(ReadObjectBytes(*native, image), image.size());
  ExpectStoredBuildList(*native);

  ScopedObject<BuildListManager> swapped;
  const std::vector<uint8_t> swappedImage = StoredBuildList(true);
  EXPECT_EQ(ReadObjectBytesSwapped(*swapped, swappedImage), swappedImage.size());
  ExpectStoredBuildList(*swapped);

  // Written back in sorted order: the same bytes but for the table order.
  StoredImage sortedImage;
  sortedImage.Int(2).String("Scenes/First.level").String("Second");
  for (uint8_t byte = 1; byte <= 12; ++byte) sortedImage.Byte(byte);
  sortedImage.String("3.2.1").String("notes");
  sortedImage.Int(3).Int(4).Int(7).Int(20).Put<uint32_t>(0x80000005u).Int(129).Int(9);
  EXPECT_EQ(WriteObjectBytes(*native), sortedImage.Bytes());

  FieldLayoutNode layout;
  BuildObjectFieldLayout(*native, layout, 0);
  EXPECT_EQ(layout.version, BuildListManager::kStoredVersion);
  const FieldLayoutNode* classId = layout.FindByPath("classVersions.items.item.classId");
  const FieldLayoutNode* value = layout.FindByPath("classVersions.items.item.value");
  ASSERT_NE(classId, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_NE(classId->typeName, value->typeName);  // the value has the second integer type name
  ScopedObject<BuildListManager> named;
  // The layout describes the fields of the image, so the two must belong together; here both have
  // the same stored version.
  ReadObjectBytesByName(*named, layout, image);
  ExpectStoredBuildList(*named);
}

TEST(BuildList, ClassValuesAreLookedUpByClassIdAndMissingOnesAreZero) {
  EnsureSettingsObjectModel();
  ScopedObject<BuildListManager> manager;
  ReadObjectBytes(*manager, StoredBuildList(false));
  struct Case {
    int32_t classId;
    uint32_t expected;
  };
  // The misses cover each side of the sorted table: 5 falls between 4 and 20, 0 and -1 come before
  // the first id, and 300 comes after the last.
  const Case cases[] = {{4, 7}, {20, 0x80000005u}, {129, 9}, {5, 0}, {0, 0}, {-1, 0}, {300, 0}};
  for (const Case& c : cases) EXPECT_EQ(manager->LookupClassVersion(c.classId), c.expected) << c.classId;
}

TEST(BuildList, ADamagedLevelCountIsRefusedAndNothingIsInvented) {
  EnsureSettingsObjectModel();
  ScopedObject<BuildListManager> manager;
  StoredImage image;
  // The count claims 1,073,741,824 texts, but only one follows. The list must stay empty and not
  // keep that one readable entry.
  image.Int(0x40000000).String("only");
  ReadObjectBytes(*manager, image.Bytes());
  EXPECT_TRUE(manager->levelNames.empty());
}

}  // namespace

}  // namespace build_list_tests

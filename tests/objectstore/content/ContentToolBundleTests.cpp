// The content tool's bundle commands: a data folder of object-store files
// (assets in subfolders, a level) packed in every form the format allows,
// listed and unpacked to the same bytes; a main file made by the tool names
// the folder's assets, so that the player finds them by name; archives whose
// names would leave the folder are refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BundleTestSupport.h"
#include "content/ContentFiles.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleUnloading.h"

namespace orrery::content_tool_bundle_tests {
namespace {

namespace fs = std::filesystem;
using bundle_test::BuildFile;
using bundle_test::ReportCapture;
using bundle_test::WriteArchive;

// Runs the content tool's pack, list and unpack commands on a real folder and compares what comes
// out with what went in. The JSON texts below become object-store files, which the fixture writes
// into a source folder before each test. One test repeats the round trip for five archive forms,
// and another opens the packed bundle as the player would. The rest cover the choice of the main
// file and an archive altered to climb out of its target folder.
const char* const kRocks = R"({"objects": [
  {"localId": 10, "class": "PreloadListAsset", "fields": {"name": "Granite"}},
  {"localId": 11, "class": "PreloadListAsset", "fields": {"name": "Basalt"}}]})";
// An entity lists its transform as a component, and the transform points back to it as owner; the
// two localIds have to agree.
const char* const kProps = R"({"objects": [
  {"localId": 20, "class": "EntityObject", "fields": {"name": "Lantern", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 21}}]}},
  {"localId": 21, "class": "TransformComponent", "fields": {"owner": {"localId": 20}}}]})";
// Same shape as the props, but in a level file. Its entity's name must not turn up among the
// bundle's named assets.
const char* const kLevel = R"({"objects": [
  {"localId": 40, "class": "EntityObject", "fields": {"name": "Level only", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 41}}]}},
  {"localId": 41, "class": "TransformComponent", "fields": {"owner": {"localId": 40}}}]})";

// Holds two asset files without extension and one level under source_, the folder each test packs.
// Tests may add files to it before packing.
class ContentToolBundles : public store_test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    source_ = folder_.Path() / "source";
    folder_.Write("source/assets/rocks", BuildFile(kRocks));
    folder_.Write("source/assets/props", BuildFile(kProps));
    folder_.Write("source/levels/quarry.level", BuildFile(kLevel));
  }
  // Uses EXPECT and not ASSERT, because a fatal assertion cannot return from a function with a
  // result. A failed read is reported and the bytes gathered so far are returned.
  static std::vector<uint8_t> Read(const fs::path& path) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    EXPECT_TRUE(ReadContentFile(LabeledString(std::string_view(path.string())), bytes, error)) << error.CStr();
    return bytes;
  }
  fs::path source_;
};

// One form to pack. The folder's three files and the made main file give four contained files,
// enough for the three levels used at most.
struct PackCase {
  const char* name;
  bool compressed;
  uint32_t version;
  uint32_t levels;
};

// Adds the parameter through WithParamInterface, since the fixture already brings in the gtest
// base class and TestWithParam would bring it in a second time.
class ContentToolPackForms : public ContentToolBundles, public ::testing::WithParamInterface<PackCase> {};

TEST_P(ContentToolPackForms, PackListAndUnpackGiveTheFolderBack) {
  BundleWriteOptions options;
  options.compressed = GetParam().compressed;
  options.version = GetParam().version;
  options.levels = GetParam().levels;
  options.lzmaLevel = 2;
  const fs::path bundle = folder_.Path() / "quarry.bundle";
  LabeledString error;
  ASSERT_TRUE(PackBundleFolder(source_.string(), bundle.string(), options, "", error)) << error.CStr();

  std::string listing;
  ASSERT_TRUE(ListBundle(bundle.string(), listing, error)) << error.CStr();
  EXPECT_NE(listing.find(GetParam().compressed ? "LZMA archive" : "plain archive"), std::string::npos) << listing;
  EXPECT_NE(listing.find("version " + std::to_string(GetParam().version)), std::string::npos) << listing;
  // The made main file comes first and is named for levels.
  const size_t main = listing.find(std::string(kLevelBundleMainPrefix) + "quarry");
  ASSERT_NE(main, std::string::npos) << listing;
  // Positions in the listing text stand for the order of the files in the archive.
  EXPECT_LT(main, listing.find("assets/props"));
  EXPECT_NE(listing.find("levels/quarry.level"), std::string::npos);

  const fs::path unpacked = folder_.Path() / "unpacked";
  ASSERT_TRUE(UnpackBundle(bundle.string(), unpacked.string(), error)) << error.CStr();
  // Comparing inside EXPECT_TRUE keeps a failure down to the file's name instead of printing its
  // bytes.
  for (const char* name : {"assets/rocks", "assets/props", "levels/quarry.level"})
    EXPECT_TRUE(Read(unpacked / name) == Read(source_ / name)) << name;
  // The main file was made while packing and has no counterpart in the source folder, so only its
  // presence is checked.
  EXPECT_TRUE(fs::exists(unpacked / (std::string(kLevelBundleMainPrefix) + "quarry")));
}

INSTANTIATE_TEST_SUITE_P(Forms, ContentToolPackForms,
                         ::testing::Values(PackCase{"LzmaVersion1", true, 1, 1}, PackCase{"LzmaVersion2", true, 2, 2},
                                           PackCase{"LzmaVersion3", true, 3, 3}, PackCase{"PlainVersion2", false, 2, 1},
                                           PackCase{"PlainVersion3", false, 3, 2}),
                         [](const ::testing::TestParamInfo<PackCase>& info) { return info.param.name; });

TEST_F(ContentToolBundles, TheMadeMainFileNamesTheAssetsSoThePlayerFindsThemByNameAndType) {
  const fs::path bundle = folder_.Path() / "quarry.bundle";
  LabeledString error;
  ASSERT_TRUE(PackBundleFolder(source_.string(), bundle.string(), BundleWriteOptions{false, 3, 1, 1}, "", error))
      << error.CStr();
  // Opened by its bare name although it was written under folder_.Path(), so relative names have
  // to resolve there.
  BundleAsset* opened = CreateBundleFromFile("quarry.bundle");
  ASSERT_NE(opened, nullptr);
  EXPECT_STREQ(opened->GetName(), "quarry");
  // Named assets and entities of the asset files, lower-cased; nothing of
  // the level.
  std::vector<std::string> names;
  for (const BundleContainerEntry& entry : opened->GetContainer()) names.emplace_back(entry.first.View());
  // The comparison covers order as well: Granite comes first in its file, yet basalt leads here,
  // because the container is sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"basalt", "granite", "lantern"}));
  // 150 is the class id of PreloadListAsset and 1, below, that of EntityObject. The filter limits
  // a lookup by name to objects of that type.
  ClassIdAssetFilter preloadLists(150);
  // The container holds "basalt", so the lookup must ignore case, as it must for "LANTERN" below.
  // The loaded object still keeps the name it was written with.
  ObjectBase* basalt = opened->LoadAsset("Basalt", preloadLists);
  ASSERT_NE(basalt, nullptr);
  EXPECT_STREQ(basalt->GetName(), "Basalt");
  ClassIdAssetFilter entities(1);
  EXPECT_NE(opened->LoadAsset("LANTERN", entities), nullptr);
  // The level is missing from the container but can be reached as a stream under its path in the
  // folder.
  EXPECT_TRUE(store_->HasStream("levels/quarry.level"));
  UnloadBundleFiles(opened, true);
}

TEST_F(ContentToolBundles, AFolderMainFileIsUsedAsItIsAndTwoAreRefused) {
  // The file's place at the top of the folder and its "pk-" name make it the main file, so the
  // tool does not make one.
  folder_.Write("source/pk-own", BuildFile(R"({"objects": [{"localId": 1, "class": "BundleAsset", "fields": {"name": "Own"}}]})"));
  const fs::path bundle = folder_.Path() / "own.bundle";
  LabeledString error;
  ASSERT_TRUE(PackBundleFolder(source_.string(), bundle.string(), BundleWriteOptions{}, "", error)) << error.CStr();
  std::string listing;
  ASSERT_TRUE(ListBundle(bundle.string(), listing, error));
  EXPECT_LT(listing.find("pk-own"), listing.find("assets/"));
  // With two candidates the tool does not choose by itself. Naming one of them, as the last call
  // does, settles it, even though that file holds no objects.
  folder_.Write("source/pk-other", BuildFile(R"({"objects": []})"));
  EXPECT_FALSE(PackBundleFolder(source_.string(), bundle.string(), BundleWriteOptions{}, "", error));
  EXPECT_NE(std::string(error.CStr()).find("more than one main file"), std::string::npos);
  EXPECT_TRUE(PackBundleFolder(source_.string(), bundle.string(), BundleWriteOptions{}, "pk-other", error))
      << error.CStr();
}

TEST_F(ContentToolBundles, UnpackingAnArchiveWithAClimbingNameWritesNothing) {
  // Written by hand: the writer itself refuses such names.
  std::vector<BundleContainedFile> files = {{"pk-main", BuildFile(kRocks)}, {"xx/escape", {1, 2, 3}}};
  // Plain and not compressed, so that the name can be found and changed directly in the archive's
  // bytes.
  std::vector<uint8_t> archive = WriteArchive(files, BundleWriteOptions{false, 3, 1, 1});
  const std::string name = "xx/escape";
  auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
  ASSERT_NE(at, archive.end());
  std::copy_n("../", 3, at);
  folder_.Write("escape.bundle", archive);
  // One folder deeper than needed: "../escape" would then land in "target", where the check below
  // looks for it.
  const fs::path target = folder_.Path() / "target" / "inner";
  LabeledString error;
  EXPECT_FALSE(UnpackBundle((folder_.Path() / "escape.bundle").string(), target.string(), error));
  EXPECT_FALSE(fs::exists(folder_.Path() / "target" / "escape"));
  // pk-main has a good name and comes before the bad one. Its absence shows that all names are
  // checked before the first file is written.
  EXPECT_FALSE(fs::exists(target / "pk-main"));
  std::string listing;
  // Listing writes no files, yet it refuses the same archive, since it too depends on a valid file
  // table.
  EXPECT_FALSE(ListBundle((folder_.Path() / "escape.bundle").string(), listing, error));
}

}  // namespace
}  // namespace orrery::content_tool_bundle_tests

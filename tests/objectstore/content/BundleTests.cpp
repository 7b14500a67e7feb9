// Bundles through the object store: a cave bundle shaped like real content
// (a main file whose BundleAsset names assets spread over two asset files,
// with preload ranges, duplicate names and an upper-case key, and a level
// file) is opened as a bundle file in place and from bytes in memory;
// assets load by name and type; the bundle unloads with and without its
// objects and opens again; bad bundle files are refused with one error each
// and leave nothing open.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "BundleTestSupport.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/BundleUnloading.h"

namespace orrery::bundle_tests {
namespace {

using bundle_test::BuildFile;
using bundle_test::ReportCapture;
using bundle_test::WriteArchive;
using store_test::ScratchDataFolder;
using store_test::StoreFixture;

// Used both as a filter for PreloadListAsset objects and as the class id in the main file's
// classVersions, so the two places have to agree.
constexpr int32_t kPreloadListClass = 150;
constexpr int32_t kEntityClass = 1;

// The start of this name marks the file as a bundle's main file: one damage case changes its first
// letter and expects a refusal. Its length of 17 characters also enters the byte offsets of the
// damage cases.
const char* const kMainName = "level-group-caves";

// The main file: its BundleAsset (local id 1) names the assets.
const char* const kMainDescription = R"({
  "externalFiles": [{"path": "assets/rocks"}, {"path": "assets/props"}],
  "objects": [{"localId": 1, "class": "BundleAsset", "fields": {"name": "Caves",
    "preloadTable": [{"file": "assets/rocks", "localId": 11}, {"file": "assets/rocks", "localId": 12}],
    "container": [
      {"first": "granite", "second": {"preloadIndex": 0, "preloadSize": 2, "asset": {"file": "assets/rocks", "localId": 10}}},
      {"first": "granite", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "assets/props", "localId": 20}}},
      {"first": "lantern", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "assets/props", "localId": 30}}},
      {"first": "Lantern", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "assets/props", "localId": 50}}}],
    "mainAsset": {"preloadIndex": 1, "preloadSize": 1, "asset": {"file": "assets/rocks", "localId": 10}},
    "scriptClasses": [{"className": "CaveLight", "namespaceName": "Caves", "assemblyName": "CaveScripts.dll", "checkValue": 77}],
    "classVersions": [{"classId": 150, "value": 3}, {"classId": 4, "value": 9}]}}]})";

// Object 10 refers to 11 and 12, which the container does not name. Whether those two are live
// therefore shows which preload range was followed.
const char* const kRocksDescription = R"({"objects": [
  {"localId": 10, "class": "PreloadListAsset", "fields": {"name": "Granite", "objects": [{"localId": 11}, {"localId": 12}]}},
  {"localId": 11, "class": "PreloadListAsset", "fields": {"name": "Granite dust"}},
  {"localId": 12, "class": "PreloadListAsset", "fields": {"name": "Granite chips"}}]})";

// Each entity is paired with a transform whose local id is one higher (20 and 21, 30 and 31, 50
// and 51), and the two refer to each other. Tests use this to ask for an entity's component by its
// own id.
const char* const kPropsDescription = R"({"objects": [
  {"localId": 20, "class": "EntityObject", "fields": {"name": "Granite", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 21}}]}},
  {"localId": 21, "class": "TransformComponent", "fields": {"owner": {"localId": 20}}},
  {"localId": 30, "class": "EntityObject", "fields": {"name": "Lantern", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 31}}]}},
  {"localId": 31, "class": "TransformComponent", "fields": {"owner": {"localId": 30}}},
  {"localId": 50, "class": "EntityObject", "fields": {"name": "Hidden lantern", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 51}}]}},
  {"localId": 51, "class": "TransformComponent", "fields": {"owner": {"localId": 50}}}]})";

const char* const kLevelDescription = R"({"objects": [
  {"localId": 40, "class": "EntityObject", "fields": {"name": "Cave floor", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 41}}]}},
  {"localId": 41, "class": "TransformComponent", "fields": {"owner": {"localId": 40}}}]})";

const char* const kContainedNames[] = {kMainName, "assets/props", "assets/rocks", "levels/caves.level"};

// The order matters to the damage cases: they expect the main file first in the archive's table,
// props second, rocks third and the level last. The main description can be swapped while the
// other three files stay the same.
std::vector<BundleContainedFile> CaveFiles(const char* mainDescription = kMainDescription) {
  return {{kMainName, BuildFile(mainDescription)},
          {"assets/props", BuildFile(kPropsDescription)},
          {"assets/rocks", BuildFile(kRocksDescription)},
          {"levels/caves.level", BuildFile(kLevelDescription)}};
}

class BundleFixture : public StoreFixture {
 protected:
  // The services are set through a free function and not on the fixture, so they are put back to
  // their defaults here; otherwise the version hooks of one test would still judge the bundles of
  // the next.
  void TearDown() override {
    SetBundleServices(BundleServices{});
    StoreFixture::TearDown();
  }
  void WriteBundle(const std::string& name, const std::vector<uint8_t>& bytes) { folder_.Write(name, bytes); }
  bool AnyContainedFileOpen() {
    for (const char* name : kContainedNames)
      if (store_->IsFileOpen(name)) return true;
    return false;
  }
  // Looks the object up without loading it, so null means it is not live. ResolveHandle, used
  // further down, loads the object from its file instead.
  ObjectBase* Live(const char* file, int32_t localId) { return FindObjectByIdLocked(IdOf(file, localId)); }
};

TEST_F(BundleFixture, ABundleFileOpensInPlaceAndItsAssetsLoadByNameAndType) {
  // The first option is false for an archive that is opened in place and true for one fed to a
  // streamed reader. The 3 is the format version and the 2 the number of levels.
  WriteBundle("caves.bundle", WriteArchive(CaveFiles(), BundleWriteOptions{false, 3, 2, 1}));
  ReportCapture reports;
  BundleAsset* bundle = CreateBundleFromFile("caves.bundle");
  ASSERT_NE(bundle, nullptr) << reports.All();
  EXPECT_TRUE(reports.Errors().empty()) << reports.All();
  EXPECT_STREQ(bundle->GetName(), "Caves");
  ASSERT_NE(bundle->GetBundleFileList(), nullptr);
  EXPECT_EQ(bundle->GetBundleFileList()->size(), 4u);
  for (const char* name : kContainedNames) EXPECT_TRUE(store_->IsFileOpen(name)) << name;
  // The level is a stream of the object store now.
  EXPECT_TRUE(store_->HasStream("levels/caves.level"));

  // Keys in byte order; lookups lower-case the name.
  const BundleAsset::Container& container = bundle->GetContainer();
  ASSERT_EQ(container.size(), 4u);
  // 'L' is byte 76 and 'g' is byte 103, so the upper-case key sorts first. The two "granite"
  // elements keep their stored order behind it, with the one from assets/rocks ahead of the one
  // from assets/props.
  EXPECT_EQ(container[0].first, "Lantern");
  EXPECT_EQ(container[1].first, "granite");
  EXPECT_TRUE(bundle->ContainsName("GRANITE"));
  EXPECT_FALSE(bundle->ContainsName("basalt"));

  // The main asset after its preload range {1, 1}: chips, not dust.
  ObjectBase* main = bundle->GetMainAsset();
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(main->GetName(), "Granite");
  // Index 1 with size 1 selects only the second preload entry, local id 12. Object 11 stays
  // unloaded although Granite's own list refers to it, so a reference alone does not bring its
  // target in.
  EXPECT_NE(Live("assets/rocks", 12), nullptr);
  EXPECT_EQ(Live("assets/rocks", 11), nullptr);

  // Two elements named "granite": the first whose asset, or entity
  // component, is of the type.
  ClassIdAssetFilter preloadLists(kPreloadListClass);
  ClassIdAssetFilter transforms(TransformComponent::kClassId);
  ClassIdAssetFilter entities(kEntityClass);
  EXPECT_EQ(bundle->LoadAsset("Granite", preloadLists), main);
  EXPECT_NE(Live("assets/rocks", 11), nullptr);  // its preload range {0, 2}
  // The first "granite" is a preload list, so the search passes on to the second, entity 20. The
  // filter matches its component, and it is the component 21 that comes back, not the entity.
  ObjectBase* transform = bundle->LoadAsset("GRANITE", transforms);
  ASSERT_NE(transform, nullptr);
  EXPECT_EQ(transform->GetInstanceId(), IdOf("assets/props", 21));
  // "Lantern" is stored upper-case: never found; "lantern" is.
  ObjectBase* lantern = bundle->LoadAsset("Lantern", entities);
  ASSERT_NE(lantern, nullptr);
  // The name shows which element was taken: the lower-case key leads to object 30, "Lantern",
  // while the upper-case key would have led to object 50, "Hidden lantern".
  EXPECT_STREQ(lantern->GetName(), "Lantern");
  EXPECT_EQ(bundle->LoadAsset("basalt", entities), nullptr);

  std::vector<ObjectBase*> all;
  // Walks the container in key order without a name lookup, so the element under the upper-case
  // key is reached here. The entities are 50, 20 and 30; the rocks element is filtered out.
  bundle->LoadAllAssets(entities, all);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0]->GetName(), "Hidden lantern");  // the "Lantern" key comes first
  std::vector<ObjectBase*> lists;
  bundle->LoadAllAssets(preloadLists, lists);
  // Objects 11 and 12 are live preload lists too, but the container does not name them, so only
  // object 10 counts.
  ASSERT_EQ(lists.size(), 1u);

  // Opened twice: the second is refused, and the first stays whole.
  const size_t open = store_->GetOpenFileCount();
  EXPECT_EQ(CreateBundleFromFile("caves.bundle"), nullptr);
  EXPECT_TRUE(reports.ErrorsContain("is open already")) << reports.All();
  // An equal count shows that the refused attempt neither left a file open nor closed one
  // belonging to the first bundle.
  EXPECT_EQ(store_->GetOpenFileCount(), open);

  // The ids are copied first because the unload destroys both objects, after which their pointers
  // must not be read.
  const InstanceId granite = main->GetInstanceId();
  const InstanceId bundleId = bundle->GetInstanceId();
  UnloadBundleFiles(bundle, true);
  EXPECT_EQ(FindObjectByIdLocked(granite), nullptr);
  EXPECT_EQ(FindObjectByIdLocked(bundleId), nullptr);
  EXPECT_FALSE(AnyContainedFileOpen());
}

TEST_F(BundleFixture, UnloadingWithoutTheObjectsKeepsThemLiveButUnmappedAndTheBundleOpensAgain) {
  WriteBundle("caves.bundle", WriteArchive(CaveFiles(), BundleWriteOptions{false, 3, 1, 1}));
  BundleAsset* bundle = CreateBundleFromFile("caves.bundle");
  ASSERT_NE(bundle, nullptr);
  ClassIdAssetFilter entities(kEntityClass);
  ObjectBase* lantern = bundle->LoadAsset("lantern", entities);
  ASSERT_NE(lantern, nullptr);
  const InstanceId lanternId = lantern->GetInstanceId();
  EXPECT_FALSE(store_->DescribeObjectFile(lanternId).Empty());

  UnloadBundleFiles(bundle, false);
  EXPECT_FALSE(AnyContainedFileOpen());
  // The lantern lives on, no longer tied to its file.
  ASSERT_EQ(FindObjectByIdLocked(lanternId), lantern);
  EXPECT_TRUE(store_->DescribeObjectFile(lanternId).Empty());
  // The unload has left these objects alive and the bundle no longer answers for them, so the test
  // hands them to the fixture.
  Own(lantern);
  Own(FindObjectByIdLocked(IdOf("assets/props", 31)));

  // Nothing of the first opening is in the way of a second.
  bundle = CreateBundleFromFile("caves.bundle");
  ASSERT_NE(bundle, nullptr);
  ObjectBase* again = bundle->LoadAsset("lantern", entities);
  ASSERT_NE(again, nullptr);
  // The first lantern is still live but cut off from its file, so the second opening has to read a
  // new object instead of finding the old one.
  EXPECT_NE(again, lantern);
  UnloadBundleFiles(bundle, true);
  // Destroying the second bundle's objects must pass over the first lantern, which was unmapped by
  // the earlier unload.
  EXPECT_EQ(FindObjectByIdLocked(lanternId), lantern);
}

TEST_F(BundleFixture, ALevelReadInOneBlockGoesWithTheBundleOrStaysUnmapped) {
  WriteBundle("caves.bundle", WriteArchive(CaveFiles(), BundleWriteOptions{false, 3, 1, 1}));
  // Both rounds open the same bundle file, so the second round also depends on the first unload
  // having closed everything.
  for (bool destroy : {true, false}) {
    BundleAsset* bundle = CreateBundleFromFile("caves.bundle");
    ASSERT_NE(bundle, nullptr);
    // The level as a level load reads it: the whole file in one id block.
    InstanceId ids[2] = {};
    // Runs parallel to ids: ids[0] receives the entity's instance id and ids[1] its transform's.
    const int32_t localIds[2] = {40, 41};
    store_->Lock();
    // The read runs between Lock and Unlock and returns 0 on success. The objects are looked up
    // only after IntegratePendingObjects, which is called once the lock is released.
    ASSERT_EQ(store_->LoadFileObjects("levels/caves.level", localIds, ids, 2, true, nullptr), 0);
    store_->Unlock();
    store_->IntegratePendingObjects();
    ObjectBase* floor = FindObjectByIdLocked(ids[0]);
    ASSERT_NE(floor, nullptr);
    EXPECT_STREQ(floor->GetName(), "Cave floor");
    EXPECT_EQ(store_->DescribeObjectFile(ids[0]), "levels/caves.level");
    UnloadBundleFiles(bundle, destroy);
    if (destroy) {
      EXPECT_EQ(FindObjectByIdLocked(ids[0]), nullptr);
      EXPECT_EQ(FindObjectByIdLocked(ids[1]), nullptr);
    } else {
      EXPECT_EQ(FindObjectByIdLocked(ids[0]), floor);
      EXPECT_TRUE(store_->DescribeObjectFile(ids[0]).Empty());
      Own(floor);
      Own(FindObjectByIdLocked(ids[1]));
    }
  }
}

// The main file holds an object, but no BundleAsset. Opening still succeeds with a bundle made on
// the spot, which must carry the file list so that unloading it closes the contained files even
// though its container is empty.
TEST_F(BundleFixture, AMainFileWithoutABundleAssetGivesAnEmptyBundleMadeAtRunTime) {
  std::vector<BundleContainedFile> files = CaveFiles(R"({"objects": [
    {"localId": 5, "class": "PreloadListAsset", "fields": {"name": "Not a bundle"}}]})");
  WriteBundle("plain.bundle", WriteArchive(files, BundleWriteOptions{false, 3, 1, 1}));
  BundleAsset* bundle = CreateBundleFromFile("plain.bundle");
  ASSERT_NE(bundle, nullptr);
  EXPECT_LT(bundle->GetInstanceId(), 0);  // a run-time id
  EXPECT_TRUE(bundle->GetContainer().empty());
  EXPECT_EQ(bundle->GetObjectFlags(), BundleAsset::kBundleObjectFlags);
  EXPECT_TRUE(store_->IsFileOpen("levels/caves.level"));
  UnloadBundleFiles(bundle, true);
  EXPECT_FALSE(AnyContainedFileOpen());
}

// Stands in for the player's class table. The result 0 means the class is unknown, which is not a
// mismatch. Class 150 gives 4 against the bundle's 3, and the transform class gives 9 on both
// sides.
uint32_t PlayerValueOfCastClasses(int32_t classId) {
  if (classId == kPreloadListClass) return 4;  // the bundle has 3
  if (classId == TransformComponent::kClassId) return 9;  // the same
  return 0;
}

// The return value tells whether the player knows the script; the check value itself goes out
// through the reference and is left untouched when the answer is false.
bool PlayerScriptValue(const LabeledString& className, const LabeledString&, const LabeledString&, uint32_t& value) {
  if (className != "CaveLight") return false;
  value = 78;  // the bundle has 77
  return true;
}

TEST_F(BundleFixture, DifferentClassAndScriptVersionsWarnPerMismatchRefuseAndUnloadTheBundle) {
  WriteBundle("caves.bundle", WriteArchive(CaveFiles(), BundleWriteOptions{false, 3, 1, 1}));
  BundleServices services;
  services.playerClassValue = &PlayerValueOfCastClasses;
  services.scriptCheckValue = &PlayerScriptValue;
  SetBundleServices(services);
  ReportCapture reports;
  EXPECT_EQ(CreateBundleFromFile("caves.bundle"), nullptr);
  // One warning comes from class 150 (4 against 3) and one from the script (78 against 77); class
  // 4 agrees and stays silent.
  ASSERT_EQ(reports.Warnings().size(), 2u) << reports.All();
  EXPECT_TRUE(reports.WarningsContain("PreloadListAsset has version 4 in this player, but 3")) << reports.All();
  EXPECT_TRUE(reports.WarningsContain("Caves.CaveLight has check value 78")) << reports.All();
  // One closing error for the classes and one for the scripts: the script comparison still runs
  // after the class comparison has failed, so a single attempt reports both.
  ASSERT_EQ(reports.Errors().size(), 2u) << reports.All();
  EXPECT_TRUE(reports.ErrorsContain("other versions of the player's classes"));
  EXPECT_TRUE(reports.ErrorsContain("other versions of the content's scripts"));
  EXPECT_FALSE(AnyContainedFileOpen());

  // A class the player does not know is no mismatch.
  services.playerClassValue = [](int32_t classId) -> uint32_t { return classId == 4 ? 9u : 0u; };
  // Without a script hook the stored check value 77 is not held against the bundle, and the class
  // hook now returns 0 for class 150, so the same file opens.
  services.scriptCheckValue = nullptr;
  SetBundleServices(services);
  BundleAsset* bundle = CreateBundleFromFile("caves.bundle");
  ASSERT_NE(bundle, nullptr);
  UnloadBundleFiles(bundle, true);
}

// --- Bad bundle files ---

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  // Writes the highest byte first, as the archive header stores its words: the value 2 at offset 9
  // becomes the bytes 0, 0, 0, 2 in positions 9 to 12.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// One way to damage a bundle: the name becomes the test's suffix, the function edits the finished
// archive's bytes, and the error is text that at least one report must contain.
struct BadFileCase {
  const char* name;
  void (*damage)(std::vector<uint8_t>& bundle);
  const char* error;
  // Reports: one about the bundle, and one more when the object store
  // refuses a contained file itself.
  size_t reports = 1;
};

// One level, version 3: the header's words end at byte 59, padded to 60;
// the table follows.
constexpr size_t kHeaderSize = 60;

class BadBundleFiles : public BundleFixture, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadBundleFiles, AreRefusedWithOneErrorNamingThemAndLeaveNothingOpen) {
  std::vector<uint8_t> bytes = WriteArchive(CaveFiles(), BundleWriteOptions{false, 3, 1, 1});
  GetParam().damage(bytes);
  WriteBundle("bad.bundle", bytes);
  const size_t open = store_->GetOpenFileCount();
  {
    ReportCapture reports;
    EXPECT_EQ(CreateBundleFromFile("bad.bundle"), nullptr);
    // An ASSERT, because back() on the next line needs at least one error. When there are two, the
    // object store's own report comes first and the last one names the bundle.
    ASSERT_EQ(reports.Errors().size(), GetParam().reports) << reports.All();
    EXPECT_NE(reports.Errors().back().find("bad.bundle"), std::string::npos) << reports.All();
    EXPECT_TRUE(reports.ErrorsContain(GetParam().error)) << reports.All();
  }
  // The damage may be found only after some contained files were opened, so the count must have
  // returned to its earlier value.
  EXPECT_EQ(store_->GetOpenFileCount(), open);
  EXPECT_FALSE(AnyContainedFileOpen());
  // The good bundle still opens afterwards.
  WriteBundle("good.bundle", WriteArchive(CaveFiles(), BundleWriteOptions{false, 3, 1, 1}));
  BundleAsset* bundle = CreateBundleFromFile("good.bundle");
  ASSERT_NE(bundle, nullptr);
  UnloadBundleFiles(bundle, true);
}

// Offsets into the table follow from its layout. The file count sits at 60 and the main file's
// name at 64; that name takes 17 characters and a NUL, so its offset word is at 82. Two words
// later, at 90, the second name "assets/props" begins, which is kHeaderSize + 4 + 17 + 9. Before
// the table, the eight signature characters and their NUL put the version word at 9, and the last
// header word is at 55.
INSTANTIATE_TEST_SUITE_P(
    Damage, BadBundleFiles,
    ::testing::Values(
        BadFileCase{"FortyTwoBytes", [](std::vector<uint8_t>& b) { b.resize(42); }, "too short"},
        BadFileCase{"Empty", [](std::vector<uint8_t>& b) { b.clear(); }, "too short"},
        BadFileCase{"CompressedSignature", [](std::vector<uint8_t>& b) { b[7] = 'Z'; }, "signature 'OrrPackZ'"},
        BadFileCase{"SignatureWithoutItsNul", [](std::vector<uint8_t>& b) { std::memset(b.data(), 'A', 43); },
                    "signature"},
        BadFileCase{"VersionTwo", [](std::vector<uint8_t>& b) { PutWord(b, 9, 2); }, "version 2"},
        BadFileCase{"HeaderSizePastTheFile", [](std::vector<uint8_t>& b) { PutWord(b, 31, 0x7FFFFFF0); },
                    "header size"},
        BadFileCase{"HeaderSizeInsideThePrefix", [](std::vector<uint8_t>& b) { PutWord(b, 31, 20); }, "header size"},
        BadFileCase{"LevelsPastTheHeader", [](std::vector<uint8_t>& b) { PutWord(b, 39, 0x20000000); }, "levels"},
        BadFileCase{"FileTablePastTheFile",
                    [](std::vector<uint8_t>& b) { PutWord(b, 55, 0x7FFFFFF0); }, "past the end"},
        BadFileCase{"FileCountPastItsBytes", [](std::vector<uint8_t>& b) { PutWord(b, kHeaderSize, 0x0FFFFFFF); },
                    "file table"},
        BadFileCase{"FileOffsetPastTheFile",
                    [](std::vector<uint8_t>& b) { PutWord(b, kHeaderSize + 4 + std::strlen(kMainName) + 1, 0x70000000); },
                    "outside"},
        BadFileCase{"FileNameClimbsOut",
                    [](std::vector<uint8_t>& b) {
                      // "assets/props" becomes "../ets/props".
                      std::memcpy(b.data() + kHeaderSize + 4 + std::strlen(kMainName) + 9, "../", 3);
                    },
                    "'..'"},
        BadFileCase{"FileNameAbsolute",
                    [](std::vector<uint8_t>& b) { b[kHeaderSize + 4 + std::strlen(kMainName) + 9] = '/'; },
                    "absolute"},
        BadFileCase{"MainFileWithoutPrefix", [](std::vector<uint8_t>& b) { b[kHeaderSize + 4] = 'X'; },
                    "not a bundle's main file"},
        BadFileCase{"TwoFilesOfOneName",
                    [](std::vector<uint8_t>& b) {
                      // "assets/rocks" becomes "assets/props".
                      const size_t at = kHeaderSize + 4 + std::strlen(kMainName) + 9 + 13 + 8 + 7;
                      // The second name starts at 90 and takes 13 bytes with its NUL, and 8 bytes
                      // of words follow, so the third name starts at 111. Skipping "assets/" gives
                      // 118. Both words have five letters, so nothing behind them moves.
                      std::memcpy(b.data() + at, "props", 5);
                    },
                    "given to two files"},
        BadFileCase{"ContainedFileDamaged",
                    [](std::vector<uint8_t>& b) {
                      // The level file's own header claims far more bytes
                      // than the bundle holds: the object store refuses it
                      // (and says so), then the bundle is refused.
                      std::vector<ArchiveFileTableEntry> table;
                      LabeledString error;
                      // The place of the level file depends on the sizes of the files before it,
                      // so it is read from the table instead of being computed. The level is the
                      // last entry because CaveFiles lists it last.
                      ASSERT_TRUE(ParseArchiveFileTable(b.data() + kHeaderSize, b.size() - kHeaderSize, UINT32_MAX,
                                                        table, error));
                      // Offsets in the table count from the end of the header, hence the added
                      // kHeaderSize; the further 4 skips the first word of the level file itself.
                      PutWord(b, kHeaderSize + table.back().offset + 4, 0x7FFFFFF0);
                    },
                    "levels/caves.level", 2}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

TEST_F(BundleFixture, AMissingBundleFileIsReportedOnce) {
  ReportCapture reports;
  EXPECT_EQ(CreateBundleFromFile("nowhere.bundle"), nullptr);
  EXPECT_EQ(reports.Errors().size(), 1u) << reports.All();
}

// --- Streamed archives and bytes in memory ---

TEST_F(BundleFixture, AStreamedArchiveGivesTheSameBundleTwiceAndItsFilesLiveInMemory) {
  const std::vector<uint8_t> archive = WriteArchive(CaveFiles(), BundleWriteOptions{true, 3, 2, 1});
  StreamedArchiveReader* reader = StreamedArchiveReader::Construct(nullptr, 0, 0);
  // A constructed reader starts without a reference, so the test takes the first one here. The
  // bundle takes the second, which gives the count of 2 checked below.
  reader->Retain();
  std::thread producer = bundle_test::FeedInPieces(reader, archive, 21, 5000);
  // The feeding thread holds the archive by reference, so it has to be joined before the vector
  // goes. Joining only means that every piece was handed over; WaitUntilConsumed then waits for
  // the reader to work through them.
  producer.join();
  reader->WaitUntilConsumed();
  BundleAsset* bundle = CreateBundleFromArchive(reader, "a download");
  ASSERT_NE(bundle, nullptr);
  // A second call on the same reader returns the existing bundle and takes no further reference,
  // as the count shows.
  EXPECT_EQ(CreateBundleFromArchive(reader, "a download"), bundle);
  EXPECT_EQ(bundle->GetArchiveReader(), reader);
  EXPECT_EQ(reader->GetReferenceCount(), 2);
  // The creator lets go; the bundle keeps the memory its files live in.
  reader->Release();
  ClassIdAssetFilter transforms(TransformComponent::kClassId);
  ObjectBase* transform = bundle->LoadAsset("lantern", transforms);
  ASSERT_NE(transform, nullptr);
  EXPECT_EQ(transform->GetInstanceId(), IdOf("assets/props", 31));
  UnloadBundleFiles(bundle, true);
  EXPECT_FALSE(AnyContainedFileOpen());
}

TEST_F(BundleFixture, AReaderStillReadingOrFailedGivesNoBundle) {
  const std::vector<uint8_t> archive = WriteArchive(CaveFiles(), BundleWriteOptions{true, 3, 1, 1});
  // The last argument is the checksum the data must have. The archive itself is whole, so this
  // wrong value is the only cause of the failure below.
  StreamedArchiveReader* reader = StreamedArchiveReader::Construct(nullptr, 0, 0xDEADBEEF);
  reader->Retain();
  ReportCapture reports;
  EXPECT_EQ(CreateBundleFromArchive(nullptr, "nothing"), nullptr);
  // Nothing has been appended yet, so there is no bundle to make, but the reader is not harmed: it
  // goes on to take its data afterwards.
  EXPECT_EQ(CreateBundleFromArchive(reader, "half a download"), nullptr);  // no stage yet
  reader->AppendData(archive.data(), static_cast<uint32_t>(archive.size()), true);
  reader->WaitUntilConsumed();
  EXPECT_TRUE(reader->HasFailed());  // the checksum differs
  EXPECT_EQ(CreateBundleFromArchive(reader, "a damaged download"), nullptr);
  EXPECT_TRUE(reports.ErrorsContain("a damaged download")) << reports.All();
  EXPECT_FALSE(AnyContainedFileOpen());
  reader->Release();
}

TEST_F(BundleFixture, BytesInMemoryBecomeABundleThroughARequest) {
  // Version 2 is accepted on this path, whereas a bundle file opened in place is refused for it.
  const std::vector<uint8_t> archive = WriteArchive(CaveFiles(), BundleWriteOptions{true, 2, 1, 1});
  // Without a loader the request runs at once on this thread.
  BundleFromMemoryRequest* request =
      BundleFromMemoryRequest::Create(archive.data(), static_cast<uint32_t>(archive.size()));
  ASSERT_TRUE(request->IsDone());
  EXPECT_EQ(request->GetProgress(), 1.0f);
  // The request gives out the bundle's id and not a pointer, so the bundle is looked up by that
  // id.
  BundleAsset* bundle = ResolveBundleAsset(request->GetBundleId());
  ASSERT_NE(bundle, nullptr);
  EXPECT_STREQ(bundle->GetName(), "Caves");
  // The bytes were copied: the caller's buffer may go.
  request->Release();
  ClassIdAssetFilter preloadLists(kPreloadListClass);
  EXPECT_NE(bundle->LoadAsset("granite", preloadLists), nullptr);
  UnloadBundleFiles(bundle, true);

  // Bytes that are no archive: done at once, progress 1, no bundle.
  ReportCapture reports;
  const uint8_t notAnArchive[] = "GIF89a and so on";
  BundleFromMemoryRequest* refused = BundleFromMemoryRequest::Create(notAnArchive, sizeof(notAnArchive));
  EXPECT_TRUE(refused->IsDone());
  EXPECT_EQ(refused->GetProgress(), 1.0f);
  // A finished request is not a successful one: failure also ends with done and progress 1, and
  // only the id 0 tells the caller that there is no bundle.
  EXPECT_EQ(refused->GetBundleId(), 0);
  EXPECT_EQ(reports.Errors().size(), 1u);
  refused->Release();
  // The first 20 bytes begin like an archive and then stop. The request must still finish instead
  // of waiting for the rest.
  BundleFromMemoryRequest* cut = BundleFromMemoryRequest::Create(archive.data(), 20);
  EXPECT_TRUE(cut->IsDone());
  EXPECT_EQ(cut->GetBundleId(), 0);
  cut->Release();
  BundleFromMemoryRequest* none = BundleFromMemoryRequest::Create(nullptr, 0);
  EXPECT_TRUE(none->IsDone());
  none->Release();
}

// --- The stored form ---

TEST_F(BundleFixture, TheStoredFormReadsTheSameInBothByteOrdersAndByName) {
  struct Form {
    const char* name;
    int32_t bigEndian;
    int32_t layouts;
  };
  for (const Form& form : {Form{"little", 0, 1}, Form{"big", 1, 1}, Form{"big without layouts", 1, 0}}) {
    ContentBuildOverrides overrides;
    overrides.bigEndian = form.bigEndian;
    overrides.writeLayouts = form.layouts;
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(kMainDescription, overrides, bytes, error)) << error.CStr();
    // The two flags go into the name ("main-01", "main-11", "main-10"), so each form is a file of
    // its own and the store cannot answer with an object read from an earlier one.
    const std::string fileName = std::string("main-") + std::to_string(form.bigEndian) + std::to_string(form.layouts);
    folder_.Write(fileName, bytes);
    auto* bundle = Own<BundleAsset>(ResolveHandle(IdOf(fileName.c_str(), 1)));
    ASSERT_NE(bundle, nullptr) << form.name;
    ASSERT_EQ(bundle->GetContainer().size(), 4u) << form.name;
    EXPECT_EQ(bundle->GetContainer()[1].second.preloadSize, 2);
    // This test never writes assets/rocks: a reference receives its instance id without its file
    // being opened, and the id equals the one IdOf gives for the same file and local id.
    EXPECT_EQ(bundle->GetContainer()[1].second.asset.instanceId, IdOf("assets/rocks", 10));
    EXPECT_EQ(bundle->GetMainAssetInfo().preloadIndex, 1);
    ASSERT_EQ(bundle->GetPreloadTable().size(), 2u);
    EXPECT_EQ(bundle->GetPreloadTable()[1].instanceId, IdOf("assets/rocks", 12));
    ASSERT_EQ(bundle->GetScriptClasses().size(), 1u);
    EXPECT_EQ(bundle->GetScriptClasses()[0].assemblyName, "CaveScripts.dll");
    EXPECT_EQ(bundle->GetScriptClasses()[0].checkValue, 77u);
    ASSERT_EQ(bundle->GetClassVersions().size(), 2u);
    EXPECT_EQ(bundle->GetClassVersions()[1].value, 9u);
  }
}

// The file carries its own layout for type 142, where a container element holds a bare link
// instead of a preload range with an asset. Reading by name has to place that link in the asset
// field and leave the index and size at 0.
TEST_F(BundleFixture, AVersionOneBundleReadByNameHasEmptyPreloadRanges) {
  folder_.Write("old-main", BuildFile(R"json({
    "externalFiles": [{"path": "assets/rocks"}],
    "fieldLayouts": [{"typeId": 142, "layout": {"field": "object", "type": "BundleAsset", "version": 1, "children": [
      {"field": "name", "type": "String", "alignAfter": true},
      {"field": "container", "type": "Vector", "element": {"type": "BundledName", "children": [
        {"field": "first", "type": "String"}, {"field": "second", "type": "Link(ObjectBase)"}]}},
      {"field": "mainAsset", "type": "Link(ObjectBase)"}]}}],
    "objects": [{"localId": 1, "class": "BundleAsset", "typeId": 142, "fields": {"name": "Old caves",
      "container": [{"first": "granite", "second": {"file": "assets/rocks", "localId": 10}},
                    {"first": "dust", "second": {"file": "assets/rocks", "localId": 11}}],
      "mainAsset": {"file": "assets/rocks", "localId": 12}}}]})json"));
  folder_.Write("assets/rocks", BuildFile(kRocksDescription));
  auto* bundle = Own<BundleAsset>(ResolveHandle(IdOf("old-main", 1)));
  ASSERT_NE(bundle, nullptr);
  EXPECT_STREQ(bundle->GetName(), "Old caves");
  ASSERT_EQ(bundle->GetContainer().size(), 2u);
  EXPECT_EQ(bundle->GetContainer()[0].first, "dust");  // sorted
  EXPECT_EQ(bundle->GetContainer()[0].second.preloadIndex, 0);
  EXPECT_EQ(bundle->GetContainer()[0].second.preloadSize, 0);
  EXPECT_EQ(bundle->GetContainer()[0].second.asset.instanceId, IdOf("assets/rocks", 11));
  EXPECT_EQ(bundle->GetMainAssetInfo().asset.instanceId, IdOf("assets/rocks", 12));
  EXPECT_EQ(bundle->GetMainAssetInfo().preloadSize, 0);
  EXPECT_TRUE(bundle->GetPreloadTable().empty());
  ClassIdAssetFilter preloadLists(kPreloadListClass);
  // The main file was read as a plain file and not opened as a bundle, so there is no
  // UnloadBundleFiles to clean up and the loaded asset goes to the fixture.
  ObjectBase* granite = Own(bundle->LoadAsset("granite", preloadLists));
  ASSERT_NE(granite, nullptr);
  EXPECT_EQ(Live("assets/rocks", 11), nullptr);  // no preload range, nothing else loaded
}

// Shifts ids by a fixed amount, so a remapped field is easy to tell from an untouched one, and
// counts its calls to show how many references were visited. The null id 0 stays 0 but is counted
// as well.
class CountingRemap final : public ReferenceRemapFunctor {
 public:
  InstanceId Remap(InstanceId id, uint32_t) override {
    ++count;
    return id == 0 ? 0 : id + 1000000;
  }
  int count = 0;
};

TEST_F(BundleFixture, ARemapWithWriteBackChangesTheIdsOfTheTablesAndTheNameMaps) {
  folder_.Write("main", BuildFile(kMainDescription));
  auto* bundle = Own<BundleAsset>(ResolveHandle(IdOf("main", 1)));
  ASSERT_NE(bundle, nullptr);
  const InstanceId granite = IdOf("assets/rocks", 10);
  CountingRemap functor;
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&functor);
  bundle->TransferRemap(remapper);
  // Two preload entries, four container elements and the main asset. The script classes and class
  // versions hold no references and add nothing.
  EXPECT_EQ(functor.count, 2 + 4 + 1);
  EXPECT_EQ(bundle->GetPreloadTable()[0].instanceId, IdOf("assets/rocks", 11) + 1000000);
  EXPECT_EQ(bundle->GetContainer()[1].second.asset.instanceId, granite + 1000000);
  EXPECT_EQ(bundle->GetMainAssetInfo().asset.instanceId, granite + 1000000);

  auto* manager = Own<BundleManager>(ProduceObject(ProduceObjectRequest{BundleManager::kClassId}));
  ASSERT_NE(manager, nullptr);
  manager->SetNameEntry("granite", ObjectRef(granite));
  DependencyRecord record;
  record.asset = ObjectRef(granite);
  // The id need not belong to a real object, since remapping only rewrites numbers.
  record.dependencies.push_back(ObjectRef(granite + 2));
  manager->AddDependencyRecord(std::move(record));
  CountingRemap managerFunctor;
  ReferenceRemapper managerRemapper(0, true);
  managerRemapper.SetFunctor(&managerFunctor);
  manager->TransferRemap(managerRemapper);
  // One call each for the name entry, the record's asset and its single dependency.
  EXPECT_EQ(managerFunctor.count, 3);
  EXPECT_EQ(manager->Find("GRANITE")->second.instanceId, granite + 1000000);
  EXPECT_EQ(manager->GetDependencyRecords()[0].dependencies[0].instanceId, granite + 2 + 1000000);
}

TEST_F(BundleFixture, TheBundleManagerLoadsDependenciesDepthFirstOnceEachAlsoAroundACycle) {
  folder_.Write("assets/rocks", BuildFile(kRocksDescription));
  const InstanceId granite = IdOf("assets/rocks", 10);
  const InstanceId dust = IdOf("assets/rocks", 11);
  const InstanceId chips = IdOf("assets/rocks", 12);
  folder_.Write("managers", BuildFile(R"({"externalFiles": [{"path": "assets/rocks"}], "objects": [
    {"localId": 15, "class": "BundleManager", "fields": {
      "nameMap": [{"first": "rocks/granite", "second": {"file": "assets/rocks", "localId": 10}}],
      "dependencyRecords": [
        {"asset": {"file": "assets/rocks", "localId": 12}, "dependencies": [{"file": "assets/rocks", "localId": 10}]},
        {"asset": {"file": "assets/rocks", "localId": 10}, "dependencies": [{"file": "assets/rocks", "localId": 11}, {"file": "assets/rocks", "localId": 12}]},
        {"asset": {"file": "assets/rocks", "localId": 11}, "dependencies": [{"file": "assets/rocks", "localId": 12}]}]}}]})"));
  auto* manager = Own<BundleManager>(ResolveHandle(IdOf("managers", 15)));
  ASSERT_NE(manager, nullptr);
  // Sorted by asset id after the read.
  ASSERT_EQ(manager->GetDependencyRecords().size(), 3u);
  // The file lists the records for 12, 10 and 11; after the read they stand in the order of their
  // asset ids, with granite first and chips last.
  EXPECT_EQ(manager->GetDependencyRecords()[0].asset.instanceId, granite);
  EXPECT_EQ(manager->GetDependencyRecords()[2].asset.instanceId, chips);
  EXPECT_NE(manager->Find("Rocks/Granite"), manager->GetNameMap().end());
  EXPECT_EQ(manager->Find("rocks/basalt"), manager->GetNameMap().end());
  // Reading the manager with its references loads none of the assets; that happens only through
  // LoadDependencies.
  EXPECT_EQ(Live("assets/rocks", 11), nullptr);
  // Granite leads to dust, dust to chips, and chips back to granite. The walk has to remember what
  // it has visited, or it would never end; it also meets chips a second time, straight from
  // granite's own record.
  manager->LoadDependencies(granite);  // 10 -> 11 -> 12 -> 10: a cycle
  EXPECT_NE(FindObjectByIdLocked(dust), nullptr);
  EXPECT_NE(FindObjectByIdLocked(chips), nullptr);
  for (InstanceId id : {granite, dust, chips}) Own(FindObjectByIdLocked(id));
}

}  // namespace
}  // namespace orrery::bundle_tests

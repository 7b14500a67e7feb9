// Generated textures loaded by the player's object store from files the
// content tool builds: stored pixels shown at once and dropped, shown again
// after a re-upload (re-read from the file and uploaded), and stored pixels
// that cannot be shown refused with one report naming the file and the
// texture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchivePathHook.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ReportCapture.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/TextureFormat.h"

namespace orrery::procedural_test::generated_texture_file_tests {
namespace {

using orrery::testing::ReportCapture;

// Recording device that also keeps the pixels of each 2D texture upload, so tests can compare what
// was sent and count how often.
class LoadDevice : public orrery::testing::RecordingRenderDevice {
 public:
  void LoadTexture2DData(int32_t, int32_t, const void* data, int32_t size, int32_t width, int32_t, int32_t format,
                         int32_t, int32_t, int32_t, int32_t, int32_t) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The bytes are copied because the texture drops its stored pixels once they have been shown,
    // and the pointer would then no longer lead to them.
    loads.push_back({width, format, std::vector<uint8_t>(p, p + size)});
  }
  struct Load {
    int32_t width, format;
    std::vector<uint8_t> bytes;
  };
  std::vector<Load> loads;
};

// The archive path resolver is a plain function pointer and cannot carry the fixture, so the
// folder is reached through this static. SetUp fills it for each test.
std::string& FolderRoot() {
  static std::string root;
  return root;
}
// Places relative names in the test's folder, so "textures.assets" becomes
// "<root>/textures.assets", and leaves absolute paths alone. The check for an empty path comes
// before its first character is read.
LabeledString Resolve(const LabeledString& path) {
  if (!path.Empty() && path[0] == '/') return path;
  return LabeledString(std::string_view(FolderRoot() + "/" + std::string(path.View())));
}

// Sets up a folder, a recording device and a player object store for each test. Device,
// capabilities and path resolver are process-wide, so TearDown has to put each of them back or
// later tests would see them.
class TextureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("orrery-generated-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    FolderRoot() = root_.string();
    SetArchivePathResolver(&Resolve);
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // Saved before the two changes below, as TearDown restores the whole structure from this copy.
    savedCaps_ = caps;
    caps.maxTextureSize = 4096;
    caps.textureFormatSupport[kFormatARGB32] = 1;
    device_ = new LoadDevice;
    SetRenderDevice(device_);
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  // The order matters: objects first, then the store, then the device, which is uninstalled before
  // it is deleted so that the global pointer does not outlive it.
  void TearDown() override {
    // Every object loaded from the test's files goes (references loaded
    // through resolution included) before the store does.
    for (const char* file : {"textures.assets", "materials.assets"}) {
      std::set<InstanceId> ids;
      store_->CollectLiveObjectsOfFile(file, ids);
      owned_.insert(owned_.end(), ids.begin(), ids.end());
    }
    // An object loaded through Load is in the list already and is collected again as a live object
    // of its file. Sorting brings equal ids together so that unique can drop the repeats.
    std::sort(owned_.begin(), owned_.end());
    owned_.erase(std::unique(owned_.begin(), owned_.end()), owned_.end());
    for (InstanceId id : owned_) {
      // Looked up by id instead of a kept pointer, so an object that is already gone is simply
      // skipped.
      if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectAndFree(object);
    }
    delete store_;
    SetRenderDevice(nullptr);
    delete device_;
    GetGraphicsCapabilities() = savedCaps_;
    SetArchivePathResolver(nullptr);
    std::error_code error;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(root_, error);
  }
  // Builds a file from its description and writes it into the test's folder, where Resolve finds
  // it by the same name. A failed ASSERT ends only this helper; the caller continues and meets the
  // problem at its own checks.
  void WriteDescribed(const std::string& name, const std::string& description) {
    std::vector<uint8_t> bytes;
    LabeledString error;
    ASSERT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
    FILE* file = std::fopen((root_ / name).string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // Loads an object by file name and local id. It is recorded for TearDown before the class check,
  // so null for a wrong class does not lose it.
  GeneratedTexture* Load(const char* name, int32_t localId) {
    ObjectBase* object = store_->LoadObject(store_->InstanceIdForFileObject(name, localId));
    if (object == nullptr) return nullptr;
    owned_.push_back(object->GetInstanceId());
    return IsKindOf(object, GeneratedTexture::kClassId) ? static_cast<GeneratedTexture*>(object) : nullptr;
  }

  std::filesystem::path root_;
  LoadDevice* device_ = nullptr;
  PlayerObjectStoreManager* store_ = nullptr;
  std::vector<InstanceId> owned_;
  GraphicsCapabilities savedCaps_{};
};

// Three textures of 2 x 2 pixels at four bytes each, which takes 16 bytes. "shown" has exactly
// that; "short" has only 8; "deep" has 16 but claims 3 mips, where a 2 x 2 picture has just two
// levels, 2 x 2 and 1 x 1.
const char* const kTextures = R"({"objects": [
 {"localId": 1, "class": "GeneratedTexture", "fields": {"name": "shown", "formatChoice": 1,
   "storedPixels": "ff102030ff405060ff708090ffa0b0c0", "storedWidth": 2, "storedHeight": 2, "storedMipCount": 1,
   "storedFormat": 5}},
 {"localId": 2, "class": "GeneratedTexture", "fields": {"name": "short", "formatChoice": 1,
   "storedPixels": "ff102030ff405060", "storedWidth": 2, "storedHeight": 2, "storedMipCount": 1, "storedFormat": 5}},
 {"localId": 3, "class": "GeneratedTexture", "fields": {"name": "deep", "formatChoice": 1,
   "storedPixels": "ff102030ff405060ff708090ffa0b0c0", "storedWidth": 2, "storedHeight": 2, "storedMipCount": 3,
   "storedFormat": 5}}
]})";

TEST_F(TextureFiles, StoredPixelsShowAtLoadAndAgainAfterAReupload) {
  WriteDescribed("textures.assets", kTextures);
  GeneratedTexture* texture = Load("textures.assets", 1);
  ASSERT_NE(texture, nullptr);
  // The same order as the hex digits in the description: the pixels must reach the device without
  // any reordering.
  const std::vector<uint8_t> pixels = {0xFF, 0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60,
                                       0xFF, 0x70, 0x80, 0x90, 0xFF, 0xA0, 0xB0, 0xC0};
  ASSERT_EQ(device_->loads.size(), 1u);
  EXPECT_EQ(device_->loads[0].bytes, pixels);
  // State 3 follows an upload of stored pixels; the test below expects 1 where only the
  // placeholder was shown.
  EXPECT_EQ(texture->UploadState(), 3);
  EXPECT_TRUE(texture->StoredPixels().empty());
  // The dropped pixels are read again from the file, and shown.
  texture->Reupload();
  ASSERT_EQ(device_->loads.size(), 2u);
  EXPECT_EQ(device_->loads[1].bytes, pixels);
  EXPECT_TRUE(texture->StoredPixels().empty());
}

TEST_F(TextureFiles, StoredPixelsThatCannotBeShownAreReportedOnceWithTheFileAndTheTexture) {
  WriteDescribed("textures.assets", kTextures);
  for (int32_t localId : {2, 3}) {
    SCOPED_TRACE(localId);
    // Cleared in each pass, like the capture that follows, so that the counts belong to one
    // texture alone.
    device_->loads.clear();
    ReportCapture reports;
    GeneratedTexture* texture = Load("textures.assets", localId);
    // Unusable pixels do not make the load itself fail: the texture exists and shows a
    // placeholder.
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(reports.CountContaining("textures.assets"), 1u);
    EXPECT_EQ(reports.CountContaining(localId == 2 ? "short" : "deep"), 1u);
    ASSERT_EQ(device_->loads.size(), 1u);
    EXPECT_EQ(device_->loads[0].width, 1);  // the placeholder
    EXPECT_EQ(texture->UploadState(), 1);
  }
}

}  // namespace
}  // namespace orrery::procedural_test::generated_texture_file_tests

namespace orrery::procedural_test::generated_texture_file_tests {
namespace {

// Material 10 is correct. The next three each have one reference of the wrong class: 11 names a
// texture as its package, 12 a package as its texture, and 13 a generated texture as the picture
// of an image input. The rest of each is valid, so a single report can be expected.
const char* const kMaterials = R"({"objects": [
 {"localId": 1, "class": "GeneratorPackageAsset", "fields": {"name": "pkg", "packageData": "00010203"}},
 {"localId": 3, "class": "GeneratedTexture", "fields": {"name": "albedo", "materialRef": {"localId": 10}}},
 {"localId": 4, "class": "GeneratedTexture", "fields": {"name": "normal"}},
 {"localId": 10, "class": "GeneratedMaterial", "fields": {"name": "good", "packageRef": {"localId": 1},
   "textureRefs": [{"localId": 3}, {"localId": 4}]}},
 {"localId": 11, "class": "GeneratedMaterial", "fields": {"name": "texture as package", "packageRef": {"localId": 3},
   "textureRefs": [{"localId": 3}]}},
 {"localId": 12, "class": "GeneratedMaterial", "fields": {"name": "package as texture", "packageRef": {"localId": 1},
   "textureRefs": [{"localId": 1}]}},
 {"localId": 13, "class": "GeneratedMaterial", "fields": {"name": "texture as image", "packageRef": {"localId": 1},
   "textureRefs": [{"localId": 4}],
   "inputs": [{"name": "picture", "widget": 8, "kind": 5, "textureRef": {"localId": 3}}]}}
]})";

class MaterialFiles : public TextureFiles {
 protected:
  // Counterpart of Load for materials, with the same recording before the class check and the file
  // name fixed.
  GeneratedMaterial* LoadMaterial(int32_t localId) {
    ObjectBase* object = store_->LoadObject(store_->InstanceIdForFileObject("materials.assets", localId));
    if (object == nullptr) return nullptr;
    owned_.push_back(object->GetInstanceId());
    return IsKindOf(object, GeneratedMaterial::kClassId) ? static_cast<GeneratedMaterial*>(object) : nullptr;
  }
};

TEST_F(MaterialFiles, ReferencesResolveWithTheClassTheyNeed) {
  WriteDescribed("materials.assets", kMaterials);
  GeneratedMaterial* material = LoadMaterial(10);
  ASSERT_NE(material, nullptr);
  // Starts after the load, so it covers only this explicit resolution.
  ReportCapture reports;
  material->ResolveTextures(false);
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_FALSE(material->IsFailed());
  ASSERT_NE(material->Package(), nullptr);
  ASSERT_EQ(material->Textures().size(), 2u);
  EXPECT_EQ(material->Textures()[0]->Material(), material);
  // Texture 4 has no materialRef in the file, unlike texture 3, so this link can only come from
  // the material resolving its textures.
  EXPECT_EQ(material->Textures()[1]->Material(), material);
}

// One wrong reference: the test's name, the material to load, the field the report must name, and
// whether the material as a whole counts as failed.
struct WrongClassCase {
  const char* name;
  int32_t localId;
  const char* field;
  bool failed;
};

class WrongClassReferences : public MaterialFiles, public ::testing::WithParamInterface<WrongClassCase> {};

TEST_P(WrongClassReferences, CountAsMissingAndAreReportedWithTheFileTheObjectAndTheField) {
  const WrongClassCase& c = GetParam();
  WriteDescribed("materials.assets", kMaterials);
  // The loader's hook resolves the references as the material is read and
  // reports the wrong one then; the main thread's resolution after loading
  // and a later one find it missing and report nothing more.
  ReportCapture reports;
  // The capture is already running, because the report is expected during this load. The total of
  // 1 further down then also shows that ResolveTextures adds none.
  GeneratedMaterial* material = LoadMaterial(c.localId);
  ASSERT_NE(material, nullptr);
  material->ResolveTextures(false);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining("materials.assets"), 1u);
  EXPECT_EQ(reports.CountContaining(material->GetName()), 1u);
  EXPECT_EQ(reports.CountContaining(std::string("field ") + c.field), 1u);
  EXPECT_EQ(material->IsFailed(), c.failed);
  // A wrong picture for an image input leaves the material usable, with the slot present but
  // empty. A wrong package or texture list makes it fail instead.
  if (!c.failed) {
    ASSERT_FALSE(material->ImageSlots().empty());
    EXPECT_EQ(material->ImageSlots()[0].boundTexture, nullptr);
  }
}

// The case names are separate from the material names in the file because gtest does not accept
// spaces in them.
INSTANTIATE_TEST_SUITE_P(Cases, WrongClassReferences,
                         ::testing::Values(WrongClassCase{"TextureAsPackage", 11, "packageRef", true},
                                           WrongClassCase{"PackageAsTexture", 12, "textureRefs", true},
                                           WrongClassCase{"GeneratedTextureAsImage", 13, "textureRef", false}),
                         [](const ::testing::TestParamInfo<WrongClassCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::procedural_test::generated_texture_file_tests

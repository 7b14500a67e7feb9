// What the disk cache's tests share: a fixture with a fresh object store
// and a per-user cache folder inside the test's own temporary folder
// (installed as the cache's user folder; nothing is written elsewhere), a
// clock the test sets, and a small bundle shaped like real content (a main
// file whose BundleAsset names assets of a second file, and a level file).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "BundleTestSupport.h"
#include "core/archive/Crc32.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/CacheInfoFiles.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheStages.h"

namespace orrery::cache_test {

inline const char* const kGardenMain = "level-group-garden";

inline const char* const kGardenMainDescription = R"({
  "externalFiles": [{"path": "garden/plants"}],
  "objects": [{"localId": 1, "class": "BundleAsset", "fields": {"name": "Garden",
    "container": [
      {"first": "fern", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "garden/plants", "localId": 10}}},
      {"first": "moss", "second": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "garden/plants", "localId": 11}}}],
    "mainAsset": {"preloadIndex": 0, "preloadSize": 0, "asset": {"file": "garden/plants", "localId": 10}}}}]})";

inline const char* const kGardenPlantsDescription = R"({"objects": [
  {"localId": 10, "class": "PreloadListAsset", "fields": {"name": "Fern"}},
  {"localId": 11, "class": "PreloadListAsset", "fields": {"name": "Moss"}}]})";

inline const char* const kGardenLevelDescription = R"({"objects": [
  {"localId": 40, "class": "EntityObject", "fields": {"name": "Path", "activeSelf": 1,
    "components": [{"classId": 4, "component": {"localId": 41}}]}},
  {"localId": 41, "class": "TransformComponent", "fields": {"owner": {"localId": 40}}}]})";

inline std::vector<BundleContainedFile> GardenFiles() {
  return {{kGardenMain, bundle_test::BuildFile(kGardenMainDescription)},
          {"garden/plants", bundle_test::BuildFile(kGardenPlantsDescription)},
          {"levels/garden.level", bundle_test::BuildFile(kGardenLevelDescription)}};
}

// The checksum a bundle request expects: CRC-32 of the files in order.
inline uint32_t ChecksumOf(const std::vector<BundleContainedFile>& files) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const BundleContainedFile& file : files) crc = Crc32Update(crc, file.bytes.data(), file.bytes.size());
  return Crc32Finish(crc);
}

inline std::atomic<int64_t>& TestNow() {
  static std::atomic<int64_t> now{1800000000};
  return now;
}

inline std::string& UserCacheFolder() {
  static std::string folder;
  return folder;
}

class CacheFixture : public store_test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    UserCacheFolder() = (folder_.Path() / "user-cache").string();
    DiskCacheServices services;
    services.userCacheFolder = [] { return LabeledString(UserCacheFolder()); };
    services.applicationIdentity = [](LabeledString& company, LabeledString& product) {
      company = "Lantern Works";
      product = "Garden Walk";
      return true;
    };
    SetDiskCacheServices(services);
    TestNow() = 1800000000;
    SetCacheClock([] { return TestNow().load(); });
    InstallDiskCacheStages();
  }
  void TearDown() override {
    DestroyDiskCacheManager();
    SetArchiveCacheStageFactory(nullptr);
    SetDiskCacheServices(DiskCacheServices{});
    SetCacheClock(nullptr);
    SetBundleServices(BundleServices{});
    StoreFixture::TearDown();
  }
  // The active cache with its scan finished.
  DiskCache& ActiveCache() {
    DiskCache* cache = GetDiskCacheManager().GetActiveCache();
    cache->WaitForScan();
    return *cache;
  }
  bool AnyGardenFileOpen() {
    for (const char* name : {kGardenMain, "garden/plants", "levels/garden.level"})
      if (store_->IsFileOpen(name)) return true;
    return false;
  }
};

}  // namespace orrery::cache_test

/*
 * Opens a cached bundle in two stages. Run, on the loader's thread, reads the entry's info,
 * refreshes its last-used time, checks the optional checksum and opens the files in the object
 * store; Integrate then finds or makes the bundle object and hands it the file names. The stages
 * share plain members without a lock, so results may be read only after done is published. Each
 * path publishes done exactly once.
 */
#include "objectstore/content/CachedBundleLoad.h"

#include <cstdio>
#include <vector>

#include "core/archive/Crc32.h"
#include "core/objects/ProduceObject.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/CacheInfoFiles.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheNames.h"

namespace orrery {

CachedBundleLoadOperation::CachedBundleLoadOperation(std::string url, int32_t version, uint32_t checksum)
    : url_(std::move(url)), version_(version), checksum_(checksum) {}

void CachedBundleLoadOperation::Run() {
  LoadCachedBundle();
  // A failed load needs no integration, so done must be published here or a waiter would never see
  // it end. After a success Integrate publishes it.
  if (!opened_) {
    SetProgress(1.0f);
    PublishDone();
  }
}

void CachedBundleLoadOperation::LoadCachedBundle() {
  const std::string folder = GetCachedEntryFolder(url_, version_);
  if (folder.empty()) {
    errorText_ = std::string(kCacheNoRootText) + url_;
    return;
  }
  std::vector<std::string> names;
  if (!ReadEntryInfoFile(folder, nullptr, &names) || names.empty()) {
    errorText_ = kCacheNotCachedText;
    return;
  }
  const int64_t now = CacheNow();
  // Rewrites the info file with the same names and the new time; the load goes on even if this
  // write fails.
  WriteEntryInfoFile(folder, names, now);
  // The loader thread's use of the active cache holds the player's
  // shutdown until it ends.
  ActiveCacheLease lease;
  DiskCache* cache = lease.Get();
  if (cache != nullptr) cache->TouchEntry(folder, now);

  if (checksum_ != 0) {
    // One running CRC spans the files in the order of the info file, so the same files listed in
    // another order give another value. A checksum of 0 skips the check.
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<uint8_t> piece(kCacheChecksumPieceSize);
    for (const std::string& name : names) {
      std::FILE* file = std::fopen((folder + "/" + CacheFileNameOf(name)).c_str(), "rb");
      if (file == nullptr) continue;
      size_t got = 0;
      while ((got = std::fread(piece.data(), 1, piece.size(), file)) > 0) crc = Crc32Update(crc, piece.data(), got);
      std::fclose(file);
    }
    const uint32_t computed = Crc32Finish(crc);
    if (computed != checksum_) {
      errorText_ = FormatString(kCacheChecksumText, computed, checksum_).CStr();
      // A damaged or planted entry is not kept: the next request downloads
      // the bundle again.
      if (!IsCachePathInUse(folder) && DeleteCacheTree(folder) && cache != nullptr) cache->ForgetEntry(folder);
      return;
    }
  }

  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) {
    errorText_ = kCacheOpenFailedText;
    return;
  }
  // The store stays locked over the whole loop, so the check that a name is free and the opening
  // under that name act as one step.
  store->Lock();
  for (size_t i = 0; i < names.size(); ++i) {
    const LabeledString name(names[i]);
    if (store->IsFileOpen(name)) {
      // Closes only what this load opened: with i = 2, names 0 and 1. The file at i belongs to
      // someone else and stays open.
      for (size_t j = 0; j < i; ++j) store->CloseFile(LabeledString(names[j]));
      store->Unlock();
      errorText_ = kCacheFileInUseText;
      fileInUse_ = true;
      return;
    }
    if (!store->OpenFileAs(name, LabeledString(folder + "/" + CacheFileNameOf(names[i])))) {
      // Nothing of a refused entry stays open. An entry whose files cannot
      // be opened would fail the same way on every later request: it goes.
      for (size_t j = 0; j < i; ++j) store->CloseFile(LabeledString(names[j]));
      store->Unlock();
      errorText_ = kCacheOpenFailedText;
      unloadable_ = true;
      if (!IsCachePathInUse(folder) && DeleteCacheTree(folder)) {
        if (cache != nullptr) cache->ForgetEntry(folder);
        LogPrintf(kCacheUnloadableLogText, url_.c_str(), names[i].c_str());
      }
      return;
    }
  }
  store->Unlock();
  // Set only after every file is open, so Integrate can rely on a non-empty, fully opened list.
  folder_ = folder;
  names_ = std::move(names);
  opened_ = true;
}

void CachedBundleLoadOperation::Integrate() {
  const LabeledString mainName(names_.front());
  BundleAsset* bundle = FindStoredBundleAsset(mainName);
  if (bundle == nullptr) {
    bundle = static_cast<BundleAsset*>(ProduceObject(ProduceObjectRequest{BundleAsset::kClassId}));
    if (bundle != nullptr) {
      bundle->Reset();
      bundle->SetName(mainName.View());
      bundle->AfterLoad(kAfterLoadCreatedAtRuntime);
    }
  }
  if (bundle != nullptr) {
    // UnloadBundleFiles later takes the names to forget and close from this record.
    auto* record = new BundleCachedFiles();
    record->version = version_;
    for (const std::string& name : names_) record->names.push_back(LabeledString(name));
    bundle->SetCachedFiles(record);
    result_ = bundle->GetInstanceId();
  } else {
    // Without a bundle nothing would close the files later, so they are closed here.
    ObjectStoreManager* store = GetObjectStoreManager();
    for (const std::string& name : names_) store->CloseFile(LabeledString(name));
    errorText_ = kCacheOpenFailedText;
  }
  SetProgress(1.0f);
  PublishDone();
}

CachedBundleLoadOperation* QueueCachedBundleLoad(const std::string& url, int32_t version, uint32_t checksum) {
  if (!IsDiskCacheActive()) return nullptr;
  auto* operation = new CachedBundleLoadOperation(url, version, checksum);
  // With no loader queue installed the operation has already run and integrated when this returns,
  // so the caller may get one that is done.
  QueueBundleOperation(operation);
  return operation;
}

}  // namespace orrery

// Loading a bundle from its disk-cache entry, on the background loader's
// thread: the entry's info file names its contained files (each checked,
// each read from its escaped on-disk name), the entry is touched, the
// optional CRC-32 is checked over the files in order, and the files are
// opened in the object store under their names. The BundleAsset is the
// main file's (local id 1) or a new empty one.
//
// An entry whose checksum differs is deleted from the cache (it can only be
// damaged or planted), so that the next request downloads it again; so is
// an entry whose files cannot be opened (one log line).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CoreTypes.h"
#include "objectstore/content/AsyncOperation.h"

namespace orrery {

class CachedBundleLoadOperation final : public AsyncOperation {
 public:
  CachedBundleLoadOperation(std::string url, int32_t version, uint32_t checksum);

  // Loader thread: checks and opens the files.
  void Run() override;
  bool NeedsIntegration() const override { return opened_; }
  // Main thread: the bundle (read on demand from the main file, which only
  // the main thread may do), then done.
  void Integrate() override;

  // Valid once done.
  InstanceId GetResult() const { return result_; }
  const std::string& GetErrorText() const { return errorText_; }
  bool IsFileInUse() const { return fileInUse_; }
  // The entry was found but a file of it could not be opened (it is no
  // object-store file): the entry was removed from the cache.
  bool IsEntryUnloadable() const { return unloadable_; }

 private:
  void LoadCachedBundle();

  InstanceId result_ = 0;
  std::string url_;
  std::string errorText_;
  int32_t version_ = 0;
  uint32_t checksum_ = 0;
  bool fileInUse_ = false;
  bool unloadable_ = false;
  bool opened_ = false;
  std::string mainName_;
  std::string folder_;
  std::vector<std::string> names_;
};

// Queued on the loader with one reference for the caller; null without an
// active cache.
CachedBundleLoadOperation* QueueCachedBundleLoad(const std::string& url, int32_t version, uint32_t checksum);

}  // namespace orrery

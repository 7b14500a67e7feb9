// A content bundle asked for by URL, version and checksum. It is served
// from the disk cache when the cache holds it (no request reaches the
// server), downloaded otherwise: into the cache when the cache is active
// and stores downloads (and then loaded from there), else into memory. Only
// a 2xx answer whose body is a content archive holds a bundle: anything
// else ends the request with the status or the refusal as its error, after
// one download. A failed load of an entry stored earlier starts a download;
// an entry this request just stored that cannot load (the load removes it)
// ends the request with an error; a download stored in the cache that
// failed in its archive starts one more download, into memory. Errors are
// kept as text; the bundle is handed out once.
//
// Driven from the main thread (IsDone advances it; scripts, the loader pump
// and WaitUntilDone call it).
#pragma once

#include <string>

#include "core/CoreTypes.h"
#include "objectstore/web/WebRequest.h"

namespace orrery {

class BundleAsset;
class CachedBundleLoadOperation;

class BundleDownloadRequest final : public WebRequestBase {
 public:
  // One reference, the caller's.
  static BundleDownloadRequest* Create(const char* url, int32_t version, uint32_t checksum);

  void Retain() override;
  void Release() override;
  // The request exposes no downloaded bytes: these report and give 0.
  const uint8_t* GetData() override;
  const uint8_t* GetDataNoWait() override;
  int32_t GetSize() override;
  int32_t GetSizeNoWait() override;
  float GetUploadProgress() override;
  void Lock() override {}
  void Unlock() override {}
  void Abort() override;
  bool IsDone() override;
  float GetProgress() override;
  LabeledString GetErrorText() override;
  void SetErrorText(const char* text) override { errorText_ = text != nullptr ? text : ""; }
  LabeledString GetUrl() override { return LabeledString(url_); }
  LabeledString GetResponseHeaders() override;
  bool CheckNoError() override;
  void WaitUntilDone() override;
  int32_t GetKind() override { return kWebRequestKindBundle; }
  void SetPriority(int32_t priority) override;

  // Waits, then the bundle: made from a download held in memory, or the
  // cache load's result. Null on failure.
  BundleAsset* GetBundle();
  // Aborts the download; a loaded bundle that was never handed out is
  // unloaded with its objects.
  void Dispose();

  bool IsFromCache() const { return fromCache_; }
  // The number of downloads started (tests).
  int32_t GetDownloadCount() const { return downloadCount_; }

 private:
  BundleDownloadRequest() = default;
  ~BundleDownloadRequest() override;

  void StartDownload(bool storeInCache);
  void ReleaseDownload();
  void ReleaseCacheLoad();

  int32_t version_ = 0;
  uint32_t checksum_ = 0;
  int32_t priority_ = kThreadPriorityNormal;
  std::string url_;
  PlatformMutex refLock_;
  int32_t refCount_ = 0;
  bool fromCache_ = false;
  bool done_ = false;
  WebRequest* download_ = nullptr;
  std::string errorText_;
  CachedBundleLoadOperation* cacheLoad_ = nullptr;
  bool bundleTaken_ = false;
  InstanceId bundleFromDownload_ = 0;
  int32_t downloadCount_ = 0;
};

// A bundle from a finished download held in memory (its archive reader); null,
// reported, when the download failed, holds no archive or is not finished.
BundleAsset* CreateBundleFromRequest(WebRequestBase* request);

}  // namespace orrery

#include "objectstore/web/BundleDownloadRequest.h"

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/CachedBundleLoad.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/StreamedArchiveReader.h"
#include "objectstore/web/WebNames.h"

namespace orrery {

namespace {

constexpr const char* kNoDataText = "A bundle request holds no downloaded bytes; ask it for its bundle instead";
constexpr const char* kDownloadLogText = "Downloading the bundle %s\n";
constexpr const char* kFromCacheLogText = "Loading the bundle %s from the disk cache\n";
constexpr const char* kClassVersionsText =
    "The cached bundle %s was made for other versions of the player's classes and cannot be used";
constexpr const char* kScriptClassesText =
    "The cached bundle %s was made for other versions of the content's scripts and cannot be used";
constexpr const char* kUnloadableText = "The bundle %s cannot be loaded: %s";
constexpr const char* kRefusedText = "The bundle %s cannot be loaded: its files were refused";
constexpr const char* kNoArchiveText = "The download %s holds no content bundle";
// The pause between rounds of a wait (the loader and the transfer signal
// nothing this request could wait on directly).
constexpr double kWaitPauseSeconds = 0.001;

void ReportNoData() { ReportErrorString(kNoDataText, 0, __FILE__, __LINE__, kReportError); }

}  // namespace

BundleDownloadRequest* BundleDownloadRequest::Create(const char* url, int32_t version, uint32_t checksum) {
  auto* request = new BundleDownloadRequest();
  request->Retain();
  request->url_ = url != nullptr ? url : "";
  request->version_ = version;
  request->checksum_ = checksum;
  // The cache manager is made on first use: a script whose first act is
  // this request must find the cache as well as one that asked the cache
  // something before.
  if (!IsDiskCacheShutDown()) GetDiskCacheManager();
  if (IsDiskCacheActive() && IsCached(request->url_, version))
    request->cacheLoad_ = QueueCachedBundleLoad(request->url_, version, checksum);
  if (request->cacheLoad_ == nullptr)
    request->StartDownload(IsDiskCacheActive() && GetDiskCacheManager().GetStoreDownloads());
  return request;
}

BundleDownloadRequest::~BundleDownloadRequest() {
  ReleaseCacheLoad();
  ReleaseDownload();
}

void BundleDownloadRequest::Retain() {
  PlatformMutexLock lock(refLock_);
  ++refCount_;
}

void BundleDownloadRequest::Release() {
  bool destroy = false;
  {
    PlatformMutexLock lock(refLock_);
    destroy = --refCount_ <= 0;
  }
  if (destroy) delete this;
}

void BundleDownloadRequest::StartDownload(bool storeInCache) {
  ReleaseDownload();
  LogPrintf(kDownloadLogText, url_.c_str());
  download_ = WebRequest::Create(url_.c_str(), nullptr, -1, WebHeaderMap(), storeInCache, version_, checksum_);
  download_->Retain();
  download_->SetPriority(priority_);
  ++downloadCount_;
}

void BundleDownloadRequest::ReleaseDownload() {
  if (download_ == nullptr) return;
  download_->Release();
  download_ = nullptr;
}

void BundleDownloadRequest::ReleaseCacheLoad() {
  if (cacheLoad_ == nullptr) return;
  cacheLoad_->Release();
  cacheLoad_ = nullptr;
}

const uint8_t* BundleDownloadRequest::GetData() {
  ReportNoData();
  return nullptr;
}
const uint8_t* BundleDownloadRequest::GetDataNoWait() {
  ReportNoData();
  return nullptr;
}
int32_t BundleDownloadRequest::GetSize() {
  ReportNoData();
  return 0;
}
int32_t BundleDownloadRequest::GetSizeNoWait() {
  ReportNoData();
  return 0;
}

LabeledString BundleDownloadRequest::GetResponseHeaders() {
  return download_ != nullptr ? download_->GetResponseHeaders() : LabeledString();
}

bool BundleDownloadRequest::IsDone() {
  if (done_) return true;
  if (download_ != nullptr) {
    if (!download_->IsDone()) return false;
    const LabeledString error = download_->GetErrorText();
    if (!download_->IsStoredInCache()) {
      std::string refusal = error.CStr();
      // Only a 2xx answer whose body is an archive holds a bundle; anything
      // else ends the request with why, not with a bundle that silently
      // stays null.
      if (refusal.empty()) refusal = download_->GetNonContentStatusText().CStr();
      if (refusal.empty() && download_->GetArchiveReader() == nullptr)
        refusal = FormatString(kNoArchiveText, url_.c_str()).CStr();
      if (!refusal.empty()) {
        errorText_ = refusal;
        done_ = true;
        ReleaseDownload();
        return true;
      }
      // The bundle is made from the download by GetBundle.
      return true;
    }
    if (error.Empty() && download_->GetArchiveReader() == nullptr) {
      // The body is no archive: asking the server once more, into memory,
      // would bring the same bytes.
      errorText_ = FormatString(kNoArchiveText, url_.c_str()).CStr();
      done_ = true;
      ReleaseDownload();
      return true;
    }
    if (error.Empty()) {
      fromCache_ = true;
      LogPrintf(kFromCacheLogText, url_.c_str());
      ReleaseCacheLoad();
      cacheLoad_ = QueueCachedBundleLoad(url_, version_, checksum_);
      if (cacheLoad_ == nullptr) {
        StartDownload(false);
        return false;
      }
      ReleaseDownload();
      return false;
    }
    StreamedArchiveReader* reader = download_->GetArchiveReader();
    if (reader != nullptr && !reader->GetErrorText().Empty()) {
      // The archive failed on its way into the cache: once more, into
      // memory.
      StartDownload(false);
      return false;
    }
    errorText_ = error.CStr();
    done_ = true;
    ReleaseDownload();
    return true;
  }
  if (cacheLoad_ == nullptr || !cacheLoad_->IsDone()) return false;
  if (cacheLoad_->GetResult() != 0) {
    BundleAsset* bundle = ResolveBundleAsset(cacheLoad_->GetResult());
    if (bundle == nullptr) return true;
    if (!CheckBundleScriptClasses(bundle)) {
      errorText_ = FormatString(kScriptClassesText, url_.c_str()).CStr();
      done_ = true;
      return true;
    }
    if (!CheckBundleClassVersions(bundle)) {
      errorText_ = FormatString(kClassVersionsText, url_.c_str()).CStr();
      done_ = true;
      return true;
    }
    return true;
  }
  if (cacheLoad_->IsFileInUse()) {
    errorText_ = cacheLoad_->GetErrorText();
    done_ = true;
    return true;
  }
  if (fromCache_ && cacheLoad_->IsEntryUnloadable()) {
    // What this request just downloaded cannot be loaded (the load removed
    // the entry): the server's same bytes would fail again.
    errorText_ = FormatString(kUnloadableText, url_.c_str(), cacheLoad_->GetErrorText().c_str()).CStr();
    done_ = true;
    return true;
  }
  // Not (or no longer) usable from the cache: downloaded again, stored
  // once more unless this already was a second try.
  const bool store = !fromCache_ && IsDiskCacheActive() && GetDiskCacheManager().GetStoreDownloads();
  ReleaseCacheLoad();
  StartDownload(store);
  return false;
}

void BundleDownloadRequest::WaitUntilDone() {
  while (!IsDone()) {
    if (download_ != nullptr) download_->WaitUntilDone();
    if (cacheLoad_ != nullptr && !cacheLoad_->IsDone()) {
      const BundleServices& services = GetBundleServices();
      if (services.pumpLoader != nullptr) services.pumpLoader();
      SleepSeconds(kWaitPauseSeconds);
    }
  }
}

BundleAsset* BundleDownloadRequest::GetBundle() {
  WaitUntilDone();
  if (download_ != nullptr && !download_->IsStoredInCache()) {
    if (bundleFromDownload_ != 0) {
      if (BundleAsset* bundle = ResolveBundleAsset(bundleFromDownload_)) return bundle;
    }
    BundleAsset* bundle = CreateBundleFromRequest(download_);
    if (bundle != nullptr) bundleFromDownload_ = bundle->GetInstanceId();
    // A sound archive whose files were refused: the request says so too,
    // not only the log.
    if (bundle == nullptr && errorText_.empty()) errorText_ = FormatString(kRefusedText, url_.c_str()).CStr();
    bundleTaken_ = bundle != nullptr;
    return bundle;
  }
  if (cacheLoad_ != nullptr && cacheLoad_->GetResult() != 0) {
    bundleTaken_ = true;
    return ResolveBundleAsset(cacheLoad_->GetResult());
  }
  return nullptr;
}

float BundleDownloadRequest::GetProgress() {
  if (fromCache_ || (cacheLoad_ != nullptr && cacheLoad_->IsDone() && cacheLoad_->GetResult() != 0)) return 1.0f;
  if (download_ != nullptr) return download_->GetProgress();
  return 0.0f;
}

float BundleDownloadRequest::GetUploadProgress() {
  if (fromCache_ || (cacheLoad_ != nullptr && cacheLoad_->IsDone() && cacheLoad_->GetResult() != 0)) return 0.0f;
  if (download_ != nullptr) return download_->GetUploadProgress();
  return 0.0f;
}

LabeledString BundleDownloadRequest::GetErrorText() {
  if (!errorText_.empty()) return LabeledString(errorText_);
  if (download_ != nullptr) return download_->GetErrorText();
  return LabeledString();
}

bool BundleDownloadRequest::CheckNoError() {
  const LabeledString error = GetErrorText();
  if (!error.Empty()) {
    ReportErrorString(FormatString(kWebErrorPrefix, error.CStr()), 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  return download_ != nullptr ? download_->CheckNoError() : true;
}

void BundleDownloadRequest::SetPriority(int32_t priority) {
  priority_ = priority;
  if (download_ != nullptr) download_->SetPriority(priority);
}

void BundleDownloadRequest::Abort() {
  if (download_ != nullptr) download_->Abort();
}

void BundleDownloadRequest::Dispose() {
  if (download_ != nullptr) download_->Abort();
  if (cacheLoad_ != nullptr && !bundleTaken_) {
    while (!cacheLoad_->IsDone()) {
      const BundleServices& services = GetBundleServices();
      if (services.pumpLoader != nullptr) services.pumpLoader();
      SleepSeconds(kWaitPauseSeconds);
    }
    if (BundleAsset* bundle = ResolveBundleAsset(cacheLoad_->GetResult())) UnloadBundleFiles(bundle, true);
  }
  done_ = true;
}

BundleAsset* CreateBundleFromRequest(WebRequestBase* request) {
  if (request == nullptr) return nullptr;
  request->WaitUntilDone();
  const LabeledString url = request->GetUrl();
  const LabeledString error = request->GetErrorText();
  if (!error.Empty()) {
    ReportErrorString(FormatString(kWebErrorPrefix, error.CStr()), 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  StreamedArchiveReader* reader = request->GetArchiveReader();
  if (reader == nullptr) {
    // A plain request's answer that is not 2xx (a redirect that was not
    // followed) is named by its status: its body is never read.
    LabeledString status;
    if (request->GetKind() == kWebRequestKindPlain)
      status = static_cast<WebRequest*>(request)->GetNonContentStatusText();
    if (!status.Empty()) {
      ReportErrorString(FormatString(kWebErrorPrefix, status.CStr()), 0, __FILE__, __LINE__, kReportError);
      return nullptr;
    }
    ReportErrorString(FormatString(kNoArchiveText, url.CStr()), 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  return CreateBundleFromArchive(reader, url);
}

}  // namespace orrery

/*
 * Carries the scripts' download calls to native requests and to the disk cache. A start stores the
 * native request in a field of the script object, later calls read it from there, and a dispose or
 * the finaliser takes it out before releasing it, so the object's reference is dropped once. Text,
 * bytes, bundle and log calls need a finished request, while progress, size and error can be asked
 * for earlier. Cache calls that need an active cache return 0 or false, or do nothing, when there
 * is none.
 */
#include "bindings/WebHelpers.h"

#include <string_view>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/UnicodeConversion.h"
#include "core/threads/PlatformThread.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheNames.h"
#include "objectstore/web/BundleDownloadRequest.h"
#include "objectstore/web/WebNames.h"
#include "objectstore/web/WebRequest.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptStrings.h"

namespace orrery {

namespace {

uint32_t RequestOffset() { return GetScriptObjectLayout().downloadOperationOffset; }

// The silent lookup, for callers to whom a missing request is no error. An offset of 0 counts as
// having no such field, so nothing is read from the object then.
WebRequestBase* RequestOrNull(ScriptObject* object) {
  const uint32_t offset = RequestOffset();
  if (object == nullptr || offset == 0) return nullptr;
  return ReadScriptField<WebRequestBase*>(object, offset);
}

// Takes the object's request out of it (none when it has none).
WebRequestBase* TakeRequest(ScriptObject* object) {
  WebRequestBase* request = RequestOrNull(object);
  // Clearing the field makes a second dispose, or a finaliser after a dispose, find null and do
  // nothing.
  if (request != nullptr) WriteScriptField<WebRequestBase*>(object, RequestOffset(), nullptr);
  return request;
}

// The object's reference goes. A bundle request also unloads a bundle it
// loaded that nobody took; that reaches the object world, so it belongs to
// the main thread.
void DropRequest(void* data) {
  // The cast back from void* adjusts nothing, so the pointer must have been a WebRequestBase* when
  // it was passed; both callers pass that type.
  auto* request = static_cast<WebRequestBase*>(data);
  // Has to come before Release, which may end the request's life.
  if (auto* bundleRequest = dynamic_cast<BundleDownloadRequest*>(request)) bundleRequest->Dispose();
  request->Release();
}

// An object that has no request yet, for a start; raises otherwise.
bool CanStart(ScriptObject* object) {
  if (object == nullptr || RequestOffset() == 0) {
    RaiseScriptExceptionFormatted("%s", kWebRequestMissingText);
    return false;
  }
  // Storing a second request over the first would lose the only pointer through which the object's
  // reference can be dropped.
  if (RequestOrNull(object) != nullptr) {
    RaiseStateScriptException("%s", kWebRequestStartedText);
    return false;
  }
  return true;
}

// A finished request, or the state exception.
WebRequestBase* FinishedRequestOf(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  // WebRequestOf has raised already, so callers just return their neutral value on null and no
  // second exception is raised.
  if (request == nullptr) return nullptr;
  if (!request->IsDone()) {
    RaiseStateScriptException("%s", kWebNotFinishedText);
    return nullptr;
  }
  return request;
}

// The body of a finished plain request (empty for a bundle request).
std::string_view BodyOf(WebRequestBase* request) {
  if (request->GetKind() != kWebRequestKindPlain) return {};
  const uint8_t* data = request->GetData();
  const int32_t size = request->GetSize();
  if (data == nullptr || size <= 0) return {};
  // The view borrows the request's buffer. Callers that keep the bytes copy them while the request
  // is still held.
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

// A script string of UTF-8 bytes from a server: length-counted (NUL bytes
// stay), ill-formed sequences replaced.
ScriptObject* ScriptTextOfBytes(std::string_view bytes) {
  // The extra unit is for the terminator, which the conversion counts in its result: three ASCII
  // bytes need a buffer of 4, written is 4 and the length is 3.
  std::u16string wide(Utf8ToWideLength(bytes) + 1, u'\0');
  const size_t written = Utf8ToWideBuffer(bytes, wide.data(), wide.size());
  // A result of 0 must not reach the subtraction, which would wrap around in the unsigned type.
  const int32_t length = written > 0 ? static_cast<int32_t>(written - 1) : 0;
  return reinterpret_cast<ScriptObject*>(NewScriptStringUtf16NOrEmpty(wide.data(), length));
}

DiskCache* ActiveCache() { return GetDiskCacheManager().GetActiveCache(); }

}  // namespace

// --- Requests ---

WebRequestBase* WebRequestOf(ScriptObject* object) {
  WebRequestBase* request = RequestOrNull(object);
  if (request == nullptr) RaiseScriptExceptionFormatted("%s", kWebRequestMissingText);
  return request;
}

void WebRequestStart(ScriptObject* object, const LabeledString& url, bool hasPostData,
                     const ScriptArrayView<uint8_t>& postData, const ScriptArrayView<ScriptObject*>& headerPairs) {
  if (!CanStart(object)) return;
  WebHeaderMap headers;
  // Stops while a full pair is left: with 5 entries it takes 0 and 1, then 2 and 3, and ends at i
  // = 4.
  for (int32_t i = 0; i + 1 < headerPairs.count; i += 2) {
    ScriptObject* name = headerPairs[static_cast<size_t>(i)];
    ScriptObject* value = headerPairs[static_cast<size_t>(i) + 1];
    // Raised before a request is created, so the object stays unstarted and a later start can
    // succeed.
    if (name == nullptr || value == nullptr) {
      RaiseArgumentScriptException("%s", kWebHeaderMissingText);
      return;
    }
    // A name given twice keeps its later value, because the assignment replaces the earlier one.
    headers[ScriptStringToLabeledString(reinterpret_cast<ScriptString*>(name)).CStr()] =
        ScriptStringToLabeledString(reinterpret_cast<ScriptString*>(value)).CStr();
  }
  // -1 stands for no post data, which keeps a POST of zero bytes (length 0) apart from a GET.
  const int32_t postLength = hasPostData ? postData.count : -1;
  WebRequest* request = WebRequest::Create(url.CStr(), postData.data, postLength, headers, false, 0, 0);
  // This is the script object's reference, which DropRequest gives back.
  request->Retain();
  WriteScriptField<WebRequestBase*>(object, RequestOffset(), request);
}

void WebRequestStartCached(ScriptObject* object, const LabeledString& url, int32_t version, int32_t checksum) {
  if (!CanStart(object)) return;
  // The script side passes the checksum as a signed int; the cast keeps its 32 bits, so -1 becomes
  // 0xFFFFFFFF.
  BundleDownloadRequest* request = BundleDownloadRequest::Create(url.CStr(), version, static_cast<uint32_t>(checksum));
  WriteScriptField<WebRequestBase*>(object, RequestOffset(), request);
}

void WebRequestDispose(ScriptObject* object, bool abort) {
  // Uses the silent lookup, so a null object or a repeated dispose returns quietly instead of
  // raising.
  WebRequestBase* request = TakeRequest(object);
  if (request == nullptr) return;
  // The abort needs the request alive, so it comes before the object's reference is dropped.
  if (abort) request->Abort();
  DropRequest(request);
}

void WebRequestFinalize(ScriptObject* object) {
  WebRequestBase* request = TakeRequest(object);
  if (request == nullptr) return;
  // Nobody can read the result any more: a plain transfer ends now (its
  // abort is safe on any thread), so that the last release does not wait
  // for it. A bundle request belongs to the main thread; its dispose there
  // aborts it.
  if (request->GetKind() == kWebRequestKindPlain) request->Abort();
  // The object's reference travels with the pointer and keeps the request alive until the main
  // thread runs DropRequest. After this line the request must not be touched here.
  ReleaseOnMainThread(&DropRequest, request);
}

bool WebRequestIsDone(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  // A missing request raises and also gives false, so a false result alone does not mean that a
  // transfer is still running.
  return request != nullptr && request->IsDone();
}

float WebRequestProgress(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  return request != nullptr ? request->GetProgress() : 0.0f;
}

float WebRequestUploadProgress(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  return request != nullptr ? request->GetUploadProgress() : 0.0f;
}

int32_t WebRequestSize(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  // An unfinished request gives 0 here without an exception, unlike the text and bytes calls.
  if (request == nullptr || request->GetKind() != kWebRequestKindPlain || !request->IsDone()) return 0;
  return static_cast<int32_t>(BodyOf(request).size());
}

int32_t WebRequestBytesReceived(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  if (request == nullptr || request->GetKind() != kWebRequestKindPlain) return 0;
  // Needs no finished request, so the count can grow from one call to the next.
  return request->GetSizeNoWait();
}

ScriptObject* WebRequestText(ScriptObject* object) {
  WebRequestBase* request = FinishedRequestOf(object);
  if (request == nullptr) return nullptr;
  // A finished bundle request gives an empty string here, because BodyOf finds no body for it.
  return ScriptTextOfBytes(BodyOf(request));
}

std::vector<uint8_t> WebRequestBytes(ScriptObject* object) {
  WebRequestBase* request = FinishedRequestOf(object);
  if (request == nullptr) return {};
  const std::string_view body = BodyOf(request);
  // The result is a copy and does not depend on how long the request lives.
  return std::vector<uint8_t>(body.begin(), body.end());
}

ScriptObject* WebRequestError(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  if (request == nullptr) return nullptr;
  const LabeledString error = request->GetErrorText();
  // There is no check for completion, so null can also come from a request that is still running
  // and has no error yet.
  if (error.Empty()) return nullptr;
  return reinterpret_cast<ScriptObject*>(NewScriptStringFromLabeledString(error));
}

LabeledString WebRequestResponseHeaders(ScriptObject* object) {
  WebRequestBase* request = WebRequestOf(object);
  if (request == nullptr) return LabeledString(kLabelString);
  return request->GetResponseHeaders();
}

int32_t WebRequestSetPriority(ScriptObject* object, int32_t priority) {
  WebRequestBase* request = WebRequestOf(object);
  if (request == nullptr) return 0;
  // Checked before the request is touched: 5 raises, returns 0 and leaves the request's priority
  // as it was.
  if (priority < kThreadPriorityLowest || priority > kThreadPriorityHighest) {
    RaiseArgumentScriptException("The priority %d is not one of 0 to %d", priority, kThreadPriorityHighest);
    return 0;
  }
  request->SetPriority(priority);
  return priority;
}

BundleAsset* WebRequestBundle(ScriptObject* object) {
  WebRequestBase* request = FinishedRequestOf(object);
  if (request == nullptr) return nullptr;
  // A bundle request has loaded its bundle itself; for a plain request the bundle is made from the
  // downloaded body.
  if (auto* bundleRequest = dynamic_cast<BundleDownloadRequest*>(request)) return bundleRequest->GetBundle();
  return CreateBundleFromRequest(request);
}

void WebRequestLogText(ScriptObject* object) {
  WebRequestBase* request = FinishedRequestOf(object);
  if (request == nullptr) return;
  // The view has no terminator, which the format's %s needs, so the body is copied into a string
  // first. A NUL byte inside the body ends the logged text.
  const std::string body(BodyOf(request));
  if (!body.empty()) LogPrintf(kWebTextLogFormat, body.c_str());
}

ScriptObject* WebFetchTextNow(const LabeledString& url) {
  // The caller's thread waits for the whole transfer, so the transfer has
  // the text's deadline and a text's body limit.
  WebRequest* request = WebRequest::CreateWithLimits(url.CStr(), nullptr, -1, WebHeaderMap(), false, 0, 0,
                                                     WebRequestLimits{kWebTextBodyLimit, kWebTextTimeoutSeconds});
  request->Retain();
  request->WaitUntilDone();
  const LabeledString error = request->GetErrorText();
  ScriptObject* text = nullptr;
  // Converted while the request is still held, since BodyOf only points into its buffer.
  if (error.Empty()) text = ScriptTextOfBytes(BodyOf(request));
  request->Release();
  // Raised last, when the reference has already been given back, so that the failure path does not
  // keep the request alive.
  if (!error.Empty()) RaiseStateScriptException(kWebFetchFailedText, error.CStr());
  return text;
}

void WebLogText(const LabeledString& text) {
  // The text is an argument and not the format, so percent signs in it are printed as they are.
  if (!text.Empty()) LogPrintf(kWebLogFormat, text.CStr());
}

// --- The disk cache ---

std::vector<LabeledString> DownloadCacheFolderTexts() {
  // The result is not used: the call makes sure the cache manager has been reached before the free
  // function below asks for the list.
  GetDiskCacheManager();
  std::vector<LabeledString> texts;
  for (DiskCache* cache : GetCacheList()) {
    const int64_t used = cache->GetUsedBytes();
    // The text holds a 32-bit number, so 3221225472 used bytes (3 GiB) are given as 2147483647,
    // and a negative count as 0.
    const int32_t usedCapped = used > INT32_MAX ? INT32_MAX : static_cast<int32_t>(used < 0 ? 0 : used);
    // The name comes last so that spaces in it cannot shift the two numbers.
    texts.push_back(FormatString("%d %d %s", usedCapped, cache->GetExpirationPeriod(), cache->GetName().c_str()));
  }
  return texts;
}

bool DownloadCacheDeleteFolder(const LabeledString& name) {
  DiskCache* active = ActiveCache();
  // The active cache also forgets its index (and stops its scan first).
  if (active != nullptr && !name.Empty() && active->GetName() == name.View()) return active->Clear();
  // Reached for each name other than the active cache's, for an empty name, and when there is no
  // active cache.
  return DeleteCacheFolder(name.CStr());
}

bool DownloadCacheIsCached(const LabeledString& url, int32_t version) {
  GetDiskCacheManager();
  return IsCached(url.View(), version);
}

bool DownloadCacheMarkUsed(const LabeledString& url, int32_t version) {
  GetDiskCacheManager();
  return MarkCachedAsUsed(url.View(), version);
}

bool DownloadCacheClean() {
  DiskCache* active = ActiveCache();
  // False also when there is no active cache to clear.
  return active != nullptr && active->Clear();
}

int64_t DownloadCacheGetMaxBytes() {
  DiskCache* active = ActiveCache();
  return active != nullptr ? active->GetMaxBytes() : 0;
}

void DownloadCacheSetMaxBytes(int64_t value) {
  DiskCache* active = ActiveCache();
  if (active == nullptr) return;
  if (value < 0) {
    // int64_t is not long long on every platform, so the cast makes the argument fit the format's
    // %lld.
    ReportErrorString(FormatString(kCacheNegativeMaxBytesText, static_cast<long long>(value)), 0, __FILE__, __LINE__,
                      kReportError);
    return;
  }
  active->SetMaxBytes(value);
}

int64_t DownloadCacheUsedBytes() {
  DiskCache* active = ActiveCache();
  return active != nullptr ? active->GetUsedBytes() : 0;
}

int64_t DownloadCacheFreeBytes() {
  DiskCache* active = ActiveCache();
  return active != nullptr ? active->GetFreeBytes() : 0;
}

int32_t DownloadCacheGetExpiration() {
  DiskCache* active = ActiveCache();
  return active != nullptr ? active->GetExpirationPeriod() : 0;
}

void DownloadCacheSetExpiration(int32_t seconds) {
  DiskCache* active = ActiveCache();
  if (active == nullptr) return;
  active->SetExpirationPeriod(seconds);
  // Has to follow the new period: after a change from 1000 to 100 seconds, a purge run first would
  // still judge an entry 500 seconds old by the old period and keep it.
  active->PurgeExpiredEntries();
}

bool DownloadCacheGetEnabled() { return GetDiskCacheManager().GetStoreDownloads(); }

void DownloadCacheSetEnabled(bool enabled) { GetDiskCacheManager().SetStoreDownloads(enabled); }

bool DownloadCacheIsReady() {
  DiskCache* active = ActiveCache();
  return active != nullptr && active->IsReady();
}

}  // namespace orrery

// What the web binding table (Web.bindings) calls: download requests made
// from scripts (a plain web request, or a bundle asked for by URL, version
// and checksum that the disk cache serves when it can), their progress,
// texts, bytes and bundles, and the disk cache of downloaded bundles.
//
// A request script object (DownloadRequest) holds one reference to its
// native request in its `operation` field; disposing or finalising the
// object aborts the transfer and drops that reference (on the main thread).
// Misuse raises a script exception and returns a neutral value; what the
// server or the URL gets wrong is the request's error text, not an
// exception.
//
// Main thread only, but for the finaliser's release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class BundleAsset;
class WebRequestBase;

inline constexpr const char* kWebRequestMissingText = "The download request was disposed or never started";
inline constexpr const char* kWebRequestStartedText = "The download request has been started already";
inline constexpr const char* kWebHeaderMissingText = "A header name or value is null";
inline constexpr const char* kWebNotFinishedText = "The download has not finished yet";
inline constexpr const char* kWebFetchFailedText = "The download failed: %s";
inline constexpr const char* kWebTextLogFormat = "Download text: %s";
inline constexpr const char* kWebLogFormat = "%s";
inline constexpr const char* kCacheNegativeMaxBytesText = "The cache size limit cannot be negative (%lld)";

// --- Requests ---
// The native request of a request object; none, with the null-reference
// exception raised, for a null object or one without a request.
WebRequestBase* WebRequestOf(ScriptObject* request);
// Starts a plain request: GET, or POST of the bytes when hasPostData;
// header pairs are name, value, name, value ... (an odd last one is
// ignored). A URL or header the request refuses gives a request that is
// done at once with the reason as its error.
void WebRequestStart(ScriptObject* request, const LabeledString& url, bool hasPostData,
                     const ScriptArrayView<uint8_t>& postData, const ScriptArrayView<ScriptObject*>& headerPairs);
// Starts a bundle request served from the disk cache or downloaded into it.
void WebRequestStartCached(ScriptObject* request, const LabeledString& url, int32_t version, int32_t checksum);
// Nothing for a null object or a disposed request; aborts first when asked.
void WebRequestDispose(ScriptObject* request, bool abort);
// The finaliser's dispose: aborts, and drops the reference on the main
// thread.
void WebRequestFinalize(ScriptObject* request);
bool WebRequestIsDone(ScriptObject* request);
float WebRequestProgress(ScriptObject* request);
float WebRequestUploadProgress(ScriptObject* request);
// The size of the body of a finished plain request (0 before, or for a
// bundle request, which holds no bytes).
int32_t WebRequestSize(ScriptObject* request);
// The bytes received so far.
int32_t WebRequestBytesReceived(ScriptObject* request);
// The body of a finished request as text (UTF-8; ill-formed bytes become
// U+FFFD) or bytes. Before it is done: the state exception.
ScriptObject* WebRequestText(ScriptObject* request);
std::vector<uint8_t> WebRequestBytes(ScriptObject* request);
// The error text; null when there is none.
ScriptObject* WebRequestError(ScriptObject* request);
LabeledString WebRequestResponseHeaders(ScriptObject* request);
// The thread priority of the archive decoding behind the request (0 to 4);
// another value raises the argument exception. Returns the priority set.
int32_t WebRequestSetPriority(ScriptObject* request, int32_t priority);
// The bundle of a finished request: a bundle request's (from the cache or
// the download), or one made from a plain request's archive body. Null
// after a failure (reported). Before it is done: the state exception.
BundleAsset* WebRequestBundle(ScriptObject* request);
// Writes the body of a finished request to the log as one line.
void WebRequestLogText(ScriptObject* request);
// A GET that waits for its end (the main thread stops meanwhile); the body
// as text. A failure raises the state exception with the reason.
ScriptObject* WebFetchTextNow(const LabeledString& url);
void WebLogText(const LabeledString& text);

// --- The disk cache ---
// One text per cache folder of the cache root: "<used bytes> <expiration
// seconds> <name>" (the script side makes records of them).
std::vector<LabeledString> DownloadCacheFolderTexts();
// Deletes a cache folder by name: false while a file in it is in use, and
// for a name that is not one folder name below the cache root.
bool DownloadCacheDeleteFolder(const LabeledString& name);
bool DownloadCacheIsCached(const LabeledString& url, int32_t version);
bool DownloadCacheMarkUsed(const LabeledString& url, int32_t version);
bool DownloadCacheClean();
int64_t DownloadCacheGetMaxBytes();
// Negative or above the active cache's limit: reported, kept.
void DownloadCacheSetMaxBytes(int64_t value);
int64_t DownloadCacheUsedBytes();
int64_t DownloadCacheFreeBytes();
int32_t DownloadCacheGetExpiration();
// Above 150 days: reported, 150 days. Then the expired entries go.
void DownloadCacheSetExpiration(int32_t seconds);
bool DownloadCacheGetEnabled();
void DownloadCacheSetEnabled(bool enabled);
bool DownloadCacheIsReady();

}  // namespace orrery

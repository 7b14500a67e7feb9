/*
 * Runs one HTTP transfer on its own thread and keeps the body in memory, feeding it to a streamed
 * archive reader as well once it starts with a complete archive header. CreateWithLimits either
 * refuses the request, which then counts as ended, or starts the thread; libcurl's callbacks
 * collect headers and bytes there, and Transfer closes or abandons the reader before it sets
 * transferEnded_. Callers poll atomics, while lock_ covers the buffer pointer and response headers
 * and errorLock_ the error text. Only the transfer thread grows the buffer, so it may read body_
 * without the lock. An abort is a flag which the callbacks check.
 */
#include "objectstore/web/WebRequest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/time/RealtimeClock.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/ContentArchiveFormat.h"
#include "objectstore/content/StreamedArchiveReader.h"
#include "objectstore/web/CurlTransfer.h"
#include "objectstore/web/WebNames.h"

namespace orrery {

namespace {

// Process-wide settings. The body limit and timeout are copied into a request at its creation; the
// stall time, the certificate file and the proxy source are read when its transfer begins.
std::atomic<uint32_t> gBodyLimit{kWebDefaultBodyLimit};
std::atomic<int32_t> gStallSeconds{kWebDefaultStallSeconds};
std::atomic<int32_t> gTimeoutSeconds{kWebDefaultTimeoutSeconds};
std::atomic<WebSystemProxySource> gSystemProxySource{nullptr};
// Allocated once and not deleted, so a transfer thread still running while static objects are
// destroyed can use it; the same holds for the path below.
PlatformMutex& SettingsLock() {
  static auto* lock = new PlatformMutex();
  return *lock;
}
std::string& ExtraCaFile() {
  static auto* path = new std::string();
  return *path;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Assumes the average speed so far continues: 25 of 100 bytes after 5 seconds is 5 bytes a second,
// so the other 75 take 15 seconds. The minimum elapsed time keeps the speed's divisor above zero,
// and with nothing done yet there is no speed to use.
double EstimateSecondsRemaining(double done, double total, double start) {
  const double remaining = std::max(0.0, total - done);
  const double elapsed = std::max(kWebMinimumElapsedSeconds, ReadRealtimeSeconds() - start);
  if (done <= 0.0) return kWebInitialSecondsRemaining;
  return remaining / (done / elapsed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and checks

void SetWebBodyLimit(uint32_t bytes) { gBodyLimit.store(std::min<uint32_t>(bytes, 0x7FFFFFFFu)); }
uint32_t GetWebBodyLimit() { return gBodyLimit.load(); }
void SetWebStallSeconds(int32_t seconds) { gStallSeconds.store(seconds); }
// At least 1, because PerformCurlTransfer takes 0 as no deadline at all.
void SetWebTimeoutSeconds(int32_t seconds) { gTimeoutSeconds.store(std::max(seconds, 1)); }
int32_t GetWebTimeoutSeconds() { return gTimeoutSeconds.load(); }
void SetWebExtraCaFile(const std::string& path) {
  PlatformMutexLock lock(SettingsLock());
  ExtraCaFile() = path;
}

std::string GetWebExtraCaFile() {
  PlatformMutexLock lock(SettingsLock());
  return ExtraCaFile();
}

// Accepts the scheme in any letter case, then refuses spaces and control characters, which could
// break up the request line. Bytes from 0x80 up pass.
bool IsAcceptableWebUrl(std::string_view url) {
  const bool schemeOk = StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
  if (!schemeOk) return false;
  for (char ch : url) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The name ends up in front of ": " in a header line, so a colon, a space or a line break in it
// would change where the name ends.
bool IsAcceptableHeaderName(std::string_view name) {
  if (name.empty()) return false;
  // The token characters of HTTP.
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  for (char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isalnum(byte) == 0 && kTokenPunctuation.find(ch) == std::string_view::npos) return false;
  }
  return true;
}

// Refusing CR and LF keeps a value from starting another header line. A tab, an empty value and
// bytes from 0x80 up are accepted.
bool IsAcceptableHeaderValue(std::string_view value) {
  for (char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string ProxyTextForLog(std::string_view proxy) {
  const size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  const size_t schemeEnd = proxy.find("://");
  const size_t credentialsStart = schemeEnd != std::string_view::npos && schemeEnd < at ? schemeEnd + 3 : 0;
  return std::string(proxy.substr(0, credentialsStart)) + "***" + std::string(proxy.substr(at));
}

// Picks the plain-HTTP entry of a per-scheme list: "https=b:2; http=a:1" gives "a:1", since the
// first entry has an 's' where the key has '='. Text without such an entry gives an empty string.
std::string ProxyFromSystemText(std::string_view text) {
  const std::string_view key = kWebSystemProxyKey;
  size_t start = 0;
  // The last entry sets start to one past the size, which ends the loop; "<=" lets an empty text
  // or a trailing separator yield one empty entry, which matches nothing.
  while (start <= text.size()) {
    size_t end = text.find(kWebSystemProxySeparator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t' || entry.back() == '\r' || entry.back() == '\n'))
      entry.remove_suffix(1);
    // Strictly longer than the key: an "http=" with nothing behind it is skipped and a later entry
    // may still match.
    if (entry.size() > key.size() && entry.substr(0, key.size()) == key) {
      const std::string_view proxy = entry.substr(key.size());
      // A blank or control character inside the matched entry gives up on the whole text; later
      // entries are not tried.
      for (const char c : proxy)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return std::string();
      return std::string(proxy);
    }
    start = end + 1;
  }
  return std::string();
}

void SetWebSystemProxySource(WebSystemProxySource source) { gSystemProxySource.store(source); }

// Reads "Content-Length: 120\r\n" as 120, with the name in any letter case. The value is left
// untouched when false is returned.
bool ParseContentLengthLine(std::string_view line, uint64_t& value) {
  const std::string_view name = kWebLengthHeaderName;
  // The size check comes first, so that the index of the colon lies inside the line.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  std::string_view rest = line.substr(name.size() + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ' || rest.back() == '\t'))
    rest.remove_suffix(1);
  // Nineteen digits give at most 9999999999999999999, which is below 2^64, so the sum below cannot
  // overflow. Signs and lists such as "5, 5" fail the digit check.
  if (rest.empty() || rest.size() > 19) return false;
  uint64_t parsed = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return false;
    parsed = parsed * 10 + static_cast<uint64_t>(ch - '0');
  }
  value = parsed;
  return true;
}

// Splits "HTTP/1.1 404 Not Found" into 404 and "404 Not Found"; a line without a reason, such as
// "HTTP/2 200", is accepted too. Both outputs are written only after the checks pass, so an
// ordinary header line leaves them alone.
bool ParseStatusLine(std::string_view line, int32_t& status, std::string& codeAndReason) {
  if (line.substr(0, 5) != "HTTP/") return false;
  const size_t lineEnd = line.find_first_of("\r\n");
  if (lineEnd != std::string_view::npos) line = line.substr(0, lineEnd);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view after = line.substr(space + 1);
  if (after.size() < 3) return false;
  int32_t code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (after[i] < '0' || after[i] > '9') return false;
    code = code * 10 + (after[i] - '0');
  }
  // Exactly three digits: "2000" must not be read as 200.
  if (after.size() > 3 && after[3] != ' ') return false;
  status = code;
  codeAndReason.assign(after.data(), after.size());
  return true;
}

// ---------------------------------------------------------------------------
// The base

WebRequestBase::~WebRequestBase() {
  // Gives back the reference FeedArchive took. WebRequest's destructor has already waited for its
  // thread by then, so no new reader can appear.
  if (StreamedArchiveReader* reader = archiveReader_.exchange(nullptr)) reader->Release();
}

// Once a reader exists, its cache name decides; until then the answer is what the creator asked
// for.
bool WebRequestBase::IsStoredInCache() {
  StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire);
  if (reader != nullptr) return !reader->GetCacheName().Empty();
  return storeInCache_;
}

// ---------------------------------------------------------------------------
// Life

WebRequest* WebRequest::Create(const char* url, const void* postData, int32_t postLength, const WebHeaderMap& headers,
                               bool storeInCache, int32_t cacheVersion, uint32_t cacheCrc) {
  return CreateWithLimits(url, postData, postLength, headers, storeInCache, cacheVersion, cacheCrc,
                          WebRequestLimits{});
}

// Returns a request object even for bad arguments: a refused one starts no thread and carries the
// reason as its error text, so callers check the error and not the pointer.
WebRequest* WebRequest::CreateWithLimits(const char* url, const void* postData, int32_t postLength,
                                         const WebHeaderMap& headers, bool storeInCache, int32_t cacheVersion,
                                         uint32_t cacheCrc, const WebRequestLimits& limits) {
  auto* request = new WebRequest();
  // Taken once, so that a setting changed meanwhile never changes a
  // running transfer; a caller may only tighten the settings.
  const uint32_t bodySetting = GetWebBodyLimit();
  // With a setting of 256 MB, a caller's 16 MB gives 16 MB and a caller's 0 gives 256 MB.
  request->bodyLimit_ = limits.bodyBytes != 0 ? std::min(limits.bodyBytes, bodySetting) : bodySetting;
  const int32_t timeoutSetting = GetWebTimeoutSeconds();
  request->timeoutSeconds_ =
      limits.timeoutSeconds > 0 ? std::min(limits.timeoutSeconds, timeoutSetting) : timeoutSetting;
  request->storeInCache_ = storeInCache;
  request->cacheVersion_ = cacheVersion;
  request->cacheCrc_ = cacheCrc;
  request->startTime_ = ReadRealtimeSeconds();
  request->secondsRemaining_.store(kWebInitialSecondsRemaining);
  request->url_ = url != nullptr ? url : "";
  if (postData == nullptr && postLength > 0) {
    request->Refuse(kWebPostWithoutDataText);
    return request;
  }
  if (postLength < 0 && !headers.empty()) {
    request->Refuse(kWebHeadersWithoutPostText);
    return request;
  }
  if (postData != nullptr && postLength == 0) {
    request->Refuse(kWebEmptyPostText);
    return request;
  }
  if (!IsAcceptableWebUrl(request->url_)) {
    request->Refuse(kWebBadUrlText);
    return request;
  }
  for (const auto& [name, value] : headers) {
    if (!IsAcceptableHeaderName(name) || !IsAcceptableHeaderValue(value)) {
      request->Refuse(kWebBadHeaderText);
      return request;
    }
  }
  request->requestHeaders_ = headers;
  if (postData != nullptr && postLength >= 0) {
    // The bytes are copied because the transfer thread reads them after this call has returned.
    request->postData_.assign(static_cast<const char*>(postData), static_cast<size_t>(postLength));
    request->postLength_ = postLength;
  } else if (postLength >= 0) {
    // Headers with a post length of 0 and no bytes: sent with a plain GET.
    request->postLength_ = -1;
  }
  request->resultCode_.store(0);
  // Done here so that libcurl's global setup is finished before the new thread exists.
  InitCurlOnce();
  request->transfer_.SetName("Web Request");
  // Last, since the thread reads the fields set above without a lock.
  request->transfer_.Start(&WebRequest::ThreadMain, request);
  return request;
}

// Puts the request in the state of an ended transfer, so IsDone is true from the start. The flag
// is stored last with release order: whoever sees it also sees the error text.
void WebRequest::Refuse(const char* text) {
  resultCode_.store(-1);
  SetErrorText(text);
  progress_.store(1.0f);
  uploadProgress_.store(1.0f);
  transferEnded_.store(true, std::memory_order_release);
}

WebRequest::~WebRequest() {
  // The order matters: the flag makes the next callback end the transfer, the wait lets the thread
  // leave, and only then are the reader stopped and the body freed, since the thread uses both.
  abortRequested_.store(true, std::memory_order_release);
  transfer_.WaitForExit(true);
  if (StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire)) reader->Stop();
  std::free(body_);
  body_ = nullptr;
}

void WebRequest::Retain() {
  PlatformMutexLock lock(refLock_);
  ++refCount_;
}

void WebRequest::Release() {
  bool destroy = false;
  {
    PlatformMutexLock lock(refLock_);
    // The count is judged under the lock, but the delete waits until the lock is released, because
    // the mutex is a member and is destroyed with the object.
    destroy = --refCount_ <= 0;
  }
  if (destroy) delete this;
}

int32_t WebRequest::GetReferenceCount() {
  PlatformMutexLock lock(refLock_);
  return refCount_;
}

// ---------------------------------------------------------------------------
// The caller's side

const uint8_t* WebRequest::GetData() {
  // After the wait no more bytes arrive, so the pointer stays valid for the request's lifetime. It
  // is null when no buffer was allocated.
  WaitUntilDone();
  PlatformMutexLock lock(lock_);
  return body_;
}

// While the transfer runs, the next Grow may move the buffer and leave this pointer dangling.
const uint8_t* WebRequest::GetDataNoWait() {
  PlatformMutexLock lock(lock_);
  return body_;
}

int32_t WebRequest::GetSize() {
  WaitUntilDone();
  // Counts only the bytes kept in memory; what PassToArchive handed straight to the reader is not
  // included.
  return received_.load(std::memory_order_acquire);
}

// Does not wait: the thread notices the flag at its next callback. The text replaces any earlier
// error, even after the transfer has ended, and Perform does not overwrite it with libcurl's.
void WebRequest::Abort() {
  SetErrorText(kWebAbortedText);
  if (!transferEnded_.load(std::memory_order_acquire)) abortRequested_.store(true, std::memory_order_release);
}

bool WebRequest::IsDone() {
  // Read before the reader pointer. The thread stores a reader before it sets the flag, so a true
  // value here guarantees that the reader is seen below; in the other order a request could look
  // done with its archive still unread.
  const bool ended = transferEnded_.load(std::memory_order_acquire);
  StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire);
  if (reader == nullptr) return ended;
  reader->Poll();
  // With a reader, the end of the transfer alone is not enough: its worker must have ended too. A
  // ready or failed reader, on the other hand, finishes the request even while bytes still come
  // in.
  return reader->IsReady() || reader->HasFailed() || (ended && reader->HasWorkerEnded());
}

// The request's own error wins over the reader's. The reader is asked without errorLock_ held, and
// its text, with the address added, is then stored as the request's own, so later calls return the
// same text and Transfer treats it as a failure.
LabeledString WebRequest::GetErrorText() {
  {
    PlatformMutexLock lock(errorLock_);
    if (!errorText_.Empty()) return errorText_;
  }
  StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire);
  if (reader == nullptr) return LabeledString();
  const LabeledString readerError = reader->GetErrorText();
  if (readerError.Empty()) return LabeledString();
  LabeledString text = readerError + FormatString(kWebReaderErrorJoin, url_.c_str()).View();
  if (text.Size() > 255) text.Resize(255);
  PlatformMutexLock lock(errorLock_);
  errorText_ = text;
  return text;
}

// Replaces whatever was there; null clears the error. Texts are cut to 255 characters.
void WebRequest::SetErrorText(const char* text) {
  PlatformMutexLock lock(errorLock_);
  errorText_ = text != nullptr ? text : "";
  if (errorText_.Size() > 255) errorText_.Resize(255);
}

LabeledString WebRequest::GetResponseHeaders() {
  PlatformMutexLock lock(lock_);
  return responseHeaders_;
}

bool WebRequest::CheckNoError() {
  // Checked before IsDone, so a request that has failed but is still running reports its error and
  // not that it is unfinished.
  const LabeledString error = GetErrorText();
  if (!error.Empty()) {
    ReportErrorString(FormatString(kWebErrorPrefix, error.CStr()), 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (IsDone()) return true;
  ReportErrorString(FormatString(kWebNotDoneText, url_.c_str()), 0, __FILE__, __LINE__, kReportError);
  return false;
}

void WebRequest::WaitUntilDone() {
  transfer_.WaitForExit(false);
  // Looked up only after the thread has ended, because the reader may be created as late as its
  // final FeedArchive call.
  if (StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire)) reader->WaitUntilConsumed();
}

double WebRequest::GetSecondsRemaining() { return IsDone() ? 0.0 : secondsRemaining_.load(); }

// ---------------------------------------------------------------------------
// The transfer thread

void* WebRequest::ThreadMain(void* self) {
  static_cast<WebRequest*>(self)->Transfer();
  return nullptr;
}

// Runs the transfer, settles whether it failed, tells the reader how its input ended, and only
// then announces the end.
void WebRequest::Transfer() {
  resultCode_.store(Perform(), std::memory_order_release);
  // A final answer that is not 2xx holds no content for the cache: the
  // download into it fails with the status (4xx and 5xx have set it as
  // their status line came).
  if (storeInCache_ && GetErrorText().Empty()) {
    const LabeledString status = GetNonContentStatusText();
    if (!status.Empty()) SetErrorText(status.CStr());
  }
  const bool failed = abortRequested_.load(std::memory_order_acquire) || !GetErrorText().Empty();
  if (!failed) {
    // Passes on what is left and marks the end of the input; a header still incomplete is settled
    // as no archive.
    FeedArchive(true);
  } else if (StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire)) {
    // A reader must learn that no more bytes come, or it would wait for them
    // for ever. What a failed transfer delivered is not trusted, even when
    // it happens to form a whole archive: the reader fails, and nothing it
    // wrote reaches the disk cache.
    LabeledString reason = GetErrorText();
    if (reason.Empty()) reason = kWebAbortedText;
    reader->AbandonInput(reason);
  }
  // The last store: whoever sees it finds the result code, the error and the reader in place.
  transferEnded_.store(true, std::memory_order_release);
}

int32_t WebRequest::Perform() {
  CurlTransferSettings settings;
  settings.url = url_;
  settings.postLength = postLength_;
  postPosition_ = 0;
  // Written over a caller's entry under the same key, so that the announced length matches the
  // bytes OnUploadBytes will deliver.
  if (postLength_ >= 0) requestHeaders_[kWebLengthHeaderName] = std::to_string(postLength_);
  for (const auto& [name, value] : requestHeaders_) settings.headerLines.push_back(name + ": " + value);
  settings.userAgent = kWebUserAgent;
  settings.stallSeconds = gStallSeconds.load();
  // Connecting may not outlast the whole request: with a timeout of 10 seconds the limit is 10,
  // not 30.
  settings.connectSeconds = std::min<long>(kWebConnectSeconds, timeoutSeconds_);
  settings.timeoutSeconds = timeoutSeconds_;
  {
    PlatformMutexLock lock(SettingsLock());
    settings.extraCaFile = ExtraCaFile();
  }
  // The environment variable comes first, then the system's text; with neither, the field stays
  // empty and libcurl's own rules apply. The log gets the masked text, the transfer the full one.
  if (const char* proxy = std::getenv(kWebProxyVariable); proxy != nullptr && proxy[0] != '\0') {
    LogPrintf(kWebProxyLogText, ProxyTextForLog(proxy).c_str());
    settings.proxy = proxy;
  } else if (const WebSystemProxySource source = gSystemProxySource.load(); source != nullptr) {
    if (std::string proxy = ProxyFromSystemText(source()); !proxy.empty()) {
      LogPrintf(kWebProxyLogText, ProxyTextForLog(proxy).c_str());
      settings.proxy = std::move(proxy);
    }
  }
  // A local table is enough, as the callbacks run inside PerformCurlTransfer on this thread.
  CurlTransferCallbacks callbacks;
  callbacks.context = this;
  callbacks.body = [](void* self, const char* data, size_t length) {
    return static_cast<WebRequest*>(self)->OnBodyBytes(data, length);
  };
  callbacks.upload = [](void* self, char* buffer, size_t length) {
    return static_cast<WebRequest*>(self)->OnUploadBytes(buffer, length);
  };
  callbacks.progress = [](void* self, double dlTotal, double dlNow, double ulTotal, double ulNow) {
    return static_cast<WebRequest*>(self)->OnProgress(dlTotal, dlNow, ulTotal, ulNow);
  };
  callbacks.header = [](void* self, const char* line, size_t length) {
    return static_cast<WebRequest*>(self)->OnHeaderLine(line, length);
  };
  const CurlTransferResult result = PerformCurlTransfer(settings, callbacks);
  // An error set by the request itself (abort, status, size) stays; libcurl's
  // text is kept otherwise.
  if (result.code != 0) {
    PlatformMutexLock lock(errorLock_);
    if (errorText_.Empty()) {
      errorText_ = result.errorText.c_str();
      if (errorText_.Size() > 255) errorText_.Resize(255);
    }
  }
  // Set after a failure too, so full progress means ended, not succeeded.
  progress_.store(1.0f);
  uploadProgress_.store(1.0f);
  secondsRemaining_.store(0.0);
  return result.code;
}

bool WebRequest::Grow(size_t wanted) {
  // Lock held.
  void* grown = std::realloc(body_, wanted);
  // A failed realloc leaves the old block valid, so pointer and capacity change only on success.
  if (grown == nullptr) return false;
  body_ = static_cast<uint8_t*>(grown);
  capacity_ = static_cast<uint32_t>(wanted);
  return true;
}

// Takes the whole chunk or nothing: 0 makes libcurl end the transfer, with the reason already
// stored as the error.
size_t WebRequest::AppendBody(const char* data, size_t length) {
  const uint32_t limit = bodyLimit_;
  const uint32_t received = static_cast<uint32_t>(received_.load(std::memory_order_relaxed));
  // Compares with the room left: at 90 of 100 bytes a chunk of 11 is refused. The kept size does
  // not exceed the limit, so the subtraction cannot wrap.
  if (length > limit - received) {
    SetErrorText(FormatString(kWebBodyTooLargeText, limit).CStr());
    return 0;
  }
  const size_t needed = received + length;
  if (capacity_ < needed) {
    PlatformMutexLock lock(lock_);
    uint64_t wanted = 0;
    const int64_t expected = expectedLength_.load(std::memory_order_relaxed);
    // A modest announced length sizes the buffer in one step. Without one, a capacity of 1000
    // holding 900 bytes that gets 300 more grows to 2 * 1000 + 300 = 2300.
    if (expected > 0 && static_cast<uint64_t>(expected) <= kWebBodyPresizeLimit) wanted = static_cast<uint64_t>(expected);
    if (wanted < needed) wanted = static_cast<uint64_t>(capacity_) * kWebBodyGrowthFactor + length;
    // The chunk is known to fit the limit, so the capped size still holds it.
    wanted = std::min<uint64_t>(std::max<uint64_t>(wanted, needed), limit);
    if (!Grow(static_cast<size_t>(wanted))) {
      const LabeledString text = FormatString(kWebNoMemoryText, static_cast<uint32_t>(length));
      ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
      SetErrorText(text.CStr());
      return 0;
    }
  }
  std::memcpy(body_ + received, data, length);
  // Published after the copy with release order, so a thread that reads the new size finds those
  // bytes written. The limit is at most 0x7FFFFFFF, so the cast keeps the value.
  received_.store(static_cast<int32_t>(needed), std::memory_order_release);
  return length;
}

// The start of a body goes through the buffer, because the archive header is parsed from one
// contiguous block and may arrive in several chunks.
size_t WebRequest::OnBodyBytes(const char* data, size_t length) {
  if (abortRequested_.load(std::memory_order_acquire)) return CurlTransferAbort();
  if (passThrough_) return PassToArchive(data, length);
  const size_t taken = AppendBody(data, length);
  FeedArchive(false);
  // A download that goes into the disk cache is read only through its
  // archive reader (it exposes no body): once the reader has every byte
  // kept so far, the rest goes to it straight from the transfer's buffer,
  // and the body stops growing.
  if (taken == length && storeInCache_ && archiveReader_.load(std::memory_order_acquire) != nullptr &&
      bytesFed_ == static_cast<uint32_t>(received_.load(std::memory_order_relaxed)))
    passThrough_ = true;
  return taken;
}

size_t WebRequest::PassToArchive(const char* data, size_t length) {
  // What goes to the cache is not held in memory: the archive's stream
  // limit bounds it (the reader holds the archive to its declared sizes).
  const uint32_t limit = kArchiveStreamPayloadLimit;
  const uint64_t total = static_cast<uint64_t>(bytesFed_) + passedThrough_;
  // The length is tested first so that limit - length cannot wrap. The total joins the bytes fed
  // from the buffer and those passed on directly.
  if (length > limit || total > limit - length) {
    SetErrorText(FormatString(kWebBodyTooLargeText, limit).CStr());
    return 0;
  }
  // A reader exists here, as passThrough_ is set only with one. The end of the input is told later
  // by FeedArchive(true), so final stays false.
  archiveReader_.load(std::memory_order_acquire)->AppendData(data, static_cast<uint32_t>(length), false);
  passedThrough_ += length;
  return length;
}

size_t WebRequest::OnUploadBytes(char* buffer, size_t length) {
  if (abortRequested_.load(std::memory_order_acquire)) return CurlTransferAbort();
  // Gives what fits: 10 bytes through a buffer of 4 go out as 4, 4 and 2. After that the count is
  // 0, which means the end of the data.
  const size_t count = std::min<size_t>(length, static_cast<size_t>(postLength_ - postPosition_));
  if (count != 0) std::memcpy(buffer, postData_.data() + postPosition_, count);
  postPosition_ += static_cast<int32_t>(count);
  return count;
}

int WebRequest::OnProgress(double dlTotal, double dlNow, double ulTotal, double ulNow) {
  // libcurl makes this call regularly even when no bytes move, so an abort also ends a stalled
  // transfer.
  if (abortRequested_.load(std::memory_order_acquire)) return 1;
  if (dlTotal > 0.0) {
    // The cap lies below 2^63, since converting a larger double to int64_t is undefined.
    expectedLength_.store(static_cast<int64_t>(std::min(dlTotal, 9.0e18)), std::memory_order_relaxed);
    progress_.store(static_cast<float>(std::clamp(dlNow / dlTotal, 0.0, 1.0)));
    secondsRemaining_.store(EstimateSecondsRemaining(dlNow, dlTotal, startTime_));
    // A known download size means the response has begun, so the upload counts as finished.
    uploadProgress_.store(1.0f);
  } else if (ulTotal > 0.0) {
    uploadProgress_.store(static_cast<float>(std::clamp(ulNow / ulTotal, 0.0, 1.0)));
  }
  return 0;
}

size_t WebRequest::OnHeaderLine(const char* line, size_t length) {
  if (abortRequested_.load(std::memory_order_acquire)) return CurlTransferAbort();
  const std::string_view text(line, length);
  int32_t status = 0;
  std::string codeAndReason;
  if (ParseStatusLine(text, status, codeAndReason)) {
    // A new response (after a redirect, or a final one after "100
    // Continue"): its status decides, and its length is announced anew.
    status_.store(status, std::memory_order_relaxed);
    {
      PlatformMutexLock lock(errorLock_);
      statusText_ = codeAndReason.substr(0, 255);
    }
    expectedLength_.store(0, std::memory_order_relaxed);
    // The error is set at once, but the transfer goes on, so the server's explanation still
    // reaches the body.
    if (status > 399) SetErrorText(codeAndReason.c_str());
  }
  uint64_t announced = 0;
  if (ParseContentLengthLine(text, announced)) {
    const uint32_t limit = storeInCache_ ? kArchiveStreamPayloadLimit : bodyLimit_;
    const int32_t currentStatus = status_.load(std::memory_order_relaxed);
    // A redirect's length describes its own body and not the one asked for, so it neither ends the
    // request nor sizes the buffer.
    const bool isRedirect = currentStatus >= 300 && currentStatus < 400;
    if (!isRedirect && announced > limit) {
      SetErrorText(FormatString(kWebBodyTooLargeText, limit).CStr());
      // Ends the request before a body byte is received, instead of after the limit has been
      // filled.
      return CurlTransferAbort();
    }
    if (!isRedirect) {
      expectedLength_.store(static_cast<int64_t>(announced), std::memory_order_relaxed);
      // Pre-sized at once, but never by more than the pre-size limit: a
      // server's word alone must not reserve gigabytes. A download into the
      // cache keeps only its archive's start.
      if (!storeInCache_ && announced > capacity_ && announced <= kWebBodyPresizeLimit) {
        PlatformMutexLock lock(lock_);
        Grow(static_cast<size_t>(announced));  // a failure keeps the old buffer
      }
    }
  }
  {
    PlatformMutexLock lock(lock_);
    std::string_view stripped = text;
    while (!stripped.empty() && (stripped.back() == '\r' || stripped.back() == '\n')) stripped.remove_suffix(1);
    // Lines of each response in a redirect chain are collected here one after another, with the
    // blank line that ends each block.
    responseHeaders_.Append(stripped);
    responseHeaders_.Append("\r\n");
  }
  return length;
}

LabeledString WebRequest::GetNonContentStatusText() {
  const int32_t status = status_.load(std::memory_order_relaxed);
  // Status 0 means no status line was recognised, so there is no status to report. A 304 gives its
  // text, such as "304 Not Modified".
  if (status == 0 || (status >= 200 && status <= 299)) return LabeledString();
  PlatformMutexLock lock(errorLock_);
  return LabeledString(statusText_);
}

// Decides once whether the body is an archive, then hands the reader the bytes it has not had yet.
// It runs after each buffered chunk with final false, and once after a transfer without errors
// with final true.
void WebRequest::FeedArchive(bool final) {
  const int32_t status = status_.load(std::memory_order_relaxed);
  if (!headerClassified_ && status != 0 && (status < 200 || status > 299)) {
    // The body of any answer but a 2xx one (an error, or a redirect that
    // was not followed) is the server's explanation, whatever it looks
    // like: it is kept for the caller but never read as an archive (so it
    // can neither become a bundle nor enter the disk cache).
    headerClassified_ = true;
  }
  if (!headerClassified_) {
    PlatformMutexLock lock(lock_);
    ContentArchiveHeader header;
    const uint8_t* cursor = body_;
    const int32_t received = received_.load(std::memory_order_relaxed);
    // No buffer yet counts as incomplete: the question stays open until more bytes come or the
    // input ends.
    const int32_t result =
        body_ != nullptr ? ParseContentArchiveHeader(header, cursor, body_ + received) : kArchiveHeaderIncomplete;
    if (result == kArchiveHeaderComplete) {
      StreamedArchiveReader* reader =
          storeInCache_ ? StreamedArchiveReader::Construct(url_.c_str(), cacheVersion_, cacheCrc_,
                                                           readerPriority_.load(std::memory_order_relaxed))
                        : StreamedArchiveReader::Construct(nullptr, 0, cacheCrc_,
                                                           readerPriority_.load(std::memory_order_relaxed));
      // Retained before the pointer is published, so other threads find a reader that this request
      // already holds.
      reader->Retain();
      archiveReader_.store(reader, std::memory_order_release);
      headerClassified_ = true;
    } else if (result == kArchiveHeaderInvalid || final) {
      // The body is not an archive or ended too early to tell, so it stays plain bytes. An
      // incomplete header before the end leaves the flag unset, and the next chunk tries again.
      headerClassified_ = true;
    }
  }
  StreamedArchiveReader* reader = archiveReader_.load(std::memory_order_acquire);
  if (reader == nullptr) return;
  // The bytes are copied out under the lock (the buffer may move when it
  // grows), then handed over without it, since the reader may wait for its
  // worker.
  const uint32_t received = static_cast<uint32_t>(received_.load(std::memory_order_relaxed));
  if (received > bytesFed_) {
    // Only this thread grows the buffer, so the bytes stay where they are
    // while it hands them over.
    reader->AppendData(body_ + bytesFed_, received - bytesFed_, final);
    // Remembers how far the reader has got: with 500 bytes fed and 800 received, the next call
    // hands over 300.
    bytesFed_ = received;
  } else if (final) {
    // Nothing new in the buffer, as after direct passing, but the reader must still learn that the
    // input is complete.
    reader->AppendData(nullptr, 0, true);
  }
}

}  // namespace orrery

// Web requests: one URL fetched over HTTP or HTTPS on a transfer thread of
// its own (CurlTransfer.h), optionally posting bytes with custom headers.
// The body is kept in memory; when its first bytes are a content archive
// they are handed to a StreamedArchiveReader while they arrive, which
// decodes them into memory or, when the request asks for it, into the disk
// cache. A download into the cache keeps only the start of its body: the
// rest goes from the transfer's buffer to the reader alone.
//
// The server and the URL are not trusted:
//   - only http:// and https:// URLs are taken (and redirects go only
//     there, at most kMaxRedirects of them); header names and values with
//     CR, LF or other control bytes are refused at creation;
//   - a Content-Length never sizes more than kWebBodyPresizeLimit bytes of
//     buffer; a body (announced or received) above the body limit ends the
//     transfer with an error, so the buffer never grows past it;
//   - the status line of every response is read, so a 4xx or 5xx after a
//     redirect is a failure like one without; only a 2xx final answer's
//     body is read as an archive, and a download into the cache whose
//     final answer is not 2xx (a 3xx without a Location) fails with its
//     status;
//   - a server that sends nothing for the stall time ends the transfer, and
//     every transfer ends at its deadline (kWebDefaultTimeoutSeconds unless
//     the caller or SetWebTimeoutSeconds gives another), however slowly or
//     steadily the server keeps sending.
//
// Shared by reference count: the creator takes the first reference; the
// last Release waits for the transfer to end and destroys the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformThread.h"

namespace orrery {

class StreamedArchiveReader;

using WebHeaderMap = std::map<std::string, std::string>;

// What both the plain request and the bundle download request answer.
class WebRequestBase {
 public:
  WebRequestBase() = default;
  virtual ~WebRequestBase();
  WebRequestBase(const WebRequestBase&) = delete;
  WebRequestBase& operator=(const WebRequestBase&) = delete;

  virtual void Retain() = 0;
  virtual void Release() = 0;
  // Waiting and non-waiting views of the body.
  virtual const uint8_t* GetData() = 0;
  virtual const uint8_t* GetDataNoWait() = 0;
  virtual int32_t GetSize() = 0;
  virtual int32_t GetSizeNoWait() = 0;
  virtual float GetUploadProgress() = 0;
  // The buffer lock: held, the body pointer and the headers stay put.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Abort() = 0;
  virtual bool IsDone() = 0;
  virtual float GetProgress() = 0;
  // Empty when there is no error.
  virtual LabeledString GetErrorText() = 0;
  virtual void SetErrorText(const char* text) = 0;
  virtual LabeledString GetUrl() = 0;
  virtual LabeledString GetResponseHeaders() = 0;
  // With an error: reported, false. Done: true. Not done yet: reported,
  // false (the data cannot be used before it has arrived).
  virtual bool CheckNoError() = 0;
  virtual void WaitUntilDone() = 0;
  virtual int32_t GetKind() = 0;
  virtual StreamedArchiveReader* GetArchiveReader() { return archiveReader_.load(std::memory_order_acquire); }
  virtual bool IsStoredInCache();
  virtual void SetPriority(int32_t priority) { readerPriority_.store(priority, std::memory_order_relaxed); }

 protected:
  std::atomic<StreamedArchiveReader*> archiveReader_{nullptr};
  bool headerClassified_ = false;
  uint32_t bytesFed_ = 0;
  bool storeInCache_ = false;
  int32_t cacheVersion_ = 0;
  uint32_t cacheCrc_ = 0;
  std::atomic<int32_t> readerPriority_{kThreadPriorityNormal};
  LabeledString responseHeaders_{kLabelString};
};

inline constexpr int32_t kWebRequestKindPlain = 1;
inline constexpr int32_t kWebRequestKindBundle = 2;

// What one request may take: the body bytes it keeps and the seconds its
// transfer may last. 0 takes the process-wide setting (SetWebBodyLimit,
// SetWebTimeoutSeconds); a value above that setting is lowered to it.
struct WebRequestLimits {
  uint32_t bodyBytes = 0;
  int32_t timeoutSeconds = 0;
};

class WebRequest final : public WebRequestBase {
 public:
  // Never null: a refused request is done at once, with its reason as the
  // error text, result code -1 and progress 1, and no transfer. The creator
  // calls Retain once.
  static WebRequest* Create(const char* url, const void* postData, int32_t postLength, const WebHeaderMap& headers,
                            bool storeInCache, int32_t cacheVersion, uint32_t cacheCrc);
  // The same with limits of the caller's own.
  static WebRequest* CreateWithLimits(const char* url, const void* postData, int32_t postLength,
                                      const WebHeaderMap& headers, bool storeInCache, int32_t cacheVersion,
                                      uint32_t cacheCrc, const WebRequestLimits& limits);

  void Retain() override;
  void Release() override;
  const uint8_t* GetData() override;
  // The buffer as it is now (it may still grow and move: hold Lock while
  // reading it).
  const uint8_t* GetDataNoWait() override;
  int32_t GetSize() override;
  int32_t GetSizeNoWait() override { return received_.load(std::memory_order_acquire); }
  float GetUploadProgress() override { return uploadProgress_.load(std::memory_order_relaxed); }
  void Lock() override { lock_.Lock(); }
  void Unlock() override { lock_.Unlock(); }
  void Abort() override;
  bool IsDone() override;
  float GetProgress() override { return progress_.load(std::memory_order_relaxed); }
  LabeledString GetErrorText() override;
  void SetErrorText(const char* text) override;
  LabeledString GetUrl() override { return LabeledString(url_); }
  LabeledString GetResponseHeaders() override;
  bool CheckNoError() override;
  void WaitUntilDone() override;
  int32_t GetKind() override { return kWebRequestKindPlain; }

  double GetSecondsRemaining();
  int32_t GetResultCode() const { return resultCode_.load(std::memory_order_acquire); }
  int32_t GetReferenceCount();
  // The length the server announced (0 until known or when refused).
  int64_t GetExpectedLength() const { return expectedLength_.load(std::memory_order_relaxed); }
  // The status of the last response (0 before one).
  int32_t GetStatus() const { return status_.load(std::memory_order_relaxed); }
  // The last response's status code and reason ("304 Not Modified") when
  // a response came and its status is not 2xx, else empty: only a 2xx
  // answer's body is content (a bundle, a cache entry).
  LabeledString GetNonContentStatusText();

 private:
  WebRequest() = default;
  ~WebRequest() override;

  static void* ThreadMain(void* self);
  void Transfer();
  int32_t Perform();
  void FeedArchive(bool final);
  size_t AppendBody(const char* data, size_t length);
  size_t OnBodyBytes(const char* data, size_t length);
  size_t PassToArchive(const char* data, size_t length);
  size_t OnUploadBytes(char* buffer, size_t length);
  int OnProgress(double dlTotal, double dlNow, double ulTotal, double ulNow);
  size_t OnHeaderLine(const char* line, size_t length);
  void OnStatusLine(std::string_view line);
  bool Grow(size_t wanted);
  void Refuse(const char* text);

  uint32_t capacity_ = 0;
  PlatformMutex lock_;
  std::atomic<int32_t> received_{0};
  uint8_t* body_ = nullptr;
  // Transfer thread: the body bytes handed to the archive reader without
  // being kept (a download into the cache, past the kept start).
  bool passThrough_ = false;
  uint64_t passedThrough_ = 0;
  PlatformMutex errorLock_;
  LabeledString errorText_{kLabelString};
  std::atomic<bool> abortRequested_{false};
  std::atomic<float> progress_{0.0f};
  std::atomic<float> uploadProgress_{0.0f};
  std::atomic<int64_t> expectedLength_{0};
  std::atomic<double> secondsRemaining_{0.0};
  double startTime_ = 0.0;
  std::string postData_;
  int32_t postLength_ = -1;
  int32_t postPosition_ = 0;
  WebHeaderMap requestHeaders_;
  PlatformThread transfer_;
  std::atomic<bool> transferEnded_{false};
  std::string url_;
  std::atomic<int32_t> resultCode_{0};
  std::atomic<int32_t> status_{0};
  std::string statusText_;  // errorLock_
  uint32_t bodyLimit_ = 0;
  int32_t timeoutSeconds_ = 0;
  PlatformMutex refLock_;
  int32_t refCount_ = 0;
};

// --- Settings of every request (process-wide) ---
// The most body bytes a request keeps in memory (default
// kWebDefaultBodyLimit; at most 0x7FFFFFFF, the largest size the 32-bit
// counts hold). Tests lower it.
void SetWebBodyLimit(uint32_t bytes);
uint32_t GetWebBodyLimit();
// Seconds without a received byte before a transfer gives up (default 60).
void SetWebStallSeconds(int32_t seconds);
// Seconds before any transfer gives up, however it progresses (default
// kWebDefaultTimeoutSeconds; at least 1).
void SetWebTimeoutSeconds(int32_t seconds);
int32_t GetWebTimeoutSeconds();
// A PEM file of certificate authorities to trust instead of the system's
// bundle file; empty for the system's. Tests install the certificate of
// their own server here.
void SetWebExtraCaFile(const std::string& path);
std::string GetWebExtraCaFile();

// Whether a script-given URL may be fetched: http:// or https://, no
// control bytes or spaces.
bool IsAcceptableWebUrl(std::string_view url);
// Whether a header name (a token) and value (no CR, LF or other control
// bytes but tab) may be sent.
bool IsAcceptableHeaderName(std::string_view name);
bool IsAcceptableHeaderValue(std::string_view value);
// The proxy text with any "user:password@" replaced by "***@", for the log.
std::string ProxyTextForLog(std::string_view proxy);
// The system's proxy setting in its per-scheme form ("http=host:port;
// https=host:port"), asked for each request that the proxy variable
// (kWebProxyVariable) does not steer. The shell installs the source; none
// leaves the proxy to libcurl's own rules (the usual proxy variables).
using WebSystemProxySource = std::string (*)();
void SetWebSystemProxySource(WebSystemProxySource source);
// The plain-HTTP entry of a per-scheme proxy text: what follows "http=" (at
// the start or after a ';') up to the next ';'. Empty when there is no such
// entry, or when it holds spaces or control bytes.
std::string ProxyFromSystemText(std::string_view text);
// A Content-Length header line's value; false when the line is another
// header or its value is no plain decimal number (a sign, garbage or more
// than 19 digits).
bool ParseContentLengthLine(std::string_view line, uint64_t& value);
// The status code of an HTTP status line ("HTTP/1.1 404 Not Found"), with
// the text after its first space; false for any other line.
bool ParseStatusLine(std::string_view line, int32_t& status, std::string& codeAndReason);

}  // namespace orrery

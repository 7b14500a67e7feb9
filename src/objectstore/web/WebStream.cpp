/*
 * Fetches one URL on a thread of its own and passes header lines and body bytes to a reader.
 * Transfer runs libcurl, whose callbacks fill a queue of lines and a ring of bytes; NextHeaderLine
 * and Read empty them, and Finish records how the transfer ended. lock_ guards this shared state,
 * and changed_ wakes either side: the reader for data, the transfer for room. Close raises a flag
 * that the callbacks check, then joins the thread before freeing the object, so no call may follow
 * it.
 */
#include "objectstore/web/WebStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "objectstore/web/CurlTransfer.h"
#include "objectstore/web/WebRequest.h"

namespace orrery {

namespace {

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

WebStreamEnd EndOfOutcome(CurlOutcome outcome) {
  switch (outcome) {
    case CurlOutcome::kCompleted: return WebStreamEnd::kFinished;
    case CurlOutcome::kTimedOut: return WebStreamEnd::kTimedOut;
    case CurlOutcome::kConnectFailed: return WebStreamEnd::kConnectFailed;
    case CurlOutcome::kRefusedAddress: return WebStreamEnd::kRefusedAddress;
    case CurlOutcome::kTooManyRedirects: return WebStreamEnd::kTooManyRedirects;
    case CurlOutcome::kCutShort: return WebStreamEnd::kCutShort;
    // Reported as a plain failure because Transfer puts the callback's own reason, kept in
    // ownEnd_, in its place.
    case CurlOutcome::kAbortedByCallback:
    case CurlOutcome::kFailed: return WebStreamEnd::kFailed;
  }
  return WebStreamEnd::kFailed;
}

}  // namespace

WebStream* WebStream::Start(const WebStreamSettings& settings) {
  WebStream* stream = ORRERY_NEW(WebStream, kLabelDefault);
  if (stream == nullptr) return nullptr;
  stream->settings_ = settings;
  // The floor of 1024 keeps the ring from being empty: OnBody and Read take remainders by its
  // size, and a ring without room would hold the transfer for ever.
  stream->ring_.resize(std::max<uint32_t>(settings.bufferBytes, 1024));
  // Set before the thread runs; from the initial 0 the first OnProgress would count the clock's
  // whole value as a stall.
  stream->lastProgress_ = NowSeconds();
  stream->thread_.SetName("web stream");
  stream->thread_.Start(&WebStream::ThreadMain, stream);
  return stream;
}

void WebStream::Close() {
  {
    std::lock_guard<PlatformMutex> lock(lock_);
    // Changed under the lock, or OnBody could see false, miss the notify and then sleep while the
    // join below waits for it.
    closing_ = true;
  }
  changed_.notify_all();
  thread_.WaitForExit();
  WebStream* self = this;
  ORRERY_DELETE(self, kLabelDefault);
}

void* WebStream::ThreadMain(void* self) {
  static_cast<WebStream*>(self)->Transfer();
  return nullptr;
}

void WebStream::Transfer() {
  InitCurlOnce();
  CurlTransferSettings settings;
  settings.url = settings_.url;
  settings.headerLines = settings_.headerLines;
  settings.userAgent = settings_.userAgent;
  settings.proxy = settings_.proxy;
  settings.maxRedirects = settings_.maxRedirects;
  settings.connectSeconds = settings_.connectSeconds;
  // The stall is judged here (the waits for room do not count), not by
  // libcurl's speed limit.
  settings.stallSeconds = 0;
  settings.timeoutSeconds = 0;
  settings.keepTransferCoding = settings_.keepTransferCoding;
  settings.okStatusAliases = settings_.okStatusAliases;
  // The same trusted authorities as every other request.
  settings.extraCaFile = GetWebExtraCaFile();
  CurlTransferCallbacks callbacks;
  callbacks.context = this;
  callbacks.body = [](void* self, const char* data, size_t length) {
    return static_cast<WebStream*>(self)->OnBody(data, length);
  };
  callbacks.upload = [](void*, char*, size_t) -> size_t { return 0; };
  callbacks.progress = [](void* self, double, double, double, double) {
    return static_cast<WebStream*>(self)->OnProgress();
  };
  callbacks.header = [](void* self, const char* line, size_t length) {
    return static_cast<WebStream*>(self)->OnHeader(line, length);
  };
  const CurlTransferResult result = PerformCurlTransfer(settings, callbacks);
  WebStreamEnd end = EndOfOutcome(ClassifyCurlResult(result.code));
  {
    std::lock_guard<PlatformMutex> lock(lock_);
    if (ownEnd_ != WebStreamEnd::kRunning) end = ownEnd_;
  }
  Finish(end);
}

void WebStream::Finish(WebStreamEnd end) {
  {
    std::lock_guard<PlatformMutex> lock(lock_);
    if (end_ == WebStreamEnd::kRunning) end_ = end;
  }
  changed_.notify_all();
}

size_t WebStream::OnHeader(const char* line, size_t length) {
  std::lock_guard<PlatformMutex> lock(lock_);
  if (closing_) {
    ownEnd_ = WebStreamEnd::kClosed;
    return CurlTransferAbort();
  }
  lastProgress_ = NowSeconds();
  // libcurl takes a count other than the one it passed as an error, so the untrimmed length is
  // returned: "Age: 5" with CR and LF is 8 bytes, of which 6 are queued.
  const size_t given = length;
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  // headerCount_ is not reset between responses or when the reader takes lines, so the limit
  // covers a whole chain of redirects.
  if (length > settings_.maxLineBytes || headerCount_ >= settings_.maxHeaderLines) {
    ownEnd_ = WebStreamEnd::kRefusedResponse;
    return CurlTransferAbort();
  }
  ++headerCount_;
  headerLines_.emplace_back(line, length);
  changed_.notify_all();
  return given;
}

size_t WebStream::OnBody(const char* data, size_t length) {
  std::unique_lock<PlatformMutex> lock(lock_);
  bodyBegan_ = true;
  lastProgress_ = NowSeconds();
  size_t taken = 0;
  while (taken < length) {
    if (closing_) {
      ownEnd_ = WebStreamEnd::kClosed;
      return CurlTransferAbort();
    }
    const size_t room = ring_.size() - ringCount_;
    if (room == 0) {
      // Sleeping here holds up libcurl itself; after waking, the loop checks closing_ again before
      // it looks for room.
      changed_.wait(lock);
      lastProgress_ = NowSeconds();
      continue;
    }
    const size_t piece = std::min(room, length - taken);
    // The free part may wrap: with a ring of 1024, ringStart_ 900 and ringCount_ 100, a piece of
    // 50 starts at 1000, puts 24 bytes at the end and 26 at the front.
    const size_t at = (ringStart_ + ringCount_) % ring_.size();
    const size_t first = std::min(piece, ring_.size() - at);
    std::memcpy(ring_.data() + at, data + taken, first);
    std::memcpy(ring_.data(), data + taken + first, piece - first);
    ringCount_ += piece;
    taken += piece;
    changed_.notify_all();
  }
  return length;
}

int WebStream::OnProgress() {
  std::lock_guard<PlatformMutex> lock(lock_);
  if (closing_) {
    ownEnd_ = WebStreamEnd::kClosed;
    return 1;
  }
  if (settings_.stallSeconds > 0 && NowSeconds() - lastProgress_ > settings_.stallSeconds) {
    ownEnd_ = WebStreamEnd::kTimedOut;
    return 1;
  }
  return 0;
}

bool WebStream::NextHeaderLine(std::string& line) {
  std::unique_lock<PlatformMutex> lock(lock_);
  changed_.wait(lock, [this] { return !headerLines_.empty() || bodyBegan_ || end_ != WebStreamEnd::kRunning; });
  if (headerLines_.empty()) return false;
  line = std::move(headerLines_.front());
  headerLines_.pop_front();
  return true;
}

size_t WebStream::Read(void* buffer, size_t size) {
  if (size == 0) return 0;
  std::unique_lock<PlatformMutex> lock(lock_);
  // Bytes still in the ring are handed out after the transfer ended; the wait gives 0 only once it
  // has ended and the ring is empty.
  changed_.wait(lock, [this] { return ringCount_ > 0 || end_ != WebStreamEnd::kRunning; });
  const size_t piece = std::min(size, ringCount_);
  const size_t first = std::min(piece, ring_.size() - ringStart_);
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, ring_.data() + ringStart_, first);
  std::memcpy(out + first, ring_.data(), piece - first);
  // Taking 150 bytes from 900 in a ring of 1024 copies 124, then 26, and moves the start to 1050 %
  // 1024 = 26.
  ringStart_ = (ringStart_ + piece) % ring_.size();
  ringCount_ -= piece;
  lock.unlock();
  changed_.notify_all();
  return piece;
}

bool WebStream::BodyBegan() {
  std::lock_guard<PlatformMutex> lock(lock_);
  return bodyBegan_;
}

WebStreamEnd WebStream::End() {
  std::lock_guard<PlatformMutex> lock(lock_);
  return end_;
}

}  // namespace orrery

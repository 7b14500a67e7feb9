/*
 * Puts the web layer's WebStream behind the connection interface that the audio engine pulls from.
 * ConnectThroughWeb copies the engine's request into stream settings, starts the stream and wraps
 * it. The engine then takes header lines and body bytes through the wrapper and ends with Close,
 * which also frees it. Whenever the stream has nothing more to give, its end state is translated
 * into an engine result.
 */
#include "audio/NetStreamWebConnector.h"

#include <cstring>
#include <string>

#include "audio/engine/io/NetStreamNames.h"
#include "audio/engine/io/NetStreamTransport.h"
#include "core/memory/MemoryManager.h"
#include "objectstore/web/WebStream.h"

namespace orrery {

namespace {

// Asked only after the stream gave no line or no bytes, so one still marked as running counts as
// end of file, like a finished one.
AudioResult ResultOfEnd(WebStreamEnd end) {
  switch (end) {
    case WebStreamEnd::kRunning:
    case WebStreamEnd::kFinished: return kAudioEndOfFile;
    case WebStreamEnd::kTimedOut: return kAudioTimedOut;
    case WebStreamEnd::kRefusedResponse: return kAudioInvalidArgument;
    case WebStreamEnd::kConnectFailed:
    case WebStreamEnd::kRefusedAddress:
    case WebStreamEnd::kTooManyRedirects:
    case WebStreamEnd::kCutShort:
    case WebStreamEnd::kFailed:
    case WebStreamEnd::kClosed: return kAudioConnectionFailed;
  }
  return kAudioConnectionFailed;
}

class WebNetStreamConnection final : public NetStreamConnection {
 public:
  explicit WebNetStreamConnection(WebStream* stream) : stream_(stream) {}

  AudioResult NextHeaderLine(char* line, uint32_t capacity, uint32_t* length) override {
    *length = 0;
    if (capacity == 0) return kAudioInvalidArgument;
    std::string text;
    if (!stream_->NextHeaderLine(text)) {
      // A transfer that failed before any body names its failure; one that
      // ended cleanly (or whose body began) has complete headers.
      if (stream_->BodyBegan()) return kAudioEndOfFile;
      return ResultOfEnd(stream_->End());
    }
    // The terminator needs a byte of its own: with a capacity of 16, a line of 15 characters fits
    // and one of 16 is refused.
    if (text.size() >= capacity) return kAudioInvalidArgument;
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\0';
    *length = static_cast<uint32_t>(text.size());
    return kAudioOk;
  }

  AudioResult Receive(void* buffer, uint32_t size, uint32_t* received) override {
    *received = 0;
    // Zero bytes are never passed on as success: the stream's end state decides between a plain
    // end and a failure.
    const size_t got = stream_->Read(buffer, size);
    if (got > 0) {
      *received = static_cast<uint32_t>(got);
      return kAudioOk;
    }
    return ResultOfEnd(stream_->End());
  }

  // Closes the stream and deletes this object, so the caller must not use the connection again.
  void Close() override {
    stream_->Close();
    stream_ = nullptr;
    WebNetStreamConnection* self = this;
    ORRERY_DELETE(self, kLabelDefault);
  }

 private:
  WebStream* stream_;
};

// The result pointer is cleared first, so every failure leaves the caller with null.
AudioResult ConnectThroughWeb(const NetStreamRequest& request, NetStreamConnection** connection) {
  *connection = nullptr;
  if (request.url == nullptr) return kAudioInvalidArgument;
  WebStreamSettings settings;
  settings.url = request.url;
  for (int32_t i = 0; i < request.headerLineCount; ++i) settings.headerLines.emplace_back(request.headerLines[i]);
  if (request.userAgent != nullptr) settings.userAgent = request.userAgent;
  if (request.proxy != nullptr) settings.proxy = request.proxy;
  settings.maxRedirects = request.maxRedirects;
  settings.connectSeconds = request.connectSeconds;
  settings.stallSeconds = request.stallSeconds;
  settings.maxLineBytes = request.maxLineBytes;
  settings.maxHeaderLines = request.maxHeaderLines;
  // The stream reads the chunked framing itself, and takes the radio
  // servers' status lines.
  settings.keepTransferCoding = true;
  settings.okStatusAliases.emplace_back(kNetStreamProtocols[2]);
  WebStream* stream = WebStream::Start(settings);
  if (stream == nullptr) return kAudioOutOfMemory;
  auto* made = ORRERY_NEW(WebNetStreamConnection, kLabelDefault, stream);
  // The stream is already started here, and nobody else holds it: without this Close it would be
  // left behind.
  if (made == nullptr) {
    stream->Close();
    return kAudioOutOfMemory;
  }
  *connection = made;
  return kAudioOk;
}

}  // namespace

void InstallNetStreamWebConnector() { SetNetStreamConnector(&ConnectThroughWeb); }

}  // namespace orrery

// The streaming form of a web request: one GET whose response headers and
// body are handed to a reader while they arrive, through a bounded buffer,
// instead of being kept whole. The transfer runs on a thread of its own;
// when the buffer is full it waits for the reader, so a slow reader (a sound
// playing a radio stream) sets the pace and memory stays bounded.
//
// What the server sends is not trusted: header lines longer than the line
// limit and more header lines than the count limit end the transfer; a
// connection that takes longer than the connect time, or a server that sends
// nothing for the stall time, ends it with a time-out (the time the transfer
// waits for room in the buffer does not count as a stall).
// Only http and https are fetched, also in redirects.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformThread.h"

namespace orrery {

struct WebStreamSettings {
  std::string url;
  // Whole "Name: value" lines; Authorization lines are never sent to a host
  // other than the first (libcurl's rule for a redirect).
  std::vector<std::string> headerLines;
  std::string userAgent;
  // Empty: no proxy setting of the caller's own.
  std::string proxy;
  int32_t maxRedirects = 8;
  int32_t connectSeconds = 10;
  int32_t stallSeconds = 15;
  uint32_t bufferBytes = 64 * 1024;
  uint32_t maxLineBytes = 8191;
  uint32_t maxHeaderLines = 512;
  // Chunked bodies keep their framing.
  bool keepTransferCoding = false;
  // Status-line beginnings taken as a success besides HTTP's.
  std::vector<std::string> okStatusAliases;
};

enum class WebStreamEnd : int32_t {
  kRunning,
  kFinished,
  kTimedOut,
  kConnectFailed,
  kRefusedAddress,
  kTooManyRedirects,
  kCutShort,
  kRefusedResponse,  // a header line or header count over its limit
  kFailed,
  kClosed,           // the reader closed the stream
};

class WebStream {
 public:
  // Starts the transfer; null only when the record cannot be made.
  static WebStream* Start(const WebStreamSettings& settings);
  // Ends the transfer (waiting for its thread) and frees the stream.
  void Close();

  // The next raw header line of the responses, in order, status lines
  // included and line ends removed: true with a line; false once the final
  // response's headers are complete (its body began or the transfer ended)
  // and every line was taken.
  bool NextHeaderLine(std::string& line);
  // Waits for body bytes; the count copied, 0 at the end of the body (End
  // says why it ended).
  size_t Read(void* buffer, size_t size);
  WebStreamEnd End();
  // Whether body bytes arrived (the final response's headers are then
  // complete, whatever ended the transfer later).
  bool BodyBegan();

  // Made and freed only through Start and Close.
  WebStream() = default;
  ~WebStream() = default;

 private:
  static void* ThreadMain(void* self);
  void Transfer();
  size_t OnBody(const char* data, size_t length);
  size_t OnHeader(const char* line, size_t length);
  int OnProgress();
  void Finish(WebStreamEnd end);

  WebStreamSettings settings_;
  PlatformThread thread_;
  PlatformMutex lock_;
  std::condition_variable_any changed_;
  std::deque<std::string> headerLines_;
  uint32_t headerCount_ = 0;
  bool bodyBegan_ = false;
  std::vector<uint8_t> ring_;
  size_t ringStart_ = 0;
  size_t ringCount_ = 0;
  bool closing_ = false;
  WebStreamEnd end_ = WebStreamEnd::kRunning;
  // Set by a callback that ended the transfer itself, so its reason wins
  // over libcurl's "aborted".
  WebStreamEnd ownEnd_ = WebStreamEnd::kRunning;
  // Seconds (steady clock) of the last byte received, or of the end of the
  // last wait for room; the stall time counts from here.
  double lastProgress_ = 0.0;
};

}  // namespace orrery

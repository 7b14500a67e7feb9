// Our thin layer over libcurl's easy interface: one HTTP or HTTPS transfer,
// run to its end on the calling thread, with the request's callbacks for
// body bytes, upload bytes, progress and header lines. This is the only
// file set that includes libcurl.
//
// What every transfer gets, whatever its caller asks: only http and https,
// for the first address and for every redirect; at most kMaxRedirects
// redirects; the server certificate and host name verified; no signals; a
// transfer that receives less than one byte per second for the stall time,
// or that is still running at its overall deadline, ends with a timeout
// instead of hanging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

inline constexpr long kMaxRedirects = 8;

struct CurlTransferCallbacks {
  void* context = nullptr;
  // Body bytes; returns the count taken (anything else ends the transfer).
  size_t (*body)(void* context, const char* data, size_t length) = nullptr;
  // Fills the buffer with upload bytes; 0 at the end; CurlTransferAbort ends
  // the transfer.
  size_t (*upload)(void* context, char* buffer, size_t length) = nullptr;
  // Non-zero ends the transfer.
  int (*progress)(void* context, double downloadTotal, double downloadNow, double uploadTotal,
                  double uploadNow) = nullptr;
  // One raw header line (with its line end); returns length to go on.
  size_t (*header)(void* context, const char* line, size_t length) = nullptr;
};

// Returned by a body, upload or header callback to end the transfer.
size_t CurlTransferAbort();

struct CurlTransferSettings {
  std::string url;
  // -1: a GET; 0 or more: a POST of that many bytes through the upload
  // callback.
  int64_t postLength = -1;
  // Whole "Name: value" lines.
  std::vector<std::string> headerLines;
  std::string userAgent;
  // Empty: libcurl's own proxy rules.
  std::string proxy;
  // Seconds without progress before the transfer gives up (0: never), and
  // the longest wait for a connection.
  long stallSeconds = 0;
  long connectSeconds = 0;
  // Seconds before the whole transfer gives up, however it progresses (0:
  // never).
  long timeoutSeconds = 0;
  // A PEM file of certificate authorities trusted instead of the system's
  // bundle file; empty for the system's.
  std::string extraCaFile;
  // Redirects followed at most (every redirect still goes only to http or
  // https).
  long maxRedirects = kMaxRedirects;
  // Chunked bodies reach the body callback with their framing (the caller
  // de-frames them itself).
  bool keepTransferCoding = false;
  // Status-line beginnings taken as "200" besides HTTP's own (servers that
  // answer with a protocol keyword of their own).
  std::vector<std::string> okStatusAliases;
};

struct CurlTransferResult {
  // libcurl's result code (0 ok); 1 when no transfer could be set up.
  int code = 0;
  // libcurl's text for a failure, empty on success.
  std::string errorText;
  // The status of the last response (0 without one).
  long responseStatus = 0;
};

// What a libcurl result code means to a caller, so that callers outside
// this file set never see libcurl's codes.
enum class CurlOutcome : int32_t {
  kCompleted,
  kTimedOut,
  kConnectFailed,
  kRefusedAddress,   // a scheme other than http or https, first or in a redirect
  kTooManyRedirects,
  kCutShort,         // the connection ended before the announced body did
  kAbortedByCallback,
  kFailed,
};
CurlOutcome ClassifyCurlResult(int code);

// Runs the transfer to its end on this thread.
CurlTransferResult PerformCurlTransfer(const CurlTransferSettings& settings, const CurlTransferCallbacks& callbacks);

// Once per process, before the first transfer and before other threads use
// libcurl (called by the first web request; harmless to call again).
void InitCurlOnce();

}  // namespace orrery

// How the network stream reaches a server: a connection that hands over the
// raw response header lines, then the body bytes (chunked framing kept, the
// stream removes it). The engine has no network code of its own: the shell
// installs a connector over its web-request layer, tests and fuzz targets
// install in-memory ones.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

struct NetStreamRequest {
  // http:// or https://, without credentials.
  const char* url = nullptr;
  // Whole "Name: value" lines sent with the request. An authorisation line
  // must never reach a host other than the first (after a redirect).
  const char* const* headerLines = nullptr;
  int32_t headerLineCount = 0;
  const char* userAgent = nullptr;
  // "http://[user:password@]host:port", or null for no proxy.
  const char* proxy = nullptr;
  int32_t maxRedirects = 0;
  int32_t connectSeconds = 0;
  int32_t stallSeconds = 0;
  uint32_t maxLineBytes = 0;
  uint32_t maxHeaderLines = 0;
};

class NetStreamConnection {
 public:
  virtual ~NetStreamConnection() = default;
  // The next header line of the responses in order (status lines and the
  // empty line ending each response's headers included, line ends removed),
  // NUL-terminated in line: 0. 22 once the final response's headers are
  // complete and taken. 37 for a line longer than capacity - 1; other
  // failures as Receive.
  virtual AudioResult NextHeaderLine(char* line, uint32_t capacity, uint32_t* length) = 0;
  // Body bytes: 0 with received > 0; 22 at the end of the body; 26 when the
  // connection failed or ended early, 30 when it timed out, 37 when the
  // response broke a limit of the request.
  virtual AudioResult Receive(void* buffer, uint32_t size, uint32_t* received) = 0;
  // Ends the transfer and frees the connection.
  virtual void Close() = 0;
};

// Opens a connection for the request: 0 with one, or the failure (26 when
// none can be made).
using NetStreamConnector = AudioResult (*)(const NetStreamRequest& request, NetStreamConnection** connection);
// Null leaves streams without a connector: their open answers 26.
void SetNetStreamConnector(NetStreamConnector connector);
NetStreamConnector GetNetStreamConnector();

}  // namespace orrery

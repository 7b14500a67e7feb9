// What the network stream tests serve: the tests' loopback HTTP server with
// the connector over the web-request layer installed, short time limits,
// and radio responses whose audio carries metadata blocks interleaved by the
// test itself (so that the audio the codec must receive is known).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../../objectstore/web/LoopbackHttpServer.h"
#include "audio/NetStreamWebConnector.h"
#include "audio/engine/io/NetStreamFile.h"
#include "audio/engine/io/NetStreamTransport.h"

namespace orrery::net_test {

using web_test::LoopbackHttpServer;
using web_test::Route;

// Installs the connector and one-second limits for the test's lifetime.
class ConnectorScope {
 public:
  ConnectorScope() {
    // The loopback server is reached directly, whatever proxy the
    // environment names.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
    InstallNetStreamWebConnector();
    SetNetStreamTimeouts(2, 1);
  }
  ~ConnectorScope() {
    SetNetStreamTimeouts(0, 0);
    SetNetStreamProxy(nullptr, 0, nullptr);
    SetNetStreamConnector(nullptr);
  }
};

// A metadata block: the length byte (in units of 16) and the text padded
// with NULs to it.
inline std::string MetadataBlock(const std::string& text) {
  const size_t units = (text.size() + 15) / 16;
  std::string block(1, static_cast<char>(units));
  block += text;
  block.resize(1 + units * 16, '\0');
  return block;
}

// audio with a block after every interval bytes: the texts in turn (an empty
// text gives the one-byte empty block).
inline std::string Interleave(const std::string& audio, size_t interval, const std::vector<std::string>& texts) {
  std::string out;
  size_t block = 0;
  for (size_t at = 0; at < audio.size(); at += interval) {
    out += audio.substr(at, interval);
    if (at + interval <= audio.size()) {
      const std::string& text = texts.empty() ? std::string() : texts[block % texts.size()];
      out += text.empty() ? std::string(1, '\0') : MetadataBlock(text);
      ++block;
    }
  }
  return out;
}

// A radio server's whole response: its status line, headers and body, the
// connection closed after it.
inline std::string RadioResponse(const std::string& headers, const std::string& body) {
  return "ICY 200 OK\r\n" + headers + "\r\n" + body;
}

// Bytes that are no text and differ everywhere, so any misplaced byte shows.
inline std::string PatternBytes(size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

}  // namespace orrery::net_test

/*
 * Reads an http or https stream as a forward-only file. RawOpen checks and splits the address,
 * connects through the installed connector and passes the header lines to parser_; RawRead then
 * pulls pieces from connection_ into pending_ and has parser_ turn them into body bytes, and
 * RawSeek moves ahead by reading and dropping. bytesRead_ is the position in the body, not in the
 * received data. tagLock_ keeps HeaderLine and Feed apart from MoveTagsInto, while the connector,
 * timeouts and proxy are shared by all streams.
 */
#include "audio/engine/io/NetStreamFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/io/NetStreamNames.h"
#include "audio/engine/io/NetStreamTransport.h"
#include "audio/engine/io/NetText.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

namespace {

std::atomic<NetStreamConnector> gConnector{nullptr};
std::atomic<int32_t> gConnectSeconds{kNetStreamConnectSeconds};
std::atomic<int32_t> gStallSeconds{kNetStreamStallSeconds};

// The proxy text handed to the connector, set by SetNetStreamProxy; read
// and written under its lock.
AudioLock& ProxyLock() {
  // Made on first use, so it exists even when a setter runs during static initialisation.
  static AudioLock lock;
  return lock;
}
// The 32 spare bytes hold the scheme, '@', ':', five port digits and the terminator: 7 + 1 + 1 + 5
// + 1 = 15.
char gProxy[kNetStreamHostBytes + kNetStreamCredentialBytes + 32] = {};

// A name shorter than the scheme cannot match; its length is tested before the texts are compared.
bool HasSchemeNoCase(const char* name, const char* scheme) {
  const uint32_t n = TextLength(scheme);
  return TextLengthBounded(name, n) == n && TextCompareNoCaseN(name, scheme, n) == 0;
}

// Bytes an address or a header value may not carry (they would end or
// extend the request's lines).
bool IsCleanText(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    // Unsigned, so bytes from 0x80 up pass; where char is signed they would be negative and fall
    // under the 0x20 test.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

struct ParsedAddress {
  char url[kNetStreamUrlBytes];
  char credentials[kNetStreamCredentialBytes];
};

// Splits name into the address sent (scheme, host, port, path) and the
// credentials; 80 for a media-server address, 37 for anything else that is
// no http or https address or breaks a limit.
AudioResult ParseAddress(const char* name, ParsedAddress* out) {
  out->url[0] = '\0';
  out->credentials[0] = '\0';
  // Media schemes are told apart first, so the caller learns of an unsupported protocol rather
  // than a bad address.
  for (const char* scheme : kNetStreamMediaSchemes) {
    if (HasSchemeNoCase(name, scheme)) return kAudioNotSupported;
  }
  const char* scheme = nullptr;
  if (HasSchemeNoCase(name, kNetStreamPlainScheme)) scheme = kNetStreamPlainScheme;
  if (HasSchemeNoCase(name, kNetStreamSecureScheme)) scheme = kNetStreamSecureScheme;
  if (scheme == nullptr) return kAudioInvalidArgument;
  const char* rest = name + TextLength(scheme);
  uint32_t length = TextLengthBounded(rest, kNetStreamUrlBytes);
  if (length >= kNetStreamUrlBytes) return kAudioInvalidArgument;
  // Trailing blanks, tabs and line ends are cut.
  while (length > 0 && (rest[length - 1] == ' ' || rest[length - 1] == '\t' || rest[length - 1] == '\n' ||
                        rest[length - 1] == '\r')) {
    --length;
  }
  // Runs after the trim: a trailing line end is tolerated, but a blank or control byte inside the
  // text is refused.
  if (!IsCleanText(rest, length)) return kAudioInvalidArgument;
  // For user:pw@host:8000/live after the scheme, the authority ends at 17, the '@' gives hostStart
  // 8, the credentials take 7 bytes and the host with its port 9.
  uint32_t authorityEnd = 0;
  while (authorityEnd < length && rest[authorityEnd] != '/' && rest[authorityEnd] != '?' && rest[authorityEnd] != '#')
    ++authorityEnd;
  uint32_t hostStart = 0;
  // The last '@' counts, so a password may itself contain one: a@b@host yields the credentials
  // a@b.
  for (uint32_t i = 0; i < authorityEnd; ++i) {
    if (rest[i] == '@') hostStart = i + 1;
  }
  if (hostStart > 0) {
    const uint32_t credentialLength = hostStart - 1;
    if (credentialLength >= kNetStreamCredentialBytes) return kAudioInvalidArgument;
    std::memcpy(out->credentials, rest, credentialLength);
    out->credentials[credentialLength] = '\0';
  }
  const uint32_t hostLength = authorityEnd - hostStart;
  if (hostLength == 0 || hostLength >= kNetStreamHostBytes) return kAudioInvalidArgument;
  const char* host = rest + hostStart;
  // A port is decimal, 1 to 65535 (after an IPv6 literal's closing bracket).
  const char* bracket = static_cast<const char*>(std::memchr(host, ']', hostLength));
  // Colons inside an IPv6 literal do not introduce a port, so the search starts at the bracket:
  // [::1]:8000 gives 8000.
  const char* searchFrom = bracket != nullptr ? bracket : host;
  const char* colon =
      static_cast<const char*>(std::memchr(searchFrom, ':', static_cast<size_t>(host + hostLength - searchFrom)));
  if (colon != nullptr) {
    const char* digits = colon + 1;
    const char* end = host + hostLength;
    // Five digits at most keep the value at 99999 or less, so it cannot overflow before the range
    // test.
    if (digits == end || end - digits > 5) return kAudioInvalidArgument;
    uint32_t port = 0;
    for (const char* p = digits; p < end; ++p) {
      if (*p < '0' || *p > '9') return kAudioInvalidArgument;
      port = port * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (port == 0 || port > 65535) return kAudioInvalidArgument;
  }
  const uint32_t pathLength = length - authorityEnd;
  if (pathLength >= kNetStreamPathBytes) return kAudioInvalidArgument;
  // An empty path becomes '/'. The length is tested again afterwards because the earlier bound did
  // not include the scheme.
  const int written = std::snprintf(out->url, sizeof(out->url), "%s%.*s%s%.*s", scheme, static_cast<int>(hostLength),
                                    host, pathLength == 0 ? "/" : "", static_cast<int>(pathLength),
                                    rest + authorityEnd);
  if (written < 0 || static_cast<uint32_t>(written) >= sizeof(out->url)) return kAudioInvalidArgument;
  return kAudioOk;
}

}  // namespace

void SetNetStreamConnector(NetStreamConnector connector) { gConnector.store(connector); }

// A value of zero or less restores the default for that timeout alone.
void SetNetStreamTimeouts(int32_t connectSeconds, int32_t stallSeconds) {
  gConnectSeconds.store(connectSeconds > 0 ? connectSeconds : kNetStreamConnectSeconds);
  gStallSeconds.store(stallSeconds > 0 ? stallSeconds : kNetStreamStallSeconds);
}
NetStreamConnector GetNetStreamConnector() { return gConnector.load(); }

bool IsNetStreamName(const char* name) {
  if (name == nullptr) return false;
  if (HasSchemeNoCase(name, kNetStreamPlainScheme) || HasSchemeNoCase(name, kNetStreamSecureScheme)) return true;
  // Media addresses count as network names although ParseAddress refuses them.
  for (const char* scheme : kNetStreamMediaSchemes) {
    if (HasSchemeNoCase(name, scheme)) return true;
  }
  return false;
}

// A refused host or credentials text leaves the earlier proxy in force, since gProxy is written
// only once everything has passed. A null or empty host removes the proxy.
AudioResult SetNetStreamProxy(const char* host, uint16_t port, const char* credentials) {
  AudioLockScope scope(&ProxyLock());
  if (host == nullptr || host[0] == '\0') {
    gProxy[0] = '\0';
    return kAudioOk;
  }
  const uint32_t hostLength = TextLengthBounded(host, kNetStreamHostBytes);
  if (hostLength >= kNetStreamHostBytes || !IsCleanText(host, hostLength) || std::strchr(host, '@') != nullptr ||
      std::strchr(host, '/') != nullptr) {
    return kAudioInvalidArgument;
  }
  const bool withCredentials = credentials != nullptr && credentials[0] != '\0';
  if (withCredentials) {
    const uint32_t n = TextLengthBounded(credentials, kNetStreamCredentialBytes);
    if (n >= kNetStreamCredentialBytes || !IsCleanText(credentials, n) || std::strchr(credentials, '@') != nullptr)
      return kAudioInvalidArgument;
  }
  std::snprintf(gProxy, sizeof(gProxy), "http://%s%s%s:%u", withCredentials ? credentials : "",
                withCredentials ? "@" : "", host, static_cast<unsigned>(port == 0 ? 80 : port));
  return kAudioOk;
}

NetStreamFile::NetStreamFile() : AudioFile(kAudioFileKindNetStream) {}

NetStreamFile::~NetStreamFile() {
  Close();
  parser_.Release();
}

AudioResult NetStreamFile::GetTags(TagList** tags) {
  if (tags == nullptr) return kAudioInvalidArgument;
  *tags = parser_.Tags();
  return kAudioOk;
}

// The lock keeps the parser from changing the list during the merge; with no list yet, into is
// left as it is.
AudioResult NetStreamFile::MoveTagsInto(TagList* into) {
  if (into == nullptr) return kAudioInvalidArgument;
  AudioLockScope scope(&tagLock_);
  if (parser_.Tags() == nullptr) return kAudioOk;
  return into->Merge(parser_.Tags());
}

// Builds the request and hands it to the connector; the reply's headers are read by RawOpen.
// Attempt 0 sends an agent text with three version numbers, a later one the plain format with two.
AudioResult NetStreamFile::Connect(const char* url, const char* authorisation, int32_t attempt) {
  const NetStreamConnector connector = gConnector.load();
  if (connector == nullptr) return kAudioConnectionFailed;
  char agent[64];
  if (attempt == 0) {
    std::snprintf(agent, sizeof(agent), kNetStreamAgentFormat, kNetStreamVersion[0], kNetStreamVersion[1],
                  kNetStreamVersion[2]);
  } else {
    std::snprintf(agent, sizeof(agent), kNetStreamPlainAgentFormat, kNetStreamVersion[0], kNetStreamVersion[1]);
  }
  const char* lines[2];
  int32_t lineCount = 0;
  lines[lineCount++] = kNetStreamMetadataRequestHeader;
  if (authorisation != nullptr && authorisation[0] != '\0') lines[lineCount++] = authorisation;
  char proxy[sizeof(gProxy)];
  {
    // Copied out so that the lock is not held while the connector works on the network.
    AudioLockScope scope(&ProxyLock());
    std::memcpy(proxy, gProxy, sizeof(proxy));
  }
  NetStreamRequest request;
  // The agent, proxy and line array are locals of this call, so the connector may not keep
  // pointers to them.
  request.url = url;
  request.headerLines = lines;
  request.headerLineCount = lineCount;
  request.userAgent = agent;
  request.proxy = proxy[0] != '\0' ? proxy : nullptr;
  request.maxRedirects = kNetStreamMaxRedirects;
  request.connectSeconds = gConnectSeconds.load();
  request.stallSeconds = gStallSeconds.load();
  request.maxLineBytes = kNetStreamLineBytes;
  request.maxHeaderLines = kNetStreamMaxHeaderLines;
  return connector(request, &connection_);
}

AudioResult NetStreamFile::RawOpen(const char* name, uint32_t* size) {
  *size = 0;
  ClearFlag(kAudioFileSeekable);
  auto* address = static_cast<ParsedAddress*>(
      GetEnginePool().Alloc(sizeof(ParsedAddress), __FILE__, __LINE__, kMemoryTypeFiles, true));
  if (address == nullptr) return kAudioOutOfMemory;
  // From here on each step runs only while result is kAudioOk, so a failure falls through to the
  // shared release of the temporary blocks, the connection and pending_.
  AudioResult result = ParseAddress(name, address);
  char* authorisation = nullptr;
  // The request and response line buffer.
  auto* line = static_cast<char*>(GetEnginePool().Alloc(kNetStreamLineBytes + 1, __FILE__, __LINE__,
                                                         kMemoryTypeFiles, false));
  if (result == kAudioOk && line == nullptr) result = kAudioOutOfMemory;
  if (result == kAudioOk && address->credentials[0] != '\0') {
    const uint32_t prefix = TextLength(kNetStreamAuthorisationHeader);
    // Base64 turns every 3 bytes, or a last part of 3, into 4 characters: 9 credential bytes take
    // 12, plus 1 for the terminator.
    const uint32_t bytes = prefix + (TextLength(address->credentials) + 2) / 3 * 4 + 1;
    authorisation = static_cast<char*>(GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kMemoryTypeFiles, false));
    if (authorisation == nullptr) {
      result = kAudioOutOfMemory;
    } else {
      std::memcpy(authorisation, kNetStreamAuthorisationHeader, prefix);
      result = Base64Encode(address->credentials, authorisation + prefix, static_cast<int32_t>(bytes - prefix));
    }
  }
  if (result == kAudioOk) result = parser_.Init();
  if (result == kAudioOk && pending_ == nullptr) {
    pending_ = static_cast<uint8_t*>(
        GetEnginePool().Alloc(kNetStreamReadPiece, __FILE__, __LINE__, kMemoryTypeFiles, false));
    if (pending_ == nullptr) result = kAudioOutOfMemory;
  }
  // A 403 is tried once more with the plainer agent text.
  for (int32_t attempt = 0; result == kAudioOk && attempt < 2; ++attempt) {
    parser_.ResetResponse();
    result = Connect(address->url, authorisation, attempt);
    // kAudioEndOfFile from NextHeaderLine marks the end of the headers and is the normal way out
    // of this loop; other codes are failures. tagLock_ is taken per line, so MoveTagsInto does not
    // wait on the network.
    while (result == kAudioOk) {
      uint32_t length = 0;
      result = connection_->NextHeaderLine(line, kNetStreamLineBytes + 1, &length);
      if (result == kAudioOk) {
        AudioLockScope scope(&tagLock_);
        result = parser_.HeaderLine(line, length);
      }
    }
    if (result == kAudioEndOfFile) {
      httpStatus_ = parser_.Status();
      result = parser_.FinishHeaders(address->url);
      // A first 403 discards what FinishHeaders answered and connects again; on a second one that
      // answer stands and ends the open.
      if (httpStatus_ == 403 && attempt == 0) {
        connection_->Close();
        connection_ = nullptr;
        result = kAudioOk;
        continue;
      }
    }
    break;
  }
  if (result != kAudioOk && connection_ != nullptr) {
    connection_->Close();
    connection_ = nullptr;
  }
  if (authorisation != nullptr) GetEnginePool().Free(authorisation, __FILE__, __LINE__);
  if (line != nullptr) GetEnginePool().Free(line, __FILE__, __LINE__);
  GetEnginePool().Free(address, __FILE__, __LINE__);
  if (result != kAudioOk) {
    // A failed open is never closed: nothing may stay.
    if (pending_ != nullptr) GetEnginePool().Free(pending_, __FILE__, __LINE__);
    pending_ = nullptr;
    return result;
  }
  bytesRead_ = 0;
  ended_ = false;
  pendingStart_ = pendingCount_ = 0;
  // Without a length the stream is read to its end (learned there).
  *size = parser_.ContentLength() >= 0 ? static_cast<uint32_t>(parser_.ContentLength()) : 0x7FFFFFFFu;
  return kAudioOk;
}

// Each step tolerates a missing connection or buffer, so a repeated close does no harm.
AudioResult NetStreamFile::RawClose() {
  if (connection_ != nullptr) connection_->Close();
  connection_ = nullptr;
  if (pending_ != nullptr) GetEnginePool().Free(pending_, __FILE__, __LINE__);
  pending_ = nullptr;
  pendingStart_ = pendingCount_ = 0;
  return kAudioOk;
}

// kAudioOk means the buffer was filled completely. Other results can come with a partial count in
// bytesRead, which the caller must still take into account.
AudioResult NetStreamFile::RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (connection_ == nullptr || pending_ == nullptr) return kAudioInvalidArgument;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*bytesRead < bytes) {
    // Asked before receiving: once the body is complete, a connection that stays open could keep
    // Receive waiting for data that will not come.
    if (parser_.BodyComplete()) return kAudioEndOfFile;
    if (pendingCount_ == 0) {
      if (ended_) return kAudioEndOfFile;
      uint32_t received = 0;
      const AudioResult result = connection_->Receive(pending_, kNetStreamReadPiece, &received);
      if (result == kAudioEndOfFile) {
        ended_ = true;
        return kAudioEndOfFile;
      }
      if (result != kAudioOk) return result;
      pendingStart_ = 0;
      pendingCount_ = received;
      continue;
    }
    // The two counts differ when the parser takes bytes that are not body; input it leaves, as
    // when the output is full, stays in pending_ for the next round or read.
    uint32_t consumed = 0;
    uint32_t produced = 0;
    AudioResult result;
    {
      AudioLockScope scope(&tagLock_);
      result = parser_.Feed(pending_ + pendingStart_, pendingCount_, &consumed, out + *bytesRead,
                            bytes - *bytesRead, &produced);
    }
    // Counted before the result is looked at, so bytes delivered along with an error are not lost.
    pendingStart_ += consumed;
    pendingCount_ -= consumed;
    *bytesRead += produced;
    bytesRead_ += produced;
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

// Going back is refused, as bytes already read are not kept. A failed seek does not return to the
// old position: what was read on the way stays consumed.
AudioResult NetStreamFile::RawSeek(uint32_t position) {
  if (position < bytesRead_) return kAudioCannotSeek;
  if (position == bytesRead_) return kAudioOk;
  // A short skip allocates just its distance: from 1000 to 1200 that is 200 bytes, unless
  // kNetStreamSeekStaging is smaller.
  const uint32_t stagingBytes = std::min<uint32_t>(kNetStreamSeekStaging, position - bytesRead_);
  auto* staging =
      static_cast<uint8_t*>(GetEnginePool().Alloc(stagingBytes, __FILE__, __LINE__, kMemoryTypeFiles, false));
  if (staging == nullptr) return kAudioOutOfMemory;
  AudioResult result = kAudioOk;
  while (bytesRead_ < position) {
    uint32_t got = 0;
    result = RawRead(staging, std::min<uint32_t>(stagingBytes, position - bytesRead_), &got);
    // Going on without progress could loop forever. An end before the target becomes
    // kAudioCannotSeek, while a read error passes through unchanged.
    if (got == 0) {
      if (result == kAudioOk || result == kAudioEndOfFile) result = kAudioCannotSeek;
      break;
    }
    // An end that falls exactly on the target still counts as a successful seek.
    if (result == kAudioEndOfFile) result = bytesRead_ < position ? kAudioCannotSeek : kAudioOk;
    if (result != kAudioOk) break;
  }
  GetEnginePool().Free(staging, __FILE__, __LINE__);
  return result;
}

}  // namespace orrery

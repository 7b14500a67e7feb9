// Fixed texts and limits of the network stream and the profiling link: the
// wire texts the servers and tools speak (protocol keywords, header names,
// metadata keys) and the names of the tags a stream gives its sound.
#pragma once

#include <cstdint>

namespace orrery {

// ---- Response lines ----
// Protocol keywords accepted as the first word of a response's status line:
// the two HTTP versions and the one internet-radio servers answer with.
inline constexpr const char* kNetStreamProtocols[] = {"HTTP/1.0", "HTTP/1.1", "ICY"};
inline constexpr int32_t kNetStreamProtocolCount = 3;

// ---- Addresses ----
// Accepted schemes (any case). Addresses of the media-server protocol are
// recognised only to be refused with 80; every other scheme is refused with
// 37, also in a redirect.
inline constexpr const char* kNetStreamPlainScheme = "http://";
inline constexpr const char* kNetStreamSecureScheme = "https://";
inline constexpr const char* kNetStreamMediaSchemes[] = {"mms://", "mmsh://", "rtsp://"};
inline constexpr int32_t kNetStreamMediaSchemeCount = 3;
inline constexpr uint32_t kNetStreamHostBytes = 1024;
inline constexpr uint32_t kNetStreamPathBytes = 1024;
inline constexpr uint32_t kNetStreamUrlBytes = 2048;
inline constexpr uint32_t kNetStreamCredentialBytes = 512;

// ---- Request ----
inline constexpr const char* kNetStreamAgentFormat = "OrreryAudioStream/%u.%u.%u";
// Sent instead after a first 403: servers that turn away unknown players
// often take a plainer agent.
inline constexpr const char* kNetStreamPlainAgentFormat = "OrreryAudio/%u.%u";
inline constexpr uint32_t kNetStreamVersion[3] = {1, 0, 0};
inline constexpr const char* kNetStreamAuthorisationHeader = "Authorization: Basic ";
// Asks an internet-radio server to interleave its title blocks.
inline constexpr const char* kNetStreamMetadataRequestHeader = "Icy-MetaData: 1";

// ---- Response headers (names with their colon, any case) ----
inline constexpr const char* kNetStreamLengthHeader = "Content-Length:";
inline constexpr const char* kNetStreamTransferCodingHeader = "Transfer-Encoding:";
inline constexpr const char* kNetStreamChunkedValue = "chunked";
inline constexpr const char* kNetStreamMetaIntervalHeader = "icy-metaint:";

struct NetStreamHeaderTag {
  const char* header;  // the header's name with its colon
  const char* tag;     // the name of the tag its value becomes
};
// Radio headers: kind kTagKindRadioHeader, and the stream is a radio stream.
inline constexpr NetStreamHeaderTag kNetStreamRadioHeaders[] = {
    {"icy-br:", "bit rate"},          {"icy-url:", "station address"}, {"icy-notice1:", "station notice"},
    {"icy-notice2:", "station notice 2"}, {"icy-name:", "station name"}, {"icy-genre:", "genre"},
    {"icy-pub:", "listed"},           {"icy-description:", "station description"},
    {"icy-irc:", "chat address"},     {"icy-aim:", "messenger address"},
};
// Stream-description headers of other servers: kind kTagKindStreamHeader.
inline constexpr NetStreamHeaderTag kNetStreamDescriptionHeaders[] = {
    {"ice-audio-info:", "audio info"},    {"x-audiocast-name:", "stream name"},
    {"x-audiocast-genre:", "stream genre"}, {"x-audiocast-url:", "stream address"},
    {"x-audiocast-description:", "stream description"}, {"x-audiocast-bitrate:", "stream bit rate"},
    {"ice-name:", "server stream name"},  {"ice-genre:", "server stream genre"},
    {"ice-url:", "server stream address"}, {"ice-description:", "server stream description"},
    {"ice-bitrate:", "server stream bit rate"},
};
inline constexpr int32_t kTagKindRadioHeader = 4;
inline constexpr int32_t kTagKindStreamHeader = 5;

// Endings of a plain HTTP address that decide whether in-band metadata is
// looked for: the first turns it off (a playlist-free plain file), the
// second on.
inline constexpr const char* kNetStreamPlainFileEnding = ".ogg";
inline constexpr const char* kNetStreamRadioEnding = ".mp3";

// ---- In-band metadata ----
inline constexpr const char* kNetStreamTitleKey = "StreamTitle='";
inline constexpr const char* kNetStreamUrlKey = "StreamUrl='";
inline constexpr const char* kNetStreamUrlTag = "StreamUrl";
inline constexpr const char* kNetStreamTitleSeparator = " - ";
inline constexpr const char* kNetStreamArtistTag = "artist";
inline constexpr const char* kNetStreamTitleTag = "title";

// ---- Limits (outside input is bounded by these before use) ----
// A status or header line, the line end excluded.
inline constexpr uint32_t kNetStreamLineBytes = 8191;
// Header lines of one open, over every response of its redirects.
inline constexpr uint32_t kNetStreamMaxHeaderLines = 512;
inline constexpr int32_t kNetStreamMaxRedirects = 16;
// A chunk-size line and the largest chunk taken (a larger size is a hostile
// or broken framing, refused with 51).
inline constexpr uint32_t kNetStreamChunkLineBytes = 256;
inline constexpr uint64_t kNetStreamMaxChunk = 0x7FFFFFFF;
// Trailer lines after the last chunk.
inline constexpr uint32_t kNetStreamMaxTrailerLines = 64;
// One metadata block: its length byte x 16, plus the terminator.
inline constexpr uint32_t kNetStreamMetaBlockBytes = 255 * 16 + 1;
inline constexpr uint32_t kNetStreamReadPiece = 4096;
inline constexpr uint32_t kNetStreamSeekStaging = 16384;
// Seconds a connection may take, and seconds without a byte before a
// transfer gives up with 30.
inline constexpr int32_t kNetStreamConnectSeconds = 10;
inline constexpr int32_t kNetStreamStallSeconds = 15;

}  // namespace orrery

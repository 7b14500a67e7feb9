// The network stream's reading of a server's response: the status and
// header lines (content length, chunked coding, the radio metadata interval
// and the stream-description headers, which become tags), then the body,
// from which the chunked framing and the in-band metadata blocks are taken
// out so that only audio bytes remain. In-band titles become tags.
//
// Every count, size and length the server sends is checked before it sizes
// or bounds anything: line lengths, header counts, chunk sizes, the metadata
// interval and block length; the work per input byte is bounded.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class TagList;

// streamKind values.
inline constexpr int32_t kNetStreamKindUnknown = -1;
inline constexpr int32_t kNetStreamKindHttp = 1;
inline constexpr int32_t kNetStreamKindRadio = 2;
inline constexpr int32_t kNetStreamKindOther = 3;
// metadataMode values: the first two leave the blocks in the audio.
inline constexpr int32_t kNetStreamMetadataNone = 0;
inline constexpr int32_t kNetStreamMetadataIgnored = 3;
inline constexpr int32_t kNetStreamMetadataParsed = 4;
// The largest metadata interval taken (a radio server sends 8,192 or 16,000).
inline constexpr int32_t kNetStreamMaxMetaInterval = 1 << 20;

class NetStreamParser {
 public:
  NetStreamParser() = default;
  ~NetStreamParser() { Release(); }
  NetStreamParser(const NetStreamParser&) = delete;
  NetStreamParser& operator=(const NetStreamParser&) = delete;

  // Makes the tag list (43 when that fails).
  AudioResult Init();
  void Release();
  // Forgets the response read so far (a new attempt of the same open); the
  // tags stay.
  void ResetResponse();

  // One header line, line end removed. A status line begins a new response
  // (what an earlier one set is forgotten); a first line that is no status
  // line, or a line longer than the line limit, yields 37.
  AudioResult HeaderLine(const char* line, uint32_t length);
  // After the final response's headers: 0 for a status of 200 or 206 (the
  // metadata mode is chosen, by the address's ending where the headers do
  // not decide, and the metadata block made), else the status's result.
  AudioResult FinishHeaders(const char* url);

  // Body bytes in, audio bytes out: consumes input until it is used up, the
  // output is full or the body ends. 0, or 51 for broken chunked framing.
  AudioResult Feed(const uint8_t* in, uint32_t inLength, uint32_t* consumed, uint8_t* out, uint32_t outCapacity,
                   uint32_t* produced);
  // The body's end was read (the last chunk, or the announced length).
  bool BodyComplete() const { return complete_; }

  int32_t Status() const { return status_; }
  int32_t StreamKind() const { return streamKind_; }
  // -1 when the server announced none.
  int64_t ContentLength() const { return contentLength_; }
  bool Chunked() const { return chunked_; }
  int32_t MetaInterval() const { return metaInterval_; }
  int32_t MetadataMode() const { return metadataMode_; }
  TagList* Tags() const { return tags_; }
  uint32_t HeaderLinesSeen() const { return headerLines_; }

 private:
  enum class ChunkState { kSize, kData, kDataEnd, kTrailer, kDone };
  enum class MetaState { kAudio, kLength, kBlock };

  void HeaderValueTag(const char* value, int32_t kind, const char* tagName);
  // Takes one line byte of the chunk framing; true when the line is whole.
  bool TakeLineByte(uint8_t byte, AudioResult* result);
  uint32_t FeedPayload(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity, uint32_t* produced);
  void ParseMetadataBlock();
  void AddItemTags(const char* key, const char* firstTag, const char* secondTag);

  TagList* tags_ = nullptr;
  uint32_t headerLines_ = 0;
  bool sawStatus_ = false;
  bool headersEnded_ = false;
  int32_t protocol_ = -1;
  int32_t status_ = 0;
  int32_t streamKind_ = kNetStreamKindUnknown;
  int64_t contentLength_ = -1;
  bool chunked_ = false;
  int32_t metaInterval_ = 0;
  int32_t metadataMode_ = kNetStreamMetadataNone;

  // Body state.
  uint64_t bodyBytes_ = 0;  // de-chunked body bytes taken
  bool complete_ = false;
  ChunkState chunkState_ = ChunkState::kSize;
  uint64_t chunkRemaining_ = 0;
  char chunkLine_[257] = {};
  uint32_t chunkLineLength_ = 0;
  uint32_t trailerLines_ = 0;
  MetaState metaState_ = MetaState::kAudio;
  int32_t metaRemaining_ = 0;
  char* metaBuffer_ = nullptr;
  uint32_t metaNeeded_ = 0;
  uint32_t metaFilled_ = 0;
};

}  // namespace orrery

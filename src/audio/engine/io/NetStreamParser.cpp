/*
 * Turns a server's response, delivered in pieces of whatever size, into audio bytes and tags. The
 * order is Init for the tag list, HeaderLine per line, FinishHeaders once the final response's
 * headers are in, then Feed until BodyComplete. Feed undoes the chunk framing and passes the
 * payload to FeedPayload, which takes out metadata blocks by counting bytes from the announced
 * interval. Both layers keep their position in members, so a size line, chunk or block may be
 * split across calls. Tags and the header line count outlive a new response, while the rest of the
 * response state starts over.
 */
#include "audio/engine/io/NetStreamParser.h"

#include <algorithm>
#include <cstring>

#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/io/NetStreamNames.h"
#include "audio/engine/io/NetText.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

namespace {

// The length test comes first, so a line shorter than the prefix is rejected without comparing.
bool HasPrefixNoCase(const char* line, uint32_t length, const char* prefix) {
  const uint32_t n = TextLength(prefix);
  return length >= n && TextCompareNoCaseN(line, prefix, n) == 0;
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A plain decimal value (blanks around it allowed); false for a sign,
// garbage or a value above limit.
bool ParseDecimal(const char* p, int64_t limit, int64_t* value) {
  // Needs NUL-terminated text. The limit is tested after each digit, so v cannot overflow with the
  // limits used here, however many digits follow. " 128 " gives 128, while "12 8" fails because
  // text remains after the blanks.
  p = SkipBlanks(p);
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > limit) return false;
    ++p;
  }
  if (*SkipBlanks(p) != '\0') return false;
  *value = v;
  return true;
}

// The -1 for other characters is what ends the digit loop in Feed's chunk-size parsing.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A second call keeps the existing list together with its tags.
AudioResult NetStreamParser::Init() {
  if (tags_ != nullptr) return kAudioOk;
  return TagList::Create(&tags_);
}

// Both pointers are cleared after freeing, so the destructor can run this again after an explicit
// call.
void NetStreamParser::Release() {
  if (tags_ != nullptr) tags_->Free();
  tags_ = nullptr;
  if (metaBuffer_ != nullptr) GetEnginePool().Free(metaBuffer_, __FILE__, __LINE__);
  metaBuffer_ = nullptr;
}

// Leaves tags_, metaBuffer_ and headerLines_ alone: the block buffer is reused by the next
// response, and the line count must keep growing so that its limit covers a whole chain of
// redirects.
void NetStreamParser::ResetResponse() {
  sawStatus_ = false;
  headersEnded_ = false;
  protocol_ = -1;
  status_ = 0;
  streamKind_ = kNetStreamKindUnknown;
  contentLength_ = -1;
  chunked_ = false;
  metaInterval_ = 0;
  metadataMode_ = kNetStreamMetadataNone;
  bodyBytes_ = 0;
  complete_ = false;
  chunkState_ = ChunkState::kSize;
  chunkRemaining_ = 0;
  chunkLineLength_ = 0;
  trailerLines_ = 0;
  metaState_ = MetaState::kAudio;
  metaRemaining_ = 0;
  metaNeeded_ = metaFilled_ = 0;
}

// Drops the blanks between the colon and the value. Without Init there is no list and the value is
// discarded.
void NetStreamParser::HeaderValueTag(const char* value, int32_t kind, const char* tagName) {
  if (tags_ == nullptr) return;
  value = SkipBlanks(value);
  tags_->Add(kind, tagName, value, TextLength(value), kTagDataText, false);
}

AudioResult NetStreamParser::HeaderLine(const char* line, uint32_t length) {
  if (line == nullptr) return kAudioInvalidArgument;
  if (length > kNetStreamLineBytes) return kAudioInvalidArgument;
  // Status lines and blank lines count too, and the count is raised before the line is looked at,
  // so the 513th line is refused whatever it holds.
  ++headerLines_;
  if (headerLines_ > kNetStreamMaxHeaderLines) return kAudioInvalidArgument;
  // The status-line parser writes into its buffer: a copy, bounded above.
  char text[kNetStreamLineBytes + 2];
  std::memcpy(text, line, length);
  text[length] = '\0';
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) text[--length] = '\0';
  // Embedded NULs end the line as far as every reader below is concerned.
  length = TextLength(text);

  // The status parser gets its own copy because text must still be intact for the header
  // comparisons below when the line turns out not to be a status line.
  char statusCopy[kNetStreamLineBytes + 2];
  std::memcpy(statusCopy, text, length + 1);
  int32_t protocol = -1;
  int32_t status = 0;
  // The status parser wants a delimiter after the code: the line's NUL is
  // inside the length it is given.
  if (length > 0 && ParseStatusLine(statusCopy, static_cast<int32_t>(length) + 1, &protocol, &status) == kAudioOk) {
    // A new response (after a redirect or an interim answer): what the
    // earlier one said no longer holds.
    const uint32_t seen = headerLines_;
    // Must run before the new protocol and status are stored, since it clears both.
    ResetResponse();
    headerLines_ = seen;
    sawStatus_ = true;
    protocol_ = protocol;
    status_ = status;
    return kAudioOk;
  }
  if (!sawStatus_) return kAudioInvalidArgument;
  // A blank line closes this response's headers. A later status line is still accepted, because
  // the status test above runs first.
  if (length == 0) {
    headersEnded_ = true;
    return kAudioOk;
  }
  // Headers of a redirect or an error response are dropped here, so they leave neither tags nor a
  // length behind. The two statuses are the ones FinishHeaders accepts.
  if (headersEnded_ || (status_ != 200 && status_ != 206)) return kAudioOk;

  if (HasPrefixNoCase(text, length, kNetStreamLengthHeader)) {
    int64_t value = 0;
    // A length that is no plain number, or past what the 32-bit file sizes
    // hold, is no length: the body is read to its end.
    if (ParseDecimal(text + TextLength(kNetStreamLengthHeader), 0x7FFFFFFE, &value)) {
      contentLength_ = value;
      // The first header that implies a kind decides it, here and in the branches below. With
      // Content-Length ahead of the icy- headers the kind stays HTTP, and FinishHeaders then goes
      // by the address's ending.
      if (streamKind_ == kNetStreamKindUnknown) streamKind_ = kNetStreamKindHttp;
    }
  } else if (HasPrefixNoCase(text, length, kNetStreamTransferCodingHeader)) {
    const char* value = SkipBlanks(text + TextLength(kNetStreamTransferCodingHeader));
    const uint32_t n = TextLength(kNetStreamChunkedValue);
    const uint32_t valueLength = TextLength(value);
    // The last coding applied is the one framing the body.
    if (valueLength >= n && TextCompareNoCaseN(value + valueLength - n, kNetStreamChunkedValue, n) == 0) {
      chunked_ = true;
      if (streamKind_ == kNetStreamKindUnknown) streamKind_ = kNetStreamKindHttp;
    }
  } else if (HasPrefixNoCase(text, length, kNetStreamMetaIntervalHeader)) {
    int64_t value = 0;
    // Unlike a bad length, a bad interval fails the line: without it the metadata blocks could not
    // be located in the audio. A value of 0 is accepted and means no blocks.
    if (!ParseDecimal(text + TextLength(kNetStreamMetaIntervalHeader), kNetStreamMaxMetaInterval, &value)) {
      return kAudioBadMetadata;
    }
    metaInterval_ = static_cast<int32_t>(value);
    if (streamKind_ == kNetStreamKindUnknown) streamKind_ = kNetStreamKindRadio;
  } else {
    for (const NetStreamHeaderTag& header : kNetStreamRadioHeaders) {
      if (HasPrefixNoCase(text, length, header.header)) {
        HeaderValueTag(text + TextLength(header.header), kTagKindRadioHeader, header.tag);
        if (streamKind_ == kNetStreamKindUnknown) streamKind_ = kNetStreamKindRadio;
        break;
      }
    }
  }
  for (const NetStreamHeaderTag& header : kNetStreamDescriptionHeaders) {
    if (HasPrefixNoCase(text, length, header.header)) {
      HeaderValueTag(text + TextLength(header.header), kTagKindStreamHeader, header.tag);
      if (streamKind_ == kNetStreamKindUnknown) streamKind_ = kNetStreamKindOther;
      break;
    }
  }
  return kAudioOk;
}

// Call after the last header line and before Feed, as it prepares the metadata countdown and
// buffer. A status without a case of its own, a redirect included, ends as a failed connection.
AudioResult NetStreamParser::FinishHeaders(const char* url) {
  if (!sawStatus_) return kAudioInvalidArgument;
  switch (status_) {
    case 200:
    case 206: break;
    case 401: return kAudioAuthorisationRequired;
    case 403: return kAudioAuthorisationRequired;
    case 404: return kAudioFileNotFound;
    case 407: return kAudioProxyAuthorisationRequired;
    case 408: return kAudioTimedOut;
    default:
      if (status_ >= 500 && status_ <= 505) return kAudioServerError;
      return kAudioConnectionFailed;
  }
  // Radio and unknown kinds have their blocks parsed. For the other kinds the last four characters
  // of the address decide, and with neither ending the mode stays none, which leaves blocks in the
  // audio.
  if (streamKind_ != kNetStreamKindHttp && streamKind_ != kNetStreamKindOther) {
    metadataMode_ = kNetStreamMetadataParsed;
  } else if (url != nullptr) {
    const uint32_t n = TextLength(url);
    if (n > 4) {
      if (TextCompareNoCaseN(url + n - 4, kNetStreamPlainFileEnding, 4) == 0) metadataMode_ = kNetStreamMetadataIgnored;
      if (TextCompareNoCaseN(url + n - 4, kNetStreamRadioEnding, 4) == 0) metadataMode_ = kNetStreamMetadataParsed;
    }
  }
  if (metaInterval_ > 0) {
    // The countdown starts at a full interval. Left at 0, FeedPayload would take the first audio
    // byte for a block's length byte.
    metaRemaining_ = metaInterval_;
    if (metaBuffer_ == nullptr) {
      metaBuffer_ = static_cast<char*>(
          GetEnginePool().Alloc(kNetStreamMetaBlockBytes, __FILE__, __LINE__, kMemoryTypeFiles, true));
      if (metaBuffer_ == nullptr) return kAudioOutOfMemory;
    }
  }
  // An empty body brings no bytes for Feed to work on, so its end has to be recorded here.
  if (contentLength_ == 0 && !chunked_) complete_ = true;
  return kAudioOk;
}

// False means either that more bytes are needed or that the line is too long, so callers check
// result first. The finished line stays in chunkLine_, and the caller must zero chunkLineLength_
// before the next one. The limit of 256 leaves room for the NUL in the 257-byte array.
bool NetStreamParser::TakeLineByte(uint8_t byte, AudioResult* result) {
  if (byte == '\n') {
    if (chunkLineLength_ > 0 && chunkLine_[chunkLineLength_ - 1] == '\r') --chunkLineLength_;
    chunkLine_[chunkLineLength_] = '\0';
    return true;
  }
  if (chunkLineLength_ >= kNetStreamChunkLineBytes) {
    *result = kAudioBadMetadata;
    return false;
  }
  chunkLine_[chunkLineLength_++] = static_cast<char>(byte);
  return false;
}

AudioResult NetStreamParser::Feed(const uint8_t* in, uint32_t inLength, uint32_t* consumed, uint8_t* out,
                                  uint32_t outCapacity, uint32_t* produced) {
  *consumed = 0;
  *produced = 0;
  if (in == nullptr || out == nullptr) return kAudioInvalidArgument;
  uint32_t at = 0;
  // A full output also stops the framing. After the last audio byte of a chunked body, another
  // call with output space may be needed before the closing lines are read and the body counts as
  // complete.
  while (at < inLength && *produced < outCapacity && !complete_) {
    if (!chunked_) {
      uint32_t run = inLength - at;
      // Bytes past the announced length are left unconsumed. The subtraction cannot wrap, because
      // bodyBytes_ is advanced by no more than this run.
      if (contentLength_ >= 0) run = static_cast<uint32_t>(std::min<uint64_t>(run, contentLength_ - bodyBytes_));
      const uint32_t taken = FeedPayload(in + at, run, out, outCapacity, produced);
      at += taken;
      // Counts input bytes, metadata blocks included, because Content-Length covers those as well.
      bodyBytes_ += taken;
      if (contentLength_ >= 0 && bodyBytes_ >= static_cast<uint64_t>(contentLength_)) complete_ = true;
      if (taken == 0) break;
      continue;
    }
    AudioResult result = kAudioOk;
    switch (chunkState_) {
      case ChunkState::kSize: {
        const bool whole = TakeLineByte(in[at++], &result);
        if (result != kAudioOk) {
          *consumed = at;
          return result;
        }
        if (!whole) break;
        // Hexadecimal digits, then optional extensions after ';'.
        const char* p = SkipBlanks(chunkLine_);
        uint64_t size = 0;
        int digits = 0;
        for (int d; (d = HexDigit(*p)) >= 0; ++p, ++digits) {
          size = size * 16 + static_cast<uint64_t>(d);
          // Testing after each digit keeps size far below 64-bit overflow on a long line. "1A;x=1"
          // gives 1 * 16 + 10 = 26 and stops at the ';'.
          if (size > kNetStreamMaxChunk) {
          *consumed = at;
          return kAudioBadMetadata;
        }
        }
        p = SkipBlanks(p);
        // An empty line or stray text such as "1G" is refused, since a guessed size would misplace
        // the chunks that follow.
        if (digits == 0 || (*p != '\0' && *p != ';')) {
          *consumed = at;
          return kAudioBadMetadata;
        }
        chunkLineLength_ = 0;
        if (size == 0) {
          chunkState_ = ChunkState::kTrailer;
        } else {
          chunkRemaining_ = size;
          chunkState_ = ChunkState::kData;
        }
        break;
      }
      case ChunkState::kData: {
        // A chunk may span several calls, with chunkRemaining_ carrying what is left. Chunk and
        // metadata boundaries are independent, so a block may begin in one chunk and end in the
        // next.
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(inLength - at, chunkRemaining_));
        const uint32_t taken = FeedPayload(in + at, run, out, outCapacity, produced);
        at += taken;
        bodyBytes_ += taken;
        chunkRemaining_ -= taken;
        if (chunkRemaining_ == 0) chunkState_ = ChunkState::kDataEnd;
        if (taken == 0) {
          *consumed = at;
          return kAudioOk;
        }
        break;
      }
      case ChunkState::kDataEnd: {
        const bool whole = TakeLineByte(in[at++], &result);
        if (result != kAudioOk) {
          *consumed = at;
          return result;
        }
        if (!whole) break;
        // Only a bare line end may follow the data; anything else means the announced size and the
        // data disagree. The line length is already 0 here, so it needs no reset.
        if (chunkLineLength_ != 0) {
          *consumed = at;
          return kAudioBadMetadata;
        }
        chunkState_ = ChunkState::kSize;
        break;
      }
      case ChunkState::kTrailer: {
        const bool whole = TakeLineByte(in[at++], &result);
        if (result != kAudioOk) {
          *consumed = at;
          return result;
        }
        if (!whole) break;
        // A blank line ends the body. Trailer lines before it are counted and discarded.
        if (chunkLineLength_ == 0) {
          chunkState_ = ChunkState::kDone;
          complete_ = true;
        } else if (++trailerLines_ > kNetStreamMaxTrailerLines) {
          {
          *consumed = at;
          return kAudioBadMetadata;
        }
        }
        chunkLineLength_ = 0;
        break;
      }
      case ChunkState::kDone: complete_ = true; break;
    }
  }
  *consumed = at;
  return kAudioOk;
}

// Returns the input bytes taken, which exceed the audio bytes written when metadata was removed.
// With an interval of 8192, that many audio bytes pass, then a length byte of 2 announces a
// 32-byte block, then the next 8192 follow.
uint32_t NetStreamParser::FeedPayload(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outCapacity,
                                      uint32_t* produced) {
  uint32_t at = 0;
  while (at < length) {
    if (metaInterval_ > 0 && metaRemaining_ == 0 && metaState_ == MetaState::kAudio) {
      if (metadataMode_ != kNetStreamMetadataParsed || metaBuffer_ == nullptr) {
        // Blocks are not being parsed, so the countdown restarts and the bytes pass through as
        // audio.
        metaRemaining_ = metaInterval_;
      } else {
        metaState_ = MetaState::kLength;
      }
    }
    if (metaState_ == MetaState::kLength) {
      // The largest length byte gives 255 * 16 = 4080 bytes, which with the NUL added below fills
      // metaBuffer_ exactly.
      metaNeeded_ = static_cast<uint32_t>(in[at++]) * 16;
      metaFilled_ = 0;
      // A zero length byte means no block this time, and audio resumes with the next byte.
      if (metaNeeded_ == 0) {
        metaState_ = MetaState::kAudio;
        metaRemaining_ = metaInterval_;
      } else {
        metaState_ = MetaState::kBlock;
      }
      continue;
    }
    if (metaState_ == MetaState::kBlock) {
      const uint32_t piece = std::min(length - at, metaNeeded_ - metaFilled_);
      std::memcpy(metaBuffer_ + metaFilled_, in + at, piece);
      metaFilled_ += piece;
      at += piece;
      if (metaFilled_ == metaNeeded_) {
        metaBuffer_[metaFilled_] = '\0';
        ParseMetadataBlock();
        metaState_ = MetaState::kAudio;
        metaRemaining_ = metaInterval_;
      }
      continue;
    }
    uint32_t piece = std::min(length - at, outCapacity - *produced);
    // Stops the copy at the interval's end so that the next byte is examined as a length byte.
    if (metaInterval_ > 0) piece = std::min<uint32_t>(piece, static_cast<uint32_t>(metaRemaining_));
    if (piece == 0) break;
    std::memcpy(out + *produced, in + at, piece);
    *produced += piece;
    at += piece;
    if (metaInterval_ > 0) metaRemaining_ -= static_cast<int32_t>(piece);
  }
  return at;
}

// Relies on the NUL that FeedPayload puts after the block. "StreamTitle='A - B';" gives "A" under
// firstTag and "B" under secondTag. The split is at the first separator, so "A - B - C" gives "A"
// and "B - C"; without a separator the whole value goes under firstTag.
void NetStreamParser::AddItemTags(const char* key, const char* firstTag, const char* secondTag) {
  const char* found = std::strstr(metaBuffer_, key);
  if (found == nullptr || tags_ == nullptr) return;
  const char* start = found + TextLength(key);
  // The value runs to the first ';' (its closing quote dropped); a block cut
  // before the ';' or the quote gives what is there.
  const char* end = std::strchr(start, ';');
  if (end == nullptr) end = start + TextLength(start);
  // The end > start test keeps an empty value from reaching back to the opening quote, which
  // belongs to the key.
  if (end > start && end[-1] == '\'') --end;
  const uint32_t length = static_cast<uint32_t>(end - start);
  char value[kNetStreamMetaBlockBytes];
  std::memcpy(value, start, length);
  value[length] = '\0';
  if (secondTag == nullptr) {
    tags_->Add(kTagKindRadioHeader, firstTag, value, length, kTagDataText, true);
    return;
  }
  char* split = std::strstr(value, kNetStreamTitleSeparator);
  if (split == nullptr) {
    tags_->Add(kTagKindRadioHeader, firstTag, value, length, kTagDataText, true);
    return;
  }
  *split = '\0';
  const char* second = split + TextLength(kNetStreamTitleSeparator);
  tags_->Add(kTagKindRadioHeader, firstTag, value, TextLength(value), kTagDataText, true);
  tags_->Add(kTagKindRadioHeader, secondTag, second, TextLength(second), kTagDataText, true);
}

// Changes the tag list in the middle of Feed and takes no lock itself, so a caller sharing the
// list between threads must hold its own. The address is passed without a second tag so that a " -
// " inside it does not split it.
void NetStreamParser::ParseMetadataBlock() {
  AddItemTags(kNetStreamTitleKey, kNetStreamArtistTag, kNetStreamTitleTag);
  AddItemTags(kNetStreamUrlKey, kNetStreamUrlTag, nullptr);
}

}  // namespace orrery

/*
 * Reads AIFF sound data for the engine through the callbacks registered in its description.
 * Opening walks the chunks, fills one wave format kept behind the codec instance and leaves the
 * file at the first sample. Reading then continues from the file's own cursor and turns big-endian
 * samples around in the caller's buffer, while seeking moves that cursor relative to dataOffset.
 * waveFormats also marks a finished open: it is set after the checks have passed, and reading and
 * seeking refuse to work while it is null.
 */
#include "audio/engine/codec/AiffCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/text/AudioText.h"
#include "core/log/Log.h"

namespace orrery {
namespace {

// Lives in the bytes behind the AudioCodec base and is built there by AiffOpen. AiffClose runs no
// destructor for it, so a field that owns memory would leak.
struct AiffState {
  AudioWaveFormat wave;
  bool isAifc = false;
  bool littleEndian = false;
  uint32_t sampleBytes = 0;
};

AiffState* StateOf(AudioCodec* c) { return c->Extension<AiffState>(); }

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift, because p[0] << 24 as an int would run into the sign bit
// from 0x80 up.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Turns a short read that reported success into kAudioEndOfFile, so callers test one result and
// never use a half-filled buffer.
AudioResult ReadExact(AudioCodec* c, void* buffer, uint32_t n) {
  uint32_t got = 0;
  AudioResult result = c->FileRead(buffer, n, &got);
  if (result == kAudioOk && got == n) return kAudioOk;
  return result == kAudioOk ? kAudioEndOfFile : result;
}

// The format is part of the instance, so there is nothing to free; clearing the pointer makes
// later reads and seeks answer kAudioExhausted.
AudioResult AiffClose(AudioCodec* c) {
  c->waveFormats = nullptr;
  return kAudioOk;
}

AudioResult AiffOpen(AudioCodec* c, uint32_t, void*) {
  c->soundType = kSoundTypeAiff;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  AiffState* s = new (StateOf(c)) AiffState();
  AudioResult result = c->FileSeek(0);
  if (result != kAudioOk) return result;
  uint8_t header[12];
  uint32_t got = 0;
  result = c->FileRead(header, 12, &got);
  // Tested before the read's own result, so a five-byte file of another kind is unsupported, while
  // a five-byte file starting with FORM reports the end of the file.
  if (got >= 4 && !IsId(header, "FORM")) return kAudioUnsupported;
  if (result != kAudioOk || got < 12) return result == kAudioOk ? kAudioEndOfFile : result;
  if (IsId(header + 8, "AIFC")) {
    s->isAifc = true;
  } else if (!IsId(header + 8, "AIFF")) {
    return kAudioUnsupported;
  }
  AudioWaveFormat& w = s->wave;
  // Marks that no data chunk has been found; the walk takes the first SSND chunk only while this
  // value stands.
  c->dataOffset = 0xFFFFFFFF;
  // Every chunk is bounded by the real size, whatever the form size says.
  const uint64_t end = std::min<uint64_t>(8ull + Be32(header + 4), c->fileSize);
  const bool seekable = c->file == nullptr || c->file->IsSeekable();
  uint64_t pos = 12;
  bool haveCommon = false;
  // Requiring room for a whole chunk header keeps end - payload below from wrapping. pos stays
  // under the 32-bit file size here, so its cast for the seek loses nothing.
  while (pos + 8 <= end) {
    uint8_t chunk[8];
    if (c->FileSeek(static_cast<uint32_t>(pos)) != kAudioOk || ReadExact(c, chunk, 8) != kAudioOk) break;
    const uint32_t size = Be32(chunk + 4);
    if (size > 0x7FFFFFFFu) break;  // a negative size ends the walk
    const uint64_t payload = pos + 8;
    const uint32_t body = static_cast<uint32_t>(std::min<uint64_t>(size, end - payload));
    if (IsId(chunk, "COMM") && !haveCommon) {
      // AIFF-C appends a four-byte compression type at offset 18 of the common chunk.
      const uint32_t need = s->isAifc ? 22 : 18;
      uint8_t common[22] = {};
      if (body < need || ReadExact(c, common, need) != kAudioOk) return kAudioUnsupported;
      if (s->isAifc) {
        if (IsId(common + 18, "sowt")) {
          s->littleEndian = true;
        } else if (!IsId(common + 18, "NONE")) {
          return kAudioUnsupported;
        }
      }
      // The chunk's frame count at offset 2 is passed over: the length comes from the data chunk,
      // which is bounded by the real file. A count of zero channels is refused after the walk.
      const uint16_t channels = Be16(common);
      if (channels > kAiffMaxChannels) return kAudioUnsupported;
      const uint16_t sampleSize = Be16(common + 6);
      const double rate = AiffExtendedToDouble(common + 8);
      // Rates outside 1 Hz to 1 MHz are damage (and would not fit the word).
      if (!(rate >= kAiffMinRate && rate <= kAiffMaxRate)) return kAudioUnsupported;
      switch (sampleSize) {
        case 8: w.format = kSampleFormatPcm8; break;
        case 16: w.format = kSampleFormatPcm16; break;
        case 24: w.format = kSampleFormatPcm24; break;
        case 32: w.format = kSampleFormatPcm32; break;
        default: return kAudioUnsupported;
      }
      s->sampleBytes = sampleSize / 8u;
      w.channels = channels;
      // The fraction is dropped, so 22254.5 Hz becomes 22254.
      w.rate = static_cast<int32_t>(rate);
      haveCommon = true;
    } else if (IsId(chunk, "SSND") && c->dataOffset == 0xFFFFFFFF) {
      uint8_t fields[8];
      if (body < 8 || ReadExact(c, fields, 8) != kAudioOk) break;
      // The offset field says where the samples start after the two fields.
      const uint32_t skip = std::min<uint32_t>(Be32(fields), body - 8);
      // With a body of 108 bytes and an offset field of 4, the samples start 12 bytes into the
      // payload and 96 bytes remain. skip is capped at body - 8, so the length can reach 0 but
      // never wraps.
      c->dataOffset = static_cast<uint32_t>(payload + 8 + skip);
      w.lengthBytes = body - 8 - skip;
      // If the common chunk comes after the data in such a file, it is not read and the open fails
      // on the zero channel count below.
      if (!seekable) break;  // what follows the data cannot be reached
    }
    pos = payload + size + (size & 1u);  // chunks are padded to even sizes
  }
  if (c->dataOffset == 0xFFFFFFFF) {
    c->dataOffset = 0;
    char message[kAudioFileNameBytes + 64];
    FormatText(message, sizeof(message), "The sound file '%s' has no sound data.",
               c->file != nullptr && c->file->GetName()[0] != 0 ? c->file->GetName() : "(memory)");
    ReportError(message, 0, __FILE__, __LINE__, kReportError);
    return kAudioFileFailed;
  }
  // Catches a missing common chunk as well as a stated count of zero, and keeps the remainder
  // below from dividing by zero.
  if (w.channels == 0) return kAudioInvalidArgument;
  const uint32_t frame = static_cast<uint32_t>(w.channels) * s->sampleBytes;
  // For 16-bit stereo a frame is 4 bytes, so 103 bytes become 100, which is 25 samples per
  // channel.
  w.lengthBytes -= w.lengthBytes % frame;  // never half a frame
  w.lengthSamples = static_cast<uint32_t>(SamplesForBytes(w.format, w.lengthBytes, static_cast<uint32_t>(w.channels)));
  w.blockAlign = frame;
  c->waveFormats = &s->wave;
  return c->FileSeek(c->dataOffset);
}

AudioResult AiffRead(AudioCodec* c, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  AiffState* s = StateOf(c);
  *bytesRead = 0;
  if (c->waveFormats == nullptr) return kAudioExhausted;
  // A request for 1000 bytes of 24-bit samples is cut to 999.
  const uint32_t width = s->sampleBytes;
  // Whole samples only, so that every sample is turned around in one piece.
  if (bytes >= width) bytes -= bytes % width;
  uint32_t got = 0;
  bool cut = false;
  AudioResult result = c->ReadWithinData(buffer, bytes, s->wave.lengthBytes, &got, &cut);
  // A read that ends the file can still bring bytes, so they are turned around too. Single-byte
  // samples have no order to change.
  if ((result == kAudioOk || result == kAudioEndOfFile) && !s->littleEndian && width > 1) {
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i + width <= got; i += width) std::reverse(p + i, p + i + width);
  }
  *bytesRead = got;
  // The shortened last read delivers its bytes together with the end. A read that stops exactly at
  // the end without being shortened returns kAudioOk, and the next one reports the end.
  if (result == kAudioOk && cut) return kAudioEndOfFile;
  return result;
}

// The unit is ignored because the description offers samples alone and AudioCodec::SetPosition
// converts to that before calling.
AudioResult AiffSetPosition(AudioCodec* c, int32_t, uint32_t position, uint32_t) {
  AiffState* s = StateOf(c);
  if (c->waveFormats == nullptr) return kAudioExhausted;
  uint64_t offset = 0;
  AudioResult result =
      SizeBytesForSamples(s->wave.format, position, static_cast<uint32_t>(s->wave.channels), &offset);
  if (result != kAudioOk) return result;
  // A position past the end lands on the end of the data, where the next read reports the end of
  // the file.
  offset = std::min<uint64_t>(offset, s->wave.lengthBytes);
  return c->FileSeek(static_cast<uint32_t>(c->dataOffset + offset));
}

}  // namespace

// The mantissa is a 64-bit integer scaled by 2^(exponent - 16446), and its upper half weighs 2^32
// more, hence 16414. For 44100 Hz the exponent is 16398 and hi is 0xAC440000; scaling by 2^-16
// gives 0xAC44, which is 44100.
double AiffExtendedToDouble(const uint8_t bytes[10]) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int32_t exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  const uint32_t hi = Be32(bytes + 2);
  const uint32_t lo = Be32(bytes + 6);
  // AiffOpen refuses this 0 because it lies below kAiffMinRate.
  if ((exponent == 0 && hi == 0 && lo == 0) || exponent == 0x7FFF) return 0.0;
  // ldexp saturates to infinity instead of overflowing.
  double value = std::ldexp(static_cast<double>(hi), exponent - 16414) + std::ldexp(static_cast<double>(lo), exponent - 16446);
  return negative ? -value : value;
}

// The record is built once, on the first call, and every caller gets the same pointer, valid until
// the program ends.
const AudioCodecDescription* GetAiffCodecDescription() {
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d;
    d.name = "aiff";
    d.timeUnits = kTimeUnitSamples;
    d.open = AiffOpen;
    d.close = AiffClose;
    d.read = AiffRead;
    d.setPosition = AiffSetPosition;
    d.typeId = kSoundTypeAiff;
    // Must cover AiffState, since AiffOpen constructs it directly behind the base.
    d.instanceSize = CodecInstanceBytes<AiffState>();
    return d;
  }();
  return &description;
}

}  // namespace orrery

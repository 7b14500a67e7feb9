// The S3M player: a little-endian file with up to 32 channels (the enabled
// ones compacted), samples and patterns addressed by 16-byte paragraph
// pointers, and packed patterns of 64 rows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/TrackerNames.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery {

namespace {

constexpr uint32_t kS3mSignatureOffset = 44;
constexpr int32_t kS3mFileChannels = 32;
// Also sizes the stack buffer pointerBytes, so S3mOpenBody has to compare instruments plus
// patterns with this limit before it reads the pointer table.
constexpr int32_t kS3mMaxPointers = 484;
constexpr uint32_t kTrackerMemoryType = 0x2;
// Bounds the period slides in both directions, so a slide repeated over many rows cannot run the
// value up to integer overflow.
constexpr int32_t kMaxPeriod = 1 << 20;
constexpr float kS3mVolumeUnit = 1.0f / (64.0f * 64.0f);  // volume 64 at global volume 64 is full
constexpr float kS3mMixLevel = 0.5f;
constexpr uint32_t kStereoStep = 512;

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Hands out raw bytes: callers check for null and construct objects in the memory with placement
// new where they need them.
void* PoolAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kTrackerMemoryType, true); }

// Turns a short read that reported success into kAudioEndOfFile, for data that must be complete.
// Reads that may end early, the packed patterns and the sample data, call FileRead directly
// instead.
AudioResult ReadExact(AudioCodec* c, void* buffer, uint32_t bytes) {
  uint32_t got = 0;
  AudioResult r = c->FileRead(buffer, bytes, &got);
  if (r == kAudioOk && got < bytes) r = kAudioEndOfFile;
  return r;
}

// Scales the note's table period by 8363 / c2Speed, so a sample with a higher c2Speed gets a
// shorter period: 428 at a c2Speed of 16726 becomes 214. The product is formed in 64 bits so that
// it cannot overflow, and a c2Speed of 0 leaves the period unscaled instead of dividing by zero.
int32_t S3mPeriod(int32_t noteIndex, int32_t c2Speed) {
  const int64_t p = TrackerNotePeriod(noteIndex + 1);
  return c2Speed > 0 ? static_cast<int32_t>(p * 8363 / c2Speed) : static_cast<int32_t>(p);
}

// Unpacks one stored pattern into 64 rows of cells; data that ends early
// leaves the remaining rows empty.
void UnpackPattern(const uint8_t* data, uint32_t size, const uint8_t* channelMap, int32_t channelCount,
                   PatternCell* cells) {
  uint32_t at = 0;
  for (int32_t r = 0; r < kTrackerRowsPerPattern && at < size; ++r) {
    while (at < size) {
      const uint8_t b = data[at++];
      // A zero byte ends the row. Any other byte opens an entry whose low five bits are the file
      // channel and whose top three bits say which fields follow.
      if (b == 0) break;
      PatternCell cell;
      if ((b & 0x20) != 0) {
        // An entry cut off in the middle is dropped whole, because its cell is stored only after
        // all of its fields are read. Cells stored earlier stay.
        if (at + 2 > size) return;
        const uint8_t note = data[at++];
        cell.instrument = data[at++];
        // Stored 254 becomes 255, on which S3mRow sets the volume to 0, and stored 255 becomes 0,
        // which means no note.
        if (note == 254) {
          cell.note = 255;
        } else if (note == 255) {
          cell.note = 0;
        } else {
          // The high nibble counts octaves and the low nibble semitones: 0x43 gives 4 * 12 + 3 =
          // 51, kept as 52 so that 0 can mean no note. The largest result is 194, so a real note
          // never collides with the 255 used for a cut.
          cell.note = static_cast<uint8_t>(std::min((note >> 4) * 12 + (note & 15), 253) + 1);
        }
      }
      if ((b & 0x40) != 0) {
        if (at + 1 > size) return;
        // Kept one higher so that 0 means no volume was given; S3mRow takes the 1 off again. A
        // stored 255 wraps to 0 and so also counts as none.
        cell.volume = static_cast<uint8_t>(data[at++] + 1);
      }
      if ((b & 0x80) != 0) {
        if (at + 2 > size) return;
        cell.effect = data[at++];
        cell.parameter = data[at++];
      }
      // A disabled channel maps to 255, which is above any channel count, so its fields are read
      // to keep the position right and then discarded. If a channel occurs twice in a row, the
      // later entry replaces the earlier one.
      const uint8_t mapped = channelMap[b & 31];
      if (mapped < channelCount) cells[r * channelCount + mapped] = cell;
    }
  }
}

// The sample headers: each sample's name tag, lengths and loop (cut to what
// the file holds), and its sound, with the data offsets and flag bytes the
// data read uses.
AudioResult S3mReadSampleHeaders(AudioCodec* c, TrackerPlayer* p, int32_t instruments, const uint8_t* pointerBytes,
                                 uint32_t* dataOffsets, uint8_t* sampleFlags) {
  const uint32_t fileSize = c->fileSize;
  AudioResult r = kAudioOk;
  // As in the file, the samples together hold at most the file's bytes
  // (samples whose pointers share data are cut).
  uint32_t budget = fileSize;
  for (int32_t i = 0; i < instruments; ++i) {
    TrackerSample& s = p->samples[i];
    s = TrackerSample();
    // Pointers count 16-byte paragraphs, so a stored 0x0010 means byte 256.
    const uint32_t at = static_cast<uint32_t>(Le16(pointerBytes + i * 2)) * 16;
    uint8_t ih[80];
    std::memset(ih, 0, sizeof(ih));
    // A header outside the file is an empty sample.
    if (at + sizeof(ih) <= fileSize) {
      r = c->FileSeek(at);
      if (r != kAudioOk) return r;
      r = ReadExact(c, ih, sizeof(ih));
      if (r != kAudioOk) return r;
    }
    char tagName[32];
    std::snprintf(tagName, sizeof(tagName), kTrackerSampleNameTagFormat, i);
    char name[28];
    std::memcpy(name, ih + 48, 28);
    r = c->AddTag(9, tagName, name, 28, 3, 0);
    if (r != kAudioOk) return r;
    // The data pointer has 24 bits, with its high byte at 13 ahead of the low word at 14: high
    // byte 1 and low word 2 give 0x10002 * 16 = 0x100020.
    dataOffsets[i] = ((static_cast<uint32_t>(ih[13]) << 16) | Le16(ih + 14)) * 16;
    uint32_t length = Le32(ih + 16);
    const uint32_t loopBegin = Le32(ih + 20);
    const uint32_t loopEnd = Le32(ih + 24);
    s.defaultVolume = std::min<uint8_t>(ih[28], 64);
    sampleFlags[i] = ih[31];
    s.c2Speed = Le16(ih + 32);
    const bool isStereo = (ih[31] & 4) != 0;
    const bool wide = (ih[31] & 2) != 0;
    const uint32_t frameBytes = (isStereo ? 2u : 1u) * (wide ? 2u : 1u);
    // Samples longer than what the file holds from their data are cut to it.
    const uint32_t available = dataOffsets[i] < fileSize ? fileSize - dataOffsets[i] : 0;
    // Length counts frames, so the byte limits are divided by the frame size: 1000 bytes left hold
    // 250 frames of 16-bit stereo. The rounding down also guarantees that the subtraction from
    // budget below cannot wrap.
    length = std::min(length, std::min(available, budget) / frameBytes);
    budget -= length * frameBytes;
    s.length = static_cast<int32_t>(length);
    // The end is compared with the start before the two are subtracted, since the unsigned
    // difference would wrap for a reversed loop. Loops of two frames or fewer, or starting past
    // the cut length, are ignored.
    const bool loops = (ih[31] & 1) != 0 && loopEnd > loopBegin && loopEnd - loopBegin > 2 && loopBegin < length;
    if (loops) {
      s.loopStart = static_cast<int32_t>(loopBegin);
      // Cutting the end to the available length can leave a very short loop, which is why the loop
      // length is tested again when the sound is created.
      s.loopLength = static_cast<int32_t>(std::min(loopEnd, length) - loopBegin);
    } else {
      // Without a loop the range spans the whole sample, so loopStart + loopLength is the playable
      // end in both cases. The sample offset effect relies on that.
      s.loopStart = 0;
      s.loopLength = static_cast<int32_t>(length);
    }
    const uint32_t bytes = length * frameBytes;
    // A sample with no data gets no sound here, and S3mReadSampleData skips samples whose sound is
    // null.
    if (bytes != 0) {
      r = TrackerCreateSampleSound(p, &s, bytes, isStereo ? 2 : 1, wide ? kSampleFormatPcm16 : kSampleFormatPcm8,
                                   loops && s.loopLength > 2);
      if (r != kAudioOk) return r;
    }
  }
  return kAudioOk;
}

// The pattern slots: every one 64 empty rows, those the file stores unpacked
// into them.
AudioResult S3mReadPatterns(AudioCodec* c, TrackerPlayer* p, int32_t instruments, int32_t filePatterns,
                            const uint8_t* pointerBytes, const uint8_t* channelMap, int32_t channels) {
  const uint32_t fileSize = c->fileSize;
  AudioResult r = kAudioOk;
  // Orders may name patterns the file does not store. With a highest order of 9 and 8 stored
  // patterns there are 10 slots, and the last two stay empty, so every kept order has a slot.
  p->patternSlotCount = std::max(p->patternCount, filePatterns);
  if (p->patternSlotCount > 0) {
    p->patterns =
        static_cast<TrackerPattern*>(PoolAlloc(sizeof(TrackerPattern) * static_cast<size_t>(p->patternSlotCount)));
    if (p->patterns == nullptr) return kAudioOutOfMemory;
  }
  // At least one cell per row is allocated, so a song without enabled channels still gets valid
  // cell arrays.
  const size_t cellCount = static_cast<size_t>(kTrackerRowsPerPattern) * static_cast<size_t>(std::max(channels, 1));
  // One buffer for every stored pattern: a length word holds at most 65535.
  struct PackedBuffer {
    uint8_t* data = static_cast<uint8_t*>(PoolAlloc(65536));
    // Frees the buffer on every way out of the function, including the error returns inside the
    // loop.
    ~PackedBuffer() {
      if (data != nullptr) GetEnginePool().Free(data, __FILE__, __LINE__);
    }
  } packed;
  if (packed.data == nullptr) return kAudioOutOfMemory;
  for (int32_t pi = 0; pi < p->patternSlotCount; ++pi) {
    TrackerPattern& pattern = p->patterns[pi];
    pattern.rows = kTrackerRowsPerPattern;
    pattern.cells = static_cast<PatternCell*>(PoolAlloc(sizeof(PatternCell) * cellCount));
    if (pattern.cells == nullptr) return kAudioOutOfMemory;
    // The pool returns raw memory, so each cell is constructed before UnpackPattern fills in only
    // those the file mentions.
    for (size_t k = 0; k < cellCount; ++k) new (&pattern.cells[k]) PatternCell();
    if (pi >= filePatterns || channels == 0) continue;
    // Pattern pointers follow the instrument pointers in the same table, hence the index offset by
    // instruments.
    const uint32_t at = static_cast<uint32_t>(Le16(pointerBytes + (instruments + pi) * 2)) * 16;
    if (at == 0 || at + 2 > fileSize) continue;  // no stored pattern: 64 empty rows
    uint8_t lengthWord[2];
    r = c->FileSeek(at);
    if (r != kAudioOk) return r;
    r = ReadExact(c, lengthWord, 2);
    if (r != kAudioOk) return r;
    // Packed data is read up to the file's end at most; rows that run past
    // it stay empty.
    const uint32_t size = std::min<uint32_t>(Le16(lengthWord), fileSize - at - 2);
    uint32_t got = 0;
    r = c->FileRead(packed.data, size, &got);
    // Reaching the end of the file is accepted here, since got tells UnpackPattern how many bytes
    // are usable.
    if (r != kAudioOk && r != kAudioEndOfFile) return r;
    UnpackPattern(packed.data, got, channelMap, channels, pattern.cells);
  }
  return kAudioOk;
}

// The samples' data into their sounds: stereo stored as all left values then
// all right, unsigned values centred, 8-bit data widened.
AudioResult S3mReadSampleData(AudioCodec* c, TrackerPlayer* p, int32_t instruments, const uint32_t* dataOffsets,
                              const uint8_t* sampleFlags) {
  AudioResult r = kAudioOk;
  for (int32_t i = 0; i < instruments; ++i) {
    TrackerSample& s = p->samples[i];
    if (s.sound == nullptr) continue;
    r = c->FileSeek(dataOffsets[i]);
    if (r != kAudioOk) return r;
    void* data = nullptr;
    uint32_t bytes = 0;
    uint32_t held = 0;
    r = s.sound->Lock(0, 0xFFFFFFFFu, &data, nullptr, &held, nullptr);
    if (r != kAudioOk) return r;
    const bool isStereo = (sampleFlags[i] & 4) != 0;
    const bool wide = (sampleFlags[i] & 2) != 0;
    // 8-bit data fills the first half of the sound and is widened after.
    bytes = wide ? held : held / 2;
    const uint32_t valueBytes = wide ? 2 : 1;
    auto* out = static_cast<uint8_t*>(data);
    uint32_t got = 0;
    if (!isStereo) {
      r = c->FileRead(out, bytes, &got);
    } else {
      // Stored as all left values, then all right values.
      const uint32_t frames = bytes / (2 * valueBytes);
      // Room for kStereoStep values of two bytes, the widest case, so each side is read in blocks
      // without allocating memory.
      uint8_t block[kStereoStep * 2];
      for (uint32_t side = 0; side < 2 && r == kAudioOk; ++side) {
        for (uint32_t f = 0; f < frames && r == kAudioOk;) {
          const uint32_t n = std::min(kStereoStep, frames - f);
          uint32_t part = 0;
          r = c->FileRead(block, n * valueBytes, &part);
          for (uint32_t k = 0; k < part / valueBytes; ++k) {
            // Interleaves the sides by writing every second value: the right 16-bit value of frame
            // 3 goes to byte (3 * 2 + 1) * 2 = 14.
            std::memcpy(out + ((f + k) * 2 + side) * valueBytes, block + k * valueBytes, valueBytes);
          }
          got += part;
          if (part < n * valueBytes) break;
          f += n;
        }
      }
    }
    // Stored unsigned: centre every value.
    if (wide) {
      for (uint32_t k = 0; k + 1 < bytes; k += 2) {
        // Moves the unsigned midpoint 0x8000 to 0 and the lowest value 0 to -32768. The result is
        // written back low byte first, as it was read.
        const uint16_t v = static_cast<uint16_t>(Le16(out + k) - 0x8000);
        out[k] = static_cast<uint8_t>(v & 0xFF);
        out[k + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else {
      // Centring has to come before widening, while each value still occupies a single byte; 128
      // becomes 0.
      for (uint32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(out[k] - 128);
      TrackerWidenSamples(out, bytes);
    }
    // Unlocked before the read result is examined, so a failed read does not leave the sound
    // locked. Data that ends early is accepted.
    s.sound->Unlock(data, nullptr, held, 0);
    if (r != kAudioOk && r != kAudioEndOfFile) return r;
  }
  return kAudioOk;
}

// Checks the header, then reads the orders, the pointer table and the optional pan table one after
// the other from the current file position, so no seek may be put between those reads. The sample
// and pattern passes that follow seek for themselves and may move the position freely.
AudioResult S3mOpenBody(AudioCodec* c, TrackerPlayer* p, uint32_t mode, const AudioCreateSoundInfo* info) {
  if (c->file == nullptr || !c->file->IsSeekable()) return kAudioUnsupported;
  if (c->file->GetFlags() == 0) return kAudioUnsupported;
  c->soundType = kSoundTypeS3m;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  uint8_t h[96];
  AudioResult r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  r = ReadExact(c, h, sizeof(h));
  // A file too short for the header is reported as unsupported, the same answer as for a wrong
  // signature, rather than as a read error.
  if (r != kAudioOk) return r == kAudioEndOfFile ? kAudioUnsupported : r;
  if (std::memcmp(h + kS3mSignatureOffset, kS3mSignature, 4) != 0) return kAudioUnsupported;

  p->panSeparation = 1.0f;
  p->playbackSpeed = 1.0f;
  p->initialSpeed = 6;
  p->initialTempo = 125;
  p->initialGlobalVolume = 64;
  p->patternCount = 0;
  p->restartPosition = 0;
  std::memcpy(p->songName, h, 28);
  p->songName[28] = '\0';
  const int32_t orderCount = Le16(h + 32);
  // Read as signed, so a count of 0x8000 or more turns negative and is refused below.
  const int32_t instruments = static_cast<int16_t>(Le16(h + 34));
  const int32_t filePatterns = Le16(h + 36);
  const uint16_t flags = Le16(h + 38);
  const uint16_t version = Le16(h + 40);
  // The player's arrays hold 256 orders, 99 samples and 484 pointers.
  if (orderCount > kTrackerMaxOrders || instruments < 0 || instruments > kTrackerMaxSamples ||
      instruments + filePatterns > kS3mMaxPointers) {
    // These limits also protect the fixed stack arrays below, which are filled using the same
    // counts.
    return kAudioUnsupported;
  }
  p->sampleCount = instruments;
  p->instrumentCount = instruments;
  // Set by a header flag bit or by version 0x300. It makes the volume slide effect act on the row
  // itself as well as on the ticks.
  p->formatFlags = ((flags & 0x40) != 0 || (version & 0x0FFF) == 0x300) ? 1 : 0;
  p->initialGlobalVolume = std::min<int32_t>(h[48], 64);
  const int32_t speed = static_cast<int8_t>(h[49]);
  p->initialSpeed = speed;
  p->initialTempo = h[50];
  const bool stereo = (h[51] & 0x80) != 0;
  const bool panTable = h[53] == 252;

  uint8_t channelMap[kS3mFileChannels];
  int32_t channels = 0;
  for (int32_t i = 0; i < kS3mFileChannels; ++i) {
    const uint8_t setting = h[64 + i];
    // Settings below 16 enable a channel, with 0 to 7 panned left and 8 to 15 right. Settings 0,
    // 255 and 8 give the map 0, 255, 1, so player channels stay contiguous.
    if (setting < 16) {
      channelMap[i] = static_cast<uint8_t>(channels);
      p->defaultPan[channels] = setting >= 8 ? 255 : 0;
      ++channels;
    } else {
      channelMap[i] = 255;
    }
  }
  p->channelCount = channels;
  r = c->AddTag(9, kTrackerChannelCountTag, &p->channelCount, 4, 1, 0);
  if (r != kAudioOk) return r;
  for (int32_t i = 0; i < channels; ++i) {
    void* block = PoolAlloc(sizeof(TrackerChannel));
    if (block == nullptr) return kAudioOutOfMemory;
    p->channels[i] = new (block) TrackerChannel();
  }

  uint8_t orders[kTrackerMaxOrders];
  r = ReadExact(c, orders, static_cast<uint32_t>(orderCount));
  if (r != kAudioOk) return r;
  int32_t kept = 0;
  int32_t highest = -1;
  for (int32_t i = 0; i < orderCount; ++i) {
    // The values 254 and 255 name no pattern and are squeezed out: orders 0, 254, 2, 255 become 0,
    // 2 with a song length of 2.
    if (orders[i] == 254 || orders[i] == 255) continue;
    p->orderList[kept++] = orders[i];
    highest = std::max<int32_t>(highest, orders[i]);
  }
  p->songLength = kept;
  // With no kept orders highest is still -1, which gives a count of 0.
  p->patternCount = highest + 1;

  uint8_t pointerBytes[kS3mMaxPointers * 2];
  const int32_t pointerCount = instruments + filePatterns;
  r = ReadExact(c, pointerBytes, static_cast<uint32_t>(pointerCount) * 2);
  if (r != kAudioOk) return r;
  if (panTable) {
    uint8_t pans[32];
    r = ReadExact(c, pans, 32);
    if (r != kAudioOk) return r;
    for (int32_t j = 0; j < kS3mFileChannels; ++j) {
      // Bit 0x10 marks an entry as set, and the multiplication shifts it out: 0x1C gives 0x1C0,
      // masked to 192. Disabled channels have no pan slot to write.
      if ((pans[j] & 0x10) != 0 && channelMap[j] != 255) {
        p->defaultPan[channelMap[j]] = static_cast<uint8_t>((pans[j] * 16) & 0xFF);
      }
    }
  }
  // Applied after the pan table, so a mono song is centred whatever the table holds.
  if (!stereo) {
    for (int32_t j = 0; j < kS3mFileChannels; ++j) p->defaultPan[j] = 128;
  }

  uint32_t dataOffsets[kTrackerMaxSamples] = {};
  uint8_t sampleFlags[kTrackerMaxSamples] = {};
  // The headers come first because they create the sounds and note the offsets and flags that
  // S3mReadSampleData needs.
  r = S3mReadSampleHeaders(c, p, instruments, pointerBytes, dataOffsets, sampleFlags);
  if (r != kAudioOk) return r;
  r = S3mReadPatterns(c, p, instruments, filePatterns, pointerBytes, channelMap, channels);
  if (r != kAudioOk) return r;
  r = S3mReadSampleData(c, p, instruments, dataOffsets, sampleFlags);
  if (r != kAudioOk) return r;
  return TrackerOpenTail(p, mode, info);
}

AudioResult S3mOpen(AudioCodec* c, uint32_t mode, void* extra) {
  TrackerPlayer* p = TrackerPlayerCreate(c, TrackerFormat::kS3m);
  return S3mOpenBody(c, p, mode, static_cast<const AudioCreateSoundInfo*>(extra));
}

// The delta is added only for the output, so tremolo and tremor leave the stored volume intact.
// Volume 64, global volume 64 and a scale of 1 give 0.5.
float S3mVolume(const TrackerPlayer* p, const TrackerVoice* v, const TrackerChannel* c) {
  return static_cast<float>((v->volume + v->volumeDelta) * p->globalVolume) * c->volumeScale * kS3mVolumeUnit *
         kS3mMixLevel;
}

// A zero low nibble slides up by the high one, so 0x30 adds 3; a zero high nibble slides down, so
// 0x05 takes off 5. With both set the volume does not move, as those values are the fine slides
// that S3mRowCommand handles.
void SlideStep(TrackerVoice* v, int32_t m) {
  if ((m & 0x0F) == 0) {
    v->volume += m >> 4;
  } else if (m < 16) {
    v->volume -= m;
  }
  v->volume = std::clamp(v->volume, 0, 64);
  v->updateFlags |= kVoiceVolume;
}

// Called when an instrument is given. The low nibble controls vibrato and the high one tremolo; a
// value of 4 or more lets that wave carry on from its present position.
void ResetWaves(TrackerChannel* ch) {
  if ((ch->waveControl & 0x0F) < 4) ch->vibratoPosition = 0;
  if ((ch->waveControl >> 4) < 4) ch->tremoloPosition = 0;
}

}  // namespace

// Works out each channel's instrument, note and volume in that order, then runs the effect, which
// may override all of them. With apply false the player state still advances, but nothing is
// passed on to the voices through ApplyVoice.
void TrackerPlayer::S3mRow(bool apply) {
  PatternCell* cells = RowCells(order, row);
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = cells[ci];
    TrackerVoice* v = VoiceOf(ch);
    const bool hasNote = cell.note != 0 && cell.note != 255;
    if (cell.instrument != 0) ch->instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
    TrackerSample* sample = ch->instrumentIndex < sampleCount ? &samples[ch->instrumentIndex] : &dummySample;
    // Saved before the cell changes anything, because a delayed note has to restore these values
    // until its tick arrives.
    const int32_t volumeBefore = v->volume;
    const int32_t periodBefore = v->period;
    // When a tremolo ends, its last offset becomes part of the volume: 40 with a delta of 10
    // continues at 50. This must happen before the delta is cleared.
    if (ch->lastEffect == 18 && cell.effect != 18) v->volume = std::clamp(v->volume + v->volumeDelta, 0, 64);
    ch->lastEffect = cell.effect;
    v->volumeDelta = 0;
    v->updateFlags = 0;
    if (hasNote) {
      if (IsDummy(v) && !AllocateVoice(ch, &v)) v = VoiceOf(ch);
      ch->noteIndex = static_cast<uint8_t>(cell.note - 1);
      ch->notePeriod = S3mPeriod(ch->noteIndex, sample->c2Speed);
      v->pan = defaultPan[ci];
      v->sample = sample;
      // Effects 7 and 12 keep the old period, so the portamento has somewhere to start from; the
      // new note is only its target.
      if (cell.effect != 7 && cell.effect != 12) v->period = ch->notePeriod;
      v->updateFlags = kVoiceStart;
    }
    if (cell.instrument != 0) {
      v->volume = sample->defaultVolume;
      ch->retriggerCounter = 0;
      ResetWaves(ch);
    }
    v->periodDelta = 0;
    v->updateFlags |= kVoiceFrequency | kVoiceVolume | kVoicePan;
    // Comes after the instrument's default volume so that an explicit volume wins, and before the
    // note cut so that the cut wins over both.
    if (cell.volume != 0) v->volume = std::min(cell.volume - 1, 64);
    if (cell.note == 255) v->volume = 0;
    S3mRowCommand(ch, v, cell, sample, volumeBefore, periodBefore);
    if (apply) ApplyVoice(VoiceOf(ch), S3mVolume(this, VoiceOf(ch), ch));
  }
}

// The row's effect column.
void TrackerPlayer::S3mRowCommand(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, TrackerSample* sample,
                                  int32_t volumeBefore, int32_t periodBefore) {
  const int32_t parameter = cell.parameter;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 15;
  switch (cell.effect) {
    case 1:
      if (parameter != 0) speed = parameter;
      break;
    case 2: PositionJump(parameter); break;
    // The nibbles are decimal digits: 0x15 means row 15, not 21.
    case 3: PatternBreak(10 * x + y); break;
    case 4:
      if (parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      {
        const int32_t m = ch->volumeSlideMemory;
        // Fine slide up, applied once per row: 0x3F adds 3. The second test excludes 0x0F, which
        // is an ordinary slide down by 15.
        if ((m & 0x0F) == 0x0F && m > 0x0F) {
          v->volume += m >> 4;
        } else if (m > 239) {
          v->volume -= m & 0x0F;
        }
        v->volume = std::clamp(v->volume, 0, 64);
        if (formatFlags != 0) SlideStep(v, m);
      }
      break;
    case 5:
    case 6: {
      if (parameter != 0) ch->portamentoMemory = static_cast<uint8_t>(parameter);
      const int32_t m = ch->portamentoMemory;
      const int32_t sign = cell.effect == 5 ? 1 : -1;
      // Effects 5 and 6 share one memory. 0xF3 moves the period by 4 * 3 = 12 once and 0xE3 by 3;
      // values below 0xE0 do nothing here and slide in S3mTick.
      if (m > 239) {
        v->period += sign * 4 * (m & 0x0F);
      } else if ((m >> 4) == 0xE) {
        v->period += sign * (m & 0x0F);
      }
      v->period = std::clamp(v->period, -kMaxPeriod, kMaxPeriod);
      break;
    }
    case 7:
      if (parameter != 0) ch->portaSpeed = static_cast<uint8_t>(parameter);
      ch->portaTarget = ch->notePeriod;
      // Without the start flag the sounding note goes on, and S3mTick slides it towards the
      // target.
      v->updateFlags &= static_cast<uint8_t>(~(kVoiceStart | kVoiceFrequency));
      break;
    case 8:
    case 21:
      if (x != 0) ch->vibratoSpeed = static_cast<uint8_t>(x);
      if (y != 0) ch->vibratoDepth = static_cast<uint8_t>(y);
      break;
    case 9:
      if (parameter != 0) {
        // Both lengths are stored one higher: 0x21 gives 3 steps on and 2 off. The counter sounds
        // at 0 to 2, is silenced at 3 and 4 and then wraps; rows and ticks both advance it.
        ch->tremorOn = static_cast<uint8_t>(x + 1);
        ch->tremorOff = static_cast<uint8_t>(y + 1);
      }
      if (ch->tremorCounter >= ch->tremorOn) v->volumeDelta = -v->volume;
      if (++ch->tremorCounter >= ch->tremorOn + ch->tremorOff) ch->tremorCounter = 0;
      v->updateFlags |= kVoiceVolume;
      break;
    case 10:
      if (parameter != 0) ch->arpeggioMemory = static_cast<uint8_t>(parameter);
      break;
    case 11:
      if (parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      break;
    case 12:
      if (parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      ch->portaTarget = ch->notePeriod;
      v->updateFlags &= static_cast<uint8_t>(~(kVoiceStart | kVoiceFrequency));
      break;
    case 15: {
      const int32_t end = v->sample->loopStart + v->sample->loopLength;
      // The offset counts steps of 256, so 0x10 starts at 4096. At or beyond the sample's end the
      // voice is stopped instead of started.
      if (parameter * 256 < end) {
        v->startOffset = parameter * 256;
      } else {
        v->updateFlags &= static_cast<uint8_t>(~kVoiceStart);
        v->updateFlags |= kVoiceStop;
      }
      break;
    }
    case 17:
      if (parameter != 0) {
        ch->retriggerX = static_cast<uint8_t>(x);
        ch->retriggerY = static_cast<uint8_t>(y);
      }
      break;
    case 18:
      if (x != 0) ch->tremoloSpeed = static_cast<uint8_t>(x);
      if (y != 0) ch->tremoloDepth = static_cast<uint8_t>(y);
      break;
    case 19:
      switch (x) {
        case 0x2: SetFinetune(y, sample); break;
        case 0x3: ch->waveControl = static_cast<uint8_t>((ch->waveControl & 0xF0) | y); break;
        case 0x4: ch->waveControl = static_cast<uint8_t>((ch->waveControl & 0x0F) | (y << 4)); break;
        case 0x8:
          v->pan = 16 * y;
          v->updateFlags |= kVoicePan;
          break;
        case 0xA: {
          // Swaps the two halves of the pan range: 3 becomes 11, a pan of 176.
          const int32_t swapped = y < 8 ? y + 8 : y - 8;
          v->pan = 16 * swapped;
          v->updateFlags |= kVoicePan;
          break;
        }
        case 0xB: PatternLoop(ch, y); break;
        case 0xD:
          // Takes back the row's volume and period and withdraws its flags, so the old note keeps
          // sounding until S3mTick starts the new one at tick y.
          v->volume = volumeBefore;
          v->period = periodBefore;
          v->updateFlags &= static_cast<uint8_t>(~(kVoiceFrequency | kVoicePan | kVoiceVolume | kVoiceStart));
          break;
        case 0xE: patternDelayRows = y; break;
        default: break;
      }
      break;
    case 20:
      // Parameters up to 31 are ignored.
      if (parameter > 31) SetTempo(parameter);
      break;
    case 22: globalVolume = std::min(parameter, 64); break;
    case 24:
      v->pan = std::min(2 * parameter, 255);
      v->updateFlags |= kVoicePan;
      break;
    default: break;
  }
}

// Runs the current row's effects for one tick, using the parameters S3mRowCommand stored in the
// channel. Deltas and flags are cleared each time, so an offset such as an arpeggio step lasts
// only for the tick that sets it.
void TrackerPlayer::S3mTick() {
  PatternCell* cells = RowCells(order, row);
  if (cells == nullptr) return;
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = cells[ci];
    TrackerVoice* v = VoiceOf(ch);
    const int32_t parameter = cell.parameter;
    const int32_t x = parameter >> 4;
    const int32_t y = parameter & 15;
    v->volumeDelta = 0;
    v->periodDelta = 0;
    v->updateFlags = 0;
    switch (cell.effect) {
      case 4: SlideStep(v, ch->volumeSlideMemory); break;
      case 5:
      case 6: {
        const int32_t m = ch->portamentoMemory;
        if (m < 224) {
          if (cell.effect == 5) {
            v->period = std::min(v->period + 4 * m, kMaxPeriod);
            v->updateFlags |= kVoiceFrequency;
          } else {
            v->period -= 4 * m;
            // Sliding the period down to zero or below leaves no playable pitch, so the voice is
            // stopped.
            v->updateFlags |= v->period > 0 ? kVoiceFrequency : kVoiceStop;
          }
        }
        break;
      }
      case 7: TrackerTonePortamento(ch, v); break;
      case 8: TrackerVibrato(ch, v, 4); break;
      case 21: TrackerVibrato(ch, v, 1); break;
      case 9:
        if (ch->tremorCounter >= ch->tremorOn) v->volumeDelta = -v->volume;
        if (++ch->tremorCounter >= ch->tremorOn + ch->tremorOff) ch->tremorCounter = 0;
        v->updateFlags |= kVoiceVolume;
        break;
      case 10: {
        const int32_t m = ch->arpeggioMemory;
        if (m != 0) {
          // Cycles through the base note, the high nibble and the low nibble: 0x37 plays shifts of
          // 0, 3 and 7 semitones. Only periodDelta changes, so the base period needs no restoring.
          const int32_t phase = tick % 3;
          const int32_t c2 = v->sample->c2Speed;
          const int32_t shift = phase == 1 ? (m >> 4) : (phase == 2 ? (m & 15) : 0);
          v->periodDelta = S3mPeriod(ch->noteIndex + shift, c2) - S3mPeriod(ch->noteIndex, c2);
          v->updateFlags |= kVoiceFrequency;
        }
        break;
      }
      case 11:
        // The parameter of effect 11 belongs to the volume slide, so the vibrato runs on the speed
        // and depth remembered from earlier rows.
        TrackerVibrato(ch, v, 4);
        SlideStep(v, ch->volumeSlideMemory);
        break;
      case 12:
        TrackerTonePortamento(ch, v);
        SlideStep(v, ch->volumeSlideMemory);
        break;
      case 17: {
        const int32_t ry = ch->retriggerY;
        // The zero test must come first, as it guards the modulo. An interval of 3 retriggers on
        // ticks divisible by 3.
        if (ry != 0 && tick % ry == 0) {
          int32_t vol = v->volume;
          // The stored high nibble selects the volume change: from 40, case 6 gives 26 and case 14
          // gives 60. The values 0 and 8 keep the volume, and the clamp below holds every result
          // within 0 to 64.
          switch (ch->retriggerX) {
            case 1: vol -= 1; break;
            case 2: vol -= 2; break;
            case 3: vol -= 4; break;
            case 4: vol -= 8; break;
            case 5: vol -= 16; break;
            case 6: vol = vol * 2 / 3; break;
            case 7: vol /= 2; break;
            case 9: vol += 1; break;
            case 10: vol += 2; break;
            case 11: vol += 4; break;
            case 12: vol += 8; break;
            case 13: vol += 16; break;
            case 14: vol = vol * 3 / 2; break;
            case 15: vol *= 2; break;
            default: break;
          }
          v->volume = std::clamp(vol, 0, 64);
          v->pan = defaultPan[ci];
          v->period = ch->notePeriod;
          v->periodDelta = 0;
          v->updateFlags |= kVoiceFrequency | kVoiceVolume | kVoicePan | kVoiceStart;
        }
        break;
      }
      case 18: TrackerTremolo(ch, v, true); break;
      case 19:
        if (x == 0xC) {
          if (tick == y) {
            v->volume = 0;
            v->updateFlags |= kVoiceVolume;
          }
        } else if (x == 0xD) {
          // The delayed start repeats the setup that S3mRow withdrew. The period comes from
          // notePeriod, which the row had already computed, and an explicit volume again overrides
          // the instrument's default.
          if (tick == y) {
            if (IsDummy(v) && !AllocateVoice(ch, &v)) v = VoiceOf(ch);
            TrackerSample* sample = ch->instrumentIndex < sampleCount ? &samples[ch->instrumentIndex] : &dummySample;
            if (cell.note != 0 && cell.note != 255) v->sample = sample;
            if (cell.instrument != 0) {
              v->volume = sample->defaultVolume;
              ResetWaves(ch);
              ch->retriggerCounter = 0;
              v->updateFlags |= kVoiceVolume;
            }
            v->pan = defaultPan[ci];
            v->period = ch->notePeriod;
            v->periodDelta = 0;
            v->updateFlags |= kVoiceFrequency | kVoicePan;
            if (cell.volume != 0) {
              v->volume = std::min(cell.volume - 1, 64);
              v->updateFlags |= kVoiceVolume;
            }
            v->updateFlags |= kVoiceStart;
          } else {
            v->updateFlags &= static_cast<uint8_t>(~(kVoiceVolume | kVoiceFrequency | kVoicePan | kVoiceStart));
          }
        }
        break;
      default: break;
    }
    ApplyVoice(VoiceOf(ch), S3mVolume(this, VoiceOf(ch), ch));
  }
}

const AudioCodecDescription* GetS3mCodecDescription() {
  // Built once on the first call and kept for the life of the program, so the returned pointer
  // stays valid and callers must not free it.
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d = MakeTrackerCodecDescription(kS3mCodecName, S3mOpen, kSoundTypeS3m);
    return d;
  }();
  return &description;
}

}  // namespace orrery

// The MOD player: 31 signed 8-bit samples, 128 orders, patterns of 64 rows
// of 4-byte cells holding Amiga periods, 1 to 32 channels named by the
// signature at offset 1080. Multi-byte fields are big-endian.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/tracker/TrackerNames.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery {

namespace {

constexpr int32_t kModSamples = 31;
// The signature follows the 20-byte name, 31 sample headers of 30 bytes, 2 bytes of length and
// restart, and 128 orders: 20 + 930 + 2 + 128 = 1080.
constexpr uint32_t kModSignatureOffset = 1080;
constexpr uint32_t kModPatternOffset = 1084;
constexpr int32_t kModMaxChannels = 32;
// Periods here are four times the Amiga's, so 56 is a plain period of 14. It bounds the per-tick
// slide up of effect 1.
constexpr int32_t kModPortamentoFloor = 56;
constexpr uint32_t kTrackerMemoryType = 0x2;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void* PoolAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kTrackerMemoryType, true); }

// The channel count a signature names, 0 when it names none.
int32_t ChannelsOfSignature(const uint8_t* s) {
  if (std::memcmp(s, kModSignatureFourA, 4) == 0 || std::memcmp(s, kModSignatureFourB, 4) == 0 ||
      std::memcmp(s, kModSignatureFourC, 4) == 0) {
    return 4;
  }
  if (std::memcmp(s, kModSignatureSix, 4) == 0) return 6;
  if (std::memcmp(s, kModSignatureEight, 4) == 0) return 8;
  if (std::memcmp(s + 2, kModSignatureTwoDigits, 2) == 0 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9') {
    // Two digits are read as a decimal number, so '1' and '6' give 16. Results above
    // kModMaxChannels are turned down in ModOpenBody.
    return (s[0] - '0') * 10 + (s[1] - '0');
  }
  if (std::memcmp(s + 1, kModSignatureOneDigit, 3) == 0 && s[0] >= '0' && s[0] <= '9') return s[0] - '0';
  return -1;
}

// A first screen that looks at the letters alone for the digit forms; where the digits are not
// numbers, the range test on the channel count in ModOpenBody refuses the file.
bool SignatureAccepted(const uint8_t* s) {
  return std::memcmp(s, kModSignatureFourA, 4) == 0 || std::memcmp(s, kModSignatureFourB, 4) == 0 ||
         std::memcmp(s, kModSignatureSix, 4) == 0 || std::memcmp(s, kModSignatureEight, 4) == 0 ||
         std::memcmp(s + 1, kModSignatureOneDigit, 3) == 0 || std::memcmp(s + 2, kModSignatureTwoDigits, 2) == 0;
}

// The note of a plain Amiga period: the first entry two octaves up that it
// reaches (the table holds four times the periods), 0 for none.
uint8_t NoteOfPeriod(int32_t period) {
  if (period == 0) return 0;
  for (int32_t i = 0; i < 108; ++i) {
    // Table values fall as the index rises, so the first one not above the period is the match:
    // 428 is met at i = 48 and becomes note 49. A period between two entries takes the higher
    // note, and one below the last entry gives no note.
    if (period >= TrackerNotePeriod(i + 25)) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

int32_t ScaledPeriod(int32_t index, int32_t c2Speed) {
  const int64_t p = TrackerNotePeriod(index);
  // Faster samples get proportionally smaller periods: note 49 is 1712 at 8363 Hz and 856 at 16726
  // Hz. Without a usable rate the table value stands.
  return c2Speed > 0 ? static_cast<int32_t>(p * 8363 / c2Speed) : static_cast<int32_t>(p);
}

AudioResult ReadExact(AudioCodec* c, void* buffer, uint32_t bytes) {
  uint32_t got = 0;
  AudioResult r = c->FileRead(buffer, bytes, &got);
  // A short read counts as end of file, so callers need not compare byte counts.
  if (r == kAudioOk && got < bytes) r = kAudioEndOfFile;
  return r;
}

// Reads in the order the checks need: the signature first, as it decides the format and the
// channel count, then headers, orders and patterns. Sample data comes last, because its place
// depends on where the patterns end and on the sum of the sample lengths.
AudioResult ModOpenBody(AudioCodec* c, TrackerPlayer* p, uint32_t mode, const AudioCreateSoundInfo* info) {
  // Seeking is required because the signature at offset 1080 is read before the header at 0.
  if (c->file == nullptr || !c->file->IsSeekable()) return kAudioUnsupported;
  c->soundType = kSoundTypeMod;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  const uint32_t fileSize = c->fileSize;
  AudioResult r = c->FileSeek(kModSignatureOffset);
  if (r != kAudioOk) return r;
  uint8_t signature[4];
  r = ReadExact(c, signature, 4);
  // A file too short to hold a signature is not a MOD, while other read errors are passed on.
  if (r != kAudioOk) return r == kAudioEndOfFile ? kAudioUnsupported : r;
  if (!SignatureAccepted(signature)) return kAudioUnsupported;
  const int32_t channels = ChannelsOfSignature(signature);
  // This refuses counts of 0 and signatures without a count, and it guarantees that a row fits the
  // raw buffer below.
  if (channels < 1 || channels > kModMaxChannels) return kAudioUnsupported;
  p->channelCount = channels;
  r = c->AddTag(9, kTrackerChannelCountTag, &p->channelCount, 4, 1, 0);
  if (r != kAudioOk) return r;
  r = c->FileSeek(0);
  if (r != kAudioOk) return r;

  p->panSeparation = 1.0f;
  p->playbackSpeed = 1.0f;
  p->continueAfterEnd = 1;
  p->sampleCount = kModSamples;
  p->initialSpeed = 6;
  p->initialTempo = 125;
  p->patternCount = 0;
  p->restartPosition = 0;
  r = ReadExact(c, p->songName, 20);
  if (r != kAudioOk) return r;
  p->songName[20] = '\0';

  bool loops[kModSamples] = {};
  // The samples together never hold more than the file: a header that
  // claims more (the data cannot all be there) is cut, so memory stays
  // within a multiple of the file's size.
  uint32_t budget = fileSize;
  for (int32_t i = 0; i < kModSamples; ++i) {
    TrackerSample& s = p->samples[i];
    s = TrackerSample();
    uint8_t h[30];
    r = ReadExact(c, h, 30);
    if (r != kAudioOk) return r;
    char name[22];
    // Control characters become zero bytes. The name may fill all 22 bytes without a terminator,
    // so its length is passed along.
    for (int32_t k = 0; k < 22; ++k) name[k] = h[k] < 32 ? '\0' : static_cast<char>(h[k]);
    char tagName[32];
    std::snprintf(tagName, sizeof(tagName), kTrackerSampleNameTagFormat, i);
    r = c->AddTag(9, tagName, name, 22, 3, 0);
    if (r != kAudioOk) return r;
    // Lengths are stored in 16-bit words. In a 10000-byte file, samples claiming 8000 and 6000
    // bytes get 8000 and 2000.
    const uint32_t length = std::min(static_cast<uint32_t>(Be16(h + 22)) * 2, budget);
    budget -= length;
    TrackerPlayer::SetFinetune(h[24] & 0x0F, &s);
    s.defaultVolume = std::min<uint8_t>(h[25], 64);
    uint32_t loopStart = Be16(h + 26);
    // The start is normally in words too, but is taken as bytes when doubling would leave the
    // sample: at length 1000, 300 becomes 600 while 700 stays 700.
    if (loopStart * 2 < length) loopStart *= 2;
    uint32_t loopLength = static_cast<uint32_t>(Be16(h + 28)) * 2;
    // A loop start at or past the end leaves nothing to loop.
    const bool startInside = loopStart < length;
    // A loop running past the end is shortened: start 600 and loop length 800 in a 1000-byte
    // sample leave 400.
    if (startInside && loopStart + loopLength > length) loopLength = length - loopStart;
    s.length = static_cast<int32_t>(length);
    // A loop of one word is the format's way of saying no loop.
    if (loopLength > 2 && startInside) {
      loops[i] = true;
      s.loopStart = static_cast<int32_t>(loopStart);
      s.loopLength = static_cast<int32_t>(loopLength);
    } else {
      s.loopStart = 0;
      // An unlooped sample spans its full length here, so loopStart + loopLength is its end; the
      // sample offset effect in ModRow relies on that.
      s.loopLength = static_cast<int32_t>(length);
    }
    if (length != 0) {
      r = TrackerCreateSampleSound(p, &s, length, 1, kSampleFormatPcm8, loops[i]);
      if (r != kAudioOk) return r;
    }
  }

  uint8_t head[2];
  r = ReadExact(c, head, 2);
  if (r != kAudioOk) return r;
  // A length of 0 plays the first order; more than the list holds is cut to it.
  p->songLength = std::clamp<int32_t>(head[0], 1, 128);
  r = ReadExact(c, p->orderList, 128);
  if (r != kAudioOk) return r;
  int32_t highest = 0;
  // The file does not store a pattern count. All 128 entries are searched, not just the first
  // songLength, because patterns named past the song's end also take up room before the samples.
  for (int32_t i = 0; i < 128; ++i) highest = std::max<int32_t>(highest, p->orderList[i]);
  p->patternCount = highest + 1;
  r = c->FileSeek(kModPatternOffset);
  if (r != kAudioOk) return r;

  for (int32_t i = 0; i < p->channelCount; ++i) {
    void* block = PoolAlloc(sizeof(TrackerChannel));
    if (block == nullptr) return kAudioOutOfMemory;
    p->channels[i] = new (block) TrackerChannel();
    // Gives the Amiga's left, right, right, left: channels 0 to 3 get 0, 255, 255, 0, and the
    // order repeats every four.
    p->defaultPan[i] = ((i + 1) & 2) != 0 ? 255 : 0;
  }

  p->patternSlotCount = p->patternCount;
  p->patterns = static_cast<TrackerPattern*>(PoolAlloc(sizeof(TrackerPattern) * static_cast<size_t>(p->patternSlotCount)));
  if (p->patterns == nullptr) return kAudioOutOfMemory;
  const uint32_t rowBytes = static_cast<uint32_t>(p->channelCount) * 4;
  uint8_t raw[kModMaxChannels * 4];
  for (int32_t pi = 0; pi < p->patternSlotCount; ++pi) {
    TrackerPattern& pattern = p->patterns[pi];
    pattern.rows = kTrackerRowsPerPattern;
    pattern.cells = static_cast<PatternCell*>(
        PoolAlloc(sizeof(PatternCell) * static_cast<size_t>(kTrackerRowsPerPattern * p->channelCount)));
    if (pattern.cells == nullptr) return kAudioOutOfMemory;
    for (int32_t rowIndex = 0; rowIndex < kTrackerRowsPerPattern; ++rowIndex) {
      r = ReadExact(c, raw, rowBytes);
      // A file cut inside its patterns fails to open, unlike one cut inside its sample data.
      if (r != kAudioOk) return r;
      for (int32_t ch = 0; ch < p->channelCount; ++ch) {
        const uint8_t* b = raw + ch * 4;
        PatternCell& cell = pattern.cells[rowIndex * p->channelCount + ch];
        // The instrument number is split over two bytes. The cell 11 AC 2C 20 (hex) holds
        // instrument 0x12 = 18, period 0x1AC = 428, effect 0xC and parameter 0x20 = 32.
        cell.instrument = static_cast<uint8_t>((b[0] & 0xF0) | (b[2] >> 4));
        cell.note = NoteOfPeriod(((b[0] & 0x0F) << 8) | b[1]);
        cell.volume = 0;
        cell.effect = b[2] & 0x0F;
        cell.parameter = b[3];
      }
    }
  }

  uint32_t after = 0;
  r = c->FileTell(&after);
  if (r != kAudioOk) return r;
  uint64_t sum = 0;
  for (int32_t i = 0; i < kModSamples; ++i) {
    if (p->samples[i].sound != nullptr) sum += static_cast<uint32_t>(p->samples[i].length);
  }
  // If the samples do not fit after the patterns, they are taken to be the last bytes of the file.
  // With 50000 bytes, patterns ending at 22000 and 30000 bytes of samples, reading starts at
  // 20000. The start must still lie beyond the signature.
  if (fileSize > sum && fileSize - sum > kModSignatureOffset && fileSize < after + sum) {
    r = c->FileSeek(static_cast<uint32_t>(fileSize - sum));
    if (r != kAudioOk) return r;
  }
  for (int32_t i = 0; i < kModSamples; ++i) {
    TrackerSample& s = p->samples[i];
    if (s.sound == nullptr) continue;
    void* data = nullptr;
    uint32_t bytes = 0;
    // Two bytes are locked for each sample point: the 8-bit data is read into the front half and
    // then widened in place.
    r = s.sound->Lock(0, static_cast<uint32_t>(s.length) * 2, &data, nullptr, &bytes, nullptr);
    if (r != kAudioOk) return r;
    uint32_t got = 0;
    r = c->FileRead(data, bytes / 2, &got);
    TrackerWidenSamples(static_cast<uint8_t*>(data), got);
    // Unlocking comes before the result is examined, so the early exits below leave nothing
    // locked.
    s.sound->Unlock(data, nullptr, bytes, 0);
    if (r == kAudioEndOfFile) break;  // a file cut inside its sample data still plays
    if (r != kAudioOk) return r;
    if (got < bytes / 2) break;
  }
  return TrackerOpenTail(p, mode, info);
}

AudioResult ModOpen(AudioCodec* c, uint32_t mode, void* extra) {
  TrackerPlayer* p = TrackerPlayerCreate(c, TrackerFormat::kMod);
  return ModOpenBody(c, p, mode, static_cast<const AudioCreateSoundInfo*>(extra));
}

}  // namespace

// ---------------------------------------------------------------- rows and ticks

namespace {
constexpr float kModVolumeUnit = 1.0f / 64.0f;  // k1: volume 64 is full
constexpr float kModMixLevel = 0.5f;            // k2: headroom for the channels' sum
constexpr int32_t kMaxPeriod = 1 << 20;

float ModVolume(const TrackerVoice* v, const TrackerChannel* c) {
  // Volume 64 with no tremolo and a channel scale of 1 gives 0.5.
  return static_cast<float>(v->volume + v->volumeDelta) * kModVolumeUnit * c->volumeScale * kModMixLevel;
}

void VolumeSlide(TrackerVoice* v, int32_t parameter) {
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 15;
  // The upper digit wins: 0x40 and 0x43 both raise by 4, and 0x03 lowers by 3. A parameter of 0
  // leaves the volume alone.
  if (parameter > 15) {
    v->volume = std::min(v->volume + x, 64);
  } else if (y != 0) {
    v->volume = std::max(v->volume - y, 0);
  }
  v->updateFlags |= kVoiceVolume;
}
}  // namespace

// Plays the row's first tick; ModTick handles the ticks between rows. Each channel takes its
// instrument, then its note, then its effect, since effects adjust or hold back what the note set
// up. With apply false the state advances but nothing is sent to the voices.
void TrackerPlayer::ModRow(bool apply) {
  PatternCell* cells = RowCells(order, row);
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = cells[ci];
    TrackerVoice* v = VoiceOf(ch);
    const int32_t parameter = cell.parameter;
    const int32_t x = parameter >> 4;
    const int32_t y = parameter & 15;
    // The number is kept in the channel, so a later note without one uses the same sample. Cells
    // count from 1, the sample table from 0.
    if (cell.instrument != 0) ch->instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
    TrackerSample* sample = ch->instrumentIndex < kModSamples ? &samples[ch->instrumentIndex] : &dummySample;
    // Taken before the note and instrument change anything, so a delayed note (0xE, 0xD) can put
    // the old values back.
    const int32_t volumeBefore = v->volume;
    const int32_t periodBefore = v->period;
    // When a tremolo ends, its last offset becomes part of the volume; it must be added before
    // volumeDelta is cleared.
    if (ch->lastEffect == 7 && cell.effect != 7) v->volume = std::clamp(v->volume + v->volumeDelta, 0, 64);
    ch->lastEffect = cell.effect;
    v->volumeDelta = 0;
    v->updateFlags = 0;
    if (cell.note != 0) {
      if (IsDummy(v) && !AllocateVoice(ch, &v)) v = VoiceOf(ch);
      ch->noteIndex = cell.note;
      ch->notePeriod = ScaledPeriod(cell.note, sample->c2Speed);
      v->pan = defaultPan[ci];
      // Vibrato uses the low digit and tremolo the high one. Values of 4 and up let the wave run
      // on across notes instead of restarting.
      if ((ch->waveControl & 0x0F) < 4) ch->vibratoPosition = 0;
      if ((ch->waveControl >> 4) < 4) ch->tremoloPosition = 0;
      // Tone portamento keeps the sounding period, since the slide starts there and heads for
      // notePeriod.
      if (cell.effect != 3 && cell.effect != 5) v->period = ch->notePeriod;
      v->sample = sample;
      v->updateFlags = kVoiceStart;
    }
    // An instrument number without a note still restores the sample's volume, without restarting
    // the sound.
    if (cell.instrument != 0) v->volume = sample->defaultVolume;
    v->periodDelta = 0;
    v->updateFlags |= kVoiceFrequency | kVoiceVolume | kVoicePan;
    switch (cell.effect) {
      case 3:
        // A parameter of 0 keeps the previous speed; vibrato, tremolo and sample offset remember
        // theirs the same way.
        if (parameter != 0) ch->portaSpeed = static_cast<uint8_t>(parameter);
        ch->portaTarget = ch->notePeriod;
        // Dropping the start flag lets the old note sound on while ModTick slides it.
        v->updateFlags &= static_cast<uint8_t>(~(kVoiceStart | kVoiceFrequency));
        break;
      case 4:
        if (x != 0) ch->vibratoSpeed = static_cast<uint8_t>(x);
        if (y != 0) ch->vibratoDepth = static_cast<uint8_t>(y);
        break;
      case 5:
        ch->portaTarget = ch->notePeriod;
        v->updateFlags &= static_cast<uint8_t>(~(kVoiceStart | kVoiceFrequency));
        break;
      case 7:
        if (x != 0) ch->tremoloSpeed = static_cast<uint8_t>(x);
        if (y != 0) ch->tremoloDepth = static_cast<uint8_t>(y);
        v->updateFlags &= static_cast<uint8_t>(~kVoiceVolume);
        break;
      case 8:
        // 0x40 gives the middle, 128; from 0x80 up the result stays at 255.
        v->pan = std::min(2 * parameter, 255);
        v->updateFlags |= kVoicePan;
        break;
      case 9: {
        if (parameter != 0) ch->sampleOffsetMemory = parameter;
        const int32_t end = v->sample->loopStart + v->sample->loopLength;
        const int32_t offset = ch->sampleOffsetMemory * 256;
        // The offset counts in steps of 256: parameter 0x10 starts at 4096. One at or past the end
        // moves to the last sample point, and an empty sample gives 0.
        v->startOffset = offset < end ? offset : std::max(end - 1, 0);
        break;
      }
      case 0xB: PositionJump(parameter); break;
      case 0xC: v->volume = std::min(parameter, 64); break;
      // The two digits are read as decimal: 0x32 breaks to row 32, not 50.
      case 0xD: PatternBreak(10 * x + y); break;
      case 0xE:
        switch (x) {
          // The factor 4 matches the quadrupled periods. Unlike the per-tick slide, this fine
          // slide may go down to 0.
          case 0x1: v->period = std::max(v->period - 4 * y, 0); break;
          case 0x2: v->period = std::min(v->period + 4 * y, kMaxPeriod); break;
          case 0x4: ch->waveControl = static_cast<uint8_t>((ch->waveControl & 0xF0) | y); break;
          // This works on the sample itself, after the row's period has been computed, so the
          // row's own note keeps the period it got.
          case 0x5: SetFinetune(y, sample); break;
          case 0x6: PatternLoop(ch, y); break;
          case 0x7: ch->waveControl = static_cast<uint8_t>((ch->waveControl & 0x0F) | (y << 4)); break;
          case 0x8:
            v->pan = 16 * y;
            v->updateFlags |= kVoicePan;
            break;
          case 0xA: v->volume = std::min(v->volume + y, 64); break;
          case 0xB: v->volume = std::max(v->volume - y, 0); break;
          // The row's note is held back: the old volume and period return and no flag is left, so
          // the old sound goes on until ModTick reaches tick y.
          case 0xD:
            v->volume = volumeBefore;
            v->period = periodBefore;
            v->updateFlags = 0;
            break;
          case 0xE: patternDelayRows = y; break;
          default: break;
        }
        break;
      case 0xF:
        // 32 and up set the tempo, 1 to 31 the ticks per row, and 0 changes nothing.
        if (parameter > 31) {
          SetTempo(parameter);
        } else if (parameter != 0) {
          speed = parameter;
        }
        break;
      default: break;
    }
    if (apply) ApplyVoice(VoiceOf(ch), ModVolume(VoiceOf(ch), ch));
  }
}

void TrackerPlayer::ModTick() {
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
    // Offsets last one tick, so vibrato and arpeggio swing around v->period without shifting it.
    v->periodDelta = 0;
    v->updateFlags = 0;
    switch (cell.effect) {
      case 0:
        if (parameter != 0) {
          const int32_t phase = tick % 3;
          const int32_t c2 = v->sample->c2Speed;
          // The arpeggio is a difference from the base note, added to the current period, so an
          // earlier slide is kept. Phase 0 leaves the offset at 0 but still sends the frequency,
          // which brings the base pitch back.
          if (phase == 1) v->periodDelta = ScaledPeriod(ch->noteIndex + x, c2) - ScaledPeriod(ch->noteIndex, c2);
          if (phase == 2) v->periodDelta = ScaledPeriod(ch->noteIndex + y, c2) - ScaledPeriod(ch->noteIndex, c2);
          v->updateFlags |= kVoiceFrequency;
        }
        break;
      case 1:
        v->period = std::max(v->period - 4 * parameter, kModPortamentoFloor);
        v->updateFlags |= kVoiceFrequency;
        break;
      case 2:
        v->period = std::min(v->period + 4 * parameter, kMaxPeriod);
        v->updateFlags |= kVoiceFrequency;
        break;
      case 3: TrackerTonePortamento(ch, v); break;
      case 4: TrackerVibrato(ch, v, 4); break;
      case 5:
        TrackerTonePortamento(ch, v);
        // The parameter belongs to the volume slide; the portamento here, and the vibrato of
        // effect 6, go on with the values the channel remembers.
        VolumeSlide(v, parameter);
        break;
      case 6:
        TrackerVibrato(ch, v, 4);
        VolumeSlide(v, parameter);
        break;
      case 7: TrackerTremolo(ch, v, false); break;
      case 0xA: VolumeSlide(v, parameter); break;
      case 0xE:
        if (x == 0x9) {
          // With y = 3 the note restarts on ticks 3, 6 and so on. The test for 0 guards the
          // remainder.
          if (y != 0 && tick % y == 0) v->updateFlags |= kVoiceStart | kVoiceVolume | kVoicePan;
        } else if (x == 0xC) {
          if (tick == y) {
            // The cut silences the voice without stopping it, so a later volume can make it heard
            // again.
            v->volume = 0;
            v->updateFlags |= kVoiceVolume;
          }
        } else if (x == 0xD) {
          if (tick == y) {
            if (IsDummy(v) && !AllocateVoice(ch, &v)) v = VoiceOf(ch);
            TrackerSample* sample = ch->instrumentIndex < kModSamples ? &samples[ch->instrumentIndex] : &dummySample;
            if (cell.note != 0) v->sample = sample;
            if (cell.instrument != 0) {
              v->volume = sample->defaultVolume;
              v->updateFlags |= kVoiceVolume;
            }
            v->pan = defaultPan[ci];
            // The delayed note takes the period ModRow stored in the channel; a cell without a
            // note starts the channel's previous one again.
            v->period = ch->notePeriod;
            v->updateFlags |= kVoiceFrequency | kVoicePan | kVoiceStart;
          } else {
            v->updateFlags &= static_cast<uint8_t>(~(kVoiceVolume | kVoiceFrequency | kVoiceStart));
          }
        }
        break;
      default: break;
    }
    ApplyVoice(VoiceOf(ch), ModVolume(VoiceOf(ch), ch));
  }
}

const AudioCodecDescription* GetModCodecDescription() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid.
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d = MakeTrackerCodecDescription(kModCodecName, ModOpen, kSoundTypeMod);
    return d;
  }();
  return &description;
}

}  // namespace orrery

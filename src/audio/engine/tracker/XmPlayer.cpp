// The XM player: a little-endian file of packed patterns with any row
// count, instruments of up to 16 samples with a note-to-sample map, volume
// and pan envelopes, fade-out and automatic vibrato, delta-coded sample
// data, and a choice of linear or Amiga periods.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/TrackerNames.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery {

namespace {

// Loads a module into the player's pattern, instrument and sample records, then plays it one row
// and one tick at a time. XmOpen builds the player and XmOpenBody reads the whole file into
// memory, where patterns are unpacked and sample deltas summed. During play XmRow reads a row's
// cells into channel and voice state, and XmTick continues slides, envelopes and vibrato from that
// state on later ticks. Both collect changes as update flags plus volume and period offsets on the
// voice, then send them through ApplyVoice. Channel fields carry effect memories between rows, so
// rows must run in song order.
constexpr uint32_t kTrackerMemoryType = 0x2;
// Patterns with more rows than this make the open fail in XmReadPatterns instead of being cut
// short.
constexpr int32_t kXmMaxRows = 256;
constexpr int32_t kXmMaxInstruments = 128;
constexpr int32_t kXmMaxFilePatterns = 256;
// Each point is two 16-bit values in the file, so one envelope takes 12 x 4 = 48 bytes of the
// instrument header.
constexpr int32_t kXmEnvelopePoints = 12;
constexpr uint32_t kXmInstrumentFields = 263;  // the largest instrument header read
constexpr uint32_t kXmSampleHeaderBytes = 40;
// Bound on both sides for periods, so slides repeated over a long song cannot walk the 32-bit
// value into overflow.
constexpr int32_t kMaxPeriod = 1 << 20;
// Lowest period the per-tick portamento up of XmTick reaches. The fine slides go through
// ClampPeriod and its wider range instead.
constexpr int32_t kXmPortaUpFloor = 56;
// volume 64 x envelope 64 x fade-out 65536 x global volume 64 is full,
// halved like the other players' mixes.
constexpr float kXmVolumeUnit = 1.0f / (64.0f * 64.0f * 65536.0f * 64.0f);
// Applied after kXmVolumeUnit, so a voice with every factor full and a channel scale of 1 is sent
// at 0.5.
constexpr float kXmMixLevel = 0.5f;
// Envelope steps give up after this many jumps within one tick: points of
// equal ticks and a loop back over them could otherwise go round forever.
constexpr int32_t kEnvelopeStepLimit = 2 * kTrackerEnvelopePoints + 4;
// In 16.16, twice the largest envelope value of 64. It bounds the running sum when steep slopes
// are added tick after tick.
constexpr int32_t kEnvelopeValueLimit = 128 << 16;

// Returns raw memory, or null on failure. Callers test for null and construct their records with
// placement new before anything reads them.
void* PoolAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kTrackerMemoryType, true); }
void PoolFree(void* block) {
  // Accepting null lets FileBuffer's destructor run even when its allocation failed.
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

using ByteReader = TrackerByteReader;

// Turns a note and finetune into a period, and a higher pitch is a lower period. With format flag
// bit 0 set the scale is linear at 64 units per semitone: note 48 gives 7680 - 3072 = 4608, and
// note 60, an octave up, gives 3840. Finetune spans -128 to 127, so halving it covers about one
// semitone either way.
int32_t XmPeriod(const TrackerPlayer* p, int32_t realNote, int32_t finetune) {
  if ((p->formatFlags & 1) != 0) return 7680 - realNote * 64 - finetune / 2;
  const int32_t here = TrackerNotePeriod(realNote + 1);
  int32_t d = 0;
  // Finetune interpolates towards the neighbouring note: the one below when negative, the one
  // above otherwise. With periods 400 here and 376 above, finetune 64 gives 400 + 64 x -24 / 128 =
  // 388. Note 0 has no lower neighbour, so it uses the upper one for both signs.
  if (finetune < 0 && realNote > 0) {
    d = here - TrackerNotePeriod(realNote);
  } else {
    d = TrackerNotePeriod(realNote + 2) - here;
  }
  return here + finetune * d / 128;
}

void ClampPeriod(TrackerVoice* v) { v->period = std::clamp(v->period, -kMaxPeriod, kMaxPeriod); }

// One envelope step of a voice (tick 0 included); true when the value it
// holds changed or was set.
void EnvelopeStep(const TrackerEnvelope& env, TrackerEnvelopeState* e, bool released) {
  const int32_t n = env.count;
  if (e->index < n) {
    // Between two points the value just moves by the slope. Work on the points themselves happens
    // at tick 0 and when the tick reaches the point that index names, which is the end of the
    // current segment.
    if (e->tick != 0 && e->tick != env.points[e->index].x) {
      e->value = std::clamp(e->value + e->slope, -kEnvelopeValueLimit, kEnvelopeValueLimit);
    } else {
      for (int32_t guard = 0;; ++guard) {
        // Reaching the loop end moves tick and index back to the loop start within the same tick,
        // so the start's value is heard in place of the end's. A loop from tick 4 to tick 12
        // therefore repeats every 8 ticks.
        if ((env.type & 4) != 0 && e->index == env.loopEnd) {
          e->index = env.loopStart;
          e->tick = env.points[env.loopStart].x;
          if (env.loopStart == env.loopEnd) {
            // A loop of one point holds its value.
            e->current = env.points[env.loopStart].y;
            return;
          }
        }
        const int32_t i = e->index;
        // The last point ends the envelope: its value stays and finished stops EnvelopeTick from
        // stepping again. When the guard runs out instead, finished is left as it was and the
        // current point's value is used for this tick.
        if (i + 1 >= n || guard >= kEnvelopeStepLimit) {
          e->finished = i + 1 >= n ? 1 : e->finished;
          e->current = env.points[std::min(i, n - 1)].y;
          return;
        }
        // Returning without advancing the tick holds the sustain point: the next call finds the
        // tick still on this point and tests again. Once the voice is released the same test fails
        // and the envelope walks on.
        if ((env.type & 2) != 0 && i == env.sustain && !released) {
          e->current = env.points[i].y;
          return;
        }
        const int32_t dx = env.points[i + 1].x - env.points[i].x;
        // The slope is 16.16 per tick and truncated. From (0, 0) to (10, 64) it is 419430, so tick
        // 5 holds 2097150, heard as 31, while tick 10 takes exactly 64 from the point itself.
        // Points with equal ticks get slope 0 to avoid dividing by zero.
        e->slope = dx != 0 ? (env.points[i + 1].y - env.points[i].y) * 65536 / dx : 0;
        e->value = env.points[i].y * 65536;
        e->index = i + 1;
        // Goes round again when the next point lies on this very tick, so of several points
        // sharing a tick the last one decides the value.
        if (!(env.points[i + 1].x == e->tick && i + 1 < n)) break;
      }
    }
  }
  e->current = e->value >> 16;
  // Saturates, so an envelope that runs for a very long time cannot overflow its tick.
  if (e->tick < 0x7FFFFFFF) ++e->tick;
}

// The low nibble of waveControl belongs to vibrato and the high nibble to tremolo. A wave setting
// of 4 or more keeps its position across new notes: with 0x40 the vibrato restarts and the tremolo
// runs on.
void ResetWaves(TrackerChannel* ch) {
  if ((ch->waveControl & 0x0F) < 4) ch->vibratoPosition = 0;
  if ((ch->waveControl >> 4) < 4) ch->tremoloPosition = 0;
}

// XM vibrato: the period rises in the half of positions >= 0 (the pitch
// bends down first, as XM files are heard); the position moves only when
// asked.
void XmVibrato(TrackerChannel* c, TrackerVoice* v, bool advance) {
  const int32_t value = TrackerWaveValue(c->vibratoPosition, c->waveControl & 0x0F, true);
  // Dividing before multiplying by 4 makes the offset move in steps of 4 period units. Depth 8
  // with a wave value of 64 gives 8 x 64 / 128 = 4, then 16.
  int32_t delta = (c->vibratoDepth * value / 128) * 4;
  if (c->vibratoPosition < 0) delta = -delta;
  // Assigned, not added: this replaces an offset set earlier in the same tick, which is why
  // AutoVibrato, which adds, has to run afterwards.
  v->periodDelta = delta;
  if (advance) {
    int32_t p = c->vibratoPosition + c->vibratoSpeed;
    // Positions run from -32 to 31, so 30 plus speed 5 gives 35 and wraps to -29.
    if (p > 31) p -= 64;
    c->vibratoPosition = static_cast<int8_t>(p);
  }
  v->updateFlags |= kVoiceFrequency;
}

void VolumeSlide(TrackerVoice* v, int32_t m) {
  // The high nibble wins when both are set: 0x42 raises the volume by 4 and ignores the 2, while
  // 0x03 lowers it by 3. The result stays within 0 to 64.
  if ((m >> 4) != 0) {
    v->volume = std::min(v->volume + (m >> 4), 64);
  } else {
    v->volume = std::max(v->volume - (m & 15), 0);
  }
  v->updateFlags |= kVoiceVolume;
}

// Maps a number outside the module to the dummy instrument, so callers never handle null. The
// dummy has no envelopes, no automatic vibrato and no sounds.
TrackerInstrument* InstrumentOf(TrackerPlayer* p, int32_t index) {
  if (p->instruments != nullptr && index >= 0 && index < p->instrumentCount) return &p->instruments[index];
  return &p->dummyInstrument;
}

TrackerSample* SampleOf(TrackerPlayer* p, TrackerInstrument* inst, int32_t noteIndex) {
  if (noteIndex < 0 || noteIndex >= kTrackerNoteMapSize) return &p->dummySample;
  // The map bytes are stored as read from the file, so the range is tested here. A number below 16
  // but past the instrument's sample count reaches a default record that has no sound.
  const int32_t n = inst->noteMap[noteIndex];
  if (n >= kTrackerSamplesPerInstrument) return &p->dummySample;
  return &inst->samples[n];
}

float XmVolume(const TrackerPlayer* p, const TrackerVoice* v, const TrackerChannel* c) {
  const int32_t volume = std::clamp(v->volume + v->volumeDelta, 0, 64);
  const int32_t envelope = std::clamp(v->volumeEnvelope.current, 0, 64);
  // At full scale the product is 64 x 64 x 65536 x 64 = 2^34, more than 32 bits hold, hence the
  // double. The factors multiply: volume 32 with envelope 32 and the rest full gives a quarter of
  // full level.
  const double product = static_cast<double>(volume) * envelope * std::clamp(v->fadeout, 0, 65536) * p->globalVolume;
  return static_cast<float>(product) * kXmVolumeUnit * kXmMixLevel * c->volumeScale;
}

// The pan sent: the voice's pan moved by the pan envelope (centre 32)
// within the room it has towards the nearer side.
int32_t XmPan(const TrackerVoice* v, const TrackerInstrument* inst) {
  const int32_t pan = std::clamp(v->pan, 0, 255);
  if ((inst->panEnvelope.type & 1) == 0) return pan;
  const int32_t envelope = std::clamp(v->panEnvelope.current, 0, 64) - 32;
  // Room is the distance to the nearer edge: 128 at the centre, 64 for pan 64, 0 for pan 0. Pan 64
  // with envelope value 48 moves by 16 x 64 / 32 = 32 to 96. At the centre a full envelope reaches
  // 256, which the clamp brings to 255.
  const int32_t room = 128 - std::abs(pan - 128);
  return std::clamp(pan + envelope * room / 32, 0, 255);
}

// Adds the instrument's own vibrato to whatever offset the row's effects left in periodDelta, so
// it must run after them and after periodDelta was cleared for this tick.
void AutoVibrato(TrackerVoice* v, const TrackerInstrument* inst) {
  if (inst->vibratoDepth == 0) return;
  const int32_t pos = v->autoVibratoPosition & 255;
  int32_t value = 0;
  switch (inst->vibratoType) {
    case 0: value = TrackerSine256()[pos]; break;
    case 1: value = pos < 128 ? 64 : -64; break;
    // A falling ramp: 0 at position 0, down to -64 at 127, a jump to 64 at 128, then down to 0
    // again. Type 3 mirrors it, rising to 64 at position 128 and continuing from -64.
    case 2: value = (128 - ((pos + 128) % 256)) >> 1; break;
    case 3: value = (128 - ((384 - pos) % 256)) >> 1; break;
    default: value = 0; break;
  }
  value *= inst->vibratoDepth;
  // Fades the vibrato in. With sweep 4 the first tick after an instrument reset has no vibrato,
  // the next ones a quarter, half and three quarters, and from then on it is full. Sweep 0 skips
  // this and the division.
  if (inst->vibratoSweep != 0) value = value * v->autoVibratoSweep / inst->vibratoSweep;
  // The wave peaks at 64, so after the shift by 6 the peak offset equals the instrument's depth in
  // period units.
  v->periodDelta += value >> 6;
  v->autoVibratoSweep = std::min<int32_t>(v->autoVibratoSweep + 1, inst->vibratoSweep);
  v->autoVibratoPosition = (pos + inst->vibratoRate) & 255;
  v->updateFlags |= kVoiceFrequency;
}

// The envelope part of every tick: steps, the cut of a keyed-off note
// without a volume envelope, and the fade-out.
void EnvelopeTick(TrackerVoice* v, const TrackerInstrument* inst) {
  if ((inst->volumeEnvelope.type & 1) != 0) {
    if (v->volumeEnvelope.finished == 0) {
      // Passing the released state is what lets the envelope leave its sustain point.
      EnvelopeStep(inst->volumeEnvelope, &v->volumeEnvelope, v->released != 0);
      v->updateFlags |= kVoiceVolume;
    }
  } else if (v->released != 0) {
    // Level 0 stays until InstrumentStep puts 64 back, so after a key off a note without an
    // instrument number remains silent on such an instrument.
    v->volumeEnvelope.current = 0;
    v->updateFlags |= kVoiceVolume;
  }
  if ((inst->panEnvelope.type & 1) != 0 && v->panEnvelope.finished == 0) {
    EnvelopeStep(inst->panEnvelope, &v->panEnvelope, v->released != 0);
    v->updateFlags |= kVoicePan;
  }
  if (v->released != 0) {
    // Only released voices fade. The amount is the file's value doubled, so 1024 in the file takes
    // 2048 off per tick and silences the voice after 32 ticks; 0 never fades it.
    v->fadeout = std::max(v->fadeout - inst->fadeout, 0);
    v->updateFlags |= kVoiceVolume;
  }
}

// Applies the volume column once, as the row is read. Kinds 6, 7, D and E act here and again in
// VolumeColumnTick, while 8, 9 and C act only here. Kind B sets the depth here and moves the pitch
// on the ticks.
void VolumeColumnRow(TrackerChannel* ch, TrackerVoice* v, int32_t column) {
  const int32_t h = column >> 4;
  const int32_t y = column & 15;
  // A direct volume: 0x10 is 0, 0x30 is 32 and 0x50 is 64. Values 0x51 to 0x5F fall through to the
  // switch, match no kind and change nothing.
  if (column >= 0x10 && column <= 0x50) {
    v->volume = column - 16;
    v->updateFlags |= kVoiceVolume;
    return;
  }
  switch (h) {
    case 0x6:
    case 0x8:
      v->volume = std::max(v->volume - y, 0);
      v->updateFlags |= kVoiceVolume;
      break;
    case 0x7:
    case 0x9:
      v->volume = std::min(v->volume + y, 64);
      v->updateFlags |= kVoiceVolume;
      break;
    case 0xA: ch->vibratoSpeed = static_cast<uint8_t>(y); break;
    case 0xB: ch->vibratoDepth = static_cast<uint8_t>(y); break;
    case 0xC:
      // Sixteen steps of 16, so the rightmost setting is 240 and not 255.
      v->pan = 16 * y;
      v->updateFlags |= kVoicePan;
      break;
    case 0xD:
      v->pan = std::max(v->pan - y, 0);
      v->updateFlags |= kVoicePan;
      break;
    case 0xE:
      v->pan = std::min(v->pan + y, 255);
      v->updateFlags |= kVoicePan;
      break;
    case 0xF:
      // The column has one digit, so it is scaled to the speed range of effect 3: digit 2 acts as
      // speed 32. Digit 0 keeps the remembered speed. XmRow has already put this row's note into
      // notePeriod, which makes it the target.
      if (y != 0) ch->portaSpeed = static_cast<uint8_t>(16 * y);
      ch->portaTarget = ch->notePeriod;
      break;
    default: break;
  }
}

void VolumeColumnTick(TrackerChannel* ch, TrackerVoice* v, int32_t column) {
  const int32_t y = column & 15;
  switch (column >> 4) {
    case 0x6:
      v->volume = std::max(v->volume - y, 0);
      v->updateFlags |= kVoiceVolume;
      break;
    case 0x7:
      v->volume = std::min(v->volume + y, 64);
      v->updateFlags |= kVoiceVolume;
      break;
    case 0xB:
      ch->vibratoDepth = static_cast<uint8_t>(y);
      XmVibrato(ch, v, true);
      break;
    case 0xD:
      v->pan = std::max(v->pan - y, 0);
      v->updateFlags |= kVoicePan;
      break;
    case 0xE:
      v->pan = std::min(v->pan + y, 255);
      v->updateFlags |= kVoicePan;
      break;
    case 0xF: TrackerTonePortamento(ch, v); break;
    default: break;
  }
}

// The instrument part of a row (and of a delayed note): a cell with an
// instrument resets the voice to the sample's defaults and restarts the
// envelopes; then the volume column, key off and the envelope tick.
void InstrumentStep(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, const TrackerSample* sample,
                    const TrackerInstrument* inst) {
  if (cell.instrument != 0) {
    v->volume = sample->defaultVolume;
    v->pan = sample->defaultPan;
    // Full level and centred pan are the neutral values, used as they are when the instrument has
    // no such envelope.
    v->volumeEnvelope = TrackerEnvelopeState{0, 0, 0, 64, 0, 0};
    v->panEnvelope = TrackerEnvelopeState{0, 0, 0, 32, 0, 0};
    v->fadeout = 65536;
    v->released = 0;
    v->autoVibratoSweep = 0;
    v->autoVibratoPosition = 0;
    ResetWaves(ch);
    ch->tremorCounter = 0;
    v->updateFlags |= kVoiceVolume | kVoicePan;
  }
  // Runs after the reset above so that a volume or pan written in the cell overrides the sample's
  // default.
  VolumeColumnRow(ch, v, cell.volume);
  // Effect 20 releases the voice just as a key-off note does. Setting this before EnvelopeTick
  // makes the release count on this very tick.
  if (cell.note == 255 || cell.effect == 20) v->released = 1;
  EnvelopeTick(v, inst);
}

// Moves the volume envelope to a given tick and rebuilds the state EnvelopeStep expects: index
// names the segment's end point and value is interpolated. XmRow calls it after InstrumentStep, so
// it overrides the envelope step already made for the row.
void EnvelopePosition(TrackerVoice* v, const TrackerInstrument* inst, int32_t parameter) {
  const TrackerEnvelope& env = inst->volumeEnvelope;
  if ((env.type & 1) == 0 || env.count < 2) return;
  TrackerEnvelopeState& e = v->volumeEnvelope;
  int32_t j = 0;
  while (j + 1 < env.count && env.points[j + 1].x < parameter) ++j;
  // With points (0, 0), (10, 64), (20, 32) and parameter 15, j is 1, the slope -209715 and the
  // value 48, with index 2. A parameter past tick 20 leaves j on the last point, which ends the
  // envelope at its value.
  if (j < env.count - 1) {
    e.finished = 0;
    e.tick = parameter;
    const int32_t dx = env.points[j + 1].x - env.points[j].x;
    e.slope = dx != 0 ? (env.points[j + 1].y - env.points[j].y) * 65536 / dx : 0;
    // Computed in 64 bits because a steep slope times a distance of thousands of ticks exceeds 32
    // bits before the clamp.
    const int64_t value = static_cast<int64_t>(env.points[j].y) * 65536 -
                          static_cast<int64_t>(e.slope) * (env.points[j].x - parameter);
    e.value = static_cast<int32_t>(std::clamp<int64_t>(value, -kEnvelopeValueLimit, kEnvelopeValueLimit));
    e.current = e.value >> 16;
    e.index = j + 1;
  } else {
    e.current = env.points[env.count - 1].y;
    e.finished = 1;
  }
  v->updateFlags |= kVoiceVolume;
}

// ---------------------------------------------------------------- open

void ReadEnvelope(const uint8_t* h, uint32_t pointsAt, uint8_t count, uint8_t sustain, uint8_t loopStart,
                  uint8_t loopEnd, uint8_t type, TrackerEnvelope* env) {
  // More than 12 points do not fit the record: cut to 12. A sustain or loop
  // point beyond the points switches that part off.
  env->count = std::min<int32_t>(count, kXmEnvelopePoints);
  // All 12 slots are read whatever the count says; EnvelopeStep looks no further than count.
  // Values above 64 are cut to 64.
  for (int32_t i = 0; i < kXmEnvelopePoints; ++i) {
    env->points[i].x = h[pointsAt + static_cast<uint32_t>(i) * 4] | (h[pointsAt + static_cast<uint32_t>(i) * 4 + 1] << 8);
    env->points[i].y = std::min<int32_t>(h[pointsAt + static_cast<uint32_t>(i) * 4 + 2] |
                                         (h[pointsAt + static_cast<uint32_t>(i) * 4 + 3] << 8), 64);
  }
  env->sustain = sustain;
  env->loopStart = loopStart;
  env->loopEnd = loopEnd;
  env->type = type & 7;
  if (env->sustain >= env->count) env->type &= static_cast<uint8_t>(~2);
  if (env->loopStart >= env->count || env->loopEnd >= env->count || env->loopStart > env->loopEnd) {
    env->type &= static_cast<uint8_t>(~4);
  }
  // Stepping needs a segment between two points, so an envelope with fewer than two is switched
  // off and the neutral value stays in force.
  if (env->count < 2) env->type = 0;
}

// Unpacks one pattern: cells for the rows its data completes, the rest left
// to the shared empty row.
AudioResult UnpackPattern(TrackerPattern* pattern, const uint8_t* data, uint32_t size, int32_t channels) {
  if (size == 0 || channels == 0) return kAudioOk;
  // Each cell takes at least one byte, which bounds how many rows the data can describe: 10 bytes
  // on 4 channels cover at most 10 / 4 + 1 = 3 rows. A short pattern that claims 256 rows thus
  // allocates few cells.
  const int32_t rowsDescribed = std::min<int32_t>(pattern->rows, static_cast<int32_t>(size / static_cast<uint32_t>(channels)) + 1);
  const size_t cellCount = static_cast<size_t>(rowsDescribed) * static_cast<size_t>(channels);
  pattern->cells = static_cast<PatternCell*>(PoolAlloc(sizeof(PatternCell) * cellCount));
  if (pattern->cells == nullptr) return kAudioOutOfMemory;
  for (size_t k = 0; k < cellCount; ++k) new (&pattern->cells[k]) PatternCell();
  uint32_t at = 0;
  size_t k = 0;
  for (; k < cellCount && at < size; ++k) {
    const uint8_t b = data[at++];
    uint8_t fields[5] = {};
    // Without bit 7 the byte is the note itself and four more fields follow. With it, bits 0 to 4
    // tell which of the five fields are present, and absent ones are 0. So 0x80 alone is an empty
    // cell, and 0x81 is followed by just a note.
    if ((b & 0x80) == 0) {
      fields[0] = b;
      for (int i = 1; i < 5; ++i) fields[i] = at < size ? data[at++] : 0;
    } else {
      for (int i = 0; i < 5; ++i) {
        if ((b & (1 << i)) != 0) fields[i] = at < size ? data[at++] : 0;
      }
    }
    PatternCell& cell = pattern->cells[k];
    // Note 97 is the key off, held as 255 in the shared cell form. Larger values are dropped,
    // leaving 1 to 96, which matches the 96 entries of the note map.
    cell.note = fields[0] == 97 ? 255 : (fields[0] > 97 ? 0 : fields[0]);
    cell.instrument = fields[1] > 128 ? 0 : fields[1];
    cell.volume = fields[2];
    cell.effect = fields[3];
    cell.parameter = fields[4];
  }
  // Rounds up so that a row the data ends within is kept: 10 cells on 4 channels make 3 stored
  // rows, the last two cells being empty.
  pattern->storedRows = static_cast<int32_t>((k + static_cast<size_t>(channels) - 1) / static_cast<size_t>(channels));
  pattern->storedRows = std::min(pattern->storedRows, rowsDescribed);
  return kAudioOk;
}

// Creates the sound of an embedded compressed stream: only the Ogg Vorbis
// codec may take it, so a module never has its own bytes probed as another
// module.
AudioResult CreateEmbeddedSound(TrackerPlayer* p, TrackerSample* s, const uint8_t* data, uint32_t bytes, bool loops,
                                bool pingPong) {
  // The bytes lie in XmOpenBody's file buffer, which is freed when the open returns, so the
  // created sound must not depend on them after that.
  AudioExtendedInfo info;
  info.length = bytes;
  info.suggestedSoundType = kSoundTypeOggVorbis;
  const uint32_t mode = (loops ? (pingPong ? 0x4Cu : 0x4Au) : 0x49u) | kModeOpenMemory | kModeCreateSample;
  AudioSound* sound = nullptr;
  AudioResult r = p->system->CreateSound(reinterpret_cast<const char*>(data), mode, &info, &sound);
  if (r != kAudioOk) return r;
  p->system->ForgetSound(sound);
  s->sound = sound;
  if (loops) {
    // The loop end is inclusive, hence the - 1: start 100 with length 50 ends at 149. If the
    // points are refused, the sound plays without a loop and the open goes on.
    r = sound->SetLoopPoints(static_cast<uint32_t>(s->loopStart), kTimeUnitSamples,
                             static_cast<uint32_t>(s->loopStart + s->loopLength - 1), kTimeUnitSamples);
    if (r != kAudioOk) sound->SetMode(kModeLoopOff);
  }
  return kAudioOk;
}

AudioResult FillSample(TrackerPlayer* p, TrackerSample* s, const ByteReader& file, uint64_t dataAt, uint32_t bytes,
                       bool loops, bool pingPong) {
  // The signature sits 4 bytes into the data, so at least 8 bytes are needed before comparing. The
  // 4 leading bytes are not passed on to the codec.
  if (bytes >= 8 && std::memcmp(file.data + dataAt + 4, kXmEmbeddedStreamSignature, 4) == 0) {
    // The caller made a sound for plain sample data. It is released and the pointer cleared first,
    // so a failed creation leaves the sample with no sound and not a dangling one.
    AudioSound* placeholder = s->sound;
    s->sound = nullptr;
    if (placeholder != nullptr) placeholder->Release(true);
    const AudioResult r = CreateEmbeddedSound(p, s, file.data + dataAt + 4, bytes - 4, loops, pingPong);
    // A stream no codec takes leaves the sample silent; the module plays on.
    if (r == kAudioOutOfMemory) return r;
    return kAudioOk;
  }
  if (s->sound == nullptr) return kAudioOk;
  void* data = nullptr;
  uint32_t held = 0;
  AudioResult r = s->sound->Lock(0, 0xFFFFFFFFu, &data, nullptr, &held, nullptr);
  if (r != kAudioOk) return r;
  auto* out = static_cast<uint8_t*>(data);
  if (s->bytesPerSample == 2) {
    const uint32_t values = std::min(bytes, held) / 2;
    uint16_t sum = 0;
    for (uint32_t k = 0; k < values; ++k) {
      // Each stored value is the difference from the one before, and the sum wraps at 16 bits by
      // design. The result is written byte by byte in little-endian order.
      sum = static_cast<uint16_t>(sum + file.U16(dataAt + static_cast<uint64_t>(k) * 2));
      out[k * 2] = static_cast<uint8_t>(sum & 0xFF);
      out[k * 2 + 1] = static_cast<uint8_t>(sum >> 8);
    }
  } else {
    // 8-bit data fills the first half of the sound and is widened after.
    const uint32_t values = std::min(bytes, held / 2);
    uint8_t sum = 0;
    for (uint32_t k = 0; k < values; ++k) {
      // Sums wrap at 8 bits: deltas 10, 5, 250 give 10, 15 and 9. The caller has already limited
      // bytes to what the file holds, so this direct read stays inside the buffer.
      sum = static_cast<uint8_t>(sum + file.data[dataAt + k]);
      out[k] = sum;
    }
    TrackerWidenSamples(out, values);
  }
  return s->sound->Unlock(data, nullptr, held, 0);
}

// The pattern slots (every order's pattern, every stored one), each 64 empty
// rows until the stored patterns that follow the header at `at` are
// unpacked into them; `at` moves past them.
AudioResult XmReadPatterns(TrackerPlayer* p, const ByteReader& file, int32_t filePatterns, int32_t channels,
                           uint64_t* atInOut) {
  AudioResult r = kAudioOk;
  int32_t highest = 0;
  for (int32_t i = 0; i < p->songLength; ++i) highest = std::max<int32_t>(highest, p->orderList[i]);
  p->patternCount = highest + 1;
  // Covers both the highest pattern an order names and the stored ones. Orders 0, 3, 1 with two
  // stored patterns make four slots, and slots 2 and 3 play as 64 empty rows.
  p->patternSlotCount = std::max(p->patternCount, filePatterns);
  p->patterns = static_cast<TrackerPattern*>(PoolAlloc(sizeof(TrackerPattern) * static_cast<size_t>(p->patternSlotCount)));
  if (p->patterns == nullptr) return kAudioOutOfMemory;
  // All slots are constructed before any is unpacked, so an early return leaves null cell pointers
  // and not raw memory.
  for (int32_t i = 0; i < p->patternSlotCount; ++i) {
    TrackerPattern* pattern = new (&p->patterns[i]) TrackerPattern();
    pattern->rows = kTrackerRowsPerPattern;
    pattern->storedRows = 0;
  }
  uint64_t at = *atInOut;
  for (int32_t i = 0; i < filePatterns; ++i) {
    const int32_t rows = file.U16(at + 5);
    const uint32_t packedSize = file.U16(at + 7);
    if (rows > kXmMaxRows) return kAudioUnsupported;
    at += 9;
    TrackerPattern& pattern = p->patterns[i];
    pattern.rows = rows;
    // Packed data is taken up to the file's end at most.
    const uint32_t size = at < file.size ? static_cast<uint32_t>(std::min<uint64_t>(packedSize, file.size - at)) : 0;
    // Limiting the offset keeps the pointer within the buffer even when a damaged size has moved
    // the position past the end; the size is then 0 and the pattern stays empty.
    r = UnpackPattern(&pattern, file.data + std::min<uint64_t>(at, file.size), size, channels);
    if (r != kAudioOk) return r;
    at += packedSize;
  }
  *atInOut = at;
  return kAudioOk;
}

// One instrument at `at`: its header, envelopes and vibrato, its samples'
// headers, then their data (within what the budget leaves of the file);
// `at` moves past its data.
AudioResult XmReadInstrument(AudioCodec* c, TrackerPlayer* p, const ByteReader& file, int32_t ii, uint64_t* atInOut,
                             uint64_t* budgetInOut) {
  AudioResult r = kAudioOk;
  uint64_t at = *atInOut;
  uint64_t& budget = *budgetInOut;
  TrackerInstrument& inst = p->instruments[ii];
  const uint32_t instrumentSize = file.U32(at);
  // The fields the header holds; those past its size read as zero.
  uint8_t h[kXmInstrumentFields] = {};
  file.Copy(at, h, std::min<uint32_t>(instrumentSize, kXmInstrumentFields));
  std::memcpy(inst.name, h + 4, 22);
  // More than 16 samples do not fit the record, so such a file is refused as a whole.
  const int32_t samplesHere = h[27] | (h[28] << 8);
  if (samplesHere > kTrackerSamplesPerInstrument) return kAudioUnsupported;
  inst.sampleCount = samplesHere;
  if (samplesHere > 0) {
    std::memcpy(inst.noteMap, h + 33, kTrackerNoteMapSize);
    // Offsets follow from the layout: the note map fills 33 to 128, the volume points 129 to 176
    // and the pan points 177 to 224. The counts, sustain and loop points and type bytes come after
    // them.
    ReadEnvelope(h, 129, h[225], h[227], h[228], h[229], h[233], &inst.volumeEnvelope);
    ReadEnvelope(h, 177, h[226], h[230], h[231], h[232], h[234], &inst.panEnvelope);
    inst.vibratoType = h[235];
    inst.vibratoSweep = h[236];
    inst.vibratoDepth = h[237];
    inst.vibratoRate = h[238];
    inst.fadeout = (h[239] | (h[240] << 8)) * 2;
  }
  at += instrumentSize;
  uint32_t lengths[kTrackerSamplesPerInstrument] = {};
  bool loops[kTrackerSamplesPerInstrument] = {};
  bool pingPongs[kTrackerSamplesPerInstrument] = {};
  for (int32_t si = 0; si < samplesHere; ++si) {
    TrackerSample& s = inst.samples[si];
    s = TrackerSample();
    const uint64_t sh = at + static_cast<uint64_t>(si) * kXmSampleHeaderBytes;
    ++p->sampleCount;
    uint32_t length = file.U32(sh);
    // Length and loop fields count bytes in the file. They are converted to frames below, so a
    // mono 16-bit loop start of 2000 becomes frame 1000.
    uint32_t loopStart = file.U32(sh + 4);
    uint32_t loopLength = file.U32(sh + 8);
    s.defaultVolume = std::min<uint8_t>(file.U8(sh + 12), 64);
    s.finetune = static_cast<int8_t>(file.U8(sh + 13));
    s.storedFinetune = s.finetune;
    const uint8_t type = file.U8(sh + 14);
    s.defaultPan = file.U8(sh + 15);
    s.relativeNote = static_cast<int8_t>(file.U8(sh + 16));
    char name[28] = {};
    file.Copy(sh + 18, name, 22);
    char tagName[32];
    std::snprintf(tagName, sizeof(tagName), kTrackerSampleNameTagFormat, ii);
    r = c->AddTag(9, tagName, name, 28, 3, 0);
    if (r != kAudioOk) return r;
    s.bytesPerSample = (type & 0x10) != 0 ? 2 : 1;
    const uint32_t channelFactor = (type & 0x20) != 0 ? 2 : 1;
    lengths[si] = length;
    // Without a loop kind, or with an empty loop, the sample plays whole.
    const uint32_t kind = type & 3;
    const bool looping = (kind == 1 || kind == 2) && loopLength != 0;
    if (!looping) {
      loopStart = 0;
      loopLength = length;
    }
    const uint32_t frameBytes = static_cast<uint32_t>(s.bytesPerSample);
    s.loopStart = static_cast<int32_t>(loopStart / frameBytes / channelFactor);
    s.loopLength = static_cast<int32_t>(std::min<uint32_t>(loopLength / frameBytes / channelFactor, 0x7FFFFFFF));
    loops[si] = looping;
    pingPongs[si] = kind == 2;
    s.c2Speed = 44100;
  }
  // The data of the samples follows all of their headers, in order.
  uint64_t dataAt = at + static_cast<uint64_t>(samplesHere) * kXmSampleHeaderBytes;
  for (int32_t si = 0; si < samplesHere; ++si) {
    TrackerSample& s = inst.samples[si];
    const uint64_t available = dataAt < file.size ? file.size - dataAt : 0;
    uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>({lengths[si], available, budget}));
    // Drops an odd last byte of 16-bit data, so the byte count is whole sample values.
    bytes -= bytes % static_cast<uint32_t>(s.bytesPerSample);
    budget -= bytes;
    const int32_t frames = static_cast<int32_t>(bytes / static_cast<uint32_t>(s.bytesPerSample));
    s.length = frames;
    bool looping = loops[si];
    // The loop is fitted to the data actually present: with 1000 frames, a loop at 600 of length
    // 900 is cut to 400. One that starts at or past the end is dropped and the loop fields then
    // span the whole sample, which the sample-offset effect relies on as the end.
    if (s.loopStart >= frames) looping = false;
    if (looping) s.loopLength = std::min(s.loopLength, frames - s.loopStart);
    if (!looping || s.loopLength < 1) {
      looping = false;
      s.loopStart = 0;
      s.loopLength = frames;
    }
    if (bytes != 0) {
      r = TrackerCreateSampleSound(p, &s, bytes, 1, s.bytesPerSample == 2 ? kSampleFormatPcm16 : kSampleFormatPcm8,
                                   looping, pingPongs[si]);
      if (r != kAudioOk) return r;
      r = FillSample(p, &s, file, dataAt, bytes, looping, pingPongs[si]);
      if (r != kAudioOk) return r;
    }
    // Advances by the declared length, not the bytes taken, so a shortened sample does not shift
    // where the next one is looked for.
    dataAt += lengths[si];
  }
  *atInOut = dataAt;
  return kAudioOk;
}

AudioResult XmOpenBody(AudioCodec* c, TrackerPlayer* p, uint32_t mode, const AudioCreateSoundInfo* info) {
  // The file is read from the start twice, first the 80-byte head and then all of it, so it has to
  // be seekable.
  if (c->file == nullptr || !c->file->IsSeekable()) return kAudioUnsupported;
  c->soundType = kSoundTypeXm;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  const uint32_t fileSize = c->fileSize;
  uint8_t head[80];
  AudioResult r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  uint32_t got = 0;
  r = c->FileRead(head, sizeof(head), &got);
  if (r != kAudioOk && r != kAudioEndOfFile) return r;
  if (got < sizeof(head) || std::memcmp(head, kXmIdentification, 17) != 0 || head[37] != 0x1A) return kAudioUnsupported;

  // The whole file in memory: every field is then read through the bounded
  // reader.
  struct FileBuffer {
    uint8_t* data = nullptr;
    // Frees the buffer on every return path, including the many early ones below.
    ~FileBuffer() { PoolFree(data); }
  } whole;
  whole.data = static_cast<uint8_t*>(PoolAlloc(std::max<uint32_t>(fileSize, 1)));
  if (whole.data == nullptr) return kAudioOutOfMemory;
  r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  r = c->FileRead(whole.data, fileSize, &got);
  if (r != kAudioOk && r != kAudioEndOfFile) return r;
  // Bounded by the bytes really read, so a file shorter than its reported size reads as zeros past
  // that point.
  const ByteReader file{whole.data, got};

  p->panSeparation = 1.0f;
  p->playbackSpeed = 1.0f;
  p->initialSpeed = 6;
  p->initialTempo = 125;
  p->initialGlobalVolume = 64;
  p->patternCount = 0;
  p->restartPosition = 0;
  p->sampleCount = 0;
  std::memcpy(p->songName, head + 17, 20);
  p->songName[20] = '\0';
  const uint32_t headerSize = file.U32(60);
  const int32_t songLength = static_cast<int16_t>(file.U16(64));
  const int32_t restart = static_cast<int16_t>(file.U16(66));
  const int32_t channels = static_cast<int16_t>(file.U16(68));
  const int32_t filePatterns = file.U16(70);
  const int32_t instrumentCount = static_cast<int16_t>(file.U16(72));
  // The records hold 64 channels, 256 orders, 256 patterns and 128
  // instruments (a cell's instrument byte names no more).
  if (channels < 1 || channels > kTrackerMaxChannels || songLength > kTrackerMaxOrders ||
      filePatterns > kXmMaxFilePatterns || instrumentCount < 0 || instrumentCount > kXmMaxInstruments) {
    return kAudioUnsupported;
  }
  p->formatFlags = file.U16(74);
  p->initialSpeed = static_cast<int16_t>(file.U16(76));
  p->initialTempo = file.U16(78);
  // The count is signed in the file, so 0 or a negative value is raised to 1 and the song has at
  // least one order. A restart position outside the song falls back to 0.
  p->songLength = std::max(songLength, 1);
  p->restartPosition = restart >= 0 && restart < p->songLength ? restart : 0;
  p->channelCount = channels;
  file.Copy(80, p->orderList, kTrackerMaxOrders);
  for (int32_t i = 0; i < channels; ++i) p->defaultPan[i] = 128;
  r = c->AddTag(9, kTrackerChannelCountTag, &p->channelCount, 4, 1, 0);
  if (r != kAudioOk) return r;
  for (int32_t i = 0; i < channels; ++i) {
    void* block = PoolAlloc(sizeof(TrackerChannel));
    if (block == nullptr) return kAudioOutOfMemory;
    p->channels[i] = new (block) TrackerChannel();
  }

  // The header size counts from offset 60, where the size field itself stands, so that is where
  // the first pattern is found.
  uint64_t at = 60 + static_cast<uint64_t>(headerSize);
  r = XmReadPatterns(p, file, filePatterns, channels, &at);
  if (r != kAudioOk) return r;

  if (instrumentCount > 0) {
    p->instruments = static_cast<TrackerInstrument*>(PoolAlloc(sizeof(TrackerInstrument) * static_cast<size_t>(instrumentCount)));
    if (p->instruments == nullptr) return kAudioOutOfMemory;
    for (int32_t i = 0; i < instrumentCount; ++i) new (&p->instruments[i]) TrackerInstrument();
    // Set only after the records are constructed, since InstrumentOf trusts this count.
    p->instrumentCount = instrumentCount;
  }
  // As in the file, the samples together hold at most the file's bytes.
  uint64_t budget = fileSize;
  for (int32_t ii = 0; ii < instrumentCount; ++ii) {
    r = XmReadInstrument(c, p, file, ii, &at, &budget);
    if (r != kAudioOk) return r;
  }
  return TrackerOpenTail(p, mode, info);
}

AudioResult XmOpen(AudioCodec* c, uint32_t mode, void* extra) {
  TrackerPlayer* p = TrackerPlayerCreate(c, TrackerFormat::kXm);
  return XmOpenBody(c, p, mode, static_cast<const AudioCreateSoundInfo*>(extra));
}

}  // namespace

// Handles the row's first tick, channel by channel: resolve instrument and sample, start or
// retarget the note, run InstrumentStep, then the effect column, then send the voice. With apply
// false the song state moves the same way but nothing is sent to the voices.
void TrackerPlayer::XmRow(bool apply) {
  PatternCell* cells = RowCells(order, row);
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    // The caller's thread may change this factor at any moment. One relaxed load is enough, as no
    // other data depends on it, and the value then stays the same for this channel's whole step.
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = cells[ci];
    TrackerVoice* v = VoiceOf(ch);
    const bool hasNote = cell.note != 0 && cell.note != 255;
    const bool hadVoice = !IsDummy(v);
    // Under a tone portamento a sounding voice keeps its sample and instrument, and the cell's
    // note is only a target. On a channel without a voice there is nothing to slide, so the note
    // starts normally.
    const bool portaLock = (cell.effect == 3 || cell.effect == 5) && hadVoice;
    if (!portaLock) {
      if (cell.instrument != 0) ch->instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
      if (hasNote) ch->noteIndex = static_cast<uint8_t>(cell.note - 1);
    }
    TrackerInstrument* inst = InstrumentOf(this, ch->instrumentIndex);
    TrackerSample* sample = SampleOf(this, inst, ch->noteIndex);
    if (!portaLock) v->sample = sample;
    // Taken before anything below changes the voice, because a note delay puts these values back
    // and lets the old note sound on.
    const int32_t volumeBefore = v->volume;
    const int32_t panBefore = v->pan;
    const int32_t periodBefore = v->period;
    // When a tremolo ends, its last offset becomes part of the volume: volume 40 with offset -10
    // continues at 30.
    if (ch->lastEffect == 7 && cell.effect != 7) v->volume = std::clamp(v->volume + v->volumeDelta, 0, 64);
    ch->lastEffect = cell.effect;
    v->volumeDelta = 0;
    v->updateFlags = 0;
    // A tone portamento in the volume column slides from the note playing.
    const bool columnPorta = (cell.volume >> 4) == 0xF && hadVoice;
    if (hasNote) {
      if (IsDummy(v)) {
        // The sample was set on the dummy above, so a newly taken voice needs it again. When none
        // is free the row still runs on the dummy, keeping the channel's memories right while
        // nothing is heard.
        if (AllocateVoice(ch, &v)) {
          v->sample = sample;
        } else {
          v = VoiceOf(ch);
        }
      }
      // The lock left noteIndex on the old note, so the target's tuning is looked up from the
      // cell's own note. The voice's sample is not changed.
      const TrackerSample* noted = portaLock ? SampleOf(this, inst, cell.note - 1) : sample;
      // Cell notes are 1-based: note 49 with a relative note of 12 gives 48 + 12 = 60.
      const int32_t realNote = (noted->relativeNote + cell.note - 1) & 255;
      ch->realNote = static_cast<uint8_t>(realNote);
      ch->notePeriod = XmPeriod(this, realNote, noted->finetune);
      // A voice that never had a period takes the note's even under a
      // portamento (there is nothing to slide from).
      if ((cell.effect != 3 && cell.effect != 5 && !columnPorta) || v->period == 0) v->period = ch->notePeriod;
      v->updateFlags = kVoiceStart;
    }
    v->periodDelta = 0;
    v->updateFlags |= kVoiceFrequency | kVoiceVolume;
    InstrumentStep(ch, v, cell, v->sample, inst);
    // A slide from the volume column must not restart the sample. The start is withdrawn before
    // XmRowCommand because the sample-offset effect acts only on a note that starts.
    if (columnPorta && hasNote) v->updateFlags &= static_cast<uint8_t>(~kVoiceStart);
    XmRowCommand(ch, v, cell, inst, portaLock, volumeBefore, panBefore, periodBefore);
    AutoVibrato(v, inst);
    if (apply) {
      TrackerVoice* heard = VoiceOf(ch);
      ApplyVoice(heard, XmVolume(this, heard, ch), XmPan(heard, inst));
    }
  }
}

// The row's effect column (the extended effects E1..EE in XmExtendedCommand).
void TrackerPlayer::XmRowCommand(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, TrackerInstrument* inst,
                                 bool portaLock, int32_t volumeBefore, int32_t panBefore, int32_t periodBefore) {
  const int32_t parameter = cell.parameter;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 15;
  switch (cell.effect) {
    // Effects 1 and 2 just store their speed here; the slide itself runs in XmTick. Parameter 0
    // keeps the last speed, and up and down have separate memories.
    case 1:
      if (parameter != 0) ch->portaUpMemory = static_cast<uint8_t>(parameter);
      break;
    case 2:
      if (parameter != 0) ch->portaDownMemory = static_cast<uint8_t>(parameter);
      break;
    case 3:
    case 5:
      if (cell.effect == 3 && parameter != 0) ch->portaSpeed = static_cast<uint8_t>(parameter);
      if (cell.effect == 5 && parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      // The row's note, if it had one, is already in notePeriod; without one the slide heads for
      // the last target again.
      ch->portaTarget = ch->notePeriod;
      if (portaLock) v->updateFlags &= static_cast<uint8_t>(~kVoiceStart);
      v->updateFlags &= static_cast<uint8_t>(~kVoiceFrequency);
      break;
    case 4:
      if (x != 0) ch->vibratoSpeed = static_cast<uint8_t>(x);
      if (y != 0) ch->vibratoDepth = static_cast<uint8_t>(y);
      // The row shows the wave at its present position without moving it; XmTick advances it.
      XmVibrato(ch, v, false);
      break;
    case 6:
      if (parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      XmVibrato(ch, v, false);
      break;
    case 7:
      if (x != 0) ch->tremoloSpeed = static_cast<uint8_t>(x);
      if (y != 0) ch->tremoloDepth = static_cast<uint8_t>(y);
      break;
    case 8:
      v->pan = parameter;
      v->updateFlags |= kVoicePan;
      break;
    case 9:
      if (parameter != 0) ch->sampleOffsetMemory = parameter;
      // The offset belongs to the note this row starts.
      if ((v->updateFlags & kVoiceStart) != 0) {
        // The parameter counts blocks of 256 frames, so 0x10 starts at frame 4096. An offset at or
        // past the end of the loop, or of the whole sample when unlooped, turns the start into a
        // stop.
        const int32_t offset = ch->sampleOffsetMemory * 256;
        if (offset < v->sample->loopStart + v->sample->loopLength) {
          v->startOffset = offset;
        } else {
          v->updateFlags &= static_cast<uint8_t>(~kVoiceStart);
          v->updateFlags |= kVoiceStop;
        }
      }
      break;
    case 10:
      if (parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      break;
    case 11:
      PositionJump(parameter);
      if (parameter >= songLength) finished = 1;
      break;
    case 12:
      v->volume = std::min(parameter, 64);
      v->updateFlags |= kVoiceVolume;
      break;
    // The two hex digits are read as decimal: 0x16 breaks to row 16, not 22.
    case 13: PatternBreak(10 * x + y); break;
    case 14:
      XmExtendedCommand(ch, v, x, y, volumeBefore, panBefore, periodBefore);
      break;
    case 15:
      // One effect sets both timings: 32 and above is a tempo, 1 to 31 the ticks per row, and 0 is
      // ignored.
      if (parameter >= 32) {
        SetTempo(parameter);
      } else if (parameter != 0) {
        speed = parameter;
      }
      break;
    case 16:
      // Channels are sent one after another, so those after this one use the new level on this
      // row, while earlier ones were already sent with the old.
      globalVolume = std::min(parameter, 64);
      v->updateFlags |= kVoiceVolume;
      break;
    case 17:
      if (parameter != 0) globalVolumeSlideMemory = static_cast<uint8_t>(parameter);
      break;
    case 21: EnvelopePosition(v, inst, parameter); break;
    case 25:
      if (parameter != 0) ch->panSlideMemory = static_cast<uint8_t>(parameter);
      v->updateFlags |= kVoicePan;
      break;
    case 27:
      if (parameter != 0) {
        ch->retriggerX = static_cast<uint8_t>(x);
        ch->retriggerY = static_cast<uint8_t>(y);
      }
      break;
    case 29:
      // Both lengths are the digit plus one. Parameter 0x21 sounds for 3 ticks and is silent for
      // 2: counter values 0 to 2 play, 3 and 4 mute, then it wraps. Muting goes through
      // volumeDelta, so the voice's own volume is kept.
      if (parameter != 0) {
        ch->tremorOn = static_cast<uint8_t>(x + 1);
        ch->tremorOff = static_cast<uint8_t>(y + 1);
      }
      if (ch->tremorCounter >= ch->tremorOn) v->volumeDelta = -v->volume;
      if (++ch->tremorCounter >= ch->tremorOn + ch->tremorOff) ch->tremorCounter = 0;
      v->updateFlags |= kVoiceVolume;
      break;
    case 33:
      // Extra-fine slides move by single period units, a quarter of the step of E1 and E2, once
      // per row.
      if (x == 1) {
        if (y != 0) ch->extraFineUpMemory = static_cast<uint8_t>(y);
        v->period -= ch->extraFineUpMemory;
      } else if (x == 2) {
        if (y != 0) ch->extraFineDownMemory = static_cast<uint8_t>(y);
        v->period += ch->extraFineDownMemory;
      }
      ClampPeriod(v);
      break;
    default: break;
  }
}

// The extended effects: fine slides, wave forms, finetune, loop, fine volume,
// note delay and pattern delay.
void TrackerPlayer::XmExtendedCommand(TrackerChannel* ch, TrackerVoice* v, int32_t x, int32_t y, int32_t volumeBefore,
                                      int32_t panBefore, int32_t periodBefore) {
  switch (x) {
    case 0x1:
      if (y != 0) ch->finePortaUpMemory = static_cast<uint8_t>(y);
      // Moves once, on the row only: E1 with digit 2 takes a period of 3000 to 2992. Digit 0
      // repeats the remembered amount.
      v->period -= 4 * ch->finePortaUpMemory;
      ClampPeriod(v);
      break;
    case 0x2:
      if (y != 0) ch->finePortaDownMemory = static_cast<uint8_t>(y);
      v->period += 4 * ch->finePortaDownMemory;
      ClampPeriod(v);
      break;
    case 0x4: ch->waveControl = static_cast<uint8_t>((ch->waveControl & 0xF0) | y); break;
    case 0x5: v->sample->finetune = y; break;
    case 0x6: PatternLoop(ch, y); break;
    case 0x7: ch->waveControl = static_cast<uint8_t>((ch->waveControl & 0x0F) | (y << 4)); break;
    case 0x8:
      v->pan = 16 * y;
      v->updateFlags |= kVoicePan;
      break;
    case 0xA:
    case 0xB:
      // Up and down share one memory, so EA3 followed by EB0 lowers the volume by 3.
      if (y != 0) ch->fineVolumeMemory = static_cast<uint8_t>(y);
      v->volume = x == 0xA ? std::min(v->volume + ch->fineVolumeMemory, 64)
                           : std::max(v->volume - ch->fineVolumeMemory, 0);
      v->updateFlags |= kVoiceVolume;
      break;
    case 0xD:
      // Undoes the row's change and withdraws the start. The new note survives in notePeriod,
      // noteIndex and instrumentIndex, from which XmTick plays it when the tick equals the digit.
      v->volume = volumeBefore;
      v->period = periodBefore;
      v->pan = panBefore;
      v->updateFlags &= static_cast<uint8_t>(~(kVoiceFrequency | kVoiceVolume | kVoicePan | kVoiceStart));
      break;
    case 0xE: patternDelayRows = y; break;
    default: break;
  }
}

// Continues the row's cells on a later tick: envelopes first, then the volume column, the effect
// and automatic vibrato, and finally the output. It reads memories that XmRow stored, so the row
// has to have run before it.
void TrackerPlayer::XmTick() {
  PatternCell* cells = RowCells(order, row);
  if (cells == nullptr) return;
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = cells[ci];
    TrackerVoice* v = VoiceOf(ch);
    TrackerInstrument* inst = InstrumentOf(this, ch->instrumentIndex);
    const int32_t parameter = cell.parameter;
    const int32_t x = parameter >> 4;
    const int32_t y = parameter & 15;
    // Vibrato, tremolo, arpeggio and tremor offsets hold for one tick only. Without this reset
    // automatic vibrato, which adds to the offset, would pile up from tick to tick.
    v->volumeDelta = 0;
    v->periodDelta = 0;
    v->updateFlags = 0;
    EnvelopeTick(v, inst);
    VolumeColumnTick(ch, v, cell.volume);
    switch (cell.effect) {
      case 0:
        if (parameter != 0) {
          // Cycles base note, first digit, second digit. Parameter 0x37 plays 3 semitones up on
          // tick 1, 7 up on tick 2 and the plain note on tick 3.
          const int32_t phase = tick % 3;
          const int32_t shift = phase == 1 ? x : (phase == 2 ? y : 0);
          if (shift != 0) {
            if ((formatFlags & 1) != 0) {
              v->periodDelta = -64 * shift;
            } else {
              // Amiga periods are not evenly spaced, so the offset is the difference between the
              // two notes' periods. On the linear scale it is simply 64 per semitone.
              v->periodDelta = XmPeriod(this, ch->realNote + shift, v->sample->finetune) -
                               XmPeriod(this, ch->realNote, v->sample->finetune);
            }
          }
          // Set even when the shift is 0, so that the pitch returns to the base note on every
          // third tick.
          v->updateFlags |= kVoiceFrequency;
        }
        break;
      case 1:
        v->period = std::max(v->period - 4 * ch->portaUpMemory, kXmPortaUpFloor);
        v->updateFlags |= kVoiceFrequency;
        break;
      case 2:
        v->period = std::min(v->period + 4 * ch->portaDownMemory, kMaxPeriod);
        v->updateFlags |= kVoiceFrequency;
        break;
      case 3: TrackerTonePortamento(ch, v); break;
      case 4: XmVibrato(ch, v, true); break;
      case 5:
        TrackerTonePortamento(ch, v);
        VolumeSlide(v, ch->volumeSlideMemory);
        break;
      case 6:
        XmVibrato(ch, v, true);
        VolumeSlide(v, ch->volumeSlideMemory);
        break;
      case 7: TrackerTremolo(ch, v, false); break;
      case 10: VolumeSlide(v, ch->volumeSlideMemory); break;
      case 14:
        switch (x) {
          case 0x9:
            // Digit 3 restarts the sample on ticks 3, 6 and so on, leaving the volume unchanged.
            if (y != 0 && tick % y == 0) v->updateFlags |= kVoiceStart | kVoiceVolume | kVoiceFrequency;
            break;
          case 0xC:
            // Silences by volume and does not stop the voice, so a later volume command can bring
            // it back. A digit the row's ticks never reach cuts nothing.
            if (tick == y) {
              v->volume = 0;
              v->updateFlags |= kVoiceVolume;
            }
            break;
          case 0xD:
            if (tick == y) {
              // A cell without a note took no voice in XmRow, so one is taken here if the channel
              // has none. If none is free, the dummy carries the step.
              if (IsDummy(v) && !AllocateVoice(ch, &v)) v = VoiceOf(ch);
              TrackerSample* sample = SampleOf(this, inst, ch->noteIndex);
              v->sample = sample;
              v->period = ch->notePeriod;
              v->updateFlags |= kVoiceFrequency | kVoiceStart;
              // Repeats the instrument reset and volume column that the row's undo took back, so
              // the delayed note starts with its proper volume, pan and envelopes.
              InstrumentStep(ch, v, cell, sample, inst);
            } else {
              v->updateFlags &= static_cast<uint8_t>(~(kVoiceVolume | kVoiceFrequency | kVoicePan | kVoiceStart));
            }
            break;
          default: break;
        }
        break;
      case 17: {
        // Runs for each channel that holds this effect, so two such channels slide the shared
        // level twice per tick.
        const int32_t m = globalVolumeSlideMemory;
        if ((m >> 4) != 0) {
          globalVolume = std::min(globalVolume + (m >> 4), 64);
        } else {
          globalVolume = std::max(globalVolume - (m & 15), 0);
        }
        v->updateFlags |= kVoiceVolume;
        break;
      }
      case 25: {
        const int32_t m = ch->panSlideMemory;
        if ((m >> 4) != 0) {
          v->pan = std::min(v->pan + (m >> 4), 255);
        } else {
          v->pan = std::max(v->pan - (m & 15), 0);
        }
        v->updateFlags |= kVoicePan;
        break;
      }
      case 27: {
        const int32_t ry = ch->retriggerY;
        if (ry != 0 && tick % ry == 0) {
          // The helper does not limit its result: kind 15 doubles 40 to 80, which the clamp cuts
          // to 64. Ticks are counted as in E9, so an interval of 2 restarts on ticks 2, 4 and so
          // on.
          v->volume = std::clamp(TrackerRetriggeredVolume(v->volume, ch->retriggerX), 0, 64);
          v->updateFlags |= kVoiceVolume | kVoiceStart;
        }
        break;
      }
      case 29:
        // Carries on the count the row began, so the on and off phases run across row boundaries
        // until a cell with an instrument resets the counter.
        if (ch->tremorCounter >= ch->tremorOn) v->volumeDelta = -v->volume;
        if (++ch->tremorCounter >= ch->tremorOn + ch->tremorOff) ch->tremorCounter = 0;
        v->updateFlags |= kVoiceVolume;
        break;
      default: break;
    }
    AutoVibrato(v, inst);
    // Looked up again because a delayed note may have given the channel a voice during this tick.
    TrackerVoice* heard = VoiceOf(ch);
    ApplyVoice(heard, XmVolume(this, heard, ch), XmPan(heard, inst));
  }
}

AudioResult TrackerAdvanceTick(AudioCodec* codec) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  // An instance without a wave format is left untouched and still reports success.
  if (p->waveFormat == nullptr) return kAudioOk;
  p->Update(true);
  return kAudioOk;
}

const AudioCodecDescription* GetXmCodecDescription() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid. C++ guarantees that concurrent first calls initialise it once.
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d = MakeTrackerCodecDescription(kXmCodecName, XmOpen, kSoundTypeXm);
    d.reserved108 = reinterpret_cast<void*>(&TrackerAdvanceTick);
    return d;
  }();
  return &description;
}

}  // namespace orrery

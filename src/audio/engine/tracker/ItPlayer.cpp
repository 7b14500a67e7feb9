// The IT player: 64 channels, instruments with new-note actions, duplicate
// checks and volume, pan and pitch envelopes (the pitch envelope may drive
// a resonant filter instead), samples with global volume, automatic
// vibrato and optional compression, patterns kept packed and unpacked row
// by row, a song message, and the extension chunks that attach an echo
// plug-in to the mix.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/dsp/DspEcho.h"
#include "audio/engine/dsp/DspFilters.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/ItDecompress.h"
#include "audio/engine/tracker/TrackerNames.h"
#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery {

inline constexpr int32_t kItMaxSamples = 256;
inline constexpr int32_t kItMaxInstruments = 256;
inline constexpr int32_t kItMaxPatterns = 256;
inline constexpr int32_t kItMaxRows = 256;
inline constexpr int32_t kItPluginSlots = 50;
inline constexpr int32_t kItEnvelopeNodes = 25;

struct ItPlugin {
  AudioChannelGroup group;  // voices routed into the plug-in mix into its unit
  DspNode* dsp = nullptr;
  uint8_t routing = 0;  // bit 0: processes the whole mix; bit 1: bypassed
  bool used = false;
};

struct ItState {
  TrackerSample samples[kItMaxSamples];
  uint8_t* packed[kItMaxPatterns] = {};
  uint32_t packedSize[kItMaxPatterns] = {};
  uint32_t cursor = 0;
  int32_t cursorPattern = -1;
  uint8_t lastMask[kTrackerMaxChannels] = {};
  uint8_t lastNote[kTrackerMaxChannels] = {};
  uint8_t lastInstrument[kTrackerMaxChannels] = {};
  uint8_t lastVolume[kTrackerMaxChannels] = {};
  uint8_t lastCommand[kTrackerMaxChannels] = {};
  uint8_t lastParameter[kTrackerMaxChannels] = {};
  int32_t rowDelayTicks = 0;
  uint8_t channelPans[kTrackerMaxChannels] = {};
  uint8_t channelVolumes[kTrackerMaxChannels] = {};
  bool instrumentMode = false;
  bool linear = false;
  bool oldEffects = false;
  bool separatePortaMemory = false;
  bool extendedFilterRange = false;
  // The output chain: the voices mix into voiceMix, which feeds chain, which
  // feeds the head the read pulls.
  DspNode* chain = nullptr;
  DspNode* voiceMix = nullptr;
  AudioChannelGroup voiceGroup;
  ItPlugin plugins[kItPluginSlots];
  uint32_t channelPlugin[kTrackerMaxChannels] = {};
  bool usesFilters = false;
  DspNode** filters = nullptr;  // one per mixing channel
  AudioChannelGroup* filterGroups = nullptr;
  int32_t filterCount = 0;
};

namespace {

constexpr uint32_t kTrackerMemoryType = 0x2;
constexpr int32_t kMaxPeriod = 1 << 20;
// Linear periods: 3840 plays at 8363 Hz, 768 less an octave up.
constexpr double kItLinearBase = 8363.0;
constexpr double kItLinearCentre = 3840.0;
constexpr double kItLinearOctave = 768.0;
constexpr double kItMaxFrequency = 1.0e7;
// Instrument mode: note volume 64 x envelope 64 x fade-out 1024 x combined
// global volume 64 x channel volume 64 x global volume 128 x mix volume 128
// is full; sample mode leaves out the envelope and fade-out. Halved as the
// other players' mixes.
constexpr double kItVolumeInstrument = 1.0 / (64.0 * 64.0 * 1024.0 * 64.0 * 64.0 * 128.0 * 128.0);
constexpr double kItVolumeSample = 1.0 / (64.0 * 64.0 * 64.0 * 128.0 * 128.0);
constexpr double kItMixLevel = 0.5;
// The filter: 110 x 2^(0.25 + x / (24 x 512)) Hz (20 x 512 with the
// extended range), within 120 Hz and 20 kHz and below 0.45 of the output
// rate.
constexpr double kItFilterBase = 110.0;
constexpr double kItFilterOffset = 0.25;
constexpr double kItFilterDivisor = 24.0 * 512.0;
constexpr double kItFilterDivisorExtended = 20.0 * 512.0;
constexpr double kItFilterLow = 120.0;
constexpr double kItFilterHigh = 20000.0;
constexpr double kItFilterRateShare = 0.45;
// The echo plug-in's stored values are shares of its ranges.
constexpr float kItEchoMixFactor = 100.0f;
constexpr float kItEchoDelayFactor = 2000.0f;
constexpr int32_t kEnvelopeStepLimit = 2 * kItEnvelopeNodes + 4;
constexpr int32_t kEnvelopeValueLimit = 128 << 16;
constexpr int32_t kOrderScanLimit = 2 * kTrackerMaxOrders + 4;
constexpr uint32_t kStereoStep = 512;
// The head sits low enough for the deepest chain below it: an inserted
// plug-in, the chain, a plug-in or the voices' mix, a filter, a voice.
constexpr int32_t kItHeadDepth = kDspGraphDepths - 6;
constexpr int32_t kItMaxExtensionChunks = 128;

void* PoolAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kTrackerMemoryType, true); }
void PoolFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

void MakePrivate(DspNode* node) {
  LiveObjectRemove(AudioObjectKind::kDsp, node);
  ListRemove(&node->systemLink);
  ListInit(&node->systemLink);
}

int32_t C5Of(const TrackerSample* s) { return s->c2Speed > 0 ? s->c2Speed : 8363; }

int32_t AmigaPeriod(int32_t note, int32_t c5) {
  // C-5 (60) of a sample at 8363 Hz has four times the Amiga period 428.
  const int64_t p = TrackerNotePeriod(note - 12 + 1);
  return static_cast<int32_t>(std::max<int64_t>(p * 8363 / std::max(c5, 1), 1));
}

int32_t NotePeriod(const ItState* it, int32_t note, int32_t c5) {
  if (it->linear) {
    return (120 - note) * 64 - static_cast<int32_t>(std::lround(kItLinearOctave * std::log2(c5 / 8363.0)));
  }
  return AmigaPeriod(note, c5);
}

void ClampPeriod(TrackerVoice* v) { v->period = std::clamp(v->period, -kMaxPeriod, kMaxPeriod); }

// One envelope step of the IT rule.
void EnvelopeStep(const TrackerEnvelope& env, TrackerEnvelopeState* e, bool released) {
  const int32_t n = env.count;
  if (n < 1) return;
  if (e->index < n) {
    if (e->tick != env.points[e->index].x) {
      e->value = std::clamp(e->value + e->slope, -kEnvelopeValueLimit, kEnvelopeValueLimit);
    } else {
      for (int32_t guard = 0;; ++guard) {
        const int32_t i = e->index;
        if (guard >= kEnvelopeStepLimit) {
          e->current = env.points[std::min(i, n - 1)].y;
          return;
        }
        if ((env.type & 2) != 0 && i >= env.sustainEnd && !released) {
          if (env.sustain == env.sustainEnd) {
            e->current = env.points[i].y;
            return;
          }
          // Back to the loop's first node as if it were reached again: every
          // pass lasts the ticks between the loop's nodes.
          e->index = env.sustain;
          e->tick = env.points[env.sustain].x;
          continue;
        }
        if ((env.type & 4) != 0 && i >= env.loopEnd) {
          if (env.loopEnd > env.loopStart) {
            e->index = env.loopStart;
            e->tick = env.points[env.loopStart].x;
            continue;
          }
          e->current = env.points[env.loopStart].y;
          return;
        }
        if (i >= n - 1) {
          e->current = env.points[n - 1].y;
          e->finished = 1;
          return;
        }
        const int32_t dx = env.points[i + 1].x - env.points[i].x;
        e->slope = dx != 0 ? (env.points[i + 1].y - env.points[i].y) * 65536 / dx : 0;
        e->value = env.points[i].y * 65536;
        e->index = i + 1;
        if (env.points[e->index].x != e->tick) break;
      }
    }
  }
  e->current = e->value >> 16;
  if (e->tick < 0x7FFFFFFF) ++e->tick;
}

int32_t WaveOf(int32_t waveform, int8_t position) {
  return TrackerWaveValue(position, waveform & 3, true);
}

void Vibrato(const ItState* it, TrackerChannel* c, TrackerVoice* v) {
  const int32_t value = WaveOf(c->vibratoWave, static_cast<int8_t>(c->vibratoPosition));
  if (c->vibratoFine == 0) {
    const int32_t amount = c->vibratoDepth * value / 128 * (it->oldEffects ? 4 : 2);
    int32_t p = c->vibratoPosition + c->vibratoSpeed;
    if (p > 31) p -= 64;
    c->vibratoPosition = static_cast<int8_t>(p);
    v->periodDelta += p < 0 ? amount : -amount;
  } else {
    const int32_t amount = c->vibratoDepth * value / 128 * (it->oldEffects ? 2 : 1);
    v->periodDelta += c->vibratoPosition < 0 ? -amount : amount;
    int32_t p = c->vibratoPosition + c->vibratoSpeed;
    if (p > 31) p -= 64;
    c->vibratoPosition = static_cast<int8_t>(p);
  }
  v->updateFlags |= kVoiceFrequency;
}

void Tremolo(TrackerChannel* c, TrackerVoice* v) {
  const int32_t w = c->tremoloWave & 3;
  const int32_t value = TrackerWaveValue(c->tremoloPosition, w == 3 ? 0 : w, false);
  int32_t delta = c->tremoloDepth * value / 64;
  if (c->tremoloPosition < 0) {
    c->tremoloDelta = -std::min(delta, c->noteVolume);
  } else {
    c->tremoloDelta = std::min(delta, 64 - c->noteVolume);
  }
  int32_t p = c->tremoloPosition + c->tremoloSpeed;
  if (p > 31) p -= 64;
  c->tremoloPosition = static_cast<int8_t>(p);
  v->updateFlags |= kVoiceVolume;
}

void Panbrello(TrackerChannel* c, TrackerVoice* v) {
  const int32_t pos = c->panbrelloPosition & 255;
  int32_t value = 0;
  switch (c->panbrelloWave & 3) {
    case 1: value = (128 - pos) >> 1; break;
    case 2: value = pos < 128 ? 64 : -64; break;
    default: value = TrackerSine256()[pos]; break;
  }
  v->panDelta = std::min(c->panbrelloDepth * value / 32, 64 - v->pan);
  c->panbrelloPosition = (pos + c->panbrelloSpeed) & 255;
  v->updateFlags |= kVoicePan;
}

void TonePortamentoStep(TrackerChannel* c, TrackerVoice* v, int32_t speed) {
  if (c->portaDone != 0) return;
  const int32_t step = 4 * speed;
  if (v->period < c->portaTarget) {
    v->period = std::min(v->period + step, c->portaTarget);
  } else if (v->period > c->portaTarget) {
    v->period = std::max(v->period - step, c->portaTarget);
  }
  if (v->period == c->portaTarget) c->portaDone = 1;
  v->updateFlags |= kVoiceFrequency;
}

void ReadItEnvelope(const TrackerByteReader& f, uint64_t at, bool pitch, TrackerEnvelope* env) {
  const uint8_t flags = f.U8(at);
  uint8_t type = 0;
  if ((flags & 1) != 0) type |= 1;
  if ((flags & 2) != 0) type |= 4;
  if ((flags & 4) != 0) type |= 2;
  if ((flags & 8) != 0) type |= 8;
  if (pitch && (flags & 0x80) != 0) type |= 0x10;
  // More than 25 nodes do not fit: cut to 25. Loop and sustain nodes
  // beyond the nodes switch that loop off.
  env->count = std::min<int32_t>(f.U8(at + 1), kItEnvelopeNodes);
  env->loopStart = f.U8(at + 2);
  env->loopEnd = f.U8(at + 3);
  env->sustain = f.U8(at + 4);
  env->sustainEnd = f.U8(at + 5);
  for (int32_t i = 0; i < kItEnvelopeNodes; ++i) {
    env->points[i].y = static_cast<int8_t>(f.U8(at + 6 + static_cast<uint64_t>(i) * 3));
    env->points[i].x = f.U16(at + 7 + static_cast<uint64_t>(i) * 3);
  }
  if (env->loopStart >= env->count || env->loopEnd >= env->count || env->loopStart > env->loopEnd) type &= ~4;
  if (env->sustain >= env->count || env->sustainEnd >= env->count || env->sustain > env->sustainEnd) type &= ~2;
  if (env->count < 2) type &= static_cast<uint8_t>(~1);
  env->type = type;
}

}  // namespace

// ---------------------------------------------------------------- rows

namespace {

// Unpacks the next row of the cursor's pattern into the player's row.
void UnpackRow(TrackerPlayer* p) {
  ItState* it = p->it;
  for (PatternCell& c : p->emptyRow) c = PatternCell();
  const int32_t pi = it->cursorPattern;
  if (pi < 0 || pi >= kItMaxPatterns || it->packed[pi] == nullptr) return;
  const uint8_t* data = it->packed[pi];
  const uint32_t size = it->packedSize[pi];
  uint32_t& at = it->cursor;
  while (at < size) {
    const uint8_t v = data[at++];
    if (v == 0) break;
    const int32_t ch = (v - 1) & 63;
    uint8_t mask = it->lastMask[ch];
    if ((v & 0x80) != 0) {
      if (at >= size) return;
      mask = data[at++];
      it->lastMask[ch] = mask;
    }
    PatternCell& cell = p->emptyRow[ch];
    if ((mask & 1) != 0) {
      if (at >= size) return;
      const uint8_t n = data[at++];
      // Notes beyond the keyboard (120..253) are no notes.
      it->lastNote[ch] = n < 120 ? static_cast<uint8_t>(n + 1) : (n >= 254 ? n : 0);
      cell.note = it->lastNote[ch];
    }
    if ((mask & 2) != 0) {
      if (at >= size) return;
      it->lastInstrument[ch] = data[at++];
      cell.instrument = it->lastInstrument[ch];
    }
    if ((mask & 4) != 0) {
      if (at >= size) return;
      it->lastVolume[ch] = static_cast<uint8_t>(data[at++] + 1);
      cell.volume = it->lastVolume[ch];
    }
    if ((mask & 8) != 0) {
      if (at + 2 > size) return;
      it->lastCommand[ch] = data[at++];
      it->lastParameter[ch] = data[at++];
      cell.effect = it->lastCommand[ch];
      cell.parameter = it->lastParameter[ch];
    }
    if ((mask & 0x10) != 0) cell.note = it->lastNote[ch];
    if ((mask & 0x20) != 0) cell.instrument = it->lastInstrument[ch];
    if ((mask & 0x40) != 0) cell.volume = it->lastVolume[ch];
    if ((mask & 0x80) != 0) {
      cell.effect = it->lastCommand[ch];
      cell.parameter = it->lastParameter[ch];
    }
  }
}

void CursorToPattern(TrackerPlayer* p, int32_t pattern) {
  p->it->cursorPattern = pattern;
  p->it->cursor = 0;
}

TrackerInstrument* InstrumentOf(TrackerPlayer* p, int32_t index) {
  if (p->instruments != nullptr && index >= 0 && index < p->instrumentCount) return &p->instruments[index];
  return &p->dummyInstrument;
}

TrackerSample* SampleAt(TrackerPlayer* p, int32_t index) {
  if (index >= 0 && index < p->sampleCount) return &p->it->samples[index];
  return &p->dummySample;
}

void NoteOff(TrackerPlayer* p, TrackerVoice* v) {
  v->released = 1;
  const TrackerInstrument* inst = InstrumentOf(p, v->instrumentIndex);
  if ((v->envelopeOn & 1) == 0 || (inst->volumeEnvelope.type & 4) != 0) v->fade = 1;
}

}  // namespace

AudioResult TrackerPlayer::ItRestart(bool) {
  ItState* s = it;
  if (s == nullptr) return kAudioOk;
  s->rowDelayTicks = 0;
  for (int32_t c = 0; c < channelCount; ++c) {
    TrackerChannel* ch = channels[c];
    if (ch == nullptr) continue;
    ch->channelPan = s->channelPans[c] & 0x7F;
    if (ch->channelPan > 64) ch->channelPan = 32;
    ch->channelVolume = std::min<int32_t>(s->channelVolumes[c], 64);
    ch->enabled = (s->channelPans[c] & 0x80) == 0 ? 1 : 0;
    ch->plugin = s->channelPlugin[c];
  }
  std::memset(s->lastMask, 0, sizeof(s->lastMask));
  // The first order that names a pattern.
  int32_t o = 0;
  while (o < songLength && orderList[o] >= patternSlotCount) {
    if (orderList[o] == 255) {
      o = songLength;
      break;
    }
    ++o;
  }
  if (o >= songLength) {
    finished = 1;
    playing = 0;
    return kAudioUnsupported;
  }
  order = o;
  CursorToPattern(this, orderList[o]);
  UnpackRow(this);
  return kAudioOk;
}

AudioResult TrackerPlayer::ItUpdate(bool apply) {
  ItState* s = it;
  if (tick != 0) {
    ItProcessChannels(apply);
  } else {
    bool orderChanged = false;
    if (nextOrder >= 0) {
      int32_t o = nextOrder;
      for (int32_t guard = 0;; ++guard) {
        if (guard >= kOrderScanLimit) {
          // No order of the list names a pattern.
          finished = 1;
          o = order;
          break;
        }
        if (o >= songLength) {
          if (continueAfterEnd == 0) StopAllVoices();
          o = restartPosition;
          continue;
        }
        if (orderList[o] == 254 || (orderList[o] != 255 && orderList[o] >= patternSlotCount)) {
          ++o;
          continue;
        }
        if (orderList[o] == 255) {
          o = restartPosition;
          ++guard;
          continue;
        }
        break;
      }
      orderChanged = o != order;
      order = o;
    }
    if ((nextRow >= 0 && nextRow != row + 1) || orderChanged) {
      CursorToPattern(this, order < songLength ? orderList[order] : -1);
      for (int32_t r = 0; r < nextRow; ++r) UnpackRow(this);
    }
    if (nextRow >= 0) {
      row = nextRow;
      UnpackRow(this);
    }
    nextOrder = -1;
    nextRow = -1;
    jumpedThisRow = false;
    ItProcessChannels(apply);
    // At the speed the row ends with: a later channel may change it.
    if (patternDelayRows >= 0) {
      patternDelayTicks = patternDelayRows * speed;
      patternDelayRows = -1;
    }
    if (nextRow == -1) {
      nextRow = row + 1;
      if (nextRow >= RowsOf(order)) {
        nextOrder = order + 1 >= songLength ? restartPosition : order + 1;
        nextRow = 0;
      }
    }
  }
  ++tick;
  if (tick >= speed + s->rowDelayTicks + patternDelayTicks) {
    s->rowDelayTicks = 0;
    patternDelayTicks = 0;
    tick = 0;
  }
  position += static_cast<uint32_t>(samplesPerTick);
  return kAudioOk;
}

void TrackerPlayer::ItProcessChannels(bool apply) {
  ItState* s = it;
  if (tick == 0 && visitedRows != nullptr && order >= 0 && order < songLength && row >= 0 && row < 256) {
    uint8_t& seen = visitedRows[static_cast<size_t>(order) * 256 + static_cast<size_t>(row)];
    if (seen != 0) {
      finished = 1;
      return;
    }
    seen = 1;
  }
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = emptyRow[ci];
    const int32_t parameter = cell.parameter;
    TrackerVoice* v = VoiceOf(ch);
    const bool bg = v->background != 0;
    // The S command's parameter is remembered: S00 repeats the last.
    int32_t sParameter = parameter;
    if (cell.effect == 19) {
      if (parameter != 0) ch->sMemory = static_cast<uint8_t>(parameter);
      sParameter = ch->sMemory;
    }
    const int32_t sx = sParameter >> 4;
    const int32_t sy = sParameter & 15;
    // The new-note moment: tick 0, or the tick a note delay names.
    int32_t noteTick = 0;
    if (cell.effect == 19 && sx == 0xD) noteTick = sy == 0 ? 1 : sy;
    if (tick < noteTick) continue;
    const bool first = tick == noteTick;
    if (first) {
      if (ch->lastEffect == 18 && cell.effect != 18) ch->noteVolume = std::clamp(ch->noteVolume + ch->tremoloDelta, 0, 64);
      ch->tremoloDelta = 0;
      ch->lastEffect = cell.effect;
      v->panDelta = 0;
      v->updateFlags = 0;
      bool newNote = false;
      if (cell.note != 0 && cell.note != 254 && cell.note != 255) {
        ch->noteIndex = static_cast<uint8_t>(cell.note - 1);
        newNote = true;
      }
      if (cell.instrument != 0) {
        ch->instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
        if (IsDummy(v)) newNote = true;
      }
      if (s->instrumentMode && cell.instrument != 0 && cell.instrument - 1 >= instrumentCount) newNote = false;
      const bool columnPorta = cell.volume >= 194 && cell.volume <= 203;
      const bool portaLock = (cell.effect == 7 || cell.effect == 12 || columnPorta) && !IsDummy(v);
      TrackerInstrument* inst = InstrumentOf(this, ch->instrumentIndex);
      if (newNote && ch->enabled != 0) {
        const int32_t number = s->instrumentMode ? (ch->noteIndex < 120 ? inst->keyboard[ch->noteIndex][1] : 0)
                                                  : ch->instrumentIndex + 1;
        if (number != 0) {
          ch->sampleIndex = static_cast<uint8_t>(number - 1);
          TrackerSample* sample = SampleAt(this, number - 1);
          // a. duplicate check
          if (s->instrumentMode && inst->duplicateType != 0) {
            for (TrackerVoice* w = ch->voice; w != nullptr; w = w->nextInChannel) {
              const bool match = (inst->duplicateType == 1 && w->noteIndex == ch->noteIndex) ||
                                 (inst->duplicateType == 2 && w->sampleIndex == ch->sampleIndex) ||
                                 (inst->duplicateType == 3 && w->instrumentIndex == ch->instrumentIndex);
              if (!match) continue;
              switch (inst->duplicateAction) {
                case 0: w->updateFlags |= kVoiceStop; break;
                case 1: NoteOff(this, w); break;
                default: w->fade = 1; break;
              }
            }
          }
          // b. the voice
          if (!portaLock) {
            if (IsDummy(v)) {
              if (!AllocateVoice(ch, &v)) v = VoiceOf(ch);
            } else if (s->instrumentMode && v->newNoteAction != 0) {
              TrackerVoice* old = v;
              old->background = 1;
              if (old->newNoteAction == 2) NoteOff(this, old);
              if (old->newNoteAction == 3) old->fade = 1;
              if (ch->noteVolume == 0) old->updateFlags |= kVoiceStop;
              if (!AllocateVoice(ch, &v)) {
                old->background = 0;
                v = old;
              } else {
                // A carried envelope goes on where the note pushed aside was.
                if ((inst->volumeEnvelope.type & 8) != 0) v->volumeEnvelope = old->volumeEnvelope;
                if ((inst->panEnvelope.type & 8) != 0) v->panEnvelope = old->panEnvelope;
                if ((inst->pitchEnvelope.type & 8) != 0) v->pitchEnvelope = old->pitchEnvelope;
              }
              v->volume = ch->noteVolume;
            }
            if (!IsDummy(v)) {
              v->background = 0;
              v->newNoteAction = inst->newNoteAction;
              v->envelopeOn = inst->volumeEnvelope.type;
            }
            v->sampleIndex = ch->sampleIndex;
            v->instrumentIndex = ch->instrumentIndex;
            v->noteIndex = ch->noteIndex;
            v->sample = sample;
          }
          // c. the period
          const int32_t realNote = s->instrumentMode ? std::min<int32_t>(inst->keyboard[std::min<int32_t>(ch->noteIndex, 119)][0], 119)
                                                     : ch->noteIndex;
          ch->realNote = static_cast<uint8_t>(realNote);
          ch->notePeriod = NotePeriod(s, realNote, C5Of(sample));
          // d.
          if (!portaLock) {
            ch->vibratoPosition = 0;
            ch->tremoloPosition = 0;
            ch->panbrelloPosition = 0;
            ch->retriggerCounter = 0;
            v->period = ch->notePeriod;
            v->pan = ch->channelPan;
            v->direction = 1;
            if (s->instrumentMode) {
              if ((inst->defaultPan & 0x80) == 0) v->pan = std::min<int32_t>(inst->defaultPan, 64) * 64 / 63;
            }
            if ((sample->defaultPan & 0x80) != 0) v->pan = std::min<int32_t>(sample->defaultPan & 0x7F, 64);
            if (s->instrumentMode) {
              v->pan += (ch->noteIndex - inst->pitchPanCentre) * inst->pitchPanSeparation / 8;
              v->pan = std::clamp(v->pan, 0, 64);
              v->combinedGlobalVolume = sample->globalVolume * inst->globalVolume / 128;
            } else {
              v->combinedGlobalVolume = sample->globalVolume;
            }
            v->updateFlags |= kVoicePan | kVoiceStart;
          } else if (v->period == 0) {
            v->period = ch->notePeriod;
          }
          // e.
          if (s->instrumentMode && (!portaLock || s->separatePortaMemory)) {
            v->released = 0;
            // A carried envelope is not restarted: the note goes on where
            // the channel's last note was on it.
            if ((inst->volumeEnvelope.type & 8) == 0) v->volumeEnvelope = TrackerEnvelopeState{0, 0, 0, 64, 0, 0};
            if ((inst->panEnvelope.type & 8) == 0) v->panEnvelope = TrackerEnvelopeState{};
            if ((inst->pitchEnvelope.type & 8) == 0) v->pitchEnvelope = TrackerEnvelopeState{};
            v->volumeEnvelope.finished = 0;
            v->panEnvelope.finished = 0;
            v->pitchEnvelope.finished = 0;
            v->fade = 0;
            v->fadeout = 1024;
            v->autoVibratoPosition = 0;
            v->autoVibratoSweep = 0;
          }
          if (cell.instrument != 0 && sample->sound != nullptr) ch->noteVolume = sample->defaultVolume;
        }
      } else if (cell.instrument != 0) {
        const int32_t number = s->instrumentMode ? (ch->noteIndex < 120 ? inst->keyboard[ch->noteIndex][1] : 0)
                                                  : ch->instrumentIndex + 1;
        TrackerSample* sample = number != 0 ? SampleAt(this, number - 1) : &dummySample;
        if (sample->sound != nullptr) ch->noteVolume = sample->defaultVolume;
      }
    }
    // 6. every processed moment
    for (TrackerVoice* w = ch->voice; w != nullptr; w = w->nextInChannel) w->periodDelta = 0;
    v = VoiceOf(ch);
    const bool background = v->background != 0 || bg;
    v->updateFlags |= kVoiceFrequency | kVoiceVolume;
    // volume column
    const int32_t vc = cell.volume;
    if (vc >= 1 && vc <= 65) {
      if (first) ch->noteVolume = vc - 1;
    } else if (vc >= 66 && vc <= 75) {
      if (vc != 66) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 66);
      if (first) ch->noteVolume = std::min(ch->noteVolume + ch->volumeColumnMemory, 64);
    } else if (vc >= 76 && vc <= 85) {
      if (vc != 76) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 76);
      if (first) ch->noteVolume = std::max(ch->noteVolume - ch->volumeColumnMemory, 0);
    } else if (vc >= 86 && vc <= 95) {
      if (vc != 86) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 86);
      if (!first) ch->noteVolume = std::min(ch->noteVolume + ch->volumeColumnMemory, 64);
    } else if (vc >= 96 && vc <= 105) {
      if (vc != 96) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 96);
      if (!first) ch->noteVolume = std::max(ch->noteVolume - ch->volumeColumnMemory, 0);
    } else if (vc >= 106 && vc <= 115) {
      if (vc != 106) ch->portamentoMemory = static_cast<uint8_t>(vc - 106);
      v->period += 16 * ch->portamentoMemory;
      ClampPeriod(v);
    } else if (vc >= 116 && vc <= 125) {
      if (vc != 116) ch->portamentoMemory = static_cast<uint8_t>(vc - 116);
      v->period -= 16 * ch->portamentoMemory;
      if (v->period <= 0) v->updateFlags |= kVoiceStop;
    } else if (vc >= 129 && vc <= 193) {
      if (first) {
        ch->channelPan = vc - 129;
        v->pan = ch->channelPan;
        v->updateFlags |= kVoicePan;
      }
    } else if (vc >= 194 && vc <= 203) {
      if (tick == 0) {
        if (vc != 194) {
          if (s->separatePortaMemory) {
            ch->portaSpeed = static_cast<uint8_t>(16 * (vc - 194));
          } else {
            ch->portaSharedSpeed = static_cast<uint8_t>(16 * (vc - 194));
          }
        }
        ch->portaTarget = ch->notePeriod;
        if (cell.note != 0 && cell.note < 254) ch->portaDone = 0;
      } else {
        TonePortamentoStep(ch, v, s->separatePortaMemory ? ch->portaSpeed : ch->portaSharedSpeed);
      }
    } else if (vc >= 204 && vc <= 213) {
      if (tick == 0) {
        if (vc != 204) ch->vibratoDepth = static_cast<uint8_t>(vc - 204);
        ch->vibratoFine = 0;
        if (!background && !s->oldEffects) Vibrato(s, ch, v);
      } else if (!background) {
        Vibrato(s, ch, v);
      }
    }
    if (s->instrumentMode && cell.note == 255 && first) {
      for (TrackerVoice* w = ch->voice; w != nullptr && w->background == 0; w = w->nextInChannel) NoteOff(this, w);
    }
    if (cell.note == 254 && first) v->updateFlags |= kVoiceStop;
    // the command
    const int32_t x = parameter >> 4;
    const int32_t y = parameter & 15;
    const bool t0 = tick == 0;
    auto slideVolume = [&](int32_t m, bool onTickZero) {
      // D-style slides: fine ones on tick 0, plain ones on the others.
      if (onTickZero) {
        if ((m & 0x0F) == 0x0F && (m >> 4) != 0) ch->noteVolume += m >> 4;
        else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) ch->noteVolume -= m & 0x0F;
      } else {
        if ((m & 0x0F) == 0 && (m >> 4) != 0) ch->noteVolume += m >> 4;
        else if ((m >> 4) == 0 && (m & 0x0F) != 0) ch->noteVolume -= m & 0x0F;
      }
      ch->noteVolume = std::clamp(ch->noteVolume, 0, 64);
      v->updateFlags |= kVoiceVolume;
    };
    switch (cell.effect) {
      case 1:
        if (t0 && parameter != 0) speed = parameter;
        break;
      case 2:
        if (t0) {
          nextOrder = parameter >= songLength ? 0 : parameter;
          nextRow = 0;
          jumpedThisRow = true;
        }
        break;
      case 3:
        if (t0) {
          nextRow = parameter >= RowsOf(order) ? 0 : parameter;
          if (!jumpedThisRow) nextOrder = order + 1 >= songLength ? 0 : order + 1;
        }
        break;
      case 4:
        if (parameter != 0 && t0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
        if (!background) slideVolume(ch->volumeSlideMemory, t0);
        break;
      case 5:
      case 6: {
        if (parameter != 0 && t0) ch->portamentoMemory = static_cast<uint8_t>(parameter);
        const int32_t m = ch->portamentoMemory;
        const int32_t sign = cell.effect == 5 ? 1 : -1;
        if (background) break;
        if (t0) {
          if ((m >> 4) == 0xF) v->period += sign * 4 * (m & 15);
          else if ((m >> 4) == 0xE) v->period += sign * (m & 15);
        } else if (m < 0xE0) {
          v->period += sign * 4 * m;
        }
        ClampPeriod(v);
        if (sign < 0 && v->period <= 0) v->updateFlags |= kVoiceStop;
        break;
      }
      case 7:
      case 12:
        if (t0) {
          if (cell.effect == 7 && parameter != 0) {
            if (s->separatePortaMemory) {
              ch->portaSpeed = static_cast<uint8_t>(parameter);
            } else {
              ch->portaSharedSpeed = static_cast<uint8_t>(parameter);
            }
          }
          if (cell.effect == 12 && parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
          ch->portaTarget = ch->notePeriod;
          if (cell.note != 0 && cell.note < 254) ch->portaDone = 0;
          if (cell.effect == 12 && !background) slideVolume(ch->volumeSlideMemory, true);
        } else if (!background) {
          TonePortamentoStep(ch, v, s->separatePortaMemory ? ch->portaSpeed : ch->portaSharedSpeed);
          if (cell.effect == 12) slideVolume(ch->volumeSlideMemory, false);
        }
        break;
      case 8:
      case 21:
        if (t0) {
          if (x != 0) ch->vibratoSpeed = static_cast<uint8_t>(x);
          if (y != 0) ch->vibratoDepth = static_cast<uint8_t>(y);
          ch->vibratoFine = cell.effect == 21 ? 1 : 0;
          if (!background && !s->oldEffects) Vibrato(s, ch, v);
        } else if (!background) {
          Vibrato(s, ch, v);
        }
        break;
      case 9:
        if (t0 && parameter != 0) {
          ch->tremorOn = static_cast<uint8_t>(x + 1);
          ch->tremorOff = static_cast<uint8_t>(y + 1);
        }
        if (!background) {
          if (ch->tremorCounter >= ch->tremorOn) ch->tremoloDelta = -ch->noteVolume;
          if (++ch->tremorCounter >= ch->tremorOn + ch->tremorOff) ch->tremorCounter = 0;
          v->updateFlags |= kVoiceVolume;
        }
        break;
      case 10:
        if (t0 && parameter != 0) ch->arpeggioMemory = static_cast<uint8_t>(parameter);
        if (!background && ch->arpeggioMemory != 0) {
          const int32_t phase = tick % 3;
          const int32_t shift = phase == 1 ? ch->arpeggioMemory >> 4 : (phase == 2 ? ch->arpeggioMemory & 15 : 0);
          if (shift != 0) {
            if (s->linear) {
              v->periodDelta += -64 * shift;
            } else {
              const int32_t c5 = C5Of(v->sample);
              v->periodDelta += AmigaPeriod(ch->noteIndex + shift, c5) - AmigaPeriod(ch->noteIndex, c5);
            }
          }
          v->updateFlags |= kVoiceFrequency;
        }
        break;
      case 11:
        if (t0 && parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
        if (t0) {
          if (!background) slideVolume(ch->volumeSlideMemory, true);
          if (!background && !s->oldEffects) Vibrato(s, ch, v);
        } else if (!background) {
          Vibrato(s, ch, v);
          slideVolume(ch->volumeSlideMemory, false);
        }
        break;
      case 13:
        if (t0) ch->channelVolume = std::min(parameter, 64);
        v->updateFlags |= kVoiceVolume;
        break;
      case 14: {
        if (t0 && parameter != 0) ch->channelVolumeSlideMemory = static_cast<uint8_t>(parameter);
        const int32_t m = ch->channelVolumeSlideMemory;
        if (background) break;
        if (t0) {
          if ((m & 0x0F) == 0x0F && (m >> 4) != 0) ch->channelVolume += m >> 4;
          else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) ch->channelVolume -= m & 0x0F;
        } else {
          if ((m & 0x0F) == 0 && (m >> 4) != 0) ch->channelVolume += m >> 4;
          else if ((m >> 4) == 0 && (m & 0x0F) != 0) ch->channelVolume -= m & 0x0F;
        }
        ch->channelVolume = std::clamp(ch->channelVolume, 0, 64);
        v->updateFlags |= kVoiceVolume;
        break;
      }
      case 15:
        if (t0 && v->sample->sound != nullptr) {
          if (parameter != 0) ch->sampleOffsetMemory = parameter;
          int32_t offset = (ch->highOffset * 256 + ch->sampleOffsetMemory) * 256;
          const int32_t end = v->sample->loopStart + v->sample->loopLength;
          if (offset >= end) offset = std::max(end - 1, 0);
          v->startOffset = offset;
        }
        break;
      case 16: {
        if (t0 && parameter != 0) ch->panSlideMemory = static_cast<uint8_t>(parameter);
        const int32_t m = ch->panSlideMemory;
        if (background) break;
        if (t0) {
          if ((m & 0x0F) == 0x0F && (m >> 4) != 0) ch->channelPan -= m >> 4;
          else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) ch->channelPan += m & 0x0F;
        } else {
          if ((m & 0x0F) == 0 && (m >> 4) != 0) ch->channelPan -= m >> 4;
          else if ((m >> 4) == 0 && (m & 0x0F) != 0) ch->channelPan += m & 0x0F;
        }
        ch->channelPan = std::clamp(ch->channelPan, 0, 64);
        v->pan = ch->channelPan;
        v->updateFlags |= kVoicePan;
        break;
      }
      case 17:
        if (t0 && parameter != 0) {
          ch->retriggerX = static_cast<uint8_t>(x);
          ch->retriggerY = static_cast<uint8_t>(y);
        }
        if (ch->retriggerCounter != 0 && !background && ch->retriggerY != 0 && ch->retriggerCounter % ch->retriggerY == 0) {
          const int32_t changed = std::clamp(TrackerRetriggeredVolume(ch->noteVolume, ch->retriggerX), 0, 64);
          if (changed != ch->noteVolume) v->updateFlags |= kVoiceVolume;
          ch->noteVolume = changed;
          v->updateFlags |= kVoicePan | kVoiceStart;
        }
        ++ch->retriggerCounter;
        break;
      case 18:
        if (t0) {
          if (x != 0) ch->tremoloSpeed = static_cast<uint8_t>(x);
          if (y != 0) ch->tremoloDepth = static_cast<uint8_t>(y);
        }
        if (!background) Tremolo(ch, v);
        break;
      case 19:
        switch (sx) {
          case 0x3:
            if (t0) ch->vibratoWave = static_cast<uint8_t>(sy & 3);
            break;
          case 0x4:
            if (t0) ch->tremoloWave = static_cast<uint8_t>(sy & 3);
            break;
          case 0x5:
            if (t0) ch->panbrelloWave = static_cast<uint8_t>(sy & 3);
            break;
          case 0x6:
            if (t0) s->rowDelayTicks = sy;
            break;
          case 0x7:
            if (!t0 || !s->instrumentMode) break;
            if (sy <= 2) {
              for (TrackerVoice* w = ch->voice; w != nullptr; w = w->nextInChannel) {
                if (w->background == 0) continue;
                if (sy == 0) w->updateFlags |= kVoiceStop;
                if (sy == 1) NoteOff(this, w);
                if (sy == 2) w->fade = 1;
              }
            } else if (sy <= 6) {
              v->newNoteAction = static_cast<uint8_t>(sy - 3);
            } else if (sy == 7) {
              v->envelopeOn = static_cast<uint8_t>(v->envelopeOn & ~1);
            } else if (sy == 8) {
              v->envelopeOn = static_cast<uint8_t>(v->envelopeOn | 1);
            }
            break;
          case 0x8:
            if (!t0) break;
            ch->channelPan = std::min(4 * sy, 64);
            if (!background) v->pan = ch->channelPan;
            v->updateFlags |= kVoicePan;
            break;
          case 0x9:
            if (!t0 || background) break;
            if (sy == 0xE) {
              v->direction = 1;
              v->updateFlags |= kVoiceFrequency;
            } else if (sy == 0xF) {
              v->direction = -1;
              v->updateFlags |= kVoiceFrequency;
            }
            break;
          case 0xA:
            if (t0) ch->highOffset = sy;
            break;
          case 0xB:
            if (t0) PatternLoop(ch, sy);
            break;
          case 0xC:
            if (tick == (sy == 0 ? 1 : sy)) {
              ch->noteVolume = 0;
              v->updateFlags |= kVoiceStop;
            }
            break;
          case 0xE:
            if (t0) patternDelayRows = sy;
            break;
          default: break;
        }
        break;
      case 20:
        if (t0 && parameter >= 32) {
          SetTempo(parameter);
        } else if (x == 0 && parameter != 0) {
          SetTempo(tempo - y);
        } else if (x == 1) {
          SetTempo(tempo + y);
        }
        break;
      case 22:
        if (t0) globalVolume = std::min(parameter, 128);
        break;
      case 23: {
        if (t0 && parameter != 0) globalVolumeSlideMemory = static_cast<uint8_t>(parameter);
        const int32_t m = globalVolumeSlideMemory;
        if (t0) {
          if ((m & 0x0F) == 0x0F && (m >> 4) != 0) globalVolume += m >> 4;
          else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) globalVolume -= m & 0x0F;
        } else {
          if ((m & 0x0F) == 0 && (m >> 4) != 0) globalVolume += m >> 4;
          else if ((m >> 4) == 0 && (m & 0x0F) != 0) globalVolume -= m & 0x0F;
        }
        globalVolume = std::clamp(globalVolume, 0, 128);
        break;
      }
      case 24:
        if (!t0) break;
        ch->channelPan = std::min(parameter / 4, 64);
        if (!background) v->pan = ch->channelPan;
        v->updateFlags |= kVoicePan;
        break;
      case 25:
        if (t0) {
          if (x != 0) ch->panbrelloSpeed = static_cast<uint8_t>(x);
          if (y != 0) ch->panbrelloDepth = static_cast<uint8_t>(y);
        }
        if (!background) Panbrello(ch, v);
        break;
      default: break;
    }
  }
  if (apply) ItApplyVoices();
}

// ---------------------------------------------------------------- applying voices

void TrackerPlayer::ItApplyVoices() {
  ItState* s = it;
  const double rate = waveFormat != nullptr ? waveFormat->rate : 48000.0;
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    if (ch->enabled == 0) continue;
    TrackerVoice* next = nullptr;
    for (TrackerVoice* v = ch->voice; v != nullptr; v = next) {
      next = v->nextInChannel;
      const TrackerInstrument* inst = InstrumentOf(this, v->instrumentIndex);
      TrackerSample* sample = v->sample != nullptr ? v->sample : &dummySample;
      if (sample->sound == nullptr) v->updateFlags &= static_cast<uint8_t>(~kVoiceStart);
      const bool filterEnvelope = (inst->pitchEnvelope.type & 0x10) != 0;
      if (s->instrumentMode) {
        if ((v->envelopeOn & 1) != 0) {
          if (v->volumeEnvelope.finished != 0) {
            v->fade = 1;
            if (v->volumeEnvelope.current == 0) v->updateFlags |= kVoiceStop;
          } else {
            EnvelopeStep(inst->volumeEnvelope, &v->volumeEnvelope, v->released != 0);
            v->updateFlags |= kVoiceVolume;
          }
        }
        if ((inst->panEnvelope.type & 1) != 0 && v->panEnvelope.finished == 0) {
          EnvelopeStep(inst->panEnvelope, &v->panEnvelope, v->released != 0);
          v->updateFlags |= kVoicePan;
        }
        if ((inst->pitchEnvelope.type & 1) != 0 && v->pitchEnvelope.finished == 0) {
          EnvelopeStep(inst->pitchEnvelope, &v->pitchEnvelope, v->released != 0);
          v->updateFlags |= kVoiceFrequency;
        }
        if (v->fade != 0) {
          v->fadeout = std::max(v->fadeout - inst->fadeout, 0);
          v->updateFlags |= v->fadeout > 0 ? kVoiceVolume : kVoiceStop;
        }
      }
      // 3. automatic vibrato of the sample
      if (sample->vibratoDepth != 0) {
        const int32_t pos = v->autoVibratoPosition & 255;
        int32_t value = 0;
        switch (sample->vibratoWave) {
          case 0: value = TrackerSine256()[pos]; break;
          case 1: value = (128 - ((pos + 128) % 256)) >> 1; break;
          case 2: value = pos < 128 ? 64 : -64; break;
          default: value = 0; break;
        }
        v->periodDelta -= static_cast<int32_t>(static_cast<int64_t>(sample->vibratoDepth) * v->autoVibratoSweep * value >> 23);
        v->autoVibratoSweep = std::min(v->autoVibratoSweep + 2 * sample->vibratoRate, 0x10000);
        v->autoVibratoPosition = (pos + sample->vibratoSpeed) & 255;
        v->updateFlags |= kVoiceFrequency;
      }
      int32_t pitchOffset = 0;
      if ((inst->pitchEnvelope.type & 1) != 0 && !filterEnvelope && s->instrumentMode) {
        const int32_t e = v->pitchEnvelope.current;
        if (s->linear) {
          pitchOffset = e * 32;
        } else {
          const int32_t c5 = C5Of(sample);
          const int32_t half = e / 2;
          int32_t target = AmigaPeriod(v->noteIndex + half, c5);
          if ((e & 1) != 0) target = (target + AmigaPeriod(v->noteIndex + half + (e > 0 ? 1 : -1), c5)) / 2;
          pitchOffset = AmigaPeriod(v->noteIndex, c5) - target;
        }
      }
      const int32_t effective = v->period - pitchOffset + v->periodDelta;
      if (effective == 0) v->updateFlags &= static_cast<uint8_t>(~kVoiceFrequency);
      // 4. the volume base
      const int32_t noteVolume = v->background != 0 ? v->volume : ch->noteVolume;
      const int32_t tremolo = v->background != 0 ? 0 : ch->tremoloDelta;
      if (v->background == 0) v->volume = ch->noteVolume;
      const bool filterOn = s->instrumentMode && (inst->filterCutoff & 0x80) != 0 &&
                            (inst->filterCutoff != 0xFF || filterEnvelope);
      // 5. the start
      bool started = false;
      if ((v->updateFlags & kVoiceStart) != 0 && !IsDummy(v)) {
        ItPlugin* plugin = nullptr;
        uint32_t number = ch->plugin != 0 ? ch->plugin : ((inst->pluginByte & 0x80) != 0 ? (inst->pluginByte & 0x7Fu) : 0u);
        if (number >= 1 && number <= kItPluginSlots && s->plugins[number - 1].used && s->plugins[number - 1].dsp != nullptr &&
            (s->plugins[number - 1].routing & 1) == 0) {
          plugin = &s->plugins[number - 1];
        }
        AudioChannelGroup* group = plugin != nullptr ? &plugin->group : &s->voiceGroup;
        StopVoice(v);
        // The filter of the mixing channel the voice is about to take.
        TrackerMixChannel* nextMix = nullptr;
        if (filterOn && s->filters != nullptr) {
          for (int32_t i = 0; i < mixChannelCount; ++i) {
            if ((mixChannels[i].flags & kMixChannelInUse) == 0) {
              nextMix = &mixChannels[i];
              break;
            }
          }
        }
        if (nextMix != nullptr) {
          const int32_t index = static_cast<int32_t>(nextMix - mixChannels);
          DspNode* filter = s->filters[index];
          filter->DisconnectAll(false, true, true);
          DspNode* into = plugin != nullptr ? plugin->dsp : s->voiceMix;
          into->Connect(filter, false, nullptr, nullptr, true);
          filter->Reset();
          group = &s->filterGroups[index];
        }
        v->filterOn = nextMix != nullptr ? 1 : 0;
        started = StartVoice(sample, v, group) == kAudioOk && v->mix != nullptr;
        if (started && v->direction < 0) {
          AudioLockScope mixer(system->GetMixerLock());
          const uint32_t length = v->mix->voice.source.length;
          v->mix->voice.position = static_cast<uint64_t>(length > 0 ? length - 1 : 0) << 32;
        }
      }
      if (v->mix != nullptr) {
        uint8_t flags = v->updateFlags;
        if (started) flags |= kVoiceVolume | kVoicePan | (effective != 0 ? kVoiceFrequency : 0);
        if ((flags & kVoiceVolume) != 0) {
          double volume = 0.0;
          const double base = std::clamp(noteVolume + tremolo, 0, 64);
          const double common =
              base * std::clamp(v->combinedGlobalVolume, 0, 64) * ch->channelVolume * globalVolume * mixVolume;
          if (s->instrumentMode) {
            volume = common * std::clamp(v->volumeEnvelope.current, 0, 64) * v->fadeout * kItVolumeInstrument;
          } else {
            volume = common * kItVolumeSample;
          }
          v->channel.SetVolume(static_cast<float>(volume * kItMixLevel) * ch->volumeScale, false);
        }
        if ((flags & kVoicePan) != 0) {
          int32_t pan = v->pan + v->panDelta;
          if (s->instrumentMode && (inst->panEnvelope.type & 1) != 0) pan += v->panEnvelope.current;
          pan = std::clamp(pan, 0, 64);
          v->channel.SetPan(static_cast<float>(pan) / 32.0f - 1.0f, true);
        }
        if ((flags & kVoiceFrequency) != 0) {
          double f = 0.0;
          if (s->linear) {
            f = std::min(kItLinearBase * std::exp2((kItLinearCentre - effective) / kItLinearOctave), kItMaxFrequency);
          } else {
            f = 14317056.0 / std::max(effective, 1);
          }
          v->channel.SetFrequency(static_cast<float>(v->direction < 0 ? -f : f));
        }
        if (started) v->channel.SetPaused(false);
        // 9. the filter
        if (v->filterOn != 0 && v->mix != nullptr && s->filters != nullptr) {
          const int32_t index = static_cast<int32_t>(v->mix - mixChannels);
          const double scale = filterEnvelope ? v->pitchEnvelope.current * 32 / 4.0 : 256.0;
          const double xv = (inst->filterCutoff & 0x7F) * (scale + 256.0);
          double cutoff = kItFilterBase * std::exp2(kItFilterOffset + xv / (s->extendedFilterRange ? kItFilterDivisorExtended : kItFilterDivisor));
          cutoff = std::clamp(cutoff, kItFilterLow, kItFilterHigh);
          cutoff = std::min(cutoff, rate * kItFilterRateShare);
          s->filters[index]->SetParameter(0, static_cast<float>(cutoff));
          s->filters[index]->SetParameter(1, static_cast<float>(inst->filterResonance & 0x7F));
        }
        if ((flags & kVoiceStop) != 0) {
          StopVoice(v);
          system->FlushDspRequests(true, nullptr);
        }
      }
      v->updateFlags = 0;
      ItReleaseVoiceIfDone(v);
    }
  }
}

void TrackerPlayer::ItReleaseVoiceIfDone(TrackerVoice* v) {
  // A background voice whose sound has ended is given back.
  if (v->background == 0 || IsDummy(v)) return;
  if (v->mix != nullptr && v->mix->voice.playing) return;
  StopVoice(v);
  TrackerChannel* owner = v->owner;
  if (owner != nullptr) {
    for (TrackerVoice** at = &owner->voice; *at != nullptr; at = &(*at)->nextInChannel) {
      if (*at == v) {
        *at = v->nextInChannel;
        break;
      }
    }
  }
  v->nextInChannel = nullptr;
  v->owner = nullptr;
  v->owned = false;
  v->background = 0;
}

void TrackerPlayer::ItClose() {
  ItState* s = it;
  if (s == nullptr) return;
  for (TrackerSample& sample : s->samples) {
    if (sample.sound != nullptr) sample.sound->Release(true);
    sample.sound = nullptr;
  }
  for (uint8_t*& data : s->packed) {
    PoolFree(data);
    data = nullptr;
  }
  for (int32_t i = 0; i < s->filterCount; ++i) {
    if (s->filters[i] != nullptr) DestroyDspInstance(s->filters[i]);
  }
  PoolFree(s->filters);
  if (s->filterGroups != nullptr) {
    for (int32_t i = 0; i < s->filterCount; ++i) s->filterGroups[i].~AudioChannelGroup();
    PoolFree(s->filterGroups);
  }
  for (ItPlugin& plugin : s->plugins) {
    if (plugin.dsp != nullptr) DestroyDspInstance(plugin.dsp);
    plugin.dsp = nullptr;
  }
  if (s->voiceMix != nullptr) DestroyDspInstance(s->voiceMix);
  if (s->chain != nullptr) DestroyDspInstance(s->chain);
  s->~ItState();
  PoolFree(s);
  it = nullptr;
}

}  // namespace orrery

// ---------------------------------------------------------------- open

namespace orrery {

namespace {

AudioResult CreateUnit(TrackerPlayer* p, const char* name, DspNode** out) {
  DspDescription d;
  std::strncpy(d.name, name, kDspNameBytes - 1);
  d.channels = 2;
  d.sampleFormat = kSampleFormatFloat;
  d.nodeClass = kDspNodeEffect;
  AudioResult r = p->system->CreateDspFromDescription(&d, out, true);
  if (r != kAudioOk) return r;
  MakePrivate(*out);
  (*out)->flags |= kDspNodeActive;
  (*out)->defaultFrequency = static_cast<float>(p->system->GetRate());
  return kAudioOk;
}

AudioResult CreateBuiltin(TrackerPlayer* p, int32_t type, DspNode** out) {
  AudioResult r = p->system->CreateDspByType(type, out);
  if (r != kAudioOk) return r;
  MakePrivate(*out);
  (*out)->flags |= kDspNodeActive;
  return kAudioOk;
}

// The plug-in chunk of slot: the echo plug-in's record and unit.
AudioResult ReadPluginChunk(TrackerPlayer* p, const TrackerByteReader& f, uint64_t body, uint32_t size, int32_t slot) {
  if (slot >= kItPluginSlots || size < 132) return kAudioOk;
  if (std::memcmp(f.data + body + 64, kItEchoPluginId, 4) != 0 || f.U32(body + 128) != 24) return kAudioOk;
  ItPlugin& plugin = p->it->plugins[slot];
  if (!plugin.used) {
    new (&plugin.group) AudioChannelGroup();
    ListInit(&plugin.group.link);
    plugin.used = true;
  }
  plugin.routing = f.U8(body + 8);
  plugin.group.system = p->system;
  plugin.group.volume = 1.0f;
  if (size >= 132 + 24 && plugin.dsp == nullptr) {
    AudioResult r = CreateBuiltin(p, kDspTypeTwoChannelEcho, &plugin.dsp);
    if (r != kAudioOk) return r;
    for (int32_t i = 0; i < 5; ++i) {
      float value = 0.0f;
      const uint32_t bits = f.U32(body + 136 + static_cast<uint64_t>(i) * 4);
      std::memcpy(&value, &bits, 4);
      if (!std::isfinite(value)) value = 0.0f;
      if (i < 2) value *= kItEchoMixFactor;
      else if (i < 4) value *= kItEchoDelayFactor;
      plugin.dsp->SetParameter(i, value);
    }
  }
  plugin.group.unit = plugin.dsp;
  plugin.group.head = p->headDsp;
  return kAudioOk;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

AudioResult ItOpenBody(AudioCodec* c, TrackerPlayer* p, uint32_t mode, const AudioCreateSoundInfo* info) {
  if (c->file == nullptr || !c->file->IsSeekable()) return kAudioUnsupported;
  c->soundType = kSoundTypeIt;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  const uint32_t fileSize = c->fileSize;
  uint8_t head[4];
  AudioResult r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  uint32_t got = 0;
  r = c->FileRead(head, sizeof(head), &got);
  if (r != kAudioOk && r != kAudioEndOfFile) return r;
  if (got < 4 || std::memcmp(head, kItSignature, 4) != 0 || fileSize < 192) return kAudioUnsupported;
  struct FileBuffer {
    uint8_t* data = nullptr;
    ~FileBuffer() { PoolFree(data); }
  } whole;
  whole.data = static_cast<uint8_t*>(PoolAlloc(fileSize));
  if (whole.data == nullptr) return kAudioOutOfMemory;
  r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  r = c->FileRead(whole.data, fileSize, &got);
  if (r != kAudioOk && r != kAudioEndOfFile) return r;
  const TrackerByteReader f{whole.data, got};

  void* stateBlock = PoolAlloc(sizeof(ItState));
  if (stateBlock == nullptr) return kAudioOutOfMemory;
  p->it = new (stateBlock) ItState();
  ItState* s = p->it;
  ListInit(&s->voiceGroup.link);
  p->playbackSpeed = 1.0f;
  p->initialSpeed = 6;
  p->initialTempo = 125;
  p->initialGlobalVolume = 64;
  p->channelCount = kTrackerMaxChannels;
  p->mixVolume = 128;
  p->restartPosition = 0;
  f.Copy(4, p->songName, 26);
  p->songName[26] = '\0';
  const int32_t orderCount = static_cast<int16_t>(f.U16(32));
  const int32_t instrumentCount = static_cast<int16_t>(f.U16(34));
  const int32_t sampleCount = static_cast<int16_t>(f.U16(36));
  const int32_t filePatterns = f.U16(38);
  const int32_t compatible = static_cast<int16_t>(f.U16(42));
  // The records hold 256 orders, instruments, samples and patterns.
  if (orderCount < 0 || orderCount > kTrackerMaxOrders || instrumentCount < 0 || instrumentCount > kItMaxInstruments ||
      sampleCount < 0 || sampleCount > kItMaxSamples || filePatterns > kItMaxPatterns) {
    return kAudioUnsupported;
  }
  p->formatFlags = f.U16(44);
  s->instrumentMode = (p->formatFlags & 4) != 0;
  s->linear = (p->formatFlags & 8) != 0;
  s->oldEffects = (p->formatFlags & 0x10) != 0;
  s->separatePortaMemory = (p->formatFlags & 0x20) != 0;
  s->extendedFilterRange = (p->formatFlags & 0x1000) != 0;
  p->initialGlobalVolume = std::min<int32_t>(f.U8(48), 128);
  p->mixVolume = std::min<int32_t>(f.U8(49), 128);
  p->initialSpeed = static_cast<int8_t>(f.U8(50));
  p->initialTempo = f.U8(51);
  const int32_t messageLength = static_cast<int16_t>(f.U16(54));
  const uint32_t messageOffset = f.U32(56);
  f.Copy(64, s->channelPans, 64);
  f.Copy(128, s->channelVolumes, 64);
  f.Copy(192, p->orderList, static_cast<uint32_t>(orderCount));
  int32_t last = -1;
  for (int32_t i = 0; i < orderCount; ++i) {
    if (p->orderList[i] != 255) last = i;
  }
  p->songLength = std::max(last + 1, 1);
  const uint64_t tables = 192 + static_cast<uint64_t>(orderCount);
  const uint64_t sampleTable = tables + 4 * static_cast<uint64_t>(instrumentCount);
  const uint64_t patternTable = sampleTable + 4 * static_cast<uint64_t>(sampleCount);
  uint64_t at = patternTable + 4 * static_cast<uint64_t>(filePatterns);
  at += 2 + 8 * static_cast<uint64_t>(f.U16(at));
  uint64_t firstData = f.size;
  if (messageLength > 0 && messageOffset != 0) firstData = std::min<uint64_t>(firstData, messageOffset);
  if (instrumentCount > 0) firstData = std::min<uint64_t>(firstData, f.U32(tables));
  if (sampleCount > 0) firstData = std::min<uint64_t>(firstData, f.U32(sampleTable));
  if (filePatterns > 0 && f.U32(patternTable) != 0) firstData = std::min<uint64_t>(firstData, f.U32(patternTable));
  if (at < firstData) {
    if ((p->formatFlags & 0x80) != 0) at += 4896;
    // Up to two named chunks.
    for (int32_t named = 0; named < 2 && at + 8 <= f.size; ++named) {
      if (std::memcmp(f.data + at, kItPatternNamesId, 4) != 0 && std::memcmp(f.data + at, kItChannelNamesId, 4) != 0) break;
      at += 8 + static_cast<uint64_t>(f.U32(at + 4));
    }
    // Extension chunks, at most a bounded number of them.
    for (int32_t chunk = 0; chunk < kItMaxExtensionChunks && at + 8 <= f.size; ++chunk) {
      const uint8_t* id = f.data + at;
      const uint32_t size = f.U32(at + 4);
      const uint64_t body = at + 8;
      if (body + size > f.size) break;
      if (id[0] == 'F' && id[1] == 'X' && IsDigit(id[2]) && IsDigit(id[3])) {
        r = ReadPluginChunk(p, f, body, size, (id[2] - '0') * 10 + (id[3] - '0'));
        if (r != kAudioOk) return r;
      } else if (std::memcmp(id, kItChannelPluginsId, 4) == 0) {
        for (uint32_t i = 0; i < kTrackerMaxChannels && 4 * i < size; ++i) s->channelPlugin[i] = f.U32(body + 4 * i);
      } else if (std::memcmp(id, kItEqualiserId, 4) != 0) {
        break;
      }
      at = body + size;
    }
  }
  // The song message, its carriage returns as line feeds.
  if (messageLength > 0 && messageOffset < f.size) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(messageLength), f.size - messageOffset));
    char* text = static_cast<char*>(PoolAlloc(length + 1));
    if (text == nullptr) return kAudioOutOfMemory;
    for (uint32_t i = 0; i < length; ++i) {
      const char ch = static_cast<char>(f.data[messageOffset + i]);
      text[i] = ch == '\r' ? '\n' : ch;
    }
    text[length] = '\0';
    r = c->AddTag(9, kItSongMessageTag, text, length, 3, 0);
    PoolFree(text);
    if (r != kAudioOk) return r;
  }

  for (int32_t i = 0; i < kTrackerMaxChannels; ++i) {
    void* block = PoolAlloc(sizeof(TrackerChannel));
    if (block == nullptr) return kAudioOutOfMemory;
    p->channels[i] = new (block) TrackerChannel();
  }
  r = c->AddTag(9, kTrackerChannelCountTag, &p->channelCount, 4, 1, 0);
  if (r != kAudioOk) return r;

  if (instrumentCount > 0) {
    p->instruments = static_cast<TrackerInstrument*>(PoolAlloc(sizeof(TrackerInstrument) * static_cast<size_t>(instrumentCount)));
    if (p->instruments == nullptr) return kAudioOutOfMemory;
    for (int32_t i = 0; i < instrumentCount; ++i) new (&p->instruments[i]) TrackerInstrument();
    p->instrumentCount = instrumentCount;
  }
  for (int32_t i = 0; i < instrumentCount; ++i) {
    TrackerInstrument& inst = p->instruments[i];
    const uint64_t o = f.U32(tables + 4 * static_cast<uint64_t>(i));
    if (o + 4 > f.size || std::memcmp(f.data + o, kItInstrumentSignature, 4) != 0) return kAudioUnsupported;
    inst.newNoteAction = std::min<uint8_t>(f.U8(o + 17), 3);
    inst.duplicateType = std::min<uint8_t>(f.U8(o + 18), 3);
    inst.duplicateAction = std::min<uint8_t>(f.U8(o + 19), 2);
    inst.fadeout = f.U16(o + 20);
    inst.pitchPanSeparation = static_cast<int8_t>(f.U8(o + 22));
    inst.pitchPanCentre = f.U8(o + 23);
    inst.globalVolume = std::min<uint8_t>(f.U8(o + 24), 128);
    inst.defaultPan = f.U8(o + 25);
    f.Copy(o + 32, inst.name, 22);
    inst.filterCutoff = f.U8(o + 58);
    inst.filterResonance = f.U8(o + 59);
    inst.pluginByte = f.U8(o + 60);
    for (int32_t k = 0; k < 120; ++k) {
      inst.keyboard[k][0] = std::min<uint8_t>(f.U8(o + 64 + 2 * static_cast<uint64_t>(k)), 119);
      inst.keyboard[k][1] = f.U8(o + 65 + 2 * static_cast<uint64_t>(k));
    }
    ReadItEnvelope(f, o + 304, false, &inst.volumeEnvelope);
    ReadItEnvelope(f, o + 386, false, &inst.panEnvelope);
    ReadItEnvelope(f, o + 468, true, &inst.pitchEnvelope);
    for (int32_t k = 0; k < kItEnvelopeNodes; ++k) {
      inst.volumeEnvelope.points[k].y = std::clamp(inst.volumeEnvelope.points[k].y, 0, 64);
      inst.panEnvelope.points[k].y = std::clamp(inst.panEnvelope.points[k].y, -32, 32);
      inst.pitchEnvelope.points[k].y = std::clamp(inst.pitchEnvelope.points[k].y, -32, 32);
    }
    if ((inst.filterCutoff & 0x80) != 0) s->usesFilters = true;
  }

  // Samples: the records and their sounds; the data after the patterns.
  p->sampleCount = sampleCount;
  uint64_t budget = fileSize;
  uint32_t dataOffsets[kItMaxSamples + 1] = {};
  uint8_t convert[kItMaxSamples] = {};
  for (int32_t i = 0; i < sampleCount; ++i) {
    TrackerSample& t = s->samples[i];
    const uint64_t o = f.U32(sampleTable + 4 * static_cast<uint64_t>(i));
    if (o + 4 > f.size || std::memcmp(f.data + o, kItSampleSignature, 4) != 0) return kAudioUnsupported;
    t.globalVolume = std::min<uint8_t>(f.U8(o + 17), 64);
    t.flags = f.U8(o + 18);
    t.defaultVolume = std::min<uint8_t>(f.U8(o + 19), 64);
    char name[28] = {};
    f.Copy(o + 20, name, 26);
    char tagName[32];
    std::snprintf(tagName, sizeof(tagName), kTrackerSampleNameTagFormat, i);
    r = c->AddTag(9, tagName, name, 28, 3, 0);
    if (r != kAudioOk) return r;
    convert[i] = f.U8(o + 46);
    t.defaultPan = f.U8(o + 47);
    uint32_t length = f.U32(o + 48);
    const uint32_t loopBegin = f.U32(o + 52);
    const uint32_t loopEnd = f.U32(o + 56);
    const uint32_t c5 = f.U32(o + 60);
    t.c2Speed = c5 == 0 || c5 > 9999999 ? 8363 : static_cast<int32_t>(c5);
    t.storedC2Speed = t.c2Speed;
    dataOffsets[i] = f.U32(o + 72);
    t.vibratoSpeed = f.U8(o + 76);
    t.vibratoDepth = f.U8(o + 77);
    t.vibratoRate = f.U8(o + 78);
    t.vibratoWave = f.U8(o + 79);
    const bool wide = (t.flags & 2) != 0;
    const bool stereo = (t.flags & 4) != 0;
    const uint32_t frameBytes = (wide ? 2u : 1u) * (stereo ? 2u : 1u);
    // Plain data is cut to what the file holds and to the budget; a
    // compressed sample may not decode to more than 64 samples per byte of
    // the file either.
    const uint64_t available = dataOffsets[i] < f.size ? f.size - dataOffsets[i] : 0;
    if ((t.flags & 8) != 0) {
      length = static_cast<uint32_t>(std::min<uint64_t>({length, available * 64, budget * 4 / frameBytes}));
    } else {
      length = static_cast<uint32_t>(std::min<uint64_t>({length, available / frameBytes, budget / frameBytes}));
    }
    budget -= std::min<uint64_t>(budget, static_cast<uint64_t>(length) * frameBytes / ((t.flags & 8) != 0 ? 4 : 1));
    t.length = static_cast<int32_t>(length);
    bool loops = (t.flags & 0x10) != 0 && loopEnd > loopBegin && loopBegin < length;
    if (loops) {
      t.loopStart = static_cast<int32_t>(loopBegin);
      t.loopLength = static_cast<int32_t>(std::min(loopEnd, length) - loopBegin);
      loops = t.loopLength > 0;
    }
    if (!loops) {
      t.loopStart = 0;
      t.loopLength = static_cast<int32_t>(length);
    }
    if (length != 0 && (t.flags & 1) != 0) {
      r = TrackerCreateSampleSound(p, &t, length * frameBytes, stereo ? 2 : 1, wide ? kSampleFormatPcm16 : kSampleFormatPcm8,
                                   loops, (t.flags & 0x40) != 0);
      if (r != kAudioOk) return r;
    }
  }

  // Patterns, kept packed.
  int32_t highest = 0;
  for (int32_t i = 0; i < p->songLength; ++i) {
    if (p->orderList[i] < 254) highest = std::max<int32_t>(highest, p->orderList[i]);
  }
  p->patternCount = highest + 1;
  p->patternSlotCount = std::max(p->patternCount, filePatterns);
  p->patterns = static_cast<TrackerPattern*>(PoolAlloc(sizeof(TrackerPattern) * static_cast<size_t>(p->patternSlotCount)));
  if (p->patterns == nullptr) return kAudioOutOfMemory;
  for (int32_t i = 0; i < p->patternSlotCount; ++i) {
    TrackerPattern* pattern = new (&p->patterns[i]) TrackerPattern();
    pattern->rows = kTrackerRowsPerPattern;
    if (i >= filePatterns) continue;
    const uint64_t o = f.U32(patternTable + 4 * static_cast<uint64_t>(i));
    if (o == 0 || o + 8 > f.size) continue;
    const uint32_t packedLength = f.U16(o);
    const int32_t rows = f.U16(o + 2);
    if (rows > kItMaxRows) return kAudioUnsupported;
    pattern->rows = rows > 0 ? rows : kTrackerRowsPerPattern;
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(packedLength, f.size - (o + 8)));
    if (size == 0) continue;
    s->packed[i] = static_cast<uint8_t*>(PoolAlloc(size));
    if (s->packed[i] == nullptr) return kAudioOutOfMemory;
    std::memcpy(s->packed[i], f.data + o + 8, size);
    s->packedSize[i] = size;
  }

  // Sample data.
  ItPlayer decoder;
  for (int32_t i = 0; i < sampleCount; ++i) {
    TrackerSample& t = s->samples[i];
    if (t.sound == nullptr) continue;
    void* data = nullptr;
    uint32_t held = 0;
    r = t.sound->Lock(0, 0xFFFFFFFFu, &data, nullptr, &held, nullptr);
    if (r != kAudioOk) return r;
    const bool wide = (t.flags & 2) != 0;
    const uint32_t channels = (t.flags & 4) != 0 ? 2 : 1;
    const uint32_t frames = static_cast<uint32_t>(t.length);
    auto* out = static_cast<uint8_t*>(data);
    const uint64_t from = dataOffsets[i];
    // The next sample's data bounds this one's compressed bytes.
    uint64_t end = f.size;
    for (int32_t k = 0; k < sampleCount; ++k) {
      if (dataOffsets[k] > from && dataOffsets[k] < end) end = dataOffsets[k];
    }
    if ((t.flags & 8) != 0) {
      const int32_t second = compatible >= 0x215 && (convert[i] & 4) != 0 ? 1 : 0;
      const uint8_t* source = f.data + std::min<uint64_t>(from, f.size);
      const uint8_t* sourceEnd = f.data + end;
      for (uint32_t side = 0; side < channels && r == kAudioOk; ++side) {
        if (wide) {
          r = decoder.Decompress16(&source, sourceEnd, reinterpret_cast<int16_t*>(out) + side, frames, second, channels);
        } else {
          r = decoder.Decompress8(&source, sourceEnd, reinterpret_cast<int8_t*>(out) + side, frames, second, channels);
        }
      }
      if (!wide) TrackerWidenSamples(out, frames * channels);
    } else {
      const uint32_t valueBytes = wide ? 2 : 1;
      const uint32_t values = frames * channels;
      for (uint32_t side = 0; side < channels; ++side) {
        for (uint32_t k = 0; k < frames; ++k) {
          const uint64_t src = from + (static_cast<uint64_t>(side) * frames + k) * valueBytes;
          uint8_t* dst = out + (static_cast<size_t>(k) * channels + side) * valueBytes;
          if (wide) {
            uint16_t v = f.U16(src);
            if ((convert[i] & 1) == 0) v = static_cast<uint16_t>(v - 0x8000);
            dst[0] = static_cast<uint8_t>(v & 0xFF);
            dst[1] = static_cast<uint8_t>(v >> 8);
          } else {
            uint8_t v = f.U8(src);
            if ((convert[i] & 1) == 0) v = static_cast<uint8_t>(v - 128);
            dst[0] = v;
          }
        }
      }
      (void)kStereoStep;
      if (!wide) TrackerWidenSamples(out, values);
    }
    const AudioResult unlocked = t.sound->Unlock(data, nullptr, held, 0);
    if (r != kAudioOk) return r;
    if (unlocked != kAudioOk) return unlocked;
  }

  r = TrackerOpenTail(p, mode, info);
  if (r != kAudioOk) return r;

  // The output chain: voices -> voiceMix -> chain -> head, plug-ins as
  // inputs of the chain or between it and the head.
  r = CreateUnit(p, kItChainUnitName, &s->chain);
  if (r != kAudioOk) return r;
  r = CreateUnit(p, kItVoiceMixUnitName, &s->voiceMix);
  if (r != kAudioOk) return r;
  DspNode* feedsHead = s->chain;
  for (ItPlugin& plugin : s->plugins) {
    if (!plugin.used || plugin.dsp == nullptr || (plugin.routing & 1) == 0) continue;
    r = plugin.dsp->Connect(feedsHead, false, nullptr, nullptr, true);
    if (r != kAudioOk) return r;
    feedsHead = plugin.dsp;
  }
  r = p->headDsp->Connect(feedsHead, false, nullptr, nullptr, true);
  if (r != kAudioOk) return r;
  r = s->chain->Connect(s->voiceMix, false, nullptr, nullptr, true);
  if (r != kAudioOk) return r;
  for (ItPlugin& plugin : s->plugins) {
    if (!plugin.used || plugin.dsp == nullptr) continue;
    if ((plugin.routing & 1) == 0) {
      r = s->chain->Connect(plugin.dsp, false, nullptr, nullptr, true);
      if (r != kAudioOk) return r;
    }
    if ((plugin.routing & 2) != 0) plugin.dsp->SetBypass(true);
  }
  s->voiceGroup.system = p->system;
  s->voiceGroup.unit = s->voiceMix;
  s->voiceGroup.head = p->headDsp;
  if (s->usesFilters && p->mixChannelCount > 0) {
    s->filters = static_cast<DspNode**>(PoolAlloc(sizeof(DspNode*) * static_cast<size_t>(p->mixChannelCount)));
    s->filterGroups = static_cast<AudioChannelGroup*>(PoolAlloc(sizeof(AudioChannelGroup) * static_cast<size_t>(p->mixChannelCount)));
    if (s->filters == nullptr || s->filterGroups == nullptr) return kAudioOutOfMemory;
    for (int32_t i = 0; i < p->mixChannelCount; ++i) {
      s->filters[i] = nullptr;
      new (&s->filterGroups[i]) AudioChannelGroup();
      ListInit(&s->filterGroups[i].link);
      ++s->filterCount;
      r = CreateBuiltin(p, kDspTypeTwoPoleLowPass, &s->filters[i]);
      if (r != kAudioOk) return r;
      s->filterGroups[i].system = p->system;
      s->filterGroups[i].unit = s->filters[i];
      s->filterGroups[i].head = p->headDsp;
    }
  }
  return p->headDsp->SetDepth(kItHeadDepth);
}

AudioResult ItOpen(AudioCodec* c, uint32_t mode, void* extra) {
  TrackerPlayer* p = TrackerPlayerCreate(c, TrackerFormat::kIt);
  return ItOpenBody(c, p, mode, static_cast<const AudioCreateSoundInfo*>(extra));
}

}  // namespace

const AudioCodecDescription* GetItCodecDescription() {
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d = MakeTrackerCodecDescription(kItCodecName, ItOpen, kSoundTypeIt);
    return d;
  }();
  return &description;
}

}  // namespace orrery

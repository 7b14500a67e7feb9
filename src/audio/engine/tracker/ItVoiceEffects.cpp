// The IT player's voice and channel steps: periods (linear or Amiga), the
// envelope rule, vibrato, tremolo, panbrello, tone portamento and note-off.
#include <algorithm>
#include <cmath>

#include "audio/engine/tracker/ItPlayerState.h"

namespace orrery {

namespace {

// The limit holds on both sides because linear periods can fall below zero for high notes or fast
// samples.
constexpr int32_t kMaxPeriod = 1 << 20;
// Nodes sharing one tick, or a loop whose nodes do, would otherwise keep ItEnvelopeStep turning
// within a single call.
constexpr int32_t kEnvelopeStepLimit = 2 * kItEnvelopeNodes + 4;
constexpr int32_t kEnvelopeValueLimit = 128 << 16;

int32_t WaveOf(int32_t waveform, int8_t position) {
  return TrackerWaveValue(position, waveform & 3, true);
}

}  // namespace

// The fallback keeps the rate positive for the division and the log2 that the period functions
// make with it.
int32_t ItC5Of(const TrackerSample* s) { return s->c2Speed > 0 ? s->c2Speed : 8363; }

int32_t ItAmigaPeriod(int32_t note, int32_t c5) {
  // C-5 (60) of a sample at 8363 Hz has four times the Amiga period 428.
  const int64_t p = TrackerNotePeriod(note - 12 + 1);
  // Doubling c5 from 8363 to 16726 halves C-5 from 1712 to 856. The result is at least 1, so it
  // can be divided by.
  return static_cast<int32_t>(std::max<int64_t>(p * 8363 / std::max(c5, 1), 1));
}

int32_t ItNotePeriod(const ItState* it, int32_t note, int32_t c5) {
  if (it->linear) {
    // A semitone is 64 units and higher notes have smaller periods: note 60 at 8363 Hz gives 60 *
    // 64 = 3840. The logarithm needs c5 above zero.
    return (120 - note) * 64 - static_cast<int32_t>(std::lround(kItLinearOctave * std::log2(c5 / 8363.0)));
  }
  return ItAmigaPeriod(note, c5);
}

void ItClampPeriod(TrackerVoice* v) { v->period = std::clamp(v->period, -kMaxPeriod, kMaxPeriod); }

// Called once a tick; index names the node being approached. Nodes (0,0) and (4,64) give 0, 16,
// 32, 48, 64 over five calls. The early returns leave tick unchanged, so a held node is examined
// again on the next call and a release carries on from there.
void ItEnvelopeStep(const TrackerEnvelope& env, TrackerEnvelopeState* e, bool released) {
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
        // The sustain loop applies until the voice is released; after that the same node falls
        // through to the ordinary loop and end tests.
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
        // The slope is 16.16 fixed point per tick. Two nodes on one tick get slope 0, and the pass
        // goes straight on to the second.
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

void ItVibrato(const ItState* it, TrackerChannel* c, TrackerVoice* v) {
  const int32_t value = WaveOf(c->vibratoWave, static_cast<int8_t>(c->vibratoPosition));
  if (c->vibratoFine == 0) {
    // The division comes before the factor, so the result moves in steps of 4 or 2: depth 3 with
    // value 50 gives 150 / 128 = 1, then 4 with old effects.
    const int32_t amount = c->vibratoDepth * value / 128 * (it->oldEffects ? 4 : 2);
    int32_t p = c->vibratoPosition + c->vibratoSpeed;
    // Positions run from -32 to 31: 30 plus a speed of 4 is 34, which wraps to -30.
    if (p > 31) p -= 64;
    c->vibratoPosition = static_cast<int8_t>(p);
    // The wave is read at the old position, but the sign follows the advanced one; the fine branch
    // takes both from the old position.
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

void ItTremolo(TrackerChannel* c, TrackerVoice* v) {
  const int32_t w = c->tremoloWave & 3;
  const int32_t value = TrackerWaveValue(c->tremoloPosition, w == 3 ? 0 : w, false);
  int32_t delta = c->tremoloDepth * value / 64;
  if (c->tremoloPosition < 0) {
    c->tremoloDelta = -std::min(delta, c->noteVolume);
  } else {
    // The swing is cut so that note volume plus delta stays within 64: volume 60 with a delta of
    // 10 keeps 4. The note volume itself is untouched.
    c->tremoloDelta = std::min(delta, 64 - c->noteVolume);
  }
  int32_t p = c->tremoloPosition + c->tremoloSpeed;
  if (p > 31) p -= 64;
  c->tremoloPosition = static_cast<int8_t>(p);
  v->updateFlags |= kVoiceVolume;
}

void ItPanbrello(TrackerChannel* c, TrackerVoice* v) {
  const int32_t pos = c->panbrelloPosition & 255;
  int32_t value = 0;
  switch (c->panbrelloWave & 3) {
    case 1: value = (128 - pos) >> 1; break;
    case 2: value = pos < 128 ? 64 : -64; break;
    default: value = TrackerSine256()[pos]; break;
  }
  // Just the upper side is limited here; ItApplyVoices clamps the final pan at both ends.
  v->panDelta = std::min(c->panbrelloDepth * value / 32, 64 - v->pan);
  c->panbrelloPosition = (pos + c->panbrelloSpeed) & 255;
  v->updateFlags |= kVoicePan;
}

void ItTonePortamentoStep(TrackerChannel* c, TrackerVoice* v, int32_t speed) {
  if (c->portaDone != 0) return;
  const int32_t step = 4 * speed;
  if (v->period < c->portaTarget) {
    // The step stops at the target instead of passing it: 1000 towards 1010 at speed 4 would reach
    // 1016, so it lands on 1010 and portaDone ends the slide.
    v->period = std::min(v->period + step, c->portaTarget);
  } else if (v->period > c->portaTarget) {
    v->period = std::max(v->period - step, c->portaTarget);
  }
  if (v->period == c->portaTarget) c->portaDone = 1;
  v->updateFlags |= kVoiceFrequency;
}

TrackerInstrument* ItInstrumentOf(TrackerPlayer* p, int32_t index) {
  // An index outside the table yields the dummy, so callers need no null test.
  if (p->instruments != nullptr && index >= 0 && index < p->instrumentCount) return &p->instruments[index];
  return &p->dummyInstrument;
}

TrackerSample* ItSampleAt(TrackerPlayer* p, int32_t index) {
  if (index >= 0 && index < p->sampleCount) return &p->it->samples[index];
  return &p->dummySample;
}

void ItNoteOff(TrackerPlayer* p, TrackerVoice* v) {
  v->released = 1;
  const TrackerInstrument* inst = ItInstrumentOf(p, v->instrumentIndex);
  // A looping volume envelope has no end to start the fade, so the fade starts now. Otherwise
  // StepVoiceEnvelopes starts it once the envelope has finished.
  if ((v->envelopeOn & 1) == 0 || (inst->volumeEnvelope.type & 4) != 0) v->fade = 1;
}

}  // namespace orrery

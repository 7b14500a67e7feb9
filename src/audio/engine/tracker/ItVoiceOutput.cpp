// The IT player's voices reach the mixer: each tick the envelopes, fade-out
// and automatic vibrato step, a voice to start takes its mixing channel
// (behind a plug-in or a resonant filter), and the volume, pan, frequency
// and filter values are sent.
#include <algorithm>
#include <cmath>

#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/ItPlayerState.h"

namespace orrery {

namespace {

// Linear frequencies grow exponentially as the period falls, so a strongly negative period would
// run out of range without this cap.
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
// Cutoff 127 without an envelope gives x = 127 * 512 = 65024, hence 110 x 2^(0.25 + 5.29), about
// 5124 Hz; the extended divisor makes it about 10670 Hz.
constexpr double kItFilterDivisor = 24.0 * 512.0;
constexpr double kItFilterDivisorExtended = 20.0 * 512.0;
constexpr double kItFilterLow = 120.0;
constexpr double kItFilterHigh = 20000.0;
constexpr double kItFilterRateShare = 0.45;

// The instrument's envelopes and fade-out (instrument mode) and the
// sample's automatic vibrato, one tick on.
void StepVoiceEnvelopes(const ItState* s, TrackerVoice* v, const TrackerInstrument* inst, const TrackerSample* sample) {
  if (s->instrumentMode) {
    if ((v->envelopeOn & 1) != 0) {
      // The envelope reached its last node on an earlier tick. The fade set here already counts in
      // the fade step below, and an envelope that ended at 0 stops the voice at once.
      if (v->volumeEnvelope.finished != 0) {
        v->fade = 1;
        if (v->volumeEnvelope.current == 0) v->updateFlags |= kVoiceStop;
      } else {
        ItEnvelopeStep(inst->volumeEnvelope, &v->volumeEnvelope, v->released != 0);
        v->updateFlags |= kVoiceVolume;
      }
    }
    if ((inst->panEnvelope.type & 1) != 0 && v->panEnvelope.finished == 0) {
      ItEnvelopeStep(inst->panEnvelope, &v->panEnvelope, v->released != 0);
      v->updateFlags |= kVoicePan;
    }
    if ((inst->pitchEnvelope.type & 1) != 0 && v->pitchEnvelope.finished == 0) {
      ItEnvelopeStep(inst->pitchEnvelope, &v->pitchEnvelope, v->released != 0);
      v->updateFlags |= kVoiceFrequency;
    }
    if (v->fade != 0) {
      // A fadeout of 1024 with an instrument step of 256 goes 768, 512, 256, 0, and the voice
      // stops on the fourth tick. A step of 0 leaves the level as it is.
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
      // The ramp is shifted by half a cycle so that it starts at 0: it falls to -64 at position
      // 127, jumps to 64 at 128 and falls back to 0.
      case 1: value = (128 - ((pos + 128) % 256)) >> 1; break;
      case 2: value = pos < 128 ? 64 : -64; break;
      default: value = 0; break;
    }
    // At full sweep (0x10000) this is depth * value / 128: depth 32 and value 64 give 16. It is
    // subtracted from periodDelta, so it adds to what the channel's vibrato put there.
    v->periodDelta -= static_cast<int32_t>(static_cast<int64_t>(sample->vibratoDepth) * v->autoVibratoSweep * value >> 23);
    // The sweep fades the vibrato in: a rate of 8 adds 16 a tick and needs 4096 ticks from 0 to
    // full depth.
    v->autoVibratoSweep = std::min(v->autoVibratoSweep + 2 * sample->vibratoRate, 0x10000);
    v->autoVibratoPosition = (pos + sample->vibratoSpeed) & 255;
    v->updateFlags |= kVoiceFrequency;
  }
}

// The period offset of the pitch envelope (none when it drives the filter).
int32_t PitchEnvelopeOffset(const ItState* s, const TrackerVoice* v, const TrackerInstrument* inst,
                            const TrackerSample* sample, bool filterEnvelope) {
  int32_t pitchOffset = 0;
  if ((inst->pitchEnvelope.type & 1) != 0 && !filterEnvelope && s->instrumentMode) {
    const int32_t e = v->pitchEnvelope.current;
    if (s->linear) {
      // One envelope unit is half a semitone, and a linear semitone is 64 period units.
      pitchOffset = e * 32;
    } else {
      const int32_t c5 = ItC5Of(sample);
      const int32_t half = e / 2;
      int32_t target = ItAmigaPeriod(v->noteIndex + half, c5);
      // Amiga periods are not evenly spaced, so an odd value averages the two neighbouring notes:
      // e = -3 has half = -1 and takes the mean of the periods one and two semitones down.
      if ((e & 1) != 0) target = (target + ItAmigaPeriod(v->noteIndex + half + (e > 0 ? 1 : -1), c5)) / 2;
      // Positive means higher pitch, since ItApplyVoices subtracts the offset from the period.
      pitchOffset = ItAmigaPeriod(v->noteIndex, c5) - target;
    }
  }
  return pitchOffset;
}

}  // namespace

// Runs after the tick's effects, which leave their results in the voice's period, deltas and
// updateFlags. For each voice the envelopes step first, since they raise flags of their own; then
// the voice is started if asked, the flagged values are sent, and stopping and release come last.
void TrackerPlayer::ItApplyVoices() {
  ItState* s = it;
  const double rate = waveFormat != nullptr ? waveFormat->rate : 48000.0;
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    if (ch->enabled == 0) continue;
    TrackerVoice* next = nullptr;
    for (TrackerVoice* v = ch->voice; v != nullptr; v = next) {
      // The link is read ahead because ItReleaseVoiceIfDone may unlink the voice and clear its
      // nextInChannel.
      next = v->nextInChannel;
      const TrackerInstrument* inst = ItInstrumentOf(this, v->instrumentIndex);
      TrackerSample* sample = v->sample != nullptr ? v->sample : &dummySample;
      if (sample->sound == nullptr) v->updateFlags &= static_cast<uint8_t>(~kVoiceStart);
      const bool filterEnvelope = (inst->pitchEnvelope.type & 0x10) != 0;
      StepVoiceEnvelopes(s, v, inst, sample);
      const int32_t pitchOffset = PitchEnvelopeOffset(s, v, inst, sample, filterEnvelope);
      const int32_t effective = v->period - pitchOffset + v->periodDelta;
      // A period of 0 stands for no pitch, so the channel keeps the frequency it has.
      if (effective == 0) v->updateFlags &= static_cast<uint8_t>(~kVoiceFrequency);
      // 4. the volume base
      const int32_t noteVolume = v->background != 0 ? v->volume : ch->noteVolume;
      const int32_t tremolo = v->background != 0 ? 0 : ch->tremoloDelta;
      if (v->background == 0) v->volume = ch->noteVolume;
      // Bit 7 switches the filter on. 0xFF is a cutoff of 127, fully open, so it needs a filter
      // only when an envelope moves it.
      const bool filterOn = s->instrumentMode && (inst->filterCutoff & 0x80) != 0 &&
                            (inst->filterCutoff != 0xFF || filterEnvelope);
      // 5. the start
      bool started = false;
      if ((v->updateFlags & kVoiceStart) != 0 && !IsDummy(v)) started = ItStartVoiceOutput(ch, v, inst, sample, filterOn);
      if (v->mix != nullptr) {
        uint8_t flags = v->updateFlags;
        // A voice just started needs all its values, whatever changed on this tick; frequency is
        // left out when the period is 0.
        if (started) flags |= kVoiceVolume | kVoicePan | (effective != 0 ? kVoiceFrequency : 0);
        if ((flags & kVoiceVolume) != 0) {
          double volume = 0.0;
          const double base = std::clamp(noteVolume + tremolo, 0, 64);
          // base is a double, so the whole product is too. At full scale it reaches 2^32, which an
          // int32_t could not hold.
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
          // Pan 0 to 64 becomes -1 to 1, with 32 in the centre.
          v->channel.SetPan(static_cast<float>(pan) / 32.0f - 1.0f, true);
        }
        if ((flags & kVoiceFrequency) != 0) {
          double f = 0.0;
          if (s->linear) {
            // A period smaller by kItLinearOctave doubles the frequency.
            f = std::min(kItLinearBase * std::exp2((kItLinearCentre - effective) / kItLinearOctave), kItMaxFrequency);
          } else {
            // Period 1712, C-5 of an 8363 Hz sample, comes out at about 8363 Hz. The lower bound
            // of 1 keeps slides below zero from dividing by 0 or turning the direction round.
            f = 14317056.0 / std::max(effective, 1);
          }
          // A negative frequency plays the sample backwards.
          v->channel.SetFrequency(static_cast<float>(v->direction < 0 ? -f : f));
        }
        // The voice is let go once its volume, pan and frequency are in place.
        if (started) v->channel.SetPaused(false);
        // 9. the filter
        if (v->filterOn != 0 && v->mix != nullptr && s->filters != nullptr) {
          const int32_t index = static_cast<int32_t>(v->mix - mixChannels);
          // An envelope value of 32 gives 256, the same as no envelope; -32 cancels the 256 added
          // below and leaves the lowest cutoff, about 131 Hz.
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
      // The flags describe one tick, so they are cleared once everything has been sent.
      v->updateFlags = 0;
      ItReleaseVoiceIfDone(v);
    }
  }
}

void TrackerPlayer::ItReleaseVoiceIfDone(TrackerVoice* v) {
  // A background voice whose sound has ended is given back.
  if (v->background == 0 || IsDummy(v)) return;
  // A sound still playing keeps its voice; one without a mixing channel is released at once.
  if (v->mix != nullptr && v->mix->voice.playing) return;
  StopVoice(v);
  TrackerChannel* owner = v->owner;
  if (owner != nullptr) {
    // Walking the address of each link lets the head of the list and a later voice be unlinked the
    // same way.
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

// The voice takes a free mixing channel behind its plug-in, or behind the
// resonant filter of that channel when the instrument filters.
bool TrackerPlayer::ItStartVoiceOutput(TrackerChannel* ch, TrackerVoice* v, const TrackerInstrument* inst,
                                       TrackerSample* sample, bool filterOn) {
  ItState* s = it;
  ItPlugin* plugin = nullptr;
  // The channel's plug-in takes precedence over the instrument's. The instrument byte counts only
  // with bit 7 set: 0x83 names plug-in 3. Numbers start at 1, and 0 means none.
  uint32_t number = ch->plugin != 0 ? ch->plugin : ((inst->pluginByte & 0x80) != 0 ? (inst->pluginByte & 0x7Fu) : 0u);
  // An unused slot, one without a DSP, or one with routing bit 0 set sends the voice to the common
  // voice group.
  if (number >= 1 && number <= kItPluginSlots && s->plugins[number - 1].used && s->plugins[number - 1].dsp != nullptr &&
      (s->plugins[number - 1].routing & 1) == 0) {
    plugin = &s->plugins[number - 1];
  }
  AudioChannelGroup* group = plugin != nullptr ? &plugin->group : &s->voiceGroup;
  // The stop comes before the search below, which must see the mixing channels as they stand
  // afterwards.
  StopVoice(v);
  // The filter of the mixing channel the voice is about to take.
  TrackerMixChannel* nextMix = nullptr;
  if (filterOn && s->filters != nullptr) {
    for (int32_t i = 0; i < mixChannelCount; ++i) {
      // The filter must belong to the channel StartVoice will use, so this search depends on
      // StartVoice also taking the first free one. Filters, filter groups and mixing channels
      // share one index.
      if ((mixChannels[i].flags & kMixChannelInUse) == 0) {
        nextMix = &mixChannels[i];
        break;
      }
    }
  }
  if (nextMix != nullptr) {
    const int32_t index = static_cast<int32_t>(nextMix - mixChannels);
    DspNode* filter = s->filters[index];
    // The filter may still be wired for an earlier voice. It is detached, joined to this voice's
    // plug-in or the voice mix, and reset before the new sound runs through it.
    filter->DisconnectAll(false, true, true);
    DspNode* into = plugin != nullptr ? plugin->dsp : s->voiceMix;
    into->Connect(filter, false, nullptr, nullptr, true);
    filter->Reset();
    group = &s->filterGroups[index];
  }
  // ItApplyVoices reads this to decide whether the filter follows the voice.
  v->filterOn = nextMix != nullptr ? 1 : 0;
  const bool started = StartVoice(sample, v, group) == kAudioOk && v->mix != nullptr;
  if (started && v->direction < 0) {
    AudioLockScope mixer(system->GetMixerLock());
    const uint32_t length = v->mix->voice.source.length;
    // A backward voice begins on its last sample. The sample index sits in the upper 32 bits, so a
    // length of 1000 starts at 999 << 32. The mixer lock is held because the mixer advances this
    // position.
    v->mix->voice.position = static_cast<uint64_t>(length > 0 ? length - 1 : 0) << 32;
  }
  return started;
}

}  // namespace orrery

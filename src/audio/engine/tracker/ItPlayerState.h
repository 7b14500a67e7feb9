// The IT player's own records (ItState, hung off TrackerPlayer::it) and the
// voice and channel steps its files share: periods, envelopes, the
// oscillating effects and note-off.
#pragma once

#include <cstdint>

#include "audio/engine/tracker/TrackerPlayer.h"

namespace orrery {

struct DspNode;

inline constexpr int32_t kItMaxSamples = 256;
inline constexpr int32_t kItMaxInstruments = 256;
inline constexpr int32_t kItMaxPatterns = 256;
inline constexpr int32_t kItMaxRows = 256;
inline constexpr int32_t kItPluginSlots = 50;
inline constexpr int32_t kItEnvelopeNodes = 25;

// Linear periods: 3840 plays at 8363 Hz, 768 less an octave up.
inline constexpr double kItLinearBase = 8363.0;
inline constexpr double kItLinearCentre = 3840.0;
inline constexpr double kItLinearOctave = 768.0;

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

// The sample's C-5 rate (8363 Hz when it names none).
int32_t ItC5Of(const TrackerSample* sample);
// The Amiga period of a note for a sample whose C-5 plays at c5 Hz.
int32_t ItAmigaPeriod(int32_t note, int32_t c5);
// The period of a note: the linear rule or the Amiga one, as the song says.
int32_t ItNotePeriod(const ItState* it, int32_t note, int32_t c5);
void ItClampPeriod(TrackerVoice* voice);
// One envelope step of the IT rule.
void ItEnvelopeStep(const TrackerEnvelope& envelope, TrackerEnvelopeState* state, bool released);
void ItVibrato(const ItState* it, TrackerChannel* channel, TrackerVoice* voice);
void ItTremolo(TrackerChannel* channel, TrackerVoice* voice);
void ItPanbrello(TrackerChannel* channel, TrackerVoice* voice);
void ItTonePortamentoStep(TrackerChannel* channel, TrackerVoice* voice, int32_t speed);
// The instrument and sample of an index, or the player's dummy ones.
TrackerInstrument* ItInstrumentOf(TrackerPlayer* player, int32_t index);
TrackerSample* ItSampleAt(TrackerPlayer* player, int32_t index);
// Releases the voice's note: the envelopes leave their sustain, and the
// voice fades when its volume envelope is off or loops.
void ItNoteOff(TrackerPlayer* player, TrackerVoice* voice);

}  // namespace orrery

// What the tracker-module players share: the unpacked pattern cells, the
// sample records, the per-channel song state, the voices that sound notes
// through engine channels, and the player that runs a song tick by tick
// and renders it through its own head unit. A player is a codec: the
// engine opens a module as a sound whose data the player renders.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/output/MixChannelPool.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

class AudioSound;
class AudioSystem;
struct DspNode;

inline constexpr int32_t kTrackerMaxChannels = 64;
inline constexpr int32_t kTrackerMaxOrders = 256;
inline constexpr int32_t kTrackerMaxSamples = 99;
inline constexpr int32_t kTrackerRowsPerPattern = 64;
inline constexpr int32_t kTrackerNoteTableSize = 256;
// Tempo range a tick length is computed from (a tick lasts 2.5 / tempo s).
inline constexpr int32_t kTrackerMinTempo = 32;
inline constexpr int32_t kTrackerMaxTempo = 255;
// Time units of positions and lengths.
inline constexpr uint32_t kTrackerUnitOrder = 0x100;
inline constexpr uint32_t kTrackerUnitRow = 0x200;
inline constexpr uint32_t kTrackerUnitPattern = 0x400;
inline constexpr uint32_t kTrackerTimeUnits = 0x702;
// Creation mode bit asking for an exact length without decoding into a
// sample.
inline constexpr uint32_t kModeAccurateTime = 0x4000;

// Sound types of the players.
inline constexpr int32_t kSoundTypeMod = 12;
inline constexpr int32_t kSoundTypeS3m = 17;
inline constexpr int32_t kSoundTypeXm = 21;
inline constexpr int32_t kSoundTypeIt = 10;

// Voice update bits.
inline constexpr uint8_t kVoiceFrequency = 0x01;
inline constexpr uint8_t kVoiceVolume = 0x02;
inline constexpr uint8_t kVoicePan = 0x04;
inline constexpr uint8_t kVoiceStart = 0x08;
inline constexpr uint8_t kVoiceStop = 0x20;

// One channel in one row, in the form every format is unpacked into.
struct PatternCell {
  uint8_t note = 0;  // 0 none; note + 1; 255 the format's cut
  uint8_t instrument = 0;
  uint8_t volume = 0;
  uint8_t effect = 0;
  uint8_t parameter = 0;
};
static_assert(sizeof(PatternCell) == 5, "cells keep their 5 bytes");

struct TrackerPattern {
  int32_t rows = 0;
  PatternCell* cells = nullptr;  // rows x channelCount, row-major
  // XM: the rows held in cells; the rows after them are empty and share one
  // empty row, so a pattern holds no more cells than its data describes.
  int32_t storedRows = 0;
};

struct TrackerSample {
  AudioSound* sound = nullptr;
  int32_t c2Speed = 8363;
  int32_t storedC2Speed = 8363;  // the file's rate; finetune commands change c2Speed only until a restart
  uint8_t defaultVolume = 0;
  uint8_t defaultPan = 128;
  int32_t loopStart = 0;
  int32_t loopLength = 0;
  int32_t length = 0;  // frames
  int8_t relativeNote = 0;   // semitones added to the note
  int32_t finetune = 0;      // -128..127, 1/128 of a semitone step
  int32_t storedFinetune = 0;
  int32_t bytesPerSample = 1;
  // IT: global volume (0..64), flags, automatic vibrato.
  uint8_t globalVolume = 64;
  uint8_t flags = 0;
  uint8_t vibratoSpeed = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoRate = 0;
  uint8_t vibratoWave = 0;
};

// An envelope of an instrument: points of (tick, value), a sustain point
// and a loop between two points. type bits: 1 on, 2 sustain, 4 loop.
inline constexpr int32_t kTrackerEnvelopePoints = 25;
struct TrackerEnvelope {
  uint8_t type = 0;
  int32_t count = 0;
  struct Point {
    int32_t x = 0;  // tick
    int32_t y = 0;  // value
  } points[kTrackerEnvelopePoints];
  int32_t sustain = 0;  // XM: the sustain point; IT: the sustain loop's start
  int32_t sustainEnd = 0;  // IT
  int32_t loopStart = 0;
  int32_t loopEnd = 0;
};

// Where a voice is on one envelope.
struct TrackerEnvelopeState {
  int32_t tick = 0;
  int32_t index = 0;
  int32_t value = 0;    // 16.16
  int32_t current = 0;  // the value heard
  int32_t slope = 0;    // 16.16 per tick
  uint8_t finished = 0;
};

inline constexpr int32_t kTrackerSamplesPerInstrument = 16;
inline constexpr int32_t kTrackerNoteMapSize = 96;
struct TrackerInstrument {
  char name[23] = {};
  int32_t sampleCount = 0;
  TrackerSample samples[kTrackerSamplesPerInstrument];
  uint8_t noteMap[kTrackerNoteMapSize] = {};
  TrackerEnvelope volumeEnvelope;
  TrackerEnvelope panEnvelope;
  uint8_t vibratoType = 0;
  uint8_t vibratoSweep = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoRate = 0;
  int32_t fadeout = 0;  // subtracted from 65536 per tick once released (IT: from 1024)
  // IT: new-note action, duplicate check, pitch-pan shift, global volume
  // (0..128), default pan (bit 7: none), the keyboard (note, sample) per
  // note, the pitch envelope, the filter and the plug-in byte.
  uint8_t newNoteAction = 0;
  uint8_t duplicateType = 0;
  uint8_t duplicateAction = 0;
  int8_t pitchPanSeparation = 0;
  uint8_t pitchPanCentre = 60;
  uint8_t globalVolume = 128;
  uint8_t defaultPan = 0x80;
  uint8_t keyboard[120][2] = {};
  TrackerEnvelope pitchEnvelope;
  uint8_t filterCutoff = 0;
  uint8_t filterResonance = 0;
  uint8_t pluginByte = 0;
};

struct TrackerVoice;

struct TrackerChannel {
  TrackerVoice* voice = nullptr;  // the sounding voice; null plays the dummy
  uint8_t instrumentIndex = 0;
  uint8_t noteIndex = 0;
  int32_t notePeriod = 0;
  uint8_t lastEffect = 0;
  int32_t sampleOffsetMemory = 0;
  float volumeScale = 1.0f;
  uint8_t portamentoMemory = 0;
  uint8_t volumeSlideMemory = 0;
  uint8_t retriggerX = 0;
  uint8_t retriggerY = 0;
  uint8_t arpeggioMemory = 0;
  int32_t portaTarget = 0;
  uint8_t portaSpeed = 0;
  int8_t vibratoPosition = 0;
  uint8_t vibratoSpeed = 0;
  uint8_t vibratoDepth = 0;
  int8_t tremoloPosition = 0;
  uint8_t tremoloSpeed = 0;
  uint8_t tremoloDepth = 0;
  uint8_t tremorCounter = 0;
  uint8_t tremorOn = 0;
  uint8_t tremorOff = 0;
  int32_t retriggerCounter = 0;
  int32_t loopRow = 0;
  int32_t loopCount = 0;
  uint8_t waveControl = 0;
  uint8_t realNote = 0;
  uint8_t portaUpMemory = 0;
  uint8_t portaDownMemory = 0;
  uint8_t finePortaUpMemory = 0;
  uint8_t finePortaDownMemory = 0;
  uint8_t extraFineUpMemory = 0;
  uint8_t extraFineDownMemory = 0;
  uint8_t fineVolumeMemory = 0;
  uint8_t panSlideMemory = 0;
  // IT: the channel holds note volume, pan (0..64) and channel volume.
  uint8_t sampleIndex = 0;
  int32_t noteVolume = 0;
  int32_t channelPan = 32;
  int32_t channelVolume = 64;
  int32_t tremoloDelta = 0;
  int32_t highOffset = 0;
  uint8_t portaDone = 0;
  uint8_t portaSharedSpeed = 0;
  int32_t panbrelloPosition = 0;
  uint8_t panbrelloSpeed = 0;
  uint8_t panbrelloDepth = 0;
  uint8_t vibratoWave = 0;
  uint8_t tremoloWave = 0;
  uint8_t panbrelloWave = 0;
  uint8_t vibratoFine = 0;
  uint8_t volumeColumnMemory = 0;
  uint8_t channelVolumeSlideMemory = 0;
  uint8_t sMemory = 0;
  uint8_t enabled = 1;
  uint32_t plugin = 0;  // 1-based plug-in slot the channel routes into
};

// One of the player's mixing channels: a software voice whose unit renders
// into the player's head unit.
class TrackerMixChannel : public MixChannel {
 public:
  bool IsPlaying() const override { return false; }
  void Release() override;
  SoftwareVoice voice;
};

struct TrackerVoice {
  AudioChannel channel;  // the engine channel through which the voice is heard
  TrackerMixChannel* mix = nullptr;  // the mixing channel it plays on now
  TrackerSample* sample = nullptr;
  bool owned = false;  // linked to a pattern channel
  uint8_t updateFlags = 0;
  int32_t period = 0;
  int32_t volume = 0;
  int32_t pan = 128;
  int32_t volumeDelta = 0;
  int32_t periodDelta = 0;
  int32_t startOffset = 0;
  TrackerEnvelopeState volumeEnvelope{0, 0, 0, 64, 0, 0};
  TrackerEnvelopeState panEnvelope{0, 0, 0, 32, 0, 0};
  int32_t fadeout = 65536;
  uint8_t released = 0;
  int32_t autoVibratoPosition = 0;
  int32_t autoVibratoSweep = 0;
  // IT: the voice list of a channel (the first voice is in front; the
  // others sound on in the background), the note's identity for duplicate
  // checks, the new-note action, the envelope flags, fade, direction and
  // the sample x instrument global volume.
  TrackerVoice* nextInChannel = nullptr;
  struct TrackerChannel* owner = nullptr;
  uint8_t background = 0;
  uint8_t newNoteAction = 0;
  uint8_t instrumentIndex = 0;
  uint8_t noteIndex = 0;
  uint8_t sampleIndex = 0;
  uint8_t envelopeOn = 0;  // copy of the instrument's volume-envelope flags
  uint8_t fade = 0;
  int32_t direction = 1;
  int32_t combinedGlobalVolume = 64;
  TrackerEnvelopeState pitchEnvelope{0, 0, 0, 0, 0, 0};
  int32_t panDelta = 0;
  uint8_t filterOn = 0;
};

enum class TrackerFormat : int32_t { kMod = 0, kS3m = 1, kXm = 2, kIt = 3 };

struct TrackerPlayer {
  AudioCodec* codec = nullptr;
  AudioSystem* system = nullptr;
  TrackerFormat formatKind = TrackerFormat::kMod;
  AudioWaveFormat* waveFormat = nullptr;
  char songName[29] = {};
  TrackerPattern* patterns = nullptr;
  int32_t patternSlotCount = 0;
  DspNode* headDsp = nullptr;
  AudioChannelGroup mixGroup;  // the voices' channel group: its unit is the head
  uint8_t* visitedRows = nullptr;
  uint8_t orderList[kTrackerMaxOrders] = {};
  int32_t channelCount = 0;
  TrackerChannel* channels[kTrackerMaxChannels] = {};
  int32_t voiceCount = 0;
  TrackerVoice* voices = nullptr;
  MixChannelPool* mixChannelPool = nullptr;
  TrackerMixChannel* mixChannels = nullptr;
  int32_t mixChannelCount = 0;
  int32_t samplesLeftInTick = 0;
  int32_t samplesPerTick = 0;
  int32_t initialSpeed = 6;
  int32_t initialTempo = 125;
  uint8_t defaultPan[kTrackerMaxChannels] = {};
  int32_t initialGlobalVolume = 64;
  int32_t songLength = 0;
  int32_t patternCount = 0;
  int32_t instrumentCount = 0;
  int32_t sampleCount = 0;
  int32_t restartPosition = 0;
  // Set by the caller's thread while the song renders on another.
  std::atomic<float> playbackSpeed{1.0f};
  // The caller's per-channel volume factors, copied into each channel's
  // volumeScale as its row or tick runs (they outlive restarts).
  std::atomic<float> channelVolume[kTrackerMaxChannels];
  float panSeparation = 1.0f;
  int32_t mixVolume = 128;  // IT
  int32_t globalVolume = 64;
  uint16_t formatFlags = 0;
  uint8_t playing = 0;
  uint8_t finished = 0;
  uint8_t continueAfterEnd = 0;
  int32_t tick = 0;
  int32_t speed = 6;
  int32_t tempo = 125;
  int32_t row = 0;
  int32_t order = 0;
  int32_t patternDelayTicks = 0;
  // The pattern delay (in rows) the row being read asked for, -1 for
  // none: turned into ticks once every channel of the row is read, at the
  // speed the row ends with (a later channel may change it).
  int32_t patternDelayRows = -1;
  int32_t nextRow = -1;
  int32_t nextOrder = -1;
  uint32_t position = 0;
  uint32_t chunkCounter = 0;
  uint32_t lengthSamples = 0xFFFFFFFFu;
  bool jumpedThisRow = false;
  TrackerSample samples[kTrackerMaxSamples];
  // Stand-ins for a channel without a voice and an index outside the
  // module: written freely, never heard (one pair per player, so players on
  // different threads never share them).
  TrackerVoice dummyVoice;
  TrackerSample dummySample;
  // Instruments (XM): instrumentCount records, and the all-zero one that
  // stands in for a number outside the module.
  TrackerInstrument* instruments = nullptr;
  TrackerInstrument dummyInstrument;
  uint8_t globalVolumeSlideMemory = 0;
  // The row of the rows a pattern does not store (IT: the row unpacked).
  PatternCell emptyRow[kTrackerMaxChannels];
  struct ItState* it = nullptr;  // the IT player's own records

  // ---- the shared steps ----
  AudioResult Update(bool apply);
  void ProcessRow(bool apply);
  void ProcessTick();
  // pan: the pan to send (0..255), or -1 for the voice's own.
  void ApplyVoice(TrackerVoice* voice, float volume, int32_t pan = -1);
  // The frequency of a period: the format's linear rule, or the Amiga one.
  float FrequencyOf(int32_t period) const;
  // Rows of the pattern an order plays (64 for an order outside the list).
  int32_t RowsOf(int32_t atOrder) const;
  AudioResult ComputeLength();
  void StopAllVoices();
  void Restart(bool firstTime);
  void SetTempo(int32_t value);
  static void SetFinetune(int32_t finetune, TrackerSample* sample);
  // A free voice for a channel that has none (the dummy); false when none
  // is left.
  bool AllocateVoice(TrackerChannel* channel, TrackerVoice** out);
  // group: the channel group the voice mixes into (null: the player's).
  AudioResult StartVoice(TrackerSample* sample, TrackerVoice* voice, AudioChannelGroup* group = nullptr);
  void StopVoice(TrackerVoice* voice);
  // The voice a channel plays through: its own or the dummy (whose sample
  // is then the dummy sample).
  TrackerVoice* VoiceOf(TrackerChannel* channel);
  // The cells of a row of the current order's pattern (null for none).
  PatternCell* RowCells(int32_t atOrder, int32_t atRow);
  // Pattern loop, jump and break, shared by the formats.
  void PatternLoop(TrackerChannel* channel, int32_t parameter);
  void PositionJump(int32_t parameter);
  void PatternBreak(int32_t targetRow);
  bool IsDummy(const TrackerVoice* voice) const;

  // Format steps (ModPlayer.cpp, S3mPlayer.cpp, XmPlayer.cpp).
  void ModRow(bool apply);
  void ModTick();
  void S3mRow(bool apply);
  void S3mTick();
  void XmRow(bool apply);
  void XmTick();
  // A row's effect column, with the voice's volume, pan and period from
  // before the row (the note delay puts them back).
  void S3mRowCommand(TrackerChannel* channel, TrackerVoice* voice, const PatternCell& cell, TrackerSample* sample,
                     int32_t volumeBefore, int32_t periodBefore);
  void XmRowCommand(TrackerChannel* channel, TrackerVoice* voice, const PatternCell& cell, TrackerInstrument* instrument,
                    bool portaLock, int32_t volumeBefore, int32_t panBefore, int32_t periodBefore);
  void XmExtendedCommand(TrackerChannel* channel, TrackerVoice* voice, int32_t x, int32_t y, int32_t volumeBefore,
                         int32_t panBefore, int32_t periodBefore);
  // IT: its own update step and restart (ItPlayer.cpp), the column and
  // command steps (ItChannelCommands.cpp), the voices' output
  // (ItVoiceOutput.cpp) and the close (ItSongLoader.cpp).
  AudioResult ItUpdate(bool apply);
  AudioResult ItRestart(bool firstTime);
  void ItProcessChannels(bool apply);
  void ItStartNote(TrackerChannel* channel, const PatternCell& cell, TrackerVoice* voice);
  void ItTriggerNote(TrackerChannel* channel, const PatternCell& cell, TrackerInstrument* instrument,
                     TrackerVoice* voice, bool portaLock);
  TrackerVoice* ItTakeVoice(TrackerChannel* channel, const TrackerInstrument* instrument, TrackerVoice* voice,
                            TrackerSample* sample);
  void ItVolumeColumn(TrackerChannel* channel, TrackerVoice* voice, const PatternCell& cell, bool first,
                      bool background);
  void ItChannelCommand(TrackerChannel* channel, TrackerVoice* voice, const PatternCell& cell, int32_t sx,
                        int32_t sy, bool background);
  void ItSongCommand(const PatternCell& cell);
  void ItVolumeCommand(TrackerChannel* channel, TrackerVoice* voice, const PatternCell& cell, bool background);
  void ItPitchCommand(TrackerChannel* channel, TrackerVoice* voice, const PatternCell& cell, bool background);
  void ItExtendedCommand(TrackerChannel* channel, TrackerVoice* voice, int32_t sx, int32_t sy, bool background);
  void ItApplyVoices();
  bool ItStartVoiceOutput(TrackerChannel* channel, TrackerVoice* voice, const TrackerInstrument* instrument,
                          TrackerSample* sample, bool filterOn);
  void ItReleaseVoiceIfDone(TrackerVoice* voice);
  void ItClose();
};

// Amiga period of a note index (the table holds four times Amiga periods;
// indexes outside the table are clamped to it).
int32_t TrackerNotePeriod(int32_t index);
// A 256-entry sine of amplitude 64 (automatic vibrato, panbrello).
const int8_t* TrackerSine256();
// The vibrato and tremolo wave value for position p and waveform w, the
// random form only when randomAllowed.
int32_t TrackerWaveValue(int8_t position, int32_t waveform, bool randomAllowed);
// Vibrato step (MOD and S3M): periodDelta from depth and wave, then the
// position advances. divisor 128 with factor 4 for the normal step; the
// fine S3M form passes factor 1.
void TrackerVibrato(TrackerChannel* channel, TrackerVoice* voice, int32_t factor);
// Tremolo step: volumeDelta from depth and wave, cut to the volume range.
void TrackerTremolo(TrackerChannel* channel, TrackerVoice* voice, bool randomAllowed);
// Tone portamento step: moves the period towards the target by 4 x speed.
void TrackerTonePortamento(TrackerChannel* channel, TrackerVoice* voice);

// The common tail of every open.
AudioResult TrackerOpenTail(TrackerPlayer* player, uint32_t mode, const AudioCreateSoundInfo* info);
// The player inside a codec instance.
TrackerPlayer* TrackerPlayerOf(AudioCodec* codec);
// Constructs the player in a codec instance (first thing an open does).
TrackerPlayer* TrackerPlayerCreate(AudioCodec* codec, TrackerFormat format);
// Creates a sample sound of byteLength bytes of file data: 8- or 16-bit,
// mono or stereo, looping from loopStart for loopLength frames when loops.
// 8-bit data is held as 16-bit: the sound has twice the bytes.
AudioResult TrackerCreateSampleSound(TrackerPlayer* player, TrackerSample* sample, uint32_t byteLength,
                                     int32_t channels, int32_t format, bool loops, bool pingPong = false);

// 8-bit sample values at the start of data become 16-bit values in place
// (data holds room for count 16-bit values).
void TrackerWidenSamples(uint8_t* data, uint32_t count);

// The shared callbacks.
AudioResult TrackerClose(AudioCodec* codec);
AudioResult TrackerRead(AudioCodec* codec, void* buffer, uint32_t bytes, uint32_t* bytesRead);
AudioResult TrackerSetPosition(AudioCodec* codec, int32_t subSound, uint32_t position, uint32_t unit);
AudioResult TrackerGetLength(AudioCodec* codec, uint32_t* length, uint32_t unit);
AudioResult TrackerGetPosition(AudioCodec* codec, uint32_t* position, uint32_t unit);
// Tracker controls: playback speed (0 pauses rendering), one channel's
// volume factor, and the count of voices sounding now.
AudioResult TrackerSetPlaybackSpeed(AudioCodec* codec, float value);
AudioResult TrackerSetChannelVolume(AudioCodec* codec, int32_t channel, float volume);
AudioResult TrackerCountPlayingVoices(AudioCodec* codec, int32_t* count);

// The description every tracker format shares (the stream default, the
// time units and the callbacks above); each player names its own name, open
// routine and sound type.
AudioCodecDescription MakeTrackerCodecDescription(const char* name,
                                                  AudioResult (*open)(AudioCodec*, uint32_t, void*), int32_t typeId);

// The volume after a retrigger of kind x (1-5 subtract 1, 2, 4, 8, 16; 6 and
// 7 take two thirds and half; 9-13 add 1, 2, 4, 8, 16; 14 and 15 take three
// halves and double; 0 and 8 keep it), before the caller's clamp.
int32_t TrackerRetriggeredVolume(int32_t volume, int32_t x);

// The players' descriptions.
const AudioCodecDescription* GetModCodecDescription();
const AudioCodecDescription* GetS3mCodecDescription();
const AudioCodecDescription* GetXmCodecDescription();
const AudioCodecDescription* GetItCodecDescription();
inline constexpr uint32_t kModCodecPriority = 1200;
inline constexpr uint32_t kS3mCodecPriority = 1300;
inline constexpr uint32_t kXmCodecPriority = 1400;
inline constexpr uint32_t kItCodecPriority = 1500;

// Reads a file held in memory: every value past the end reads as 0, so a
// field cut by the file's end never reads outside it.
struct TrackerByteReader {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint8_t U8(uint64_t at) const { return at < size ? data[at] : 0; }
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8)); }
  uint32_t U32(uint64_t at) const {
    return static_cast<uint32_t>(U16(at)) | (static_cast<uint32_t>(U16(at + 2)) << 16);
  }
  void Copy(uint64_t at, void* out, uint32_t bytes) const {
    auto* o = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < bytes; ++i) o[i] = U8(at + i);
  }
};

// One update step with apply on (the XM player's advance-one-tick slot).
AudioResult TrackerAdvanceTick(AudioCodec* codec);

}  // namespace orrery

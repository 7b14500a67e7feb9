/*
 * Plays tracker songs of four formats as a stereo sample stream and holds what those formats
 * share. TrackerPlayerCreate builds the player inside the codec's own memory; once the song data
 * is filled in, TrackerOpenTail adds voices, mixing channels and a private head unit. TrackerRead
 * then alternates between Update, which advances the song by one tick and changes the voices, and
 * a pull of the head unit, which mixes them for that tick's samples. ComputeLength runs the same
 * Update without applying sound, so timing rules live in one place. StartVoice and StopVoice take
 * the same mixer lock as the pull when they set a playback position or reset a mixing voice.
 */
#include "audio/engine/tracker/TrackerPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/TrackerNames.h"

namespace orrery {

namespace {

constexpr uint32_t kTrackerMemoryType = 0x2;  // codec memory
// Periods are held at four times their Amiga value, so the clock is scaled alike and the two
// cancel in FrequencyOf: period 1712 gives 14317056 / 1712, about 8363 Hz.
constexpr float kTrackerAmigaClock4 = 14317056.0f;   // four times the NTSC Amiga clock
constexpr float kTrackerPanCentre = 128.0f;
// Linear periods: a period of 4608 plays at 8363 Hz, 768 less an octave up.
constexpr double kTrackerLinearBase = 8363.0;
constexpr double kTrackerLinearCentre = 4608.0;
constexpr double kTrackerLinearOctave = 768.0;
// Upper bound for the linear formula, whose exponential grows quickly as a period falls below
// zero.
constexpr double kTrackerMaxFrequency = 1.0e7;
// Maps pan 0..255 around the centre of 128 to about -1..1: 0 gives -1, 128 gives 0 and 255 gives
// 0.992.
constexpr float kTrackerPanScale = 1.0f / 128.0f;
// The voice units and the head sit at the bottom of the graph's depths, so
// that a module decoded on the mixer's thread, inside the graph's own pull,
// never mixes into a buffer that the pull above it is still using.
constexpr int32_t kHeadDepth = kDspGraphDepths - 2;
// The length computation gives up after this many rows per order: enough
// for a loop of every pattern repeated 16 times, while pattern loops on
// several channels could otherwise multiply each other without bound.
constexpr int64_t kLengthRowsPerOrder = 64 * 16;
// ComputeLength stops at this many samples and reports at most this, so its result fits a signed
// 32-bit value too.
constexpr uint64_t kLengthSampleLimit = 0x7FFFFFFFu;
// Marks the mixing channels a player made for itself.
constexpr uint32_t kMixChannelOfPlayer = 0x800;

// Four times the Amiga periods of one octave (octave 0, middle of the
// published series); each higher octave halves them.
constexpr int32_t kOctavePeriods[12] = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907};

// Built on first use and then shared. Entries 0 and 1 both hold 1712 * 16 = 27392; from entry 1
// on, twelve entries make an octave and each octave halves the periods, so entry 13 holds 13696
// and entry 49 holds 1712.
const int32_t* NoteTable() {
  static const auto table = [] {
    struct T {
      int32_t v[kTrackerNoteTableSize];
    } t{};
    for (int32_t i = 0; i < kTrackerNoteTableSize; ++i) {
      if (i == 0) {
        t.v[i] = kOctavePeriods[0] * 16;
        continue;
      }
      const int32_t n = i - 1;
      const int32_t octave = std::min(n / 12, 15);
      // High octaves shift the period down to nothing, as 907 * 16 = 14512 does after 14 shifts.
      // The floor of 1 keeps each entry usable as a divisor and distinct from period 0, which
      // ApplyVoice takes as no frequency.
      t.v[i] = std::max((kOctavePeriods[n % 12] * 16) >> octave, 1);
    }
    return t;
  }();
  return table.v;
}

// The half-sine magnitudes of the vibrato table.
constexpr uint8_t kSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                               255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// Sample rates of the MOD finetune values 0..15 (0..7 up, 8..15 down).
constexpr int32_t kFinetuneRates[16] = {8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
                                        7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280};

// Read callback of a mixing channel's unit; the input buffer is unused because a voice is a
// source. Clearing the output first leaves silence where the voice writes nothing. The user data
// is the address of the voice inside its TrackerMixChannel, so that object must stay where it is
// for as long as the unit exists.
AudioResult VoiceUnitRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t outChannels) {
  std::memset(out, 0, sizeof(float) * static_cast<size_t>(length) * static_cast<size_t>(outChannels));
  auto* voice = static_cast<SoftwareVoice*>(node->description.userData);
  if (voice != nullptr) voice->Render(out, length, outChannels, 0);
  return kAudioOk;
}

// Engine units the player owns: out of the handle table and the system's
// list, taken down by the player.
void MakePrivate(DspNode* node) {
  LiveObjectRemove(AudioObjectKind::kDsp, node);
  ListRemove(&node->systemLink);
  ListInit(&node->systemLink);
}

// Returns raw memory: objects placed in it need placement new here and an explicit destructor call
// before PoolFree, as TrackerOpenTail and TrackerClose do.
void* PoolAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kTrackerMemoryType, true); }
void PoolFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

}  // namespace

// One full sine period in 256 steps with an amplitude of 64: entry 64 holds 64, entry 128 holds 0
// and entry 192 holds -64.
const int8_t* TrackerSine256() {
  static const auto table = [] {
    struct T {
      int8_t v[256];
    } t{};
    for (int i = 0; i < 256; ++i) {
      t.v[i] = static_cast<int8_t>(std::lround(64.0 * std::sin(2.0 * 3.14159265358979323846 * i / 256.0)));
    }
    return t;
  }();
  return table.v;
}

// An index outside the table takes the nearest end, so note arithmetic that runs past the lowest
// or highest note still yields a valid period.
int32_t TrackerNotePeriod(int32_t index) {
  return NoteTable()[std::clamp(index, 0, kTrackerNoteTableSize - 1)];
}

// Gives a magnitude of 0..255; the callers take the sign from the position, which runs from -32 to
// 31. The low two bits choose the shape, so higher bits of the waveform have no effect here.
int32_t TrackerWaveValue(int8_t position, int32_t waveform, bool randomAllowed) {
  const int32_t p = position;
  switch (waveform & 3) {
    case 1: {
      // The negative half is mirrored so that, once the caller negates it, the whole wave is one
      // rising ramp: position -32 gives 255 (used as -255), -1 gives 7 (used as -7), 0 gives 0 and
      // 31 gives 248.
      const int32_t low = static_cast<uint8_t>(p) & 31;
      return p >= 0 ? low * 8 : 255 - low * 8;
    }
    case 2: return 255;
    case 3:
      // Without permission for random values, shape 3 falls through to the sine.
      if (randomAllowed) return static_cast<int32_t>(AudioSystem::NextRandom() & 0xFF);
      [[fallthrough]];
    default: return kSine[static_cast<uint8_t>(p) & 31];
  }
}

// Writes an offset beside the period, not into it, so the note's own pitch is intact when the
// vibrato ends; ApplyVoice adds the two. The division comes before the factor, which drops
// fractions first: depth 8 at the peak value 255 with factor 4 gives 2040 / 128 = 15, then 60.
void TrackerVibrato(TrackerChannel* c, TrackerVoice* v, int32_t factor) {
  const int32_t value = TrackerWaveValue(c->vibratoPosition, c->waveControl & 0x0F, true);
  int32_t delta = (c->vibratoDepth * value / 128) * factor;
  if (c->vibratoPosition < 0) delta = -delta;
  v->periodDelta = delta;
  int32_t p = c->vibratoPosition + c->vibratoSpeed;
  // Keeps the position in -32..31, where its sign selects the half wave: 30 plus speed 4 is 34 and
  // wraps to -30.
  if (p > 31) p -= 64;
  c->vibratoPosition = static_cast<int8_t>(p);
  v->updateFlags |= kVoiceFrequency;
}

// Works as the vibrato does but on volumeDelta, with the waveform in the high four bits of
// waveControl. The offset is limited so that volume plus offset stays within 0..64: depth 8 at
// value 255 gives 31, but a voice at volume 50 can rise by 14 only.
void TrackerTremolo(TrackerChannel* c, TrackerVoice* v, bool randomAllowed) {
  const int32_t value = TrackerWaveValue(c->tremoloPosition, c->waveControl >> 4, randomAllowed);
  int32_t delta = c->tremoloDepth * value / 64;
  if (c->tremoloPosition >= 0) {
    delta = std::min(delta, 64 - v->volume);
    v->volumeDelta = std::max(delta, 0);
  } else {
    delta = std::min(delta, v->volume);
    v->volumeDelta = -std::max(delta, 0);
  }
  int32_t p = c->tremoloPosition + c->tremoloSpeed;
  if (p > 31) p -= 64;
  c->tremoloPosition = static_cast<int8_t>(p);
  v->updateFlags |= kVoiceVolume;
}

// The speed is multiplied by 4 to match the scale of the stored periods. The min and max stop the
// slide exactly on the target: from 1712 towards 1600 at speed 20 it passes 1632 and then lands on
// 1600 instead of overshooting to 1552.
void TrackerTonePortamento(TrackerChannel* c, TrackerVoice* v) {
  const int32_t step = 4 * c->portaSpeed;
  if (v->period < c->portaTarget) {
    v->period = std::min(v->period + step, c->portaTarget);
  } else if (v->period > c->portaTarget) {
    v->period = std::max(v->period - step, c->portaTarget);
  }
  v->updateFlags |= kVoiceFrequency;
}

// ---------------------------------------------------------------- mixing channels

void TrackerMixChannel::Release() {
  // Clearing the pointer afterwards makes a second call do nothing.
  if (voice.node != nullptr) DestroyDspInstance(voice.node);
  voice.node = nullptr;
}

// ---------------------------------------------------------------- instance

TrackerPlayer* TrackerPlayerOf(AudioCodec* codec) { return codec->Extension<TrackerPlayer>(); }

// Constructs the player in the extension memory that the codec description's instanceSize
// reserved, so it is never freed on its own. The codec pointer set here also tells TrackerClose
// that there is a player to take down. dummyVoice points at dummySample within the same object, so
// the player must not be moved.
TrackerPlayer* TrackerPlayerCreate(AudioCodec* codec, TrackerFormat format) {
  auto* p = new (codec->Extension<TrackerPlayer>()) TrackerPlayer();
  p->codec = codec;
  p->system = codec->system;
  p->formatKind = format;
  ListInit(&p->mixGroup.link);
  p->dummySample.c2Speed = 0;
  p->dummyVoice.sample = &p->dummySample;
  for (std::atomic<float>& v : p->channelVolume) v.store(1.0f, std::memory_order_relaxed);
  return p;
}

bool TrackerPlayer::IsDummy(const TrackerVoice* v) const { return v == &dummyVoice; }

// A channel without a voice gets the shared dummy, so effect code can write to the result without
// a null test. The volume, period and pan left in the dummy are what AllocateVoice copies into a
// newly given voice, and ApplyVoice ignores the dummy itself.
TrackerVoice* TrackerPlayer::VoiceOf(TrackerChannel* c) {
  if (c->voice != nullptr) return c->voice;
  dummyVoice.sample = &dummySample;
  return &dummyVoice;
}

// Null means there is no such row, and ProcessRow then runs no row code. The order is checked
// before orderList is read, and the pattern index before patterns is. Cells lie row after row with
// channelCount cells each, so with 8 channels row 3 starts at cell 24.
PatternCell* TrackerPlayer::RowCells(int32_t atOrder, int32_t atRow) {
  if (formatKind == TrackerFormat::kIt) return emptyRow;  // the row unpacked last
  if (patterns == nullptr || atOrder < 0 || atOrder >= songLength || atOrder >= kTrackerMaxOrders) return nullptr;
  const int32_t index = orderList[atOrder];
  if (index >= patternSlotCount) return nullptr;
  TrackerPattern& p = patterns[index];
  if (atRow < 0 || atRow >= p.rows) return nullptr;
  // An XM pattern may last longer than the rows it stores; the rest plays as empty rows, so notes
  // and timing carry on.
  if (formatKind == TrackerFormat::kXm && (atRow >= p.storedRows || p.cells == nullptr)) return emptyRow;
  if (p.cells == nullptr) return nullptr;
  return p.cells + static_cast<size_t>(atRow) * static_cast<size_t>(channelCount);
}

// An order without a usable pattern still lasts a standard number of rows, so Update can count
// through it and reach the next order.
int32_t TrackerPlayer::RowsOf(int32_t atOrder) const {
  if (patterns == nullptr || atOrder < 0 || atOrder >= songLength || atOrder >= kTrackerMaxOrders) {
    return kTrackerRowsPerPattern;
  }
  const int32_t index = orderList[atOrder];
  if (index >= patternSlotCount) return kTrackerRowsPerPattern;
  return patterns[index].rows;
}

bool TrackerPlayer::AllocateVoice(TrackerChannel* c, TrackerVoice** out) {
  // Every pattern channel keeps the voice it was given until the song stops
  // or restarts; with as many voices as channels nothing is ever stolen
  // except the background voices of IT notes, the oldest first when no
  // voice is free.
  TrackerVoice* stolen = nullptr;
  // Free voices are looked for first; a background voice is considered only when this search finds
  // none.
  for (int32_t i = 0; i < voiceCount && stolen == nullptr; ++i) {
    if (!voices[i].owned) stolen = &voices[i];
  }
  for (int32_t i = 0; i < voiceCount && stolen == nullptr; ++i) {
    if (voices[i].background != 0) stolen = &voices[i];
  }
  if (stolen != nullptr && stolen->owned) {
    StopVoice(stolen);
    TrackerChannel* owner = stolen->owner;
    if (owner != nullptr) {
      // Unlinks the voice from its former channel. Walking by the address of the link treats the
      // head and later entries alike; a voice left in the list would be reachable from two
      // channels at once.
      for (TrackerVoice** at = &owner->voice; *at != nullptr; at = &(*at)->nextInChannel) {
        if (*at == stolen) {
          *at = stolen->nextInChannel;
          break;
        }
      }
    }
    stolen->owned = false;
  }
  // Runs at most once, since the step ends the loop. The voice begins with the volume, period and
  // pan held by the dummy, and with its envelopes, fades and offsets reset so that nothing of its
  // last note carries over.
  for (TrackerVoice* v = stolen; v != nullptr; v = nullptr) {
    v->owned = true;
    v->volume = dummyVoice.volume;
    v->period = dummyVoice.period;
    v->pan = dummyVoice.pan;
    v->volumeDelta = 0;
    v->periodDelta = 0;
    v->startOffset = 0;
    v->volumeEnvelope = TrackerEnvelopeState{0, 0, 0, 64, 0, 0};
    v->panEnvelope = TrackerEnvelopeState{0, 0, 0, 32, 0, 0};
    v->fadeout = 65536;
    v->released = 0;
    v->autoVibratoPosition = 0;
    v->autoVibratoSweep = 0;
    v->sample = &dummySample;
    v->background = 0;
    v->owner = c;
    v->nextInChannel = nullptr;
    v->fade = 0;
    v->direction = 1;
    v->panDelta = 0;
    v->pitchEnvelope = TrackerEnvelopeState{};
    if (formatKind == TrackerFormat::kIt && c->voice != nullptr) {
      // In front of the channel's background voices.
      v->nextInChannel = c->voice;
    }
    c->voice = v;
    *out = v;
    return true;
  }
  // No voice was free or in the background: the channel and the output pointer are unchanged, and
  // the caller has to do without a voice.
  return false;
}

// Stops what the voice played, takes a mixing channel from the pool and starts the sound on it. A
// sample without a sound also returns kAudioOk, so success alone doesn't mean something plays;
// ApplyVoice tests v->mix as well. Without a group given, the sound goes to mixGroup and so into
// the player's head unit.
AudioResult TrackerPlayer::StartVoice(TrackerSample* sample, TrackerVoice* v, AudioChannelGroup* group) {
  // The offset set for this start survives the stop of what played before.
  const int32_t offset = v->startOffset;
  StopVoice(v);
  v->startOffset = offset;
  if (sample == nullptr || sample->sound == nullptr || mixChannelPool == nullptr) return kAudioOk;
  MixChannel* taken = nullptr;
  int32_t found = 0;
  AudioResult result = mixChannelPool->GetChannels(&taken, -1, 1, &found, false);
  if (result != kAudioOk) return result;
  auto* mix = static_cast<TrackerMixChannel*>(taken);
  v->mix = mix;
  mix->voice.channel = &v->channel;
  v->channel.voice = &mix->voice;
  v->channel.group = group != nullptr ? group : &mixGroup;
  result = v->channel.StartSound(sample->sound, true, true, false);
  if (result != kAudioOk) {
    // Hands the mixing channel back; otherwise it would stay taken with nothing playing on it.
    StopVoice(v);
    return result;
  }
  if (v->startOffset > 0) {
    AudioLockScope mixer(system->GetMixerLock());
    const uint32_t length = mix->voice.source.length;
    // An offset past the end is pulled back to the last sample: offset 5000 in a sound of 1000
    // samples starts at 999. The position keeps whole samples in its upper 32 bits and the
    // fraction below, hence the shift.
    const uint32_t at = std::min<uint32_t>(static_cast<uint32_t>(v->startOffset), length > 0 ? length - 1 : 0);
    mix->voice.position = static_cast<uint64_t>(at) << 32;
  }
  v->startOffset = 0;  // used by this start only
  return kAudioOk;
}

// Takes the voice off its mixing channel and returns that channel to the pool. The start offset is
// cleared even when nothing plays, which is why StartVoice saves it first. A second call finds no
// mixing channel and returns early.
void TrackerPlayer::StopVoice(TrackerVoice* v) {
  v->startOffset = 0;
  TrackerMixChannel* mix = v->mix;
  if (mix == nullptr) return;
  {
    // The voice is silenced under the lock first, then its unit is disconnected with the lock
    // released, and the state is reset under the lock again. Mixing therefore never sees a
    // half-reset voice that still counts as playing.
    AudioLockScope mixer(system->GetMixerLock());
    mix->voice.playing = false;
  }
  if (mix->voice.node != nullptr) {
    mix->voice.node->DisconnectAll(false, true, true);
    mix->voice.node->SetActive(false);
  }
  {
    AudioLockScope mixer(system->GetMixerLock());
    // Everything returns to defaults except the system and the unit, which belong to the mixing
    // channel for its whole life and serve the next note. The reset happens in place because the
    // unit's user data points at this voice.
    SoftwareVoice fresh;
    fresh.system = mix->voice.system;
    fresh.node = mix->voice.node;
    mix->voice = fresh;
  }
  if (v->channel.sound != nullptr && v->channel.sound->playingCount > 0) --v->channel.sound->playingCount;
  v->channel.sound = nullptr;
  v->channel.voice = nullptr;
  // Done last, after the voice is reset and the sound let go, so the pool gets the channel back in
  // a state ready for reuse.
  mix->flags &= ~(kMixChannelInUse | kMixChannelTaken);
  mix->flags |= kMixChannelFreeAgain;
  v->mix = nullptr;
}

// Also breaks the links in both directions: a voice marked as not owned can be given to another
// channel, so no channel may keep pointing at it.
void TrackerPlayer::StopAllVoices() {
  for (int32_t i = 0; i < voiceCount; ++i) {
    StopVoice(&voices[i]);
    voices[i].owned = false;
    voices[i].updateFlags = 0;
    voices[i].nextInChannel = nullptr;
    voices[i].owner = nullptr;
    voices[i].background = 0;
  }
  for (int32_t c = 0; c < channelCount; ++c) {
    if (channels[c] != nullptr) channels[c]->voice = nullptr;
  }
}

void TrackerPlayer::SetTempo(int32_t value) {
  tempo = std::clamp(value, kTrackerMinTempo, kTrackerMaxTempo);
  const int64_t rate = waveFormat != nullptr ? waveFormat->rate : (system != nullptr ? system->GetRate() : 48000);
  // A tick lasts 2.5 / tempo seconds, written in integers as rate * 5 / (tempo * 2): tempo 125 at
  // 48000 Hz gives 960 samples. The fraction is dropped.
  samplesPerTick = static_cast<int32_t>(rate * 5 / (static_cast<int64_t>(tempo) * 2));
  // A tick of zero samples would leave TrackerRead looping without progress.
  if (samplesPerTick < 1) samplesPerTick = 1;
}

void TrackerPlayer::SetFinetune(int32_t finetune, TrackerSample* sample) {
  // The mask accepts signed values as well: -1 becomes entry 15, 8280 Hz.
  sample->c2Speed = kFinetuneRates[finetune & 15];
}

// Puts the song back at its first row without stopping voices; callers that want silence use
// StopAllVoices too. Clearing samplesLeftInTick makes the next read begin with a new tick. Volumes
// set through TrackerSetChannelVolume are kept.
void TrackerPlayer::Restart(bool firstTime) {
  speed = initialSpeed;
  SetTempo(initialTempo);
  globalVolume = initialGlobalVolume;
  order = 0;
  row = 0;
  tick = 0;
  // -1 means that no jump is pending; Update relies on it to tell a chosen row from the normal
  // step to the next one.
  nextRow = -1;
  nextOrder = -1;
  patternDelayTicks = 0;
  patternDelayRows = -1;
  finished = 0;
  playing = 1;
  position = 0;
  samplesLeftInTick = 0;
  for (int32_t c = 0; c < channelCount; ++c) {
    if (channels[c] == nullptr) continue;
    // The voice pointer outlives the reset of the channel, so a voice still sounding stays tied to
    // its channel.
    TrackerVoice* keep = channels[c]->voice;
    *channels[c] = TrackerChannel();
    channels[c]->voice = keep;
  }
  // A song played again from its start sounds as it did the first time,
  // so the rates its finetune commands changed go back to the file's.
  for (int32_t i = 0; i < sampleCount && i < kTrackerMaxSamples; ++i) samples[i].c2Speed = samples[i].storedC2Speed;
  for (int32_t i = 0; instruments != nullptr && i < instrumentCount; ++i) {
    for (TrackerSample& s : instruments[i].samples) s.finetune = s.storedFinetune;
  }
  globalVolumeSlideMemory = 0;
  if (visitedRows != nullptr) std::memset(visitedRows, 0, static_cast<size_t>(songLength) * 256);
  if (formatKind == TrackerFormat::kIt) ItRestart(firstTime);
}

// Parameter 0 marks the start row, another value repeats from there that many times. With the mark
// on row 4 and parameter 2 on row 8, the count goes 2, 1, 0: two jumps back, so rows 4 to 8 play
// three times in all. Mark and count are kept per channel.
void TrackerPlayer::PatternLoop(TrackerChannel* c, int32_t parameter) {
  if (parameter == 0) {
    c->loopRow = row;
    return;
  }
  if (c->loopCount != 0) {
    --c->loopCount;
  } else {
    c->loopCount = parameter;
  }
  if (c->loopCount != 0) {
    nextRow = c->loopRow;
    if (visitedRows != nullptr && c->loopRow <= row) {
      // Forgets that the rows of the loop were played, the current one included; otherwise
      // ProcessRow would take the first repeated row for the end of the song.
      std::memset(visitedRows + static_cast<size_t>(order) * 256 + c->loopRow, 0,
                  static_cast<size_t>(row - c->loopRow + 1));
    }
  }
}

// An order past the end wraps to the first. The flag lets a pattern break later on the same row
// pick the row while the order chosen here stands.
void TrackerPlayer::PositionJump(int32_t parameter) {
  nextOrder = parameter >= songLength ? 0 : parameter;
  nextRow = 0;
  jumpedThisRow = true;
}

// Moves to the next order, wrapping to 0 after the last, unless a jump on this row has already
// chosen one. Target rows above 63 become row 0.
void TrackerPlayer::PatternBreak(int32_t targetRow) {
  nextRow = targetRow > 63 ? 0 : targetRow;
  if (!jumpedThisRow) nextOrder = order + 1 >= songLength ? 0 : order + 1;
}

void TrackerPlayer::ProcessRow(bool apply) {
  jumpedThisRow = false;
  if (visitedRows != nullptr && order >= 0 && order < songLength && row >= 0 && row < 256) {
    // One flag per order and row, 256 rows to an order. Meeting a row for the second time means
    // that the song has come round, so it is marked finished and the row isn't run. Without
    // visitedRows this test is skipped and repetition doesn't end the song.
    uint8_t& seen = visitedRows[static_cast<size_t>(order) * 256 + static_cast<size_t>(row)];
    if (seen != 0) {
      finished = 1;
      return;
    }
    seen = 1;
  }
  if (RowCells(order, row) == nullptr) return;
  switch (formatKind) {
    case TrackerFormat::kMod: ModRow(apply); break;
    case TrackerFormat::kS3m: S3mRow(apply); break;
    case TrackerFormat::kXm: XmRow(apply); break;
    case TrackerFormat::kIt: ItProcessChannels(apply); break;
  }
}

void TrackerPlayer::ProcessTick() {
  switch (formatKind) {
    case TrackerFormat::kMod: ModTick(); break;
    case TrackerFormat::kS3m: S3mTick(); break;
    case TrackerFormat::kXm: XmTick(); break;
    case TrackerFormat::kIt: ItProcessChannels(true); break;
  }
}

// Advances the song by one tick. Tick 0 takes up a pending order and row, runs the row and settles
// which row follows; later ticks run the tick effects, if apply is set. The IT format has its own
// version of all this.
AudioResult TrackerPlayer::Update(bool apply) {
  if (formatKind == TrackerFormat::kIt) return ItUpdate(apply);
  if (tick == 0) {
    if (finished == 0 || continueAfterEnd != 0) {
      if (nextOrder >= 0) {
        order = nextOrder;
        nextOrder = -1;
      }
      if (nextRow >= 0) {
        row = nextRow;
        nextRow = -1;
      }
      ProcessRow(apply);
      if (patternDelayRows >= 0) {
        // The delay lengthens the current row instead of repeating it: 2 rows at speed 6 add 12
        // ticks, so the row lasts 18.
        patternDelayTicks = patternDelayRows * speed;
        patternDelayRows = -1;
      }
      // No effect chose a row, so the song goes on to the next one. After a pattern's last row
      // comes the next order, and after the last order the restart position.
      if (nextRow == -1) {
        nextRow = row + 1;
        if (nextRow >= RowsOf(order)) {
          nextOrder = order + 1 >= songLength ? restartPosition : order + 1;
          nextRow = 0;
        }
      }
    } else {
      StopAllVoices();
    }
  } else if (apply) {
    ProcessTick();
  }
  // Speed 0 marks the song finished, except in S3M, where each row then lasts one tick. For MOD
  // the tick becomes -1, so later calls don't take the branch for tick 0 and read no further rows.
  if (speed != 0 || formatKind == TrackerFormat::kS3m) {
    ++tick;
    if (tick >= speed + patternDelayTicks) {
      patternDelayTicks = 0;
      tick = 0;
    }
  } else {
    finished = 1;
    if (formatKind == TrackerFormat::kMod) tick = -1;
  }
  position += static_cast<uint32_t>(samplesPerTick);
  return kAudioOk;
}

// XM songs with the linear flag use the exponential form, where period 3840 plays an octave above
// 4608, at 16726 Hz. Otherwise the frequency is the clock divided by the period, with the period
// held at 1 or more to avoid dividing by zero.
float TrackerPlayer::FrequencyOf(int32_t period) const {
  if (formatKind == TrackerFormat::kXm && (formatFlags & 1) != 0) {
    // Linear periods: 768 per octave, 4608 plays at 8363 Hz.
    const double f = kTrackerLinearBase * std::exp2((kTrackerLinearCentre - static_cast<double>(period)) / kTrackerLinearOctave);
    return static_cast<float>(std::min(f, kTrackerMaxFrequency));
  }
  return kTrackerAmigaClock4 / static_cast<float>(std::max(1, period));
}

// Carries the changes noted in updateFlags over to the engine's channel, in a fixed order: start,
// volume, pan, frequency, unpause, stop. It works on a copy and leaves updateFlags as it was. A
// negative pan argument means the voice's own pan is used.
void TrackerPlayer::ApplyVoice(TrackerVoice* v, float volume, int32_t pan) {
  if (IsDummy(v)) return;
  uint8_t flags = v->updateFlags;
  const int32_t effective = v->period + v->periodDelta;
  // Period 0 means no note has set a pitch; sent on, it would be treated as period 1 and become a
  // frequency of over 14 MHz in the Amiga formula.
  if (effective == 0) flags &= static_cast<uint8_t>(~kVoiceFrequency);
  bool started = false;
  if ((flags & kVoiceStart) != 0) started = StartVoice(v->sample, v) == kAudioOk && v->mix != nullptr;
  if (v->mix == nullptr) return;
  // A channel just started holds the sound's defaults: it takes the voice's
  // volume, pan and frequency even on a row whose effect holds them back.
  if (started) flags |= kVoiceVolume | kVoicePan | (effective != 0 ? kVoiceFrequency : 0);
  if ((flags & kVoiceVolume) != 0) v->channel.SetVolume(volume, false);
  if ((flags & kVoicePan) != 0) {
    const int32_t sent = pan >= 0 ? pan : v->pan;
    v->channel.SetPan((static_cast<float>(sent) - kTrackerPanCentre) * panSeparation * kTrackerPanScale, true);
  }
  if ((flags & kVoiceFrequency) != 0) v->channel.SetFrequency(FrequencyOf(effective));
  // Unpausing waits until volume, pan and frequency are set, so the note isn't heard with the
  // sound's defaults first.
  if (started) v->channel.SetPaused(false);
  if ((flags & kVoiceStop) != 0) {
    StopVoice(v);
    system->FlushDspRequests(true, nullptr);
  }
}

// Plays the song through without applying sound and adds up its ticks until a row repeats or a
// limit is reached. It needs visitedRows and the output rate in place, and leaves the song state
// at the end, so TrackerOpenTail restarts the player afterwards.
AudioResult TrackerPlayer::ComputeLength() {
  uint64_t total = 0;
  Restart(false);
  int64_t rows = 0;
  while (finished == 0) {
    const bool rowTick = tick == 0;
    Update(false);
    total += static_cast<uint64_t>(samplesPerTick);
    // Without apply the other ticks of a row do nothing but count: they are
    // taken in one step.
    // (IT runs its tick effects while the length is computed: tempo slides
    // and note delays change it.)
    if (rowTick && finished == 0 && tick > 0 && speed > 0 && formatKind != TrackerFormat::kIt) {
      // At tempo 125, 48000 Hz and speed 6, the first tick adds 960 samples and this step the
      // other five, 4800. At speed 1 the tick has already returned to 0 and there is nothing to
      // add.
      const int32_t rest = speed + patternDelayTicks - tick;
      total += static_cast<uint64_t>(rest) * static_cast<uint64_t>(samplesPerTick);
      position += static_cast<uint32_t>(rest) * static_cast<uint32_t>(samplesPerTick);
      tick = 0;
      patternDelayTicks = 0;
    }
    if (rowTick && ++rows > kLengthRowsPerOrder * std::max(songLength, 1)) break;
    if (total > kLengthSampleLimit) break;
  }
  lengthSamples = static_cast<uint32_t>(std::min<uint64_t>(total, kLengthSampleLimit));
  StopAllVoices();
  return kAudioOk;
}

// ---------------------------------------------------------------- open tail and samples

void TrackerWidenSamples(uint8_t* data, uint32_t count) {
  // Backwards, so that each 16-bit value lands on bytes already read.
  for (uint32_t k = count; k-- > 0;) {
    // Multiplying by 256 keeps the sign and fills the upper byte: -128 becomes -32768 and 127
    // becomes 32512. The buffer must have room for twice count bytes.
    const int16_t v = static_cast<int16_t>(static_cast<int8_t>(data[k]) * 256);
    std::memcpy(data + static_cast<size_t>(k) * 2, &v, 2);
  }
}

// Creates the sound for one sample and stores it there; pingPong matters only when loops is set.
// The sample data isn't written here.
AudioResult TrackerCreateSampleSound(TrackerPlayer* p, TrackerSample* sample, uint32_t byteLength, int32_t channels,
                                     int32_t format, bool loops, bool pingPong) {
  AudioExtendedInfo info;
  // 8-bit data is held as 16-bit (the same values, exactly): the engine's
  // voices mix 16-bit and float samples through their fast path only.
  const bool widened = format == kSampleFormatPcm8;
  // Doubling a larger length would overflow 32 bits and give a sound far too small for its data.
  if (widened && byteLength > 0x7FFFFFFFu) return kAudioOutOfMemory;
  info.length = widened ? byteLength * 2 : byteLength;
  info.channels = channels;
  info.defaultFrequency = sample->c2Speed > 0 ? sample->c2Speed : 8363;
  info.format = widened ? kSampleFormatPcm16 : format;
  const uint32_t mode = (loops ? (pingPong ? 0x4Cu : 0x4Au) : 0x49u) | kModeOpenUser;
  AudioSound* sound = nullptr;
  AudioResult result = p->system->CreateSound(nullptr, mode, &info, &sound);
  if (result != kAudioOk) return result;
  // The player owns its samples: out of the system's list, so that a system
  // releasing its sounds frees them only through the module that holds them.
  p->system->ForgetSound(sound);
  // Stored before the loop points are tried, so TrackerClose finds the sound whatever follows.
  sample->sound = sound;
  if (loops) {
    // Loop points count samples, not bytes, so widening doesn't change them. The end is inclusive:
    // start 100 with length 50 loops over 100 to 149.
    result = sound->SetLoopPoints(static_cast<uint32_t>(sample->loopStart), kTimeUnitSamples,
                                  static_cast<uint32_t>(sample->loopStart + sample->loopLength - 1), kTimeUnitSamples);
    if (result != kAudioOk) {
      // Loop points the sound cannot take play as a sample without loop.
      sound->SetMode(kModeLoopOff);
    }
  }
  return kAudioOk;
}

// Shared last step of opening; channel count, order list, sample rates and initial tempo must
// already be set. On failure it returns at once and leaves what was built so far in the player's
// fields, where TrackerClose looks for it.
AudioResult TrackerOpenTail(TrackerPlayer* p, uint32_t mode, const AudioCreateSoundInfo* info) {
  AudioSystem* system = p->system;
  if (system == nullptr) return kAudioNotInitialised;
  // Must come before ComputeLength and Restart, since Restart copies these stored rates back over
  // the current ones.
  for (int32_t i = 0; i < p->sampleCount && i < kTrackerMaxSamples; ++i) p->samples[i].storedC2Speed = p->samples[i].c2Speed;
  p->waveFormat = static_cast<AudioWaveFormat*>(PoolAlloc(sizeof(AudioWaveFormat)));
  if (p->waveFormat == nullptr) return kAudioOutOfMemory;
  new (p->waveFormat) AudioWaveFormat();
  // The codec only borrows this pointer; the player allocates the format and TrackerClose frees
  // it.
  p->codec->waveFormats = p->waveFormat;
  AudioWaveFormat& w = *p->waveFormat;
  w.lengthBytes = p->codec->fileSize;
  if (info != nullptr && info->format != 0) {
    w.format = info->format;
  } else {
    w.format = (mode & kModeRestrictRawFormats) != 0 ? kSampleFormatFloat : kSampleFormatPcm16;
  }
  if (w.format != kSampleFormatPcm8 && w.format != kSampleFormatPcm16 && w.format != kSampleFormatPcm24 &&
      w.format != kSampleFormatPcm32 && w.format != kSampleFormatFloat) {
    return kAudioUnsupported;
  }
  w.channels = 2;
  std::strncpy(w.name, p->songName, sizeof(w.name) - 1);
  // Set before the length is computed, because SetTempo derives the samples per tick from this
  // rate.
  w.rate = system->GetRate();
  p->codec->dataOffset = 0;
  w.blockAlign = static_cast<uint32_t>(BytesForSamples(w.format, 1, 2));

  if (system->GetDspGraph() == nullptr) return kAudioNotInThisConfiguration;
  DspDescription head;
  std::strncpy(head.name, kTrackerHeadUnitName, kDspNameBytes - 1);
  head.channels = 2;
  head.sampleFormat = w.format;
  head.nodeClass = kDspNodeHead;
  AudioResult result = system->CreateDspFromDescription(&head, &p->headDsp, true);
  if (result != kAudioOk) return result;
  MakePrivate(p->headDsp);
  p->headDsp->flags |= kDspNodeActive;
  p->headDsp->defaultFrequency = static_cast<float>(w.rate);
  result = p->headDsp->SetDepth(kHeadDepth);
  if (result != kAudioOk) return result;
  // The group stands for the player's own mix: voices started in it feed the head unit, which
  // TrackerRead pulls.
  p->mixGroup.system = system;
  p->mixGroup.unit = p->headDsp;
  p->mixGroup.head = p->headDsp;

  p->voiceCount = p->channelCount;
  p->voices = static_cast<TrackerVoice*>(PoolAlloc(sizeof(TrackerVoice) * static_cast<size_t>(std::max(p->voiceCount, 1))));
  if (p->voices == nullptr) return kAudioOutOfMemory;
  for (int32_t i = 0; i < p->voiceCount; ++i) {
    TrackerVoice* v = new (&p->voices[i]) TrackerVoice();
    v->channel.system = system;
    v->channel.index = -1;
    v->channel.flags |= kChannelPrivateMix;
    v->sample = &p->dummySample;
  }

  result = MixChannelPool::Create(&p->mixChannelPool);
  if (result != kAudioOk) return result;
  // Two mixing channels per voice: a song of 8 channels gets 8 voices and 16 mixing channels.
  const int32_t mixCount = 2 * p->voiceCount;
  result = p->mixChannelPool->Init(system, p, mixCount);
  if (result != kAudioOk) return result;
  p->mixChannels = static_cast<TrackerMixChannel*>(PoolAlloc(sizeof(TrackerMixChannel) * static_cast<size_t>(std::max(mixCount, 1))));
  if (p->mixChannels == nullptr) return kAudioOutOfMemory;
  for (int32_t i = 0; i < mixCount; ++i) {
    TrackerMixChannel* m = new (&p->mixChannels[i]) TrackerMixChannel();
    // Counted as soon as it is constructed, so that after a failure further down TrackerClose
    // destroys exactly the objects that exist.
    ++p->mixChannelCount;
    m->voice.system = system;
    DspDescription d;
    std::strncpy(d.name, kTrackerVoiceUnitName, kDspNameBytes - 1);
    d.channels = system->GetMixChannels();
    d.read = &VoiceUnitRead;
    d.userData = &m->voice;
    d.sampleFormat = kSampleFormatFloat;
    result = system->CreateDspFromDescription(&d, &m->voice.node, true);
    if (result != kAudioOk) return result;
    MakePrivate(m->voice.node);
    result = p->mixChannelPool->Place(i, m, nullptr);
    if (result != kAudioOk) return result;
    m->flags |= kMixChannelOfPlayer;
  }

  // The length is worked out only when the mode asks for it. Otherwise it is reported as
  // 0xFFFFFFFF, and without visitedRows a song that comes round keeps playing.
  if ((mode & (kModeCreateSample | kModeAccurateTime)) == 0) {
    p->visitedRows = nullptr;
    p->lengthSamples = 0xFFFFFFFFu;
  } else {
    p->visitedRows = static_cast<uint8_t*>(PoolAlloc(static_cast<size_t>(std::max(p->songLength, 1)) * 256));
    if (p->visitedRows == nullptr) return kAudioOutOfMemory;
    result = p->ComputeLength();
    if (result != kAudioOk) return result;
  }
  w.lengthSamples = p->lengthSamples;
  p->codec->subSoundCount = 0;
  // ComputeLength ran the song to its end and changed tempo, speed and channels, so playback has
  // to start from a clean state.
  p->Restart(true);
  return kAudioOk;
}

// ---------------------------------------------------------------- callbacks

AudioResult TrackerClose(AudioCodec* codec) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (p->codec != codec) return kAudioOk;  // open never ran
  // Comes first, while sounds, units and the pool still exist: StopVoice touches all three.
  p->StopAllVoices();
  if (p->formatKind == TrackerFormat::kIt) p->ItClose();
  if (p->mixChannelPool != nullptr) p->mixChannelPool->Release();
  p->mixChannelPool = nullptr;
  if (p->headDsp != nullptr) DestroyDspInstance(p->headDsp);
  p->headDsp = nullptr;
  for (TrackerSample& s : p->samples) {
    if (s.sound != nullptr) s.sound->Release(true);
    s.sound = nullptr;
  }
  if (p->instruments != nullptr) {
    for (int32_t i = 0; i < p->instrumentCount; ++i) {
      for (TrackerSample& s : p->instruments[i].samples) {
        if (s.sound != nullptr) s.sound->Release(true);
        s.sound = nullptr;
      }
      // The instruments live in pool memory, so each is destroyed by hand before the block is
      // freed.
      p->instruments[i].~TrackerInstrument();
    }
    PoolFree(p->instruments);
  }
  p->instruments = nullptr;
  if (p->voices != nullptr) {
    for (int32_t i = 0; i < p->voiceCount; ++i) p->voices[i].~TrackerVoice();
    PoolFree(p->voices);
  }
  p->voices = nullptr;
  if (p->mixChannels != nullptr) {
    for (int32_t i = 0; i < p->mixChannelCount; ++i) p->mixChannels[i].~TrackerMixChannel();
    PoolFree(p->mixChannels);
  }
  p->mixChannels = nullptr;
  if (p->patterns != nullptr) {
    for (int32_t i = 0; i < p->patternSlotCount; ++i) PoolFree(p->patterns[i].cells);
    PoolFree(p->patterns);
  }
  p->patterns = nullptr;
  for (TrackerChannel*& c : p->channels) {
    PoolFree(c);
    c = nullptr;
  }
  PoolFree(p->visitedRows);
  p->visitedRows = nullptr;
  PoolFree(p->waveFormat);
  p->waveFormat = nullptr;
  codec->waveFormats = nullptr;
  p->~TrackerPlayer();
  // Zeroing clears the codec pointer, so a second close stops at the check at the top instead of
  // freeing again.
  std::memset(static_cast<void*>(p), 0, sizeof(TrackerPlayer));
  return kAudioOk;
}

// Fills the buffer tick by tick. What is left of a tick is kept for the next call: 1000 frames at
// 960 per tick use one whole tick and 40 frames of the next, leaving 920. A null buffer advances
// the song without mixing.
AudioResult TrackerRead(AudioCodec* codec, void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (bytesRead != nullptr) *bytesRead = 0;
  if (p->waveFormat == nullptr || p->headDsp == nullptr) return kAudioExhausted;
  const uint32_t frameBytes = p->waveFormat->blockAlign;
  const uint32_t wanted = frameBytes > 0 ? bytes / frameBytes : 0;
  if (p->playing != 0 && p->playbackSpeed.load(std::memory_order_relaxed) != 0.0f) {
    int32_t left = p->samplesLeftInTick;
    uint32_t produced = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t speakerMode = p->system->GetSpeakerModeValue();
    while (produced < wanted) {
      if (left <= 0) {
        // Called without the mixer lock, which StartVoice and StopVoice take themselves for short
        // steps.
        const AudioResult r = p->Update(true);
        if (r != kAudioOk) {
          p->samplesLeftInTick = left;
          return r;
        }
        left = p->samplesPerTick;
      }
      uint32_t chunk = std::min<uint32_t>(static_cast<uint32_t>(left), wanted - produced);
      {
        AudioLockScope mixer(p->system->GetMixerLock());
        if (buffer != nullptr) {
          uint32_t done = 0;
          while (done < chunk) {
            float* block = nullptr;
            int32_t blockChannels = 0;
            // The pull may return fewer frames than asked for and reports the number here, so the
            // loop goes on until the chunk is full.
            uint32_t frames = chunk - done;
            // Each pull gets a new number, and 0 is skipped when the counter wraps.
            if (++p->chunkCounter == 0) p->chunkCounter = 1;
            const AudioResult r =
                p->headDsp->ReadAndMixInputs(&block, &blockChannels, &frames, speakerMode, 2, p->chunkCounter);
            if (r != kAudioOk) {
              p->samplesLeftInTick = left;
              return r;
            }
            uint8_t* at = out + static_cast<size_t>(produced + done) * frameBytes;
            // An idle head, or a block that isn't stereo, yields silence so that the stream keeps
            // its timing.
            if (block == nullptr || blockChannels != 2 || (p->headDsp->flags & kDspNodeIdle) != 0) {
              std::memset(at, 0, static_cast<size_t>(frames) * frameBytes);
            } else if (p->waveFormat->format == kSampleFormatFloat) {
              std::memcpy(at, block, static_cast<size_t>(frames) * frameBytes);
            } else {
              ConvertSamples(at, block, p->waveFormat->format, kSampleFormatFloat, frames * 2, 1, 1, 1.0f);
            }
            done += frames;
          }
        }
      }
      produced += chunk;
      left -= static_cast<int32_t>(chunk);
    }
    p->samplesLeftInTick = left;
  }
  if (bytesRead != nullptr) *bytesRead = bytes;
  return kAudioOk;
}

// Seeks by order or by sample. An order seek restarts the song state and begins at that order's
// first row, with the sample position counting from 0 again. A sample seek has no shortcut: going
// back restarts the song, and going forward runs the ticks in between.
AudioResult TrackerSetPosition(AudioCodec* codec, int32_t, uint32_t position, uint32_t unit) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (p->waveFormat == nullptr) return kAudioExhausted;
  if (unit == kTrackerUnitOrder) {
    if (position >= static_cast<uint32_t>(p->songLength)) return kAudioPositionOutOfRange;
    p->StopAllVoices();
    p->Restart(false);
    p->order = static_cast<int32_t>(position);
    // The first Update takes up the pending order; order is set as well, so a position query
    // before that already gives the new value.
    p->nextOrder = static_cast<int32_t>(position);
    return kAudioOk;
  }
  if (unit != kTimeUnitSamples) return kAudioUnsupported;
  if (position == p->position) return kAudioOk;
  if (position < p->position) {
    p->Restart(false);
    const uint8_t playing = p->playing;
    const uint8_t finished = p->finished;
    p->StopAllVoices();
    p->playing = playing;
    p->finished = finished;
  }
  // Ticks run with their effects but without mixing, so the voices are in the right state on
  // arrival. The seek ends on a whole tick: with 960 samples per tick, position 1000 ends at 1920.
  while (p->position < position) {
    const uint32_t before = p->position;
    const AudioResult r = p->Update(true);
    if (r != kAudioOk) return r;
    if (p->position < before) break;  // the counter wrapped
  }
  // Drops the rest of the tick that was playing, so the next read starts with a fresh one.
  p->samplesLeftInTick = 0;
  return kAudioOk;
}

// The sample length is 0xFFFFFFFF if it wasn't computed on opening. The row count is that of the
// current order's pattern, so it can change as the song plays.
AudioResult TrackerGetLength(AudioCodec* codec, uint32_t* length, uint32_t unit) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (length == nullptr) return kAudioInvalidArgument;
  switch (unit) {
    case kTimeUnitSamples: *length = p->lengthSamples; return kAudioOk;
    case kTrackerUnitOrder: *length = static_cast<uint32_t>(p->songLength); return kAudioOk;
    case kTrackerUnitPattern: *length = static_cast<uint32_t>(p->patternCount); return kAudioOk;
    case kTrackerUnitRow: *length = static_cast<uint32_t>(p->RowsOf(p->order)); return kAudioOk;
    default: return kAudioUnsupported;
  }
}

// The sample position moves by whole ticks as each tick begins, so it can be ahead of the samples
// delivered: after 1000 frames at 960 per tick it reads 1920.
AudioResult TrackerGetPosition(AudioCodec* codec, uint32_t* position, uint32_t unit) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (position == nullptr) return kAudioInvalidArgument;
  switch (unit) {
    case kTimeUnitSamples: *position = p->position; return kAudioOk;
    case kTrackerUnitOrder: *position = static_cast<uint32_t>(p->order); return kAudioOk;
    case kTrackerUnitRow: *position = static_cast<uint32_t>(p->row); return kAudioOk;
    case kTrackerUnitPattern:
      *position = p->order >= 0 && p->order < kTrackerMaxOrders ? p->orderList[p->order] : 0;
      return kAudioOk;
    default: return kAudioUnsupported;
  }
}

AudioResult TrackerSetPlaybackSpeed(AudioCodec* codec, float value) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  // TrackerRead tests this value against 0 to hold the song. Relaxed order is enough because no
  // other data is published along with it.
  p->playbackSpeed.store(value, std::memory_order_relaxed);
  return kAudioOk;
}

AudioResult TrackerSetChannelVolume(AudioCodec* codec, int32_t channel, float volume) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (channel < 0 || channel >= p->channelCount || p->channels[channel] == nullptr) return kAudioInvalidArgument;
  // Limited to 0..1 and kept outside the TrackerChannel, so Restart doesn't reset it.
  p->channelVolume[channel].store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
  return kAudioOk;
}

AudioResult TrackerCountPlayingVoices(AudioCodec* codec, int32_t* count) {
  TrackerPlayer* p = TrackerPlayerOf(codec);
  if (count == nullptr) return kAudioInvalidArgument;
  int32_t n = 0;
  // Counts voices that hold a mixing channel, which they do from StartVoice until StopVoice.
  for (int32_t i = 0; i < p->voiceCount; ++i) n += p->voices[i].mix != nullptr ? 1 : 0;
  *count = n;
  return kAudioOk;
}

// The formats share these callbacks and differ in name, open function and type id. instanceSize
// must cover TrackerPlayer, since TrackerPlayerCreate constructs it in that memory.
AudioCodecDescription MakeTrackerCodecDescription(const char* name,
                                                  AudioResult (*open)(AudioCodec*, uint32_t, void*), int32_t typeId) {
  AudioCodecDescription d;
  d.name = name;
  d.streamByDefault = 1;
  d.timeUnits = kTrackerTimeUnits;
  d.open = open;
  d.close = TrackerClose;
  d.read = TrackerRead;
  d.getLength = TrackerGetLength;
  d.setPosition = TrackerSetPosition;
  d.getPosition = TrackerGetPosition;
  d.controlIntFloat = TrackerSetChannelVolume;
  d.controlFloat = TrackerSetPlaybackSpeed;
  d.controlOut = TrackerCountPlayingVoices;
  d.typeId = typeId;
  d.instanceSize = CodecInstanceBytes<TrackerPlayer>();
  return d;
}

// Volume change for a retriggered note, chosen by x; 0 and 8 leave it as it is. The result isn't
// limited, so the caller has to bring it back into range: volume 2 with x 3 gives -2, and 48 with
// x 15 gives 96.
int32_t TrackerRetriggeredVolume(int32_t volume, int32_t x) {
  switch (x) {
    case 1: return volume - 1;
    case 2: return volume - 2;
    case 3: return volume - 4;
    case 4: return volume - 8;
    case 5: return volume - 16;
    case 6: return volume * 2 / 3;
    case 7: return volume / 2;
    case 9: return volume + 1;
    case 10: return volume + 2;
    case 11: return volume + 4;
    case 12: return volume + 8;
    case 13: return volume + 16;
    case 14: return volume * 3 / 2;
    case 15: return volume * 2;
    default: return volume;
  }
}

}  // namespace orrery

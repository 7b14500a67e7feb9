/*
 * Plays a stream through a voice that goes round a ring of decoded frames, while regular updates
 * turn the voice's ring cursor into a position in the sound and refill what was played. A stream
 * held whole in its ring needs no refills: its voice plays, loops and seeks on the ring directly.
 * After creation the voice is prepared and the channel linked into the list that
 * UpdateStreamChannels walks; a linked channel must be stopped before it is destroyed. Locks nest
 * in the order list, file, stream, mixer. Seeks run in the caller or go to the loader, with a
 * pending flag that keeps updates off the ring meanwhile.
 */
#include "audio/engine/channel/StreamChannel.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundLoader.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

namespace {

constexpr uint32_t kUnboundedLength = 0x7FFFFFFFu;

// Steps back from the embedded link to the channel around it. The node must be the link of a live
// StreamChannel; the list's head is not one.
StreamChannel* StreamOfLink(AudioListNode* node) {
  return reinterpret_cast<StreamChannel*>(reinterpret_cast<char*>(node) - offsetof(StreamChannel, link));
}

bool IsSentence(const AudioSound* s) { return s->sentence != nullptr && s->sentenceCount > 0; }

// The sound's stream record, made (or made again for a sentence whose
// format changed with its entries) when it does not fit the sound.
AudioResult EnsureStream(AudioSound* sound) {
  StreamSound* stream = sound->stream;
  if (stream != nullptr && stream->ring != nullptr && stream->ring->format == sound->format &&
      stream->ring->channels == sound->channels) {
    return kAudioOk;
  }
  // The chunk size is read before Destroy, so that a remade stream keeps the one it had.
  uint32_t chunk = stream != nullptr ? stream->chunk : 0;
  if (chunk == 0) {
    // Frames decoded per step: at 48000 Hz, every 100 ms of kStreamDefaultDecodeMs gives 4800
    // frames. The floor of 1 Hz keeps a zero or negative frequency out of the conversion.
    chunk = static_cast<uint32_t>(std::max(sound->defaultFrequency, 1.0f) * kStreamDefaultDecodeMs / 1000.0f);
  }
  StreamSound::Destroy(stream);
  // Cleared first, so that a failed Create cannot leave the sound pointing at the destroyed
  // stream.
  sound->stream = nullptr;
  AudioResult result = StreamSound::Create(sound, chunk, &sound->stream);
  if (result != kAudioOk) return result;
  // Not pristine, so StreamChannel::Create puts the new stream through Restart before it is
  // played.
  sound->stream->pristine = false;
  return kAudioOk;
}

}  // namespace

// Readies the sound's stream and makes a channel at frame 0. It neither touches the voice nor
// joins the list: PrepareVoice and Link do that. On failure after the argument check, *out is
// null.
AudioResult StreamChannel::Create(AudioChannel* channel, AudioSound* sound, StreamChannel** out) {
  if (channel == nullptr || sound == nullptr || out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  AudioResult result = EnsureStream(sound);
  if (result != kAudioOk) return result;
  StreamSound* stream = sound->stream;
  if (!stream->pristine) {
    // Played before, or its loop settings changed since the ring was
    // filled: from the start again.
    AudioLockScope file(sound->system->GetFileLock());
    result = stream->Restart();
    if (result != kAudioOk) return result;
  }
  stream->pristine = false;
  void* block = GetEnginePool().Alloc(sizeof(StreamChannel), __FILE__, __LINE__, kMemoryTypeChannels, true);
  if (block == nullptr) return kAudioOutOfMemory;
  StreamChannel* c = new (block) StreamChannel();
  ListInit(&c->link);
  c->system = sound->system;
  c->channel = channel;
  c->sound = sound;
  c->stream = stream;
  // The channel works on its own copies of the loop settings. Update counts loopCount down here
  // and leaves the sound's count alone, so that a seek can start from it again.
  c->mode = sound->mode;
  c->loopStart = sound->loopStart;
  c->loopLength = sound->loopLength;
  c->loopCount = sound->loopCount;
  c->fromRing = stream->wholeInRing;
  // The ring holds the stream from its start (a fresh fill, or the first
  // fill made at creation).
  c->position = 0;
  c->subSoundIndex = 0;
  *out = c;
  return kAudioOk;
}

// The object was built by placement new in a pool block, so its destructor is run by hand before
// the block goes back to the same pool. The link is not removed here.
void StreamChannel::Destroy(StreamChannel* c) {
  if (c == nullptr) return;
  c->~StreamChannel();
  GetEnginePool().Free(c, __FILE__, __LINE__);
}

// Points the voice at the ring. No lock is taken, so the caller must keep the mixer from reading
// these fields while they change.
void StreamChannel::PrepareVoice(SoftwareVoice* voice) const {
  voice->source.data = stream->RingData();
  voice->source.format = sound->format;
  voice->source.channels = sound->channels;
  voice->streamCodec = nullptr;
  voice->position = 0;
  voice->looped = false;
  // With the whole stream in the ring, ring frames are sound frames and the voice can carry out
  // the sound's own loop.
  if (fromRing) {
    voice->source.length = sound->length;
    voice->loopMode = mode & kModeLoopBits;
    voice->loopStart = loopStart;
    voice->loopLength = loopLength;
    voice->loopCount = loopCount;
  } else {
    // Otherwise the voice circles the whole ring for ever, whatever the sound's loop is. The
    // sound's loops and its end are then worked out in Update, as the voice cannot see them.
    voice->source.length = stream->ringLength;
    voice->loopMode = kModeLoopNormal;
    voice->loopStart = 0;
    voice->loopLength = stream->ringLength;
    voice->loopCount = -1;
  }
}

void StreamChannel::Link() {
  AudioLockScope scope(system->GetStreamListLock());
  ListAppend(system->GetStreamChannels(), &link);
}

void StreamChannel::PauseVoice(bool paused) {
  AudioLockScope mixer(system->GetMixerLock());
  if (channel->voice != nullptr) channel->voice->paused = paused;
}

// Takes the channel out of play in three steps: refuse new seeks, drop the loader's seek, then
// mark and unlink. Forget runs with no lock held, because a loader's seek it may wait for needs
// the file and stream locks itself.
AudioResult StreamChannel::Stop() {
  stopRequested.store(true);
  // A seek the loader holds for this channel is dropped (or waited for)
  // before the channel goes.
  if (sound->loaderRecord != nullptr) SoundLoader::Forget(sound);
  {
    // An update holds the file lock throughout, refills included, so taking it here waits for one
    // in progress. It is released before the list's lock is taken: a pass holds the list first and
    // then asks for the file lock, and the opposite order could deadlock.
    AudioLockScope file(system->GetFileLock());
    AudioLockScope scope(&stream->lock);
    flags |= kStreamChannelStopped;
  }
  // A pass of the streaming thread holds the list's lock for its whole
  // walk: once the channel is off the list, no pass reaches it.
  {
    AudioLockScope scope(system->GetStreamListLock());
    ListRemove(&link);
    ListInit(&link);
  }
  return kAudioOk;
}

// One pass of the streaming work: reads the voice's cursor, advances the position through the
// sound's loops, detects the end, then refills the ring chunk by chunk. Once finished is set,
// later passes do nothing until a seek clears it.
AudioResult StreamChannel::Update() {
  AudioLockScope file(system->GetFileLock());
  AudioLockScope scope(&stream->lock);
  if ((flags & kStreamChannelSeekPending) != 0) {
    // The loader waits for this before it seeks.
    seekAcknowledged.store(true);
    return kAudioNotReady;
  }
  const int32_t state = sound->openState;
  if (state != kAudioSoundReady && state != kAudioSoundPlayableWhileOpening) return kAudioNotReady;
  if ((flags & kStreamChannelStopped) != 0 || finished) return kAudioOk;
  bool busy = false;
  uint32_t cursor = 0;
  {
    AudioLockScope mixer(system->GetMixerLock());
    SoftwareVoice* voice = channel->voice;
    busy = voice != nullptr && voice->playing && !voice->finished;
    cursor = voice != nullptr ? voice->Frame() : 0;
  }
  if (!busy) {
    finished = true;
    sound->stateFlags |= kSoundStreamEnded;
    return kAudioOk;
  }
  if (fromRing) {
    position = cursor;
    return kAudioOk;
  }
  // The position first, so that the refill below sees what was played up
  // to now.
  int64_t delta = static_cast<int64_t>(cursor) - static_cast<int64_t>(lastCursor);
  // A smaller cursor means the voice wrapped: in a ring of 8192 frames, going from 8000 to 100
  // gives -7900 + 8192 = 292 frames played. A full turn between two passes would not be noticed,
  // so passes must come more often than that.
  if (delta < 0) delta += stream->ringLength;
  if (delta < 0) delta = 0;
  const bool endless = sound->length == 0xFFFFFFFFu || sound->length == kUnboundedLength;
  if (!endless && loopLength > sound->length) loopLength = sound->length;
  // A loop region that read nothing ended the stream: no more loops.
  const bool loops = LoopsLeft() && !stream->loopRegionEmpty.load(std::memory_order_relaxed);
  // Where the position next has to turn back or stop: the loop's end while loops are left,
  // otherwise the sound's end. An endless sound that does not loop has no such point and skips the
  // walk below.
  const uint64_t end = loops ? static_cast<uint64_t>(loopStart) + loopLength : sound->length;
  uint64_t at = static_cast<uint64_t>(position) + static_cast<uint64_t>(delta);
  while (at >= end && !(endless && !loops)) {
    if (loops && LoopsLeft()) {
      // With a loop at 1000 of 4000 frames, position 4900 plus 300 played gives 5200, past the end
      // at 5000, and becomes 1200. A negative count is not counted down.
      at -= loopLength;
      if (loopCount > 0) --loopCount;
      // The last loop is used up, so end no longer applies; the next pass works it out from the
      // sound's length.
      if (!LoopsLeft()) break;
    } else {
      // Reaching the length is not enough to end: without kSoundStreamFinished the voice plays on,
      // and the next pass checks again.
      if ((sound->stateFlags & kSoundStreamFinished) != 0) {
        at = sound->length;
        PauseVoice(true);
        {
          AudioLockScope mixer(system->GetMixerLock());
          if (channel->voice != nullptr) channel->voice->finished = true;
        }
        finished = true;
      }
      break;
    }
  }
  position = static_cast<uint32_t>(std::min<uint64_t>(at, 0xFFFFFFFFu));
  playedTotal += static_cast<uint32_t>(delta);
  lastCursor = cursor;
  if (finished) return kAudioOk;
  // The refill: the counters wrap, so both orders are looked at.
  const uint32_t chunk = stream->chunk;
  // decodedTotal counts only frames refilled since the first full ring, so it trails playedTotal.
  // With 10000 played, 0 refilled and a chunk of 4000, two refills run and 2000 frames wait. A
  // refill needs a whole played chunk, so it overwrites only frames already heard. The second case
  // is playedTotal having wrapped past zero before decodedTotal did.
  while ((flags & kStreamChannelStopped) == 0 &&
         ((decodedTotal < playedTotal && playedTotal - decodedTotal >= chunk) ||
          (playedTotal != 0 && playedTotal < decodedTotal && decodedTotal - playedTotal >= chunk))) {
    // A refill stops at the ring's end: with 10000 frames and a chunk of 4000, the writes are
    // 4000, 4000 and 2000, and then start at 0 again.
    const uint32_t n = std::min(chunk, stream->ringLength - writeOffset);
    const uint32_t offset = writeOffset;
    // The stream lock is dropped while decoding, so that position queries need not wait for it.
    // The file lock stays held and keeps other passes and direct seeks off the stream.
    stream->lock.Leave();
    uint32_t produced = 0;
    AudioResult result = stream->Fill(offset, n, &produced, false);
    stream->lock.Enter();
    // End of data is no error: the write offset still moves on by the full n. Any other result
    // pauses the voice, fails the sound and is kept in stream->error for GetPosition.
    if (result != kAudioOk && result != kAudioEndOfData && result != kAudioEndOfFile) {
      PauseVoice(true);
      stream->error = result;
      sound->openState = kAudioSoundFailed;
      finished = true;
      return result;
    }
    writeOffset = (writeOffset + n) % stream->ringLength;
    decodedTotal += n;
  }
  subSoundIndex = stream->sentenceIndex;
  return kAudioOk;
}

// Converts the value to frames, then takes one of three ways: move the voice inside a whole ring,
// queue the seek for a non-blocking sound, or pause, reposition and refill the ring here. The
// loader comes back through the last way with fromLoader set.
AudioResult StreamChannel::SetPosition(uint32_t value, uint32_t unit, bool fromLoader) {
  // The loader asks too: the stop is read from its atomic twin.
  if (stopRequested.load()) return kAudioInvalidHandle;
  if (stream == nullptr) return kAudioInvalidArgument;
  // Returning here also protects pausedBeforeSeek: the first seek has paused the voice already,
  // and saving that state again would leave it paused for good.
  if (sound->openState == kAudioSoundSeeking && !fromLoader) {
    // A seek queued while another waits goes behind it.
    return SoundLoader::QueueSeek(sound, this, value, unit);
  }
  uint32_t samples = 0;
  switch (unit) {
    case kTimeUnitMilliseconds:
      // 1500 ms at 48000 Hz gives frame 72000.
      samples = static_cast<uint32_t>(static_cast<double>(value) * sound->defaultFrequency / 1000.0);
      break;
    case kTimeUnitSamples:
      samples = value;
      break;
    case kTimeUnitPcmBytes:
      samples = static_cast<uint32_t>(
          SamplesForBytes(sound->format, value, static_cast<uint32_t>(std::max(sound->channels, 1))));
      break;
    case kTimeUnitSentenceEntry: {
      if (!IsSentence(sound)) return kAudioInvalidArgument;
      if (value >= static_cast<uint32_t>(sound->sentenceCount)) return kAudioPositionOutOfRange;
      uint64_t start = 0;
      // An entry starts where the entries before it end: with lengths 1000, 2000 and 500, entry 2
      // starts at frame 3000.
      for (uint32_t i = 0; i < value; ++i) start += sound->sentence[i].length;
      samples = static_cast<uint32_t>(std::min<uint64_t>(start, 0xFFFFFFFFu));
      break;
    }
    default:
      return kAudioUnsupported;
  }
  const bool endless = sound->length == 0xFFFFFFFFu || sound->length == kUnboundedLength;
  if (!endless && samples >= sound->length) return kAudioPositionOutOfRange;
  if (fromRing) {
    AudioLockScope scope(&stream->lock);
    {
      AudioLockScope mixer(system->GetMixerLock());
      if (channel->voice != nullptr) {
        // The frame goes into the upper half of the 32.32 position, with a fraction of zero.
        // Position and lastCursor below must match it.
        channel->voice->position = static_cast<uint64_t>(samples) << 32;
        channel->voice->looped = false;
        channel->voice->finished = false;
      }
    }
    position = samples;
    lastCursor = samples;
    return kAudioOk;
  }
  if ((sound->mode & kModeNonBlocking) != 0 && !fromLoader) {
    {
      AudioLockScope scope(&stream->lock);
      // The flag is raised and the old acknowledgement cleared under one lock, so an
      // acknowledgement seen afterwards comes from an update that saw this seek.
      flags |= kStreamChannelSeekPending;
      seekAcknowledged.store(false);
      {
        AudioLockScope mixer(system->GetMixerLock());
        pausedBeforeSeek = channel->voice != nullptr && channel->voice->paused;
      }
      sound->openState = kAudioSoundSeeking;
    }
    PauseVoice(true);
    return SoundLoader::QueueSeek(sound, this, samples, kTimeUnitSamples);
  }
  AudioLockScope file(system->GetFileLock());
  bool wasPaused = false;
  {
    AudioLockScope mixer(system->GetMixerLock());
    if (channel->voice != nullptr) {
      wasPaused = channel->voice->paused;
      // Paused so that the mixer does not play the ring while its contents are replaced.
      channel->voice->paused = true;
    }
  }
  AudioResult result = stream->SetPosition(samples, kTimeUnitSamples);
  if (result == kAudioOk) {
    {
      AudioLockScope scope(&stream->lock);
      {
        AudioLockScope mixer(system->GetMixerLock());
        if (channel->voice != nullptr) {
          // The ring is refilled from its start, so the voice goes to frame 0 and the counters
          // restart, while position holds the place in the sound: after a seek to 72000 the cursor
          // is 0 and position is 72000.
          channel->voice->position = 0;
          channel->voice->looped = false;
          channel->voice->finished = false;
        }
      }
      writeOffset = 0;
      decodedTotal = 0;
      playedTotal = 0;
      lastCursor = 0;
      position = samples;
      finished = false;
      loopCount = sound->loopCount;
      stream->loopsRemaining = loopCount;
    }
    uint32_t produced = 0;
    // Fills the whole ring without the stream lock; the file lock still keeps updates out.
    // Reaching the end here just means that less than a ring was left.
    result = stream->Fill(0, stream->ringLength, &produced, false);
    if (result == kAudioEndOfFile || result == kAudioEndOfData) result = kAudioOk;
    AudioLockScope scope(&stream->lock);
    subSoundIndex = stream->sentenceIndex;
  }
  // A loader's seek leaves the pause to FinishLoaderSeek.
  if (!fromLoader) PauseVoice(wasPaused);
  return result;
}

// Reports the position as of the last update or seek, not the voice's cursor at this moment, so it
// moves in steps.
AudioResult StreamChannel::GetPosition(uint32_t* value, uint32_t unit) {
  if (value == nullptr || stream == nullptr) return kAudioInvalidArgument;
  if (sound->openState == kAudioSoundSeeking) return kAudioNotReady;
  uint32_t at = 0;
  {
    AudioLockScope scope(&stream->lock);
    at = position;
    // A refill that failed is what later queries report.
    if (stream->error != kAudioOk) {
      *value = at;
      return stream->error;
    }
  }
  const uint32_t channels = static_cast<uint32_t>(std::max(sound->channels, 1));
  // Sentence-relative units measure inside the entry that holds the
  // position.
  int32_t entry = 0;
  uint32_t inEntry = at;
  if (IsSentence(sound)) {
    uint64_t start = 0;
    for (int32_t i = 0; i < sound->sentenceCount; ++i) {
      const uint64_t length = sound->sentence[i].length;
      // With entries of 1000 and 2000 frames, position 2500 lies in entry 1 at frame 1500. The
      // last entry also takes positions beyond the total.
      if (at < start + length || i + 1 == sound->sentenceCount) {
        entry = i;
        inEntry = static_cast<uint32_t>(at - std::min<uint64_t>(start, at));
        break;
      }
      start += length;
    }
  }
  // A sound without a usable frequency counts as 1 Hz, which avoids a division by zero.
  const double rate = sound->defaultFrequency > 0.0f ? sound->defaultFrequency : 1.0;
  switch (unit) {
    case kTimeUnitMilliseconds:
      *value = static_cast<uint32_t>(static_cast<double>(at) / rate * 1000.0);
      return kAudioOk;
    case kTimeUnitSamples:
      *value = at;
      return kAudioOk;
    case kTimeUnitPcmBytes:
      *value = static_cast<uint32_t>(BytesForSamples(sound->format, at, channels));
      return kAudioOk;
    case kTimeUnitSentenceEntry:
      *value = static_cast<uint32_t>(entry);
      return kAudioOk;
    case kTimeUnitSentenceSubSound:
      *value = IsSentence(sound) ? static_cast<uint32_t>(sound->sentence[entry].index) : 0;
      return kAudioOk;
    case kTimeUnitSentenceMs:
    case kTimeUnitSentenceSamples:
    case kTimeUnitSentenceBytes:
      if (!IsSentence(sound)) return kAudioInvalidArgument;
      if (unit == kTimeUnitSentenceMs) {
        *value = static_cast<uint32_t>(static_cast<double>(inEntry) / rate * 1000.0);
      } else if (unit == kTimeUnitSentenceSamples) {
        *value = inEntry;
      } else {
        *value = static_cast<uint32_t>(BytesForSamples(sound->format, inEntry, channels));
      }
      return kAudioOk;
    default:
      return kAudioUnsupported;
  }
}

// Ends a queued seek: updates may touch the ring again, and the voice gets back the pause state it
// had when the seek was queued.
void StreamChannel::FinishLoaderSeek() {
  AudioLockScope scope(&stream->lock);
  flags &= ~kStreamChannelSeekPending;
  PauseVoice(pausedBeforeSeek);
}

// The stream's loopsRemaining is set together with the channel's count, so that decoding and
// position tracking start from the same number.
AudioResult StreamChannel::SetLoopCount(int32_t count) {
  AudioLockScope scope(&stream->lock);
  loopCount = count;
  stream->loopsRemaining = count;
  return kAudioOk;
}

AudioResult StreamChannel::SetLoopPoints(uint32_t start, uint32_t length) {
  AudioLockScope scope(&stream->lock);
  loopStart = start;
  loopLength = length;
  sound->loopStart = start;
  sound->loopLength = length;
  // Only a whole ring has the voice doing the sound's loop. Otherwise its loop is the ring itself
  // and must stay as it is.
  if (fromRing) {
    AudioLockScope mixer(system->GetMixerLock());
    if (channel->voice != nullptr) {
      channel->voice->loopStart = start;
      channel->voice->loopLength = length;
    }
  }
  return kAudioOk;
}

// Changes the loop bits alone; without one of them the call does nothing. If several are given,
// off wins over normal, and normal over back and forth.
AudioResult StreamChannel::SetMode(uint32_t bits) {
  if ((bits & kModeLoopBits) == 0) return kAudioOk;
  const uint32_t loop = (bits & kModeLoopOff) != 0      ? kModeLoopOff
                        : (bits & kModeLoopNormal) != 0 ? kModeLoopNormal
                                                        : kModeLoopBidi;
  AudioLockScope scope(&stream->lock);
  mode = (mode & ~kModeLoopBits) | loop;
  sound->mode = (sound->mode & ~kModeLoopBits) | loop;
  if (fromRing) {
    AudioLockScope mixer(system->GetMixerLock());
    if (channel->voice != nullptr) channel->voice->loopMode = loop;
  }
  return kAudioOk;
}

void UpdateStreamChannels(AudioListNode* head) {
  // The next link is read after Update returns, so Update must not unlink its channel. Its result
  // is dropped here; a failed refill stays in the stream's error.
  for (AudioListNode* n = head->next; n != head; n = n->next) StreamOfLink(n)->Update();
}

}  // namespace orrery

/*
 * Decodes a streamed sound into a ring of two chunks and keeps its position, its loops and its
 * walk through a sentence of sub-sounds. Create makes the ring, InitialFill or Restart fills it
 * from the start, and later Fill calls go to FillItem for a single stream or to FillSentence for a
 * sentence. Both reach the data through StreamDecodeItem and StreamSeekItem. The sound's
 * readCursor carries the decode position from one fill to the next, and once kSoundStreamFinished
 * is set, Fill writes silence until a seek clears it.
 */
#include "audio/engine/sound/StreamSound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

constexpr uint32_t kUnboundedLength = 0x7FFFFFFFu;

// Without a known length FillItem decodes until the codec reports the end, and SetPosition skips
// its range check.
bool KnownLength(const AudioSound* item) {
  return item->length != 0xFFFFFFFFu && item->length != kUnboundedLength;
}

bool IsSampleItem(const AudioSound* item) {
  return !item->IsStream() && item->sample != nullptr && item->sample->data != nullptr;
}

// Request priorities belong to user files, so the kind is checked before the cast and other items
// are left alone.
void SetReadPriority(AudioSound* item, int32_t priority) {
  if (item->codec == nullptr || item->codec->file == nullptr) return;
  if (item->codec->file->GetKind() != kAudioFileKindUser) return;
  static_cast<AudioUserFile*>(item->codec->file)->SetRequestPriority(priority);
}

}  // namespace

// Frames come from memory for a sample item and from the codec otherwise. Either way readCursor
// moves on by the frames produced, which FillItem relies on to find the end.
AudioResult StreamDecodeItem(AudioSound* item, uint8_t* destination, uint32_t frames, uint32_t* produced) {
  *produced = 0;
  if (frames == 0) return kAudioOk;
  if (IsSampleItem(item)) {
    // StreamSeekItem stores a sample's frame unchecked, so the cursor is clamped here; past the
    // end, the subtraction below would wrap around.
    const uint32_t at = std::min(item->readCursor, item->sample->lengthSamples);
    const uint32_t n = std::min(frames, item->sample->lengthSamples - at);
    const uint64_t frameBytes = BytesForSamples(item->format, 1, static_cast<uint32_t>(item->channels));
    std::memcpy(destination, static_cast<const uint8_t*>(item->sample->data) + at * frameBytes, n * frameBytes);
    item->readCursor = at + n;
    *produced = n;
    // With 1000 frames, the cursor at 900 and 256 wanted, 100 are copied and the end is reported.
    // A request that stops exactly at frame 1000 returns kAudioOk, so callers also compare the
    // cursor with the length.
    return n < frames ? kAudioEndOfFile : kAudioOk;
  }
  if (item->codec == nullptr) return kAudioNotFound;
  const uint64_t bytes = BytesForSamples(item->format, frames, static_cast<uint32_t>(item->channels));
  // The codec takes a 32-bit byte count, so a larger request must stop before the casts below.
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return kAudioEndOfFile;
  uint32_t got = 0;
  // Kept from before the read, because the cursor is set from this value afterwards, whatever the
  // read itself did to it.
  const uint32_t before = item->readCursor;
  AudioResult result = kAudioOk;
  if (item->userRead == nullptr && !item->IsRaw() && item->codec->file != nullptr) {
    // The whole request in one read: the file hands whole blocks straight
    // into the ring instead of 16 KB pieces through its buffer.
    item->stateFlags |= kSoundReading;
    result = item->codec->Read(destination, static_cast<uint32_t>(bytes), &got);
    item->stateFlags &= ~kSoundReading;
  } else {
    result = item->ReadData(destination, static_cast<uint32_t>(bytes), &got);
  }
  *produced = std::min<uint32_t>(item->SamplesOf(got), frames);
  // The read position follows what was decoded, also for endless streams
  // whose length does not bound it.
  item->readCursor = before + *produced;
  return result;
}

// Clears the item's finished flag first, so that a stream which had ended decodes again. A sample
// just gets a new cursor, with the range left to StreamDecodeItem.
AudioResult StreamSeekItem(AudioSound* item, uint32_t frame) {
  item->stateFlags &= ~kSoundStreamFinished;
  if (IsSampleItem(item) || item->codec == nullptr) {
    item->readCursor = frame;
    return kAudioOk;
  }
  return item->SeekData(frame);
}

// The caller gets the record through out, which stays null on failure. A chunk of 100 frames grows
// to 256 and gives a ring of 512 frames, which is 2048 bytes in 16-bit stereo.
AudioResult StreamSound::Create(AudioSound* sound, uint32_t chunkFrames, StreamSound** out) {
  if (sound == nullptr || out == nullptr || sound->system == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  SoftwareOutput* output = sound->system->GetSoftwareOutput();
  if (output == nullptr) return kAudioNotInThisConfiguration;
  const uint32_t frameBytes =
      static_cast<uint32_t>(BytesForSamples(sound->format, 1, static_cast<uint32_t>(std::max(sound->channels, 1))));
  if (frameBytes == 0 || !IsPcmSampleFormat(sound->format)) return kAudioUnsupported;
  chunkFrames = std::max(chunkFrames, kStreamMinimumChunk);
  // Rings stay far below what a 32-bit byte count holds.
  if (static_cast<uint64_t>(chunkFrames) * 2 * frameBytes > 0x10000000ull) return kAudioInvalidArgument;
  void* block = GetEnginePool().Alloc(sizeof(StreamSound), __FILE__, __LINE__, kMemoryTypeSounds, true);
  if (block == nullptr) return kAudioOutOfMemory;
  StreamSound* stream = new (block) StreamSound();
  stream->sound = sound;
  stream->chunk = chunkFrames;
  stream->ringLength = chunkFrames * 2;
  stream->frameBytes = frameBytes;
  stream->loopsRemaining = sound->loopCount;
  AudioWaveFormat wave;
  wave.format = sound->format;
  wave.channels = sound->channels;
  wave.lengthSamples = stream->ringLength;
  wave.rate = static_cast<int32_t>(sound->defaultFrequency);
  AudioResult result = output->CreateSample(kSampleModeStream, &wave, &stream->ring);
  // Destroy copes with a record whose ring was not made.
  if (result != kAudioOk) {
    Destroy(stream);
    return result;
  }
  *out = stream;
  return kAudioOk;
}

// The record was built by placement new in pool memory, so the destructor is called by hand before
// the block goes back to the pool.
void StreamSound::Destroy(StreamSound* stream) {
  if (stream == nullptr) return;
  if (stream->ring != nullptr) SoftwareOutput::ReleaseSample(stream->ring);
  stream->ring = nullptr;
  stream->~StreamSound();
  GetEnginePool().Free(stream, __FILE__, __LINE__);
}

uint8_t* StreamSound::RingData() const { return ring != nullptr ? static_cast<uint8_t*>(ring->data) : nullptr; }

// A negative loopsRemaining is not counted down by the fills and so loops without end; 0 means the
// rest plays straight through. An empty loop region does not loop.
bool StreamSound::Looping() const {
  return (sound->mode & (kModeLoopNormal | kModeLoopBidi)) != 0 && loopsRemaining != 0 && sound->loopLength > 0;
}

AudioResult StreamSound::SetLoopCount(int32_t count) {
  const int32_t state = sound->openState;
  if (state != kAudioSoundReady && state != kAudioSoundPlayableWhileOpening) return kAudioNotReady;
  AudioLockScope scope(&lock);
  sound->loopCount = count;
  loopsRemaining = count;
  // The ring was filled under the old count, so it no longer stands for the first fill of the
  // current settings.
  pristine = false;
  return kAudioOk;
}

// Reports where the latest decode step began, or the target of the last seek, not what is being
// heard. At 44100 Hz, frame 22050 reads as 500 ms.
AudioResult StreamSound::GetPosition(uint32_t* value, uint32_t unit) {
  const int32_t state = sound->openState;
  if (state != kAudioSoundReady && state != kAudioSoundPlayableWhileOpening) return kAudioNotReady;
  if (value == nullptr) return kAudioInvalidArgument;
  AudioLockScope scope(&lock);
  switch (unit) {
    case kTimeUnitSamples:
      *value = lastPosition;
      return kAudioOk;
    case kTimeUnitMilliseconds:
      *value = sound->defaultFrequency > 0.0f
                   ? static_cast<uint32_t>(static_cast<double>(lastPosition) * 1000.0 / sound->defaultFrequency)
                   : 0;
      return kAudioOk;
    case kTimeUnitSentenceIndex:
      *value = static_cast<uint32_t>(sentenceIndex);
      return kAudioOk;
    case kTimeUnitPcmBytes:
      return kAudioOk;
    default:
      return sound->codec != nullptr ? sound->codec->GetPosition(value, unit) : kAudioUnsupported;
  }
}

// Skips entries whose slot is out of range or holds no sub-sound. NextEntry(i) == i therefore
// tests whether entry i itself can play.
int32_t StreamSound::NextEntry(int32_t from) const {
  for (int32_t i = std::max(from, 0); i < sound->sentenceCount; ++i) {
    const int32_t slot = sound->sentence[i].index;
    if (slot >= 0 && slot < sound->subSoundCount && sound->subSounds[slot] != nullptr) return i;
  }
  return -1;
}

// Entries without a sub-sound count as well, just as in SetPosition's search, so both agree on
// where an entry begins.
uint32_t StreamSound::EntryStart(int32_t entry) const {
  uint64_t start = 0;
  for (int32_t i = 0; i < entry && i < sound->sentenceCount; ++i) start += sound->sentence[i].length;
  return static_cast<uint32_t>(std::min<uint64_t>(start, 0xFFFFFFFFu));
}

// The finished flags are cleared before the seek is tried, so they stay cleared even when it
// fails. Both branches move the item first and then record the position under the lock.
AudioResult StreamSound::SetPosition(uint32_t position, uint32_t unit) {
  AudioSound* s = sound;
  if (unit == kTimeUnitSamples) {
    const bool loopOff = (s->mode & kModeLoopOff) != 0 || (s->mode & (kModeLoopNormal | kModeLoopBidi)) == 0;
    // A looping stream cannot be positioned at or past its loop end: with loopStart 1000 and
    // loopLength 500, frame 1500 is refused even if the sound is longer.
    const uint64_t end = loopOff ? static_cast<uint64_t>(s->length) : static_cast<uint64_t>(s->loopStart) + s->loopLength;
    if (KnownLength(s) && position >= end) return kAudioPositionOutOfRange;
  }
  uint32_t samples = position;
  if (unit != kTimeUnitSamples && !s->ToSamples(position, unit, &samples)) return kAudioUnsupported;
  s->stateFlags &= ~(kSoundStreamFinished | kSoundStreamEnded);
  if (s->parent != nullptr) s->parent->stateFlags &= ~(kSoundStreamFinished | kSoundStreamEnded);
  loopRegionEmpty.store(false, std::memory_order_relaxed);
  if (s->sentence != nullptr && s->sentenceCount > 0) {
    // The entry whose range holds the position becomes current.
    uint64_t start = 0;
    int32_t found = -1;
    for (int32_t i = 0; i < s->sentenceCount; ++i) {
      const uint64_t length = s->sentence[i].length;
      // With entries of 1000 and 500 frames, position 1200 picks the second entry, and its
      // sub-sound is moved to frame 200.
      if (NextEntry(i) == i && samples >= start && samples < start + length) {
        found = i;
        break;
      }
      start += length;
    }
    if (found < 0) return kAudioPositionOutOfRange;
    AudioSound* item = s->subSounds[s->sentence[found].index];
    AudioResult result = StreamSeekItem(item, samples - static_cast<uint32_t>(start));
    if (result != kAudioOk) return result;
    // Taken after the seek, in keeping with the order that puts the file lock first. A failed seek
    // leaves sentenceIndex as it was.
    AudioLockScope scope(&lock);
    sentenceIndex = found;
  } else {
    AudioFile* file = s->codec != nullptr ? s->codec->file : nullptr;
    // A file that cannot seek accepts position 0 as long as lastPosition is still 0, and then
    // nothing is moved.
    if (file != nullptr && !file->IsSeekable()) {
      if (samples != 0 || lastPosition != 0) return kAudioCannotSeek;
      return kAudioOk;
    }
    AudioResult result = StreamSeekItem(s, samples);
    if (result != kAudioOk) return result;
  }
  AudioLockScope scope(&lock);
  s->readCursor = samples;
  lastPosition = samples;
  return kAudioOk;
}

// Each round decodes one unbroken run, limited by the frames wanted, the ring's end and the item's
// end or loop end. The caller's offset and produced are advanced as it goes, so frames decoded
// before an error still count.
AudioResult StreamSound::FillItem(AudioSound* item, uint32_t* offset, uint32_t wanted, uint32_t* produced,
                                  bool singlePass) {
  uint8_t* data = RingData();
  AudioResult result = kAudioOk;
  // The item loops by its own settings only when it is the stream itself.
  const bool own = item == sound;
  // Set by a wrap to the loop start, cleared by the first frame read after
  // it: a loop region that yields nothing (it lies past the decodable data,
  // as an estimated length allows) would otherwise wrap for ever.
  bool wrappedEmpty = false;
  while (*produced < wanted) {
    const bool looping = own && !singlePass && Looping();
    uint64_t end = 0xFFFFFFFFFFFFFFFFull;
    // With loopStart 1000, loopLength 500, length 2000 and one loop left, frames 0 to 1499 are
    // decoded, then 1000 to 1999: once the loops are spent, the end moves from the loop end to the
    // length.
    if (looping) {
      end = static_cast<uint64_t>(item->loopStart) + item->loopLength;
    } else if (KnownLength(item)) {
      end = item->length;
    }
    const uint32_t position = item->readCursor;
    // The decoder writes to one contiguous block, so a run stops at the ring's end. In a ring of
    // 512, 256 frames from offset 400 become a run of 112 and one of 144 from offset 0.
    uint32_t request = std::min(wanted - *produced, ringLength - *offset);
    bool atEnd = position >= end;
    if (!atEnd) request = static_cast<uint32_t>(std::min<uint64_t>(request, end - position));
    uint32_t got = 0;
    if (!atEnd) {
      // For a sentence entry the item's cursor counts within the sub-sound, so FillSentence
      // records the stream's position instead.
      if (own) lastPosition = position;
      result = StreamDecodeItem(item, data + static_cast<size_t>(*offset) * frameBytes, request, &got);
      if (result != kAudioOk && result != kAudioEndOfData && result != kAudioEndOfFile) return result;
      // Also replaces the loop-wrap priority once the read that followed a wrap has returned.
      SetReadPriority(item, kAudioRequestPriorityRefill);
      *produced += got;
      *offset = (*offset + got) % ringLength;
      if (got > 0) wrappedEmpty = false;
      atEnd = item->readCursor >= end || result == kAudioEndOfFile || result == kAudioEndOfData;
      // No frames and no end reported: leave rather than spin, and let Fill write silence for the
      // rest.
      if (result == kAudioOk && got == 0 && request > 0) break;
    }
    if (!atEnd) {
      if (got == 0) break;
      continue;
    }
    // The stream is not marked finished here: either just one sentence entry has ended, or the
    // ring holds the whole stream and loops by itself.
    if (singlePass) return kAudioEndOfFile;
    if (looping && wrappedEmpty) {
      // Nothing at the loop start: the stream ends here, as a stream
      // without a loop ends at its data's end.
      result = kAudioEndOfFile;
      loopRegionEmpty.store(true, std::memory_order_relaxed);
    } else if (looping) {
      if (KnownLength(item)) SetReadPriority(item, kAudioRequestPriorityLoopWrap);
      AudioResult seek = StreamSeekItem(item, item->loopStart);
      if (seek != kAudioOk) return seek;
      // A wrap spends one loop; a negative count stays as it is and loops for ever.
      if (loopsRemaining > 0) --loopsRemaining;
      result = kAudioOk;
      wrappedEmpty = true;
      continue;
    }
    // The result may still be kAudioOk here, when the last read stopped exactly at the length, so
    // the flag is what tells that the stream has ended.
    item->stateFlags |= kSoundStreamFinished;
    if (item->parent != nullptr) item->parent->stateFlags |= kSoundStreamFinished;
    if (KnownLength(item)) item->readCursor = item->length;
    break;
  }
  return result;
}

// Plays the entries one after another. The stream's readCursor counts frames across the whole
// sentence, while each sub-sound keeps a cursor of its own, so both have to be moved together at
// every change of entry.
AudioResult StreamSound::FillSentence(uint32_t* offset, uint32_t wanted, uint32_t* produced) {
  AudioSound* s = sound;
  // This also guarantees that the search from entry 0 in the loop below finds an entry to index
  // with.
  if (NextEntry(0) < 0) return kAudioNoPlayableSubSounds;
  AudioResult result = kAudioOk;
  int32_t entry = NextEntry(sentenceIndex);
  while (*produced < wanted) {
    if (entry < 0) {
      // Past the last entry: a looping sentence starts over.
      if (Looping()) {
        entry = NextEntry(0);
        if (loopsRemaining > 0) --loopsRemaining;
        s->readCursor = 0;
        AudioResult seek = StreamSeekItem(s->subSounds[s->sentence[entry].index], 0);
        if (seek != kAudioOk) return seek;
      } else {
        sentenceIndex = std::max(s->sentenceCount - 1, 0);
        s->stateFlags |= kSoundStreamFinished;
        if (s->parent != nullptr) s->parent->stateFlags |= kSoundStreamFinished;
        return kAudioEndOfFile;
      }
    }
    sentenceIndex = entry;
    AudioSound* item = s->subSounds[s->sentence[entry].index];
    const bool looping = Looping();
    const uint64_t end = looping ? static_cast<uint64_t>(s->loopStart) + s->loopLength : s->length;
    const uint32_t position = s->readCursor;
    if (position >= end) {
      if (looping) {
        // SetPosition finds the entry that holds the loop start and moves its sub-sound there, so
        // the entry is read back from sentenceIndex.
        AudioResult seek = SetPosition(s->loopStart, kTimeUnitSamples);
        if (seek != kAudioOk) return seek;
        if (loopsRemaining > 0) --loopsRemaining;
        entry = sentenceIndex;
        continue;
      }
      s->stateFlags |= kSoundStreamFinished;
      return kAudioEndOfFile;
    }
    const uint32_t request = static_cast<uint32_t>(std::min<uint64_t>(wanted - *produced, end - position));
    uint32_t got = 0;
    lastPosition = position;
    // In a single pass an ended entry comes back as kAudioEndOfFile, even when the request stopped
    // exactly at its last frame, and the sub-sound's own loop settings are ignored.
    result = FillItem(item, offset, request, &got, true);
    *produced += got;
    s->readCursor = position + got;
    if (result == kAudioEndOfFile || result == kAudioEndOfData) {
      // The entry is done: the next one with a sub-sound starts at its
      // beginning.
      entry = NextEntry(entry + 1);
      if (entry >= 0) {
        AudioSound* next = s->subSounds[s->sentence[entry].index];
        AudioResult seek = StreamSeekItem(next, 0);
        if (seek != kAudioOk) return seek;
        // The cursor goes to the entry's nominal start, not to the sum of what was decoded. If an
        // entry of 1000 frames yields 990, the next one still starts at 1000 and positions stay in
        // step with the sentence.
        s->readCursor = EntryStart(entry);
      }
      // The end of an entry is not the end of the stream.
      result = kAudioOk;
      continue;
    }
    if (result != kAudioOk) return result;
    if (got == 0) break;
  }
  return result;
}

// A finished stream is not decoded at all: the request becomes silence with 0 produced and
// kAudioOk. A sentence takes no notice of singlePass.
AudioResult StreamSound::Fill(uint32_t offset, uint32_t wanted, uint32_t* producedOut, bool singlePass) {
  uint32_t produced = 0;
  AudioResult result = kAudioOk;
  uint8_t* data = RingData();
  if (data == nullptr || ringLength == 0) return kAudioNotFound;
  offset %= ringLength;
  wanted = std::min(wanted, ringLength);
  const uint32_t start = offset;
  if ((sound->stateFlags & kSoundStreamFinished) == 0) {
    uint32_t at = offset;
    if (sound->sentence != nullptr && sound->sentenceCount > 0) {
      result = FillSentence(&at, wanted, &produced);
    } else {
      result = FillItem(sound, &at, wanted, &produced, singlePass);
    }
  }
  if (produced < wanted) {
    // What was not decoded is silence, never what the ring held before.
    uint32_t from = (start + produced) % ringLength;
    uint32_t left = wanted - produced;
    while (left > 0) {
      // In a ring of 512, with 256 wanted from offset 400 and 50 produced, 62 frames are cleared
      // from 450 on and then 144 from 0.
      const uint32_t n = std::min(left, ringLength - from);
      std::memset(data + static_cast<size_t>(from) * frameBytes, 0, static_cast<size_t>(n) * frameBytes);
      left -= n;
      from = (from + n) % ringLength;
    }
  }
  if (producedOut != nullptr) *producedOut = produced;
  return result;
}

AudioResult StreamSound::InitialFill() {
  if (ring == nullptr) return kAudioNotFound;
  uint32_t amount = ringLength;
  const bool sentenceSound = sound->sentence != nullptr && sound->sentenceCount > 0;
  // A sentence, a sound still loading or one of unknown length is not treated as whole, since the
  // ring could then not stand in for all of it.
  wholeInRing = !sentenceSound && (sound->stateFlags & kSoundBusyLoading) == 0 && KnownLength(sound) &&
                sound->length <= ringLength;
  if (wholeInRing) amount = sound->length;
  uint32_t produced = 0;
  // A stream held whole plays its loops from the ring: its fill stops at
  // the end instead of spending loops.
  AudioResult result = Fill(0, amount, &produced, wholeInRing);
  // Reaching the end during the first fill is normal for a short stream and must not be kept as an
  // error.
  if (result == kAudioEndOfFile || result == kAudioEndOfData) result = kAudioOk;
  if (amount < ringLength) {
    std::memset(RingData() + static_cast<size_t>(amount) * frameBytes, 0,
                static_cast<size_t>(ringLength - amount) * frameBytes);
  }
  sound->stateFlags &= ~kSoundStreamRefill;
  error = result;
  pristine = result == kAudioOk;
  return result;
}

// The loop count is restored before the fill, because the fill may already spend loops. The scope
// ends before SetPosition, which takes the lock after its own seek.
AudioResult StreamSound::Restart() {
  {
    AudioLockScope scope(&lock);
    loopsRemaining = sound->loopCount;
    sentenceIndex = 0;
    error = kAudioOk;
    loopRegionEmpty.store(false, std::memory_order_relaxed);
  }
  if (sound->sentence != nullptr && sound->sentenceCount > 0 && NextEntry(0) < 0) return kAudioNoPlayableSubSounds;
  AudioResult result = SetPosition(0, kTimeUnitSamples);
  // A stream that cannot seek is filled from where its file stands; SetPosition has cleared the
  // finished flags by then.
  if (result != kAudioOk && result != kAudioCannotSeek) return result;
  return InitialFill();
}

// Adds the record and, when there is a ring, its sample record with the memory allocated for it. A
// null tracker adds nothing.
void StreamSound::CountMemory(MemoryUsageTracker* tracker) const {
  if (tracker == nullptr) return;
  MemoryAdd(tracker, kMemoryTypeSounds, static_cast<int64_t>(sizeof(StreamSound)));
  if (ring != nullptr) {
    MemoryAdd(tracker, kMemoryTypeSounds, static_cast<int64_t>(sizeof(SoftwareSample) + ring->allocationBytes));
  }
}

}  // namespace orrery

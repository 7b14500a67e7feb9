// A streamed sound's decoding side: the ring the stream is decoded into
// while it plays (a sample of the software output), the stream's decode
// position with its loops and loop count, and the walk through a sentence
// of sub-sounds played one after another. The stream channel refills the
// ring through Fill and repositions the stream through SetPosition.
//
// The record hangs off its AudioSound (AudioSound::stream) instead of
// deriving from it: sound records are plain pool records that lists find
// through their links, and one record kind keeps that simple.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"

namespace orrery {

class AudioSound;
class AudioSystem;
struct SoftwareSample;
class MemoryUsageTracker;

// GetPosition's unit for the current sentence entry.
inline constexpr uint32_t kTimeUnitSentenceIndex = 0x10100000;
// A stream's decode buffer when the creation record names none.
inline constexpr uint32_t kStreamDefaultDecodeMs = 400;
// The smallest decode block (refill): smaller ones grow to a multiple of
// themselves of at least this.
inline constexpr uint32_t kStreamMinimumChunk = 256;

class StreamSound {
 public:
  // A stream record with a ring of twice chunk frames of the sound's format
  // and channels (43 when memory runs out, the sample's own errors); the
  // sound keeps it in AudioSound::stream.
  static AudioResult Create(AudioSound* sound, uint32_t chunkFrames, StreamSound** out);
  // Frees the ring and the record.
  static void Destroy(StreamSound* stream);

  AudioResult SetLoopCount(int32_t count);
  AudioResult GetPosition(uint32_t* value, uint32_t unit);
  AudioResult SetPosition(uint32_t position, uint32_t unit);
  // Decodes wanted frames into the ring from frame offset on (wrapping at
  // the ring's end); the frames not produced are silence. singlePass stops
  // at the end instead of looping.
  AudioResult Fill(uint32_t offset, uint32_t wanted, uint32_t* produced, bool singlePass);
  // The first fill of the ring: the whole stream when it fits (then the
  // ring plays as the whole sound), else a ring's worth.
  AudioResult InitialFill();
  // Position 0 and the first fill again, with the sound's loop count: a
  // stream that played, or whose loop settings changed, starts afresh.
  AudioResult Restart();
  void CountMemory(MemoryUsageTracker* tracker) const;

  uint8_t* RingData() const;
  uint32_t FrameBytes() const { return frameBytes; }

  AudioSound* sound = nullptr;
  SoftwareSample* ring = nullptr;
  uint32_t ringLength = 0;  // frames
  uint32_t chunk = 0;       // frames of one refill
  uint32_t frameBytes = 0;
  uint32_t lastPosition = 0;  // the position before the latest fill step
  int32_t loopsRemaining = -1;
  int32_t sentenceIndex = 0;
  bool wholeInRing = false;  // the stream fits in the ring and plays from it
  bool pristine = false;     // the ring holds the first fill of the current settings
  // The loop region read nothing at its start: the stream ended there, and
  // the channel plays no further loops of it. Set by the refill, cleared by
  // a seek or a restart, read by the channel's update: atomic, since those
  // may run on the streaming thread and the caller's.
  std::atomic<bool> loopRegionEmpty{false};
  // The failure a refill met; the channel pauses and later reads report it.
  AudioResult error = kAudioOk;
  // Guards the stream channel's voices and counters; the file lock is
  // always taken before it.
  AudioLock lock;

 private:
  bool Looping() const;
  AudioResult FillItem(AudioSound* item, uint32_t* offset, uint32_t wanted, uint32_t* produced, bool singlePass);
  AudioResult FillSentence(uint32_t* offset, uint32_t wanted, uint32_t* produced);
  // The next sentence entry with a sub-sound at or after from; -1 for none.
  int32_t NextEntry(int32_t from) const;
  // Frames before entry i.
  uint32_t EntryStart(int32_t entry) const;
};

// The frames an item decodes into dst from its position on: a sample's
// frames are copied, a stream's codec decodes; 22 at the item's end.
AudioResult StreamDecodeItem(AudioSound* item, uint8_t* destination, uint32_t frames, uint32_t* produced);
// Moves an item (a stream's codec, or a sample's read position) to frame.
AudioResult StreamSeekItem(AudioSound* item, uint32_t frame);

}  // namespace orrery

// The channel side of a stream (and of a sentence of samples, which plays
// the same way): the voice plays the stream's ring as an endless loop while
// the streaming thread refills the part it has played, and the channel turns
// the voice's cursor in the ring into the stream's position with its loops.
// A stream that fits in its ring plays from it as a whole sound.
//
// Locks: the file lock before the stream's lock; the refill decodes with
// the stream's lock released and the file lock held, so that a seek from
// another thread never interleaves with a refill.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSound;
class AudioSystem;
class StreamSound;
struct AudioChannel;
struct SoftwareVoice;

inline constexpr uint32_t kStreamChannelStopped = 0x80;
inline constexpr uint32_t kStreamChannelSeekPending = 0x4000;

struct StreamChannel {
  AudioListNode link;  // in the system's list of stream channels
  AudioSystem* system = nullptr;
  AudioChannel* channel = nullptr;
  AudioSound* sound = nullptr;
  StreamSound* stream = nullptr;
  uint32_t flags = 0;
  uint32_t loopStart = 0;
  uint32_t loopLength = 0;
  int32_t loopCount = -1;
  uint32_t mode = 0;
  uint32_t position = 0;     // frames into the stream
  uint32_t lastCursor = 0;   // the voice's cursor at the previous update
  uint32_t writeOffset = 0;  // where the next refill goes in the ring
  uint32_t decodedTotal = 0;  // frames refilled since the first fill (wraps)
  uint32_t playedTotal = 0;   // frames played since then (wraps)
  int32_t subSoundIndex = 0;
  bool finished = false;
  bool fromRing = false;  // the whole stream is in the ring
  // A seek handed to the loader: the voice's pause before it, and whether
  // an update has seen the seek (the loader waits for that).
  bool pausedBeforeSeek = false;
  std::atomic<bool> seekAcknowledged{false};
  std::atomic<bool> stopRequested{false};

  // A stream channel for a channel about to play sound (43); the sound's
  // stream record and ring are made when it has none (a sentence of
  // samples) and restarted when it played before.
  static AudioResult Create(AudioChannel* channel, AudioSound* sound, StreamChannel** out);
  static void Destroy(StreamChannel* stream);
  // What the voice plays: the ring, looped endlessly or as the whole
  // sound. Under the mixer lock.
  void PrepareVoice(SoftwareVoice* voice) const;
  // Enters the system's list: from here the streaming thread refills it.
  void Link();
  // Marks the channel stopped and leaves the list; once it returns the
  // streaming thread no longer reaches the channel.
  AudioResult Stop();
  // One refill and position step (the streaming thread, or the system's
  // update when it services streams).
  AudioResult Update();
  AudioResult SetPosition(uint32_t value, uint32_t unit, bool fromLoader);
  AudioResult GetPosition(uint32_t* value, uint32_t unit);
  // The loader's seek is done: the voice takes its earlier pause again.
  void FinishLoaderSeek();
  AudioResult SetLoopCount(int32_t count);
  AudioResult SetLoopPoints(uint32_t start, uint32_t length);
  AudioResult SetMode(uint32_t bits);

 private:
  void PauseVoice(bool paused);
  bool LoopsLeft() const { return (mode & (0x2 | 0x4)) != 0 && loopCount != 0 && loopLength > 0; }
};

// The streaming pass over a system's stream channels.
void UpdateStreamChannels(AudioListNode* head);

}  // namespace orrery

// The non-blocking loader: threads that create sounds, and seek streams,
// for callers that must not wait for file access. Each loader index has its
// own thread and queue (its own lock); loaders are made on first request
// and live until the engine shuts them all down. A queued sound carries one
// loader record: what to create, or the seeks to carry out in queue order.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSound;
class AudioSystem;
class AudioThread;
struct AudioExtendedInfo;
struct StreamChannel;
struct SoundLoaderRecord;

// Called on the loader's thread when a queued create (or seek) finished.
using AudioLoadCompletedCallback = AudioResult (*)(SoundLoaderRecord* record, AudioSound* sound, AudioResult result);

inline constexpr int32_t kSoundLoaderCount = 8;           // loader indices 0..7
inline constexpr uint32_t kSoundLoaderStackBytes = 0xC000;
inline constexpr uint32_t kSoundLoaderNameBytes = 1024;   // a name kept for a queued create
inline constexpr int32_t kSoundLoaderSeekQueue = 8;       // seeks one sound may have waiting
inline constexpr uint32_t kSoundLoaderWaitStepMs = 10;
// How long a loader waits for a stream channel to take note of a seek, and
// how long a release waits for a loader that works on the sound.
inline constexpr uint32_t kSoundLoaderWaitLimitMs = 5000;

struct SoundLoaderRecord {
  AudioListNode link;  // in its loader's queue
  AudioSound* sound = nullptr;
  int32_t loaderIndex = 0;
  bool queued = false;
  AudioResult result = kAudioOk;
  // A pending create: the blocking creation's arguments, copied.
  char* name = nullptr;             // owned copy, or null
  const void* memory = nullptr;     // the block the sound is made from
  void* ownedMemory = nullptr;      // a copy of the caller's block (freed with the record)
  uint32_t mode = 0;
  AudioExtendedInfo* info = nullptr;  // owned copy, or null
  int32_t* inclusion = nullptr;       // the copied inclusion list
  char* texts[2] = {nullptr, nullptr};
  AudioLoadCompletedCallback completed = nullptr;
  // Pending seeks of a stream, oldest first.
  StreamChannel* seekChannel = nullptr;
  uint32_t seekPositions[kSoundLoaderSeekQueue] = {};
  uint32_t seekUnits[kSoundLoaderSeekQueue] = {};
  int32_t seekCount = 0;
};

class SoundLoader {
 public:
  // The loader of an index, made and started when there is none (37 for an
  // index outside 0..kSoundLoaderCount-1, 43, or the thread's start error).
  static AudioResult Get(int32_t index, SoundLoader** out);
  // The engine's non-blocking create: the placeholder sound (state 1)
  // gets a record with copies of the arguments and is queued on the
  // info's loader. On failure the record is gone and the error returned.
  static AudioResult QueueCreate(AudioSound* placeholder, const char* nameOrData, uint32_t mode,
                                 const AudioExtendedInfo* info);
  // A stream channel's seek, queued behind those already waiting (54 when
  // the sound has kSoundLoaderSeekQueue waiting).
  static AudioResult QueueSeek(AudioSound* sound, StreamChannel* channel, uint32_t position, uint32_t unit);
  // A non-blocking stream whose sentence changed: it (and its first
  // entry's sound) go to state 5 until the loader has restarted it.
  static AudioResult QueueRestart(AudioSound* sound);
  // A sound going away: its record leaves the queue; when a loader works
  // on it, waits (bounded) until it is done (54 if it is not).
  static AudioResult Forget(AudioSound* sound);
  // Destroys every loader: queued records are freed without running and
  // their sounds marked failed.
  static void ShutdownAll();
  // Loaders that exist now (for tests and memory reports).
  static int32_t CountLoaders();

  // Passes run after each pass with the loader index.
  using PassCallback = AudioResult (*)(int32_t index, void* context);
  AudioResult AddPassCallback(PassCallback callback, void* context);

 private:
  SoundLoader() = default;
  static void PassEntry(void* self);
  AudioResult Start();
  void Pass();
  void Destroy();
  void Enqueue(SoundLoaderRecord* record);
  AudioResult Run(SoundLoaderRecord* record);

  AudioThread* thread_ = nullptr;
  bool running_ = false;
  AudioListNode queue_;
  AudioLock queueLock_;
  AudioSound* busy_ = nullptr;  // the sound being worked on (under queueLock_)
  int32_t index_ = 0;
  static constexpr int32_t kMaxPassCallbacks = 4;
  PassCallback passCallbacks_[kMaxPassCallbacks] = {};
  void* passContexts_[kMaxPassCallbacks] = {};
};

// Frees a record and its copies.
void FreeSoundLoaderRecord(SoundLoaderRecord* record);

}  // namespace orrery

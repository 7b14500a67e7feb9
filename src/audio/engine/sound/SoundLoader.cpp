/*
 * Carries out slow sound work in the background: creating sounds, seeking streams and restarting
 * them, with one thread per loader index, started on first use. The queueing calls put a request
 * into a record tied to the sound, link it into the loader's queue and wake the thread. Pass takes
 * records off one at a time, Run picks the job from the sound's openState, and PublishState
 * reports the outcome. queueLock_ guards the queue, the pending seeks and busy_, which names the
 * sound being worked on. Records hold a plain pointer to their sound, so Forget must succeed
 * before a sound is destroyed.
 */
#include "audio/engine/sound/SoundLoader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/channel/StreamChannel.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/AudioThread.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

namespace {

constexpr uint32_t kLoaderMemoryType = 0x200000;
constexpr const char* kLoaderNameFormat = "audio loader %d";

// The loader table: one slot per loader index, guarded by its own lock
// (taken after the engine's loader lock when the engine shuts down).
AudioLock& TableLock() {
  // Built on the first call, so the lock is usable whatever order static objects are initialised
  // in.
  static AudioLock lock;
  return lock;
}
SoundLoader* gLoaders[kSoundLoaderCount] = {};

// Loaders, threads and records are all built with placement new in blocks from here, so their
// destructors are called by hand before LoaderFree.
void* LoaderAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kLoaderMemoryType, true); }
void LoaderFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// Copies at most limit characters and always terminates the copy: "abcdef" with a limit of 4 takes
// 5 bytes and becomes "abcd". Null means either no text or no memory, so callers test the text
// first to tell them apart.
char* CopyText(const char* text, size_t limit) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  char* copy = static_cast<char*>(LoaderAlloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// Steps back from the embedded link to the record around it. The node must not be the queue head,
// which sits in no record; callers compare against &queue_ first.
SoundLoaderRecord* RecordOf(AudioListNode* node) {
  return reinterpret_cast<SoundLoaderRecord*>(reinterpret_cast<char*>(node) - offsetof(SoundLoaderRecord, link));
}

SoundLoaderRecord* NewRecord(AudioSound* sound) {
  void* block = LoaderAlloc(sizeof(SoundLoaderRecord));
  if (block == nullptr) return nullptr;
  SoundLoaderRecord* record = new (block) SoundLoaderRecord();
  ListInit(&record->link);
  record->sound = sound;
  return record;
}

// The sound's own state is stored last: once the caller sees it ready it
// may change the sound, and nothing of the sound is read here after that.
void PublishState(AudioSound* sound, int32_t state) {
  // The state also goes to the parent and to at most one subsound: the one the current sentence
  // entry plays, or the only one there is.
  AudioSound* others[2] = {sound->parent, nullptr};
  if (sound->sentence != nullptr && sound->stream != nullptr && sound->sentenceCount > 0) {
    const int32_t entry = sound->stream->sentenceIndex;
    // With sentenceIndex 2 of 3 entries and sentence[2].index 5, subSounds[5] is chosen if there
    // are more than 5 subsounds. An index out of range at either step picks none.
    const int32_t slot = entry >= 0 && entry < sound->sentenceCount ? sound->sentence[entry].index : -1;
    if (slot >= 0 && slot < sound->subSoundCount) others[1] = sound->subSounds[slot];
  } else if (sound->subSoundCount == 1 && sound->subSounds != nullptr) {
    others[1] = sound->subSounds[0];
  }
  for (AudioSound* other : others) {
    if (other != nullptr) other->openState = state;
  }
  sound->openState = state;
}

}  // namespace

// Accepts a partly filled record, since null members are skipped. The memory member is not freed:
// it is either the caller's block or the same pointer as ownedMemory. The record must already be
// out of the queue, and the sound's loaderRecord is left for the caller to clear.
void FreeSoundLoaderRecord(SoundLoaderRecord* record) {
  if (record == nullptr) return;
  LoaderFree(record->name);
  LoaderFree(record->ownedMemory);
  LoaderFree(record->info);
  LoaderFree(record->inclusion);
  LoaderFree(record->texts[0]);
  LoaderFree(record->texts[1]);
  record->~SoundLoaderRecord();
  LoaderFree(record);
}

// The table lock is held from the lookup to the store, so two threads asking for the same index
// cannot start two loaders.
AudioResult SoundLoader::Get(int32_t index, SoundLoader** out) {
  if (out == nullptr || index < 0 || index >= kSoundLoaderCount) return kAudioInvalidArgument;
  *out = nullptr;
  AudioLockScope scope(&TableLock());
  if (gLoaders[index] == nullptr) {
    void* block = LoaderAlloc(sizeof(SoundLoader));
    if (block == nullptr) return kAudioOutOfMemory;
    SoundLoader* loader = new (block) SoundLoader();
    ListInit(&loader->queue_);
    loader->index_ = index;
    AudioResult result = loader->Start();
    if (result != kAudioOk) {
      // The table slot is still null here, so nobody else holds this loader and a later call tries
      // again.
      loader->Destroy();
      return result;
    }
    gLoaders[index] = loader;
    // The last system to close shuts the loaders down.
    AudioEngineGlobals& globals = GetAudioEngineGlobals();
    // Read, changed and written back so that the other hooks keep their values.
    AudioEngineShutdownHooks hooks = globals.GetShutdownHooks();
    hooks.stopLoaders = &SoundLoader::ShutdownAll;
    globals.SetShutdownHooks(hooks);
  }
  *out = gLoaders[index];
  return kAudioOk;
}

AudioResult SoundLoader::Start() {
  void* block = LoaderAlloc(sizeof(AudioThread));
  if (block == nullptr) return kAudioOutOfMemory;
  thread_ = new (block) AudioThread();
  char name[kAudioThreadNameBytes];
  std::snprintf(name, sizeof(name), kLoaderNameFormat, index_);
  AudioResult result = thread_->Start(name, &SoundLoader::PassEntry, this, kAudioPriorityAboveNormal, 0,
                                      kSoundLoaderStackBytes, true, 0, this);
  if (result != kAudioOk) return result;
  // Pass returns at once until this is set. Nothing is lost by that, as Get hands the loader out
  // only after Start has succeeded.
  running_ = true;
  return kAudioOk;
}

// Frees the loader itself as its last act, so the caller must drop its pointer.
void SoundLoader::Destroy() {
  {
    AudioLockScope scope(&queueLock_);
    // The list is circular with queue_ as its head, so it is empty when the head points to itself.
    while (queue_.next != &queue_) {
      SoundLoaderRecord* record = RecordOf(queue_.next);
      ListRemove(&record->link);
      ListInit(&record->link);
      record->queued = false;
      // Never run: the sound reports the loader's end instead of waiting
      // for it.
      AudioSound* sound = record->sound;
      if (sound != nullptr && sound->loaderRecord == record) {
        // Cut before the state is published, because the sound may not be touched afterwards, and
        // so that it keeps no pointer to the record freed below.
        sound->loaderRecord = nullptr;
        record->result = kAudioNotInitialised;
        PublishState(sound, kAudioSoundFailed);
      }
      FreeSoundLoaderRecord(record);
    }
  }
  running_ = false;
  if (thread_ != nullptr) {
    thread_->Stop();
    thread_->~AudioThread();
    LoaderFree(thread_);
    thread_ = nullptr;
  }
  this->~SoundLoader();
  LoaderFree(this);
}

void SoundLoader::ShutdownAll() {
  AudioLockScope scope(&TableLock());
  // The loop variable refers to the table slot, so setting it to null empties the slot and a later
  // Get starts a fresh loader.
  for (SoundLoader*& loader : gLoaders) {
    if (loader == nullptr) continue;
    loader->Destroy();
    loader = nullptr;
  }
}

int32_t SoundLoader::CountLoaders() {
  AudioLockScope scope(&TableLock());
  int32_t n = 0;
  for (SoundLoader* loader : gLoaders) n += loader != nullptr ? 1 : 0;
  return n;
}

// Takes the first empty slot; the same callback added twice runs twice. The context is kept as a
// bare pointer and must outlive its use by the loader.
AudioResult SoundLoader::AddPassCallback(PassCallback callback, void* context) {
  AudioLockScope scope(&queueLock_);
  for (int32_t i = 0; i < kMaxPassCallbacks; ++i) {
    if (passCallbacks_[i] == nullptr) {
      passCallbacks_[i] = callback;
      passContexts_[i] = context;
      return kAudioOk;
    }
  }
  return kAudioExhausted;
}

void SoundLoader::Enqueue(SoundLoaderRecord* record) {
  {
    AudioLockScope scope(&queueLock_);
    // Linking a record that is already in the list would corrupt it, so a second request only
    // wakes the thread.
    if (!record->queued) {
      ListAppend(&queue_, &record->link);
      record->queued = true;
    }
  }
  thread_->Wake();
}

// Success means only that the create was queued; its outcome comes later through openState and the
// completion callback.
AudioResult SoundLoader::QueueCreate(AudioSound* placeholder, const char* nameOrData, uint32_t mode,
                                     const AudioExtendedInfo* info) {
  if (placeholder == nullptr) return kAudioInvalidArgument;
  const int32_t index = info != nullptr ? info->loaderIndex : 0;
  SoundLoader* loader = nullptr;
  AudioResult result = Get(index, &loader);
  if (result != kAudioOk) return result;
  SoundLoaderRecord* record = NewRecord(placeholder);
  if (record == nullptr) return kAudioOutOfMemory;
  record->loaderIndex = index;
  record->mode = mode;
  bool ok = true;
  // Tested first, so it wins when both memory flags are set. The block is not copied and must stay
  // valid until the loader has run the create.
  if ((mode & kModeOpenMemoryInPlace) != 0) {
    record->memory = nameOrData;
  } else if ((mode & kModeOpenMemory) != 0) {
    // The caller may free its block once the call returns.
    record->ownedMemory = LoaderAlloc(info != nullptr ? info->length : 0);
    ok = record->ownedMemory != nullptr;
    if (ok) std::memcpy(record->ownedMemory, nameOrData, info->length);
    record->memory = record->ownedMemory;
  } else if (nameOrData != nullptr) {
    if ((mode & kModeWideName) != 0) {
      const char16_t* wide = reinterpret_cast<const char16_t*>(nameOrData);
      // The limit and the count are in 16-bit units, not bytes: a name of 5 units asks for 12
      // bytes.
      size_t n = 0;
      while (n < kSoundLoaderNameBytes && wide[n] != 0) ++n;
      record->name = static_cast<char*>(LoaderAlloc((n + 1) * sizeof(char16_t)));
      ok = record->name != nullptr;
      if (ok) std::memcpy(record->name, wide, n * sizeof(char16_t));
    } else {
      record->name = CopyText(nameOrData, kSoundLoaderNameBytes);
      ok = record->name != nullptr;
    }
  }
  if (ok && info != nullptr) {
    // The structure copy is shallow, so the inclusion list and both texts are then duplicated and
    // repointed. Callbacks and userData remain the caller's own pointers.
    record->info = static_cast<AudioExtendedInfo*>(LoaderAlloc(sizeof(AudioExtendedInfo)));
    ok = record->info != nullptr;
    if (ok) {
      *record->info = *info;
      record->completed = info->loadCompleted;
      if (info->inclusionList != nullptr && info->inclusionCount > 0) {
        record->inclusion = static_cast<int32_t*>(LoaderAlloc(sizeof(int32_t) * static_cast<size_t>(info->inclusionCount)));
        ok = record->inclusion != nullptr;
        if (ok) std::memcpy(record->inclusion, info->inclusionList, sizeof(int32_t) * static_cast<size_t>(info->inclusionCount));
        record->info->inclusionList = record->inclusion;
      }
      if (ok && info->firstText != nullptr) {
        record->texts[0] = CopyText(info->firstText, kSoundLoaderNameBytes);
        ok = record->texts[0] != nullptr;
        record->info->firstText = record->texts[0];
      }
      if (ok && info->secondText != nullptr) {
        record->texts[1] = CopyText(info->secondText, kSoundLoaderNameBytes);
        ok = record->texts[1] != nullptr;
        record->info->secondText = record->texts[1];
      }
    }
  }
  // One exit for every failed copy. The placeholder has not been changed yet, so it stays as the
  // caller passed it.
  if (!ok) {
    FreeSoundLoaderRecord(record);
    return kAudioOutOfMemory;
  }
  // Record and state must be in place before Enqueue, since the thread may pick the record up at
  // once and Run chooses the job by openState.
  placeholder->loaderRecord = record;
  placeholder->openState = kAudioSoundLoading;
  loader->Enqueue(record);
  return kAudioOk;
}

// Adds to the sound's list of pending seeks, or returns kAudioNotReady when that is full. The
// state is not changed here, yet Run performs seeks only when it finds kAudioSoundSeeking, so that
// must be set by then.
AudioResult SoundLoader::QueueSeek(AudioSound* sound, StreamChannel* channel, uint32_t position, uint32_t unit) {
  if (sound == nullptr || channel == nullptr) return kAudioInvalidArgument;
  SoundLoader* loader = nullptr;
  // A sound stays with the loader that has its record, so its jobs run one after another on one
  // thread. Without a record, loader 0 is used.
  const int32_t index = sound->loaderRecord != nullptr ? sound->loaderRecord->loaderIndex : 0;
  AudioResult result = Get(index, &loader);
  if (result != kAudioOk) return result;
  {
    AudioLockScope scope(&loader->queueLock_);
    SoundLoaderRecord* record = sound->loaderRecord;
    if (record == nullptr) {
      record = NewRecord(sound);
      if (record == nullptr) return kAudioOutOfMemory;
      record->loaderIndex = index;
      sound->loaderRecord = record;
    }
    if (record->seekCount >= kSoundLoaderSeekQueue) return kAudioNotReady;
    // One channel serves all pending seeks of a record; the latest call sets it.
    record->seekChannel = channel;
    record->seekPositions[record->seekCount] = position;
    record->seekUnits[record->seekCount] = unit;
    ++record->seekCount;
    if (!record->queued) {
      ListAppend(&loader->queue_, &record->link);
      record->queued = true;
    }
  }
  loader->thread_->Wake();
  return kAudioOk;
}

AudioResult SoundLoader::QueueRestart(AudioSound* sound) {
  if (sound == nullptr) return kAudioInvalidArgument;
  SoundLoader* loader = nullptr;
  const int32_t index = sound->loaderRecord != nullptr ? sound->loaderRecord->loaderIndex : 0;
  AudioResult result = Get(index, &loader);
  if (result != kAudioOk) return result;
  {
    AudioLockScope scope(&loader->queueLock_);
    SoundLoaderRecord* record = sound->loaderRecord;
    if (record == nullptr) {
      record = NewRecord(sound);
      if (record == nullptr) return kAudioOutOfMemory;
      record->loaderIndex = index;
      sound->loaderRecord = record;
    }
    // Set before the record is linked and under the same lock, so the loader cannot take the
    // record without seeing the restart.
    PublishState(sound, kAudioSoundRestarting);
    if (!record->queued) {
      ListAppend(&loader->queue_, &record->link);
      record->queued = true;
    }
  }
  loader->thread_->Wake();
  return kAudioOk;
}

// Detaches the sound from its loader, waiting while a job on it runs. On kAudioNotReady the record
// is still attached and in use, so the sound must be kept. Calling this from the sound's own
// completion callback only waits out the limit, as busy_ is cleared after that callback returns.
AudioResult SoundLoader::Forget(AudioSound* sound) {
  if (sound == nullptr) return kAudioInvalidArgument;
  SoundLoaderRecord* record = sound->loaderRecord;
  const int32_t index = record != nullptr ? record->loaderIndex : -1;
  SoundLoader* loader = nullptr;
  {
    AudioLockScope scope(&TableLock());
    if (index >= 0 && index < kSoundLoaderCount) loader = gLoaders[index];
  }
  if (loader == nullptr) {
    sound->loaderRecord = nullptr;
    FreeSoundLoaderRecord(record);
    return kAudioOk;
  }
  for (uint32_t waited = 0;; waited += kSoundLoaderWaitStepMs) {
    {
      AudioLockScope scope(&loader->queueLock_);
      if (loader->busy_ != sound) {
        // Read again under the lock, since the record may have changed during the wait.
        record = sound->loaderRecord;
        if (record != nullptr && record->queued) {
          ListRemove(&record->link);
          ListInit(&record->link);
          // A create that never ran: the sound will not be filled.
          if (sound->openState == kAudioSoundLoading) PublishState(sound, kAudioSoundFailed);
        }
        sound->loaderRecord = nullptr;
        FreeSoundLoaderRecord(record);
        return kAudioOk;
      }
    }
    if (waited >= kSoundLoaderWaitLimitMs) return kAudioNotReady;
    // Slept with the lock released, because the loader needs it to finish the job and clear busy_.
    SleepMs(kSoundLoaderWaitStepMs);
  }
}

void SoundLoader::PassEntry(void* self) { static_cast<SoundLoader*>(self)->Pass(); }

// Called without queueLock_, so a slow open or seek does not hold up callers queueing other work.
// A state other than the three handled here counts as success with nothing done.
AudioResult SoundLoader::Run(SoundLoaderRecord* record) {
  AudioSound* sound = record->sound;
  const int32_t state = sound->openState;
  if (state == kAudioSoundLoading) {
    const char* source = record->memory != nullptr ? static_cast<const char*>(record->memory) : record->name;
    return sound->system->CreateSoundInto(sound, source, record->mode, record->info);
  }
  if (state == kAudioSoundSeeking) {
    AudioResult result = kAudioOk;
    // Takes the oldest seek each time and holds the lock only for that, so seeks added meanwhile
    // are served by the same loop.
    while (true) {
      uint32_t position = 0;
      uint32_t unit = 0;
      StreamChannel* channel = nullptr;
      {
        AudioLockScope scope(&queueLock_);
        if (record->seekCount == 0) break;
        position = record->seekPositions[0];
        unit = record->seekUnits[0];
        channel = record->seekChannel;
        // Moves the rest down one place: positions 100, 200, 300 become 200, 300 with a count of
        // 2.
        for (int32_t i = 1; i < record->seekCount; ++i) {
          record->seekPositions[i - 1] = record->seekPositions[i];
          record->seekUnits[i - 1] = record->seekUnits[i];
        }
        --record->seekCount;
      }
      // The channel takes note of the seek in its next update; until then
      // its voices may still be reading the ring.
      if (channel == nullptr) continue;
      for (uint32_t waited = 0; !channel->seekAcknowledged.load() && !channel->stopRequested.load() && waited < kSoundLoaderWaitLimitMs;
           waited += kSoundLoaderWaitStepMs) {
        SleepMs(kSoundLoaderWaitStepMs);
      }
      // Reached after the acknowledgement, a stop request or the time limit, whichever comes
      // first; a timeout does not cancel the seek.
      result = channel->SetPosition(position, unit, true);
      // A channel handle that is no longer valid leaves nothing to move, and must not mark the
      // sound as failed.
      if (result == kAudioInvalidHandle) result = kAudioOk;
      if (result != kAudioOk) break;
    }
    // Done once for the whole batch, not after each seek.
    if (result == kAudioOk && record->seekChannel != nullptr) {
      record->seekChannel->FinishLoaderSeek();
    }
    return result;
  }
  if (state == kAudioSoundRestarting) {
    if (sound->stream == nullptr) return kAudioOk;
    AudioLockScope file(sound->system->GetFileLock());
    return sound->stream->Restart();
  }
  return kAudioOk;
}

void SoundLoader::Pass() {
  if (!running_) return;
  while (true) {
    SoundLoaderRecord* record = nullptr;
    {
      AudioLockScope scope(&queueLock_);
      if (queue_.next == &queue_) break;
      record = RecordOf(queue_.next);
      ListRemove(&record->link);
      ListInit(&record->link);
      // Cleared before the job runs, so a request arriving meanwhile can link the record again.
      record->queued = false;
      // Set under the same lock that unlinks the record, so Forget finds the sound either queued
      // or busy, with no gap in between.
      busy_ = record->sound;
    }
    AudioSound* sound = record->sound;
    const AudioResult result = Run(record);
    record->result = result;
    // The callback's user data reaches the sound before the sound is
    // published.
    if (record->completed != nullptr && record->info != nullptr) sound->userData = record->info->userData;
    {
      AudioLockScope scope(&queueLock_);
      // A seek queued while this one ran keeps the sound seeking.
      const bool more = record->seekCount > 0;
      // With seeks left over the state is not touched, and the record stays linked for another
      // turn of this loop.
      if (!more) {
        PublishState(sound, result != kAudioOk ? kAudioSoundFailed : kAudioSoundReady);
        if (record->queued) {
          ListRemove(&record->link);
          ListInit(&record->link);
          record->queued = false;
        }
      }
    }
    // Called without the lock, so the callback may queue further work; busy_ still names the
    // sound, which keeps Forget from freeing the record.
    if (record->completed != nullptr) record->completed(record, sound, result);
    {
      AudioLockScope scope(&queueLock_);
      busy_ = nullptr;
    }
    // These run after each finished job, not once per pass.
    for (int32_t i = 0; i < kMaxPassCallbacks; ++i) {
      PassCallback callback = nullptr;
      void* context = nullptr;
      {
        AudioLockScope scope(&queueLock_);
        callback = passCallbacks_[i];
        context = passContexts_[i];
      }
      // The copies let the callback run unlocked, so it may itself call AddPassCallback. A result
      // other than kAudioOk ends the pass and leaves the remaining records queued.
      if (callback != nullptr && callback(index_, context) != kAudioOk) return;
    }
  }
}

}  // namespace orrery

// The system's life: Init builds the output, the software mix, the
// channel slots, the streaming thread and the profiling link in that
// order; Close takes them down in reverse; Update runs the once-a-frame
// work; Release frees the system.
#include "audio/engine/system/AudioSystem.h"

#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/channel/StreamChannel.h"
#include "audio/engine/diag/ProfilerReports.h"
#include "audio/engine/diag/ProfilingLink.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/AudioThread.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/system/AudioSystemMemory.h"

namespace orrery {
namespace {

// The streaming thread reads user streams through the application's PCM
// callbacks, which may be script code (see kMixerThreadStack).
constexpr uint32_t kStreamThreadStack = 1024 * 1024;
// Handed to the stream thread's Start as its period; it has no effect with
// kAudioInitStreamsInUpdate, where Update services the streams.
constexpr uint32_t kStreamThreadPeriodMs = 10;
constexpr float kCpuSmoothing = 95.0f;
// Our own names of the engine's fixed units and groups.
constexpr const char* kHeadUnitName = "output head";
constexpr const char* kMixTargetName = "mix target";
constexpr const char* kMasterGroupName = "all channels";
constexpr const char* kMasterSoundGroupName = "all sounds";

}  // namespace

// Records the speaker mode, format and rate in force when Init starts; unless
// dismissed, puts them back and closes the system completely.
class AudioSystemInitGuard {
 public:
  // Taken before Init changes anything. The output is later given pointers to rate_ and format_
  // and may overwrite both, so a failed Init would otherwise leave the driver's values as the
  // caller's settings for the next try.
  explicit AudioSystemInitGuard(AudioSystem* system)
      : system_(system), speakerMode_(system->speakerMode_), format_(system->format_), rate_(system->rate_),
        outputChannels_(system->outputChannels_), speakers_(system->speakers_) {}
  // Runs on each return from Init that did not dismiss the guard, so the steps of Init can return
  // an error without undoing their own work. Close(false) also destroys the output and releases
  // the plug-in registry.
  ~AudioSystemInitGuard() {
    if (system_ == nullptr) return;
    system_->speakerMode_ = speakerMode_;
    system_->format_ = format_;
    system_->rate_ = rate_;
    system_->outputChannels_ = outputChannels_;
    system_->speakers_ = speakers_;
    system_->Close(false);
  }
  void Dismiss() { system_ = nullptr; }

 private:
  // Null once dismissed, which makes the destructor do nothing.
  AudioSystem* system_;
  int32_t speakerMode_;
  int32_t format_;
  int32_t rate_;
  int32_t outputChannels_;
  AudioSpeakerLayout speakers_;
};

// ---------------------------------------------------------------- life

AudioResult AudioSystem::CreateLocks() {
  // Locks that exist already are kept. If one creation fails, the earlier ones stay in their
  // fields for DestroyLocks to find. The decode buffer lock is not in this list because
  // InitStreaming creates it, with or without a software mixer.
  AudioLock** locks[] = {&mixerLock_, &dspLock_, &requestLock_, &voicePoolLock_};
  for (AudioLock** lock : locks) {
    if (*lock == nullptr) {
      AudioResult result = LockCreate(lock, false);
      if (result != kAudioOk) return result;
    }
  }
  return kAudioOk;
}

// Can run on a partly built system or twice in a row: null entries are skipped and each deleted
// lock is set to null. Close and Release call it last among the steps that may still need a lock.
void AudioSystem::DestroyLocks() {
  AudioLock** locks[] = {&mixerLock_, &dspLock_, &requestLock_, &voicePoolLock_, &decodeBufferLock_};
  for (AudioLock** lock : locks) {
    if (*lock != nullptr) {
      LockDelete(*lock, false);
      *lock = nullptr;
    }
  }
}

// Builds the system in order of dependence, under a guard that undoes a failure at any step.
// initialised_ becomes true at the very end, so during a failed Init the guard's Close skips the
// two updates and the decrement of the global count.
AudioResult AudioSystem::Init(int32_t maxChannels, uint32_t flags, void* driverData) {
  AudioSystemInitGuard guard(this);
  // Zero channels is valid and builds a system without channel slots; the upper limit itself is
  // refused. The guard is dismissed because nothing has been touched yet and Close must not run
  // for a bad argument.
  if (maxChannels < 0 || maxChannels >= kAudioMaxChannelSlots) {
    guard.Dismiss();
    return kAudioInvalidArgument;
  }
  if (initialised_) {
    guard.Dismiss();  // a running system is left as it is
    return kAudioAlreadyInitialised;
  }
  // Clears what an earlier use left behind but keeps the output instance and the registry, which
  // the application may already have set up through SetOutput or SetDriver.
  AudioResult result = Close(true);
  if (result != kAudioOk) return result;
  // Stored after Close, which reads the previous flags to decide whether the profiling link has to
  // be stopped.
  initFlags_ = flags;
  CurrentThreadId(&initThreadId_);
  fileServices_.ownerThread.store(initThreadId_, std::memory_order_release);

  // Keeps an output of this type that is already there; otherwise it creates one, loading the
  // plug-ins first if needed.
  result = SetOutput(outputType_);
  if (result != kAudioOk) return result;
  int32_t outputChannels = 0;
  result = InitOpenOutput(flags, driverData, &outputChannels);
  if (result != kAudioOk) return result;

  if ((flags & kAudioInitNoSoftwareMixing) == 0) {
    result = InitSoftwareMix(outputChannels);
    if (result != kAudioOk) return result;
  } else {
    // Without a software mix there is no graph head, mix buffer or mixer lock to build, and the
    // output is opened but not started below. The graph lock is still created.
    result = LockCreate(&dspLock_, false);
    if (result != kAudioOk) return result;
  }

  // The master group must exist before InitChannelSlots, which puts each channel slot into it.
  result = CreateChannelGroup(kMasterGroupName, &masterGroup_);
  if (result != kAudioOk) return result;
  result = CreateSoundGroup(kMasterSoundGroupName, &masterSoundGroup_);
  if (result != kAudioOk) return result;
  if (softwareMixer_) {
    result = SoftwareOutput::Create(this, &softwareOutput_);
    if (result != kAudioOk) return result;
  }

  // Started after the graph, the groups and the software output exist, because the output's thread
  // reads the graph once it runs.
  if ((flags & kAudioInitNoSoftwareMixing) == 0) {
    result = StartOutput();
    if (result != kAudioOk) return result;
  }

  if (maxChannels >= 1) {
    result = InitChannelSlots(maxChannels);
    if (result != kAudioOk) return result;
  }
  result = InitStreaming(flags);
  if (result != kAudioOk) return result;
  if ((flags & kAudioInitNetworkProfiling) != 0) {
    result = ProfilingLink::Start(profilingPort_);
    if (result != kAudioOk) return result;
    result = CreateProfilerReportSources();
    if (result != kAudioOk) return result;
  }

  InitReverb();
  // The last step that can fail. Close decrements this count for an initialised system alone, so a
  // failure here must come before initialised_ is set, or the count would drop without having
  // risen.
  result = GetAudioEngineGlobals().IncrementInitCount();
  if (result != kAudioOk) return result;
  initialised_ = true;
  guard.Dismiss();
  return kAudioOk;
}

// Expects SetOutput to have created output_. The driver may change rate_ and format_ in place,
// which is why the mix and the channel slots are built afterwards from the values it leaves.
AudioResult AudioSystem::InitOpenOutput(uint32_t flags, void* driverData, int32_t* outputChannels) {
  // Open the output with the format in force; it may answer with another.
  output_->state.engineCallbacks = this;
  const int32_t modeBefore = speakerMode_;
  *outputChannels = OutputChannelsForMode();
  const AudioOutputDescription& d = output_->description;
  // The driver is told the buffer as blocks: a total of 4096 samples in blocks of 1024 gives 4.
  // blockLength_ must not be zero.
  int32_t blockCount = static_cast<int32_t>(totalBufferLength_ / blockLength_);
  // The driver gets a copy of the mode, so that a changed answer goes through SetSpeakerMode and
  // the channel count is worked out again. An output with the older init call has no way to answer
  // with another mode.
  int32_t mode = speakerMode_;
  AudioResult result = kAudioOk;
  if (d.init != nullptr) {
    result = d.init(&output_->state, driver_, flags, &rate_, *outputChannels, &format_, &mode,
                    static_cast<int32_t>(blockLength_), blockCount, 0, 0, driverData);
  } else if (d.initOld != nullptr) {
    result = d.initOld(&output_->state, driver_, flags, &rate_, *outputChannels, &format_,
                       static_cast<int32_t>(blockLength_), blockCount, driverData);
  }
  if (result != kAudioOk) return result;
  // Close and DestroyOutput look at this flag before they call the driver's close function, so it
  // must stay false when opening fails.
  output_->opened = true;
  if (mode != modeBefore) {
    SetSpeakerMode(mode);
    *outputChannels = OutputChannelsForMode();
  }
  return kAudioOk;
}

// Builds the locks, the mix buffer and the smallest graph: a head unit that reads from one mixing
// target. Whatever was made before a failure stays in its field, where the Close run by Init's
// guard frees it.
AudioResult AudioSystem::InitSoftwareMix(int32_t outputChannels) {
  softwareMixer_ = true;
  AudioResult result = CreateLocks();
  if (result != kAudioOk) return result;
  ResetDspRequests();
  // The mixer must take at least as many channels as the output has: a limit of 2 with a 6-channel
  // output becomes 6. The buffer then holds one block of floats for that width, so 1024 samples
  // take 6 * 1024 * 4 = 24576 bytes.
  if (maxInputChannels_ < outputChannels) maxInputChannels_ = outputChannels;
  int32_t mixChannels = outputChannels > maxInputChannels_ ? outputChannels : maxInputChannels_;
  mixBuffer_ = static_cast<float*>(
      SystemPoolAlloc(static_cast<size_t>(mixChannels) * blockLength_ * sizeof(float), true));
  if (mixBuffer_ == nullptr) return kAudioOutOfMemory;
  result = CreateDspGraph(outputChannels);
  if (result != kAudioOk) return result;

  DspDescription head;
  std::strncpy(head.name, kHeadUnitName, kDspNameBytes - 1);
  head.channels = outputChannels;
  head.sampleFormat = format_;
  head.nodeClass = kDspNodeHead;
  result = CreateDspFromDescription(&head, &dspHead_, true);
  if (result != kAudioOk) return result;
  dspHead_->flags |= kDspNodeActive;
  // The head is the top of the graph: everything it reads goes below it.
  result = dspHead_->SetDepth(0);
  if (result != kAudioOk) return result;

  AudioDspPublicDescription target;
  std::strncpy(target.name, kMixTargetName, kDspNameBytes - 1);
  result = CreateDsp(&target, &mixingTarget_);
  if (result != kAudioOk) return result;
  mixingTarget_->flags |= kDspNodeActive;
  return dspHead_->Connect(mixingTarget_, false, nullptr, nullptr, true);
}

// Needs masterGroup_ and the final rate_, both of which are copied into each slot. The slots share
// one pool block and are constructed in place, so Close has to run their destructors by hand
// before it frees the block.
AudioResult AudioSystem::InitChannelSlots(int32_t maxChannels) {
  emulationOutput_ = true;
  channels_ =
      static_cast<AudioChannel*>(SystemPoolAlloc(sizeof(AudioChannel) * static_cast<size_t>(maxChannels), true));
  if (channels_ == nullptr) return kAudioOutOfMemory;
  channelCount_ = maxChannels;
  for (int32_t i = 0; i < maxChannels; ++i) {
    AudioChannel* channel = new (&channels_[i]) AudioChannel();
    channel->system = this;
    channel->index = i;
    channel->handle = MakeChannelHandle(systemIndex, i, 0);
    channel->group = masterGroup_;
    channel->frequency = static_cast<float>(rate_);
    ListAppend(&freeChannels_, &channel->link);
  }
  if (!softwareMixer_) return kAudioOk;
  // A real voice for each software voice the mixer has, and an emulated
  // one for every channel, so that a channel can always go virtual.
  return voicePool_.Init(this, softwareVoiceCount_, maxChannels);
}

AudioResult AudioSystem::InitStreaming(uint32_t flags) {
  AudioResult result = kAudioOk;
  // Made before the early return below, so it exists in both streaming modes.
  if (decodeBufferLock_ == nullptr) {
    result = LockCreate(&decodeBufferLock_, false);
    if (result != kAudioOk) return result;
  }
  // With this flag no thread is made and Update calls ServiceStreams itself. A thread that already
  // exists is left running.
  if ((flags & kAudioInitStreamsInUpdate) != 0 || streamThread_ != nullptr) return kAudioOk;
  AudioLock** locks[] = {&streamThreadLock_, &streamUpdateLock_, &streamListLock_};
  for (AudioLock** lock : locks) {
    result = LockCreate(lock, false);
    if (result != kAudioOk) return result;
  }
  void* block = SystemPoolAlloc(sizeof(AudioThread), false);
  if (block == nullptr) return kAudioOutOfMemory;
  // Stored before Start, so that Close can find and free the thread object if starting it fails.
  streamThread_ = new (block) AudioThread();
  return streamThread_->Start("audio streams", &AudioSystem::StreamThreadPass, this, kAudioPriorityHighest, 0,
                              kStreamThreadStack, false, kStreamThreadPeriodMs, this);
}

// Takes down a running system as well as one that Init left half built, so the steps test for null
// or for an empty list. With keepOutput the output instance and the plug-in registry survive,
// ready for the next Init; without it both go.
AudioResult AudioSystem::Close(bool keepOutput) {
  if (initialised_) {
    // Two last updates run the frame's work (filled recordings end, channels
    // that ended are settled) before anything goes down; what still plays or
    // records is stopped below.
    Update();
    Update();
  }
  // The profiling link's reports read the graph and the pools.
  if ((initFlags_ & kAudioInitNetworkProfiling) != 0) ProfilingLink::Stop();
  // The output's thread reads the graph: it stops before anything the graph
  // reaches is taken down.
  StopOutput();
  if (output_ != nullptr) output_->RemoveRecordEntries(false);
  // The thread is stopped before its locks are deleted, since ServiceStreams holds the stream-list
  // lock while it works. The object was built in a pool block, hence the explicit destructor call.
  if (streamThread_ != nullptr) {
    streamThread_->Stop();
    streamThread_->~AudioThread();
    SystemPoolFree(streamThread_);
    streamThread_ = nullptr;
    AudioLock** locks[] = {&streamThreadLock_, &streamUpdateLock_, &streamListLock_};
    for (AudioLock** lock : locks) {
      LockDelete(*lock, false);
      *lock = nullptr;
    }
  }
  if (initialised_) GetAudioEngineGlobals().DecrementInitCount();

  // Channels and sounds go before anything they play through.
  StopAllChannels();
  ReleaseAllSounds();
  ReleaseDecoderPools();
  CloseReverb();
  voicePool_.Release();
  // Takes the first group until the list head points at itself, so FreeSoundGroup must unlink what
  // it frees or the loop would not end. The cast needs the list link to be the first member of the
  // group. The channel group loop below relies on the same two rules.
  while (soundGroups_.next != &soundGroups_) {
    FreeSoundGroup(reinterpret_cast<AudioSoundGroup*>(soundGroups_.next));
  }
  masterSoundGroup_ = nullptr;
  if (softwareOutput_ != nullptr) {
    SoftwareOutput::Destroy(softwareOutput_);
    softwareOutput_ = nullptr;
  }
  while (channelGroups_.next != &channelGroups_) {
    ReleaseChannelGroup(reinterpret_cast<AudioChannelGroup*>(channelGroups_.next));
  }
  masterGroup_ = nullptr;

  if (mixingTarget_ != nullptr) {
    DestroyDspInstance(mixingTarget_);
    mixingTarget_ = nullptr;
  }
  SystemPoolFree(mixBuffer_);
  mixBuffer_ = nullptr;
  if (!keepOutput) {
    // DestroyOutput closes the driver and deletes the instance. The other branch closes the driver
    // alone and clears opened, so that a later DestroyOutput does not close it a second time.
    DestroyOutput();
  } else if (output_ != nullptr && output_->opened) {
    if (output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
    output_->opened = false;
  }

  softwareMixer_ = false;
  emulationOutput_ = false;
  levelMatrices_.FreeAll();
  if (channels_ != nullptr) {
    for (int32_t i = 0; i < channelCount_; ++i) channels_[i].~AudioChannel();
  }
  SystemPoolFree(channels_);
  channels_ = nullptr;
  channelCount_ = 0;
  // The links in these lists lived inside the channel block that was just freed, so the lists are
  // reset to empty.
  ListInit(&freeChannels_);
  ListInit(&usedChannels_);
  // The empty priority list is a ring of its two end markers, each pointing at the other in both
  // directions.
  priorityHead_.next = &priorityEnd_;
  priorityHead_.previous = &priorityEnd_;
  priorityEnd_.next = &priorityHead_;
  priorityEnd_.previous = &priorityHead_;

  if (dspHead_ != nullptr) {
    DestroyDspInstance(dspHead_);
    dspHead_ = nullptr;
  }
  // Requests still queued are flushed while the graph and its locks exist. The request lock is
  // created with the software mix, so it is null when there was none.
  if (requestLock_ != nullptr) FlushDspRequests(false, nullptr);
  CloseDspGraph();
  DestroyLocks();

  // The registry goes after the output that was created from it. Clearing pluginsLoaded_ makes the
  // next SetOutput or GetPluginRegistry load the plug-ins again.
  if (!keepOutput && registry_ != nullptr) {
    registry_->Release();
    registry_ = nullptr;
    pluginsLoaded_ = false;
  }
  initialised_ = false;
  return kAudioOk;
}

// Measures its own work with updateMeter_, so each early return after Start has to stop the meter
// first. An error from the output, the device check or the profiling link ends the update there
// and leaves the remaining steps undone for this frame.
AudioResult AudioSystem::Update() {
  if (!initialised_) return kAudioNotInitialised;
  updateMeter_.Start();
  uint32_t now = 0;
  MillisecondTimer(&now);
  // The first update has no earlier time to compare with, so it counts as zero milliseconds.
  if (!updatedOnce_) {
    lastUpdateMs_ = now;
    updatedOnce_ = true;
  }
  uint32_t elapsed = now >= lastUpdateMs_ ? now - lastUpdateMs_ : now;
  lastUpdateMs_ = now;
  // Recordings that filled their sounds end here.
  if (output_ != nullptr && output_->recordingCount > 0) output_->RemoveRecordEntries(true);
  UpdateZones();
  // Without a software mixer no output advances the sample clock: the
  // update does, by the time that passed.
  if (!softwareMixer_) {
    // Milliseconds become samples: 16 ms at 48000 Hz advances the clock by 768. The product is 64
    // bits wide because 48000 times 100000 ms would already exceed 32 bits.
    uint64_t advance = static_cast<uint64_t>(static_cast<uint32_t>(rate_)) * elapsed / 1000u;
    dspClock_ += advance;
    GetAudioEngineGlobals().accumulatedMsWithoutMixer += elapsed;
  }
  UpdateVirtualVoices(elapsed);
  UpdateSoundGroups(elapsed);
  // In this mode the application's updates pace the mixer: each one wakes the output's engine side
  // once.
  if (output_ != nullptr && output_->started && (initFlags_ & kAudioInitMixerOncePerUpdate) != 0) {
    output_->WakeEngineSide();
  }
  if (output_ != nullptr && output_->description.update != nullptr) {
    // Time spent in the output's own update is kept out of the engine's figure.
    updateMeter_.Exclude(true);
    AudioResult result = output_->description.update(&output_->state);
    updateMeter_.Exclude(false);
    if (result != kAudioOk) {
      updateMeter_.Stop(kCpuSmoothing);
      return result;
    }
  }
  AudioResult result = CheckDevices(false);
  if (result != kAudioOk) {
    updateMeter_.Stop(kCpuSmoothing);
    return result;
  }
  ClearListenerFlags();
  if ((initFlags_ & kAudioInitNetworkProfiling) != 0 && ProfilingLink::Get() != nullptr) {
    result = ProfilingLink::Update(this, elapsed);
    if (result != kAudioOk) {
      updateMeter_.Stop(kCpuSmoothing);
      return result;
    }
  }
  updateMeter_.Stop(kCpuSmoothing);
  // Runs after the update meter has stopped, because ServiceStreams times itself with the stream
  // meter.
  if ((initFlags_ & kAudioInitStreamsInUpdate) != 0) ServiceStreams();
  return kAudioOk;
}

void AudioSystem::ServiceStreams() {
  // The stream meter is read from the main thread: both sides hold the
  // stream-list lock.
  AudioLockScope scope(streamListLock_);
  streamMeter_.Start();
  UpdateStreamChannels(&streamChannels_);
  streamMeter_.Stop(kCpuSmoothing);
}

// The thread's entry point; the pointer is the system that InitStreaming passed to Start.
void AudioSystem::StreamThreadPass(void* system) { static_cast<AudioSystem*>(system)->ServiceStreams(); }

// Repeats part of Close because a system that was never initialised can still own an output and a
// registry, for example after SetOutput. The steps skip what Close has already cleared.
AudioResult AudioSystem::Release() {
  if (initialised_) Close(false);
  ReleaseDecoderPools();
  DestroyOutput();
  if (registry_ != nullptr) {
    registry_->Release();
    registry_ = nullptr;
    pluginsLoaded_ = false;
  }
  CloseDspGraph();
  ForgetDspUnits();
  DestroyLocks();
  // A link that points at itself is in no list and needs no removal.
  if (systemLink.next != &systemLink) ListRemove(&systemLink);
  // The system lives in a pool block, so it is destroyed and freed by hand. No member may be
  // touched after this, and the caller's pointer is dead once Release returns.
  this->~AudioSystem();
  SystemPoolFree(this);
  return kAudioOk;
}

}  // namespace orrery

/*
 * Runs the engine's mixer thread for an output and moves mixed blocks to the output's callbacks.
 * StartEngineSide picks one of two modes from the system's init flags: a thread that
 * WakeEngineSide wakes, or one that runs on a period derived from the block length. MixStep passes
 * one update to the description's update callback. Feed instead compares a play position with
 * writeBlock and fills the ring, block by block, until the two meet.
 */
#include "audio/engine/output/ThreadedOutput.h"

#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

// What a semaphore of the platform layer is counted as.
constexpr uint32_t kSemaphoreRecordBytes = 64;

}  // namespace

// The period is a share of the time a block lasts, for example of 10 ms for 480 frames at 48000
// Hz, cut down to whole milliseconds. Very short blocks still give 1, so 0 comes back only for a
// rate that is not positive.
uint32_t MixerThreadPeriodMs(uint32_t blockLength, int32_t rate) {
  if (rate <= 0) return 0;
  const float blockMs = static_cast<float>(blockLength) * 1000.0f / static_cast<float>(rate);
  if (blockMs >= static_cast<float>(kMixerThreadLongBlockMs)) return kMixerThreadLongPeriodMs;
  const float period = blockMs * kMixerThreadShortShare;
  return period < 1.0f ? 1u : static_cast<uint32_t>(period);
}

ThreadedOutput::ThreadedOutput() : thread_(this) {}

// The thread was given a pointer to this object, so it is stopped before the members go away.
ThreadedOutput::~ThreadedOutput() { StopEngineSide(); }

AudioResult ThreadedOutput::StartEngineSide() {
  if (system == nullptr) return kAudioNotInitialised;
  eventDriven_ = (system->GetInitFlags() & kAudioInitMixerOncePerUpdate) != 0;
  if (eventDriven_) {
    periodMs_ = 0;
    AudioResult result = thread_.Start(kMixerThreadName, nullptr, nullptr, kAudioPriorityTimeCritical, spare_,
                                       kMixerThreadStack, true, 0, system);
    if (result != kAudioOk) return result;
    // The semaphore exists only in this mode. If it cannot be made, the thread already started is
    // stopped again, so a failed start leaves neither behind.
    result = SemaphoreCreate(&wakeSemaphore_);
    if (result != kAudioOk) {
      wakeSemaphore_ = nullptr;
      thread_.Stop();
    }
    return result;
  }
  uint32_t blockLength = 0;
  AudioResult result = system->GetDspBufferSize(&blockLength, nullptr);
  if (result != kAudioOk) return result;
  int32_t rate = 0;
  system->GetSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
  periodMs_ = MixerThreadPeriodMs(blockLength, rate);
  return thread_.Start(kMixerThreadName, nullptr, nullptr, kAudioPriorityTimeCritical, spare_, kMixerThreadStack,
                       false, periodMs_, system);
}

AudioResult ThreadedOutput::StopEngineSide() {
  AudioResult result = thread_.Stop();
  // If the thread could not be stopped it may still be running, so the semaphore is kept.
  if (result != kAudioOk) return result;
  if (wakeSemaphore_ != nullptr) {
    result = SemaphoreClose(wakeSemaphore_);
    wakeSemaphore_ = nullptr;
  }
  return result;
}

// A thread on a period needs no waking, so the call simply succeeds in that mode.
AudioResult ThreadedOutput::WakeEngineSide() { return eventDriven_ ? thread_.Wake() : kAudioOk; }

AudioResult ThreadedOutput::MixStep() {
  if (description.update == nullptr) return kAudioOk;
  // The mix entry is set before the callback runs, so that the callback can ask for samples
  // through the state it is given.
  state.mix = &AudioOutput::Mix;
  return description.update(&state);
}

uint32_t ThreadedOutput::GetExtraMemoryUsed() const { return wakeSemaphore_ != nullptr ? kSemaphoreRecordBytes : 0; }

AudioResult PollingOutput::Feed() {
  if (system == nullptr) return kAudioNotInitialised;
  uint32_t blockLength = 0;
  int32_t blockCount = 0;
  AudioResult result = system->GetDspBufferSize(&blockLength, &blockCount);
  if (result != kAudioOk) return result;
  if (blockLength == 0 || blockCount < 1) return kAudioInvalidArgument;
  const uint32_t count = static_cast<uint32_t>(blockCount) + extraBlocks;
  int32_t format = 0;
  system->GetSoftwareFormat(nullptr, &format, nullptr, nullptr, nullptr, nullptr);
  const int32_t channels = system->GetMixChannels();
  if (!IsSampleFormat(format)) return kAudioUnsupported;

  uint32_t position = 0;
  if (description.getPosition != nullptr) {
    state.mix = &AudioOutput::Mix;
    result = description.getPosition(&state, &position);
    if (result != kAudioOk) return result;
  }

  // The lock is held over the whole catch-up, so the mixing and the steps of writeBlock stay
  // together for everyone who takes the same lock.
  AudioLockScope mixLock(system->GetDspLock());
  // The position counts frames. With blocks of 1024 frames and a count of 6, position 5000 lies in
  // block 4. Without a position callback it stays 0, and so does the play block.
  const uint32_t playBlock = (position / blockLength) % count;
  // The count may have changed since the last call, so the stored index is brought back into range
  // first.
  writeBlock %= count;
  const uint64_t blockBytes = BytesForSamples(format, blockLength, static_cast<uint32_t>(channels));
  // The play block itself is never written, so one call fills at most count - 1 blocks. With
  // writeBlock 1 and playBlock 4, blocks 1, 2 and 3 are due.
  while (writeBlock != playBlock) {
    // The block written lies extraBlocks behind writeBlock. Adding count first keeps the unsigned
    // subtraction from wrapping: with count 6, extraBlocks 2 and writeBlock 1 the target is 5.
    const uint32_t target = (writeBlock + count - extraBlocks % count) % count;
    if (description.lock == nullptr) return kAudioNotSupported;
    const uint64_t offset = BytesForSamples(format, static_cast<uint64_t>(target) * blockLength,
                                            static_cast<uint32_t>(channels));
    // The lock callback takes 32-bit values, so both are tested before they are narrowed.
    if (offset > 0xFFFFFFFFu || blockBytes > 0xFFFFFFFFu) return kAudioInvalidArgument;
    void* first = nullptr;
    void* second = nullptr;
    uint32_t firstBytes = 0;
    uint32_t secondBytes = 0;
    state.mix = &AudioOutput::Mix;
    result = description.lock(&state, static_cast<uint32_t>(offset), static_cast<uint32_t>(blockBytes), &first,
                              &second, &firstBytes, &secondBytes);
    if (result != kAudioOk) return result;
    if (channels < 1) return kAudioInvalidArgument;
    // A lock answering with more than was asked would have the mix write
    // past the region.
    const uint64_t frames = SamplesForBytes(format, firstBytes, static_cast<uint32_t>(channels));
    AudioResult mixed = kAudioOk;
    if (first == nullptr || firstBytes > blockBytes || frames > blockLength) {
      mixed = kAudioInvalidArgument;
    } else if (frames > 0) {
      mixed = AudioOutput::Mix(&state, first, static_cast<uint32_t>(frames));
    }
    // The region is unlocked before the mix result is looked at, so a failed mix does not leave it
    // locked.
    if (description.unlock != nullptr) description.unlock(&state, first, second, firstBytes, secondBytes);
    if (mixed != kAudioOk) return mixed;
    // The index moves on only after a good mix, so a block that failed is tried again by the next
    // call.
    writeBlock = (writeBlock + 1) % count;
  }
  // The signal is given once for each call that succeeds, even when no block was due.
  if (GetWakeSemaphore() != nullptr) SemaphoreSignal(GetWakeSemaphore());
  return kAudioOk;
}

}  // namespace orrery

/*
 * Runs one worker thread that repeats a loop function, or the object's RunPass, until it is
 * stopped. Start creates the semaphores, launches ThreadProcedure and returns once that has raised
 * running_; Stop lowers running_, signals wake_, waits for done_ and then joins. Start and Stop
 * take no lock, so their callers must not overlap, and the loop must not call Stop on its own
 * thread, as it would wait for a done_ signal that only it can give.
 */
#include "audio/engine/io/AudioThread.h"

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

namespace {

constexpr const char* kDefaultThreadName = "audio worker";

}  // namespace

AudioThread::AudioThread() { TextCopy(name_, kDefaultThreadName); }

AudioThread::~AudioThread() { Stop(); }

void AudioThread::CloseSemaphores() {
  if (wake_ != nullptr) SemaphoreClose(wake_);
  if (done_ != nullptr) SemaphoreClose(done_);
  wake_ = nullptr;
  done_ = nullptr;
}

AudioResult AudioThread::Start(const char* name, LoopFunction loop, void* argument, int32_t priorityLevel,
                               uint32_t spare, uint32_t stackSize, bool useWakeSemaphore, uint32_t periodMs,
                               void* creatorTag) {
  if (IsRunning() || handle_ != nullptr) return kAudioInvalidArgument;
  loop_ = loop;
  argument_ = argument;
  periodMs_ = periodMs;
  running_.store(false, std::memory_order_release);

  AudioResult result = SemaphoreCreate(&done_);
  if (result != kAudioOk) {
    done_ = nullptr;
    return result;
  }
  if (useWakeSemaphore) {
    result = SemaphoreCreate(&wake_);
    if (result != kAudioOk) {
      wake_ = nullptr;
      CloseSemaphores();
      return result;
    }
  }
  // OsThreadStart would run a thread even with an unknown level, so the refusal has to come here,
  // after closing what was opened.
  if (!IsAudioThreadPriority(priorityLevel)) {
    CloseSemaphores();
    return kAudioInvalidArgument;
  }
  if (name != nullptr) {
    // The copy is always terminated here, unlike a plain bounded copy.
    TextCopyN(name_, name, kAudioThreadNameBytes - 1);
    name_[kAudioThreadNameBytes - 1] = 0;
  } else {
    TextCopy(name_, kDefaultThreadName);
  }
  // The new thread reads loop_, argument_, periodMs_ and wake_ at once, so they are set before
  // this call.
  result = OsThreadStart(name_, &AudioThread::ThreadProcedure, this, priorityLevel, spare, stackSize, &handle_);
  if (result != kAudioOk) {
    handle_ = nullptr;
    CloseSemaphores();
    return result;
  }
  while (!running_.load(std::memory_order_acquire)) SleepMs(1);
  if (AudioDebugCallback callback = GetAudioEngineGlobals().GetDebugCallback()) {
    callback(creatorTag, kAudioDebugThreadCreated, reinterpret_cast<uintptr_t>(handle_),
             reinterpret_cast<uintptr_t>(name_));
  }
  return kAudioOk;
}

void* AudioThread::ThreadProcedure(void* self) {
  AudioThread* thread = static_cast<AudioThread*>(self);
  thread->running_.store(true, std::memory_order_release);
  do {
    // With a wake semaphore even the first pass waits for a signal.
    if (thread->wake_ != nullptr) SemaphoreWait(thread->wake_);
    // Stop signals wake_ too; this second look at running_ ends the loop without an extra pass.
    if (!thread->running_.load(std::memory_order_acquire)) break;
    if (thread->loop_ != nullptr) {
      thread->loop_(thread->argument_);
    } else {
      thread->RunPass();
    }
    if (thread->periodMs_ != 0) SleepMs(thread->periodMs_);
  } while (thread->running_.load(std::memory_order_acquire));
  SemaphoreSignal(thread->done_);
  return nullptr;
}

AudioResult AudioThread::Stop() {
  if (!IsRunning()) return kAudioOk;
  // Must precede the signal: a loop woken while running_ is still true would make a pass and could
  // then wait on wake_ for good.
  running_.store(false, std::memory_order_release);
  AudioResult result = kAudioOk;
  if (wake_ != nullptr) result = SemaphoreSignal(wake_);
  if (result == kAudioOk) result = SemaphoreWait(done_);
  // The procedure has signalled: joining it waits only for its return.
  if (handle_ != nullptr) {
    const AudioResult closed = OsCloseHandle(handle_);
    if (result == kAudioOk) result = closed;
    handle_ = nullptr;
  }
  CloseSemaphores();
  if (ownedBlock_ != nullptr) {
    GetEnginePool().Free(ownedBlock_, __FILE__, __LINE__);
    ownedBlock_ = nullptr;
  }
  return result;
}

// Signals add up: three calls during one long pass give three more passes.
AudioResult AudioThread::Wake() {
  if (wake_ == nullptr) return kAudioOk;
  return SemaphoreSignal(wake_);
}

}  // namespace orrery

// Outputs the engine drives itself. A ThreadedOutput owns the engine's mixer
// thread, which runs the output's mix step on a period derived from the DSP
// block's duration, or once per system update when the system was
// initialised with kAudioInitMixerOncePerUpdate. A PollingOutput is the
// threaded kind for polled plug-ins: its mix step is the block feed, which
// mixes the blocks the device has played since the last feed into the
// regions the plug-in's lock hands out.
#pragma once

#include <cstdint>

#include "audio/engine/io/AudioThread.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

class AudioSemaphore;

// Blocks lasting at least this many milliseconds are mixed every
// kMixerThreadLongPeriodMs; shorter blocks every kMixerThreadShortShare of a
// block (at least 1 ms), so that the device never waits more than a block.
inline constexpr uint32_t kMixerThreadLongBlockMs = 20;
inline constexpr uint32_t kMixerThreadLongPeriodMs = 10;
inline constexpr float kMixerThreadShortShare = 0.5f;
// The mixer runs the application's DSP callbacks, among them script filters
// and generators: the managed runtime's allocator, and its collector when
// an allocation starts one, run on whichever thread calls them and need far
// more stack than the mix itself (48 KB overflowed under a collection).
inline constexpr uint32_t kMixerThreadStack = 1024 * 1024;
inline constexpr const char* kMixerThreadName = "audio mixer";

// The period of the mixer thread for a block of blockLength frames at rate
// Hz, in whole milliseconds; 0 for a rate of 0 or less.
uint32_t MixerThreadPeriodMs(uint32_t blockLength, int32_t rate);

class ThreadedOutput : public AudioOutput {
 public:
  ThreadedOutput();
  ~ThreadedOutput() override;

  // Starts the mixer thread: event-driven when the system's init flags ask
  // for it, else periodic (the system's block length is read then).
  AudioResult StartEngineSide() override;
  // Stops the thread (returns after its current pass), then closes the
  // wake-up semaphore.
  AudioResult StopEngineSide() override;
  // One pass of an event-driven thread; nothing for a periodic one.
  AudioResult WakeEngineSide() override;

  // What the mixer thread runs each pass: the plug-in's update.
  virtual AudioResult MixStep();

  bool IsEventDriven() const { return eventDriven_; }
  uint32_t GetPeriodMs() const { return periodMs_; }
  bool IsThreadRunning() const { return thread_.IsRunning(); }
  AudioSemaphore* GetWakeSemaphore() const { return wakeSemaphore_; }
  // Memory the output holds beyond its instance (the wake-up semaphore).
  uint32_t GetExtraMemoryUsed() const;

 private:
  class MixerThread : public AudioThread {
   public:
    explicit MixerThread(ThreadedOutput* owner) : owner_(owner) {}
    ~MixerThread() override { Stop(); }

   protected:
    void RunPass() override { owner_->MixStep(); }

   private:
    ThreadedOutput* owner_;
  };

  MixerThread thread_;
  uint32_t spare_ = 0;
  bool eventDriven_ = false;
  AudioSemaphore* wakeSemaphore_ = nullptr;
  uint32_t periodMs_ = 0;
};

class PollingOutput : public ThreadedOutput {
 public:
  // The block feed; runs on the mixer thread.
  AudioResult MixStep() override { return Feed(); }

  // Mixes every block between the last one written and the play position
  // into the regions the plug-in's lock gives (its unlock called after
  // each); nothing when the position has not moved since the last feed.
  AudioResult Feed();

  // The block the feed writes next, 0..blockCount-1.
  uint32_t writeBlock = 0;
  // Blocks the feed keeps written ahead of the play position.
  uint32_t extraBlocks = 0;
};

}  // namespace orrery

// What every audio system of the process shares: the system list, the engine
// pool, the engine clock, the engine lock, the debug callback, the memory type
// mask, and what lives only while at least one system is initialised (the
// loader lock, the sound-list lock and the shared spectrum analyser).
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

struct SpectrumAnalyser;

// Kinds of the debug callback's reports.
enum AudioDebugKind : int32_t {
  kAudioDebugMemory = 2,         // first: the failure text, second: the requested size
  kAudioDebugThreadCreated = 3,  // first: the thread handle, second: the thread's name text
};

// (source: the reporting system or creator tag, or null; kind; two words
// whose meaning the kind gives).
using AudioDebugCallback = AudioResult (*)(void* source, int32_t kind, uintptr_t first, uintptr_t second);

// Hooks of engine parts above the globals, each called when the last
// initialised system closes, when set: the non-blocking loader
// (SoundLoader.cpp) and the profiling link (ProfilingLink.cpp) install
// theirs; nothing installs the file layer's.
struct AudioEngineShutdownHooks {
  void (*stopLoaders)() = nullptr;
  void (*stopNetworkProfiler)() = nullptr;
  void (*shutDownFiles)() = nullptr;
};

class AudioEngineGlobals {
 public:
  AudioEngineGlobals();
  AudioEngineGlobals(const AudioEngineGlobals&) = delete;
  AudioEngineGlobals& operator=(const AudioEngineGlobals&) = delete;

  AudioPool& GetPool() { return pool_; }

  // Called by every successful system initialisation; the first one creates
  // the loader and sound-list locks (43 when that fails; the count is then
  // unchanged).
  AudioResult IncrementInitCount();
  // Called when an initialised system closes: 33 when the count would drop
  // below zero; at zero the shared analyser is freed, the loaders stopped
  // (under the loader lock), both locks destroyed, the profiler stopped and
  // the file layer shut down.
  AudioResult DecrementInitCount();
  int32_t GetInitCount() const { return initCount_; }
  // Created on first use from the engine pool (engine-level memory type; 43
  // when that fails), shared until the init count returns to zero.
  AudioResult GetSpectrumAnalyser(SpectrumAnalyser** out);
  bool HasSpectrumAnalyser() const { return analyser_ != nullptr; }

  AudioLock* GetLoaderLock() const { return loaderLock_; }
  AudioLock* GetSoundListLock() const { return soundListLock_; }
  AudioLock* GetEngineLock() { return &engineLock_; }

  void SetDebugCallback(AudioDebugCallback callback) { debugCallback_.store(callback, std::memory_order_release); }
  AudioDebugCallback GetDebugCallback() const { return debugCallback_.load(std::memory_order_acquire); }
  void SetMemoryTypeMask(uint32_t mask) { memoryTypeMask_.store(mask, std::memory_order_release); }
  uint32_t GetMemoryTypeMask() const { return memoryTypeMask_.load(std::memory_order_acquire); }
  void SetShutdownHooks(const AudioEngineShutdownHooks& hooks) { shutdownHooks_ = hooks; }
  AudioEngineShutdownHooks GetShutdownHooks() const { return shutdownHooks_; }

  // The systems of the process (their own records link themselves here).
  AudioListNode& GetSystemList() { return systemList_; }
  // The engine clock in milliseconds, and the milliseconds accumulated by
  // systems without a software mixer.
  uint32_t engineClockMs = 0;
  uint32_t accumulatedMsWithoutMixer = 0;
  // Milliseconds of audio mixed by every output (32.32 fixed point) and the
  // millisecond clock at the last mix; outputs' threads write them.
  std::atomic<uint64_t> mixTimeMs{0};
  std::atomic<uint32_t> lastMixMs{0};
  void* networkProfiler = nullptr;

 private:
  AudioPool pool_;
  AudioListNode systemList_;
  AudioLock engineLock_;
  std::atomic<AudioDebugCallback> debugCallback_{nullptr};
  std::atomic<uint32_t> memoryTypeMask_{0xFFFFFFFFu};
  AudioLock* loaderLock_ = nullptr;
  AudioLock* soundListLock_ = nullptr;
  int32_t initCount_ = 0;
  SpectrumAnalyser* analyser_ = nullptr;
  AudioEngineShutdownHooks shutdownHooks_;
};

AudioEngineGlobals& GetAudioEngineGlobals();

}  // namespace orrery

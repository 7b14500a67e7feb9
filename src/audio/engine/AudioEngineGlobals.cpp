/*
 * Holds the state shared by the audio systems of the process and ties part of it to a count of
 * initialised systems. The first increment creates two locks; the decrement that reaches zero
 * frees the analyser, stops the loaders, deletes the locks and then runs the remaining hooks. The
 * spectrum analyser is instead built on first request, in memory from the engine pool.
 */
#include "audio/engine/AudioEngineGlobals.h"

#include <new>

#include "audio/engine/diag/SpectrumAnalyser.h"

namespace orrery {

namespace {

constexpr uint32_t kEngineRecordMemoryType = 0x200000;

}  // namespace

AudioEngineGlobals::AudioEngineGlobals() = default;

AudioEngineGlobals& GetAudioEngineGlobals() {
  // Built on first use, so that any static user finds it ready.
  static AudioEngineGlobals globals;
  return globals;
}

AudioPool& GetEnginePool() { return GetAudioEngineGlobals().GetPool(); }

AudioResult AudioEngineGlobals::IncrementInitCount() {
  if (initCount_ == 0) {
    AudioLock* loader = nullptr;
    AudioLock* sounds = nullptr;
    AudioResult result = LockCreate(&loader, false);
    if (result != kAudioOk) return result;
    result = LockCreate(&sounds, false);
    // Both locks or neither: the members are set after both creations succeed, so a failure here
    // leaves the count at 0 and a later call can start again.
    if (result != kAudioOk) {
      LockDelete(loader, false);
      return result;
    }
    loaderLock_ = loader;
    soundListLock_ = sounds;
  }
  ++initCount_;
  return kAudioOk;
}

AudioResult AudioEngineGlobals::DecrementInitCount() {
  if (initCount_ <= 0) return kAudioExhausted;
  --initCount_;
  if (initCount_ != 0) return kAudioOk;
  if (analyser_ != nullptr) {
    // The analyser was built by placement new in a pool block, so it is destroyed by hand before
    // the block goes back; a plain delete would use the wrong allocator.
    analyser_->~SpectrumAnalyser();
    pool_.Free(analyser_, __FILE__, __LINE__);
    analyser_ = nullptr;
  }
  if (loaderLock_ != nullptr) {
    // The inner block ends the hold before the lock is deleted below; otherwise the scope would
    // release a lock that no longer exists.
    AudioLockScope hold(loaderLock_);
    if (shutdownHooks_.stopLoaders != nullptr) shutdownHooks_.stopLoaders();
  }
  AudioResult result = kAudioOk;
  if (loaderLock_ != nullptr) {
    result = LockDelete(loaderLock_, false);
    loaderLock_ = nullptr;
  }
  if (soundListLock_ != nullptr) {
    const AudioResult deleted = LockDelete(soundListLock_, false);
    // The second lock is deleted even if the first deletion failed, and the earlier failure is the
    // one reported.
    if (result == kAudioOk) result = deleted;
    soundListLock_ = nullptr;
  }
  if (networkProfiler != nullptr && shutdownHooks_.stopNetworkProfiler != nullptr) {
    shutdownHooks_.stopNetworkProfiler();
  }
  if (shutdownHooks_.shutDownFiles != nullptr) shutdownHooks_.shutDownFiles();
  return result;
}

AudioResult AudioEngineGlobals::GetSpectrumAnalyser(SpectrumAnalyser** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  if (analyser_ == nullptr) {
    void* block = pool_.Alloc(sizeof(SpectrumAnalyser), __FILE__, __LINE__, kEngineRecordMemoryType, true);
    if (block == nullptr) {
      *out = nullptr;
      return kAudioOutOfMemory;
    }
    analyser_ = new (block) SpectrumAnalyser();
  }
  *out = analyser_;
  return kAudioOk;
}

}  // namespace orrery

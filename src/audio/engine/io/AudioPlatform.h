// The engine's one way to the operating system: default memory callbacks,
// clocks, sleeping, thread start, counting semaphores and the device-count
// probe, over the core runtime's threads and clocks. Every operation answers
// with an AudioResult and turns platform failures into the engine's codes.
// Files are in AudioFileAccess.h, locks in AudioLock.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

class PlatformThread;

// The pool's default callbacks: the C runtime's allocator; the memory type
// and the reserved word are ignored.
void* DefaultAlloc(uint32_t size, uint32_t memoryType, uint32_t reserved);
void* DefaultRealloc(void* block, uint32_t size, uint32_t memoryType, uint32_t reserved);
void DefaultFree(void* block, uint32_t memoryType, uint32_t reserved);

// Clocks. The microsecond clock keeps the low 32 bits of a monotonic count;
// the millisecond clock wraps as well.
AudioResult MicrosecondTimer(uint32_t* time);
AudioResult MillisecondTimer(uint32_t* time);
AudioResult SleepMs(uint32_t milliseconds);
AudioResult CurrentThreadId(uint32_t* id);

// The monotonic microsecond count behind both clocks; tests install a clock
// of their own (null restores the system's).
using AudioMicrosecondSource = uint64_t (*)();
void SetAudioMicrosecondSource(AudioMicrosecondSource source);

// Thread priority levels of the engine.
enum AudioThreadPriority : int32_t {
  kAudioPriorityLowest = -2,
  kAudioPriorityBelowNormal = -1,
  kAudioPriorityNormal = 0,
  kAudioPriorityAboveNormal = 1,
  kAudioPriorityHighest = 2,
  kAudioPriorityTimeCritical = 3,
};
bool IsAudioThreadPriority(int32_t level);
// The core thread priority kind a level is given to (an unknown level keeps
// the normal kind).
int32_t CoreKindForAudioPriority(int32_t level);

// The smallest stack an engine thread is given (0 keeps the system's
// default).
inline constexpr uint32_t kAudioMinimumThreadStack = 64 * 1024;

// An engine thread handle: the core thread object, held in the engine pool.
using AudioThreadProcedure = void* (*)(void* argument);
// 37 for a null handle out; 43 when the handle block or the thread cannot be
// made. The name and the spare word are not used by the platform.
AudioResult OsThreadStart(const char* name, AudioThreadProcedure procedure, void* argument, int32_t priorityLevel,
                          uint32_t spare, uint32_t stackSize, PlatformThread** handle);
// Waits for the thread's procedure to return, then frees the handle; 37 for
// null.
AudioResult OsCloseHandle(PlatformThread* handle);

// Counting semaphores: count 0 at creation, at most kAudioSemaphoreMaximum.
class AudioSemaphore;
inline constexpr int32_t kAudioSemaphoreMaximum = 0xFFFF;
AudioResult SemaphoreCreate(AudioSemaphore** semaphore);
AudioResult SemaphoreClose(AudioSemaphore* semaphore);
AudioResult SemaphoreWait(AudioSemaphore* semaphore);
// Releases one count; a semaphore at its maximum stays there.
AudioResult SemaphoreSignal(AudioSemaphore* semaphore);

// The device-count probe: the number of output (capture false) or input
// (capture true) devices. The shell installs the platform's; without one
// both counts are 0.
using AudioDeviceCountProbe = int32_t (*)(bool capture);
void SetAudioDeviceCountProbe(AudioDeviceCountProbe probe);
// changed is set when a previous sum of the two counts exists and differs
// from the present one; the sum is remembered. 37 for a null out.
AudioResult DeviceCountChanged(bool* changed);
// Forgets the remembered sum, so the next check only records.
void ResetDeviceCountMemory();

}  // namespace orrery

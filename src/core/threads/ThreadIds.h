// Thread identity: the OS id of the calling thread and the main thread.
#pragma once

#include <cstdint>

namespace orrery {

using ThreadId = uint32_t;

ThreadId GetCurrentThreadId();
bool IsCurrentThread(ThreadId threadId);
// True on the thread the process started with (its id is the process id).
bool IsProcessInitialThread();
// Recorded by the core runtime's start-up on the main thread.
void SetMainThreadId(ThreadId threadId);
ThreadId GetMainThreadId();
// False until the main thread's id has been recorded.
bool IsMainThread();

// Sleeps for the time converted to whole milliseconds (truncated).
void SleepSeconds(double seconds);
// Milliseconds that SleepSeconds sleeps for the given time.
int64_t SleepMilliseconds(double seconds);

// Kernel plus user time of a thread of this process in seconds; 0 when the
// thread cannot be queried.
double GetThreadCpuTime(ThreadId threadId);

// Number of processors the process may run on (at least 1).
int GetProcessorCount();

}  // namespace orrery

// Work a crash handler hands to another process, so that nothing in the
// crashed process allocates, locks or waits for a lock another thread may
// hold: a program of ours started for the purpose, or a copy of the crashed
// process itself for what only its memory knows. The crashed process only
// forks (the raw system call: the library's fork runs handlers and takes the
// allocator's locks), writes, reads and waits, with a time limit after which
// the child is killed. Async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// Starts `program` (no arguments, an empty environment, the crashed
// process's standard error), writes `input` to its standard input and
// closes it, and collects its standard output into `output` (zero-terminated,
// cut at outputCapacity - 1 bytes) until it closes it. Returns the bytes
// collected, or -1 when the program could not be started, ended with an
// error or did not finish within `timeoutMilliseconds` (it is then killed).
long CrashRunProgram(const char* program, const void* input, size_t inputSize, char* output, size_t outputCapacity,
                     uint32_t timeoutMilliseconds);

// Runs fn(outputFd, argument) in a copy of this process (one thread: the
// caller's), with the fatal signals back at their default so that a fault
// there only ends the copy, and collects what it writes to outputFd as
// CrashRunProgram does. The copy may allocate: a lock that another thread
// held at the fork stays held there, which the time limit covers.
long CrashRunInCopy(void (*fn)(int outputFd, void* argument), void* argument, char* output, size_t outputCapacity,
                    uint32_t timeoutMilliseconds);

}  // namespace orrery

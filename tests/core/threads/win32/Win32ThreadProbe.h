// Win32 answers about the calling thread, for the GoogleTest units of the
// Winelib program (which do not include Win32 headers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery::test {

// GetCurrentThreadId of Win32: Wine's own thread id of the caller.
uint32_t Win32CurrentThreadId();
void Win32Sleep(uint32_t milliseconds);
// Bytes between the calling thread's Win32 stack limits.
size_t Win32StackReservation();

}  // namespace orrery::test

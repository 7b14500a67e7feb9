#include "core/threads/win32/Win32ThreadProbe.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace orrery::test {

uint32_t Win32CurrentThreadId() { return ::GetCurrentThreadId(); }

void Win32Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

size_t Win32StackReservation() {
  // The stack's reserved region starts at the allocation base of any of
  // its pages and ends at the top the thread block records.
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(&info, &info, sizeof(info)) == 0) return 0;
  const auto* tib = reinterpret_cast<const NT_TIB*>(::NtCurrentTeb());
  return static_cast<size_t>(static_cast<const char*>(tib->StackBase) -
                             static_cast<const char*>(info.AllocationBase));
}

}  // namespace orrery::test

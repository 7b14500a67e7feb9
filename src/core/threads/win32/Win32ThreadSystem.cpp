/*
 * Implements thread start, join and detach on Win32 threads. Win32Start passes the routine and its
 * argument in a heap record, which Win32ThreadEntry copies and frees before running the routine.
 * The thread handle travels as an integer, and both join and detach close it, so a caller may use
 * only one of them, once.
 */
#include "core/threads/win32/Win32ThreadSystem.h"

#include <new>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace orrery {

namespace {

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
};

DWORD WINAPI Win32ThreadEntry(LPVOID raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.routine(start.arg);
  return 0;
}

bool Win32Start(void* (*routine)(void*), void* arg, uint32_t stackSize, uintptr_t* handle) {
  auto* start = new (std::nothrow) ThreadStart{routine, arg};
  if (start == nullptr) return false;
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, stackSize, &Win32ThreadEntry, start, 0, &threadId);
  if (thread == nullptr) {
    // No thread exists to take the record over, so it is freed here; after a successful start the
    // new thread owns it.
    delete start;
    return false;
  }
  *handle = reinterpret_cast<uintptr_t>(thread);
  return true;
}

void Win32Join(uintptr_t handle) {
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void Win32Detach(uintptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

const PlatformThreadSystem kWin32ThreadSystem{&Win32Start, &Win32Join, &Win32Detach};

}  // namespace

const PlatformThreadSystem& GetWin32ThreadSystem() { return kWin32ThreadSystem; }

void InstallWin32ThreadSystem() { SetPlatformThreadSystem(&kWin32ThreadSystem); }

}  // namespace orrery

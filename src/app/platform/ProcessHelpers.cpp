/*
 * Holds process-wide facts and hooks for the player: the program's path, an instance handle, the
 * batch-mode flag and a window callback. The handle, flag and callback are atomics usable from any
 * thread; the program path is a plain pointer that must be settled before other threads start.
 */
#include "app/platform/ProcessHelpers.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "core/log/Log.h"
#include "core/text/PathUtilities.h"

namespace orrery {

namespace {
std::atomic<void*> gInstanceHandle{nullptr};
std::atomic<bool> gBatchMode{false};
std::atomic<InputDevicesWindowChangedHook> gInputDevicesWindowChanged{nullptr};
// Set once at start-up, before any other thread: the program file's full
// path, or null while the process's executable is the program.
const LabeledString* gProgramFilePath = nullptr;
}  // namespace

bool UseProgramFileAsExecutablePath() {
  Dl_info info{};
  // Asks the dynamic loader which loaded file contains this very function, which may be a shared
  // library instead of the process's executable.
  if (dladdr(reinterpret_cast<void*>(&UseProgramFileAsExecutablePath), &info) == 0 || info.dli_fname == nullptr)
    return false;
  char* full = ::realpath(info.dli_fname, nullptr);
  if (full == nullptr) return false;
  const LabeledString* path = new LabeledString(full);
  ::free(full);
  if (path->Empty()) {
    delete path;
    return false;
  }
  // Replaced only once the new path is ready, so a failed call leaves the earlier one in force.
  delete gProgramFilePath;
  gProgramFilePath = path;
  return true;
}

LabeledString GetExecutablePath() {
  if (gProgramFilePath != nullptr) return *gProgramFilePath;
  // Same bound as the system-call path buffers of the player.
  char buffer[kMaxSystemPathUnits * 4];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  // A full buffer may mean a cut path, so it gives an empty result.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return LabeledString();
  return LabeledString(buffer, static_cast<size_t>(length));
}

LabeledString GetExecutableFolder() { return PathGetDirectory(GetExecutablePath().View()); }

void SetInstanceHandle(void* handle) { gInstanceHandle.store(handle, std::memory_order_release); }
void* GetInstanceHandle() { return gInstanceHandle.load(std::memory_order_acquire); }

void SetBatchMode(bool enabled) { gBatchMode.store(enabled, std::memory_order_release); }
bool IsBatchMode() { return gBatchMode.load(std::memory_order_acquire); }

// The text goes in as an argument, so percent signs in it are printed as they are.
void LogTextCallback(const char* text) { LogPrintf("%s", text != nullptr ? text : ""); }

void SetInputDevicesWindowChangedHook(InputDevicesWindowChangedHook hook) {
  gInputDevicesWindowChanged.store(hook, std::memory_order_release);
}

void SetMouseTrailsForFullScreen(void* window, bool fullScreen) {
  // Loaded once, so the hook tested is the hook called even if another thread replaces it.
  InputDevicesWindowChangedHook hook = gInputDevicesWindowChanged.load(std::memory_order_acquire);
  if (hook != nullptr) hook(window, fullScreen);
}

}  // namespace orrery

// The Winelib player's entry point: the same player as the Linux one, with
// the Direct3D 9 and Direct3D 11 devices and a Win32 main window instead of
// the OpenGL family (whose windows and contexts are SDL's). The whole run
// is ApplicationMain's, on a Win32 thread of its own: the script runtime
// checks the bounds of the stack it starts on, and those of the loader's
// initial thread fail that check.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "app/ApplicationMain.h"
#include "app/crash/CrashSignals.h"
#include "app/input/InputDeviceGlue.h"
#include "app/platform/HostQuitSignal.h"
#include "app/platform/ProcessHelpers.h"
#include "app/platform/win32/Win32MainWindow.h"
#include "app/window/MainWindow.h"
#include "core/memory/win32/WinelibProgramScope.h"
#include "gfx/gl/OpenGLFamilyDevices.h"
#include "script/ScriptRuntimeStartup.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace orrery {

namespace {

// The player's body runs on a stack of this size (reserved).
constexpr SIZE_T kPlayerThreadStackBytes = 16u * 1024u * 1024u;

struct PlayerRun {
  int argumentCount;
  char** arguments;
  int exitCode;
};

DWORD WINAPI PlayerThreadEntry(LPVOID raw) {
  auto* run = static_cast<PlayerRun*>(raw);
  run->exitCode = ApplicationMain(run->argumentCount, run->arguments);
  return 0;
}

// Wine turns the fatal signals into exceptions; one that nothing handled
// ends here: one line naming the exception on the standard error, then the
// host ends the process as it ends any such one.
LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  std::fprintf(stderr, "The player crashed: exception 0x%08lx at %p\n",
               record != nullptr ? static_cast<unsigned long>(record->ExceptionCode) : 0ul,
               record != nullptr ? record->ExceptionAddress : nullptr);
  std::fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

void* CreateNativeWindow(int32_t clientWidth, int32_t clientHeight, const char* title) {
  Win32MainWindowCallbacks callbacks;
  callbacks.onClientResized = &OnResize;
  callbacks.onCloseRequested = &CloseMainWindow;
  return CreateWin32MainWindow(clientWidth, clientHeight, title, callbacks);
}

}  // namespace

}  // namespace orrery

int main(int argc, char** argv) {
  using namespace orrery;
  StartWinelibProgram();
  UseProgramFileAsExecutablePath();
  LeaveFatalSignalsToHost();
  SetUnhandledExceptionFilter(&ReportUnhandledException);
  // The shell's window record is SDL's windowless one; what is drawn goes
  // to the Win32 window.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // The device layer reads SDL's windows, of which the Win32 window is
  // none.
  LeaveInputDevicesOut();
  // The OpenGL family draws into SDL's windows and contexts, which this
  // player does not make.
  LeaveOpenGLDevicesOut();
  // Wine ends threads with SIGQUIT; the script runtime's handler of it
  // would only print a thread dump.
  ScriptRuntimeStartHooks runtimeHooks;
  runtimeHooks.beforeStart = &SaveHostQuitSignal;
  runtimeHooks.afterStart = &RestoreHostQuitSignal;
  SetScriptRuntimeStartHooks(runtimeHooks);
  RegisterD3D9RenderDevice();
  RegisterD3D11RenderDevice();
  NativeMainWindowHooks hooks;
  hooks.create = &CreateNativeWindow;
  hooks.show = &ShowWin32MainWindow;
  hooks.resizeClient = &ResizeWin32MainWindowClient;
  hooks.dispatchMessages = &DispatchWin32Messages;
  InstallNativeMainWindow(hooks);

  PlayerRun run{argc, argv, 1};
  HANDLE thread = CreateThread(nullptr, kPlayerThreadStackBytes, &PlayerThreadEntry, &run,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "The player's thread could not be started (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  std::fflush(nullptr);
  _exit(run.exitCode);
}

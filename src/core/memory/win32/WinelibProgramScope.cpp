#include "core/memory/win32/WinelibProgramScope.h"

#include <dlfcn.h>

#include "core/threads/win32/Win32ThreadSystem.h"

namespace orrery {

bool PromoteWinelibProgramToGlobalScope() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PromoteWinelibProgramToGlobalScope), &info) == 0 || info.dli_fname == nullptr)
    return false;
  // The program is open already: this only widens its scope.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  if (self == nullptr) return false;
  // The loader keeps its own reference; this one goes.
  dlclose(self);
  return true;
}

bool StartWinelibProgram() {
  const bool promoted = PromoteWinelibProgramToGlobalScope();
  InstallWin32ThreadSystem();
  return promoted;
}

}  // namespace orrery

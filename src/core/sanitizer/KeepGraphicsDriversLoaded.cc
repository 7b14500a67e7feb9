// Linked into every program of an AddressSanitizer build, and only there
// (see the top-level CMakeLists.txt).
//
// The OpenGL and EGL drivers keep allocations in their globals until the
// process ends, and the libraries that load them unload them when the last
// context or display goes away. The leak checker runs after that: the
// driver's globals are gone, so what they held shows up as leaks with
// allocation stacks in an unknown module, which no suppression can name.
// This program-wide dlclose leaves the drivers (and what they load) in
// place, so their memory stays reachable; every other library is closed as
// usual.
//
// The dispatching front libraries (libGL, libGLX, libGLESv2, libEGL,
// libGLdispatch, libOpenGL) stay too: a driver kept loaded keeps what it was
// handed by the front library that loaded it (its export table, the current
// context's dispatch), and a front library closed and opened again (SDL
// unloads the desktop one when its video ends; the OpenGL ES devices load
// their own pair afterwards) would start over beside that stale state, so
// that calls reached another context than the one made current.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

bool IsGraphicsDriver(const char* path) {
  return path != nullptr && (std::strstr(path, "/dri/") != nullptr || std::strstr(path, "_mesa") != nullptr ||
                             std::strstr(path, "libgallium") != nullptr || std::strstr(path, "/libGL") != nullptr ||
                             std::strstr(path, "/libEGL") != nullptr || std::strstr(path, "/libOpenGL") != nullptr);
}

}  // namespace

extern "C" int dlclose(void* handle) {
  // The C library declares the handle never null; a caller may still pass
  // one, and dlinfo must not see it. The copy keeps the check.
  void* const given = handle;
  link_map* module = nullptr;
  if (given != nullptr && dlinfo(given, RTLD_DI_LINKMAP, &module) == 0 && module != nullptr &&
      IsGraphicsDriver(module->l_name))
    return 0;
  using CloseFunction = int (*)(void*);
  static const CloseFunction next = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "dlclose"));
  return next != nullptr ? next(handle) : -1;
}

/*
 * Opens shared libraries and looks up their symbols through the dynamic loader, answering null
 * arguments with null.
 */
#include "app/platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace orrery {

void* LoadDynamicLibrary(const char* path, LabeledString* error) {
  if (path == nullptr) return nullptr;
  // Clears any older message, so the dlerror call below reports this load.
  dlerror();
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = LabeledString(reason != nullptr ? reason : "unknown reason");
  }
  return module;
}

void* FindDynamicLibrarySymbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  dlerror();
  return dlsym(module, name);
}

}  // namespace orrery

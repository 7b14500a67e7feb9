// The system's dynamic loader: shared libraries that content ships beside
// the player (native plug-in modules). Libraries loaded here stay loaded for
// the whole run.
#pragma once

#include "core/text/LabeledString.h"

namespace orrery {

// Loads the library at the path with all its symbols bound now and kept
// local to it; null on failure with the loader's own text in `error` (when
// given).
void* LoadDynamicLibrary(const char* path, LabeledString* error);

// An exported symbol of a loaded library; null when it has none.
void* FindDynamicLibrarySymbol(void* module, const char* name);

}  // namespace orrery

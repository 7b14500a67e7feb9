// The table of EGL and OpenGL ES entry points through which the OpenGL ES
// devices make every call, its loader and the extension test.
//
// The table is filled once, during command-line parsing, when the command
// line forces an OpenGL ES device; nothing else binds these functions. Each
// kind loads two libraries, OpenGL ES first and EGL second: an entry point
// both export comes from the first, one only the second exports from the
// second. Tests fill the table with recording functions of their own (it is
// the devices' one seam to the library) or load stub libraries into a table
// of their own.
#pragma once

#include <cstdint>

namespace orrery {

enum GlesEntry : int32_t {
#define ORRERY_GLES_ENTRY(name) kGles_##name,
#include "gfx/gl/gles/GlesEntryPointList.h"
#undef ORRERY_GLES_ENTRY
  kGlesEntryCount
};
static_assert(kGlesEntryCount == 279, "the entry-point table has 279 slots");

struct GlEntryPointTable {
  void* slots[kGlesEntryCount];
};

// The process's table; every slot null until a loader runs.
extern GlEntryPointTable gGlEntryPointTable;

// The name of a slot ("" outside the table).
const char* GetGlesEntryName(int32_t index);

// The library files: the fixed-function device's, the OpenGL ES 2 device's
// and the EGL library both pair with.
inline constexpr const char* kGlesFixedLibraryFile = "libGLESv1_CM.so.1";
inline constexpr const char* kGles2LibraryFile = "libGLESv2.so.2";
inline constexpr const char* kEglLibraryFile = "libEGL.so.1";

// Loads the fixed-function device's pair (OpenGL ES 1.1, then EGL) into the
// process's table. False when either library does not load.
bool LoadGlesLibrary();
// Loads the OpenGL ES 2 device's pair (OpenGL ES 2.0, then EGL).
bool LoadGlesLibraryPair();
// The loader itself on named files into a table: the secondary library's
// pass first, then the primary's, which overwrites; a null secondary loads
// the primary alone. The handles are never closed. False when a library
// does not load (a failed secondary leaves the primary loaded and the table
// as it was).
bool LoadGlesLibraryFiles(GlEntryPointTable& table, const char* primaryFile, const char* secondaryFile);

// True when the current context's extension string holds the name as a
// whole word. The string is fetched through the table on the first call
// that finds one, and kept; a null string answers false and is asked for
// again next time.
bool HasGlesExtension(const char* name);
// Forgets the kept extension string (a device made on a new context).
void ForgetGlesExtensionString();
// An entry point outside the table, by name, through EGL's lookup of the
// libraries loaded last; null when there is none.
void* LookUpGlesEntry(const char* name);

// Log texts.
inline constexpr const char* kGlesLibraryFailedFormat = "OpenGL ES: the library %s could not be loaded: %s\n";
inline constexpr const char* kGlesEntryFoundFormat = "OpenGL ES: %s found\n";
inline constexpr const char* kGlesEntryLookedUpFormat = "OpenGL ES: %s found through EGL\n";
inline constexpr const char* kGlesEntryReplacedFormat = "OpenGL ES: %s found in the first library (was %p)\n";

}  // namespace orrery

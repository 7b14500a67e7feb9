/*
 * Opens an OpenGL ES library and the EGL library with dlopen and stores the addresses of their
 * functions in a table with one slot for each name in GlesEntryPointList.h. A load runs in passes
 * over those names: EGL's exports first, then the OpenGL ES library's over them, then
 * eglGetProcAddress for late slots still empty. The two process-wide loaders then fetch the
 * platform-display entry, which has no slot. The extension test calls glGetString through the
 * filled table and keeps the returned string, so it has to be forgotten when the context changes.
 */
#include "gfx/gl/gles/GlesEntryPoints.h"

#include <dlfcn.h>

#include <initializer_list>

#include "core/log/Log.h"
#include "gfx/gl/gles/EglWindowContext.h"
#include "gfx/gl/opengl/GlCapabilities.h"

namespace orrery {

GlEntryPointTable gGlEntryPointTable = {};

namespace {

// Built from the same list as the GlesEntry enum, so name i belongs to slot i without a second
// table to keep in step.
constexpr const char* kEntryNames[kGlesEntryCount] = {
#define ORRERY_GLES_ENTRY(name) #name,
#include "gfx/gl/gles/GlesEntryPointList.h"
#undef ORRERY_GLES_ENTRY
};

constexpr uint32_t kGlExtensions = 0x1F03;

const char* gExtensionString = nullptr;

void* OpenLibrary(const char* file) {
  // RTLD_NOW resolves the library's symbols here, so a missing dependency shows as a failed load
  // and not at a later call.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    LogPrintf(kGlesLibraryFailedFormat, file, reason != nullptr ? reason : "");
  }
  return handle;
}

}  // namespace

const char* GetGlesEntryName(int32_t index) {
  return index >= 0 && index < kGlesEntryCount ? kEntryNames[index] : "";
}

namespace {

// The libraries of Linux export only core functions: extension functions
// (the framebuffer-object and buffer-mapping ones) are had from EGL's own
// lookup, for the slots both passes left empty.
void* gEglLookupEntry = nullptr;

void FillFromEglLookup(GlEntryPointTable& table, void* primary, void* secondary) {
  using Lookup = void* (*)(const char*);
  void* entry = dlsym(primary, "eglGetProcAddress");
  if (entry == nullptr && secondary != nullptr) entry = dlsym(secondary, "eglGetProcAddress");
  if (entry == nullptr) return;
  gEglLookupEntry = entry;
  auto lookup = reinterpret_cast<Lookup>(entry);
  // The range starts at glIsRenderbufferOES, so the list's order matters: an extension function
  // placed before it is not looked up here.
  for (int32_t i = kGles_glIsRenderbufferOES; i < kGlesEntryCount; ++i) {
    if (table.slots[i] != nullptr) continue;
    void* address = lookup(kEntryNames[i]);
    if (address == nullptr) continue;
    LogPrintf(kGlesEntryLookedUpFormat, kEntryNames[i]);
    table.slots[i] = address;
  }
}

}  // namespace

// The caller's table is not cleared first: a slot that no pass finds keeps the address it had.
bool LoadGlesLibraryFiles(GlEntryPointTable& table, const char* primaryFile, const char* secondaryFile) {
  void* primary = OpenLibrary(primaryFile);
  if (primary == nullptr) return false;
  if (secondaryFile != nullptr) {
    void* secondary = OpenLibrary(secondaryFile);
    if (secondary == nullptr) return false;
    for (int32_t i = 0; i < kGlesEntryCount; ++i) {
      void* address = dlsym(secondary, kEntryNames[i]);
      if (address == nullptr) continue;
      LogPrintf(kGlesEntryFoundFormat, kEntryNames[i]);
      table.slots[i] = address;
    }
    for (int32_t i = 0; i < kGlesEntryCount; ++i) {
      void* address = dlsym(primary, kEntryNames[i]);
      if (address == nullptr) continue;
      LogPrintf(kGlesEntryReplacedFormat, kEntryNames[i], table.slots[i]);
      table.slots[i] = address;
    }
    FillFromEglLookup(table, primary, secondary);
    return true;
  }
  for (int32_t i = 0; i < kGlesEntryCount; ++i) {
    void* address = dlsym(primary, kEntryNames[i]);
    if (address == nullptr) continue;
    LogPrintf(kGlesEntryFoundFormat, kEntryNames[i]);
    table.slots[i] = address;
  }
  FillFromEglLookup(table, primary, nullptr);
  return true;
}

namespace {
// The platform-display entry lives outside the table; the first library's
// wins here too.
void FindPlatformDisplayEntry(const char* primaryFile, const char* secondaryFile) {
  for (const char* file : {primaryFile, secondaryFile}) {
    if (file == nullptr) continue;
    // RTLD_NOLOAD gives a handle just for a library already in the process, so this has to follow
    // a successful LoadGlesLibraryFiles.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    void* address = dlsym(handle, "eglGetPlatformDisplay");
    if (address != nullptr) {
      gEglGetPlatformDisplayEntry = address;
      return;
    }
  }
}
}  // namespace

bool LoadGlesLibrary() {
  if (!LoadGlesLibraryFiles(gGlEntryPointTable, kGlesFixedLibraryFile, kEglLibraryFile)) return false;
  FindPlatformDisplayEntry(kGlesFixedLibraryFile, kEglLibraryFile);
  return true;
}

bool LoadGlesLibraryPair() {
  if (!LoadGlesLibraryFiles(gGlEntryPointTable, kGles2LibraryFile, kEglLibraryFile)) return false;
  FindPlatformDisplayEntry(kGles2LibraryFile, kEglLibraryFile);
  return true;
}

bool HasGlesExtension(const char* name) {
  if (gExtensionString == nullptr) {
    using GetStringFunction = const unsigned char* (*)(uint32_t);
    auto getString = reinterpret_cast<GetStringFunction>(gGlEntryPointTable.slots[kGles_glGetString]);
    if (getString == nullptr) return false;
    gExtensionString = reinterpret_cast<const char*>(getString(kGlExtensions));
    if (gExtensionString == nullptr) return false;
  }
  return ExtensionListContains(gExtensionString, name);
}

void ForgetGlesExtensionString() { gExtensionString = nullptr; }

// The lookup takes names the list lacks. By EGL's rules a non-null address does not prove that the
// function is supported, so the extension string has to be tested as well.
void* LookUpGlesEntry(const char* name) {
  if (gEglLookupEntry == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void* (*)(const char*)>(gEglLookupEntry)(name);
}

}  // namespace orrery

// Native plug-in modules: libraries that content ships in its data folder's
// plug-in folder (app/platform/PluginPaths.h) and that its C# scripts call
// through the script runtime's native interop. When the runtime cannot find
// a library by itself it asks the player (InstallNativeLibraryResolver); a
// library found in the plug-in folder is loaded, registered here and
// returned to the runtime, which then looks up the scripts' functions in it.
//
// A module may export two functions, both optional:
//   void OrreryPluginDeviceEvent(void* apiDeviceHandle, int32_t rendererKind, int32_t event)
//     event 0: the graphics device is available (sent once, at registration,
//     when a device exists then); 1: it is shutting down (sent by the
//     desktop OpenGL device from its destruction, on the thread that
//     destroys it, with its context current); 2 and 3: before and after a
//     device reset.
//   void OrreryPluginRenderEvent(int32_t eventId)
//     called for each render event a script issues, on the thread that
//     executes device commands (the render thread behind the command
//     queue), with the device's cached state forgotten before and after.
//
// Modules are never unloaded. The table only grows: entries live in blocks
// that never move (each twice the size of the one before), and the count is
// published after the entry, so the render thread reads the table without
// a lock while registration goes on elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr const char* kPluginDeviceEventExport = "OrreryPluginDeviceEvent";
inline constexpr const char* kPluginRenderEventExport = "OrreryPluginRenderEvent";

using PluginDeviceEventFunction = void (*)(void* apiDeviceHandle, int32_t rendererKind, int32_t event);
using PluginRenderEventFunction = void (*)(int32_t eventId);

struct PluginModule {
  void* module = nullptr;
  PluginDeviceEventFunction deviceEvent = nullptr;
  PluginRenderEventFunction renderEvent = nullptr;
};

// The full path of the library in the base folder's plug-in folder when it
// is there and passes the checks, else empty. A refused name gives one
// report naming it and the reason. Each call's answer is its own (script
// threads resolve at the same time).
LabeledString ResolvePluginPath(const char* name);

// The runtime's resolver: the library looked up as ResolvePluginPath does,
// and when found, the checked file itself loaded (through its open
// descriptor, so that a file put in its place after the checks is never
// loaded) and registered. Returns the path, or the name itself when not
// found.
LabeledString ResolveNativeLibrary(const char* name);
// The same, answering the loaded module (null when not found or not
// loadable): what the runtime's loader callback hands back.
void* ResolveAndLoadNativeLibrary(const char* name);

// Loads the library; null with one report naming it and the loader's own
// reason when the system refuses it.
void* LoadPluginLibrary(const char* path);

// The module's index: the existing one when it is registered already
// (nothing is called then); otherwise both functions are looked up, the
// entry appended, and when a graphics device exists and the module has a
// device-event function, that function gets event 0. -1 for a null module.
int32_t RegisterPluginModule(void* module);

// Calls every registered device-event function in table order.
void NotifyPluginsDeviceEvent(void* apiDeviceHandle, int32_t rendererKind, int32_t event);
// For every registered render-event function in table order: around(true),
// the function with the event id, around(false). The caller is the thread
// executing device commands.
void NotifyPluginsRenderEvent(int32_t eventId, void (*around)(bool before));

size_t GetPluginModuleCount();
// The entry at an index below the count.
PluginModule GetPluginModule(size_t index);

// Hands the plug-in table to the render front end: device events from the
// devices, render events from IssuePluginRenderEvent.
void InstallPluginModuleHooks();

// Registers ResolveAndLoadNativeLibrary as the script runtime's loader for
// libraries it cannot load itself; false when the runtime is not loaded or
// offers no such registration. The runtime would open a library a script
// names by an absolute or relative path itself, without asking: every
// content assembly opened afterwards has such names mapped (through the
// runtime's library map) to a place where nothing can be, so that they come
// to the loader too and are refused by the plug-in rules with one report
// each. Bare names the runtime finds by itself (system libraries, files in
// the scripts' own folder) still load without the player.
bool InstallNativeLibraryResolver();

}  // namespace orrery

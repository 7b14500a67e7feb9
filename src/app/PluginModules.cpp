#include "app/PluginModules.h"

#include <array>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/platform/DynamicLibrary.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/PluginPaths.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptImageHooks.h"

namespace orrery {

namespace {

// Where the library map sends a library a script names by a path: nothing
// can be made under /proc/self, so the runtime's own open always fails.
constexpr const char* kRoutedLibraryPrefix = "/proc/self/orrery-routed-library/";
constexpr const char* kRefusedFormat = "The native plug-in library \"%s\" is not loaded: %s";
constexpr const char* kLoadFailedFormat = "The native plug-in library %s could not be loaded: %s";
// At most this many different names are remembered as reported, so that a
// name the runtime asks for again is reported once; beyond it every refusal
// is reported.
constexpr size_t kMaxRememberedReports = 256;

// Block b holds kFirstBlockSize << b entries; blocks never move.
constexpr size_t kFirstBlockSize = 8;
constexpr size_t kBlockCount = 24;

struct ModuleTable {
  std::array<std::atomic<PluginModule*>, kBlockCount> blocks{};
  std::atomic<size_t> count{0};
  PlatformMutex lock;  // registration and the reported names
  std::set<std::string> reported;
  // Libraries loaded from the plug-in folder by file identity (device, file
  // number).
  std::map<std::pair<uint64_t, uint64_t>, void*> loadedFiles;
};

ModuleTable& Table() {
  // Never destroyed: the render thread may still read it during exit.
  static ModuleTable* table = new ModuleTable();
  return *table;
}

// Block and offset of an index.
void Locate(size_t index, size_t& block, size_t& offset) {
  size_t first = 0;
  size_t size = kFirstBlockSize;
  block = 0;
  while (index >= first + size) {
    first += size;
    size <<= 1;
    ++block;
  }
  offset = index - first;
}

// Once per name (while the remembered set has room).
void ReportOnce(const std::string& key, const LabeledString& text) {
  ModuleTable& table = Table();
  {
    PlatformMutexLock guard(table.lock);
    if (table.reported.count(key) != 0) return;
    if (table.reported.size() < kMaxRememberedReports) table.reported.insert(key);
  }
  ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError);
}

// The script runtime asks for one library under several spellings (with a
// "lib" prefix, with the ".so" extension, and without them): all of them
// count as one name for the report.
std::string NameForReport(std::string_view name) {
  // The prefix goes before the whole name, and before the file name when a
  // path leads to it.
  if (name.size() > 3 && name.substr(0, 3) == "lib") name.remove_prefix(3);
  const size_t slash = name.find_last_of("/\\");
  const size_t file = slash == std::string_view::npos ? 0 : slash + 1;
  std::string key(name.substr(0, file));
  std::string_view rest = name.substr(file);
  if (rest.size() > 3 && rest.substr(0, 3) == "lib") rest.remove_prefix(3);
  if (rest.size() > 3 && rest.substr(rest.size() - 3) == ".so") rest.remove_suffix(3);
  key += rest;
  return key;
}

void ReportRefusal(const char* name, PluginLookup outcome) {
  ReportOnce("name:" + NameForReport(name), FormatString(kRefusedFormat, name, DescribePluginLookup(outcome)));
}

// The runtime's loader callback shapes (its embedding interface): the
// loader answers a module handle, the symbol lookup an address; neither
// sets the error text (which the runtime would free with its own
// allocator).
void* LoadForRuntime(const char* name, int /*flags*/, char** /*error*/, void* /*user*/) {
  if (name == nullptr) return nullptr;
  // A library a script names by a path, routed here by the image's library
  // map (RouteLibraryPaths): the plug-in rules take only bare names, so the
  // path is refused with one report.
  const std::string_view asked(name);
  const std::string_view routed(kRoutedLibraryPrefix);
  if (asked.size() > routed.size() && asked.substr(0, routed.size()) == routed) {
    const std::string original(asked.substr(routed.size()));
    return ResolveAndLoadNativeLibrary(original.c_str());
  }
  // Paths the runtime builds itself while probing the folders it knows
  // (the scripts' folder, its own library folder) are none of ours: only
  // names are looked up in the plug-in folder.
  if (name[0] == '/') return nullptr;
  return ResolveAndLoadNativeLibrary(name);
}

void* SymbolForRuntime(void* module, const char* name, char** /*error*/, void* /*user*/) {
  return FindDynamicLibrarySymbol(module, name);
}

void* CloseForRuntime(void* /*module*/, void* /*user*/) {
  // Modules stay loaded for the whole run.
  return nullptr;
}

using RuntimeLoad = void* (*)(const char*, int, char**, void*);
using RuntimeSymbol = void* (*)(void*, const char*, char**, void*);
using RuntimeClose = void* (*)(void*, void*);
using RuntimeRegisterFallback = void* (*)(RuntimeLoad, RuntimeSymbol, RuntimeClose, void*);
constexpr const char* kRuntimeFallbackRegistration = "mono_dl_fallback_register";

// The runtime's metadata and library-map entry points (its embedding
// interface): the module-reference table lists every native library an
// image's P/Invoke methods name.
constexpr int kModuleRefTable = 26;
constexpr unsigned kModuleRefNameColumn = 0;
using RuntimeImageTableInfo = const void* (*)(ScriptImage*, int);
using RuntimeTableRows = int (*)(const void*);
using RuntimeDecodeRowColumn = uint32_t (*)(const void*, int, unsigned);
using RuntimeStringHeap = const char* (*)(ScriptImage*, uint32_t);
using RuntimeLibraryMapInsert = void (*)(ScriptImage*, const char*, const char*, const char*, const char*);

struct LibraryMapEntryPoints {
  RuntimeImageTableInfo tableInfo = nullptr;
  RuntimeTableRows rows = nullptr;
  RuntimeDecodeRowColumn decode = nullptr;
  RuntimeStringHeap strings = nullptr;
  RuntimeLibraryMapInsert insert = nullptr;
  bool Complete() const {
    return tableInfo != nullptr && rows != nullptr && decode != nullptr && strings != nullptr && insert != nullptr;
  }
};

LibraryMapEntryPoints& MapEntryPoints() {
  static LibraryMapEntryPoints points;
  return points;
}

bool IsLibraryPath(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

// The runtime opens a library named by an absolute or relative path itself,
// without asking the player. Mapping each such name of the image to a path
// no file can have (under /proc/self, where nothing can be made) makes the
// runtime's own open fail, so that it asks the player's loader, which
// applies the plug-in rules to the original name.
void RouteLibraryPaths(ScriptImage* image) {
  const LibraryMapEntryPoints& api = MapEntryPoints();
  if (!api.Complete() || image == nullptr) return;
  const void* table = api.tableInfo(image, kModuleRefTable);
  if (table == nullptr) return;
  const int rows = api.rows(table);
  for (int row = 0; row < rows; ++row) {
    const char* name = api.strings(image, api.decode(table, row, kModuleRefNameColumn));
    if (name == nullptr || !IsLibraryPath(name)) continue;
    const std::string target = std::string(kRoutedLibraryPrefix) + name;
    api.insert(image, name, nullptr, target.c_str(), nullptr);
  }
}

void DeviceEventFromDevice(void* handle, int32_t kind, int32_t event) { NotifyPluginsDeviceEvent(handle, kind, event); }

}  // namespace

namespace {

// The checked library, held open, or nothing (a refused name reported).
PluginLibraryFile OpenChecked(const char* name) {
  PluginLibraryFile file = OpenPluginLibrary(GetBaseFolder().View(), name);
  if (file.outcome != PluginLookup::kFound && file.outcome != PluginLookup::kNotFound) {
    ReportRefusal(name, file.outcome);
  }
  return file;
}

// Loads the very file that was checked (through its descriptor); a failure
// is reported under the library's own path. A loaded library keeps its
// descriptor (PluginLibraryFile::KeepOpen); the same file found again comes
// back as the module loaded from it before, without another load.
void* LoadChecked(PluginLibraryFile& file) {
  ModuleTable& table = Table();
  const std::pair<uint64_t, uint64_t> identity(file.fileDevice, file.fileNumber);
  {
    PlatformMutexLock guard(table.lock);
    const auto found = table.loadedFiles.find(identity);
    if (found != table.loadedFiles.end()) return found->second;
  }
  LabeledString reason;
  void* module = LoadDynamicLibrary(file.loadPath.CStr(), &reason);
  if (module == nullptr) {
    // The loader names the descriptor's path; the report names the library.
    std::string text(reason.View());
    const std::string_view opened = file.loadPath.View();
    if (text.compare(0, opened.size(), opened) == 0) text.replace(0, opened.size(), file.path.View());
    ReportOnce(std::string("load:") + file.path.CStr(),
               FormatString(kLoadFailedFormat, file.path.CStr(), text.c_str()));
    return nullptr;
  }
  file.KeepOpen();
  PlatformMutexLock guard(table.lock);
  table.loadedFiles.emplace(identity, module);
  return module;
}

}  // namespace

LabeledString ResolvePluginPath(const char* name) {
  if (name == nullptr) return LabeledString();
  PluginLibraryFile file = OpenChecked(name);
  return file.outcome == PluginLookup::kFound ? std::move(file.path) : LabeledString();
}

void* LoadPluginLibrary(const char* path) {
  LabeledString reason;
  void* module = LoadDynamicLibrary(path, &reason);
  if (module == nullptr) ReportOnce(std::string("load:") + path, FormatString(kLoadFailedFormat, path, reason.CStr()));
  return module;
}

void* ResolveAndLoadNativeLibrary(const char* name) {
  if (name == nullptr) return nullptr;
  PluginLibraryFile file = OpenChecked(name);
  if (file.outcome != PluginLookup::kFound) return nullptr;
  void* module = LoadChecked(file);
  if (module == nullptr) return nullptr;
  RegisterPluginModule(module);
  return module;
}

LabeledString ResolveNativeLibrary(const char* name) {
  if (name == nullptr) return LabeledString();
  PluginLibraryFile file = OpenChecked(name);
  if (file.outcome != PluginLookup::kFound) return LabeledString(name);
  if (void* module = LoadChecked(file)) RegisterPluginModule(module);
  return std::move(file.path);
}

int32_t RegisterPluginModule(void* module) {
  if (module == nullptr) return -1;
  ModuleTable& table = Table();
  PluginModule entry;
  int32_t index = -1;
  {
    PlatformMutexLock guard(table.lock);
    const size_t count = table.count.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
      if (GetPluginModule(i).module == module) return static_cast<int32_t>(i);
    }
    size_t block = 0;
    size_t offset = 0;
    Locate(count, block, offset);
    if (block >= kBlockCount) return -1;
    PluginModule* storage = table.blocks[block].load(std::memory_order_relaxed);
    if (storage == nullptr) {
      storage = new PluginModule[kFirstBlockSize << block];
      table.blocks[block].store(storage, std::memory_order_release);
    }
    entry.module = module;
    entry.deviceEvent =
        reinterpret_cast<PluginDeviceEventFunction>(FindDynamicLibrarySymbol(module, kPluginDeviceEventExport));
    entry.renderEvent =
        reinterpret_cast<PluginRenderEventFunction>(FindDynamicLibrarySymbol(module, kPluginRenderEventExport));
    storage[offset] = entry;
    // The entry before the count: a reader that sees the count sees it.
    table.count.store(count + 1, std::memory_order_release);
    index = static_cast<int32_t>(count);
  }
  // Only now, and only when a device exists now: a module registered before
  // the device never hears of its arrival.
  // The handle is asked of the device that executes commands: the command
  // queue would wait for its render thread to answer, and the runtime's
  // loader may call this on a script thread that must not wait.
  if (entry.deviceEvent != nullptr && GetRenderDevice() != nullptr) {
    if (RenderDevice* device = GetRealRenderDevice())
      entry.deviceEvent(device->GetApiDeviceHandle(), device->GetRendererKind(), kPluginDeviceAvailable);
  }
  return index;
}

size_t GetPluginModuleCount() { return Table().count.load(std::memory_order_acquire); }

PluginModule GetPluginModule(size_t index) {
  size_t block = 0;
  size_t offset = 0;
  Locate(index, block, offset);
  if (block >= kBlockCount) return PluginModule();
  const PluginModule* storage = Table().blocks[block].load(std::memory_order_acquire);
  return storage != nullptr ? storage[offset] : PluginModule();
}

void NotifyPluginsDeviceEvent(void* apiDeviceHandle, int32_t rendererKind, int32_t event) {
  const size_t count = GetPluginModuleCount();
  for (size_t i = 0; i < count; ++i) {
    const PluginModule entry = GetPluginModule(i);
    if (entry.deviceEvent != nullptr) entry.deviceEvent(apiDeviceHandle, rendererKind, event);
  }
}

void NotifyPluginsRenderEvent(int32_t eventId, void (*around)(bool before)) {
  const size_t count = GetPluginModuleCount();
  for (size_t i = 0; i < count; ++i) {
    const PluginModule entry = GetPluginModule(i);
    if (entry.renderEvent == nullptr) continue;
    if (around != nullptr) around(true);
    entry.renderEvent(eventId);
    if (around != nullptr) around(false);
  }
}

void InstallPluginModuleHooks() { SetPluginDeviceEventHook(&DeviceEventFromDevice); }

bool InstallNativeLibraryResolver() {
  auto registerFallback = reinterpret_cast<RuntimeRegisterFallback>(FindScriptRuntimeExport(kRuntimeFallbackRegistration));
  if (registerFallback == nullptr) return false;
  if (registerFallback(&LoadForRuntime, &SymbolForRuntime, &CloseForRuntime, nullptr) == nullptr) return false;
  LibraryMapEntryPoints& points = MapEntryPoints();
  points.tableInfo = reinterpret_cast<RuntimeImageTableInfo>(FindScriptRuntimeExport("mono_image_get_table_info"));
  points.rows = reinterpret_cast<RuntimeTableRows>(FindScriptRuntimeExport("mono_table_info_get_rows"));
  points.decode = reinterpret_cast<RuntimeDecodeRowColumn>(FindScriptRuntimeExport("mono_metadata_decode_row_col"));
  points.strings = reinterpret_cast<RuntimeStringHeap>(FindScriptRuntimeExport("mono_metadata_string_heap"));
  points.insert = reinterpret_cast<RuntimeLibraryMapInsert>(FindScriptRuntimeExport("mono_dllmap_insert"));
  if (points.Complete()) {
    SetScriptImageOpenedHook(&RouteLibraryPaths);
  } else {
    LogPrintf("The script runtime has no library map: libraries scripts name by path load without the plug-in rules\n");
  }
  return true;
}

}  // namespace orrery

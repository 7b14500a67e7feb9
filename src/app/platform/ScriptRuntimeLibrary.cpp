/*
 * Loads the script runtime's shared library, fills the player's table of runtime functions from
 * its exports and starts the runtime with the process's own arguments. The module handle and the
 * table are shared state in the ScriptRuntimeApi object: the loader fills them, export lookup
 * reads the handle, and unloading clears both. The handle has to be stored before the starter
 * runs, since the default starter looks up an export through it. A failure after the library is
 * opened adds a loader error and releases everything again.
 */
#include "app/platform/ScriptRuntimeLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app/platform/FatalErrorDialog.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/PathUtilities.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {

namespace {

constexpr const char* kLoadFailureFormat = "Could not load the script runtime library %s: %s";
constexpr const char* kMissingEntryFormat = "The script runtime library has no entry point %s (table slot %d, %s)";
constexpr const char* kStartFailureMessage = "The script runtime library was loaded but the runtime did not start";
constexpr const char* kMissingCoreAssemblyFormat =
    "The script runtime's core library %s is missing: the runtime folder is incomplete";
constexpr const char* kProcessCommandLinePath = "/proc/self/cmdline";

// Null selects StartBridge. It is read once in each load, so a new starter takes effect at the
// next RuntimeLibraryLoader call.
std::atomic<ScriptRuntimeStarter> gStarter{nullptr};

ScriptRuntimeApi& MutableApi() { return GetMutableScriptRuntimeApi(); }

void ClearTable(ScriptRuntimeApi& api) {
  const ScriptRuntimeSlotInfo* slots = GetScriptRuntimeSlots();
  for (int32_t i = 0; i < kScriptRuntimeSlotCount; ++i) SetScriptRuntimeSlotAddress(api, slots[i], nullptr);
}

// Clears the table first, so no slot still holds an address from the library when it is released.
// Calling it with nothing loaded is harmless, which lets the loader and its failure paths call it
// freely.
void FreeLibrary(ScriptRuntimeApi& api) {
  ClearTable(api);
  if (api.moduleHandle != nullptr) {
    dlclose(api.moduleHandle);
    api.moduleHandle = nullptr;
  }
}

// Reads a whole file whose size the system does not report (/proc files).
bool ReadUnsizedFile(const char* path, LabeledString& out) {
  out.Clear();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  bool ok = true;
  for (;;) {
    // Only a read of zero bytes marks the end; a short read does not. After an error, out may hold
    // the part already read.
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    out.Append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

bool StartBridge(const std::vector<LabeledString>& searchFolders, LabeledString configurationFolder,
                 int32_t argumentCount, char** arguments, int32_t) {
  // Must follow the storing of the module handle, because the lookup goes through it, and is done
  // before the runtime starts. If the library lacks the export, null is passed.
  SetScriptThreadEndFunction(
      reinterpret_cast<ScriptThreadEndFunction>(FindScriptRuntimeExport(kScriptThreadEndExport)));
  return StartScriptRuntime(searchFolders, std::move(configurationFolder), argumentCount, arguments);
}

}  // namespace

ScriptRuntimePaths MakeScriptRuntimePaths(const LabeledString& dataFolder) {
  ScriptRuntimePaths paths;
  // The order matters: RuntimeLibraryLoader looks for the core library under the second entry, the
  // runtime folder.
  paths.searchFolders.push_back(PathJoin(dataFolder.View(), kScriptAssemblyFolderName));
  paths.searchFolders.push_back(PathJoin(dataFolder.View(), kScriptRuntimeFolderName));
  // The names below are joined to this one by plain concatenation, so any separator between them
  // has to be part of the constants.
  LabeledString runtimeFolderName(kScriptRuntimeFolderName);
  paths.configurationPath = PathJoin(dataFolder.View(), (runtimeFolderName + kScriptRuntimeConfigFolderName).View());
  paths.libraryPath = PathJoin(dataFolder.View(), (runtimeFolderName + kScriptRuntimeLibraryFileName).View());
  return paths;
}

LabeledString MakeMissingEntryMessage(const ScriptRuntimeSlotInfo& slot) {
  // A null pointer must not reach %s, hence the substitute text.
  return FormatString(kMissingEntryFormat, slot.exportName != nullptr ? slot.exportName : "(none)", slot.slot,
                      slot.fieldName);
}

std::vector<LabeledString> ReadProcessArgumentsForScripts() {
  std::vector<LabeledString> arguments;
  LabeledString commandLine;
  if (!ReadUnsizedFile(kProcessCommandLinePath, commandLine)) return arguments;
  // Arguments are separated (and the last one ended) by a zero byte.
  size_t start = 0;
  // The arguments player, -x and an empty one take 11 bytes with zero bytes at 6, 9 and 10, giving
  // three entries, the last empty. A last argument without its zero byte ends at the end of the
  // text.
  while (start < commandLine.Size()) {
    size_t end = commandLine.View().find('\0', start);
    if (end == std::string_view::npos) end = commandLine.Size();
    size_t length = end - start;
    // The longest argument kept is two bytes below the limit. A longer one becomes an empty entry
    // and is not dropped, so the arguments after it keep their positions.
    if (length + 1 <= kMaxScriptArgumentBytes - 1)
      arguments.emplace_back(commandLine.View().substr(start, length));
    else
      arguments.emplace_back("");
    start = end + 1;
  }
  return arguments;
}

void SetScriptRuntimeStarter(ScriptRuntimeStarter starter) { gStarter.store(starter, std::memory_order_release); }

bool RuntimeLibraryLoader(const std::vector<LabeledString>& searchFolders, const LabeledString& configurationPath,
                          const LabeledString& libraryPath, const char* /*logFilePath*/, int32_t reserved) {
  ScriptRuntimeApi& api = MutableApi();
  // Releases a library left from an earlier load, so its handle is not lost and none of its
  // addresses stay in the table.
  FreeLibrary(api);

  // RTLD_NODELETE: the runtime registers thread-exit destructors that must
  // stay mapped after the library is released at the end of the run.
  // RTLD_GLOBAL: the framework's native helper library (loaded by the
  // runtime itself) calls back into the runtime by name.
  dlerror();
  void* module = dlopen(libraryPath.CStr(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  if (module == nullptr) {
    const char* reason = dlerror();
    AppendLoaderError(kLoadFailureFormat, libraryPath.CStr(), reason != nullptr ? reason : "unknown reason");
    return false;
  }
  // Stored now so that FreeLibrary can close it on the failure paths below.
  api.moduleHandle = module;

  bool missing = false;
  const ScriptRuntimeSlotInfo* slots = GetScriptRuntimeSlots();
  for (int32_t i = 0; i < kScriptRuntimeSlotCount; ++i) {
    const ScriptRuntimeSlotInfo& slot = slots[i];
    if (slot.exportName == nullptr) continue;  // no runtime function serves it: stays null
    dlerror();
    void* address = dlsym(module, slot.exportName);
    if (address == nullptr) {
      AppendLoaderError("%s", MakeMissingEntryMessage(slot).CStr());
      // The loop goes on after a missing entry, so one failed load reports all of them.
      missing = true;
      continue;
    }
    SetScriptRuntimeSlotAddress(api, slot, address);
  }
  if (missing) {
    FreeLibrary(api);
    return false;
  }

  // Without its core library the runtime prints its own complaint and ends
  // the process; the player says what is missing and stops cleanly instead.
  if (searchFolders.size() >= 2) {
    const LabeledString core = PathJoin(PathJoin(searchFolders[1].View(), kScriptRuntimeAssemblyRootName).View(),
                                        kScriptRuntimeCoreAssemblyPath);
    if (access(core.CStr(), R_OK) != 0) {
      AppendLoaderError(kMissingCoreAssemblyFormat, core.CStr());
      FreeLibrary(api);
      return false;
    }
  }

  std::vector<LabeledString> arguments = ReadProcessArgumentsForScripts();
  std::vector<char*> argumentPointers;
  argumentPointers.reserve(arguments.size() + 1);
  // These pointers lead into the strings of arguments, so that vector must not change from here
  // on, and they are valid only until this function returns.
  for (LabeledString& argument : arguments) argumentPointers.push_back(argument.Data());
  // Ends the list as in a C argv and is not counted: two arguments give three pointers and a count
  // of 2.
  argumentPointers.push_back(nullptr);

  ScriptRuntimeStarter starter = gStarter.load(std::memory_order_acquire);
  if (starter == nullptr) starter = StartBridge;
  // If the command line could not be read, the starter gets a count of 0 and a null list, and the
  // load goes on.
  bool started = starter(searchFolders, configurationPath, static_cast<int32_t>(arguments.size()),
                         arguments.empty() ? nullptr : argumentPointers.data(), reserved);
  if (!started) {
    AppendLoaderError("%s", kStartFailureMessage);
    FreeLibrary(api);
    return false;
  }
  return true;
}

void UnloadRuntimeLibrary() { FreeLibrary(MutableApi()); }

// Returns null when no library is loaded as well as when the name is not exported, so callers must
// check the result.
void* FindScriptRuntimeExport(const char* name) {
  void* module = GetScriptRuntimeApi().moduleHandle;
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

}  // namespace orrery

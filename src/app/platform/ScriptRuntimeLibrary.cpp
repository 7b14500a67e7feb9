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

namespace orrery {

namespace {

constexpr const char* kLoadFailureFormat = "Could not load the script runtime library %s: %s";
constexpr const char* kMissingEntryFormat = "The script runtime library has no entry point %s (table slot %d, %s)";
constexpr const char* kStartFailureMessage = "The script runtime library was loaded but the runtime did not start";
constexpr const char* kMissingCoreAssemblyFormat =
    "The script runtime's core library %s is missing: the runtime folder is incomplete";
constexpr const char* kProcessCommandLinePath = "/proc/self/cmdline";

std::atomic<ScriptRuntimeStarter> gStarter{nullptr};

ScriptRuntimeApi& MutableApi() { return script_runtime_detail::gScriptRuntimeApi; }

void StoreSlot(ScriptRuntimeApi& api, const ScriptRuntimeSlotInfo& slot, void* address) {
  std::memcpy(reinterpret_cast<char*>(&api) + slot.offset, &address, sizeof(address));
}

void ClearTable(ScriptRuntimeApi& api) {
  const ScriptRuntimeSlotInfo* slots = GetScriptRuntimeSlots();
  for (int32_t i = 0; i < kScriptRuntimeSlotCount; ++i) StoreSlot(api, slots[i], nullptr);
}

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

}  // namespace

ScriptRuntimePaths MakeScriptRuntimePaths(const LabeledString& dataFolder) {
  ScriptRuntimePaths paths;
  paths.searchFolders.push_back(PathJoin(dataFolder.View(), kManagedAssembliesFolderName));
  paths.searchFolders.push_back(PathJoin(dataFolder.View(), kScriptRuntimeFolderName));
  LabeledString runtimeFolderName(kScriptRuntimeFolderName);
  paths.configurationPath = PathJoin(dataFolder.View(), (runtimeFolderName + kScriptRuntimeConfigFileName).View());
  paths.libraryPath = PathJoin(dataFolder.View(), (runtimeFolderName + kScriptRuntimeLibraryFileName).View());
  return paths;
}

LabeledString MakeMissingEntryMessage(const ScriptRuntimeSlotInfo& slot) {
  return FormatString(kMissingEntryFormat, slot.exportName != nullptr ? slot.exportName : "(none)", slot.slot,
                      slot.fieldName);
}

std::vector<LabeledString> ReadProcessArgumentsForScripts() {
  std::vector<LabeledString> arguments;
  LabeledString commandLine;
  if (!ReadUnsizedFile(kProcessCommandLinePath, commandLine)) return arguments;
  // Arguments are separated (and the last one ended) by a zero byte.
  size_t start = 0;
  while (start < commandLine.Size()) {
    size_t end = commandLine.View().find('\0', start);
    if (end == std::string_view::npos) end = commandLine.Size();
    size_t length = end - start;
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
  FreeLibrary(api);

  // RTLD_NODELETE: the runtime registers thread-exit destructors that must
  // stay mapped after the library is released at the end of the run.
  dlerror();
  void* module = dlopen(libraryPath.CStr(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    const char* reason = dlerror();
    AppendLoaderError(kLoadFailureFormat, libraryPath.CStr(), reason != nullptr ? reason : "unknown reason");
    return false;
  }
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
      missing = true;
      continue;
    }
    StoreSlot(api, slot, address);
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
  for (LabeledString& argument : arguments) argumentPointers.push_back(argument.Data());
  argumentPointers.push_back(nullptr);

  ScriptRuntimeStarter starter = gStarter.load(std::memory_order_acquire);
  if (starter == nullptr) starter = StartScriptRuntimeWithoutBridge;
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

bool StartScriptRuntimeWithoutBridge(const std::vector<LabeledString>& searchFolders,
                                     LabeledString configurationPath, int32_t argumentCount, char** arguments,
                                     int32_t /*reserved*/) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiInitRuntime == nullptr) return false;

  // Faults outside script code go on to the handlers that were installed
  // before the runtime: the crash handler.
  api.ScriptApiSetStartupFlag(1);

  // The runtime folder holds the assembly root and the configuration folder;
  // the configuration file lies directly in it.
  LabeledString runtimeFolder = PathGetDirectory(configurationPath.View());
  LabeledString assemblyRoot = PathJoin(runtimeFolder.View(), kScriptRuntimeAssemblyRootName);
  LabeledString configFolder = PathJoin(runtimeFolder.View(), kScriptRuntimeConfigFolderName);
  api.ScriptApiSetDirectories(assemblyRoot.CStr(), configFolder.CStr());

  LabeledString searchPath;
  for (const LabeledString& folder : searchFolders) {
    if (!searchPath.Empty()) searchPath += ':';
    searchPath += folder.View();
  }
  api.ScriptApiSetStartupText(searchPath.CStr());
  if (access(configurationPath.CStr(), R_OK) == 0) api.ScriptApiLoadRuntimeConfig(configurationPath.CStr());

  char fallback[64];
  std::strncpy(fallback, kScriptRuntimeFallbackArgument, sizeof(fallback) - 1);
  fallback[sizeof(fallback) - 1] = '\0';
  char* fallbackArguments[] = {fallback, nullptr};
  if (arguments == nullptr || argumentCount <= 0)
    api.ScriptApiSetRuntimeOptions(1, fallbackArguments);
  else
    api.ScriptApiSetRuntimeOptions(argumentCount, arguments);

  ScriptDomain* domain = api.ScriptApiInitRuntime(kScriptRootDomainName, kScriptRuntimeVersion);
  if (domain == nullptr) return false;
  api.ScriptApiThreadSetMain(api.ScriptApiThreadCurrent());
  return true;
}

}  // namespace orrery

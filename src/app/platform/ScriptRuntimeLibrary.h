// Loading the script runtime library from the data folder, resolving every
// entry point of ScriptRuntimeApi by name, starting the runtime, and
// unloading the library at the end of the run.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"
#include "script/ScriptNames.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// Where the runtime lives in the data folder:
//   <data>/Scripts                      the script assemblies (kScriptAssemblyFolderName)
//   <data>/Runtime/libmonosgen-2.0.so.1 the runtime library
//   <data>/Runtime/lib/mono/4.5/        its framework assemblies (mscorlib.dll ...)
//   <data>/Runtime/etc/                 its configuration folder
inline constexpr const char* kScriptRuntimeFolderName = "Runtime";
// Directly follow the runtime folder name, so they carry their own separator.
inline constexpr const char* kScriptRuntimeLibraryFileName = "/libmonosgen-2.0.so.1";
inline constexpr const char* kScriptRuntimeConfigFolderName = "/etc";

// The arguments RuntimeLibraryLoader takes for a data folder.
struct ScriptRuntimePaths {
  std::vector<LabeledString> searchFolders;  // [<data>/Scripts, <data>/Runtime]
  LabeledString configurationPath;           // <data>/Runtime/etc
  LabeledString libraryPath;                 // <data>/Runtime/libmonosgen-2.0.so.1
};
ScriptRuntimePaths MakeScriptRuntimePaths(const LabeledString& dataFolder);

// Loads the library, resolves the table and starts the runtime. Every failure
// goes through AppendLoaderError and gives false with the table all null:
// a library that cannot be loaded (its path and the loader's reason), each
// missing entry point (one message per entry, in slot order), a runtime that
// did not start. `logFilePath` is not used; `reserved` is handed to the
// starter.
bool RuntimeLibraryLoader(const std::vector<LabeledString>& searchFolders, const LabeledString& configurationPath,
                          const LabeledString& libraryPath, const char* logFilePath, int32_t reserved);

// Clears every slot and, when the library is loaded, frees it. A second call
// does nothing.
void UnloadRuntimeLibrary();

// An export of the loaded runtime library that is none of the table's
// slots, by name; null when the library is not loaded or has no such export.
void* FindScriptRuntimeExport(const char* name);

// The message logged for a slot whose export is missing.
LabeledString MakeMissingEntryMessage(const ScriptRuntimeSlotInfo& slot);

// Starting the runtime once the table is filled: the script bridge's
// StartScriptRuntime. `arguments` holds `argumentCount` UTF-8 texts (the
// process's command line).
using ScriptRuntimeStarter = bool (*)(const std::vector<LabeledString>& searchFolders,
                                      LabeledString configurationPath, int32_t argumentCount,
                                      char** arguments, int32_t reserved);
// Installs the starter RuntimeLibraryLoader calls; null restores the default,
// the script bridge's StartScriptRuntime.
void SetScriptRuntimeStarter(ScriptRuntimeStarter starter);

// The process's command-line arguments as the runtime receives them: each
// argument of at most kMaxScriptArgumentBytes - 1 bytes (terminator included)
// as it stands, a longer one as an empty text. The first is the program.
inline constexpr size_t kMaxScriptArgumentBytes = 1000;
std::vector<LabeledString> ReadProcessArgumentsForScripts();

}  // namespace orrery

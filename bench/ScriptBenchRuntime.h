// The script runtime of a benchmark process: started once from the
// benchmark data folder (Runtime/ linked to the installed runtime, Scripts/
// with the engine library and BenchScripts.dll), with the player's object
// model and a script manager that loaded both assemblies.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "app/wiring/ScriptServices.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"

namespace orrery::bench {

inline constexpr const char* kBenchNamespace = "ScriptBench";

// Starts the runtime (first call only) and gives the loaded script manager.
inline ScriptManager& StartBenchScripts() {
  static ScriptManager* manager = nullptr;
  if (manager != nullptr) return *manager;
  EnsureContentObjectModel();
  SetBaseFolder(ORRERY_BENCH_SCRIPT_DATA);
  InstallScriptServices();
  const ScriptRuntimePaths paths = MakeScriptRuntimePaths(LabeledString(ORRERY_BENCH_SCRIPT_DATA));
  if (!RuntimeLibraryLoader(paths.searchFolders, paths.configurationPath, paths.libraryPath, nullptr, 0)) {
    std::fprintf(stderr, "The script runtime did not start: %s\n", GetLoaderErrors().CStr());
    std::exit(1);
  }
  manager = ProduceObjectOfClass<ScriptManager>();
  manager->MutableAssemblyNames().emplace_back(kEngineAssemblyFileName);
  manager->MutableAssemblyNames().emplace_back("");
  manager->MutableAssemblyNames().emplace_back("BenchScripts.dll");
  if (manager->ReloadAssemblies(manager->SelectPresentAssemblies()) != kScriptReloadAllLoaded) {
    std::fprintf(stderr, "The benchmark's script assemblies did not load\n");
    std::exit(1);
  }
  return *manager;
}

}  // namespace orrery::bench

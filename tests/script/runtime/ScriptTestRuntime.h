// The script runtime of a runtime test process, started once from the test
// data folder (Runtime/ linked to the installed runtime, Scripts/ with the
// engine library and the test assembly ScriptTests.dll), with the object
// model of the player and a script manager that loaded both assemblies.
// Reports are recorded so that tests can look at them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CoreTypes.h"
#include "script/ScriptManager.h"

namespace orrery::test {

inline constexpr const char* kTestAssemblyName = "ScriptTests.dll";
inline constexpr const char* kTestNamespace = "ScriptTests";

struct RecordedReport {
  std::string text;
  std::string file;
  int32_t line = 0;
  uint32_t flags = 0;
  InstanceId instanceId = 0;
};

class ScriptTestRuntime {
 public:
  // Starts everything on first use; later calls do nothing.
  static void Start();
  // The script manager of the test: [engine library, "", test assembly]
  // loaded (made again when a test replaced it).
  static ScriptManager& Manager();
  // Replaces the manager with one for these assembly names, loaded.
  static ScriptManager* MakeManager(const std::vector<std::string>& assemblyNames,
                                    ScriptReloadResult* result = nullptr);

  static std::vector<RecordedReport>& Reports();
  static void ClearReports();
  // Reports whose text contains the fragment.
  static std::vector<RecordedReport> ReportsContaining(const std::string& fragment);
};

// A class of the test assembly.
ScriptClass* TestClass(const char* className);
// A static method of a test assembly class, called with the arguments; the
// result, none after an exception (logged).
ScriptObject* CallTestStatic(const char* className, const char* methodName, std::vector<void*> arguments = {});
// The UTF-8 text of a script string result.
std::string TextOf(ScriptObject* scriptString);
int32_t IntOf(ScriptObject* boxed);

}  // namespace orrery::test

#include "script/runtime/ScriptTestRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "content/ContentToolStartup.h"
#include "app/wiring/ScriptServices.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "objectstore/SceneServices.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptStrings.h"

namespace orrery::test {

namespace {

bool gStarted = false;
ScriptManager* gManager = nullptr;

// Reports come from every thread that reaches the engine (a script's own
// thread or an audio thread refused an engine call reports it): the list
// takes one at a time. Tests read it once those threads have stopped, but
// they learn that through the script runtime (a script's join), which the
// thread sanitizer cannot see: every read takes the lock as well, so that
// the last writer's release is seen.
std::mutex gReportsLock;

// See ThreadHandoff in OffMainThreadBindingTests.cs.
std::atomic<int> gScriptThreadsLeft{0};
void ScriptThreadLeaves() { gScriptThreadsLeft.fetch_add(1, std::memory_order_release); }
void ScriptThreadJoined() { (void)gScriptThreadsLeft.load(std::memory_order_acquire); }

std::vector<RecordedReport>& ReportStorage() {
  static std::vector<RecordedReport> reports;
  return reports;
}

void RecordReport(const LabeledString& text, int32_t, const char* file, int32_t line, ReportFlags flags,
                  InstanceId instanceId, int32_t) {
  std::lock_guard<std::mutex> hold(gReportsLock);
  ReportStorage().push_back(RecordedReport{text.CStr(), file != nullptr ? file : "", line, flags, instanceId});
}

class RuntimeEnvironment : public ::testing::Environment {
 public:
  // Every test finds the runtime running and the standard manager loaded.
  void SetUp() override { ScriptTestRuntime::Manager(); }
  void TearDown() override {
    if (!gStarted) return;
    if (gManager != nullptr) DestroyObjectAndFree(gManager);
    gManager = nullptr;
    ShutdownScriptRuntime();
  }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace

std::vector<RecordedReport>& ScriptTestRuntime::Reports() {
  { std::lock_guard<std::mutex> hold(gReportsLock); }  // see gReportsLock
  return ReportStorage();
}

void ScriptTestRuntime::ClearReports() {
  std::lock_guard<std::mutex> hold(gReportsLock);
  ReportStorage().clear();
}

std::vector<RecordedReport> ScriptTestRuntime::ReportsContaining(const std::string& fragment) {
  std::lock_guard<std::mutex> hold(gReportsLock);
  std::vector<RecordedReport> found;
  for (const RecordedReport& report : ReportStorage())
    if (report.text.find(fragment) != std::string::npos) found.push_back(report);
  return found;
}

void ScriptTestRuntime::Start() {
  if (gStarted) return;
  gStarted = true;
  // The scene code's services (entities, components, destruction) go in
  // before the classes are registered.
  InstallSceneServices();
  EnsureContentObjectModel();
  SetBaseFolder(ORRERY_TEST_SCRIPT_DATA);
  InstallScriptServices();
  SetReportListenerHook(&RecordReport);
  const ScriptRuntimePaths paths = MakeScriptRuntimePaths(LabeledString(ORRERY_TEST_SCRIPT_DATA));
  if (!RuntimeLibraryLoader(paths.searchFolders, paths.configurationPath, paths.libraryPath, nullptr, 0)) {
    std::fprintf(stderr, "The script runtime did not start: %s\n", GetLoaderErrors().CStr());
    std::abort();
  }
  RegisterScriptNativeFunction("ScriptTests.ThreadHandoff::Leave", reinterpret_cast<const void*>(&ScriptThreadLeaves));
  RegisterScriptNativeFunction("ScriptTests.ThreadHandoff::Joined", reinterpret_cast<const void*>(&ScriptThreadJoined));
}

ScriptManager* ScriptTestRuntime::MakeManager(const std::vector<std::string>& assemblyNames,
                                              ScriptReloadResult* result) {
  Start();
  if (gManager != nullptr) DestroyObjectAndFree(gManager);
  gManager = ProduceObjectOfClass<ScriptManager>();
  for (const std::string& name : assemblyNames) gManager->MutableAssemblyNames().emplace_back(name.c_str());
  const ScriptReloadResult loaded = gManager->ReloadAssemblies(gManager->SelectPresentAssemblies());
  if (result != nullptr) *result = loaded;
  return gManager;
}

ScriptManager& ScriptTestRuntime::Manager() {
  if (gManager == nullptr || gManager->GetAssemblyNames().size() != 3 ||
      gManager->GetAssemblyNames()[2] != kTestAssemblyName || gManager->GetEngineImage() == nullptr)
    MakeManager({kEngineAssemblyFileName, "", kTestAssemblyName});
  return *gManager;
}

ScriptClass* TestClass(const char* className) {
  return ScriptTestRuntime::Manager().GetClassCache().Find(kTestNamespace, className);
}

ScriptObject* CallTestStatic(const char* className, const char* methodName, std::vector<void*> arguments) {
  ScriptMethodCall call(ScriptTestRuntime::Manager().GetMethodCache().FindInClass(TestClass(className), methodName,
                                                                                 kMethodFilterRejectInstance));
  if (call.method == nullptr) {
    ADD_FAILURE() << "no static method " << className << "." << methodName;
    return nullptr;
  }
  for (void* argument : arguments) {
    const int32_t i = call.arguments.count++;
    call.arguments.pointers[i] = argument;
  }
  return call.Invoke();
}

std::string TextOf(ScriptObject* scriptString) {
  return ScriptStringToLabeledString(reinterpret_cast<ScriptString*>(scriptString)).CStr();
}

int32_t IntOf(ScriptObject* boxed) {
  if (boxed == nullptr) return INT32_MIN;
  return *static_cast<int32_t*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(boxed));
}

}  // namespace orrery::test

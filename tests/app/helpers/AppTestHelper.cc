// A program the app tests start in a process of its own, for what cannot
// run inside the test program: the script runtime starts once per process,
// and a crash ends the process.
//
//   runtime <data folder> <assembly>            load and start the runtime, call
//                                               into the assembly, shut down
//   runtime-crash <data> <assembly> <reports>   the same with the crash handler,
//                                               crashing in a native call made
//                                               by script code
//   runtime-abort <data> <assembly> <folder>    from <folder> as the current
//                                               folder, start the runtime and
//                                               end the process through its
//                                               abort path
//   runtime-busy-start <data folder>            start the runtime while another
//                                               thread keeps its collector busy,
//                                               then shut down
//   stub-arguments <library>                    load a stub runtime library and
//                                               print the arguments the starter gets
//   --crash-report <ini>                        act as the reporter program
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/crash/CrashHandler.h"
#include "app/crash/CrashReporter.h"
#include "app/crash/CrashSymbols.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/platform/ScriptRuntimeLibrary.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptThreads.h"

using namespace orrery;

namespace {

int gAddCalls = 0;

int32_t NativeAdd(int32_t a, int32_t b) {
  ++gAddCalls;
  return a + b;
}

void NativeReport(ScriptString* text) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  char* utf8 = api.ScriptApiStringToUtf8(text);
  std::printf("arguments %s\n", utf8 != nullptr ? utf8 : "(null)");
  api.ScriptApiFree(utf8);
}

__attribute__((noinline)) void NativeCrash() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

ScriptClass* LoadProbeClass(const char* assemblyPath) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptAssembly* assembly = api.ScriptApiDomainAssemblyOpen(api.ScriptApiDomainGet(), assemblyPath);
  if (assembly == nullptr) return nullptr;
  ScriptImage* image = api.ScriptApiAssemblyGetImage(assembly);
  return api.ScriptApiClassFromName(image, "OrreryProbe", "Probe");
}

bool InvokeStatic(ScriptClass* probe, const char* name, int parameterCount, void** arguments, ScriptObject** result) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptMethod* method = api.ScriptApiClassGetMethod(probe, name, parameterCount);
  if (method == nullptr) {
    std::printf("no method %s\n", name);
    return false;
  }
  ScriptObject* exception = nullptr;
  ScriptObject* value = api.ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
  if (exception != nullptr) {
    std::printf("exception from %s\n", name);
    return false;
  }
  if (result != nullptr) *result = value;
  return true;
}

bool LoadRuntime(const char* dataFolder) {
  ScriptRuntimePaths paths = MakeScriptRuntimePaths(LabeledString(dataFolder));
  if (!RuntimeLibraryLoader(paths.searchFolders, paths.configurationPath, paths.libraryPath, nullptr, 0)) {
    std::printf("load failed: %s\n", GetLoaderErrors().CStr());
    return false;
  }
  std::printf("loaded\n");
  return true;
}

int RunRuntime(const char* dataFolder, const char* assemblyPath) {
  if (!LoadRuntime(dataFolder)) return 1;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  api.ScriptApiRegisterNativeMethod("OrreryProbe.Probe::NativeAdd", reinterpret_cast<const void*>(&NativeAdd));
  api.ScriptApiRegisterNativeMethod("OrreryProbe.Probe::NativeReport", reinterpret_cast<const void*>(&NativeReport));
  ScriptClass* probe = LoadProbeClass(assemblyPath);
  if (probe == nullptr) {
    std::printf("no probe class\n");
    return 1;
  }
  int32_t value = 20;
  void* arguments[] = {&value};
  ScriptObject* result = nullptr;
  if (!InvokeStatic(probe, "Run", 1, arguments, &result) || result == nullptr) return 1;
  std::printf("run %d after %d native calls\n", *static_cast<int32_t*>(api.ScriptApiObjectUnbox(result)), gAddCalls);
  if (!InvokeStatic(probe, "ReportArguments", 0, nullptr, nullptr)) return 1;

  // The shutdown steps in their order, those the runtime has.
  if (api.ScriptApiShutdownStep4 != nullptr) api.ScriptApiShutdownStep4();
  if (api.ScriptApiShutdownStep3 != nullptr) api.ScriptApiShutdownStep3();
  if (api.ScriptApiShutdownStep2 != nullptr) api.ScriptApiShutdownStep2();
  if (api.ScriptApiShutdownStep1 != nullptr) api.ScriptApiShutdownStep1();
  api.ScriptApiCleanupDomain(api.ScriptApiGetRootDomain());
  UnloadRuntimeLibrary();
  std::printf("unloaded %s\n", GetScriptRuntimeApi().ScriptApiInitRuntime == nullptr ? "clean" : "dirty");
  std::fflush(stdout);
  return 0;
}

int RunRuntimeCrash(const char* dataFolder, const char* assemblyPath, const char* reportFolder) {
  // Start-up order of the player: crash reporter, crash filter, runtime.
  static CrashReporter reporter(nullptr, "OrreryTest", "runtime", reportFolder);
  reporter.SetCallback(nullptr, true);
  reporter.Install();
  InstallUnhandledExceptionFilter();
  SetCrashSymbolsProgram(ORRERY_TEST_CRASH_SYMBOLS_PROGRAM);
  if (!LoadRuntime(dataFolder)) return 1;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  api.ScriptApiRegisterNativeMethod("OrreryProbe.Probe::NativeCrash", reinterpret_cast<const void*>(&NativeCrash));
  ScriptClass* probe = LoadProbeClass(assemblyPath);
  if (probe == nullptr) return 1;
  std::fflush(stdout);
  InvokeStatic(probe, "CrashInNativeCode", 0, nullptr, nullptr);
  std::printf("survived\n");
  return 1;
}

int RunRuntimeAbort(const char* dataFolder, const char* assemblyPath, const char* workFolder) {
  if (chdir(workFolder) != 0) {
    std::printf("cannot enter %s\n", workFolder);
    return 1;
  }
  if (!LoadRuntime(dataFolder)) return 1;
  ScriptClass* probe = LoadProbeClass(assemblyPath);
  if (probe == nullptr) return 1;
  std::fflush(stdout);
  InvokeStatic(probe, "FailFast", 0, nullptr, nullptr);
  std::printf("survived\n");
  return 1;
}

// The busy collector: a thread attached right after the runtime's own
// start, before the start-up goes on, that makes objects and asks for
// collections without pause, so that the collector's lock is held whenever
// the start-up reaches for it.
//
// The start-up waits for the busy thread as the player's threads wait for
// each other: blocked on a condition variable, not in a spin.
struct BusyCollector {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  bool attached = false;  // under lock
  int collections = 0;    // under lock
  std::thread thread;
};
BusyCollector gBusy;
ScriptDomain* (*gRealInitRuntime)(const char*, const char*) = nullptr;

void KeepCollectorBusy() {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The record attaching returns is not kept: the collections below may
  // move it, and the detach looks it up again.
  api.ScriptApiThreadAttach(api.ScriptApiGetRootDomain());
  void* marker = nullptr;
  void* cookie = api.ScriptApiEnterBlockingRegion(&marker);
  {
    std::lock_guard<std::mutex> hold(gBusy.lock);
    gBusy.attached = true;
  }
  gBusy.changed.notify_all();
  ScriptClass* objectClass = api.ScriptApiGetRootObjectClass();
  while (!gBusy.stop.load()) {
    for (int i = 0; i < 64; ++i) api.ScriptApiObjectNew(api.ScriptApiGetRootDomain(), objectClass);
    api.ScriptApiGcCollect(0);
    {
      std::lock_guard<std::mutex> hold(gBusy.lock);
      ++gBusy.collections;
    }
    gBusy.changed.notify_all();
  }
  api.ScriptApiLeaveBlockingRegion(cookie, &marker);
  api.ScriptApiThreadDetach(api.ScriptApiThreadCurrent());
}

ScriptDomain* InitRuntimeWithBusyCollector(const char* name, const char* version) {
  ScriptDomain* domain = gRealInitRuntime(name, version);
  if (domain == nullptr) return nullptr;
  gBusy.thread = std::thread(KeepCollectorBusy);
  std::unique_lock<std::mutex> hold(gBusy.lock);
  gBusy.changed.wait(hold, [] { return gBusy.attached && gBusy.collections >= 2; });
  return domain;
}

bool StartWithBusyCollector(const std::vector<LabeledString>& searchFolders, LabeledString configurationPath,
                            int32_t argumentCount, char** arguments, int32_t) {
  ScriptRuntimeApi& api = GetMutableScriptRuntimeApi();
  gRealInitRuntime = api.ScriptApiInitRuntime;
  api.ScriptApiInitRuntime = &InitRuntimeWithBusyCollector;
  return StartScriptRuntime(searchFolders, std::move(configurationPath), argumentCount, arguments);
}

int RunBusyStart(const char* dataFolder) {
  SetScriptRuntimeStarter(StartWithBusyCollector);
  if (!LoadRuntime(dataFolder)) return 1;
  // The main thread goes on making objects from native code meanwhile.
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptClass* objectClass = api.ScriptApiGetRootObjectClass();
  for (int i = 0; i < 64; ++i) api.ScriptApiObjectNew(api.ScriptApiGetRootDomain(), objectClass);
  gBusy.stop = true;
  if (gBusy.thread.joinable()) gBusy.thread.join();
  std::printf("started with %d collections on the busy thread\n", gBusy.collections);
  ShutdownScriptRuntime();
  UnloadRuntimeLibrary();
  std::fflush(stdout);
  return 0;
}

bool PrintStarterArguments(const std::vector<LabeledString>& searchFolders, LabeledString configurationPath,
                           int32_t argumentCount, char** arguments, int32_t reserved) {
  std::printf("folders %zu config %s reserved %d\n", searchFolders.size(), configurationPath.CStr(), reserved);
  std::printf("count %d\n", argumentCount);
  for (int32_t i = 0; i < argumentCount; ++i) std::printf("argument %d [%s]\n", i, arguments[i]);
  return true;
}

int RunStubArguments(const char* libraryPath) {
  SetScriptRuntimeStarter(PrintStarterArguments);
  // A runtime folder with (a stand-in for) the runtime's core library.
  char runtime[] = "/tmp/orrery-stub-runtime-XXXXXX";
  if (mkdtemp(runtime) == nullptr) return 1;
  const std::string lib = std::string(runtime) + "/" + kScriptRuntimeAssemblyRootName;
  const std::string core = lib + "/" + kScriptRuntimeCoreAssemblyPath;
  mkdir(lib.c_str(), 0755);
  for (const char* part : {"/mono", "/mono/4.5"}) mkdir((lib + part).c_str(), 0755);
  if (FILE* file = std::fopen(core.c_str(), "w")) std::fclose(file);
  bool loaded = RuntimeLibraryLoader({LabeledString("/folder/a"), LabeledString(runtime)},
                                     LabeledString("/folder/b/config"), LabeledString(libraryPath), nullptr, 0);
  std::printf("result %d\n", loaded ? 1 : 0);
  UnloadRuntimeLibrary();
  std::remove(core.c_str());
  for (const char* part : {"/mono/4.5", "/mono", ""}) rmdir((lib + part).c_str());
  rmdir(runtime);
  return loaded ? 0 : 1;
}

int RunReporter(const char* iniPath) {
  std::string marker(iniPath);
  marker = marker.substr(0, marker.rfind('/') + 1) + "reporter-ran.txt";
  FILE* file = std::fopen((marker + ".partial").c_str(), "w");
  if (file == nullptr) return 1;
  std::fprintf(file, "%s\n", iniPath);
  std::fclose(file);
  return std::rename((marker + ".partial").c_str(), marker.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  SetMainThreadId(GetCurrentThreadId());
  GetMemoryManager().ThreadInitialize(kMainThreadTempAllocatorSize);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 4 && std::strcmp(argv[1], "runtime") == 0) return RunRuntime(argv[2], argv[3]);
  if (argc >= 5 && std::strcmp(argv[1], "runtime-crash") == 0) return RunRuntimeCrash(argv[2], argv[3], argv[4]);
  if (argc >= 5 && std::strcmp(argv[1], "runtime-abort") == 0) return RunRuntimeAbort(argv[2], argv[3], argv[4]);
  if (argc >= 3 && std::strcmp(argv[1], "runtime-busy-start") == 0) return RunBusyStart(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "stub-arguments") == 0) return RunStubArguments(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], kCrashReporterArgument) == 0) return RunReporter(argv[2]);
  std::fprintf(stderr, "usage: %s runtime|runtime-crash|runtime-abort|runtime-busy-start|stub-arguments|--crash-report ...\n", argv[0]);
  return 2;
}

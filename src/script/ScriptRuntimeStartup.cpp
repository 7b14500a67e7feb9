#include "script/ScriptRuntimeStartup.h"

#include <atomic>
#include <cstdlib>

#include "core/log/Log.h"
#include "core/text/PathUtilities.h"
#include "core/threads/ThreadIds.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptNames.h"
#include "script/ScriptPlatformServices.h"
#include "script/ScriptRuntimeApi.h"
#include "script/ScriptThreads.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif

namespace orrery {

namespace {
ScriptRuntimeStartHooks gStartHooks;
}  // namespace

void SetScriptRuntimeStartHooks(const ScriptRuntimeStartHooks& hooks) { gStartHooks = hooks; }

namespace {

std::atomic<bool> gRunning{false};
bool gShutDown = false;
std::atomic<ScriptBindingRegistrar> gRegistrar{nullptr};
std::atomic<ScriptThreadEndFunction> gThreadEnd{nullptr};

// The runtime calls this after the exception was described (the engine
// library's handler logged it) and it must not return: a script's own
// thread ends alone; anything else ends the player.
void EndThreadOnUnhandledException(ScriptObject*, void*) {
  if (!IsMainThread()) {
    if (ScriptThreadEndFunction endThread = gThreadEnd.load()) endThread();
  }
  LogPrintf("%s", kUnhandledExceptionEndText);
  std::_Exit(1);
}

std::vector<LabeledString>& DirectoryList() {
  static std::vector<LabeledString>* list = new std::vector<LabeledString>();
  return *list;
}

// The folder's full form, '/' separators; empty when it cannot be had.
LabeledString FullFolderPath(std::string_view folder) {
  LabeledString full = ScriptFullPath(folder);
  PathToForwardSlashes(full);
  return full;
}

}  // namespace

LabeledString JoinRuntimeDirectories(const std::vector<LabeledString>& runtimeDirectories) {
  LabeledString joined;
  for (size_t i = 0; i < runtimeDirectories.size(); ++i) {
    if (i > 0) joined += kRuntimeDirectorySeparator;
    joined += runtimeDirectories[i].View();
  }
  return joined;
}

void RecordRuntimeDirectories(const std::vector<LabeledString>& runtimeDirectories) {
  std::vector<LabeledString>& list = DirectoryList();
  list.clear();
  for (const LabeledString& directory : runtimeDirectories) list.push_back(FullFolderPath(directory.View()));
}

const std::vector<LabeledString>& GetScriptRuntimeDirectoryList() { return DirectoryList(); }

void SetScriptRuntimePaths(const std::vector<LabeledString>& runtimeDirectories,
                           const LabeledString& configurationFolder) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  for (size_t i = 0; i < runtimeDirectories.size(); ++i)
    LogPrintf(kRuntimeDirectoryFormat, static_cast<int>(i), runtimeDirectories[i].CStr());
  // The runtime finds its framework assemblies below its own folder's
  // assembly root, and the content's assemblies in the runtime directories.
  const LabeledString runtimeFolder = runtimeDirectories.empty() ? LabeledString() : runtimeDirectories.back();
  const LabeledString assemblyRoot = PathJoin(runtimeFolder.View(), kScriptRuntimeAssemblyRootName);
  api.ScriptApiSetDirectories(assemblyRoot.CStr(), configurationFolder.CStr());
  api.ScriptApiLoadRuntimeConfig(JoinRuntimeDirectories(runtimeDirectories).CStr());
  RecordRuntimeDirectories(runtimeDirectories);
}

bool StartScriptRuntime(const std::vector<LabeledString>& runtimeDirectories, LabeledString configurationFolder,
                        int32_t argumentCount, char** arguments) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (gRunning.load() || gShutDown || api.ScriptApiInitRuntime == nullptr || runtimeDirectories.empty()) return false;

  // 1. A debugger can be attached before anything runs.
  if (std::getenv(kScriptDebugWaitVariable) != nullptr) {
    if (GetScriptPlatformServices().showMessageBox != nullptr)
      GetScriptPlatformServices().showMessageBox(kScriptDebugWaitCaption, kScriptDebugWaitText);
  }
  // 2.
  SetScriptRuntimePaths(runtimeDirectories, configurationFolder);
  // 3. The abort signal stays with the crash handler, which reports it; the
  // runtime's own crash dump would land in the current folder (the user's),
  // so it writes none. Set before the runtime starts and never changed, so
  // no runtime thread reads the environment while it changes; a value the
  // user set stays.
  setenv(kScriptRuntimeNoCrashFileVariable, "1", 0);
#if defined(__SANITIZE_THREAD__)
  // The runtime stops a collector-safe thread for a collection with a
  // signal and waits until the thread has taken it. ThreadSanitizer holds an
  // asynchronous signal back until the thread leaves the C library call it
  // is in, unless that call is one it counts as blocking, and a lock is not:
  // a thread blocked on the collector's lock, which the collecting thread
  // holds, would never take the signal, and both would wait forever. In this
  // build the runtime stops threads cooperatively: a collector-safe thread
  // is left running and stops itself when it leaves that state, which the
  // thread-state rule (ScriptThreads.h) already allows for.
  setenv(kScriptRuntimeSuspendVariable, kScriptRuntimeCooperativeSuspend, 0);
#endif
  // 4. Faults outside script code go on to the handlers installed before the
  // runtime.
  api.ScriptApiSetStartupFlag(1);
  // 5.
  if (api.ScriptApiGetStartupValue != nullptr && api.ScriptApiApplyStartupValue != nullptr)
    api.ScriptApiApplyStartupValue(0, api.ScriptApiGetStartupValue(0));
  // Script exceptions carry their source files and lines.
  api.ScriptApiDebugInit(kScriptDebugSymbolFormat);
  // 6.
  char fallback[] = "";
  char* fallbackArguments[] = {fallback, nullptr};
  if (arguments == nullptr || argumentCount <= 0)
    api.ScriptApiSetRuntimeOptions(1, fallbackArguments);
  else
    api.ScriptApiSetRuntimeOptions(argumentCount, arguments);
  // 7.
  if (gStartHooks.beforeStart != nullptr) gStartHooks.beforeStart();
  const bool started = api.ScriptApiInitRuntime(kScriptRootDomainName, kScriptRuntimeVersion) != nullptr;
  if (gStartHooks.afterStart != nullptr) gStartHooks.afterStart();
  if (!started) {
    configurationFolder.ReleaseStorage();
    return false;
  }
  // The runtime runs from here on; the thread-state scopes act only then.
  gRunning.store(true);
  // 8. The runtime leaves this thread collector-safe after starting, and
  // does not wrap these two: they run in the unsafe state (ScriptThreads.h).
  {
    ScriptUnsafeRegion unsafe;
    api.ScriptApiThreadSetMain(api.ScriptApiThreadCurrent());
  }
  // An exception no script caught on a thread a script started ends only
  // that thread (the runtime's default ends the player).
  if (api.ScriptApiSetUnhandledExceptionHook != nullptr)
    api.ScriptApiSetUnhandledExceptionHook(&EndThreadOnUnhandledException, nullptr);
  // 9. The configuration tells the framework where its native helpers are.
  api.ScriptApiSetStartupText(PathJoin(configurationFolder.View(), kScriptRuntimeConfigFileName).CStr());
  if (api.ScriptApiSetStartupFlag2 != nullptr) api.ScriptApiSetStartupFlag2(0);
  // 10.
  if (ScriptBindingRegistrar registrar = gRegistrar.load()) registrar();
  // 11.
  configurationFolder.ReleaseStorage();
  return true;
}

void ShutdownScriptRuntime() {
  if (!gRunning.load() || gShutDown) return;
  gShutDown = true;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  SetMessageRewriteHook(nullptr);
  if (api.ScriptApiShutdownStep4 != nullptr) api.ScriptApiShutdownStep4();
  if (api.ScriptApiShutdownStep3 != nullptr) api.ScriptApiShutdownStep3();
  if (api.ScriptApiShutdownStep2 != nullptr) api.ScriptApiShutdownStep2();
  if (api.ScriptApiShutdownStep1 != nullptr) api.ScriptApiShutdownStep1();
  gRunning.store(false);
  api.ScriptApiCleanupDomain(api.ScriptApiGetRootDomain());
  // What the domain's last finalisers handed to the main thread.
  RunQueuedMainThreadReleases();
}

bool IsScriptRuntimeRunning() { return gRunning.load(std::memory_order_acquire); }

bool ScriptReloadFilter(const char* assemblyPath) {
  LabeledString path(assemblyPath != nullptr ? assemblyPath : "");
  PathToForwardSlashes(path);
  LabeledString folder = PathGetDirectory(path.View());
  if (!folder.Empty()) folder = FullFolderPath(folder.View());
  bool allowed = false;
  for (const LabeledString& directory : GetScriptRuntimeDirectoryList()) {
    if (directory == folder) {
      allowed = true;
      break;
    }
  }
  LogPrintf(allowed ? kReloadFilterAcceptFormat : kReloadFilterRefuseFormat, assemblyPath != nullptr ? assemblyPath : "");
  return allowed;
}

void SetScriptBindingRegistrar(ScriptBindingRegistrar registrar) { gRegistrar.store(registrar); }

void SetScriptThreadEndFunction(ScriptThreadEndFunction endThread) { gThreadEnd.store(endThread); }

bool RegisterScriptNativeFunction(const char* scriptName, const void* function) {
  if (!IsScriptRuntimeRunning() || scriptName == nullptr || function == nullptr) return false;
  GetScriptRuntimeApi().ScriptApiRegisterNativeMethod(scriptName, function);
  return true;
}

}  // namespace orrery

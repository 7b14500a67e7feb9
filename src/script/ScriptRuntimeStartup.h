// Starting the script runtime once per process, right after the platform
// layer has resolved the runtime's entry points, and shutting it down once in
// the quit sequence. The runtime cannot start again after its shutdown.
//
// No assembly is loaded here: the script manager loads them when it is read
// from the global-managers file (ScriptManager.h).
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

// Runtime directories: the data folder's assembly folder and the folder of
// the runtime's own libraries (whose "lib" folder holds the framework
// assemblies); the configuration folder lies in the latter. Argument texts
// are UTF-8 (or none). True when the runtime runs. Main thread, once.
bool StartScriptRuntime(const std::vector<LabeledString>& runtimeDirectories, LabeledString configurationFolder,
                        int32_t argumentCount, char** arguments);
// The path part of the start-up.
void SetScriptRuntimePaths(const std::vector<LabeledString>& runtimeDirectories,
                           const LabeledString& configurationFolder);
// Once, from the quit sequence; later calls do nothing.
// Called just before and just after the runtime starts (either may be
// null): a host whose own signal use the runtime's handlers would take over
// (Wine ends threads with SIGQUIT, on which the runtime prints a thread dump
// and goes on) keeps its handler across the start.
struct ScriptRuntimeStartHooks {
  void (*beforeStart)() = nullptr;
  void (*afterStart)() = nullptr;
};
void SetScriptRuntimeStartHooks(const ScriptRuntimeStartHooks& hooks);
void ShutdownScriptRuntime();

// Started and not shut down.
bool IsScriptRuntimeRunning();

// The directories joined in order with kRuntimeDirectorySeparator.
LabeledString JoinRuntimeDirectories(const std::vector<LabeledString>& runtimeDirectories);
// The full paths of the runtime directories given at start-up ('/'
// separators); written once during start-up.
const std::vector<LabeledString>& GetScriptRuntimeDirectoryList();
void RecordRuntimeDirectories(const std::vector<LabeledString>& runtimeDirectories);
// Whether the runtime may load the assembly at that path: its folder must be
// one of the runtime directories exactly.
bool ScriptReloadFilter(const char* assemblyPath);

// The binding layer's registration of its native entry points, run by the
// start-up after the runtime is initialised (installed by the application;
// none registers nothing).
using ScriptBindingRegistrar = void (*)();
void SetScriptBindingRegistrar(ScriptBindingRegistrar registrar);

// How the runtime treats an exception that no script caught on a thread a
// script started (System.Threading.Thread): the engine library writes one
// log line naming the thread and the exception, then the runtime's hook
// ends that thread alone with `endThread` (the runtime's own thread exit,
// resolved by the platform layer), and the player plays on. Without it, or
// on the main thread, the player ends as the runtime's own policy would
// (exit code 1). Set before or after the start-up.
inline constexpr const char* kScriptThreadEndExport = "mono_thread_exit";
using ScriptThreadEndFunction = void (*)();
void SetScriptThreadEndFunction(ScriptThreadEndFunction endThread);

// Registers one native function under its script name
// ("Namespace.Class::Method"). Only while the runtime runs.
bool RegisterScriptNativeFunction(const char* scriptName, const void* function);

}  // namespace orrery

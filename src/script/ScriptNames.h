// The fixed texts of the script bridge: folder and file names, namespaces,
// the names the runtime is started with, the classes of the exceptions that
// native code raises into scripts, and the report texts. Readers, the
// content tool, the engine's own script library (src/script/managed/) and
// the tests use these spellings; the names of the engine script classes and
// methods that native code calls are in EngineScriptContract.h.
#pragma once

namespace orrery {

// --- Folders and files ---

// The data folder's folder of script assemblies (relative to the data
// folder), and the first runtime directory handed to the runtime.
inline constexpr const char* kScriptAssemblyFolderName = "Scripts";
// The engine's own script library: entry 0 of the script manager's
// assembly list.
inline constexpr const char* kEngineAssemblyFileName = "OrreryEngine.dll";
// Separator of the runtime directories handed to the runtime as one text.
inline constexpr char kRuntimeDirectorySeparator = ':';
// Inside the runtime's own folder (the last runtime directory): the root of
// its framework assemblies (lib/mono/4.5/...).
inline constexpr const char* kScriptRuntimeAssemblyRootName = "lib";

// --- Namespaces ---

inline constexpr const char* kEngineNamespace = "Orrery";
// Searched after the engine namespace by FindScriptMethodByClassName: the
// global namespace, where content scripts usually live.
inline constexpr const char* kSecondScriptNamespace = "";
inline constexpr const char* kCoreNamespace = "System";
inline constexpr const char* kCollectionsNamespace = "System.Collections";

// --- Start-up ---

// When this environment variable is set, start-up shows a message box and
// waits, so that a debugger can be attached to the process.
inline constexpr const char* kScriptDebugWaitVariable = "ORRERY_WAIT_FOR_SCRIPT_DEBUGGER";
inline constexpr const char* kScriptDebugWaitCaption = "Script runtime";
inline constexpr const char* kScriptDebugWaitText = "Attach a debugger to the player now, then close this box.";
// The runtime's root domain name and the runtime version asked for.
inline constexpr const char* kScriptRootDomainName = "Orrery";
inline constexpr const char* kScriptRuntimeVersion = "v4.0.30319";
// The runtime's configuration file, inside its configuration folder.
inline constexpr const char* kScriptRuntimeConfigFileName = "mono/config";
// Handed to the runtime as the command line when there is none.
inline constexpr const char* kScriptRuntimeFallbackArgument = "";
// The runtime's symbol format that keeps script source files and lines.
inline constexpr int kScriptDebugSymbolFormat = 1;

// --- Exceptions raised into scripts ---

inline constexpr const char* kNullObjectExceptionClass = "NullReferenceException";
inline constexpr const char* kIndexExceptionClass = "IndexOutOfRangeException";
inline constexpr const char* kArgumentExceptionClass = "ArgumentException";
inline constexpr const char* kStateExceptionNamespace = "System";
inline constexpr const char* kStateExceptionClass = "InvalidOperationException";
inline constexpr const char* kEngineExceptionClass = "EngineException";
// The message buffer of a raise: longer messages are cut to this size - 1.
inline constexpr int kScriptExceptionMessageBytes = 5120;
// The text that precedes "path:line" in a frame of a script stack text.
inline constexpr const char* kScriptStackFrameMarker = " in ";
// The runtime's name of instance constructors.
inline constexpr const char* kScriptConstructorName = ".ctor";

// --- Report texts ---

inline constexpr const char* kReloadStartLine = "Loading the script assemblies\n";
inline constexpr const char* kReloadDurationFormat = "The script assemblies were loaded in %.3f ms\n";
inline constexpr const char* kAssembliesAlreadyLoadedText = "Script assemblies are already loaded; loading them again";
inline constexpr const char* kAssemblyNotLoadedText = " is not a loadable script";
inline constexpr const char* kAssemblyNotLoadedText2 = " assembly";
inline constexpr const char* kBehaviourLeftAfterReloadText = "Script behaviours exist after the script assemblies were loaded";
inline constexpr const char* kScriptAssetLeftAfterReloadText = "Script assets exist after the script assemblies were loaded";
inline constexpr const char* kAssemblyImageRefusedFormat = "The script assembly %s is not a valid assembly image\n";
inline constexpr const char* kAssemblyLoadingFormat = "Loading script assembly %s\n";
inline constexpr const char* kAssemblyRefusedFormat = "The script runtime refused the assembly %s\n";
inline constexpr const char* kRuntimeDirectoryFormat = "Script runtime directory %d: %s\n";
inline constexpr const char* kReloadFilterAcceptFormat = "The script runtime may load %s\n";
inline constexpr const char* kReloadFilterRefuseFormat = "The script runtime may not load %s\n";
inline constexpr const char* kMissingEngineClassFormat = "The engine script library has no class %s.%s";
inline constexpr const char* kMissingEngineMethodFormat = "The engine script library has no method %s.%s";
inline constexpr const char* kMissingScriptClassFormat = "No script class %s in the engine script library";
inline constexpr const char* kMissingStaticMethodFormat = "No static script method %s in class %s";
inline constexpr const char* kNoMethodToCallText = "A script method call has no method";
inline constexpr const char* kInstanceMethodWithoutTargetFormat = "The script method %s needs an object to be called on";
inline constexpr const char* kStaticMethodWithTargetFormat = "The script method %s is static but was called on an object";
inline constexpr const char* kExceptionTextFailedText =
    " was raised while the message and stack of a script exception were being read; that exception is";
inline constexpr const char* kExceptionTextFailedText2 = " not logged";
inline constexpr const char* kStackRewriteFailedLine = "The stack text of a script exception could not be rewritten\n";
inline constexpr const char* kScriptAbortLine = "The script runtime aborted\n";

}  // namespace orrery

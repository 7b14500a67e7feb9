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
// The runtime's own core library, below its assembly root (the runtime's
// fixed layout).
inline constexpr const char* kScriptRuntimeCoreAssemblyPath = "mono/4.5/mscorlib.dll";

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
// Set in the environment before the runtime starts: when the runtime ends
// the process on its own it then writes no crash dump (mono_crash.*.json)
// into the current folder, which is the user's. The runtime reads this
// variable, so its spelling is the runtime's.
inline constexpr const char* kScriptRuntimeNoCrashFileVariable = "MONO_CRASH_NOFILE";
// The runtime's way of stopping threads for a collection, and the
// cooperative way (no signals) that the ThreadSanitizer build asks for.
inline constexpr const char* kScriptRuntimeSuspendVariable = "MONO_THREADS_SUSPEND";
inline constexpr const char* kScriptRuntimeCooperativeSuspend = "coop";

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
inline constexpr const char* kAssemblyMissingFormat =
    "The script assembly %s is missing: the behaviours whose classes it holds have no script";
inline constexpr const char* kAssemblyRefusedFormat = "The script runtime refused the assembly %s\n";
inline constexpr const char* kRuntimeDirectoryFormat = "Script runtime directory %d: %s\n";
inline constexpr const char* kUnhandledExceptionEndText = "An exception no script caught ends the player\n";
inline constexpr const char* kReloadFilterAcceptFormat = "The script runtime may load %s\n";
inline constexpr const char* kReloadFilterRefuseFormat = "The script runtime may not load %s\n";
inline constexpr const char* kMissingEngineClassFormat = "The engine script library has no class %s.%s";
inline constexpr const char* kMissingEngineMethodFormat = "The engine script library has no method %s.%s";
inline constexpr const char* kMissingScriptClassFormat = "No script class %s in the engine script library";
inline constexpr const char* kMissingStaticMethodFormat = "No static script method %s in class %s";
inline constexpr const char* kNoMethodToCallText = "A script method call has no method";
inline constexpr const char* kInstanceMethodWithoutTargetFormat = "The script method %s needs an object to be called on";
inline constexpr const char* kStaticMethodWithTargetFormat = "The script method %s is static but was called on an object";
// Before the exception's message: the count of raises the report stands for.
inline constexpr const char* kAudioFilterRaisedFormat = "The audio filter method raised %d time(s) since its last report: ";
inline constexpr int32_t kAudioFilterDefaultRate = 48000;
inline constexpr const char* kExceptionTextFailedText =
    " was raised while the message and stack of a script exception were being read; that exception is";
inline constexpr const char* kExceptionTextFailedText2 = " not logged";
inline constexpr const char* kStackRewriteFailedLine = "The stack text of a script exception could not be rewritten\n";
inline constexpr const char* kScriptAbortLine = "The script runtime aborted\n";

// --- Script assets ---

// Stored version 1 and lower named the assembly by an older identifier.
inline constexpr const char* kFormerEngineAssemblyText = "Orrery.Engine.Legacy";   // 20 characters
inline constexpr const char* kFormerExtrasAssemblyText = "Orrery.Extras.Legacy";   // 20 characters
inline constexpr const char* kExtrasAssemblyFileName = "OrreryExtras.dll";
inline constexpr const char* kFormerAssemblyPrefix = "";
inline constexpr const char* kFormerAssemblySuffix = ".dll";
inline constexpr const char* kRoleParameterCountFormat = "Script %s: the method %s must take %d parameters";
inline constexpr const char* kRoleParameterClassFormat = "Script %s: the parameters of the method %s must be (%s)";
inline constexpr const char* kRoleTakesNoParametersFormat = "Script %s: the method %s takes no parameters";
inline constexpr const char* kRoleIsNoCoroutineFormat = "Script %s: the method %s cannot be a coroutine";
inline constexpr const char* kMessageTooManyParametersFormat =
    "Script %s: the method for the message %s takes at most one parameter";
inline constexpr const char* kMessageWithoutArgumentFormat =
    "Script %s: the message %s carries no argument, so its method takes no parameter";
inline constexpr const char* kMessageParameterFormat = "Script %s: the parameter of the method for the message %s must be a %s";
inline constexpr const char* kContactArgumentTypeText = "physics contact";
inline constexpr const char* kPlainArgumentTypeText = "value of the message's kind";

// --- Script behaviours ---

inline constexpr const char* kNoScriptText = "The script behaviour has no script";
inline constexpr const char* kScriptNotFoundFormat = "The script of '%s' was not found or is no behaviour class";
inline constexpr const char* kScriptNotUsableFormat = "The script class %s is abstract or was not resolved";
inline constexpr const char* kScriptObjectNotMadeFormat = "No object of the script class %s could be made";
inline constexpr const char* kSecondDestroyText = "A script behaviour is being destroyed a second time";
inline constexpr const char* kMissingArgumentFormat = "The method %s of script %s takes an argument that the call does not give";
inline constexpr const char* kTooManyParametersFormat = "The method %s takes %d parameters; a call by name gives at most one";
inline constexpr const char* kArgumentNotFittingFormat = "The method %s takes %d parameters; the call's argument cannot be passed";
inline constexpr const char* kNoCoroutineOnInactiveFormat =
    "The coroutine %s cannot start: the entity of '%s' is not active";
inline constexpr const char* kNoCoroutineMethodFormat = "No coroutine method %s";
inline constexpr const char* kMessageObjectClassFormat =
    "The method %s takes a %s; the message's object is a %s";
inline constexpr const char* kRepeatTooShortText = "A repeated call needs an interval of more than 0.00001 seconds";
// Repeat intervals at or below this are refused.
inline constexpr float kMinimumRepeatInterval = 0.00001f;
// The delay of the scheduled start of a behaviour.
inline constexpr float kStartMethodsDelay = 0.0f;

// --- Coroutines ---

inline constexpr const char* kCoroutineNoEnumeratorFormat = "The coroutine %s does not give a usable enumerator";
inline constexpr const char* kCoroutineNoEnumeratorText = "A coroutine needs an enumerator";
inline constexpr const char* kCoroutineInactiveFormat = "A coroutine of '%s' cannot start: its entity is not active";
inline constexpr const char* kCoroutineSecondWaiterText = "Another coroutine already waits for this coroutine";
inline constexpr const char* kOperationSecondWaiterText = "Another coroutine already waits for this operation";
inline constexpr const char* kCoroutineWrongOwnerText = "A coroutine step fired for an object that does not own it";
inline constexpr const char* kCoroutineStillListedText = "A finalised coroutine was still listed by its behaviour";

// --- Object queries ---

inline constexpr const char* kQueryWithoutTypeText = "An object search needs a type";
inline constexpr const char* kQueryTypeNotEngineText = "The type is no engine object type: ";
inline constexpr const char* kQueryTypeNotEngineEnd = ".";
inline constexpr const char* kEmptyResourceNameText = "A built-in resource needs a name";
inline constexpr const char* kUnknownClassNameFormat = "No engine class is named %s";
inline constexpr const char* kNotComponentTypeFormat = "%s is neither a component class nor a script class and cannot be added to \"%s\"";
inline constexpr const char* kManagerRefusedFormat = "The engine manager %s lives for the whole run and cannot be %s by a script";
inline constexpr const char* kDestroyedAction = "destroyed";
inline constexpr const char* kCopiedAction = "copied";
inline constexpr const char* kDestroyWhileNotPlayingText = "Objects are destroyed with a delay only while the content plays";
inline constexpr const char* kNoStandaloneClassText = "No class was given for a standalone script object";
inline constexpr const char* kNoScriptAssetForClassFormat = "No script asset names the class %s";
inline constexpr const char* kNotStandaloneClassFormat = "The class %s is no standalone script object class";
inline constexpr const char* kStandaloneClassMissingFormat = "The class of the script %s was not found";
inline constexpr const char* kAdoptedObjectFormat =
    "%s%s%s was made with new; standalone script objects are made with StandaloneScript.Create(typeof(%s))";

// --- Stored script fields ---

// The stored type names of the engine value types that have no native
// record of their own.
inline constexpr const char* kScriptLayerMaskTypeName = "LayerMask";
inline constexpr const char* kScriptRectOffsetTypeName = "RectOffset";
// The core library's generic list, which script fields store like arrays:
// its class and namespace, and its element array and count fields (the
// runtime's own naming).
inline constexpr const char* kScriptListClassName = "List`1";
inline constexpr const char* kScriptListNamespace = "System.Collections.Generic";
inline constexpr const char* kScriptListItemsFieldName = "_items";
inline constexpr const char* kScriptListSizeFieldName = "_size";

}  // namespace orrery

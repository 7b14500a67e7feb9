// Interrupting a script method that keeps the main thread: another thread
// asks the runtime to abort the main thread's script code (the runtime
// breaks into running script code to raise its thread-abort exception).
// The abort ends where the engine called in: the engine library's call
// shortcut turns it into the engine's exception (an abort must not leave
// script code through the native entry), and InvokeScriptMethodRecord
// cancels it after the runtime's own invoke, so that later script code runs
// normally.
#pragma once

#include "script/ScriptRuntimeApi.h"

namespace orrery {

// The runtime's export that aborts a thread's script code. It is not one of
// the table's slots: only the interrupt needs it, resolved when asked for.
inline constexpr const char* kScriptThreadAbortExport = "mono_thread_stop";
using ScriptThreadAbortFunction = void (*)(ScriptThread* thread);

// From a thread other than the main thread, while the runtime runs:
// attaches the calling thread for the call and aborts the main thread's
// script code. False when the runtime does not run, `abortThread` is null,
// the thread could not be attached or the caller is the main thread.
bool InterruptMainThreadScript(ScriptThreadAbortFunction abortThread);

// Main thread, after a script call came back with `exception`: when it is
// the runtime's thread abort, cancels the abort (the runtime would raise it
// again at the end of every later handler) and returns true.
bool EndScriptThreadAbort(ScriptObject* exception);

}  // namespace orrery

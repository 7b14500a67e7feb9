// Failures between native code and scripts, in both directions, never as
// native exceptions.
//
// Native code serving a call from a script reports a failure by raising a
// script exception: the exception becomes the calling thread's pending
// exception and is thrown in the calling script as soon as the native
// function returns. Raising therefore returns to the native caller, which
// returns at once (every native frame unwinds normally, destructors run);
// callers place nothing but a return after a raise.
//
// Exceptions that come back from calls into scripts are logged here: the
// message and stack are read from the script side, the stack is rewritten
// for display, the script source file and line are found in it, and one log
// entry is written against the native object the call was made for.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// A null or destroyed native object behind a script reference.
void RaiseScriptException();
void RaiseScriptExceptionFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An index outside its range.
void RaiseIndexScriptException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An invalid argument.
void RaiseArgumentScriptException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An operation that the current state refuses.
void RaiseStateScriptException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Engine-specific failures (the engine library's exception class).
void RaiseEngineScriptException(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The common step of the core library's raises.
void RaiseScriptExceptionByName(const char* namespaceName, const char* className, const char* format,
                                va_list arguments);
// Formats into a buffer of kScriptExceptionMessageBytes; longer messages are
// cut and always terminated. Returns the buffer.
const char* FormatScriptExceptionMessage(char* buffer, const char* format, va_list arguments);

// One log entry for a script exception: message, rewritten stack, stack as
// received, the script source file and line, flags 0x20104 and the context
// object's instance id; a non-empty prefix goes right before the message.
void LogScriptException(ScriptObject* exception, InstanceId contextId, const LabeledString& prefix);
// The display form of a stack text (the engine library rewrites it); `out`
// stays as it was when the rewrite is not possible.
void RewriteScriptStackText(const char* stack, LabeledString& out);
// The frame at or after `position`: its path ('\' turned into '/') and line;
// `position` moves to the frame's ':'. False when there is no frame.
bool ParseScriptStackFrame(const LabeledString& text, size_t& position, int32_t& line, LabeledString& path);
// The source location to report for a rewritten stack text (frames of the
// engine's own library carry none): the first frame that has one. False when
// no frame has one.
bool FindScriptSourceLocation(const LabeledString& text, int32_t& line, LabeledString& path);
// Orders every raise made so far, on any thread, before what the caller
// does next (the manager's teardown, which frees what a raise reads).
void AcquireScriptThreadRaises();
LabeledString ConcatLabeledStrings(const LabeledString& first, const LabeledString& second);

}  // namespace orrery

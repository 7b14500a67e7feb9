// Unrecoverable start-up errors: the accumulated start-up error text that
// start-up steps append to, and the fatal-error message shown before the
// program exits with code 1.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

// Size of the buffer AppendLoaderError formats into; longer texts are cut to
// kLoaderErrorBufferSize - 1 characters.
inline constexpr size_t kLoaderErrorBufferSize = 2048;
// Put between two messages of the accumulated text.
inline constexpr const char* kLoaderErrorSeparator = ";\n";

// Formats a message, logs it as one line and appends it to the accumulated
// start-up error text (after the separator when the text is not empty).
void AppendLoaderError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A copy of the accumulated start-up error text.
LabeledString GetLoaderErrors();
// Empties the accumulated text (tests).
void ClearLoaderErrors();

// Shows `message` with the accumulated start-up error text and ends the
// process with exit code 1. The text is logged and, in batch mode or when no
// display is available, written to stderr; otherwise it is shown in a modal
// message box. Batch mode is IsBatchMode (ProcessHelpers.h). Does not return.
[[noreturn]] void ShowFatalErrorAndExit(const char* message);

// The text the fatal-error window shows for `message`: the message, an empty
// line and the accumulated start-up error text (when there is one).
LabeledString BuildFatalErrorText(const char* message);

// Whether a message box can be shown: a display server is named in the
// environment and SDL is not told to run without one (offscreen or dummy).
bool IsMessageBoxDisplayAvailable();

// A modal information box that waits until it is dismissed; without a
// display it only logs the text. False when nothing was shown.
bool ShowMessageBox(const char* caption, const char* text);

// The system's text for an error number (errno values), or a fixed pattern
// holding the number when the system has none. Label 43.
LabeledString GetSystemErrorText(int32_t errorCode);

}  // namespace orrery

#include "app/platform/FatalErrorDialog.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/platform/ProcessHelpers.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/threads/PlatformMutex.h"

namespace orrery {

namespace {

constexpr const char* kFatalErrorTitle = "Fatal error";
constexpr const char* kLoaderErrorLineFormat = "%s\n";
constexpr const char* kFatalErrorLogFormat = "Fatal error: %s\n";
constexpr const char* kSystemErrorFallbackFormat = "System error %d";

// Start-up errors may come from the main thread and from the render thread
// (device and context creation), so the text has a lock of its own.
struct LoaderErrorText {
  PlatformMutex mutex;
  LabeledString text;
};

LoaderErrorText& GetLoaderErrorText() {
  static LoaderErrorText* errors = new LoaderErrorText();  // kept until exit: fatal paths read it late
  return *errors;
}

void WriteAllToStderr(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

void AppendLoaderError(const char* format, ...) {
  char buffer[kLoaderErrorBufferSize];
  va_list arguments;
  va_start(arguments, format);
  FormatIntoBuffer(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  // Before the log has its stream (early start-up) a line here would reach
  // the terminal beside the fatal-error text that repeats it.
  if (GetLogStream() != nullptr) LogPrintf(kLoaderErrorLineFormat, buffer);

  LoaderErrorText& errors = GetLoaderErrorText();
  PlatformMutexLock lock(errors.mutex);
  if (!errors.text.Empty()) errors.text += kLoaderErrorSeparator;
  errors.text += buffer;
}

LabeledString GetLoaderErrors() {
  LoaderErrorText& errors = GetLoaderErrorText();
  PlatformMutexLock lock(errors.mutex);
  return errors.text;
}

void ClearLoaderErrors() {
  LoaderErrorText& errors = GetLoaderErrorText();
  PlatformMutexLock lock(errors.mutex);
  errors.text.Clear();
}

LabeledString BuildFatalErrorText(const char* message) {
  LabeledString text(message != nullptr ? message : "");
  LabeledString accumulated = GetLoaderErrors();
  if (!accumulated.Empty()) {
    text += "\n\n";
    text += accumulated.View();
  }
  return text;
}

bool IsMessageBoxDisplayAvailable() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
    return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

void ShowFatalErrorAndExit(const char* message) {
  LabeledString text = BuildFatalErrorText(message);
  // The terminal gets the whole text below; the log only when it is not on
  // the terminal already.
  if (GetActiveLogFilePathForCrash()[0] != '\0') LogPrintf(kFatalErrorLogFormat, message != nullptr ? message : "");

  bool shown = false;
  if (!IsBatchMode() && IsMessageBoxDisplayAvailable())
    shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kFatalErrorTitle, text.CStr(), nullptr) == 0;
  if (!shown) {
    // Once the log has taken over the standard streams the message would
    // only reach the log file: the terminal gets its stderr back first.
    RestoreStdio();
    LabeledString line = FormatString("%s: %s\n", kFatalErrorTitle, text.CStr());
    WriteAllToStderr(line.CStr(), line.Size());
  }
  // Other threads (and the script runtime) may still run: leave without
  // running static destructors under them.
  std::fflush(nullptr);
  _exit(1);
}

LabeledString GetSystemErrorText(int32_t errorCode) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = strerror_r(errorCode, buffer, sizeof(buffer));
  // glibc answers "Unknown error N" for numbers it has no text for.
  if (text == nullptr || text[0] == '\0' || std::strncmp(text, "Unknown error", 13) == 0)
    return FormatString(kSystemErrorFallbackFormat, errorCode);
  return LabeledString(text);
}

bool ShowMessageBox(const char* caption, const char* text) {
  LogPrintf("%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  if (!IsMessageBoxDisplayAvailable()) return false;
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0;
}

}  // namespace orrery

#include "core/log/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/ThreadIds.h"

namespace orrery {

namespace {

// Report line formats: with or without a code, with the location on the
// text's own line or on a line of its own.
const char* const kFormatCodeOneLine = "%s (code %d) [%s:%d]\n";
const char* const kFormatCodeMultiLine = "%s\n(code %d at %s:%d)\n";
const char* const kFormatOneLine = "%s [%s:%d]\n";
const char* const kFormatMultiLine = "%s\n(at %s:%d)\n";
// Without a source file (a script exception with no frame of the author's
// code) the location is left out rather than printed empty.
const char* const kFormatCodeNoLocation = "%s (code %d)\n";
const char* const kFormatNoLocation = "%s\n";
const char* const kListenerFormat = "%s";
const char* const kListenerFormatCode = "%s (code %d)";
const char* const kTextLineFormat = "%s\n";

constexpr int kMaxListeners = 64;

std::atomic<FILE*> gLogStream{nullptr};
LabeledString* gLogFilePath = nullptr;  // made on first use; never freed before exit
int gSavedStdout = -1;
std::atomic<int> gSavedStderr{-1};
bool gRedirected = false;
// The log file in effect, for a crash handler that may neither lock nor
// allocate: written under the stream set-up lock, empty while none is open.
char gActiveLogPath[4096] = {};

void SetActiveLogPath(const char* path) {
  size_t length = path != nullptr ? std::strlen(path) : 0;
  if (length >= sizeof(gActiveLogPath)) length = 0;  // too long to copy whole: none
  gActiveLogPath[0] = '\0';
  if (length != 0) {
    std::memcpy(gActiveLogPath + 1, path + 1, length - 1);
    gActiveLogPath[length] = '\0';
    // The first byte last, so that a reader never sees half a path.
    std::atomic_thread_fence(std::memory_order_release);
    gActiveLogPath[0] = path[0];
  }
}
std::atomic<FILE*> gExtraLogFile{nullptr};

std::atomic<LogListener> gListeners[kMaxListeners];
std::atomic<int> gListenerCount{0};

std::atomic<LogLineHook> gLogLineHook{nullptr};
std::atomic<ScriptLogHook> gScriptLogHook{nullptr};
std::atomic<bool> gScriptLogHookAnyThread{false};
std::atomic<MessageRewriteHook> gMessageRewriteHook{nullptr};
std::atomic<ReportListenerHook> gReportListenerHook{nullptr};
std::atomic<ScriptBridgeHook> gScriptBridgeHook{nullptr};
std::atomic<LogFileSettingProvider> gSettingProvider{nullptr};

thread_local int tReporting = 0;

PlatformMutex& PathLock() {
  // Made once, by whichever thread logs first; never freed before exit.
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}

// Serialises choosing the log stream: several threads may write the first
// line together, and only one of them may redirect the standard streams
// (a second would save the already-redirected descriptors as the originals).
PlatformMutex& StreamSetupLock() {
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}

LabeledString& StoredPath() {
  if (gLogFilePath == nullptr) gLogFilePath = new LabeledString();
  return *gLogFilePath;
}

void WriteToExtraLogFile(LogMessageKind, const char* format, va_list arguments) {
  FILE* file = gExtraLogFile.load(std::memory_order_acquire);
  if (file == nullptr) return;
  std::vfprintf(file, format, arguments);
  std::fputc('\n', file);
  std::fflush(file);
}

// --- Errors and warnings on the terminal ---
//
// While the log is in a file, what went wrong would be seen only there:
// errors, warnings, asserts and exceptions also go to the standard error
// stream the player was started with. The same text again (an exception
// thrown by a frame method every frame) is only counted there, and each
// count is said once, in one line, when the log closes. The log file keeps
// every report.
constexpr size_t kMaxTerminalTexts = 256;
constexpr size_t kTerminalSummaryLength = 160;

struct TerminalText {
  size_t hash = 0;
  size_t length = 0;
  uint64_t repeats = 0;
  LabeledString summary;  // its first line, shortened
};

struct TerminalEcho {
  PlatformMutex mutex;
  TerminalText texts[kMaxTerminalTexts];
  size_t count = 0;
};

TerminalEcho& Echo() {
  static TerminalEcho* echo = new TerminalEcho();  // never freed before exit: any thread may report late
  return *echo;
}

void WriteAllTo(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(descriptor, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

const char* TerminalPrefix(LogMessageKind kind) {
  switch (kind) {
    case kLogKindError: return "Error: ";
    case kLogKindAssert: return "Assertion: ";
    case kLogKindWarning: return "Warning: ";
    case kLogKindException: return "Exception: ";
    case kLogKindLog: break;
  }
  return "";
}

void EchoToTerminal(LogMessageKind kind, const LabeledString& text) {
  if (kind == kLogKindLog) return;
  const size_t hash = std::hash<std::string_view>()(text.View()) ^ static_cast<size_t>(kind);
  TerminalEcho& echo = Echo();
  // The descriptor is read and written under the lock that RestoreStdio
  // takes to give it back, so it is never written after it was closed.
  PlatformMutexLock lock(echo.mutex);
  const int descriptor = gSavedStderr.load(std::memory_order_acquire);
  if (descriptor < 0) return;  // the log is on the terminal itself
  for (size_t i = 0; i < echo.count; ++i) {
    if (echo.texts[i].hash == hash && echo.texts[i].length == text.Size()) {
      ++echo.texts[i].repeats;
      return;
    }
  }
  if (echo.count < kMaxTerminalTexts) {
    TerminalText& entry = echo.texts[echo.count++];
    entry.hash = hash;
    entry.length = text.Size();
    std::string_view first = text.View().substr(0, text.View().find('\n'));
    if (first.size() > kTerminalSummaryLength) first = first.substr(0, kTerminalSummaryLength);
    entry.summary = TerminalPrefix(kind);
    entry.summary += first;
  }
  LabeledString line(TerminalPrefix(kind));
  line += text.View();
  if (line.Back() != '\n') line.PushBack('\n');
  WriteAllTo(descriptor, line.CStr(), line.Size());
}

// Takes the saved standard error back (-1 from now on) after saying the
// counts of texts that came again, one line each.
int TakeSavedStderrAfterRepeats() {
  TerminalEcho& echo = Echo();
  PlatformMutexLock lock(echo.mutex);
  const int descriptor = gSavedStderr.exchange(-1);
  if (descriptor < 0) return descriptor;
  for (size_t i = 0; i < echo.count; ++i) {
    TerminalText& entry = echo.texts[i];
    if (entry.repeats == 0) continue;
    char count[64];
    std::snprintf(count, sizeof(count), " (came %llu more times)\n", static_cast<unsigned long long>(entry.repeats));
    LabeledString line(entry.summary);
    line += count;
    WriteAllTo(descriptor, line.CStr(), line.Size());
    entry.repeats = 0;
  }
  return descriptor;
}

void LogWriteVarArgs(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogWriteVarArgs(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogWrite(level, format, arguments);
  va_end(arguments);
}

}  // namespace

LogMessageKind LogKindForFlags(ReportFlags flags) {
  if (flags & 0x20000) return kLogKindException;
  if (flags & 0x102951) return kLogKindError;
  if (flags & 0x2) return kLogKindAssert;
  if (flags & 0x1280) return kLogKindWarning;
  return kLogKindLog;
}

int PrintLevelForFlags(ReportFlags flags) {
  if (flags & 0x404) return 3;
  if (flags & 0x280) return 2;
  if (flags & 0x2) return 1;
  return 0;
}

void ReportError(const char* message, int32_t code, const char* sourceFile, int32_t line, ReportFlags flags,
                 InstanceId instanceId, int32_t identifier) {
  if (message == nullptr) message = "";
  if (sourceFile == nullptr) sourceFile = "";
  LabeledString listenerExtra;
  LabeledString consoleExtra;
  LabeledString file(sourceFile);
  if (MessageRewriteHook hook = gMessageRewriteHook.load(std::memory_order_acquire)) {
    LabeledString messageCopy(message);
    hook(messageCopy, listenerExtra, consoleExtra, code, file, &line, flags, instanceId);
  }
  ReportMessageCore(message, listenerExtra.CStr(), consoleExtra.CStr(), code, file.CStr(), line, flags, instanceId,
                    identifier);
}

void ReportErrorString(const LabeledString& message, int32_t code, const char* sourceFile, int32_t line,
                       ReportFlags flags, InstanceId instanceId, int32_t identifier) {
  ReportError(message.CStr(), code, sourceFile, line, flags, instanceId, identifier);
}

void ReportMessageCore(const char* message, const char* listenerExtra, const char* consoleExtra, int32_t code,
                       const char* sourceFile, int32_t line, ReportFlags flags, InstanceId instanceId,
                       int32_t identifier) {
  LogMessageKind kind = LogKindForFlags(flags);
  // A report raised while this thread is reporting is dropped.
  if (tReporting != 0) return;
  tReporting = 1;
  if (message == nullptr) message = "";
  if (listenerExtra == nullptr) listenerExtra = "";
  if (sourceFile == nullptr) sourceFile = "";

  ScriptLogHook scriptHook = gScriptLogHook.load(std::memory_order_acquire);
  if (scriptHook != nullptr && (gScriptLogHookAnyThread.load(std::memory_order_acquire) || IsMainThread())) {
    LabeledString messageText(message);
    LabeledString extraText(listenerExtra);
    scriptHook(messageText, extraText, kind);
  }

  LabeledString consoleText(message);
  LabeledString listenerText(message);
  if (consoleExtra != nullptr) {
    consoleText.PushBack('\n');
    consoleText.Append(std::string_view(consoleExtra));
    listenerText.PushBack('\n');
    listenerText.Append(std::string_view(listenerExtra));
  }

  if (code != 0)
    NotifyLogListeners(kind, kListenerFormatCode, message, code);
  else
    NotifyLogListeners(kind, kListenerFormat, message);

  bool multiLine = consoleText.Find('\n') != LabeledString::npos;
  // The location goes on a line of its own; a trailing line end of the text
  // itself is not doubled.
  if (multiLine && consoleText.Back() == '\n') consoleText.Resize(consoleText.Size() - 1);
  int level = PrintLevelForFlags(flags);
  if (sourceFile[0] == '\0') {
    if (code != 0)
      LogWriteVarArgs(level, kFormatCodeNoLocation, consoleText.CStr(), code);
    else
      LogWriteVarArgs(level, kFormatNoLocation, consoleText.CStr());
  } else if (code != 0)
    LogWriteVarArgs(level, multiLine ? kFormatCodeMultiLine : kFormatCodeOneLine, consoleText.CStr(), code,
                    sourceFile, line);
  else
    LogWriteVarArgs(level, multiLine ? kFormatMultiLine : kFormatOneLine, consoleText.CStr(), sourceFile, line);

  EchoToTerminal(kind, consoleText);

  if (ReportListenerHook hook = gReportListenerHook.load(std::memory_order_acquire))
    hook(listenerText, code, sourceFile, line, flags, instanceId, identifier);
  tReporting = 0;
}

void LogWrite(int level, const char* format, va_list arguments) {
  FILE* stream = gLogStream.load(std::memory_order_acquire);
  if (stream == nullptr) {
    PlatformMutexLock lock(StreamSetupLock());
    stream = gLogStream.load(std::memory_order_acquire);
    if (stream == nullptr) {
      LogFileSettingProvider provider = gSettingProvider.load(std::memory_order_acquire);
      LogFileSetting setting = provider != nullptr ? provider() : LogFileSetting::kNoSettingsYet;
      if (setting == LogFileSetting::kUseLogFile) {
        RedirectStdioToLogFile();
      } else if (setting == LogFileSetting::kNoLogFile) {
        gLogStream.store(stdout, std::memory_order_release);
      }
      stream = gLogStream.load(std::memory_order_acquire);
      if (stream == nullptr) stream = stdout;  // not latched until the settings exist
    }
  }
  if (LogLineHook hook = gLogLineHook.load(std::memory_order_acquire)) {
    va_list copy;
    va_copy(copy, arguments);
    hook(level, format, copy);
    va_end(copy);
  }
  std::vfprintf(stream, format, arguments);
  std::fflush(stream);
}

namespace {
std::atomic<bool> gDetailLogging{false};
}  // namespace

void SetDetailLogging(bool enabled) { gDetailLogging.store(enabled, std::memory_order_release); }
bool IsDetailLogging() { return gDetailLogging.load(std::memory_order_acquire); }

void LogDetailPrintf(const char* format, ...) {
  if (!IsDetailLogging()) return;
  va_list arguments;
  va_start(arguments, format);
  LogWrite(kLogPrintfLevel, format, arguments);
  va_end(arguments);
}

void LogPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogWrite(kLogPrintfLevel, format, arguments);
  va_end(arguments);
}

#define ORRERY_DEFINE_LOG_LEVEL(N)                 \
  void LogPrintfLevel##N(const char* format, ...) { \
    va_list arguments;                             \
    va_start(arguments, format);                   \
    LogWrite(N, format, arguments);                \
    va_end(arguments);                             \
  }
ORRERY_DEFINE_LOG_LEVEL(0)
ORRERY_DEFINE_LOG_LEVEL(1)
ORRERY_DEFINE_LOG_LEVEL(2)
ORRERY_DEFINE_LOG_LEVEL(3)
#undef ORRERY_DEFINE_LOG_LEVEL

void LogTextLines(const char* text) {
  if (text == nullptr) return;
  const char* p = text;
  while (*p == '\r' || *p == '\n') ++p;
  while (*p != '\0') {
    const char* start = p;
    while (*p != '\0' && *p != '\r' && *p != '\n') ++p;
    LabeledString line(start, static_cast<size_t>(p - start));
    LogPrintf(kTextLineFormat, line.CStr());
    while (*p == '\r' || *p == '\n') ++p;
  }
}

LabeledString SetLogFilePath(const LabeledString& path) {
  PlatformMutexLock lock(PathLock());
  LabeledString& stored = StoredPath();
  stored = path;
  if (!stored.Empty()) {
    LabeledString fromEnvironment = GetLogPathFromEnvironment();
    if (!fromEnvironment.Empty()) stored = fromEnvironment;
  }
  return stored;
}

LabeledString GetLogFilePath() {
  PlatformMutexLock lock(PathLock());
  return StoredPath();
}

LabeledString GetLogPathFromEnvironment() {
  const char* value = std::getenv(kLogPathEnvironmentVariable);
  return LabeledString(value != nullptr ? value : "");
}

namespace {

std::atomic<LogFallbackFolderProvider> gFallbackFolderProvider{nullptr};

// Opens the log file for appending; -1 when it cannot be.
int OpenLogFile(const LabeledString& path) {
  return open(path.CStr(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// The file name of a path (the text after its last '/').
std::string_view LogFileNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetLogFallbackFolderProvider(LogFallbackFolderProvider provider) {
  gFallbackFolderProvider.store(provider, std::memory_order_release);
}

void RedirectStdioToLogFile() {
  PlatformMutexLock lock(StreamSetupLock());
  // Once redirected, the saved descriptors are the real originals: never
  // replace them with the log file's.
  if (gRedirected) {
    gLogStream.store(stdout, std::memory_order_release);
    return;
  }
  LabeledString path = GetLogFilePath();
  if (path.Empty()) {
    gLogStream.store(stdout, std::memory_order_release);
    return;
  }
  // A log file that cannot be written where it was asked for goes to the
  // per-user folder under the same name; the log says where it went, so a
  // user looking beside the program finds out.
  LabeledString wanted = path;
  int file = OpenLogFile(path);
  const int openError = file < 0 ? errno : 0;
  if (file < 0) {
    if (LogFallbackFolderProvider provider = gFallbackFolderProvider.load(std::memory_order_acquire)) {
      LabeledString folder = provider();
      std::string_view name = LogFileNameOf(wanted.View());
      if (!folder.Empty() && !name.empty()) {
        LabeledString fallback = folder;
        if (fallback.Back() != '/') fallback += '/';
        fallback += name;
        file = OpenLogFile(fallback);
        if (file >= 0) {
          path = fallback;
          PlatformMutexLock pathLock(PathLock());
          StoredPath() = fallback;
        }
      }
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  gSavedStdout = dup(STDOUT_FILENO);
  gSavedStderr = dup(STDERR_FILENO);
  bool ok = gSavedStdout >= 0 && gSavedStderr >= 0 && file >= 0 && dup2(file, STDOUT_FILENO) >= 0 &&
            dup2(STDOUT_FILENO, STDERR_FILENO) >= 0;
  if (file >= 0) close(file);
  if (!ok) {
    RestoreStdio();
    gLogStream.store(stdout, std::memory_order_release);
    std::fprintf(stdout, "The log file %s could not be opened (%s); the log goes to standard output\n",
                 wanted.CStr(), std::strerror(openError != 0 ? openError : EIO));
    std::fflush(stdout);
    return;
  }
  gRedirected = true;
  SetActiveLogPath(path.CStr());
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  gLogStream.store(stdout, std::memory_order_release);
  if (!(path == wanted)) {
    std::fprintf(stdout, "The log file %s could not be opened (%s); the log goes to %s\n", wanted.CStr(),
                 std::strerror(openError), path.CStr());
  }
}

const char* GetActiveLogFilePathForCrash() { return gActiveLogPath; }

int GetOriginalStderrForCrash() {
  const int saved = gSavedStderr.load(std::memory_order_acquire);
  return saved >= 0 ? saved : STDERR_FILENO;
}

void RestoreStdio() {
  PlatformMutexLock lock(StreamSetupLock());
  gLogStream.store(nullptr, std::memory_order_release);
  SetActiveLogPath(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  if (gSavedStdout >= 0) {
    dup2(gSavedStdout, STDOUT_FILENO);
    close(gSavedStdout);
    gSavedStdout = -1;
  }
  const int savedStderr = TakeSavedStderrAfterRepeats();
  if (savedStderr >= 0) {
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
  }
  if (gRedirected) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    gRedirected = false;
  }
}

void CloseLog() { RestoreStdio(); }

PlatformMutex& ListenerLock() {
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}

void AddLogListener(LogListener listener) {
  if (listener == nullptr) return;
  PlatformMutexLock lock(ListenerLock());
  int index = gListenerCount.load(std::memory_order_acquire);
  if (index >= kMaxListeners) return;
  gListeners[index].store(listener, std::memory_order_release);
  gListenerCount.store(index + 1, std::memory_order_release);
}

void RemoveLogListener(LogListener listener) {
  // Later listeners move down, so registration order is kept and the slot
  // can be used again. Readers take no lock: removal is rare (shutdown and
  // tests) and a reader racing it at most sees one listener twice or not at
  // all for that one line.
  PlatformMutexLock lock(ListenerLock());
  int count = gListenerCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (gListeners[i].load(std::memory_order_acquire) != listener) continue;
    for (int j = i; j + 1 < count; ++j)
      gListeners[j].store(gListeners[j + 1].load(std::memory_order_acquire), std::memory_order_release);
    gListeners[count - 1].store(nullptr, std::memory_order_release);
    gListenerCount.store(count - 1, std::memory_order_release);
    return;
  }
}

void NotifyLogListeners(LogMessageKind kind, const char* format, ...) {
  int count = gListenerCount.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kMaxListeners; ++i) {
    LogListener listener = gListeners[i].load(std::memory_order_acquire);
    if (listener == nullptr) continue;
    va_list arguments;
    va_start(arguments, format);
    listener(kind, format, arguments);
    va_end(arguments);
  }
}

void ReleaseLogListeners() {
  PlatformMutexLock lock(ListenerLock());
  for (auto& listener : gListeners) listener.store(nullptr, std::memory_order_release);
  gListenerCount.store(0, std::memory_order_release);
}

void AddLogFileListener(FILE* file) {
  gExtraLogFile.store(file, std::memory_order_release);
  AddLogListener(&WriteToExtraLogFile);
}

void SetScriptLogHook(ScriptLogHook hook, bool anyThread) {
  gScriptLogHookAnyThread.store(anyThread, std::memory_order_release);
  gScriptLogHook.store(hook, std::memory_order_release);
}

void SetMessageRewriteHook(MessageRewriteHook hook) { gMessageRewriteHook.store(hook, std::memory_order_release); }
void SetLogLineHook(LogLineHook hook) { gLogLineHook.store(hook, std::memory_order_release); }
void SetReportListenerHook(ReportListenerHook hook) { gReportListenerHook.store(hook, std::memory_order_release); }
void SetScriptBridgeHook(ScriptBridgeHook hook) { gScriptBridgeHook.store(hook, std::memory_order_release); }

void CallScriptBridgeHook(void* pointer) {
  if (ScriptBridgeHook hook = gScriptBridgeHook.load(std::memory_order_acquire)) hook(pointer);
}

void SetLogFileSettingProvider(LogFileSettingProvider provider) {
  gSettingProvider.store(provider, std::memory_order_release);
}

FILE* GetLogStream() { return gLogStream.load(std::memory_order_acquire); }

void ResetLogStreamChoice() { gLogStream.store(nullptr, std::memory_order_release); }

}  // namespace orrery

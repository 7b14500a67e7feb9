// The single channel for errors, warnings and log lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "core/CoreTypes.h"

namespace orrery {

class LabeledString;

// Flags of ReportError; callers combine them.
using ReportFlags = uint32_t;
inline constexpr ReportFlags kReportError = 0x1;
inline constexpr ReportFlags kReportAssert = 0x2;
inline constexpr ReportFlags kReportLog = 0x4;
inline constexpr ReportFlags kReportWarning = 0x200;
inline constexpr ReportFlags kReportFatal = 0x10;          // unrecoverable, with kReportError
inline constexpr ReportFlags kReportCore = 0x8000;         // raised by the core itself
inline constexpr ReportFlags kReportOutOfMemory = 0x8011;  // out-of-memory and like conditions
inline constexpr ReportFlags kReportScriptError = 0x4100;
inline constexpr ReportFlags kReportScriptWarning = 0x4200;
inline constexpr ReportFlags kReportScriptLog = 0x4400;
inline constexpr ReportFlags kReportScriptException = 0x20104;

enum LogMessageKind : int32_t {
  kLogKindError = 0,
  kLogKindAssert = 1,
  kLogKindWarning = 2,
  kLogKindLog = 3,
  kLogKindException = 4,
};

LogMessageKind LogKindForFlags(ReportFlags flags);
int PrintLevelForFlags(ReportFlags flags);
// The level of LogPrintf.
inline constexpr int kLogPrintfLevel = 5;

// Hook and listener signatures. Listeners, the line hook, the rewrite hook
// and the report listener hook run on the thread that writes the line or
// raises the report, which may be any thread, and must be safe for that;
// the script log hook runs only on the main thread unless it was set for
// any thread.
using LogListener = void (*)(LogMessageKind kind, const char* format, va_list arguments);
using LogLineHook = void (*)(int level, const char* format, va_list arguments);
using ScriptLogHook = void (*)(const LabeledString& message, const LabeledString& listenerExtra,
                               LogMessageKind kind);
using MessageRewriteHook = void (*)(const LabeledString& message, LabeledString& listenerExtra,
                                    LabeledString& consoleExtra, int32_t code, LabeledString& sourceFile,
                                    int32_t* line, ReportFlags flags, InstanceId instanceId);
using ReportListenerHook = void (*)(const LabeledString& listenerText, int32_t code, const char* sourceFile,
                                    int32_t line, ReportFlags flags, InstanceId instanceId,
                                    int32_t identifier);
using ScriptBridgeHook = void (*)(void* pointer);

void ReportError(const char* message, int32_t code, const char* sourceFile, int32_t line, ReportFlags flags,
                 InstanceId instanceId = 0, int32_t identifier = 0);
void ReportErrorString(const LabeledString& message, int32_t code, const char* sourceFile, int32_t line,
                       ReportFlags flags, InstanceId instanceId = 0, int32_t identifier = 0);
// consoleExtra may be null (no stack text); listenerExtra may not.
void ReportMessageCore(const char* message, const char* listenerExtra, const char* consoleExtra, int32_t code,
                       const char* sourceFile, int32_t line, ReportFlags flags, InstanceId instanceId,
                       int32_t identifier);

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfLevel0(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfLevel1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfLevel2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintfLevel3(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWrite(int level, const char* format, va_list arguments);
// The detail lines (long lists a developer looks for, such as a graphics
// driver's extensions): written only while detail logging is on, off by
// default.
void SetDetailLogging(bool enabled);
bool IsDetailLogging();
void LogDetailPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs every non-empty line of a multi-line text.
void LogTextLines(const char* text);

// Log-file path handling. An empty path means no log file.
LabeledString SetLogFilePath(const LabeledString& path);
LabeledString GetLogFilePath();
LabeledString GetLogPathFromEnvironment();
// Name of the environment variable that overrides the log-file path.
inline constexpr const char* kLogPathEnvironmentVariable = "ORRERY_LOG_FILE";

void RedirectStdioToLogFile();
void RestoreStdio();

// Where the log file goes when it cannot be opened where it was asked for
// (the per-user folder): installed by the start-up; null or an empty answer
// leaves the log on standard output. Either way the log says so.
using LogFallbackFolderProvider = LabeledString (*)();
void SetLogFallbackFolderProvider(LogFallbackFolderProvider provider);

// For crash handlers, which may neither lock nor allocate: the path of the
// log file in effect ("" while the log is not in a file), and the descriptor
// of the standard error stream as it was before the log took it over.
const char* GetActiveLogFilePathForCrash();
int GetOriginalStderrForCrash();
void CloseLog();

void AddLogListener(LogListener listener);
void RemoveLogListener(LogListener listener);
void NotifyLogListeners(LogMessageKind kind, const char* format, ...);
// Releases the listener list (engine clean-up).
void ReleaseLogListeners();
void AddLogFileListener(FILE* file);

void SetScriptLogHook(ScriptLogHook hook, bool anyThread);
void SetMessageRewriteHook(MessageRewriteHook hook);
void SetLogLineHook(LogLineHook hook);
void SetReportListenerHook(ReportListenerHook hook);
void SetScriptBridgeHook(ScriptBridgeHook hook);
void CallScriptBridgeHook(void* pointer);

// Seam to the application settings manager: the log stream is chosen by the
// first line written once the settings exist. Until the provider is
// installed (or while it answers "no settings yet"), lines go to stdout and
// nothing is latched.
enum class LogFileSetting { kNoSettingsYet, kNoLogFile, kUseLogFile };
using LogFileSettingProvider = LogFileSetting (*)();
void SetLogFileSettingProvider(LogFileSettingProvider provider);

// The stream lines currently go to (null until latched). For tests.
FILE* GetLogStream();
// Forgets the latched stream so that the next line chooses again. For tests
// and for start-up after the settings change.
void ResetLogStreamChoice();

}  // namespace orrery

#define ORRERY_REPORT(message, flags) ::orrery::ReportError((message), 0, __FILE__, __LINE__, (flags))
#define ORRERY_ERROR(message) ::orrery::ReportError((message), 0, __FILE__, __LINE__, ::orrery::kReportError)
#define ORRERY_WARNING(message) \
  ::orrery::ReportError((message), 0, __FILE__, __LINE__, ::orrery::kReportWarning)
#define ORRERY_ERROR_OBJECT(message, instanceId) \
  ::orrery::ReportError((message), 0, __FILE__, __LINE__, ::orrery::kReportError, (instanceId))

// The crash reporter: when the process dies of a fatal signal it writes a
// report folder (beside the executable, or in the temporary folder when a
// reporter program takes over) holding
//   crash.ini    UTF-16 INI file naming the report's facts and files
//   crash.log    text log: the fault, the machine, the registers, the code
//                at the fault, the raw stack, every loaded module
//   crash.state  the machine state at the fault (signal record, registers,
//                floating-point state, stack memory, memory map), in the
//                format described at WriteCrashMachineState
// and then launches the reporter program or tells the user where the folder
// is. Configured at start-up, reached through the crash filter.
//
// Everything that runs at crash time is async-signal-safe except the optional
// message box, which runs last inside a guarded call.
#pragma once

#include <cstdint>
#include <vector>

#include "app/crash/CrashSafeIo.h"
#include "app/crash/CrashSignals.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Fixed texts of the report.
inline constexpr const char* kCrashIniFileName = "crash.ini";
inline constexpr const char* kCrashLogFileName = "crash.log";
inline constexpr const char* kCrashStateFileName = "crash.state";
inline constexpr const char* kCrashLogDescription = "Crash log";
inline constexpr const char* kCrashStateDescription = "Machine state at the crash";
inline constexpr const char* kCrashIniSection = "CrashReport";
inline constexpr const char* kCrashIniIdentity1Key = "Application";
inline constexpr const char* kCrashIniIdentity2Key = "Build";
inline constexpr const char* kCrashIniFolderKey = "Folder";
inline constexpr const char* kCrashIniTimeKey = "Time";
inline constexpr const char* kCrashIniFileKeyPrefix = "File";  // File1, File2 ...
inline constexpr const char* kCrashFolderPrefix = "crash-";           // dated folder beside the program
inline constexpr const char* kCrashTempFolderPrefix = "OrreryCrash-";  // + 32 hexadecimal digits
inline constexpr const char* kCrashReporterArgument = "--crash-report";
inline constexpr const char* kCrashUnknownModuleName = "(unknown module)";
inline constexpr const char* kCrashMessageCaption = "Crash";
// How long looking at the module list may take.
inline constexpr uint32_t kCrashModuleListTimeoutMilliseconds = 5000;
// How long the message box may stay before the process ends anyway.
inline constexpr uint32_t kCrashMessageBoxTimeoutMilliseconds = 10 * 60 * 1000;

using CrashReportCallbackFunction = void (*)(const char* reportFolder);

struct CrashReportFileEntry {
  LabeledString path;
  LabeledString description;
  LabeledString entryText;  // path + '|' + description
};

struct CrashReportSettings {
  LabeledString reporterProgram;  // empty: none
  LabeledString identity1;
  LabeledString identity2;
  bool silent = false;  // batch mode: nothing is shown
  CrashReportCallbackFunction callback = nullptr;
  std::vector<CrashReportFileEntry> files;
  CrashFilter previousFilter = nullptr;  // kept, never called
  LabeledString folderName;              // name of the dated folder
  LabeledString folder;                  // report folder, ending in '/'
  // Where the dated folder goes when `folder` cannot be made (the program's
  // folder may be read-only): the same name in a per-user folder, ending in
  // '/'; empty for none.
  LabeledString fallbackFolder;
  LabeledString iniPath;
  LabeledString logPath;
  LabeledString dumpPath;  // the machine-state file
  LabeledString logEntry;
  LabeledString dumpEntry;
  LabeledString commandLine;  // the reporter program's command line, for the log
};

class CrashReporter {
 public:
  // reporterProgram may be null. baseFolder is where the dated report folder
  // goes when there is no reporter program.
  CrashReporter(const char* reporterProgram, const char* identity1, const char* identity2, const char* baseFolder);
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  void SetCallback(CrashReportCallbackFunction callback, bool silent);
  // A second base folder for the dated report folder, used when the first
  // cannot be written (no effect with a reporter program, whose folder is a
  // temporary one).
  void SetFallbackBaseFolder(const char* baseFolder);
  // Installs CrashReporterFilter unless a reporter is installed already;
  // true when these settings are the installed ones.
  bool Install();
  void AddFile(const char* path, const char* description);
  bool IsInstalled() const;
  // 0 when a debugger is attached, else WriteCrashReport.
  int32_t HandleException(const CrashContext& context);

  CrashReportSettings& GetSettings() { return settings_; }
  const CrashReportSettings& GetSettings() const { return settings_; }

  // The installed reporter, or null.
  static CrashReporter* GetInstalled();

 private:
  CrashReportSettings settings_;
};

// The reporter's own filter (replaced by the crash handler's, which calls
// HandleException itself): 0 when nothing is installed or a debugger is
// attached, else WriteCrashReport.
int32_t CrashReporterFilter(const CrashContext& context);

// Writes the report; 1 when written, 0 when not (already reported or being
// reported, a fault in an excluded module, the log could not be created, the
// reporter program could not be started).
int32_t WriteCrashReport(const CrashContext& context, CrashReportSettings& settings);

// Whether faults inside a module of this file name are left unreported
// (compared ignoring ASCII case).
bool IsExcludedCrashModule(const char* moduleFileName);

// The fault's exception code, derived from the signal and its cause. Crash
// reports and their readers group faults by these codes (0xC0000005 for an
// access violation ...), so the numbers stay those the report format uses.
uint32_t GetCrashExceptionCode(const CrashContext& context);
// A name for a code of the fixed table, or a fallback text.
const char* GetExceptionCodeName(uint32_t code);

// The parts of the text log, each usable on its own.
void WriteCrashSystemInfo(CrashLogWriter& log, CrashText& dateTime);
void WriteCrashRegisters(CrashLogWriter& log, const CrashContext& context);
// Rows of up to four 64-bit words from `stackPointer` to the end of its
// mapping or 2048 words on, whichever comes first.
void WriteCrashStackDump(CrashLogWriter& log, uint64_t stackPointer);
inline constexpr uint64_t kCrashStackDumpWords = 2048;
void WriteCrashModuleList(CrashLogWriter& log);

// The machine-state file: "ORRCRASH", a uint32 version (1), a uint32 0, then
// sections of {uint32 tag, uint32 0, uint64 size, size bytes} (little
// endian): 1 siginfo_t, 2 general registers (the kernel's gregs array),
// 3 floating-point state (fxsave layout), 4 stack memory (uint64 start
// address, then the bytes), 5 memory map (text of /proc/self/maps), 6 process
// and thread id (two uint32), 7 auxiliary vector. False without a context or
// when writing fails.
bool WriteCrashMachineState(int fd, const CrashContext* context);
inline constexpr uint32_t kCrashStateVersion = 1;

// 32 hexadecimal digits of a new random (version 4) GUID, in memory order.
LabeledString MakeGuidHexText();

// Writes the UTF-16 INI file of a report: byte-order mark, then one
// section. A new file only; values with a missing section, key or value are
// not written.
class CrashIniWriter {
 public:
  bool Create(const char* path);
  void Write(const char* section, const char* key, const char* value);
  void Flush();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  void WriteUtf16(const char* text);
  int fd_ = -1;
  bool sectionWritten_ = false;
};

}  // namespace orrery

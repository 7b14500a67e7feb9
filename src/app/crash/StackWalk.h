// The symbolising stack walker behind the crash filter, and the list of the
// process's loaded modules. Walking and module lookup are async-signal-safe
// (libunwind's local unwinder, the dynamic loader's module list, fixed
// buffers), so the walker can run inside a fatal signal handler. Naming the
// frames is not (the symbol tables must be read, and the script runtime
// asked, which allocates and locks): the walker records raw frames only and
// has them named outside the process, by the crash-symbols program from the
// modules' files and by a copy of the process for code the script runtime
// generated (CrashSymbols.h, CrashChildProcess.h). A frame that nobody could
// name is still reported, by module and offset. Names are reported as the
// binary spells them (not demangled).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/crash/CrashSignals.h"

namespace orrery {

// Options of CallStackWalker.
inline constexpr int32_t kCallStackReadFileVersions = 0x8;  // read each module's build id
inline constexpr int32_t kCallStackBuildSearchPath = 0x10;  // report where symbols are looked for
inline constexpr int32_t kCallStackSymbolServer = 0x20;     // kept for the option word; no symbol server here
inline constexpr int32_t kCallStackAllOptions = 63;

inline constexpr int32_t kMaxCallStackFrames = 100;
inline constexpr size_t kCallstackTextSize = 2048;
inline constexpr size_t kCallstackLineSize = 2048;  // a formatted line, at most 2047 characters
// How long the script runtime may take to name a code address during a walk.
inline constexpr uint32_t kScriptDescribeTimeoutMilliseconds = 2000;

// Module-name marker of a frame that the script runtime described.
inline constexpr const char* kScriptCodeModuleName = "(script code)";

enum class CallstackEntryKind : int32_t { kFirst = 0, kNext = 1, kLast = 2 };

struct CallstackEntry {
  uint64_t address = 0;
  char name[kCallstackTextSize];
  char undecoratedName[kCallstackTextSize];      // stays empty: demangling allocates
  char fullUndecoratedName[kCallstackTextSize];  // stays empty: demangling allocates
  uint64_t displacement = 0;                     // address minus the symbol's start
  int32_t lineNumber = 0;                        // no line tables are read: always 0
  int32_t lineDisplacement = 0;
  char sourceFile[kCallstackTextSize];  // stays empty
  char moduleName[kCallstackTextSize];
  uint64_t moduleBase = 0;
  char loadedImageName[kCallstackTextSize];
  void Clear();
};

// One loaded module (the program, a shared library, the vDSO).
struct LoadedModuleInfo {
  const char* path;        // full path ("" for the program itself)
  uint64_t loadBias;       // added to the module's own addresses
  uint64_t start;          // lowest mapped address of the module
  uint64_t size;           // extent of its loaded segments
  const void* programHeaders;
  uint32_t programHeaderCount;
};

// Calls `visit` for every loaded module in the loader's order until it
// returns false.
using LoadedModuleVisitor = bool (*)(const LoadedModuleInfo& module, void* context);
void EnumerateLoadedModules(LoadedModuleVisitor visit, void* context);
// The module that maps `address` (path copied into `pathBuffer`); false when
// no module does.
bool FindModuleForAddress(uint64_t address, LoadedModuleInfo& module, char* pathBuffer, size_t pathBufferSize);
// The GNU build id of a module as hexadecimal text (empty when it has none).
void GetModuleBuildId(const LoadedModuleInfo& module, char* buffer, size_t bufferSize);
// What symbol information the module's file carries: "no symbols",
// "exported symbols", "symbol table" or "symbol table and debug information";
// "unknown" when the file cannot be read.
const char* GetModuleSymbolType(const char* path);

// The text for an error code of the walk: the unwinder's codes are negative,
// the system's (errno) positive.
const char* DescribeStackWalkError(int32_t code);

class CallStackWalker {
 public:
  explicit CallStackWalker(int32_t options = kCallStackAllOptions, const char* searchPath = nullptr);
  virtual ~CallStackWalker() = default;
  CallStackWalker(const CallStackWalker&) = delete;
  CallStackWalker& operator=(const CallStackWalker&) = delete;

  // Reports the symbol set-up and every loaded module once; a second call
  // returns true at once.
  bool LoadModules();
  // Walks the stack of the fault in `context`, or of the calling thread when
  // it is null, and reports every frame (at most kMaxCallStackFrames):
  // CollectCallstack, NameCollectedFrames and ReportCollectedFrames.
  bool ShowCallstack(const CrashContext* context);

  // The three steps, for a caller that guards them one by one. Collecting
  // records the raw frames and their modules (false when the unwinder
  // cannot start); naming starts the processes that name them and waits for
  // them, within kCrashSymbolsTimeoutMilliseconds and
  // kScriptDescribeTimeoutMilliseconds; reporting hands every frame to
  // OnCallstackEntry, named or not.
  bool CollectCallstack(const CrashContext* context);
  void NameCollectedFrames();
  void ReportCollectedFrames();
  int32_t GetCollectedFrameCount() const { return frameCount_; }

 protected:
  virtual void OnSymbolsInitialised(const char* searchPath, uint32_t symbolOptions, const char* userName);
  // `buildId` stands where a file version would: it names the exact build.
  virtual void OnLoadModule(const char* imageName, const char* moduleName, uint64_t base, uint64_t size,
                            int32_t result, const char* symbolType, const char* symbolFile, const char* buildId);
  virtual void OnCallstackEntry(CallstackEntryKind kind, const CallstackEntry& entry);
  virtual void OnDebugHelpError(const char* functionName, int32_t errorCode, uint64_t address);
  // Default: stderr.
  virtual void OnOutput(const char* text);

  // Names an address that no module owns; the default asks the script
  // runtime (ScriptApiDescribeCodeAddress). It runs in a copy of the process
  // (CrashRunInCopy), never in the walking one. False when nothing is known.
  virtual bool DescribeUnknownAddress(uint64_t address, char* buffer, size_t bufferSize);

  int32_t options() const { return options_; }

 private:
  static constexpr int32_t kMaxFrameModules = 32;
  static constexpr size_t kModulePathSize = 1040;
  struct RawFrame {
    uint64_t address;
    int32_t module;       // index in modules_, -1 for none
    bool exact;           // the address is the instruction itself, not a return address
    bool named;           // by the crash-symbols program
    bool described;       // by the script runtime
    uint32_t textOffset;  // the name, in symbolAnswers_ or scriptAnswers_
    uint32_t textLength;
    uint64_t displacement;
  };
  struct FrameModule {
    uint64_t loadBias;
    uint64_t start;
    uint64_t size;
    char path[kModulePathSize];
  };

  void RecordFrame(uint64_t address, bool exact);
  void NameFramesFromModules();
  void DescribeScriptFrames();
  static void DescribeInCopy(int outputFd, void* walker);

  int32_t options_;
  const char* searchPath_;
  bool modulesLoaded_ = false;
  CallstackEntry entry_;
  char line_[kCallstackLineSize];
  RawFrame frames_[kMaxCallStackFrames];
  FrameModule modules_[kMaxFrameModules];
  int32_t frameCount_ = 0;
  int32_t moduleCount_ = 0;
  char request_[kMaxCallStackFrames * (kModulePathSize + 40)];
  char symbolAnswers_[65536];
  char scriptAnswers_[32768];
};

}  // namespace orrery

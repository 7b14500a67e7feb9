// Naming the frames of a crash's stack outside the crashed process. The
// crash handler records only raw frames (address, module, load bias); the
// crash-symbols program (CrashSymbolsMain.cc) names them from the modules'
// files, started by the handler while the crashed process waits
// (CrashChildProcess.h). Both ends of the exchange are here: the handler's
// side builds and reads the texts in fixed buffers (async-signal-safe), the
// program's side may allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orrery {

class CrashText;

// The program's file name; by default the handler looks for it beside the
// executable.
inline constexpr const char* kCrashSymbolsProgramName = "orrery-crash-symbols";
inline constexpr size_t kMaxCrashSymbolFrames = 256;
inline constexpr size_t kMaxCrashSymbolRequestBytes = size_t{1} << 20;
// How long the program may take to name a whole stack.
inline constexpr uint32_t kCrashSymbolsTimeoutMilliseconds = 20000;

// Where the handler finds the program: set at start-up (not async-signal-
// safe); until then, or with null, beside the executable. A path that does
// not fit leaves the stack unnamed.
void SetCrashSymbolsProgram(const char* path);
// The path in effect ("" when there is none); async-signal-safe.
const char* GetCrashSymbolsProgram();

// --- The handler's side (async-signal-safe) ---

// Appends one request line: "<address> <load bias> <module path>\n".
void AppendCrashSymbolRequest(CrashText& text, uint64_t address, uint64_t loadBias, const char* modulePath);
// Reads one answer line (without its line end): false for "-" or a line that
// is not an answer; otherwise the displacement and the name (not
// terminated: `nameLength` bytes at `*name`).
bool ReadCrashSymbolAnswer(const char* line, size_t length, uint64_t* displacement, const char** name,
                           size_t* nameLength);

// --- The program's side ---

struct CrashSymbolRequest {
  uint64_t address = 0;
  uint64_t loadBias = 0;
  std::string modulePath;
};
// Reads one request line (without its line end); false when it is not one.
bool ParseCrashSymbolRequest(const char* line, size_t length, CrashSymbolRequest* request);
// One answer line for a named frame, with its line end.
std::string FormatCrashSymbolAnswer(uint64_t displacement, const std::string& name);

}  // namespace orrery

/*
 * Keeps the path of the symbol program in a static buffer and turns frames into text lines and
 * back for both ends of the pipe. The crash handler appends request lines that the program parses;
 * the program formats answers that the handler reads. Both readers share the two small scanners,
 * which move one cursor through a line bounded by an end pointer, so the line needs no terminator.
 */
#include "app/crash/CrashSymbols.h"

#include <unistd.h>

#include <cstring>

#include "app/crash/CrashSafeIo.h"
#include "app/crash/CrashSignals.h"

namespace orrery {

namespace {

char gProgram[1040];
// True with an empty gProgram means the path given was too long, which keeps the default beside
// the executable from being tried.
bool gProgramSet = false;

// Reads a hexadecimal number (at most 16 digits) at `*at`, moving past it.
bool ReadHex(const char*& at, const char* end, uint64_t* value) {
  uint64_t result = 0;
  int digits = 0;
  // Lets a 17th digit through on purpose, so that the count reaches 17 and an overlong number is
  // rejected rather than losing its top bits.
  for (; at < end && digits <= 16; ++at, ++digits) {
    const char c = *at;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    result = (result << 4) | static_cast<uint64_t>(digit);
  }
  if (digits == 0 || digits > 16) return false;
  *value = result;
  return true;
}

bool SkipSpace(const char*& at, const char* end) {
  if (at >= end || *at != ' ') return false;
  ++at;
  return true;
}

}  // namespace

void SetCrashSymbolsProgram(const char* path) {
  gProgram[0] = '\0';
  gProgramSet = path != nullptr;
  if (path == nullptr) return;
  const size_t length = std::strlen(path);
  if (length < sizeof(gProgram)) std::memcpy(gProgram, path, length + 1);
}

const char* GetCrashSymbolsProgram() {
  if (!gProgramSet && gProgram[0] == '\0') {
    // Beside the executable.
    const char* executable = GetCrashExecutablePath();
    const char* slash = std::strrchr(executable, '/');
    if (slash != nullptr) {
      CrashText path(gProgram, sizeof(gProgram));
      path.Append(executable, static_cast<size_t>(slash - executable) + 1).Append(kCrashSymbolsProgramName);
      // A full buffer may hold a cut path, so it is dropped rather than run.
      if (path.Full()) gProgram[0] = '\0';
    }
  }
  return gProgram;
}

void AppendCrashSymbolRequest(CrashText& text, uint64_t address, uint64_t loadBias, const char* modulePath) {
  text.AppendHex(address).AppendChar(' ').AppendHex(loadBias).AppendChar(' ');
  // A path cannot hold a line end here: the loader's names come from files.
  for (const char* c = modulePath != nullptr ? modulePath : ""; *c != '\0'; ++c)
    text.AppendChar(*c == '\n' ? '?' : *c);
  text.AppendChar('\n');
}

bool ReadCrashSymbolAnswer(const char* line, size_t length, uint64_t* displacement, const char** name,
                           size_t* nameLength) {
  const char* at = line;
  const char* end = line + length;
  // "1c main" gives 0x1c and "main"; "-" fails for lack of a digit. The name points into the
  // caller's line, and the displacement may be set even on false.
  if (!ReadHex(at, end, displacement) || !SkipSpace(at, end) || at >= end) return false;
  *name = at;
  *nameLength = static_cast<size_t>(end - at);
  return true;
}

bool ParseCrashSymbolRequest(const char* line, size_t length, CrashSymbolRequest* request) {
  const char* at = line;
  const char* end = line + length;
  if (!ReadHex(at, end, &request->address) || !SkipSpace(at, end) || !ReadHex(at, end, &request->loadBias) ||
      !SkipSpace(at, end))
    return false;
  // Takes the whole rest, so a path may contain spaces or be empty.
  request->modulePath.assign(at, static_cast<size_t>(end - at));
  return true;
}

std::string FormatCrashSymbolAnswer(uint64_t displacement, const std::string& name) {
  char number[24];
  CrashText text(number, sizeof(number));
  text.AppendHex(displacement);
  std::string line(text.CStr());
  line += ' ';
  // One line per answer, whatever the file's string table holds.
  for (char c : name) line += (c == '\n' || c == '\r') ? '?' : c;
  line += '\n';
  return line;
}

}  // namespace orrery

// orrery-crash-symbols: names the frames of a crashed process's stack. The
// crash handler starts it while the crashed process waits, hands it the raw
// frames on standard input and reads the names from its standard output, so
// that nothing that allocates or locks runs in the crashed process. Run by
// hand, it names the frames of a stack written down raw.
//
// Input, one frame per line (at most kMaxCrashSymbolFrames lines):
//   <address> <load bias> <module path>     (hexadecimal numbers; the path
//                                            may be empty: no module)
// Output, one line per input line, in order, once all input has been read:
//   <displacement> <symbol name>            (hexadecimal displacement)
//   -                                       (no name known)
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/crash/CrashSymbols.h"
#include "app/crash/ElfSymbolFile.h"

using namespace orrery;

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s < frames\n(one frame per line: address, load bias, module path)\n", argv[0]);
    return 2;
  }
  // All of the input first: the crashed process writes everything before it
  // reads, so neither side waits on a full pipe.
  std::string input;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    input.append(chunk, static_cast<size_t>(got));
    if (input.size() > kMaxCrashSymbolRequestBytes) {
      std::fprintf(stderr, "%s: more than %zu bytes of frames\n", argv[0], kMaxCrashSymbolRequestBytes);
      return 1;
    }
  }

  std::map<std::string, std::unique_ptr<ElfSymbolFile>> modules;
  std::string output;
  size_t frames = 0;
  for (size_t start = 0; start < input.size() && frames < kMaxCrashSymbolFrames; ++frames) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    CrashSymbolRequest request;
    ElfSymbolMatch match;
    bool named = false;
    if (ParseCrashSymbolRequest(input.data() + start, end - start, &request) && !request.modulePath.empty()) {
      std::unique_ptr<ElfSymbolFile>& module = modules[request.modulePath];
      if (module == nullptr) {
        module = std::make_unique<ElfSymbolFile>();
        module->Load(request.modulePath.c_str());
      }
      named = module->Find(request.address - request.loadBias, &match);
    }
    output += named ? FormatCrashSymbolAnswer(match.displacement, match.name) : std::string("-\n");
    start = end + 1;
  }
  return std::fwrite(output.data(), 1, output.size(), stdout) == output.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

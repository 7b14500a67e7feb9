// Starting the app tests' helper program (and other programs) in a process
// of their own and collecting what they printed and how they ended.
#pragma once

#include <cstdlib>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orrery::test {

struct HelperProcessResult {
  bool started = false;
  int exitCode = -1;     // when it exited
  int signalNumber = 0;  // when a signal ended it
  bool timedOut = false;  // killed after kHelperProcessTimeLimit
  std::string output;    // stdout
  std::string errors;    // stderr
};

// Starts `arguments` (the first is the program) with the test's environment
// plus `environment`, its stdout and stderr going to the two files; the
// process id, or -1 when nothing could be started. The caller waits for it.
pid_t StartHelperProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& outPath, const std::string& errPath);

// How long RunHelperProcess waits before it kills a helper and says what
// hung: well under ctest's own limit, so that a hung start among many names
// itself instead of ending the whole test program unexplained.
inline constexpr std::chrono::milliseconds kHelperProcessTimeLimit{240000};

enum class HelperWaitOutcome { kExited, kTimedOut, kLost };

// Waits for `child` for at most `limit`. On time-out the process's threads are
// described on stderr and the process is killed. kLost: it cannot be waited
// for (ECHILD and the like), reported on stderr.
HelperWaitOutcome WaitForHelperProcess(pid_t child, std::chrono::milliseconds limit, int* status);

// The argument list as one line.
std::string DescribeArguments(const std::vector<std::string>& arguments);
// Name, state and kernel wait point of every thread of `process`.
std::string DescribeProcessThreads(pid_t process);

// The address sanitizer's options for a helper that must not check for leaks
// at its end (the script runtime keeps what it made until the process
// ends): the test's own options (its suppressions among them) with the
// leak check turned off.
inline std::pair<std::string, std::string> SanitizerOptionsWithoutLeakCheck() {
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string kept = options != nullptr && options[0] != '\0' ? std::string(options) + ":" : std::string();
  return {"ASAN_OPTIONS", kept + "detect_leaks=0"};
}

// Runs `arguments` (the first is the program) with the test's environment
// plus `environment` (name, value) and waits for it.
// A helper still running after `limit` is killed (timedOut) and what hung is
// printed on stderr.
HelperProcessResult RunHelperProcess(const std::vector<std::string>& arguments,
                                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                                     std::chrono::milliseconds limit = kHelperProcessTimeLimit);

// A fresh empty folder under the temporary folder, removed with everything
// in it when the object goes.
class ScopedTemporaryFolder {
 public:
  ScopedTemporaryFolder();
  ~ScopedTemporaryFolder();
  ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
  ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> ListFolder(const std::string& path);
// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace orrery::test

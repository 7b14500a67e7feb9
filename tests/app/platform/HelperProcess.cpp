/*
 * Starts helper programs for the tests, waits for them with a time limit and collects what they
 * wrote. RunHelperProcess ties the parts together: it makes a temporary folder for the two output
 * files, starts the child, polls until it ends or is killed, and reads the files before the folder
 * is removed. A child that hangs has its threads described on standard error first. The folder and
 * file helpers at the end also serve tests that start no process.
 */
#include "app/platform/HelperProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace orrery::test {

namespace {

// mkdtemp replaces the X characters in place, so it needs a writable buffer with a closing zero.
// An unset or empty TMPDIR falls back to /tmp, and a failure gives an empty string.
std::string MakeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/orrery-app-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

}  // namespace

// Returns the child's process id, or -1 when there is nothing to run or the fork fails. A child
// that cannot open its output files ends with code 126, and one that cannot start the program with
// 127, so the caller sees these failures as exit codes.
pid_t StartHelperProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::string& outPath, const std::string& errPath) {
  if (arguments.empty()) return -1;
  // Everything the child needs is made before fork. Tests start helpers from
  // several threads at once, and a thread of the parent may hold the
  // allocator's lock at the fork: a child that allocates (a vector, setenv)
  // could then wait for that lock forever. After fork the child makes only
  // async-signal-safe calls.
  std::vector<std::string> variables;
  // An inherited variable is left out when the caller sets the same name, so the child never sees
  // two entries for it. With A=1 inherited and A=2 passed in, only A=2 remains.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const auto& setting) { return setting.first == name; });
    if (!replaced) variables.emplace_back(text);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  // These pointers lead into the strings of variables, which must not grow or change from here
  // until execve.
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  // The parent leaves here, and so does a failed fork with -1; only the child, which gets 0, goes
  // on.
  if (child != 0) return child;
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0) _exit(126);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // execve does not search PATH, so the first argument must be a path to the program.
  execve(argv[0], argv.data(), envp.data());
  // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
  // the parent, which would otherwise run or be written a second time.
  _exit(127);
}

// The result tells the outcomes apart: started stays unset when there is no child, and a child
// that ended by itself sets either exitCode or signalNumber. After a timeout only timedOut is set,
// and the output written up to the kill is both returned and printed.
HelperProcessResult RunHelperProcess(const std::vector<std::string>& arguments,
                                     const std::vector<std::pair<std::string, std::string>>& environment,
                                     std::chrono::milliseconds limit) {
  HelperProcessResult result;
  ScopedTemporaryFolder outputs;
  const std::string outPath = outputs.Path() + "/stdout";
  const std::string errPath = outputs.Path() + "/stderr";
  const pid_t child = StartHelperProcess(arguments, environment, outPath, errPath);
  if (child < 0) return result;
  result.started = true;
  int status = 0;
  const HelperWaitOutcome outcome = WaitForHelperProcess(child, limit, &status);
  // Read only after the wait, when a child that ended or was killed can write no more.
  result.output = ReadWholeFile(outPath);
  result.errors = ReadWholeFile(errPath);
  if (outcome == HelperWaitOutcome::kExited) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signalNumber = WTERMSIG(status);
  } else {
    result.timedOut = outcome == HelperWaitOutcome::kTimedOut;
    std::fprintf(stderr, "%s: %s\n",
                 result.timedOut ? "helper process did not end in time and was killed" : "helper process was lost",
                 DescribeArguments(arguments).c_str());
    std::fprintf(stderr, "its output:\n%s\nits errors:\n%s\n", result.output.c_str(), result.errors.c_str());
  }
  return result;
}

// Joins the arguments with spaces and without quoting, so the text is for reading and not for
// running again.
std::string DescribeArguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

std::string DescribeProcessThreads(pid_t process) {
  // What each thread of a hung helper is doing, as far as the system shows
  // it without a debugger: its name, its state and where the kernel holds it.
  std::string text;
  // Threads and their files can vanish while they are being read; errors from opening the folder
  // are dropped, and a file that cannot be opened reads as empty.
  std::error_code ignored;
  const std::string tasks = "/proc/" + std::to_string(process) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ignored)) {
    const std::string folder = entry.path().string();
    std::string name = ReadWholeFile(folder + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string state;
    std::istringstream lines(ReadWholeFile(folder + "/status"));
    // The text after "State:" is kept with its leading tab, which separates it from the colon in
    // the report.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("State:", 0) == 0) state = line.substr(6);
    text += "  thread " + entry.path().filename().string() + " (" + name + "):" + state + ", waiting in " +
            ReadWholeFile(folder + "/wchan") + "\n";
  }
  return text;
}

// Polls instead of blocking, since waitpid has no time limit of its own. The child is reaped on a
// normal end and after the kill, so no zombie stays behind. The status is meaningful for kExited
// and kTimedOut, but not for kLost.
HelperWaitOutcome WaitForHelperProcess(pid_t child, std::chrono::milliseconds limit, int* status) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t waited = waitpid(child, status, WNOHANG);
    if (waited == child) return HelperWaitOutcome::kExited;
    // Anything but an interruption means the child can no longer be waited
    // for (ECHILD: it was reaped elsewhere or never was ours); waiting on
    // would spin for ever.
    if (waited < 0 && errno != EINTR) {
      std::fprintf(stderr, "waiting for helper process %d failed: %s\n", static_cast<int>(child),
                   std::strerror(errno));
      return HelperWaitOutcome::kLost;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The threads must be described before the kill, because their entries under /proc go away
      // with the process.
      std::fprintf(stderr, "helper process %d still runs after %lld ms; its threads:\n%s", static_cast<int>(child),
                   static_cast<long long>(limit.count()), DescribeProcessThreads(child).c_str());
      kill(child, SIGKILL);
      // SIGKILL cannot be caught, so this wait has no limit; it is repeated only when a signal
      // interrupts it.
      while (waitpid(child, status, 0) < 0 && errno == EINTR) {
      }
      return HelperWaitOutcome::kTimedOut;
    }
    // Two milliseconds between polls keep the waiting cheap and add little to a short helper's
    // run.
    usleep(2000);
  }
}

ScopedTemporaryFolder::ScopedTemporaryFolder() : path_(MakeTemporaryFolder()) {}

// Owns the folder and removes it with all its contents. Rights are added to a folder before the
// iterator steps into it, so closed subfolders can be entered too. Errors are ignored, as a
// destructor has no way to report them.
ScopedTemporaryFolder::~ScopedTemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Report folders may hold read-only files; make everything removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Sorted because the system gives entries in no fixed order, so tests can compare the list
// directly. A folder that cannot be opened gives an empty list.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads until the end of the stream and does not ask for the size first, since files under /proc
// report a size of 0. A file that cannot be opened gives the same empty string as an empty one.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string();
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace orrery::test

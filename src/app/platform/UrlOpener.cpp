#include "app/platform/UrlOpener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/platform/FatalErrorDialog.h"
#include "core/log/Log.h"
#include "core/text/StringUtilities.h"

extern char** environ;

namespace orrery {

namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiToLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's full path from PATH (the usual folders when PATH is unset);
// empty when it is nowhere.
std::string FindProgram(const char* program) {
  const char* pathVariable = std::getenv("PATH");
  std::string_view folders = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // Only absolute folders: an empty or relative entry would mean the
    // current folder.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate(folder);
      candidate += '/';
      candidate += program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::string();
}

// Starts the program detached (a grandchild, so that no zombie is left) and
// reports whether its exec succeeded: the exec error travels back through a
// pipe that a successful exec closes.
int StartDetached(const std::string& program, const std::string& argument) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return errno;
  // Everything the children use is made before fork: after it only
  // async-signal-safe calls are made.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return error;
  }
  if (child == 0) {
    ::close(pipeEnds[0]);
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      ::execve(program.c_str(), argv, environ);
      int error = errno;
      ssize_t ignored = ::write(pipeEnds[1], &error, sizeof(error));
      (void)ignored;
      ::_exit(127);
    }
    if (grandchild < 0) {
      int error = errno;
      ssize_t ignored = ::write(pipeEnds[1], &error, sizeof(error));
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(pipeEnds[0], &execError, sizeof(execError));
  } while (n < 0 && errno == EINTR);
  ::close(pipeEnds[0]);
  return n == static_cast<ssize_t>(sizeof(execError)) ? (execError != 0 ? execError : ECHILD) : 0;
}

}  // namespace

bool IsOpenableUrl(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsWithIgnoreCase(url, scheme)) return url.size() > scheme.size();
  }
  return false;
}

bool OpenUrl(std::string_view url) {
  std::string urlText(url);
  if (!IsOpenableUrl(url)) {
    LogPrintf("Refused to open the address %s: only http and https addresses are opened\n", urlText.c_str());
    return false;
  }
  std::string program = FindProgram(kUrlOpenerProgram);
  if (program.empty()) {
    LogPrintf("Could not open the address %s: %s was not found\n", urlText.c_str(), kUrlOpenerProgram);
    return false;
  }
  int error = StartDetached(program, urlText);
  if (error != 0) {
    LogPrintf("Could not open the address %s: %s\n", urlText.c_str(), GetSystemErrorText(error).CStr());
    return false;
  }
  return true;
}

}  // namespace orrery

/*
 * Decides through a file lock whether this process is the first copy, and carries a short text
 * from a later copy to it over a Unix socket. SingleInstanceForward drives the later copy's side:
 * Acquire builds the file names and tries the lock, FindRunningInstance connects, and ForwardText
 * sends and disconnects. In the first copy Acquire ends by opening the listening socket, which
 * PollForwardedTexts then drains without blocking. The lock is what decides; the socket only
 * carries text, so a copy whose socket could not be set up still counts as the first.
 */
#include "app/platform/SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/platform/UserSystemFolders.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/PathUtilities.h"

namespace orrery {

namespace {

// Owned here; SingleInstanceForward replaces it, and a pointer got earlier from
// GetSingleInstanceGuard is then no longer valid.
SingleInstanceGuard* gProcessGuard = nullptr;

bool IsAsciiAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Works byte by byte, so a character of several UTF-8 bytes becomes several dashes. Slashes go
// too, which keeps the result usable as part of a single file name.
void ReplaceNonAlphanumeric(LabeledString& text) {
  for (size_t i = 0; i < text.Size(); ++i) {
    if (!IsAsciiAlphanumeric(text[i])) text[i] = '-';
  }
}

// The display this copy shows its window on: copies on different displays
// do not see each other.
LabeledString DisplayName() {
  // The first variable that is set and not empty decides, Wayland before X11. A DISPLAY of ":0"
  // gives "-0".
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      LabeledString name(std::string_view(value).substr(0, 64));
      ReplaceNonAlphanumeric(name);
      return name;
    }
  }
  return LabeledString();
}

bool IsFolder(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder for the lock and socket files, made private to the user when
// missing; empty when there is no run-time folder.
LabeledString GuardFolder() {
  LabeledString base = GetUserRuntimeFolder();
  if (base.Empty()) return base;
  if (!IsFolder(base.CStr())) {
    // The data-folder fallback may not exist yet: make its chain.
    LabeledString partial;
    std::string_view path = base.View();
    // Makes one level per slash: "/home/u/data" tries "/home", "/home/u" and, when no slash is
    // left, the whole path. The search starts at 1 to skip the root. Failures are not checked
    // here, because the tests on the final folder below catch them.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      partial.Assign(path.substr(0, slash));
      if (!IsFolder(partial.CStr())) ::mkdir(partial.CStr(), 0700);
      if (slash == std::string_view::npos) break;
    }
  }
  LabeledString folder = PathJoin(base.View(), kSingleInstanceFolderName);
  // EEXIST is accepted because another copy may create the folder between the test and mkdir; the
  // next line then checks that it really is a folder.
  if (!IsFolder(folder.CStr()) && ::mkdir(folder.CStr(), 0700) != 0 && errno != EEXIST) return LabeledString();
  return IsFolder(folder.CStr()) ? folder : LabeledString();
}

bool FillSocketAddress(std::string_view path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // One byte of sun_path stays free for the terminating zero, which the memset above has already
  // supplied.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// A socket address names at most 107 bytes, and a user's run-time folder can
// be deeper than that. The socket then keeps its place in the private folder
// and is reached through a short path over an open handle of that folder.
bool MakeSocketAddress(const LabeledString& path, int& folderHandle, sockaddr_un& address) {
  if (FillSocketAddress(path.View(), address)) return true;
  const std::string_view full = path.View();
  const size_t slash = full.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  if (folderHandle < 0) {
    const LabeledString folder(full.substr(0, slash));
    folderHandle = ::open(folder.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderHandle < 0) return false;
  }
  std::string shortPath = "/proc/self/fd/" + std::to_string(folderHandle);
  shortPath.append(full.substr(slash));
  return FillSocketAddress(shortPath, address);
}

// Asks the kernel for the user id of the process at the other end. Both sides use it: the later
// copy before sending, the first copy before reading.
bool PeerIsSameUser(int handle) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::string_view baseName) : baseName_(baseName) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  for (PendingConnection& connection : pending_) ::close(connection.handle);
  pending_.clear();
  if (runningInstanceHandle_ >= 0) ::close(runningInstanceHandle_);
  // Only the first copy has a listening socket, so a later copy never removes the socket file. The
  // file goes while the lock is still held: were the lock released first, a new copy could bind
  // its own socket there and lose it to this unlink.
  if (listenHandle_ >= 0) {
    ::close(listenHandle_);
    ::unlink(socketPath_.CStr());
  }
  if (lockHandle_ >= 0) ::close(lockHandle_);
  if (folderHandle_ >= 0) ::close(folderHandle_);
}

bool SingleInstanceGuard::Acquire() {
  mutexName_ = baseName_;
  mutexName_ += kSingleInstanceNameSuffix;
  LabeledString display = DisplayName();
  if (!display.Empty()) {
    mutexName_ += "-";
    mutexName_ += display.View();
  }
  otherInstanceRunning_ = false;
  LabeledString folder = GuardFolder();
  if (folder.Empty()) return false;
  lockPath_ = PathJoin(folder.View(), (mutexName_ + ".lock").View());
  socketPath_ = PathJoin(folder.View(), (mutexName_ + ".socket").View());
  if (lockHandle_ < 0) lockHandle_ = ::open(lockPath_.CStr(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockHandle_ < 0) {
    // A lock file that exists but may not be opened counts as another copy. After other failures
    // the result is false and this copy runs without a lock.
    otherInstanceRunning_ = errno == EACCES;
    return otherInstanceRunning_;
  }
  // Non-blocking, so a taken lock is reported at once as EWOULDBLOCK. The lock belongs to the open
  // handle and ends when that is closed, so lockHandle_ must stay open.
  if (::flock(lockHandle_, LOCK_EX | LOCK_NB) == 0) {
    StartListening();
    return false;
  }
  otherInstanceRunning_ = errno == EWOULDBLOCK;
  return otherInstanceRunning_;
}

bool SingleInstanceGuard::StartListening() {
  sockaddr_un address{};
  if (!MakeSocketAddress(socketPath_, folderHandle_, address)) {
    LogPrintf("The single-instance socket path %s is too long; other copies cannot hand over\n", socketPath_.CStr());
    return false;
  }
  // Left behind by a copy that ended without cleaning up: the lock proves
  // nobody listens on it any more.
  ::unlink(socketPath_.CStr());
  int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return false;
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(handle, static_cast<int>(kMaxPendingForwardConnections)) != 0) {
    ::close(handle);
    return false;
  }
  // Stored only after bind and listen have succeeded, so IsListening is true only for a socket
  // that can be connected to.
  listenHandle_ = handle;
  return true;
}

bool SingleInstanceGuard::FindRunningInstance() {
  if (!otherInstanceRunning_) return false;
  if (runningInstanceHandle_ >= 0) return true;
  sockaddr_un address{};
  if (!MakeSocketAddress(socketPath_, folderHandle_, address)) return false;
  int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return false;
  timeval timeout{};
  // Splits the milliseconds into seconds and microseconds: 200 gives 0 s and 200000 us.
  timeout.tv_sec = kSingleInstanceConnectTimeoutMs / 1000;
  timeout.tv_usec = (kSingleInstanceConnectTimeoutMs % 1000) * 1000;
  // Bounds both the wait for a full accept queue and the later send.
  ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  int result;
  do {
    result = ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0 || !PeerIsSameUser(handle)) {
    ::close(handle);
    return false;
  }
  runningInstanceHandle_ = handle;
  return true;
}

// Uses up the connection whatever the outcome, even when the text is too long and nothing is sent;
// another text needs FindRunningInstance again. "focus" travels as 6 bytes, the last being the
// zero.
bool SingleInstanceGuard::ForwardText(std::string_view text) {
  if (runningInstanceHandle_ < 0) return false;
  bool ok = text.size() <= kMaxForwardedTextBytes;
  if (ok) {
    std::string message(text);
    message.push_back('\0');
    size_t done = 0;
    while (done < message.size()) {
      // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of a
      // SIGPIPE that would end the process. A send may take only part of the message, hence the
      // loop.
      ssize_t n = ::send(runningInstanceHandle_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(runningInstanceHandle_);
  runningInstanceHandle_ = -1;
  return ok;
}

// Later entries move down by one, so a loop must look at the same index again, and references into
// pending_ are no longer valid.
void SingleInstanceGuard::DropPending(size_t index) {
  ::close(pending_[index].handle);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
}

// First accepts everything that waits, then reads each connection as far as data is there. A
// partial text stays in `received` until a later call completes it. The handler runs while a
// reference into pending_ is in use, so it must not poll or delete this guard.
int SingleInstanceGuard::PollForwardedTexts(ForwardedTextHandler handler, void* userData) {
  if (listenHandle_ < 0) return 0;
  for (;;) {
    int handle = ::accept4(listenHandle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    if (!PeerIsSameUser(handle)) {
      ::close(handle);
      continue;
    }
    pending_.push_back(PendingConnection{handle, std::string()});
    if (pending_.size() > kMaxPendingForwardConnections) DropPending(0);
  }
  int delivered = 0;
  for (size_t i = 0; i < pending_.size();) {
    PendingConnection& connection = pending_[i];
    bool finished = false;
    char buffer[1024];
    for (;;) {
      ssize_t n = ::recv(connection.handle, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      // Nothing more for now: the connection stays pending and the next poll goes on from here.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        finished = true;  // closed without a complete text, or failed
        break;
      }
      connection.received.append(buffer, static_cast<size_t>(n));
      size_t terminator = connection.received.find('\0');
      if (terminator != std::string::npos) {
        // Bytes after the first zero are ignored. A null handler still counts the text as
        // delivered.
        if (terminator <= kMaxForwardedTextBytes) {
          LabeledString text(std::string_view(connection.received).substr(0, terminator));
          if (handler != nullptr) handler(text, userData);
          ++delivered;
        }
        finished = true;
        break;
      }
      // Exactly 4096 bytes without a zero may still be completed by the next one; 4097 cannot
      // become a valid text.
      if (connection.received.size() > kMaxForwardedTextBytes) {
        LogPrintf("A text handed over by another copy of the player was too long and is dropped\n");
        finished = true;
        break;
      }
    }
    if (finished) {
      DropPending(i);
    } else {
      ++i;
    }
  }
  return delivered;
}

// "/opt/games/orrery/player.x86_64" has 31 characters, so the first slash is cut and the name is
// "opt-games-orrery-player-x86-64". Executables whose last 30 characters agree share one guard.
LabeledString MakeSingleInstanceName(std::string_view executablePath) {
  constexpr size_t kNameCharacters = 30;
  std::string_view tail =
      executablePath.size() > kNameCharacters ? executablePath.substr(executablePath.size() - kNameCharacters)
                                              : executablePath;
  LabeledString name(tail);
  ReplaceNonAlphanumeric(name);
  return name;
}

// An earlier guard is deleted before the new one is made, because its lock would otherwise make
// the new guard see this very process as another copy. When another copy holds the lock but cannot
// be reached, the result is false and this copy carries on.
bool SingleInstanceForward(std::string_view executablePath) {
  // Kept for the whole run, so that the lock stays held.
  if (gProcessGuard != nullptr) ORRERY_DELETE(gProcessGuard, kLabelString);
  gProcessGuard = ORRERY_NEW(SingleInstanceGuard, kLabelString, MakeSingleInstanceName(executablePath).View());
  if (gProcessGuard->Acquire() && gProcessGuard->FindRunningInstance()) {
    return gProcessGuard->ForwardText(kSingleInstanceForwardText);
  }
  return false;
}

SingleInstanceGuard* GetSingleInstanceGuard() { return gProcessGuard; }

}  // namespace orrery

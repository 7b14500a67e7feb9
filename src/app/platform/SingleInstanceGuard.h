// Tells a second copy of the player that one is already running for the
// same user and display, and hands a short text from the second copy to the
// first.
//
// The first copy holds an exclusive lock on a lock file in the user's
// run-time folder for the whole run and listens on a local socket beside
// it. A second copy finds the lock taken, connects to the socket, sends its
// text with a terminating zero byte and ends. The first copy collects the
// texts when its window layer polls PollForwardedTexts (once per pass of the
// message loop) and hands each to a handler, which restores and raises the
// window. The lock goes with the process, so a crashed first copy never
// blocks the next start; a socket file it leaves behind is replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

// Suffix of the lock's name (after the caller's base name).
inline constexpr const char* kSingleInstanceNameSuffix = "-player";
// Folder under the run-time folder that holds the lock and socket files.
inline constexpr const char* kSingleInstanceFolderName = "orrery-player";
// How long a second copy waits for the first copy's socket to accept it.
inline constexpr int kSingleInstanceConnectTimeoutMs = 200;
// Longest text handed over (terminator excluded); longer ones are dropped.
inline constexpr size_t kMaxForwardedTextBytes = 4096;
// Connections whose text has not arrived yet; the oldest is dropped when a
// new one would exceed this.
inline constexpr size_t kMaxPendingForwardConnections = 16;

class SingleInstanceGuard {
 public:
  explicit SingleInstanceGuard(std::string_view baseName);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when another copy holds the lock (or the lock file may not be
  // opened). Otherwise this copy takes the lock, starts listening for
  // second copies and the result is false.
  bool Acquire();
  // A second copy: connects to the running copy. False when Acquire found
  // no other copy or the running copy does not accept within the timeout.
  bool FindRunningInstance();
  // Sends the text and its terminating zero byte to the copy that
  // FindRunningInstance found, then disconnects. False when nothing was
  // found, the text is too long or the send failed.
  bool ForwardText(std::string_view text);

  // The first copy: accepts waiting second copies and reads what they sent,
  // without blocking; every complete text goes to the handler. Returns the
  // number of texts delivered.
  using ForwardedTextHandler = void (*)(const LabeledString& text, void* userData);
  int PollForwardedTexts(ForwardedTextHandler handler, void* userData);

  bool IsOtherInstanceRunning() const { return otherInstanceRunning_; }
  bool IsListening() const { return listenHandle_ >= 0; }
  const LabeledString& GetBaseName() const { return baseName_; }
  // The lock's full name: base name, suffix and the display, set by Acquire.
  const LabeledString& GetMutexName() const { return mutexName_; }

 private:
  struct PendingConnection {
    int handle = -1;
    std::string received;
  };

  bool StartListening();
  void DropPending(size_t index);

  LabeledString baseName_;
  LabeledString mutexName_;
  LabeledString lockPath_;
  LabeledString socketPath_;
  int lockHandle_ = -1;          // held for the whole run
  int folderHandle_ = -1;        // the guard folder, when its socket path is too long to name directly
  int listenHandle_ = -1;        // the first copy's socket
  int runningInstanceHandle_ = -1;  // a second copy's connection to the first
  bool otherInstanceRunning_ = false;
  std::vector<PendingConnection> pending_;
};

// The text a second copy hands over.
inline constexpr const char* kSingleInstanceForwardText = "focus";
static_assert(std::string_view(kSingleInstanceForwardText).size() == 5);

// The guard's base name for an executable path: its last 30 characters, with
// every character that is not an ASCII letter or digit turned into '-'.
LabeledString MakeSingleInstanceName(std::string_view executablePath);

// Creates the process-wide guard for the executable (kept for the whole
// run) and, when another copy runs and answers, forwards the fixed text to
// it: true means this copy should end now with exit code 0.
bool SingleInstanceForward(std::string_view executablePath);

// The process-wide guard made by SingleInstanceForward; null before. The
// window layer polls it for forwarded texts.
SingleInstanceGuard* GetSingleInstanceGuard();

}  // namespace orrery

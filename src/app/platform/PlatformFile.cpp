/*
 * Wraps a locked file descriptor in positioned and sequential reads and writes. OpenFileHandle
 * opens and locks, PlatformFile::Open adds the retries, and the lock lasts until the descriptor is
 * closed. After a completed transfer position_ holds the new offset, so that ReadAt and WriteAt
 * can skip a needless seek; -1 marks it as unknown, and Read and Write then ask the system for it.
 * Offsets are 32-bit, so a transfer that would pass INT32_MAX is refused.
 */
#include "app/platform/PlatformFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "app/platform/FatalErrorDialog.h"
#include "app/platform/PlatformFiles.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"

namespace orrery {

namespace {

std::atomic<double> gRetryPauseSeconds{kDefaultFileOpenRetryPauseSeconds};

// Reads or writes until all bytes moved, the file ended or an error came.
// Returns the bytes moved, or -1 when nothing could be moved because of an
// error.
ssize_t ReadFully(int handle, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(handle, static_cast<char*>(buffer) + done, size - done);
    if (n < 0) {
      // The signal came before any byte moved, so the same call is simply repeated.
      if (errno == EINTR) continue;
      // An error after 60 of 100 bytes returns 60, and the error itself is not passed on.
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Repeats write, which may take fewer bytes than asked; results are as for ReadFully.
ssize_t WriteFully(int handle, const void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(handle, static_cast<const char*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

// Readers take a shared lock and can hold a file together; the other modes need it alone, even
// against another open in this process. A lock held elsewhere fails the open at once instead of
// waiting.
int OpenFileHandle(std::string_view path, int32_t mode) {
  int flags = O_CLOEXEC;
  int lock = LOCK_EX;
  switch (mode) {
    case kFileModeRead:
      flags |= O_RDONLY;
      lock = LOCK_SH;
      break;
    case kFileModeWrite:
      // Truncated only after the lock is held, so that a file in use is
      // never cut.
      flags |= O_WRONLY | O_CREAT;
      break;
    case kFileModeReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case kFileModeAppend:
      flags |= O_WRONLY | O_CREAT;
      break;
    default:
      return kInvalidFileHandle;
  }
  if (path.empty()) return kInvalidFileHandle;
  LabeledString absolute = ToAbsolutePath(path);
  int handle = ::open(absolute.CStr(), flags, 0666);
  if (handle < 0) return kInvalidFileHandle;
  struct stat info {};
  // A folder can be opened for reading, so it has to be turned away here.
  if (::fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(handle);
    return kInvalidFileHandle;
  }
  if (::flock(handle, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    // Another open holds it in a way this one may not share. File systems
    // without advisory locks give other errors; those opens go ahead.
    ::close(handle);
    return kInvalidFileHandle;
  }
  if (mode == kFileModeWrite && ::ftruncate(handle, 0) != 0) {
    ::close(handle);
    return kInvalidFileHandle;
  }
  // O_APPEND is not set: writing starts at the end but follows the file offset, so WriteAt can
  // still go back.
  if (mode == kFileModeAppend && ::lseek(handle, 0, SEEK_END) < 0) {
    ::close(handle);
    return kInvalidFileHandle;
  }
  return handle;
}

void SetFileOpenRetryPause(double seconds) {
  // Negative values and NaN both become 0, since neither compares greater than 0.
  gRetryPauseSeconds.store(seconds > 0.0 ? seconds : 0.0, std::memory_order_relaxed);
}

PlatformFile::PlatformFile() : path_(kLabelString) {}

PlatformFile::~PlatformFile() {
  if (handle_ != kInvalidFileHandle) ::close(handle_);
}

// The file held before is closed even if the new open fails. With kFileOpenRetry any failure is
// retried, a missing file as much as a locked one, and the calling thread sleeps before each
// retry.
bool PlatformFile::Open(std::string_view path, int32_t mode, uint32_t flags) {
  Close();
  path_.Assign(path);
  handle_ = OpenFileHandle(path, mode);
  position_ = 0;
  if (handle_ == kInvalidFileHandle && (flags & kFileOpenRetry) != 0) {
    for (int attempt = 0; attempt < kFileOpenRetryAttempts && handle_ == kInvalidFileHandle; ++attempt) {
      SleepSeconds(gRetryPauseSeconds.load(std::memory_order_relaxed));
      handle_ = OpenFileHandle(path, mode);
    }
  }
  if (handle_ == kInvalidFileHandle) return false;
  if (mode == kFileModeAppend) {
    // OpenFileHandle left the offset at the end, so this gives the file's size, which position_
    // cannot hold above INT32_MAX.
    off_t end = ::lseek(handle_, 0, SEEK_CUR);
    if (end < 0 || end > INT32_MAX) {
      Close();
      return false;
    }
    position_ = static_cast<int32_t>(end);
  }
  return true;
}

bool PlatformFile::Close() {
  if (handle_ != kInvalidFileHandle) {
    if (::close(handle_) != 0) {
      // Saved before the text is built, since those calls may change errno.
      int error = errno;
      LabeledString text =
          FormatString("Closing the file %s failed: %s", path_.CStr(), GetSystemErrorText(error).CStr());
      ORRERY_ERROR(text.CStr());
    }
  }
  // Dropped even when close failed: Linux has freed the descriptor by then, and a second close
  // could hit another file given the same number.
  handle_ = kInvalidFileHandle;
  path_.Clear();
  return true;
}

// True means closed, so callers leave early on it.
bool PlatformFile::ReportIfClosed() const {
  if (handle_ != kInvalidFileHandle) return false;
  ORRERY_ERROR("File operation on a file that is not open");
  return true;
}

bool PlatformFile::SeekTo(int32_t pos) {
  if (pos == position_) return true;
  off_t result = pos < 0 ? -1 : ::lseek(handle_, pos, SEEK_SET);
  if (result != pos) {
    position_ = -1;
    return false;
  }
  position_ = pos;
  return true;
}

// All or nothing: a read that meets the end of the file early returns 0, although part of buffer
// may have been filled.
uint32_t PlatformFile::ReadAt(int32_t pos, void* buffer, uint32_t size) {
  if (ReportIfClosed()) return 0;
  if (!SeekTo(pos)) return 0;
  // Subtracting avoids an overflow: at pos 2147483000 there is room for 647 bytes, so a size of
  // 648 is refused.
  if (size > static_cast<uint32_t>(INT32_MAX - pos)) {
    position_ = -1;
    return 0;
  }
  ssize_t n = ReadFully(handle_, buffer, size);
  if (n != static_cast<ssize_t>(size)) {
    position_ = -1;
    return 0;
  }
  position_ += static_cast<int32_t>(size);
  return size;
}

bool PlatformFile::WriteAt(int32_t pos, const void* buffer, uint32_t size) {
  if (ReportIfClosed()) return false;
  if (!SeekTo(pos)) return false;
  if (size > static_cast<uint32_t>(INT32_MAX - pos)) {
    position_ = -1;
    return false;
  }
  ssize_t n = WriteFully(handle_, buffer, size);
  // The handle may have moved by part of size, so the known position is given up.
  if (n != static_cast<ssize_t>(size)) {
    position_ = -1;
    return false;
  }
  position_ += static_cast<int32_t>(size);
  return true;
}

// Recovers the offset after a failed positioned call. If ReadAt asked for 100 bytes at 0 of a
// 60-byte file, the handle stands at 60 and position_ is -1; the next Read goes on from 60.
bool PlatformFile::SyncPositionFromHandle() {
  if (position_ >= 0) return true;
  off_t current = ::lseek(handle_, 0, SEEK_CUR);
  if (current < 0 || current > INT32_MAX) return false;
  position_ = static_cast<int32_t>(current);
  return true;
}

// Unlike ReadAt, returns a short count when the file ends early. A result of 0 can mean the end of
// the file or an error.
uint32_t PlatformFile::Read(void* buffer, uint32_t size) {
  if (ReportIfClosed()) return 0;
  if (!SyncPositionFromHandle() || size > static_cast<uint32_t>(INT32_MAX - position_)) return 0;
  ssize_t n = ReadFully(handle_, buffer, size);
  if (n < 0) return 0;
  position_ += static_cast<int32_t>(n);
  return static_cast<uint32_t>(n);
}

// Writes where the handle stands, without a seek; true only when all of size was written.
bool PlatformFile::Write(const void* buffer, uint32_t size) {
  if (ReportIfClosed()) return false;
  if (!SyncPositionFromHandle() || size > static_cast<uint32_t>(INT32_MAX - position_)) return false;
  ssize_t n = WriteFully(handle_, buffer, size);
  if (n != static_cast<ssize_t>(size)) return false;
  position_ += static_cast<int32_t>(size);
  return true;
}

}  // namespace orrery

// A file with an explicit position, used by the object-store, bundle, cache
// and download code. Positions and sizes are 32-bit: files of 2 GB or more
// are not supported by this layer.
//
// The player's sharing rules are kept between its own opens with
// advisory locks: a read open shares with other read opens; a write,
// read-write or append open shares with nothing, so while it is open every
// other open of the file fails, and it fails while any other open exists.
// Relative paths are taken relative to the base folder (PlatformFiles.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

enum PlatformFileMode : int32_t {
  kFileModeRead = 0,       // existing file, shared with other readers
  kFileModeWrite = 1,      // created or truncated
  kFileModeReadWrite = 2,  // created when missing
  kFileModeAppend = 3,     // created when missing, positioned at the end
};

// Flag of PlatformFile::Open: retry a failed open a few times.
inline constexpr uint32_t kFileOpenRetry = 2;
// The number of extra attempts that kFileOpenRetry gives.
inline constexpr int kFileOpenRetryAttempts = 4;
// Default pause between attempts, in seconds.
inline constexpr double kDefaultFileOpenRetryPauseSeconds = 0.25;

inline constexpr int kInvalidFileHandle = -1;

// Opens the file as the mode says (an append open is left at the end of the
// file); kInvalidFileHandle for an unknown mode, a folder, a missing file in
// mode 0, a sharing conflict or any other failure. Nothing is reported.
int OpenFileHandle(std::string_view path, int32_t mode);

// Pause between the attempts of an open with kFileOpenRetry.
void SetFileOpenRetryPause(double seconds);

class PlatformFile {
 public:
  PlatformFile();
  // Closes the handle if the owner did not (without a report).
  ~PlatformFile();
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  bool Open(std::string_view path, int32_t mode, uint32_t flags = 0);
  // True; a failing close is reported. The path is forgotten in every case.
  bool Close();
  bool IsOpen() const { return handle_ != kInvalidFileHandle; }

  // Reads size bytes at pos (seeking only when pos differs from the cached
  // position); returns size, or 0 when fewer bytes could be read.
  uint32_t ReadAt(int32_t pos, void* buffer, uint32_t size);
  // Writes size bytes at pos; true only when all were written.
  bool WriteAt(int32_t pos, const void* buffer, uint32_t size);
  // Reads at the current position; returns the bytes read (short at the end
  // of the file), 0 on failure.
  uint32_t Read(void* buffer, uint32_t size);
  // Writes at the current position; true only when all bytes were written.
  bool Write(const void* buffer, uint32_t size);

  // -1 after a failed seek, read or write.
  int32_t GetPosition() const { return position_; }
  const LabeledString& GetPath() const { return path_; }

 private:
  bool ReportIfClosed() const;
  bool SeekTo(int32_t pos);
  // After a failure the cached position is -1; the handle's own offset
  // serves the next unpositioned access.
  bool SyncPositionFromHandle();

  int32_t position_ = 0;
  LabeledString path_;
  int handle_ = kInvalidFileHandle;
};

}  // namespace orrery

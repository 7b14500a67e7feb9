// The threads that fill double-buffered files: one shared by every ordinary
// file of a system, created on first need, and one of its own for each
// network stream. Each pass walks the thread's file list under its lock and
// fills the block each file asked for, with the lock released meanwhile.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/AudioThread.h"

namespace orrery {

class AudioFile;

inline constexpr uint32_t kFileStreamStackBytes = 8192;
inline constexpr uint32_t kFileStreamPeriodMs = 10;

enum FileStreamThreadKind : int32_t {
  kFileStreamThreadOwn = 3,     // one network stream's
  kFileStreamThreadShared = 5,  // every other file's
};

class FileStreamThread : public AudioThread {
 public:
  explicit FileStreamThread(int32_t kind) : kind_(kind) {}
  ~FileStreamThread() override;

  AudioResult StartFilling();
  void Add(AudioFile* file);
  // Takes the file off the list; a pass in progress goes on past it.
  void Remove(AudioFile* file);
  int32_t GetKind() const { return kind_; }
  int32_t GetFileCount();

  FileStreamThread* next = nullptr;  // on the owner's list

 protected:
  void RunPass() override;

 private:
  int32_t kind_;
  AudioLock lock_;
  AudioFile* head_ = nullptr;
  AudioFile* walkNext_ = nullptr;  // the file a pass visits next
};

// The streaming threads of one system; all are stopped and freed with it.
class FileStreamThreads {
 public:
  FileStreamThreads() = default;
  ~FileStreamThreads();
  FileStreamThreads(const FileStreamThreads&) = delete;
  FileStreamThreads& operator=(const FileStreamThreads&) = delete;

  // The thread that fills the named file: a new own thread for a network
  // stream, else the shared one (started on first need).
  AudioResult ThreadFor(const char* name, FileStreamThread** thread);
  // Stops and frees a network stream's own thread when its file closes.
  void Release(FileStreamThread* thread);
  int32_t GetThreadCount();
  FileStreamThread* GetShared() const { return shared_; }

 private:
  AudioLock lock_;
  FileStreamThread* head_ = nullptr;
  FileStreamThread* shared_ = nullptr;
};

}  // namespace orrery

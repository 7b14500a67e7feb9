// The download that feeds a streamed movie: its bytes grow while it runs.
// Every read of its bytes, count or state happens between Lock and Unlock;
// the pointer is used only while the lock is held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

class MovieStreamSource {
 public:
  virtual void AddReference() = 0;
  virtual void DropReference() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual const uint8_t* GetData() = 0;
  virtual size_t GetByteCount() = 0;
  virtual bool IsComplete() = 0;
  // 0 ... 1.
  virtual float GetProgress() = 0;
  // Seconds the download still needs (an estimate).
  virtual double GetRemainingSeconds() = 0;

 protected:
  ~MovieStreamSource() = default;
};

// Holds the source's lock for a scope.
class MovieStreamLock {
 public:
  explicit MovieStreamLock(MovieStreamSource* source) : source_(source) {
    if (source_ != nullptr) source_->Lock();
  }
  ~MovieStreamLock() {
    if (source_ != nullptr) source_->Unlock();
  }
  MovieStreamLock(const MovieStreamLock&) = delete;
  MovieStreamLock& operator=(const MovieStreamLock&) = delete;

 private:
  MovieStreamSource* source_;
};

}  // namespace orrery

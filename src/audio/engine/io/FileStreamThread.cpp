/*
 * Keeps double-buffered files supplied from background threads. ThreadFor picks or starts a thread
 * by the file's name, files join that thread's list through Add, and its RunPass goes round the
 * list and runs the fills they want. One lock guards each thread's file list and another the list
 * of threads; fills run outside both, so Add and Remove need not wait for a read.
 */
#include "audio/engine/io/FileStreamThread.h"

#include <new>

#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/NetStreamFile.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

// Stops here, while lock_ and the list still exist and RunPass is still this class's.
FileStreamThread::~FileStreamThread() { Stop(); }

AudioResult FileStreamThread::StartFilling() {
  return Start(kind_ == kFileStreamThreadOwn ? "stream file fill" : "file fill", nullptr, nullptr,
               kAudioPriorityAboveNormal, 0, kFileStreamStackBytes, false, kFileStreamPeriodMs, this);
}

// A file goes in at the head, so a pass already under way first meets it on the next round.
void FileStreamThread::Add(AudioFile* file) {
  AudioLockScope scope(&lock_);
  file->streamPrevious = nullptr;
  file->streamNext = head_;
  if (head_ != nullptr) head_->streamPrevious = file;
  head_ = file;
}

void FileStreamThread::Remove(AudioFile* file) {
  AudioLockScope scope(&lock_);
  // With A, B, C listed and A being filled, walkNext_ is B; removing B moves it on to C, so the
  // pass does not touch a file that has left.
  if (walkNext_ == file) walkNext_ = file->streamNext;
  if (file->streamPrevious != nullptr) {
    file->streamPrevious->streamNext = file->streamNext;
  } else if (head_ == file) {
    head_ = file->streamNext;
  }
  if (file->streamNext != nullptr) file->streamNext->streamPrevious = file->streamPrevious;
  file->streamNext = nullptr;
  file->streamPrevious = nullptr;
}

int32_t FileStreamThread::GetFileCount() {
  AudioLockScope scope(&lock_);
  int32_t count = 0;
  for (AudioFile* f = head_; f != nullptr; f = f->streamNext) ++count;
  return count;
}

void FileStreamThread::RunPass() {
  lock_.Enter();
  AudioFile* file = head_;
  while (file != nullptr) {
    walkNext_ = file->streamNext;
    if (file->WantsFill()) {
      // The file cannot close before this fill has finished (it waits for
      // its pending fills), and it leaves the list only under this lock.
      lock_.Leave();
      file->RunRequestedFill();
      lock_.Enter();
    }
    file = walkNext_;
  }
  walkNext_ = nullptr;
  lock_.Leave();
}

FileStreamThreads::~FileStreamThreads() {
  FileStreamThread* thread = head_;
  while (thread != nullptr) {
    FileStreamThread* next = thread->next;
    // Built in pool memory, so destroyed and freed by hand; the destructor returns only after the
    // thread's current pass.
    thread->~FileStreamThread();
    GetEnginePool().Free(thread, __FILE__, __LINE__);
    thread = next;
  }
}

AudioResult FileStreamThreads::ThreadFor(const char* name, FileStreamThread** thread) {
  if (thread == nullptr) return kAudioInvalidArgument;
  *thread = nullptr;
  const bool network = IsNetStreamName(name);
  // Held through creation, so two first callers cannot each start a shared thread.
  AudioLockScope scope(&lock_);
  if (!network && shared_ != nullptr) {
    *thread = shared_;
    return kAudioOk;
  }
  void* block = GetEnginePool().Alloc(sizeof(FileStreamThread), __FILE__, __LINE__, kMemoryTypeFiles, true);
  if (block == nullptr) return kAudioOutOfMemory;
  FileStreamThread* made = new (block) FileStreamThread(network ? kFileStreamThreadOwn : kFileStreamThreadShared);
  AudioResult result = made->StartFilling();
  if (result != kAudioOk) {
    made->~FileStreamThread();
    GetEnginePool().Free(block, __FILE__, __LINE__);
    return result;
  }
  made->next = head_;
  head_ = made;
  if (!network) shared_ = made;
  *thread = made;
  return kAudioOk;
}

void FileStreamThreads::Release(FileStreamThread* thread) {
  if (thread == nullptr || thread->GetKind() != kFileStreamThreadOwn) return;
  {
    AudioLockScope scope(&lock_);
    FileStreamThread** at = &head_;
    while (*at != nullptr && *at != thread) at = &(*at)->next;
    if (*at == nullptr) return;
    *at = thread->next;
  }
  // Outside the lock, because stopping waits for the current pass; the thread is already off the
  // list, so nobody else can find it there.
  thread->~FileStreamThread();
  GetEnginePool().Free(thread, __FILE__, __LINE__);
}

int32_t FileStreamThreads::GetThreadCount() {
  AudioLockScope scope(&lock_);
  int32_t count = 0;
  for (FileStreamThread* t = head_; t != nullptr; t = t->next) ++count;
  return count;
}

}  // namespace orrery

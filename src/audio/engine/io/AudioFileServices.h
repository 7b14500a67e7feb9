// What a system lends the files it opens: the streaming threads that fill
// double-buffered files, the file lock that serialises disk reads made on
// threads other than the system's own (the streaming thread's fills, the
// stream and loader threads' reads), the notifications it installed and
// the callback set that serves callback files without a set of their own.
//
// The file lock is taken only around a raw disk read. A thread that holds
// it may read and seek files (a streaming fill waiting for the lock gives
// way to a reader that waits for it) but must never wait for another thread
// that reads files, such as stopping that thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/FileStreamThread.h"

namespace orrery {

struct AudioFileServices {
  FileStreamThreads threads;
  AudioLock fileLock;
  // The system's own thread (the one that initialised it); 0 while none
  // is known, when every thread takes the lock.
  std::atomic<uint32_t> ownerThread{0};
  AudioFileNotifications notifications;
  AudioFileCallbacks callbacks;
};

}  // namespace orrery
